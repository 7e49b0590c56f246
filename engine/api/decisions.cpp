/*
 * Turns HTTP requests that approve, reject or unreject proposals into application calls, and the
 * outcomes back into answers. A single decision takes its revision from If-Match, while a batch
 * carries one revision per item in its body. Both paths check the request first, then the store's
 * readiness, then build the operation context, and only then write; the first failing step
 * answers. Readers of the body return either a value or an httpError, so a fault passes up
 * unchanged. A refused batch lists each refused item, with a fresh read supplying the present form
 * of stale tasks, while a decided batch is answered from the library as read after the write.
 */
#include "api/decisions.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "api/delegation.h"
#include "api/envelope.h"
#include "api/reads.h"
#include "api/validate.h"
#include "api/write.h"
#include "application/delegation.h"
#include "application/tasks.h"
#include "json/json.h"
#include "json/text.h"
#include "record/record.h"
#include "store/revision.h"

namespace zorvil::api::internal {
namespace {

using application::DelegationIntent;
using application::Outcome;
using application::ProposalBatch;
using store::MutationStatus;

// The limit is inclusive: 200 items pass and 201 are refused before a single one is parsed.
constexpr size_t kBatchLimit = 200;
// Begins with a space because it is appended straight after the full stop of another sentence.
constexpr std::string_view kNothingWritten = " Nothing was written.";

// The code a refusal status is answered with; any status outside the
// batch's table is an invalid one.
std::string_view refusalCode(MutationStatus status) {
  switch (status) {
    case MutationStatus::kNotFound:
      return "not_found";
    case MutationStatus::kStale:
      return "stale_revision";
    case MutationStatus::kConflict:
      return "conflict";
    default:
      return "validation_failed";
  }
}

// Picks the statuses that batchRefusal answers item by item. It must agree with refusalCode, where
// an invalid status has no case of its own and takes the default code.
bool batchRefusalStatus(MutationStatus status) {
  return status == MutationStatus::kNotFound ||
         status == MutationStatus::kStale ||
         status == MutationStatus::kInvalid ||
         status == MutationStatus::kConflict;
}

// Recognises the case by the opening words of the error text, not by a status. Rewording those
// errors would send them through batchRefusal instead of mutationFailure.
bool missingOperation(const Outcome& outcome) {
  return std::any_of(
      outcome.Errors.begin(), outcome.Errors.end(),
      [](const std::string& e) { return e.starts_with("this build cannot"); });
}

// The faults of one element of `items`, each under its own field.
void itemFaults(size_t index, std::string_view raw,
                std::vector<fieldError>& faults,
                std::vector<application::ProposalBatchItem>& items) {
  // The index counts from zero, so a fault in the second element is reported under items[1].
  const std::string field = "items[" + std::to_string(index) + "]";
  const std::string_view trimmed = json::TrimJSONSpace(raw);
  // Anything that does not open with a brace is turned into an error without parsing. The error's
  // code is not reported: the null check below answers both kinds of failure with the same
  // message.
  checked<jsonObject> parsed =
      !trimmed.empty() && trimmed.front() == '{'
          ? parseJSONObject(trimmed)
          : checked<jsonObject>(errorOf("malformed_request"));
  const jsonObject* element = std::get_if<jsonObject>(&parsed);
  if (element == nullptr) {
    faults.push_back({field, {"must be an object with id and revision"}});
    // No item is appended here, so the items can fall out of step with the request. The caller
    // drops the whole batch once there is a fault, which keeps that from mattering.
    return;
  }
  std::vector<std::string> unknown;
  for (const std::string& key : element->Keys) {
    if (key != "id" && key != "revision") {
      unknown.push_back("unknown request field " + key);
    }
  }
  // Unknown members share one fault under the element itself, and the checks go on, so a wrong id
  // or revision in the same element is reported too.
  if (!unknown.empty()) faults.push_back({field, std::move(unknown)});

  application::ProposalBatchItem item;
  // Null is turned into no value first, so a null id gets the same fault as one that is not text.
  std::optional<std::string> id =
      element->isNull("id") ? std::nullopt : element->text("id");
  if (!id || !record::IsRecordID(*id)) {
    faults.push_back({field + ".id", {"must be a stable task id"}});
  }
  // The id is moved even when it was found faulty, since a batch with faults is thrown away.
  if (id) item.ID = *std::move(id);
  std::optional<std::string> revision =
      element->isNull("revision") ? std::nullopt : element->text("revision");
  // Blank text counts as no revision at all, while other text of the wrong form gets its own
  // message. Two spaces are told to send the revision the task was read at; v1.abc is told it is
  // not well formed.
  if (!revision || json::TrimUnicodeSpace(*revision).empty()) {
    faults.push_back(
        {field + ".revision", {"must be the revision the task was read at"}});
  } else if (!store::WellFormedTaskRevision(*revision)) {
    faults.push_back(
        {field + ".revision", {"is not a well-formed task revision"}});
  }
  // The move has to follow the checks above, which still read the text.
  if (revision) item.ExpectedRevision = *std::move(revision);
  items.push_back(std::move(item));
}

// The tasks of the stale refusals as they stand now, from one fresh read;
// none when the read fails.
struct currentTasks {
  // The pointers in Tasks are looked up through these queries, so the two are kept together for as
  // long as the tasks are to be written.
  std::shared_ptr<taskquery::Queries> Queries;
  std::vector<const store::Item*> Tasks;  // by refusal, null when none
};

currentTasks staleCurrent(const Server& server,
                          const std::vector<store::ProposalRefusal>& refusals) {
  currentTasks out;
  // Sized before the early returns, so a caller can index it by refusal even when no read was made
  // or the read failed.
  out.Tasks.assign(refusals.size(), nullptr);
  const bool anyStale = std::any_of(
      refusals.begin(), refusals.end(),
      [](const auto& r) { return r.Status == MutationStatus::kStale; });
  // Spares the read of the library when no refusal would use it.
  if (!anyStale) return out;
  checked<CheckedRead> read = readWithModel(server);
  CheckedRead* got = std::get_if<CheckedRead>(&read);
  // A failed read does not replace the refusal; the answer merely goes out without the current
  // tasks.
  if (got == nullptr) return out;
  out.Queries = std::move(got->Queries);
  for (size_t i = 0; i < refusals.size(); ++i) {
    if (refusals[i].Status != MutationStatus::kStale) continue;
    // This stays null if the task is gone by the time of the read, and the item is then written
    // without a current member.
    out.Tasks[i] =
        findInSource(*out.Queries, refusals[i].ID, store::kSourceLive);
  }
  return out;
}

httpError batchRefusal(const Server& server, const Outcome& outcome,
                       const ProposalBatch& batch) {
  // The outer code follows the status of the whole batch, while each item below has its own. A
  // batch with one stale and one missing task can answer not_found outside and stale_revision for
  // the first item.
  httpError e = errorOf(refusalCode(outcome.Status),
                        proposalBatchMessage(outcome, batch));
  // Copied out of the outcome and shared with the writer below, which is handed back inside the
  // error and can run after this function has returned.
  auto refusals = std::make_shared<std::vector<store::ProposalRefusal>>(
      outcome.Summary.Refusals);
  // The read happens here and not in the writer, so writing the details needs no access to the
  // store.
  auto current =
      std::make_shared<currentTasks>(staleCurrent(server, *refusals));
  e.Details = [refusals, current](jsonout::Writer& w) {
    w.Key("ids");
    w.BeginArray();
    for (const store::ProposalRefusal& r : *refusals) w.Str(r.ID);
    w.EndArray();
    w.Key("items");
    w.BeginArray();
    // One context for every current task: the indexes are built once.
    std::optional<resourceContext> context;
    // Set exactly when there are queries. A task pointer is non-null only if the queries were
    // read, so the use of the context further down cannot meet an empty one.
    if (current->Queries != nullptr) context.emplace(*current->Queries);
    for (size_t i = 0; i < refusals->size(); ++i) {
      const store::ProposalRefusal& r = (*refusals)[i];
      w.BeginObject();
      w.KeyStr("id", r.ID);
      w.KeyStr("code", refusalCode(r.Status));
      w.KeyStr("message", r.Message);
      if (!r.ProposedDescendantIDs.empty()) {
        w.Key("proposed_descendant_ids");
        w.Strings(r.ProposedDescendantIDs);
      }
      if (current->Tasks[i] != nullptr) {
        w.Key("current");
        context->writeTask(w, *current->Tasks[i]);
      }
      w.EndObject();
    }
    w.EndArray();
  };
  return e;
}

}  // namespace

// Tries absent or null first, then text, then a list. A single text becomes a list of one, and
// that holds for empty text too, so the result can contain blank notes that the caller has to deal
// with.
checked<std::vector<std::string>> notesMember(const jsonObject& body) {
  if (!body.has("notes") || body.isNull("notes")) {
    return std::vector<std::string>();
  }
  if (std::optional<std::string> text = body.text("notes")) {
    return std::vector<std::string>{*std::move(text)};
  }
  if (std::optional<std::vector<std::string>> list = body.stringList("notes")) {
    return *std::move(list);
  }
  return invalidField("notes", "must be text or an ordered list of text");
}

// Tells three cases apart: a fault, no delegation, and an intent. An empty object is an intent
// with nothing named, not the same as null, so it still clashes with complete.
checked<std::optional<DelegationIntent>> delegationMember(
    const jsonObject& body) {
  if (!body.has("delegate") || body.isNull("delegate")) {
    return std::optional<DelegationIntent>();
  }
  std::optional<jsonObject> object = body.object("delegate");
  if (!object) {
    return invalidField("delegate",
                        "must be an object like the delegate route's body");
  }
  // A fault inside the object is named after the inner member, as on the delegate route, without a
  // delegate prefix.
  if (std::optional<httpError> e =
          rejectUnknownFields(*object, delegateMembers())) {
    return std::move(*e);
  }
  application::DelegationCommand read;
  if (std::optional<httpError> e = delegateCommandFrom(*object, read)) {
    return std::move(*e);
  }
  DelegationIntent intent;
  intent.Kind = std::move(read.Kind);
  intent.Mode = std::move(read.Mode);
  intent.Agent = std::move(read.Agent);
  intent.Assignee = std::move(read.Assignee);
  intent.Note = std::move(read.Note);
  intent.KeepState = read.KeepState;
  return std::optional<DelegationIntent>(std::move(intent));
}

checked<std::optional<DelegationIntent>> approveDelegation(
    const Request& request) {
  checked<std::optional<jsonObject>> parsed = optionalBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  const std::optional<jsonObject>& body =
      std::get<std::optional<jsonObject>>(parsed);
  // An approval needs no body; without one it is a plain approval with no delegation.
  if (!body) return std::optional<DelegationIntent>();
  if (std::optional<httpError> e = rejectUnknownFields(*body, {"delegate"})) {
    return std::move(*e);
  }
  return delegationMember(*body);
}

checked<std::vector<std::string>> rejectNotes(const Request& request) {
  checked<std::optional<jsonObject>> parsed = optionalBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  const std::optional<jsonObject>& body =
      std::get<std::optional<jsonObject>>(parsed);
  // A missing body rejects without notes, just as an empty list would.
  if (!body) return std::vector<std::string>();
  if (std::optional<httpError> e = rejectUnknownFields(*body, {"notes"})) {
    return std::move(*e);
  }
  return notesMember(*body);
}

// Checks the body, then If-Match, then the query, so a request with several faults is answered for
// the first in that order. Afterwards at most one of intent and notes is filled, because each is
// read for one action only.
routeResult decideProposal(const Server& server, const Request& request,
                           std::string_view id, std::string_view action,
                           std::string_view request_id) {
  std::optional<DelegationIntent> intent;
  std::vector<std::string> notes;
  if (action == "approve") {
    checked<std::optional<DelegationIntent>> read = approveDelegation(request);
    if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
    intent = std::move(std::get<std::optional<DelegationIntent>>(read));
  } else if (action == "reject") {
    checked<std::vector<std::string>> read = rejectNotes(request);
    if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
    notes = std::move(std::get<std::vector<std::string>>(read));
  } else if (std::optional<httpError> e =
                 rejectBody(request, "Task proposal action requests")) {
    return fail(*e);
  }
  // The revision is required of all three actions, unreject included.
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);
  const std::string& expected = std::get<std::string>(revision);
  const bool approve = action == "approve";
  // Only an approval knows the complete parameter. On the other actions even complete=false is
  // refused as an unknown query field.
  checked<queryValues> query =
      queryParams(request, approve ? std::vector<std::string_view>{"complete"}
                                   : std::vector<std::string_view>{});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::optional<bool>> complete =
      booleanQuery(std::get<queryValues>(query), "complete", false);
  if (httpError* e = std::get_if<httpError>(&complete)) return fail(*e);
  // Absent counts as false. Since the parameter is refused elsewhere, this can be true only for an
  // approval, and the choice of write below relies on that.
  const bool completing =
      std::get<std::optional<bool>>(complete).value_or(false);
  // A null delegate has left the intent empty by now, so it may go along with complete=true.
  if (completing && intent) {
    return fail(invalidField("delegate",
                             "cannot be combined with complete=true: a "
                             "completed task cannot be delegated"));
  }
  // Comes after the checks of the request, so a faulty request gets the same answer whether or not
  // the store is ready.
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);
  const application::OperationContext& operation =
      std::get<application::OperationContext>(context);

  const application::Application& app = *server.options().App;
  Outcome outcome;
  if (action == "unreject") {
    outcome = application::UnrejectTask(app, id, expected, &operation);
  } else if (completing) {
    outcome =
        application::ApproveAndCompleteTask(app, id, expected, &operation);
  } else {
    // Reached by reject and by approvals that do not complete. Notes and intent are both handed
    // over, and the one that does not belong to the action is still empty.
    application::ProposalDecision decision;
    decision.TaskID = std::string(id);
    decision.Action = std::string(action);
    decision.ExpectedRevision = expected;
    decision.Notes = std::move(notes);
    decision.Delegate = std::move(intent);
    outcome = application::DecideProposal(app, &operation, decision);
  }
  if (std::optional<httpError> e = mutationFailure(
          server, {.TaskID = std::string(id), .FirstErrorAsMessage = true},
          outcome)) {
    return fail(*e);
  }
  return taskWriteResponse(server, id, outcome);
}

