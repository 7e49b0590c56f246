// The section write frame and the rules the structural writes share.
#include "store/section_rules.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_join.h"
#include "json/quote.h"
#include "json/text.h"
#include "outline/outline.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/handlers.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/write_frame.h"

namespace zorvil::store::internal {
namespace {

// Runs a structural write under the exclusive lock and answers the questions such writes ask about
// sections. sectionWrite takes the lock, sectionWriteLocked passes the guards, and the caller's
// plan then edits a private clone of the live records, which is committed only when the plan
// reports a change. The rules are plain functions over a Shape, which is computed from one state
// of the records, so a plan needs a new one after altering them. They lean on subtrees being
// contiguous: what a section holds sits right after it, up to subtreeEnd.
bool isSection(const record::Record& r) {
  return r.String("type") == "section";
}
bool topLevel(const record::Record& r) { return !r.Truthy("parent"); }

// Each guard returns before `plan` is called, so a plan only sees records that passed the schema,
// revision and validation checks. The revision and the commit both use the one snapshot `before`,
// so the write is judged against the same texts it is committed over.
MutationResult sectionWriteLocked(
    const Store& store, const ExclusiveLockHeld& lock,
    std::string_view expected, absl::FunctionRef<SectionPlan(Records&)> plan) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (std::optional<MutationResult> refused = schemaRefusal(store)) {
    return *std::move(refused);
  }
  const std::string revision = storeRevisionOf(store, before);
  // An empty `expected` skips the stale check. Otherwise a caller holding the revision of an
  // earlier state is turned away before its plan can act on records it has not seen.
  if (!expected.empty() && expected != revision) {
    return frameRefusal(MutationStatus::kStale);
  }
  if (std::optional<std::string> message = createPreflightFailure(store)) {
    return frameRefusal(MutationStatus::kStoreInvalid, *std::move(message));
  }
  std::shared_ptr<KnownText> was = store.Known().OfOptional(before.Org);
  std::shared_ptr<const Records> read = was ? was->Records() : nullptr;
  // `on_disk` refers to what `read` owns, or to this static empty list when `read` is null, so
  // `read` has to stay in scope until commitRepair returns.
  static const Records kNoRecords;
  const Records& on_disk = read ? *read : kNoRecords;
  // The plan works on the clone, which leaves `on_disk` as it was read, for commitRepair to
  // receive beside the new records. An empty list gets its meta record first, so whatever the plan
  // appends follows it.
  Records records = record::CloneAll(on_disk);
  if (records.empty()) records.push_back(metaRecord());

  SectionPlan planned = plan(records);
  // Refusal is looked at before Changed, so a plan that refuses after altering its records has
  // those alterations dropped with the clone. MoveSectionAt relies on this.
  if (planned.Refusal) return *std::move(planned.Refusal);
  if (!planned.Changed) {
    MutationResult result = frameRefusal(MutationStatus::kNoChange);
    result.StoreRevision = revision;
    return result;
  }
  // The dumped text itself is not used. The call only finds out whether the planned records can be
  // serialised, so that a failure is answered as kInvalid with nothing committed.
  if (absl::StatusOr<std::string> text = record::Dump(records); !text.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(text.status().message()));
  }
  return commitRepair(store, lock, before, on_disk, std::move(records),
                      planned.Label, false, "");
}

// The inspect-quoted titles joined with ", ".
std::string joined(const std::vector<std::string>& titles) {
  return absl::StrJoin(titles, ", ");
}

}  // namespace

// Kinds is computed from RootID, which works because the struct declares RootID first and members
// initialise in declaration order. Records is only a pointer: the list must outlive the Shape, and
// RootID and Kinds go stale once the list changes.
Shape::Shape(const std::vector<record::Record>& records)
    : Records(&records),
      RootID(outline::RootID(records)),
      Kinds(outline::Kinds(records, RootID)) {}

std::string_view Shape::KindOf(const std::string& id) const {
  auto found = Kinds.find(id);
  return found == Kinds.end() ? std::string_view() : found->second;
}

