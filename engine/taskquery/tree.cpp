#include "taskquery/tree.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "json/json.h"
#include "record/schema.h"

namespace zorvil::taskquery {
namespace {

using record::Key;

// The text of a raw JSON string: a view into raw when nothing needs
// decoding, else decoded into texts; "" for anything but a string.
std::string_view stringText(std::optional<std::string_view> raw,
                            std::deque<std::string>& texts) {
  if (!raw || raw->empty() || raw->front() != '"') return {};
  bool escaped = false;
  const size_t end = json::ScanString(*raw, 0, nullptr, &escaped);
  if (end == raw->size() && !escaped) return raw->substr(1, raw->size() - 2);
  absl::StatusOr<std::string> text = json::DecodeString(*raw);
  if (!text.ok() || text->empty()) return {};
  return texts.emplace_back(*std::move(text));
}

uint64_t idHash(std::string_view id) {
  return absl::Hash<std::string_view>{}(id);
}

constexpr uint64_t kPositionBits = 0xffffffff;

// How far up from the node made last a parent is looked for before the id
// table is asked: in a file written in outline order the parent is nearly
// always the line before or one of its ancestors.
constexpr int kNearbyParents = 8;

// How many items ahead of the walk their first lines are fetched: items are
// large, and the walk reads a few of each.
constexpr size_t kItemsAhead = 8;
// And how far ahead the nodes about to be made are fetched for writing.
constexpr size_t kNodesAhead = 4;

}  // namespace

std::string_view StringOf(const record::Record& record, std::string_view key,
                          std::deque<std::string>& texts) {
  return stringText(record.Get(key), texts);
}

std::vector<std::string> BodyLines(const record::Record* record) {
  std::vector<std::string> lines;
  if (record == nullptr) return lines;
  const std::string body = record->String("body");
  if (body.empty()) return lines;
  size_t start = 0;
  for (;;) {
    const size_t end = body.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(body.substr(start));
      return lines;
    }
    lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string> Node::Body() const { return BodyLines(Record); }

const Node* Node::OpenProject() const {
  const Node* n = Parent;
  while (n != nullptr && n->Task() && !record::IsOpenState(n->Item->State)) {
    n = n->Parent;
  }
  return n;
}

size_t Tree::idSlot(std::string_view id, uint64_t hash) const {
  const uint64_t tag = hash >> 32;
  for (size_t i = hash & idMask_;; i = (i + 1) & idMask_) {
    const uint64_t slot = byID_[i];
    if (slot == 0) return i;
    if ((slot >> 32) == tag && nodes_[(slot & kPositionBits) - 1].ID == id) {
      return i;
    }
  }
}

const Node* Tree::NodeWithID(std::string_view id) const {
  if (byID_.empty()) return nullptr;
  const uint64_t slot = byID_[idSlot(id, idHash(id))];
  return slot == 0 ? nullptr : &nodes_[(slot & kPositionBits) - 1];
}

bool Tree::fill(const std::vector<record::Record>& records,
                const std::vector<store::Item>& items, bool in_order) {
  Tree& tree = *this;
  tree.nodes_.reserve(records.size());
  // At most half full, so probes stay short.
  size_t slots = 16;
  while (slots < 2 * records.size()) slots *= 2;
  tree.byID_.assign(slots, 0);
  tree.idMask_ = slots - 1;
  // Nodes whose id a later node took: the table no longer finds them.
  std::vector<uint8_t> replaced(records.size(), 0);
  // Each node's parent position (kNoParent for a root) and each node's
  // number of children: the children are laid out in one list at the end,
  // not grown node by node.
  constexpr uint32_t kNoParent = UINT32_MAX;
  std::vector<uint32_t> parent_at;
  parent_at.reserve(records.size());
  std::vector<uint32_t> child_count(records.size(), 0);
  const Node* last = nullptr;
  int64_t last_line = 0;
  for (const record::Record& r : records)
    last_line = std::max(last_line, r.Line);
  tree.byLine_.assign(static_cast<size_t>(last_line) + 1, nullptr);

  absl::flat_hash_map<int64_t, const store::Item*> items_by_line;
  if (!in_order) {
    for (const store::Item& item : items) {
      items_by_line.try_emplace(item.Line, &item);
    }
  }
  size_t next_item = 0;
  bool out_of_order = false;
  // Hashes of the ids of the items just ahead, worked out when their slots
  // were fetched.
  std::pair<size_t, uint64_t> soon_hashes[kItemsAhead];
  std::fill(std::begin(soon_hashes), std::end(soon_hashes),
            std::pair<size_t, uint64_t>{SIZE_MAX, 0});
  auto item_at = [&](int64_t line) -> const store::Item* {
    if (!in_order) {
      const auto it = items_by_line.find(line);
      return it == items_by_line.end() ? nullptr : it->second;
    }
    while (next_item < items.size() && items[next_item].Line < line) {
      ++next_item;
      if (next_item < items.size() &&
          items[next_item].Line < items[next_item - 1].Line) {
        out_of_order = true;
        return nullptr;
      }
    }
    return next_item < items.size() && items[next_item].Line == line
               ? &items[next_item]
               : nullptr;
  };

  for (const record::Record& r : records) {
    if (in_order) {
      if (next_item + kItemsAhead < items.size()) {
        // Line to Closed: up to four cache lines, items being unaligned.
        const char* ahead =
            reinterpret_cast<const char*>(&items[next_item + kItemsAhead]);
        const char* last_read = reinterpret_cast<const char*>(
            &items[next_item + kItemsAhead].Closed + 1);
        for (const char* p = ahead; p < last_read; p += 64) {
          __builtin_prefetch(p);
        }
        __builtin_prefetch(last_read - 1);
      }
      // The id slot of an item whose lines should have arrived by now.
      const size_t soon = next_item + kItemsAhead / 2;
      if (soon < items.size() && !items[soon].ID.empty()) {
        const uint64_t hash = idHash(items[soon].ID);
        soon_hashes[soon % kItemsAhead] = {soon, hash};
        __builtin_prefetch(&tree.byID_[hash & tree.idMask_], 1);
      }
    }
    const size_t made = tree.nodes_.size();
    if (made + kNodesAhead < tree.nodes_.capacity()) {
      const char* next = reinterpret_cast<const char*>(tree.nodes_.data() +
                                                       made + kNodesAhead);
      __builtin_prefetch(next, 1);
      __builtin_prefetch(next + 64, 1);
    }
    const store::Item* item = item_at(r.Line);
    if (out_of_order) return false;
    std::string_view parent;
    Node* node = nullptr;
    if (item != nullptr) {
      // A task line: its item holds the same texts, already decoded, and
      // reading them spares a walk over all the record's fields. (A
      // checked library keeps only valid dates in `closed`, as the item.)
      node = &tree.nodes_.emplace_back();
      node->Item = item;
      node->Title = item->Title;
      node->ID = item->ID;
      node->State = item->State;
      if (!node->State.empty()) node->Closed = item->Closed;
      parent = item->Parent;
    } else {
      const record::FieldIndex fields(r.Fields);
      if (stringText(fields[Key::kType], tree.texts_) == "meta") continue;
      node = &tree.nodes_.emplace_back();
      node->Title = stringText(fields[Key::kTitle], tree.texts_);
      node->ID = stringText(fields[Key::kID], tree.texts_);
      node->Marked = stringText(fields[Key::kRole], tree.texts_) == "project";
      node->State = stringText(fields[Key::kState], tree.texts_);
      if (!node->State.empty()) {
        node->Closed = stringText(fields[Key::kClosed], tree.texts_);
      }
      parent = stringText(fields[Key::kParent], tree.texts_);
    }
    node->Record = &r;
    node->Line = r.Line;
    node->HasClosed = !node->Closed.empty();
    // The parent must come earlier in the file, so a line never hangs
    // below itself. It is the last earlier node carrying its id: a nearby
    // one whose id no later node took is that node.
    Node* p = nullptr;
    if (!parent.empty()) {
      bool near = false;
      int steps = 0;
      for (const Node* c = last; c != nullptr && steps < kNearbyParents;
           c = c->Parent, ++steps) {
        if (c->ID != parent) continue;
        const size_t at = static_cast<size_t>(c - tree.nodes_.data());
        if (replaced[at] == 0) {
          p = &tree.nodes_[at];
          near = true;
        }
        break;
      }
      if (!near) {
        const uint64_t slot = tree.byID_[tree.idSlot(parent, idHash(parent))];
        if (slot != 0) p = &tree.nodes_[(slot & kPositionBits) - 1];
      }
    }
    if (p != nullptr) {
      node->Parent = p;
      node->Level = p->Level + 1;
      const size_t at = static_cast<size_t>(p - tree.nodes_.data());
      parent_at.push_back(static_cast<uint32_t>(at));
      ++child_count[at];
    } else {
      parent_at.push_back(kNoParent);
      tree.roots_.push_back(node);
    }
    const size_t position = static_cast<size_t>(node - tree.nodes_.data());
    if (!node->ID.empty()) {
      const size_t at = item != nullptr && in_order
                            ? static_cast<size_t>(item - items.data())
                            : items.size();
      const auto& [soon, soon_hash] = soon_hashes[at % kItemsAhead];
      const uint64_t hash = soon == at ? soon_hash : idHash(node->ID);
      uint64_t& slot = tree.byID_[tree.idSlot(node->ID, hash)];
      if (slot != 0) replaced[(slot & kPositionBits) - 1] = 1;
      slot = (hash >> 32) << 32 | (position + 1);
    }
    last = node;
    if (node->Line >= 0) {
      tree.byLine_[static_cast<size_t>(node->Line)] = node;
    }
  }
  // The items past the last line were not walked.
  for (size_t i = next_item + 1; in_order && i < items.size(); ++i) {
    if (items[i].Line < items[i - 1].Line) return false;
  }
  // Each parent's share of the list, then the children in file order.
  tree.children_.resize(tree.nodes_.size() - tree.roots_.size());
  uint32_t start = 0;
  for (size_t at = 0; at < tree.nodes_.size(); ++at) {
    const uint32_t count = child_count[at];
    if (count == 0) continue;
    tree.nodes_[at].Children = {tree.children_.data() + start, count};
    child_count[at] = start;
    start += count;
  }
  for (size_t at = 0; at < parent_at.size(); ++at) {
    if (parent_at[at] == kNoParent) continue;
    tree.children_[child_count[parent_at[at]]++] = &tree.nodes_[at];
  }
  return true;
}

Tree BuildTree(const std::vector<record::Record>& records,
               const std::vector<store::Item>& items) {
  // Items come in line order, as records do: one walk along both finds
  // each line's item. Should they not, each line's item is looked up. A
  // line keeps its first item.
  Tree tree;
  if (tree.fill(records, items, /*in_order=*/true)) return tree;
  Tree by_line;
  by_line.fill(records, items, /*in_order=*/false);
  return by_line;
}

}  // namespace zorvil::taskquery
