/*
 * Turns follow-up edits and imports into store requests and shapes the answer to an applied
 * import. ChangeFollowups and Import each take a store from the application, probe it for the
 * capability they need, and stamp the request with the date and zone of contextFor before handing
 * it over. ImportApplied is a separate step that tallies an import result into a document, which
 * its JSON method then writes out.
 */
#include "application/followups.h"

#include <memory>
#include <utility>

#include "application/internal.h"
#include "application/store.h"
#include "store/changeset.h"

namespace zorvil::application {
namespace {

using store::MutationStatus;

template <typename T>
void writeList(jsonout::Writer& w, std::string_view key,
               const std::vector<T>& items) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : items) item.JSON(w);
  w.EndArray();
}

}  // namespace

Outcome ChangeFollowups(const Application& app, std::string_view task_id,
                        std::string_view expected_revision,
                        std::string_view operation, std::string_view flow) {
  // Tested before a store is requested, so an empty revision is reported even when the operation
  // is unknown too.
  if (expected_revision.empty()) {
    return internal::refusal(MutationStatus::kInvalid,
                             {"a task revision is required"});
  }
  std::unique_ptr<Store> store = app.NewStore();
  // The placer only borrows the handle; `store` owns it and must outlive the call to
  // ApplyChangeset.
  auto* placer = dynamic_cast<Placer*>(store.get());
  if (placer == nullptr) return internal::missingCapability("edit follow-ups");
  store::Change change;
  if (operation == "set") {
    // The flow text is passed on unparsed, so { "steps" : [1] } keeps its inner spaces. The other
    // operations ignore `flow`.
    change = {"flow", store::PatchValue::OfText(std::string(flow))};
  } else if (operation == "clear") {
    change = {"flow", store::PatchValue::None()};
  } else if (operation == "weather-ready") {
    change = {"weather_ready", store::PatchValue::None()};
  } else {
    return internal::refusal(MutationStatus::kInvalid,
                             {"unknown follow-up operation"});
  }
  store::Changeset changeset;
  changeset.ID = std::string(task_id);
  changeset.Changes.push_back(std::move(change));
  changeset.ExpectedRevision = std::string(expected_revision);
  changeset.Context = internal::contextFor(app, nullptr);
  // Derived from the context already in the changeset, so the date and the zone it was computed in
  // agree.
  changeset.Today = changeset.Context.LocalDate().ISO();
  return placer->ApplyChangeset(changeset);
}

store::ImportResult Import(const Application& app,
                           store::ImportRequest request) {
  std::unique_ptr<Store> store = app.NewStore();
  auto* importer = dynamic_cast<Importer*>(store.get());
  if (importer == nullptr) {
    store::ImportResult out;
    // Assigns only the MutationResult base of the outcome, carrying over status and errors while
    // the import's own members keep their defaults.
    static_cast<store::MutationResult&>(out) =
        internal::missingCapability("import tasks");
    return out;
  }
  const temporal::Context context = internal::contextFor(app, nullptr);
  request.Today = context.LocalDate();
  request.Timezone = context.TimezoneID;
  return importer->Import(request);
}

ImportAppliedDocument ImportApplied(const store::ImportResult& result) {
  ImportAppliedDocument out;
  if (result.Proposal) {
    out.Format = result.Proposal->Format;
    out.Selection = result.Proposal->Selection;
  }
  out.Created = result.Created;
  out.CreatedHeadings = result.Headings;
  out.Filled = result.Filled;
  out.Skipped = result.Skipped;
  out.Counts.Created = static_cast<int64_t>(result.Created.size());
  out.Counts.Filled = static_cast<int64_t>(result.Filled.size());
  out.Counts.Skipped = static_cast<int64_t>(result.Skipped.size());
  for (const importer::Created& item : result.Created) {
    out.CreatedIDs.push_back(item.ID);
    // Whatever is not exactly "project" counts as a task, so the two counters add up to Created.
    ++(item.Kind == "project" ? out.Counts.CreatedProjects
                              : out.Counts.CreatedTasks);
    if (item.Carried) ++out.Counts.Carried;
    if (item.Detached) ++out.Counts.Detached;
  }
  return out;
}

void ImportAppliedDocument::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  // The writing order is the key order, so a new key must be placed here by hand at its byte
  // position.
  w.Key("counts");
  w.BeginObject();
  w.KeyInt("carried", Counts.Carried);
  w.KeyInt("created", Counts.Created);
  w.KeyInt("created_projects", Counts.CreatedProjects);
  w.KeyInt("created_tasks", Counts.CreatedTasks);
  w.KeyInt("detached", Counts.Detached);
  w.KeyInt("filled", Counts.Filled);
  w.KeyInt("skipped", Counts.Skipped);
  w.EndObject();
  writeList(w, "created", Created);
  writeList(w, "created_headings", CreatedHeadings);
  w.Key("created_ids");
  w.Strings(CreatedIDs);
  writeList(w, "filled", Filled);
  w.KeyStr("format", Format);
  w.Key("selection");
  Selection.JSON(w);
  writeList(w, "skipped", Skipped);
  w.EndObject();
}

}  // namespace zorvil::application
