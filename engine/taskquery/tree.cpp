#include "taskquery/tree.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

const Node* Tree::NodeWithID(std::string_view id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

Tree BuildTree(const std::vector<record::Record>& records,
               const std::vector<store::Item>& items) {
  Tree tree;
  tree.nodes_.reserve(records.size());
  tree.byID_.reserve(records.size());
  int64_t last_line = 0;
  for (const record::Record& r : records)
    last_line = std::max(last_line, r.Line);
  tree.byLine_.assign(static_cast<size_t>(last_line) + 1, nullptr);

  // Items come in line order, as records do: one walk along both finds
  // each line's item. A line keeps its first item.
  const bool in_order =
      std::is_sorted(items.begin(), items.end(),
                     [](const store::Item& a, const store::Item& b) {
                       return a.Line < b.Line;
                     });
  absl::flat_hash_map<int64_t, const store::Item*> items_by_line;
  if (!in_order) {
    for (const store::Item& item : items) {
      items_by_line.try_emplace(item.Line, &item);
    }
  }
  size_t next_item = 0;
  auto item_at = [&](int64_t line) -> const store::Item* {
    if (!in_order) {
      const auto it = items_by_line.find(line);
      return it == items_by_line.end() ? nullptr : it->second;
    }
    while (next_item < items.size() && items[next_item].Line < line) {
      ++next_item;
    }
    return next_item < items.size() && items[next_item].Line == line
               ? &items[next_item]
               : nullptr;
  };

  for (const record::Record& r : records) {
    const store::Item* item = item_at(r.Line);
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
    // below itself.
    const auto up = parent.empty() ? tree.byID_.end() : tree.byID_.find(parent);
    if (up != tree.byID_.end()) {
      Node* p = up->second;
      node->Parent = p;
      node->Level = p->Level + 1;
      p->Children.push_back(node);
    } else {
      tree.roots_.push_back(node);
    }
    if (!node->ID.empty()) tree.byID_.insert_or_assign(node->ID, node);
    if (node->Line >= 0) {
      tree.byLine_[static_cast<size_t>(node->Line)] = node;
    }
  }
  return tree;
}

}  // namespace zorvil::taskquery