// The order of the checks decides which fault a body with several is answered for: unknown
// members, action, complete, items, notes, then delegate. The action has to be known early because
// later members are allowed or refused by it.
checked<ProposalBatch> proposalBatch(const jsonObject& body) {
  if (std::optional<httpError> e = rejectUnknownFields(
          body, {"action", "complete", "items", "notes", "delegate"})) {
    return std::move(*e);
  }
  ProposalBatch batch;
  if (!body.has("action")) return invalidField("action", "is required");
  // Null, a value that is not text and an unknown word all get the same message; only a missing
  // member is told that it is required. The comparison is exact, so Approve with a capital fails.
  const std::optional<std::string> action =
      body.isNull("action") ? std::nullopt : body.text("action");
  if (!action || (*action != "approve" && *action != "reject")) {
    return invalidField("action", "must be approve or reject");
  }
  batch.Action = *action;
  const bool approve = batch.Action == "approve";

  if (body.has("complete")) {
    // Null is a fault here, unlike for notes and delegate, where it means the same as leaving the
    // member out.
    const std::optional<bool> complete =
        body.isNull("complete") ? std::nullopt : body.boolean("complete");
    if (!complete) return invalidField("complete", "must be true or false");
    // Only true clashes with a rejection; complete set to false is accepted.
    if (*complete && !approve) {
      return invalidField("complete", "is only allowed when action is approve");
    }
    batch.Complete = *complete;
  }

  const auto items = body.Values.find("items");
  if (items == body.Values.end()) return invalidField("items", "is required");
  // The elements are views of raw JSON, parsed one at a time by itemFaults, so they must not
  // outlive the body.
  std::vector<std::string_view> elements;
  if (!json::ForEachElement(
          items->second, [&](std::string_view e) { elements.push_back(e); })) {
    return invalidField("items", "must be a list of proposals");
  }
  if (elements.empty()) {
    return invalidField("items", "must list at least one proposal");
  }
  // Checked before the loop, so an oversized list costs no parsing of its elements and does not
  // produce a fault for each.
  if (elements.size() > kBatchLimit) {
    return invalidField(
        "items",
        "must list at most " + std::to_string(kBatchLimit) + " proposals");
  }
  std::vector<fieldError> faults;
  for (size_t i = 0; i < elements.size(); ++i) {
    itemFaults(i, elements[i], faults, batch.Items);
  }
  // Past this point batch.Items matches the request element for element and in the same order,
  // which the answer's list of tasks depends on.
  if (!faults.empty()) {
    httpError e = errorOf("validation_failed");
    e.Details = fieldDetails(std::move(faults));
    return e;
  }

  // Read for both actions, so notes of the wrong kind are refused on an approval too, before the
  // question of whether notes are allowed.
  checked<std::vector<std::string>> notes = notesMember(body);
  if (httpError* e = std::get_if<httpError>(&notes)) return std::move(*e);
  std::vector<std::string>& given = std::get<std::vector<std::string>>(notes);
  if (approve) {
    // Empty notes, as a form with a blank note field sends, are dropped.
    if (std::any_of(given.begin(), given.end(),
                    [](const std::string& n) { return !n.empty(); })) {
      return invalidField("notes", "are only allowed when action is reject");
    }
  } else {
    batch.Notes = std::move(given);
  }

  checked<std::optional<DelegationIntent>> intent = delegationMember(body);
  if (httpError* e = std::get_if<httpError>(&intent)) return std::move(*e);
  std::optional<DelegationIntent>& delegate =
      std::get<std::optional<DelegationIntent>>(intent);
  // Leaves before the checks on action and complete, so a null delegate is accepted with either of
  // them.
  if (!delegate) return batch;
  if (!approve) {
    return invalidField("delegate", "is only allowed when action is approve");
  }
  if (batch.Complete) {
    return invalidField("delegate",
                        "cannot be combined with complete: a completed task "
                        "cannot be delegated");
  }
  batch.Delegate = std::move(delegate);
  return batch;
}

