/*
 * Turns requests on projects, areas and sections into writes on a store handle, and the store's
 * answers into an Outcome. A command takes a fresh handle, asks it by dynamic_cast for the
 * capability that offers the write, and passes the operation's expected revision along where the
 * write takes one. Refusals by kind and by follow-ups are worked out from a read of the live file
 * before the write. Helpers return a variant of value or Outcome, and callers return the Outcome
 * as soon as they see one. The handle is asked about lock errors and rollbacks afterwards, so it
 * has to outlive the write.
 */
#include "application/projects.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/internal.h"
#include "application/project_store.h"
#include "json/quote.h"
#include "json/text.h"
#include "outline/outline.h"
#include "store/lock.h"
#include "store/sections.h"

namespace zorvil::application {
namespace {

using store::MutationStatus;

// Shared by archive, complete and drop. The tests spell the same text out, so a change here has to
// be made there too.
constexpr std::string_view kChainsRefusal =
    "clear task chains, flows and weather holds before closing or archiving "
    "this project";

Outcome blankTitle() {
  return internal::refusal(MutationStatus::kInvalid, {"title cannot be blank"});
}

// A fresh handle, unless the library cannot be read or a newer version
// wrote it.
std::variant<std::unique_ptr<Store>, Outcome> open(const Application& app) {
  std::unique_ptr<Store> store = app.NewStore();
  // Checked before the handle is handed out, so a command that goes through here cannot write to a
  // library whose schema it doesn't know.
  if (std::optional<Outcome> refused =
          internal::unsupportedSchemaRefusal(*store)) {
    return *std::move(refused);
  }
  return store;
}

// The live file alone, or the unavailable outcome of a failed read.
std::variant<std::unique_ptr<taskquery::Queries>, Outcome> readLive(
    const Application& app, const OperationContext* operation) {
  absl::StatusOr<std::unique_ptr<taskquery::Queries>> queries =
      app.Queries(false, operation);
  if (!queries.ok()) {
    return internal::refusal(MutationStatus::kUnavailable,
                             {store::UnavailableMessage(queries.status())});
  }
  return *std::move(queries);
}

// The section as the live file has it, or "unavailable" / "not_found".
std::variant<taskquery::ProjectView, Outcome> getSection(
    const Application& app, std::string_view id,
    const OperationContext* operation) {
  auto live = readLive(app, operation);
  if (auto* refused = std::get_if<Outcome>(&live)) return *std::move(refused);
  auto [view, found] =
      std::get<std::unique_ptr<taskquery::Queries>>(live)->SectionView(id);
  if (!found) return internal::refusal(MutationStatus::kNotFound, {});
  return std::move(view);
}

// The kind refusals, shared by the routes and the commands.
std::string kindRefusal(std::string_view kind, std::string_view verb) {
  // Tested before the kinds, so that even the Inbox and the Projects heading answer "" for reopen.
  if (verb == "reopen") return "";
  if (kind == outline::kInbox) {
    return "The Inbox is where unfiled captures land; it cannot be renamed, "
           "moved, removed, closed, or archived.";
  }
  if (kind == outline::kProjectsRoot) {
    return "The Projects heading holds every project; it cannot be renamed, "
           "moved, removed, closed, or archived.";
  }
  // An area refuses just the two closing verbs: "drop" gives this text, while "archive", "rename",
  // "move" and "remove" fall through to "".
  if (kind == outline::kArea && (verb == "complete" || verb == "drop")) {
    return "An area is ongoing; it isn't completed or cancelled. Finish or "
           "cancel its tasks, archive it once they're done, or remove it "
           "when it's empty.";
  }
  return "";
}

// A null operation yields the empty revision, which stands for no guard: the dry run of
// PlaceAllInArea skips its comparison on it.
std::string expected(const OperationContext* operation) {
  return operation == nullptr ? std::string()
                              : operation->expectedProjectRevision();
}

// The handle's capability, or the refusal naming the operation.
template <typename Capability>
std::variant<Capability*, Outcome> ask(Store& store, std::string_view words) {
  // A cast across the object from Store to another of its interfaces, decided at run time. The
  // pointer owns nothing and is good just as long as the handle behind store lives.
  if (auto* c = dynamic_cast<Capability*>(&store)) return c;
  return internal::missingCapability(words);
}

// A handle and the capability a command writes through.
template <typename Capability>
struct prepared {
  // Owns the object Writes points into, so the two have to travel together. Moving the struct
  // keeps Writes valid, because the store itself stays where it is on the heap.
  std::unique_ptr<Store> Handle;
  Capability* Writes = nullptr;
};

// Open; the section's refusal of `verb` (none for ""); the capability.
template <typename Capability>
std::variant<prepared<Capability>, Outcome> prepare(
    const Application& app, std::string_view words, std::string_view id = "",
    std::string_view verb = "", const OperationContext* operation = nullptr) {
  // The order decides which refusal wins: an unsupported schema, then the section's own refusal,
  // then the missing capability.
  auto opened = open(app);
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  prepared<Capability> out;
  out.Handle = std::get<std::unique_ptr<Store>>(std::move(opened));
  // Without a verb the id is not looked at either, so area creation, placements and migrations
  // skip this read of the live file.
  if (!verb.empty()) {
    if (std::optional<Outcome> refused =
            internal::sectionRefusal(app, id, verb, operation)) {
      return *std::move(refused);
    }
  }
  auto capability = ask<Capability>(*out.Handle, words);
  if (auto* refused = std::get_if<Outcome>(&capability)) {
    return *std::move(refused);
  }
  out.Writes = std::get<Capability*>(capability);
  return out;
}

// Open and ask for the area placement writes in one step.
std::variant<prepared<AreaProjectWriter>, Outcome> areaProjectWriter(
    const Application& app, std::string_view words) {
  return prepare<AreaProjectWriter>(app, words);
}

// Complete or drop: the two differ in their words and closing state.
Outcome closeProject(const Application& app, std::string_view id,
                     const OperationContext* operation, bool complete) {
  // prepare is not used here, because the summary needs the section's state before the write, and
  // an unknown id has to be not_found before the kind is asked.
  auto opened = open(app);
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  Store& store = *std::get<std::unique_ptr<Store>>(opened);
  // Read before the write: afterwards the live file could no longer tell a project that was closed
  // already from one closed just now.
  auto section = getSection(app, id, operation);
  if (auto* refused = std::get_if<Outcome>(&section)) {
    return *std::move(refused);
  }
  const taskquery::ProjectView& before =
      std::get<taskquery::ProjectView>(section);
  if (std::optional<Outcome> refused = internal::sectionRefusal(
          app, id, complete ? "complete" : "drop", operation)) {
    return *std::move(refused);
  }
  auto writer = ask<ProjectWriter>(
      store, complete ? "complete a project" : "drop a project");
  if (auto* refused = std::get_if<Outcome>(&writer)) return *std::move(refused);
  // One value for both the write and the summary, so the two dates cannot differ around midnight.
  const std::string day = internal::today(app, operation);
  ProjectWriter* w = std::get<ProjectWriter*>(writer);
  store::CloseProjectResult closed =
      complete ? w->CompleteProjectAt(id, day, expected(operation))
               : w->DropProjectAt(id, day, expected(operation));
  if (closed.Result.Status != MutationStatus::kOK) {
    return internal::projectFailure(store, closed.Result.Status);
  }
  // An OK with nothing closed has two meanings: the project was closed before, or the write was
  // put back. The handle's rollback report tells them apart, and has to be asked before a summary
  // claims success.
  if (closed.Closed == 0) {
    if (std::optional<Outcome> rolled = internal::rollbackOutcome(store)) {
      return *std::move(rolled);
    }
  }
  Outcome out;
  out.Status = MutationStatus::kOK;
  auto summary = std::make_shared<ProjectSummary>();
  summary->Closed = closed.Closed;
  // A project that was closed already keeps its own state and date: dropping one that is DONE
  // since 2025-01-02 answers DONE and 2025-01-02, not CANCELLED and today.
  if (!before.Open()) {
    summary->State = before.State;
    summary->ClosedAt = before.Closed;
  } else {
    summary->State = complete ? "DONE" : "CANCELLED";
    summary->ClosedAt = day;
  }
  out.Project = std::move(summary);
  return out;
}

}  // namespace

// Goes by Role alone and reads no file, so follow-ups are no part of this answer; sectionRefusal
// checks them when the command runs.
std::string SectionTarget::Refusal(std::string_view verb) const {
  return kindRefusal(Role, verb);
}

namespace internal {

// Makes the follow-up check and the kind check on one read of the live file. A failed read is
// itself returned as the refusal, with status unavailable.
std::optional<Outcome> sectionRefusal(const Application& app,
                                      std::string_view id,
                                      std::string_view verb,
                                      const OperationContext* operation) {
  auto live = readLive(app, operation);
  if (auto* refused = std::get_if<Outcome>(&live)) return *std::move(refused);
  taskquery::Queries& queries =
      *std::get<std::unique_ptr<taskquery::Queries>>(live);
  const std::optional<std::string> kind = queries.SectionKind(id);
  if (!kind) return std::nullopt;
  // Follow-ups are tested before the kind, and for what the section holds as well. Completing the
  // Projects heading while one of its projects has a chained task therefore gives the chain text,
  // not the heading's.
  if ((verb == "archive" || verb == "complete" || verb == "drop") &&
      queries.Snapshot()->ContainsFollowups(id)) {
    return refusal(MutationStatus::kConflict, {std::string(kChainsRefusal)});
  }
  std::string text = kindRefusal(*kind, verb);
  if (text.empty()) return std::nullopt;
  return refusal(MutationStatus::kConflict, {std::move(text)});
}

std::string lockUnavailable(const Store& store) {
  const auto* reports = dynamic_cast<const WriteReports*>(&store);
  return reports == nullptr ? std::string() : reports->LastLockError();
}

// Looks for a reason in a fixed order: the refusal text of an invalid write, the lock error, a
// rollback, then the bare status. The lock and the rollback replace the store's status, so
// kNotFound with a "disk full" rollback from the write step becomes kUnavailable. The store's own
// Errors are not passed in; a caller that wants to keep them has to return them before calling
// this.
Outcome projectFailure(const Store& store, MutationStatus status) {
  const auto* reports = dynamic_cast<const WriteReports*>(&store);
  if (status == MutationStatus::kInvalid && reports != nullptr) {
    if (std::string text = reports->LastRefusal(); !text.empty()) {
      return refusal(MutationStatus::kInvalid, {std::move(text)});
    }
  }
  // Stale is answered bare even when a lock error or a rollback is on record.
  if (status != MutationStatus::kStale) {
    if (std::string lock = lockUnavailable(store); !lock.empty()) {
      return refusal(MutationStatus::kUnavailable, {std::move(lock)});
    }
    if (std::optional<Outcome> rolled = rollbackOutcome(store)) {
      return *std::move(rolled);
    }
  }
  return refusal(status, {});
}

}  // namespace internal

Outcome CreateProject(const Application& app, std::string_view title,
                      const OperationContext* operation) {
  const std::string trimmed(store::TrimSectionTitle(title));
  if (trimmed.empty()) return blankTitle();
  auto opened = open(app);
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  Store& store = *std::get<std::unique_ptr<Store>>(opened);
  auto writer = ask<ProjectWriter>(store, "create a project");
  if (auto* refused = std::get_if<Outcome>(&writer)) return *std::move(refused);
  auto live = readLive(app, operation);
  if (auto* refused = std::get_if<Outcome>(&live)) return *std::move(refused);
  for (const taskquery::ProjectView& view :
       std::get<std::unique_ptr<taskquery::Queries>>(live)
           ->ProjectsInFileOrder()) {
    // Closed projects free their titles; areas never do.
    if (view.Kind == outline::kProject && !view.Open()) continue;
    // Both sides are trimmed and compared without regard to case, so " home " clashes with an area
    // titled Home.
    if (json::EqualFold(store::TrimSectionTitle(view.Title), trimmed)) {
      const std::string message = "a project or area named " +
                                  json::QuoteForMessage(trimmed) +
                                  " already exists";
      Outcome out = internal::refusal(MutationStatus::kInvalid, {message});
      out.FieldErrors["title"] = {message};
      return out;
    }
  }
  return std::get<ProjectWriter*>(writer)->CreateProjectAt(trimmed,
                                                           expected(operation));
}

Outcome RenameProject(const Application& app, std::string_view id,
                      std::string_view title,
                      const OperationContext* operation) {
  const std::string trimmed(store::TrimSectionTitle(title));
  if (trimmed.empty()) return blankTitle();
  auto ready =
      prepare<ProjectWriter>(app, "rename a project", id, "rename", operation);
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  // The names bind to the members inside ready, so the handle lives on there. A variable called
  // store does not hide the namespace: lookup before :: passes over variables.
  auto& [store, writer] = std::get<0>(ready);
  store::MutationResult result =
      writer->RenameSectionResult(id, trimmed, expected(operation));
  if (result.Status == MutationStatus::kOK) {
    Outcome out;
    out.Status = MutationStatus::kOK;
    out.TouchedIDs = std::move(result.TouchedIDs);
    return out;
  }
  // Errors the store worded itself win over the handle's reports, so a "taken" title stays a
  // conflict even with a lock error on record.
  if (!result.Errors.empty()) return result;
  return internal::projectFailure(*store, result.Status);
}

Outcome CompleteProject(const Application& app, std::string_view id,
                        const OperationContext* operation) {
  return closeProject(app, id, operation, true);
}

Outcome DropProject(const Application& app, std::string_view id,
                    const OperationContext* operation) {
  return closeProject(app, id, operation, false);
}

Outcome ReopenProject(const Application& app, std::string_view id,
                      const OperationContext* operation) {
  auto opened = open(app);
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  Store& store = *std::get<std::unique_ptr<Store>>(opened);
  // Read just to answer an unknown id with not_found; the view is not used further. No kind
  // refusal is made, since no kind refuses reopen.
  auto section = getSection(app, id, operation);
  if (auto* refused = std::get_if<Outcome>(&section)) {
    return *std::move(refused);
  }
  auto writer = ask<ProjectWriter>(store, "reopen a project");
  if (auto* refused = std::get_if<Outcome>(&writer)) return *std::move(refused);
  store::ReopenProjectResult reopened =
      std::get<ProjectWriter*>(writer)->ReopenProjectAt(id,
                                                        expected(operation));
  if (reopened.Result.Status != MutationStatus::kOK) {
    return internal::projectFailure(store, reopened.Result.Status);
  }
  if (!reopened.Reopened) {
    if (std::optional<Outcome> rolled = internal::rollbackOutcome(store)) {
      return *std::move(rolled);
    }
  }
  return internal::refusal(MutationStatus::kOK, {});
}

Outcome ArchiveProject(const Application& app, std::string_view id,
                       const OperationContext* operation) {
  auto ready = prepare<ProjectWriter>(app, "archive a project", id, "archive",
                                      operation);
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  auto& [store, writer] = std::get<0>(ready);
  store::MutationResult result = writer->ArchiveProjectResult(
      id, internal::today(app, operation), expected(operation));
  // A conflict keeps the store's text, for example that proposed tasks must be decided first.
  // projectFailure would drop it, and could answer with a lock error instead.
  if (result.Status == MutationStatus::kConflict) return result;
  if (result.Status != MutationStatus::kOK) {
    return internal::projectFailure(*store, result.Status);
  }
  Outcome out;
  out.Status = MutationStatus::kOK;
  auto summary = std::make_shared<ProjectSummary>();
  // Counted before the ids are moved out on the next line. The project's own id counts too if the
  // store lists it: 00000003 with its task 0000000a gives 2.
  summary->Archived = static_cast<int64_t>(result.TouchedIDs.size());
  out.TouchedIDs = std::move(result.TouchedIDs);
  out.Project = std::move(summary);
  return out;
}

Outcome CreateArea(const Application& app, std::string_view title,
                   const OperationContext* operation) {
  // Trimmed just for the test; the title goes on as it came, because the store trims area titles
  // itself.
  if (store::TrimSectionTitle(title).empty()) return blankTitle();
  auto ready = prepare<SectionOrganizer>(app, "create an area");
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  return std::get<0>(ready).Writes->CreateAreaAt(title, expected(operation),
                                                 taskquery::ReservedListTitle);
}

Outcome RemoveSection(const Application& app, std::string_view id,
                      const OperationContext* operation) {
  auto ready = prepare<SectionOrganizer>(app, "remove a project", id, "remove",
                                         operation);
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  return std::get<0>(ready).Writes->RemoveEmptySectionAt(id,
                                                         expected(operation));
}

Outcome MoveSection(const Application& app, std::string_view id,
                    std::string_view target_id, bool after,
                    const OperationContext* operation) {
  auto ready =
      prepare<SectionOrganizer>(app, "move a project", id, "move", operation);
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  return std::get<0>(ready).Writes->MoveSectionAt(id, target_id, after,
                                                  expected(operation));
}

Outcome CreateProjectInArea(const Application& app, std::string_view title,
                            std::string_view area_id,
                            const OperationContext* operation) {
  const std::string trimmed(store::TrimSectionTitle(title));
  if (trimmed.empty()) return blankTitle();
  auto opened = areaProjectWriter(app, "create a project in an area");
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  return std::get<0>(opened).Writes->CreateProjectInAreaAt(trimmed, area_id,
                                                           expected(operation));
}

Outcome PlaceProject(const Application& app, std::string_view id,
                     std::string_view area_id,
                     const OperationContext* operation) {
  auto opened = areaProjectWriter(app, "place a project");
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  auto& [store, writer] = std::get<0>(opened);
  store::MutationResult result =
      writer->PlaceProjectAt(id, area_id, expected(operation));
  // not_found alone is looked at again, because a lock error or a rollback may stand behind it.
  // Other answers go back with the store's own status and messages.
  if (result.Status == MutationStatus::kNotFound) {
    return internal::projectFailure(*store, result.Status);
  }
  return result;
}

Outcome PlaceAllInArea(const Application& app, std::string_view area_id,
                       bool dry_run, const OperationContext* operation) {
  // Asked for even on a dry run, so a store that could not carry out the plan refuses to show it.
  auto opened = areaProjectWriter(app, "place an area's lists as projects");
  if (auto* refused = std::get_if<Outcome>(&opened)) return *std::move(refused);
  if (!dry_run) {
    return std::get<0>(opened).Writes->PlaceAllInAreaAt(area_id,
                                                        expected(operation));
  }
  // The plan is worked out from the records of one checked read. The lambda returns a filled
  // optional whatever the plan says, so a refusal travels inside the plan and not as not_found.
  ReadResult<store::PlaceAllPlan> read =
      internal::checkedQuery<store::PlaceAllPlan>(
          app, operation, [area_id](const taskquery::Queries& queries) {
            return std::optional<store::PlaceAllPlan>(store::PlanPlaceAll(
                queries.Snapshot()->live_records(), area_id));
          });
  if (read.Status == ReadStatus::kOK) {
    // No write takes place to compare the revision, so it is done here, against the revision of
    // the very read the plan came from.
    const std::string want = expected(operation);
    if (!want.empty() && want != read.StoreRevision) {
      return internal::refusal(MutationStatus::kStale, {});
    }
    if (read.Data->Refusal) return *std::move(read.Data->Refusal);
    Outcome out;
    out.Status = MutationStatus::kOK;
    out.TouchedIDs = std::move(read.Data->IDs);
    out.StoreRevision = std::move(read.StoreRevision);
    return out;
  }
  std::vector<std::string> messages;
  for (const store::Entry& e : read.Errors) messages.push_back(e.Message);
  return internal::refusal(read.Status == ReadStatus::kStoreInvalid
                               ? MutationStatus::kStoreInvalid
                               : MutationStatus::kUnavailable,
                           std::move(messages));
}

Outcome MigrateChecklists(const Application& app,
                          const OperationContext* /*operation*/) {
  auto ready = prepare<ChecklistMigrator>(app, "migrate checklists");
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  return std::get<0>(ready).Writes->MigrateChecklists();
}

Outcome MigrateCancelledChecklistItems(const Application& app,
                                       const OperationContext* /*operation*/) {
  auto ready =
      prepare<ChecklistMigrator>(app, "convert cancelled checklist items");
  if (auto* refused = std::get_if<Outcome>(&ready)) return *std::move(refused);
  return std::get<0>(ready).Writes->MigrateCancelledChecklistItems();
}

store::RestoreResult RestoreArchived(const Application& app,
                                     const store::RestoreRequest& request) {
  // Not through open, whose schema check would refuse a newer library before the store could
  // answer for itself.
  const std::unique_ptr<Store> store = app.NewStore();
  auto* restorer = dynamic_cast<ArchiveRestorer*>(store.get());
  if (restorer == nullptr) {
    return store::RestoreResult{
        internal::missingCapability("restore an archived task"), {}};
  }
  return restorer->RestoreArchived(request);
}

std::string ArchiveBlocked(const Application& app, std::string_view id,
                           const OperationContext* operation) {
  absl::StatusOr<std::unique_ptr<taskquery::Queries>> queries =
      app.Queries(false, operation);
  // A failed read looks the same as no obstacle. ArchiveProject reads the file itself and answers
  // unavailable if it fails there too.
  if (!queries.ok()) return "";
  return store::SectionArchiveRefusal((*queries)->Snapshot()->live_records(),
                                      id);
}

ReadResult<SectionTarget> SectionTargetResult(
    const Application& app, std::string_view id,
    const OperationContext* operation) {
  return internal::checkedQuery<SectionTarget>(
      app, operation,
      [id](taskquery::Queries& queries) -> std::optional<SectionTarget> {
        std::optional<std::string> kind = queries.SectionKind(id);
        // An empty optional is what checkedQuery turns into not_found; a task's id ends here too,
        // as it names no section.
        if (!kind) return std::nullopt;
        SectionTarget target;
        // The project view is preferred, and a section without one gets the plain section view.
        // Its found flag can be dropped, since SectionKind has already shown that the id exists.
        auto [view, found] = queries.ProjectView(id);
        target.View = found ? std::move(view) : queries.SectionView(id).first;
        target.Role = *std::move(kind);
        return target;
      });
}

}  // namespace zorvil::application