MutationResult sectionWrite(const Store& store, std::string_view expected,
                            absl::FunctionRef<SectionPlan(Records&)> plan) {
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    return sectionWriteLocked(store, lock, expected, plan);
  });
}

// Repeated ids resolve to the earliest section. An empty id is turned away up front, as it could
// otherwise match a section whose id reads as "".
int64_t sectionIndex(const Records& records, std::string_view id) {
  if (id.empty()) return -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (isSection(records[i]) && records[i].String("id") == id) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Field values are raw JSON text, which is why the type carries its own quotes and the version is
// a bare number.
record::Record metaRecord() {
  record::Record meta;
  meta.Fields = {{"type", "\"meta\""}, {"version", "2"}};
  return meta;
}

MutationResult fieldRefusal(MutationStatus status, std::string message,
                            std::string_view field) {
  MutationResult result = frameRefusal(status, message);
  if (!field.empty()) result.FieldErrors[std::string(field)] = {message};
  return result;
}

// The title is trimmed and lowercased before the comparison, so a top-level "INBOX" is protected
// too, while a nested section titled Inbox is not.
std::string protectedSection(const record::Record& section) {
  if (!topLevel(section)) return "";
  const std::string title =
      json::Lower(trimStoredTitle(section.String("title")));
  if (title == "inbox") {
    return "The Inbox is where unfiled captures land; it cannot be renamed, "
           "moved, removed, closed, or archived.";
  }
  if (title == "projects") {
    return "The Projects heading holds every project; it cannot be renamed, "
           "moved, removed, closed, or archived.";
  }
  return "";
}

// Two kinds of section share the title scope: top-level ones and projects at any depth. Any other
// nested section may reuse a name. Skipping `except_id` lets a section be renamed to a variant of
// its own title, such as one that differs only in case.
bool refTitleTaken(const Shape& shape, std::string_view title,
                   std::string_view except_id) {
  const std::string_view wanted = trimStoredTitle(title);
  for (const record::Record& r : *shape.Records) {
    if (!isSection(r)) continue;
    const std::string id = r.String("id");
    if (id == except_id || id == shape.RootID) continue;
    if (!topLevel(r) && shape.KindOf(id) != outline::kProject) continue;
    if (json::EqualFold(trimStoredTitle(r.String("title")), wanted)) {
      return true;
    }
  }
  return false;
}

MutationResult titleTakenRefusal(std::string_view title) {
  return fieldRefusal(MutationStatus::kInvalid,
                      "a project or area named " +
                          json::RecordQuoteString(title) + " already exists",
                      "title");
}

// Each refusal comes with index -1, and a found area comes with no refusal. An unknown id or a
// section of another kind is kInvalid, as the request names the wrong thing; a closed area is
// kConflict, since the same request can pass once the area is reopened.
AreaIndex openAreaIndex(const Shape& shape, std::string_view area_id) {
  const int64_t index = sectionIndex(*shape.Records, area_id);
  if (index < 0) {
    return {-1,
            fieldRefusal(MutationStatus::kInvalid,
                         "no area with id " + json::RecordQuoteString(area_id),
                         "area_id")};
  }
  const record::Record& area = (*shape.Records)[index];
  if (!topLevel(area) ||
      outline::TopKind(area, shape.RootID) != outline::kArea) {
    return {-1, fieldRefusal(MutationStatus::kInvalid,
                             json::RecordQuoteString(area.String("title")) +
                                 " is not an area",
                             "area_id")};
  }
  if (area.Truthy("state") || area.Truthy("closed")) {
    // An area with `closed` set but no state is called "closed" in the message; otherwise its own
    // state is named.
    std::string state = area.String("state");
    if (state.empty()) state = "closed";
    return {-1, fieldRefusal(MutationStatus::kConflict,
                             "the area " +
                                 json::RecordQuoteString(area.String("title")) +
                                 " is " + state +
                                 "; reopen it before putting projects in it",
                             "area_id")};
  }
  return {index, std::nullopt};
}

// The scan starts at index + 1, so the section's own mark or kind does not count. With index 3 and
// a subtree ending at 7, records 4 to 6 are looked at, and those that are not sections are passed
// over.
bool markedInside(const Shape& shape, size_t index) {
  const Records& records = *shape.Records;
  const size_t end = subtreeEnd(records, index);
  for (size_t i = index + 1; i < end; ++i) {
    const record::Record& r = records[i];
    if (!isSection(r)) continue;
    if (outline::Marked(r) ||
        shape.KindOf(r.String("id")) == outline::kProject) {
      return true;
    }
  }
  return false;
}

// Applies the same test as markedInside but collects titles, and returns early for a section that
// is itself a project. archiveRefusal and renameRefusal refuse on a non-empty result, so marked
// sections nested in a project do not hold it back.
std::vector<std::string> projectsInside(const Shape& shape, size_t index) {
  const Records& records = *shape.Records;
  std::vector<std::string> titles;
  if (shape.KindOf(records[index].String("id")) == outline::kProject) {
    return titles;
  }
  const size_t end = subtreeEnd(records, index);
  for (size_t i = index + 1; i < end; ++i) {
    const record::Record& r = records[i];
    if (!isSection(r)) continue;
    if (outline::Marked(r) ||
        shape.KindOf(r.String("id")) == outline::kProject) {
      titles.push_back(json::RecordQuoteString(r.String("title")));
    }
  }
  return titles;
}

// Builds the record and checks nothing. The caller settles the id, the title and the area first;
// refTitleTaken and openAreaIndex answer for the last two.
record::Record newProjectRecord(std::string_view id, std::string_view title,
                                std::string_view area_id) {
  record::Record project;
  project.SetString("type", "section");
  project.SetString("id", id);
  project.SetString("title", title);
  project.SetString("parent", area_id);
  project.SetString("role", "project");
  return project;
}

std::string archiveRefusal(const Shape& shape, size_t index) {
  const std::vector<std::string> inside = projectsInside(shape, index);
  if (inside.empty()) return "";
  return json::RecordQuoteString((*shape.Records)[index].String("title")) +
         " holds projects (" + joined(inside) +
         "); move them out or archive them first";
}

// A nested section can fail only on a title clash, and only when it is a project; the Projects and
// built-in list rules apply to top-level sections alone. Protected headings are not considered
// here: that is the question protectedSection answers.
std::string renameRefusal(const Shape& shape, size_t index,
                          std::string_view new_title) {
  const Records& records = *shape.Records;
  const record::Record& section = records[index];
  const std::string id = section.String("id");
  const bool top = topLevel(section);
  // Without a projects root RootID is "", and a section whose id reads as "" would pass for the
  // root if the first test were dropped.
  const bool is_root = !shape.RootID.empty() && id == shape.RootID;
  if ((top || shape.KindOf(id) == outline::kProject) && !is_root &&
      refTitleTaken(shape, new_title, id)) {
    return "a project or area named " + json::RecordQuoteString(new_title) +
           " already exists";
  }
  if (!top) return "";
  const std::string old_title = section.String("title");
  if (outline::ProjectsTitle(new_title) && !is_root) {
    if (!shape.RootID.empty()) {
      return "there is already a Projects heading; an area can't be named "
             "Projects";
    }
    // An end of index + 1 means the section holds nothing. At index 4, an end of 5 lets the rename
    // go on, while an end of 7 refuses it because of the two records inside.
    if (subtreeEnd(records, index) > index + 1) {
      return "renaming " + json::RecordQuoteString(old_title) +
             " to Projects would turn every list inside it into a project; "
             "create the Projects heading first, or move what it holds";
    }
  }
  // Only projects stand in the way here: a section holding nothing but other records may take the
  // name of a built-in list.
  if (outline::ReservedList(new_title)) {
    const std::vector<std::string> inside = projectsInside(shape, index);
    if (!inside.empty()) {
      return json::RecordQuoteString(new_title) + " is a built-in list, and " +
             json::RecordQuoteString(old_title) + " holds projects (" +
             joined(inside) + "); move them out first";
    }
  }
  return "";
}

}  // namespace zorvil::store::internal
