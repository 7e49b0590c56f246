// The outline of the live file: one node per line, tasks and sections
// alike, hung below their parents. Nodes refer to the records and items
// they were built from, which must outlive the tree.
#ifndef ZORVIL_TASKQUERY_TREE_H_
#define ZORVIL_TASKQUERY_TREE_H_

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "store/snapshot.h"

namespace zorvil::taskquery {

struct Node {
  // The task's title, or the section record's `title`.
  std::string_view Title;
  int64_t Line = 0;
  int64_t Level = 1;                  // 1 for a root
  std::string_view ID;                // "" when the record has none
  const store::Item* Item = nullptr;  // the live task; null for sections
  // In file order; a view into the tree's one list of all children.
  std::span<const Node* const> Children;
  const Node* Parent = nullptr;
  std::string_view State;   // the record's `state`
  std::string_view Closed;  // the record's `closed`, read only with a state
  bool HasClosed = false;
  bool Marked = false;  // a section whose role is "project"
  const record::Record* Record = nullptr;

  bool Task() const { return Item != nullptr; }
  bool Section() const { return Item == nullptr; }
  // The record's `body` split at line feeds; empty without a body. Worked
  // out when asked: most requests never read it.
  std::vector<std::string> Body() const;
  // The nearest ancestor that is a section or an open task, climbing over
  // tasks in any other state; null at the top.
  const Node* OpenProject() const;
};

class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  // Nodes keep their addresses when the tree moves.
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;

  // Nodes without a parent, in file order.
  const std::vector<const Node*>& Roots() const { return roots_; }
  // The node of that line; null when the line has none.
  const Node* NodeAt(int64_t line) const {
    return line >= 0 && static_cast<uint64_t>(line) < byLine_.size()
               ? byLine_[static_cast<size_t>(line)]
               : nullptr;
  }
  // The last node carrying the id; null when none does.
  const Node* NodeWithID(std::string_view id) const;
  // Every node, in file order.
  const std::vector<Node>& Nodes() const { return nodes_; }

 private:
  friend Tree BuildTree(const std::vector<record::Record>& records,
                        const std::vector<store::Item>& items);

  // Builds the tree; with `in_order`, walks the items along the records,
  // and is false when they turn out not to be in line order.
  bool fill(const std::vector<record::Record>& records,
            const std::vector<store::Item>& items, bool in_order);
  // The slot holding the id, else the empty slot where it would go.
  size_t idSlot(std::string_view id, uint64_t hash) const;

  std::vector<Node> nodes_;  // never grows past its first reservation
  // The children of every node, each node's together in file order.
  std::vector<const Node*> children_;
  std::vector<const Node*> roots_;
  std::vector<const Node*> byLine_;
  // Open addressing over node positions: each slot holds the upper half of
  // the id's hash and its node's position plus one (0 for an empty slot),
  // so a probe reads 8 bytes and compares an id only when the halves agree.
  std::vector<uint64_t> byID_;
  uint64_t idMask_ = 0;
  // Texts that had to be decoded (escaped in the file).
  std::deque<std::string> texts_;
};

// The outline of the live file's records in file order, with the live
// items attached to the lines they come from.
Tree BuildTree(const std::vector<record::Record>& records,
               const std::vector<store::Item>& items);

// The text of the record's member as a JSON string ("" when absent or not a
// string): a view into the record when it needs no decoding, else decoded
// into `texts`.
std::string_view StringOf(const record::Record& record, std::string_view key,
                          std::deque<std::string>& texts);

// The record's `body` split at line feeds, kept exactly; empty without one.
std::vector<std::string> BodyLines(const record::Record* record);

}  // namespace zorvil::taskquery

#endif  // ZORVIL_TASKQUERY_TREE_H_