// The query and If-Match are judged before the body is parsed, so a request wrong in both ways
// hears about the former. From the readiness check on, the steps match those of a single decision.
routeResult decideProposals(const Server& server, const Request& request,
                            std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  // Any If-Match at all, even an empty one: the revisions go per item.
  if (!request.Values("If-Match").empty()) {
    return fail(errorOf("validation_failed",
                        "If-Match is not used on a batch; send each "
                        "proposal's revision in items."));
  }
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  checked<ProposalBatch> read = proposalBatch(std::get<jsonObject>(parsed));
  if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
  const ProposalBatch& batch = std::get<ProposalBatch>(read);
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);

  const Outcome outcome = application::DecideProposals(
      *server.options().App, &std::get<application::OperationContext>(context),
      batch);
  if (std::optional<httpError> e =
          proposalBatchFailure(server, outcome, batch)) {
    return fail(*e);
  }
  return proposalBatchResponse(server, outcome, batch);
}

std::optional<httpError> proposalBatchFailure(const Server& server,
                                              const Outcome& outcome,
                                              const ProposalBatch& batch) {
  if (outcome.OK()) return std::nullopt;
  // A missing operation is kept out of the itemised answer even if its status would fit, and goes
  // to the general mapping of failures instead.
  if (batchRefusalStatus(outcome.Status) && !missingOperation(outcome)) {
    return batchRefusal(server, outcome, batch);
  }
  return mutationFailure(server, {.FirstErrorAsMessage = true}, outcome);
}

