// The live sections with their kinds and the outline of the live tree.
#include <span>
#include <utility>

#include "taskquery/queries.h"
#include "taskquery/viewquery.h"

namespace zorvil::taskquery {

const std::vector<const record::Record*>& Queries::liveSections() {
  return model_->LiveSections();
}

const record::Record* Queries::liveSection(std::string_view id) {
  return model_->LiveSection(id);
}

std::string_view Queries::kindOfID(std::string_view id) {
  return model_->KindOfID(id);
}

// The existence check comes first because kindOfID answers an id without a live section with an
// empty string. Callers get nullopt for such an id, and an archived section counts as absent too.
std::optional<std::string> Queries::SectionKind(std::string_view id) {
  if (id.empty() || liveSection(id) == nullptr) return std::nullopt;
  return std::string(kindOfID(id));
}

SectionInfo Queries::sectionInfo(const record::Record& section) {
  SectionInfo info;
  info.ID = section.String("id");
  info.Title = section.String("title");
  info.ParentID = section.String("parent");
  // Needs info.ID, so the id has to be read before the kind.
  info.Kind = std::string(kindOfID(info.ID));
  info.Body = section.String("body");
  info.HasBody = !info.Body.empty();
  info.State = section.String("state");
  // A closing date counts only beside a state. A section with a closed value but no state keeps
  // Closed empty, and HasClosed below turns out false.
  if (!info.State.empty()) info.Closed = section.String("closed");
  info.HasClosed = !info.Closed.empty();
  return info;
}

std::vector<SectionInfo> Queries::Sections() {
  std::vector<SectionInfo> out;
  for (const record::Record* r : liveSections()) out.push_back(sectionInfo(*r));
  return out;
}

// Finds the section a node is reviewed under: the nearest project above it, or failing that the
// outermost section above it. The climb starts at the parent, so a node is not its own owner, and
// a node with no section above it gives null. Nodes of this tree are answered by the model from
// their index.
const Node* Queries::ReviewOwner(const Node* node) {
  const std::vector<Node>& nodes = Tree().Nodes();
  if (node == nullptr) return nullptr;
  const std::optional<size_t> place = PlaceIn(nodes, *node);
  if (!place) {
    // Not one of this tree's nodes: its own climb.
    const Node* outermost = nullptr;
    for (const Node* up = node->Parent; up != nullptr; up = up->Parent) {
      if (!up->Section()) continue;
      if (kindOfID(up->ID) == outline::kProject) return up;
      outermost = up;
    }
    return outermost;
  }
  return model_->ReviewOwnerAt(*place);
}

namespace {

// Decides whether a node gets its own outline line. Proposed tasks stay out even when closed ones
// are included; a section is judged by its closing date alone.
bool Shows(const Node& node, bool include_closed) {
  if (node.Section()) return include_closed || !node.HasClosed;
  const std::string_view state = node.Item->State;
  return !IsProposed(state) && (include_closed || !IsClosed(state));
}

}  // namespace

std::vector<OutlineNode> Queries::Outline(bool include_closed) {
  // Counts of every subtree in one pass: a parent always comes before its
  // children in the file, so walking backwards finishes each child first.
  const std::vector<Node>& nodes = Tree().Nodes();
  // Entry i covers what lies beneath node i and leaves out the node itself.
  std::vector<OutlineCounts> below(nodes.size());
  auto index = [&](const Node* n) {
    // Pointer subtraction works because parents are elements of this same vector.
    return static_cast<size_t>(n - nodes.data());
  };
  // The test runs before the decrement, so the body sees the last index down to 0, and an empty
  // tree skips the loop.
  for (size_t i = nodes.size(); i-- > 0;) {
    const Node& n = nodes[i];
    if (n.Parent == nullptr) continue;
    OutlineCounts& up = below[index(n.Parent)];
    const OutlineCounts& mine = below[i];
    // Hands up the finished totals of the node's own subtree; the node itself is added just after.
    up.Shown += mine.Shown;
    up.Open += mine.Open;
    up.Closed += mine.Closed;
    up.HiddenClosed += mine.HiddenClosed;
    if (n.Task()) {
      const std::string_view state = n.Item->State;
      if (Shows(n, include_closed)) ++up.Shown;
      if (IsOpen(state)) ++up.Open;
      if (IsClosed(state)) {
        ++up.Closed;
        if (!include_closed) ++up.HiddenClosed;
      }
    } else if (n.HasClosed && !include_closed) {
      // A closed section adds to HiddenClosed but not to Closed, which counts tasks. A closed
      // project holding one cancelled task therefore gives its parent Closed 1 and HiddenClosed 2.
      ++up.HiddenClosed;
    }
  }

  // Depth first without recursion: hand-edited libraries can nest deeply.
  struct Visit {
    const Node* At;
    int64_t Depth;
    // Id of the nearest shown ancestor, which may lie further up than the node's real parent.
    std::string_view ParentID;
  };
  std::vector<OutlineNode> out;
  std::vector<Visit> stack;
  const std::vector<const Node*>& roots = Tree().Roots();
  // Pushed in reverse, so the first root is popped first and lines come out in file order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    stack.push_back({*it, 0, ""});
  }
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    // A hidden node passes on the depth and parent it was given, so its children move up into its
    // place. A shown node replaces both further down.
    int64_t child_depth = v.Depth;
    std::string_view child_parent = v.ParentID;
    if (Shows(*v.At, include_closed)) {
      OutlineNode line;
      line.ID = std::string(v.At->ID);
      line.ParentID = std::string(v.ParentID);
      line.Depth = v.Depth;
      if (v.At->Task()) {
        line.Kind = "task";
        line.Item = v.At->Item;
      } else {
        line.Kind = "section";
        line.Section = sectionInfo(*v.At->Record);
        line.Counts = below[index(v.At)];
      }
      out.push_back(std::move(line));
      child_depth = v.Depth + 1;
      child_parent = v.At->ID;
    }
    const std::span<const Node* const> children = v.At->Children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back({*it, child_depth, child_parent});
    }
  }
  return out;
}

}  // namespace zorvil::taskquery
