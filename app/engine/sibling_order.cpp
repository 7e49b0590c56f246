#include "engine/sibling_order.h"

namespace orvanta::engine {

SiblingOrder::SiblingOrder(
    std::span<const Item> items,
    const absl::flat_hash_set<std::string_view>& inboxIds) {
  taskSlots.reserve(items.size());
  for (const Item& item : items) add(item, inboxIds);
}

void SiblingOrder::add(const Item& item,
                       const absl::flat_hash_set<std::string_view>& inboxIds) {
  if (item.state == "PROPOSED") return;
  const auto [it, placed] = taskSlots.try_emplace(item.id);
  if (!placed) return;
  Slot& slot = it->second;
  slot.container = item.parentId.has_value()    ? *item.parentId
                   : item.sectionId.has_value() ? *item.sectionId
                                                : "root";
  if (item.state != "DONE" && item.state != "CANCELLED") {
    std::vector<std::string>& openList = open[slot.container];
    slot.open = static_cast<std::int64_t>(openList.size());
    openList.push_back(item.id);
    if (inboxIds.contains(item.id)) {
      std::vector<std::string>& inboxList = inbox[slot.container];
      slot.inbox = static_cast<std::int64_t>(inboxList.size());
      inboxList.push_back(item.id);
    }
  }
  std::vector<std::string>& allList = all[slot.container];
  slot.all = static_cast<std::int64_t>(allList.size());
  allList.push_back(item.id);
}

}  // namespace orvanta::engine
