// Project lifecycle writes. All but creation run their own bodies in the
// history frame; archiving writes the archive file before the live file,
// so a failure between the two is finished by the next call.
#include "store/lifecycle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_join.h"
#include "check/check.h"
#include "outline/outline.h"
#include "record/record.h"
#include "store/archive_plan.h"
#include "store/commit.h"
#include "store/handlers.h"
#include "store/history_frame.h"
#include "store/ids.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/write_frame.h"

namespace zorvil::store {

using internal::fieldRefusal;
using internal::frameRefusal;
using internal::Records;
using internal::SectionPlan;
using internal::Shape;

namespace {

// The section or a record of its subtree holds chains, flows or weather
// holds.
bool holdsFollowUps(const Records& records, size_t index) {
  // The range starts at the section itself, so its own fields count as well; `end` is one past the
  // last record of the subtree.
  const size_t end = internal::subtreeEnd(records, index);
  for (size_t i = index; i < end; ++i) {
    const record::Record& r = records[i];
    if (r.Has("chain") || r.Has("flow") || r.Has("weather_hold")) return true;
  }
  return false;
}

// Also the answer for a section that exists but holds follow-ups, both when closing and when
// archiving, so callers can't tell the two cases apart by status.
MutationResult notFound() { return frameRefusal(MutationStatus::kNotFound); }

// The section's index in `records`, or none.
std::optional<size_t> findSection(const Records& records, std::string_view id) {
  // A negative index means no such section. It has to be caught before the cast, since -1 as a
  // size_t would become a huge index.
  const int64_t index = internal::sectionIndex(records, id);
  if (index < 0) return std::nullopt;
  return static_cast<size_t>(index);
}

// Shared body of completing and dropping: closes the open descendants, then the project itself, in
// one history step. `closed` in the result counts the descendants only; a project with three open
// tasks yields 3, and one with none yields 0 even though the project was closed.
CloseProjectResult completeProjectWithState(const Store& store,
                                            std::string_view id,
                                            std::string_view date,
                                            std::string_view state,
                                            std::string_view label_prefix,
                                            std::string_view expected) {
  int64_t closed = 0;
  MutationResult result = internal::withHistoryAt(
      store, std::string(label_prefix) + std::string(id), expected,
      [&](internal::FrameWrites& writes,
          const journal::Snapshot& before) -> std::optional<MutationResult> {
        Records records = internal::knownRecords(store, before.Org);
        const std::optional<size_t> index = findSection(records, id);
        if (!index || holdsFollowUps(records, *index)) return notFound();
        // The edits below change `records` in place, so the check needs this copy to compare old
        // values with new ones.
        const Records was = record::CloneAll(records);
        const std::vector<std::string> ids =
            internal::closeOpenDescendantsWithState(records, *index, date,
                                                    state);
        // A refusal here writes nothing, as only the local records have been edited so far.
        if (std::optional<check::Entry> problem =
                check::NewerValueProblem(was, records)) {
          return frameRefusal(MutationStatus::kInvalid, problem->Message);
        }
        record::Record& project = records[*index];
        // Either field alone marks the project as closed. Such a project keeps the state and date
        // it has, even when descendants are closed now.
        const bool open = !project.Truthy("state") && !project.Truthy("closed");
        if (open) {
          project.SetString("state", state);
          project.SetString("closed", date);
        }
        // Nothing was edited, so nothing is written. A project already closed that still had two
        // open tasks goes on: `ids` holds two entries and the write is needed for them.
        if (ids.empty() && !open) return std::nullopt;
        if (absl::Status written =
                writes.Records(store.Org(), std::move(records));
            !written.ok()) {
          return internal::writeFailure(written);
        }
        closed = static_cast<int64_t>(ids.size());
        return std::nullopt;
      });
  // The body may have set the count before the frame ended without a change; the caller must not
  // be told of closings that did not last.
  if (!result.Changed()) closed = 0;
  return CloseProjectResult{closed, std::move(result)};
}

}  // namespace

// Adds a project as the last child of the root section, making the root first when there is none.
// The title is trimmed before anything else, so the blank check, the clash check, the stored
// record and the history label all use the same text.
MutationResult CreateProjectAt(const Store& store, std::string_view title,
                               std::string_view expected) {
  const std::string trimmed(internal::trimStoredTitle(title));
  if (trimmed.empty()) {
    MutationResult blank =
        frameRefusal(MutationStatus::kInvalid, "title cannot be blank");
    blank.FieldErrors["title"] = {"cannot be blank"};
    return blank;
  }
  // The body fills these three by reference, and they are read after the frame returns to build
  // the summary.
  std::string project_id;
  std::string root_id;
  bool created_root = false;
  MutationResult result =
      internal::sectionWrite(store, expected, [&](Records& records) {
        // Fetched once, since up to two ids are minted with it.
        const std::shared_ptr<internal::KnownText> archived =
            internal::archivedText(store);
        // Holds `records` by reference, so the project's id is minted against a list that already
        // includes a root added just before.
        auto mint = [&]() { return internal::genID(store, records, archived); };
        root_id = outline::RootID(records);
        if (root_id.empty()) {
          absl::StatusOr<std::string> minted = mint();
          if (!minted.ok()) {
            return SectionPlan::Refuse(
                frameRefusal(MutationStatus::kUnavailable,
                             std::string(minted.status().message())));
          }
          root_id = *std::move(minted);
          record::Record root;
          root.SetString("type", "section");
          root.SetString("id", root_id);
          root.SetString("title", "Projects");
          // The root has to be in `records` before the steps below: the second mint, the title
          // check and the search for the insertion point all read it there.
          records.push_back(std::move(root));
          created_root = true;
        }
        if (internal::refTitleTaken(Shape(records), trimmed, "")) {
          return SectionPlan::Refuse(internal::titleTakenRefusal(trimmed));
        }
        absl::StatusOr<std::string> minted = mint();
        if (!minted.ok()) {
          return SectionPlan::Refuse(
              frameRefusal(MutationStatus::kUnavailable,
                           std::string(minted.status().message())));
        }
        project_id = *std::move(minted);
        record::Record project;
        project.SetString("type", "section");
        project.SetString("id", project_id);
        project.SetString("title", trimmed);
        project.SetString("parent", root_id);
        // Looked up by id because the root may be an old record anywhere in the list or the one
        // just appended. With the root at index 1 and its subtree running to index 4, `at` is 5:
        // the project follows its siblings and their tasks, and later records move down by one.
        const int64_t root = internal::sectionIndex(records, root_id);
        const size_t at =
            internal::subtreeEnd(records, static_cast<size_t>(root));
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(at),
                       std::move(project));
        return SectionPlan::Change("create project: " + trimmed);
      });
  // A refused or failed write keeps the frame's result as it is, so ids that were minted but not
  // stored are not reported.
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = {project_id};
    if (created_root) result.TouchedIDs.push_back(root_id);
    result.Summary = MutationSummary();
    result.Summary.CreatedID = project_id;
    result.Summary.RootID = root_id;
    result.Summary.CreatedRoot = created_root;
  }
  return result;
}

