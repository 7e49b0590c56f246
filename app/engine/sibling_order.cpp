/*
 * Sorts tasks into lists by container and records each task's place in them. The constructor
 * reduces the items to Task records and numbers their containers; build then goes over the records
 * twice, first to hand out positions and count list sizes, then to write each id at its position.
 * Both passes rely on the positions stored in the records.
 */
#include "engine/sibling_order.h"

#include <array>
#include <utility>

namespace orvanta::engine {

SiblingOrder::SiblingOrder(
    std::span<const Item> items,
    const absl::flat_hash_set<std::string_view>& inboxIds) {
  TextMap<std::int32_t> numbers;
  std::vector<Task> tasks;
  tasks.reserve(items.size());
  for (const Item& item : items) {
    Task& task = tasks.emplace_back();
    task.id = item.id;
    task.container = "root";
    if (item.parentId.has_value()) {
      task.container = *item.parentId;
    } else if (item.sectionId.has_value()) {
      task.container = *item.sectionId;
    }
    // A new container gets the count of those before it, and a known one keeps its number.
    // Proposals are numbered too, so a container holding nothing else has a number but ends up
    // without lists.
    task.containerNumber =
        numbers
            .try_emplace(task.container,
                         static_cast<std::int32_t>(numbers.size()))
            .first->second;
    task.closed = item.state == "DONE" || item.state == "CANCELLED";
    task.proposed = item.state == "PROPOSED";
    task.inInbox = inboxIds.contains(item.id);
  }
  *this = build(tasks, numbers.size());
}

// Each containerNumber must be below `containers`, as it indexes the vectors unchecked, and the
// positions must come in as -1, since skipped tasks are known by that.
SiblingOrder SiblingOrder::build(std::span<Task> tasks,
                                 std::size_t containers) {
  SiblingOrder order;
  order.taskSlots.reserve(tasks.size());
  // Each container's list sizes (all, open, inbox) are counted as the slots
  // are given, so that every list is allocated once at its size.
  std::vector<std::array<std::int32_t, 3>> sizes(containers);
  std::vector<std::string_view> keys(containers);
  // The slot of a task a few places on is asked for ahead: in a large
  // library each one misses the cache.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i + kAhead < tasks.size())
      order.taskSlots.prefetch(tasks[i + kAhead].id);
    Task& task = tasks[i];
    // Tested before the slot is taken, so a proposal does not use up the id of a later task.
    if (task.proposed) continue;
    const auto [it, placed] = order.taskSlots.try_emplace(task.id);
    if (!placed) continue;
    const auto number = static_cast<std::size_t>(task.containerNumber);
    keys[number] = task.container;
    std::array<std::int32_t, 3>& size = sizes[number];
    Slot& slot = it->second;
    slot.container = task.container;
    // For tasks A open, B DONE and C open in one container, `all` becomes 0, 1, 2, while `open`
    // becomes 0 for A and 1 for C.
    if (!task.closed) {
      task.open = size[1]++;
      slot.open = task.open;
      if (task.inInbox) {
        task.inbox = size[2]++;
        slot.inbox = task.inbox;
      }
    }
    task.all = size[0]++;
    slot.all = task.all;
  }

  std::vector<std::array<Ids, 3>> lists(containers);
  std::array<std::size_t, 3> used{};
  for (std::size_t number = 0; number < containers; ++number) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (sizes[number][k] == 0) continue;
      lists[number][k].resize(static_cast<std::size_t>(sizes[number][k]));
      ++used[k];
    }
  }
  for (const Task& task : tasks) {
    // Still -1 for proposals and repeated ids, which belong in no list.
    if (task.all < 0) continue;
    std::array<Ids, 3>& own =
        lists[static_cast<std::size_t>(task.containerNumber)];
    own[0][static_cast<std::size_t>(task.all)] = task.id;
    if (task.open >= 0) own[1][static_cast<std::size_t>(task.open)] = task.id;
    if (task.inbox >= 0) {
      own[2][static_cast<std::size_t>(task.inbox)] = task.id;
    }
  }
  const std::array<Lists*, 3> kinds = {&order.all, &order.open, &order.inbox};
  for (std::size_t k = 0; k < 3; ++k) kinds[k]->reserve(used[k]);
  for (std::size_t number = 0; number < containers; ++number) {
    for (std::size_t k = 0; k < 3; ++k) {
      // Skipping empty lists keeps containers without tasks out of the maps.
      if (lists[number][k].empty()) continue;
      kinds[k]->emplace(keys[number], std::move(lists[number][k]));
    }
  }
  return order;
}

}  // namespace orvanta::engine
