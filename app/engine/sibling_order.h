#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "engine/item.h"

namespace orvanta::engine {

// The order of the live tasks among their siblings, built once per
// snapshot. A task's container is its parent task, else its section, else
// "root". A container without tasks has no key; read that as an empty list.
struct SiblingOrder {
  // Where one task stands in its container's lists.
  struct Slot {
    std::string container;
    std::int64_t all = 0;
    std::optional<std::int64_t> open;   // none for a done or cancelled task
    std::optional<std::int64_t> inbox;  // only for an open task in the inbox

    friend bool operator==(const Slot&, const Slot&) = default;
  };

  using Lists = absl::flat_hash_map<std::string, std::vector<std::string>>;

  Lists all;    // every task but proposals, in snapshot order
  Lists open;   // the same without done and cancelled tasks
  Lists inbox;  // the open ones in the inbox set
  // Each task's slot by task id. (`slots` is a Qt keyword.)
  absl::flat_hash_map<std::string, Slot> taskSlots;

  SiblingOrder() = default;

  // From the snapshot's tasks in order and the ids of the inbox view's
  // "inbox" block. Proposals get no slot, and only the first task with an
  // id counts.
  SiblingOrder(std::span<const Item> items,
               const absl::flat_hash_set<std::string_view>& inboxIds);

  // Places the next task of the snapshot's order, as the constructor does
  // each of its tasks.
  void add(const Item& item,
           const absl::flat_hash_set<std::string_view>& inboxIds);

  friend bool operator==(const SiblingOrder&, const SiblingOrder&) = default;
};

}  // namespace orvanta::engine