MutationResult RenameSectionResult(const Store& store, std::string_view id,
                                   std::string_view title,
                                   std::string_view expected) {
  const std::string trimmed(internal::trimStoredTitle(title));
  if (trimmed.empty()) return frameRefusal(MutationStatus::kInvalid);
  MutationResult result = internal::withHistoryAt(
      store, "rename section: " + trimmed, expected,
      [&](internal::FrameWrites& writes,
          const journal::Snapshot& before) -> std::optional<MutationResult> {
        Records records = internal::knownRecords(store, before.Org);
        const std::optional<size_t> index = findSection(records, id);
        if (!index) return notFound();
        // An empty string means the rename is allowed; other text is the reason, reported against
        // the `title` field.
        if (std::string refusal =
                internal::renameRefusal(Shape(records), *index, trimmed);
            !refusal.empty()) {
          return fieldRefusal(MutationStatus::kConflict, std::move(refusal),
                              "title");
        }
        records[*index].SetString("title", trimmed);
        if (absl::Status written =
                writes.Records(store.Org(), std::move(records));
            !written.ok()) {
          return internal::writeFailure(written);
        }
        return std::nullopt;
      });
  // The status is tested and not Changed(), so the id is reported for every call that ends in kOK.
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = {std::string(id)};
  }
  return result;
}

CloseProjectResult CompleteProjectAt(const Store& store, std::string_view id,
                                     std::string_view date,
                                     std::string_view expected) {
  return completeProjectWithState(store, id, date, internal::kDone,
                                  "complete project: ", expected);
}

CloseProjectResult DropProjectAt(const Store& store, std::string_view id,
                                 std::string_view date,
                                 std::string_view expected) {
  return completeProjectWithState(store, id, date, internal::kCancelled,
                                  "drop project: ", expected);
}

