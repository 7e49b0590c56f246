// Projects, areas and lists under review, and the structural questions
// asked about sections.
#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "taskquery/queries.h"
#include "taskquery/viewquery.h"

namespace zorvil::taskquery {

bool ReservedListTitle(std::string_view title) {
  return outline::ReservedList(title);
}

// Review order: projects before areas and lists, open before closed, dated before undated, earlier
// date first, then title. The sort is stable, so views equal in all of these keep the order they
// came in.
std::vector<ProjectView> sortProjects(std::vector<ProjectView> views) {
  std::stable_sort(views.begin(), views.end(),
                   [](const ProjectView& a, const ProjectView& b) {
                     const bool ap = a.Kind == outline::kProject;
                     const bool bp = b.Kind == outline::kProject;
                     if (ap != bp) return ap;
                     if (a.Open() != b.Open()) return a.Open();
                     if (a.HasNextDate != b.HasNextDate) return a.HasNextDate;
                     // Both have a date or neither has by now. Equal dates fall through to the
                     // title.
                     if (a.HasNextDate && !(a.NextDate == b.NextDate)) {
                       return a.NextDate.Before(b.NextDate);
                     }
                     // Compares bytes, so "Beta" comes before "alpha".
                     return a.Title < b.Title;
                   });
  return views;
}

// A top-level section that is neither the root of the projects nor a reserved list. ProjectView
// asks more before it shows one.
bool Queries::areaCandidate(const record::Record& section) {
  if (!section.String("parent").empty()) return false;
  const std::string& root_id = model_->ProjectsRootID();
  // Without this check, a missing root id would match a section that has no id.
  if (!root_id.empty() && section.String("id") == root_id) {
    return false;
  }
  return !outline::ReservedList(section.String("title"));
}

// The inbox is a reserved list too but is left out, so ProjectView does not find it.
bool Queries::listSection(const record::Record& section) {
  const std::string title = section.String("title");
  return section.String("parent").empty() && outline::ReservedList(title) &&
         !outline::InboxTitle(title);
}

// Copies the section's own fields, then walks its subtree once to count open tasks and pick the
// next date. The caller chooses the kind, which decides whether projects below are left out and
// whether the view can be stuck.
ProjectView Queries::buildProjectView(const record::Record& section,
                                      std::string_view kind) {
  // Inside the class, ProjectView names the method, so the type needs its namespace.
  taskquery::ProjectView view;
  view.ID = section.String("id");
  view.Title = section.String("title");
  view.ParentID = section.String("parent");
  view.HasParentID = !view.ParentID.empty();
  view.Kind = std::string(kind);
  view.Line = section.Line;
  view.Body = section.String("body");
  view.HasBody = !view.Body.empty();
  view.State = section.String("state");
  // A closing date counts only together with a state.
  if (!view.State.empty()) view.Closed = section.String("closed");
  view.HasClosed = !view.Closed.empty();

  // Depth first, without recursion: hand-edited libraries can nest deeply.
  // An area's numbers leave out the tasks of its projects.
  const store::Item* next = nullptr;
  absl::Time next_key;
  // A section without a node in the tree keeps every count at 0.
  if (const Node* start = Tree().NodeAt(section.Line)) {
    std::vector<const Node*> stack = {start};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      // Skipping before the children are pushed drops the project's whole subtree. Other sections
      // below the area are still walked.
      if (n != start && n->Section() && kind == outline::kArea &&
          kindOfID(n->ID) == outline::kProject) {
        continue;
      }
      // A closed task is not counted, but its children are still visited: an open task below a
      // done one counts.
      if (n->Task() && IsOpen(n->Item->State)) {
        const std::string_view reason = AvailabilityFor(*n->Item).Reason;
        // Held work is counted apart and gives no task id, no NEXT and no next date.
        if (reason == kOnHold || reason == kAncestorOnHold) {
          ++view.HeldCount;
        } else {
          ++view.OpenCount;
          view.TaskIDs.push_back(n->Item->ID);
          if (n->Item->State == "NEXT") ++view.NextCount;
          if (DeadlineValue(*n->Item) || ScheduledValue(*n->Item)) {
            const absl::Time key = agendaSortKey(*n->Item);
            // Strictly earlier, so the first task in tree order wins a tie.
            if (next == nullptr || key < next_key) {
              next = n->Item;
              next_key = key;
            }
          }
        }
      }
      // Pushed in reverse so that the first child is popped first, which keeps TaskIDs in tree
      // order.
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) {
        stack.push_back(*it);
      }
    }
  }
  if (next != nullptr) {
    const std::optional<temporal::Value> deadline = DeadlineValue(*next);
    // The task was picked for having one of the two dates, so without a deadline there is a start.
    const temporal::Value value = deadline ? *deadline : *ScheduledValue(*next);
    view.NextDate = value.Date;
    view.HasNextDate = true;
    if (std::optional<APITime> t = APITimeFor(value, true)) {
      view.NextTime = *std::move(t);
      view.HasNextTime = true;
    }
    // A deadline runs to its boundary: 20 May without a time gives 21 May at 00:00. A start counts
    // from its own instant. If neither resolves, NextDate stands without NextAt.
    const absl::StatusOr<absl::Time> at =
        deadline ? dueBoundary(value) : value.Instant(context_);
    if (at.ok()) {
      view.NextAt = *at;
      view.HasNextAt = true;
    }
  }
  // Open but with no NEXT task that is free to do. A held NEXT does not help, and a view with no
  // tasks at all is stuck too; an area cannot be.
  view.Stuck = view.NextCount == 0 && view.Open() && kind != outline::kArea;
  return view;
}