// Prefers a sentence about the refused items, chosen by the status of the whole batch, and falls
// back to the first error when no item is named. Both ways end by saying that nothing was written.
std::string proposalBatchMessage(const Outcome& outcome,
                                 const ProposalBatch& batch) {
  const std::string verb = batch.Action == "reject" ? "rejected" : "approved";
  const std::vector<store::ProposalRefusal>& refusals =
      outcome.Summary.Refusals;
  if (!refusals.empty()) {
    switch (outcome.Status) {
      case MutationStatus::kStale:
        return "One or more of these proposals changed after they were "
               "loaded." +
               std::string(kNothingWritten);
      case MutationStatus::kConflict:
        // The advice about undecided proposals fits only if every conflict names some beneath it.
        // Refusals of another status do not count. One conflict without descendants is enough to
        // fall through to the general sentence.
        if (std::all_of(refusals.begin(), refusals.end(), [](const auto& r) {
              return r.Status != MutationStatus::kConflict ||
                     !r.ProposedDescendantIDs.empty();
            })) {
          return "One or more of these proposals have undecided proposals "
                 "beneath them; decide those first or include them." +
                 std::string(kNothingWritten);
        }
        break;
      case MutationStatus::kNotFound:
        return "One or more of these tasks do not exist." +
               std::string(kNothingWritten);
      default:
        break;
    }
    return "One or more of these tasks cannot be " + verb + "." +
           std::string(kNothingWritten);
  }
  // A view into the outcome's own error text, trimmed before it is copied below.
  std::string_view first = json::TrimUnicodeSpace(
      outcome.Errors.empty() ? std::string_view() : outcome.Errors.front());
  // A full stop is added at the end, so one already there is dropped first. An error ending in
  // "together." keeps a single stop.
  if (first.ends_with('.')) first.remove_suffix(1);
  std::string text(first);
  // Covers an empty list of errors as well as a blank first one.
  if (text.empty()) text = "These proposals cannot be " + verb + " together";
  return text + "." + std::string(kNothingWritten);
}

