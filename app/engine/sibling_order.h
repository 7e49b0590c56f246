#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "engine/item.h"
#include "engine/text_keys.h"

namespace orvanta::engine {

// The order of the live tasks among their siblings, built once per
// snapshot. A task's container is its parent task, else its section, else
// "root". A container without tasks has no key; read that as an empty list.
// Ids and containers are views into the texts the order was built from,
// which outlive it.
struct SiblingOrder {
  // Where one task stands in its container's lists.
  struct Slot {
    std::string_view container;
    std::int32_t all = 0;
    std::optional<std::int32_t> open;   // none for a done or cancelled task
    std::optional<std::int32_t> inbox;  // only for an open task in the inbox

    friend bool operator==(const Slot&, const Slot&) = default;
  };

  using Ids = std::vector<std::string_view>;
  using Lists = TextMap<Ids>;

  Lists all;    // every task but proposals, in snapshot order
  Lists open;   // the same without done and cancelled tasks
  Lists inbox;  // the open ones in the inbox set
  // Each task's slot by task id. (`slots` is a Qt keyword.)
  TextMap<Slot> taskSlots;

  // One task of the snapshot's order as the order reads it, with the slot
  // it got.
  struct Task {
    std::string_view id;
    std::string_view container;
    // Containers are numbered from 0 in the order of their first tasks.
    std::int32_t containerNumber = 0;
    bool closed = false;  // DONE or CANCELLED
    bool proposed = false;
    bool inInbox = false;
    // Filled in by build for the task that got the slot of its id; -1 for
    // none.
    std::int32_t all = -1;
    std::int32_t open = -1;
    std::int32_t inbox = -1;
  };

  SiblingOrder() = default;

  // From the snapshot's tasks in order and the ids of the inbox view's
  // "inbox" block. Proposals get no slot, and only the first task with an
  // id counts. The order views the tasks' texts.
  SiblingOrder(std::span<const Item> items,
               const absl::flat_hash_set<std::string_view>& inboxIds);

  // The same from tasks already read, of `containers` containers; every
  // list is sized before it is filled.
  [[nodiscard]] static SiblingOrder build(std::span<Task> tasks,
                                          std::size_t containers);

  friend bool operator==(const SiblingOrder&, const SiblingOrder&) = default;
};

}  // namespace orvanta::engine