// Projects, then areas that have work, in review order. The flag affects closed projects alone.
std::vector<ProjectView> Queries::ProjectsIncluding(bool include_closed) {
  std::vector<taskquery::ProjectView> views;
  for (const record::Record* r : liveSections()) {
    if (kindOfID(r->String("id")) != outline::kProject) continue;
    taskquery::ProjectView v = buildProjectView(*r, outline::kProject);
    if (include_closed || v.Open()) views.push_back(std::move(v));
  }
  for (const record::Record* r : liveSections()) {
    if (!areaCandidate(*r)) continue;
    taskquery::ProjectView v = buildProjectView(*r, outline::kArea);
    // OpenCount leaves out the tasks of projects, so an area whose work all lies in a project
    // needs the second test.
    if (v.OpenCount >= 1 || HoldsOpenProject(v.ID)) {
      views.push_back(std::move(v));
    }
  }
  return sortProjects(std::move(views));
}

// Keeps closed projects and idle areas, which ProjectsIncluding may drop. Projects come first,
// then areas, each in the order of liveSections.
std::vector<ProjectView> Queries::ProjectsInFileOrder() {
  std::vector<const record::Record*> projects;
  std::vector<const record::Record*> areas;
  for (const record::Record* r : liveSections()) {
    if (kindOfID(r->String("id")) == outline::kProject) {
      projects.push_back(r);
    } else if (areaCandidate(*r)) {
      areas.push_back(r);
    }
  }
  std::vector<taskquery::ProjectView> views(projects.size() + areas.size());
  const auto build = [&](size_t i) {
    // With 3 projects and 2 areas, slot 3 takes areas[0].
    views[i] =
        i < projects.size()
            ? buildProjectView(*projects[i], outline::kProject)
            : buildProjectView(*areas[i - projects.size()], outline::kArea);
  };
  for (size_t i = 0; i < views.size(); ++i) build(i);
  return views;
}

std::vector<ProjectView> Queries::ProjectList(bool file_order) {
  return file_order ? ProjectsInFileOrder() : ProjectsIncluding(true);
}

// False for an empty or unknown id, the inbox and the projects root. An area is found if it has
// open tasks or an open project, or is open and has nothing in it; one holding only finished tasks
// is not.
std::pair<ProjectView, bool> Queries::ProjectView(std::string_view id) {
  const record::Record* r = id.empty() ? nullptr : liveSection(id);
  if (r == nullptr) return {taskquery::ProjectView{}, false};
  if (kindOfID(id) == outline::kProject) {
    return {buildProjectView(*r, outline::kProject), true};
  }
  if (listSection(*r)) return {buildProjectView(*r, outline::kList), true};
  if (areaCandidate(*r)) {
    taskquery::ProjectView v = buildProjectView(*r, outline::kArea);
    if (v.OpenCount >= 1 || HoldsOpenProject(id) ||
        (v.Open() && SectionEmpty(id))) {
      return {std::move(v), true};
    }
  }
  return {taskquery::ProjectView{}, false};
}

// Answers for any live section, where ProjectView turns some away. A nested section that is no
// project counts as a list, and the projects root as an area.
std::pair<ProjectView, bool> Queries::SectionView(std::string_view id) {
  const record::Record* r = id.empty() ? nullptr : liveSection(id);
  if (r == nullptr) return {taskquery::ProjectView{}, false};
  std::string_view kind = outline::kList;
  if (kindOfID(id) == outline::kProject) {
    kind = outline::kProject;
  } else if (r->String("parent").empty() &&
             !outline::ReservedList(r->String("title"))) {
    kind = outline::kArea;
  }
  return {buildProjectView(*r, kind), true};
}

// Any live record below counts, task or section, closed ones included.
bool Queries::SectionEmpty(std::string_view id) {
  for (const record::Record& r : snapshot_->live_records()) {
    if (r.String("parent") == id) return false;
  }
  return true;
}

// Climbs from each project through its parents until it meets the id, so projects at any depth up
// to the step limit are found. The section itself is left out.
std::vector<std::string> Queries::ProjectIDsIn(std::string_view id) {
  absl::flat_hash_map<std::string, std::string> parents;
  for (const record::Record* r : liveSections()) {
    parents.try_emplace(r->String("id"), r->String("parent"));
  }
  std::vector<std::string> out;
  for (const record::Record* r : liveSections()) {
    const std::string own = r->String("id");
    if (own == id || kindOfID(own) != outline::kProject) continue;
    std::string up = r->String("parent");
    // The limit ends the climb when parents form a loop.
    for (int step = 0; step < 256 && !up.empty(); ++step) {
      if (up == id) {
        out.push_back(own);
        break;
      }
      // A parent that is not a live section ends the climb.
      const auto it = parents.find(up);
      if (it == parents.end()) break;
      up = it->second;
    }
  }
  return out;
}

bool Queries::HoldsOpenProject(std::string_view id) {
  for (const std::string& project : ProjectIDsIn(id)) {
    const record::Record* r = liveSection(project);
    if (r != nullptr && r->String("state").empty()) return true;
  }
  return false;
}

// Archived items that match the filter apart from its project and cannot be placed in one. Empty
// unless the filter names a project and its scope takes in archived items.
ItemRefs Queries::ArchivedUnplaceable(const query::Filter& filter) {
  const std::string& scope = filter.Scope();
  if (filter.Project().empty() ||
      (scope != "archived" && scope != "all" && scope != "rejected")) {
    return {};
  }
  ItemRefs out;
  for (const store::Item* item : List(filter.InProject(""))) {
    if (Unplaceable(*item)) out.push_back(item);
  }
  return out;
}

}  // namespace zorvil::taskquery