routeResult proposalBatchResponse(const Server& server, const Outcome& outcome,
                                  const ProposalBatch& batch) {
  checked<libraryAfter> library = queriesAfter(server, outcome);
  if (httpError* e = std::get_if<httpError>(&library)) return fail(*e);
  libraryAfter& after = std::get<libraryAfter>(library);
  taskquery::ItemRefs tasks;
  tasks.reserve(batch.Items.size());
  for (const application::ProposalBatchItem& item : batch.Items) {
    // Looked up item by item to keep the request's order. The pointers are used while the library
    // read above is still held.
    const store::Item* task =
        findInSource(*after.Queries, item.ID, store::kSourceLive);
    if (task == nullptr) return fail(errorOf("not_found"));
    tasks.push_back(task);
  }
  application::Effects effects;
  // A set, so an id touched twice counts once.
  const std::set<std::string> touched(outcome.TouchedIDs.begin(),
                                      outcome.TouchedIDs.end());
  // Effects are reported only if the write touched more distinct tasks than were asked for. With
  // two items, touched ids a, b, a make two and add nothing; a, b, c make three, and the whole
  // list is given.
  if (touched.size() > batch.Items.size())
    effects.TouchedIDs = outcome.TouchedIDs;
  resourceContext context(*after.Queries);
  jsonout::Writer w;
  writeSuccessWithEffects(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.Key("tasks");
        context.writeTasks(out, tasks);
        out.EndObject();
      },
      after.Revision, outcome.Status == MutationStatus::kOK, effects);
  routeResult r;
  r.Body = std::move(w);
  // The tag is the revision of the store, since the answer covers several tasks and has no single
  // task revision to offer.
  r.Headers["etag"] = "\"" + after.Revision + "\"";
  return r;
}

}  // namespace zorvil::api::internal