// Clears the closing marks of the project alone. Descendants closed along with it stay closed, so
// this does not reverse a completion or a drop.
ReopenProjectResult ReopenProjectAt(const Store& store, std::string_view id,
                                    std::string_view expected) {
  bool reopened = false;
  MutationResult result = internal::withHistoryAt(
      store, "reopen project: " + std::string(id), expected,
      [&](internal::FrameWrites& writes,
          const journal::Snapshot& before) -> std::optional<MutationResult> {
        Records records = internal::knownRecords(store, before.Org);
        const std::optional<size_t> index = findSection(records, id);
        if (!index) return notFound();
        record::Record& project = records[*index];
        // Already open: no write, and `reopened` stays false although the call is no failure.
        if (!project.Truthy("state") && !project.Truthy("closed")) {
          return std::nullopt;
        }
        // Both fields go, because either one left behind would still make the project count as
        // closed.
        project.Delete("state");
        project.Delete("closed");
        if (absl::Status written =
                writes.Records(store.Org(), std::move(records));
            !written.ok()) {
          return internal::writeFailure(written);
        }
        reopened = true;
        return std::nullopt;
      });
  // Braced initialisers are evaluated left to right, so Changed() is read before `result` is moved
  // from.
  return ReopenProjectResult{reopened && result.Changed(), std::move(result)};
}

// Moves the project's whole subtree from the live file to the archive. The refusals come first,
// then the archive write, then a check that the ids arrived, and last the removal from the live
// file.
MutationResult ArchiveProjectResult(const Store& store, std::string_view id,
                                    std::string_view date,
                                    std::string_view expected) {
  std::vector<std::string> touched;
  MutationResult result = internal::withHistoryAt(
      store, "archive project: " + std::string(id), expected,
      [&](internal::FrameWrites& writes,
          const journal::Snapshot& before) -> std::optional<MutationResult> {
        Records records = internal::knownRecords(store, before.Org);
        const std::optional<size_t> index = findSection(records, id);
        if (!index) return notFound();
        if (std::string refusal =
                internal::archiveRefusal(Shape(records), *index);
            !refusal.empty()) {
          return frameRefusal(MutationStatus::kConflict, std::move(refusal));
        }
        if (holdsFollowUps(records, *index)) return notFound();
        // Must be computed before the loop, which moves the records out and leaves nothing to read
        // the subtree's extent from.
        const size_t end = internal::subtreeEnd(records, *index);
        Records subtree;
        Records remaining;
        // Splits the list and keeps the order on both sides. With `*index` 2, `end` 5 and seven
        // records, 2 to 4 go to `subtree` and 0, 1, 5 and 6 to `remaining`.
        for (size_t i = 0; i < records.size(); ++i) {
          (i >= *index && i < end ? subtree : remaining)
              .push_back(std::move(records[i]));
        }
        // One proposed task at any depth refuses the whole move. Nothing has been written yet, so
        // the emptied `records` can simply be dropped.
        for (const record::Record& r : subtree) {
          if (r.String("type") == "task" &&
              r.String("state") == internal::kProposed) {
            return frameRefusal(
                MutationStatus::kConflict,
                "decide proposed tasks before archiving the project");
          }
        }
        // The front record is the project, as the split began at its index. It is detached before
        // the comparison with the archive, so that the form compared is the form that gets stored.
        internal::detachForArchive(subtree.front(), date);
        Records archive = internal::knownRecords(store, before.Archive);
        // An empty archive gets its meta record first, ahead of the moved records.
        if (archive.empty()) archive.push_back(internal::metaRecord());
        // Three ways on: a conflict refuses, kNoneArchived appends the subtree, and otherwise the
        // copies from an earlier attempt stand and only the live file is left to write. Appending
        // in that last case would store each record twice.
        internal::RetryAnswer retry =
            internal::archiveRetryState(archive, subtree);
        if (retry.State == internal::RetryState::kConflict) {
          return frameRefusal(
              MutationStatus::kConflict,
              "the archive already holds partial or conflicting copies of " +
                  absl::StrJoin(retry.ConflictIDs, ", "));
        }
        // Collected before the append below moves the records out of `subtree`.
        const std::vector<std::string> ids = internal::idsOf(subtree);
        if (retry.State == internal::RetryState::kNoneArchived) {
          for (record::Record& r : subtree) archive.push_back(std::move(r));
          if (absl::Status written =
                  writes.Records(store.Archive(), std::move(archive));
              !written.ok()) {
            return internal::writeFailure(written);
          }
        }
        // Runs on the retry path too. The live file loses its records only when none of their ids
        // is missing from the archive, so a short archive write can't lose them.
        if (std::vector<std::string> missing =
                internal::missingFromArchive(store, ids);
            !missing.empty()) {
          MutationResult omitted =
              frameRefusal(MutationStatus::kUnavailable,
                           "archive write omitted moved ids: " +
                               absl::StrJoin(missing, ", "));
          omitted.RollbackStage = RollbackStage::kWrite;
          return omitted;
        }
        if (absl::Status written =
                writes.Records(store.Org(), std::move(remaining));
            !written.ok()) {
          return internal::writeFailure(written);
        }
        // Reached only after the live write succeeded; earlier returns leave the list empty.
        touched = ids;
        return std::nullopt;
      });
  if (result.Status == MutationStatus::kOK) result.TouchedIDs = touched;
  return result;
}

}  // namespace zorvil::store
