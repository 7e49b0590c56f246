// Capturing a task: the command is checked and completed with its defaults,
// the parent found (a section by name, or a given task or section), and the
// new record put at the end of the parent's subtree. An empty library gets
// its meta line and a first section on the way.
#include "store/create.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/node_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "checklist/checklist.h"
#include "lead/lead.h"
#include "links/links.h"
#include "record/proposer.h"
#include "record/record.h"
#include "recur/civil.h"
#include "recur/next.h"
#include "recur/roll.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/handlers.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/values.h"
#include "store/write_frame.h"
#include "temporal/date.h"

namespace zorvil::store {
namespace internal {
namespace {

constexpr size_t kMaxFormalLinks = 50;

std::string leadWords(std::string_view lead) {
  return lead::Humanize(lead).value_or(std::string(lead));
}

// The scheduled date a repeating task without dates starts from: today, or
// with a lead the rule's next date, so the lead has a date to hide before.
temporal::Date defaultSchedule(const CreateCommand& command,
                               const temporal::Date& today) {
  if (command.Lead.empty()) return today;
  const recur::CivilDate civil = recur::ToCivil(today);
  absl::StatusOr<recur::CivilDate> next =
      recur::NextDate(command.Recurrence, civil, civil);
  if (!next.ok()) return today;
  return temporal::ParseDate(next->String()).value_or(today);
}

// A lead needs exactly one date to hide before, and the day it opens must
// be a storable date.
std::string leadCheck(const CreateCommand& command) {
  std::optional<temporal::Date> gate;
  if (command.HasDeadline && !command.Deadline.Date.Zero()) {
    gate = command.Deadline.Date;
  } else if (command.HasScheduled && !command.Scheduled.Date.Zero()) {
    gate = command.Scheduled.Date;
  }
  if (!gate) {
    return "a lead time needs a date to hide before — add a deadline or an "
           "available-from date first";
  }
  if (command.HasDeadline && command.HasScheduled) {
    return leadGateConflictMessage(command.Lead);
  }
  return leadOpeningProblem(*gate, command.Lead);
}

record::Record newTask(const CreateCommand& command, std::string_view id,
                       std::string_view parent, std::string_view today) {
  record::Record task;
  task.SetString("type", "task");
  task.SetString("id", id);
  task.SetString("parent", parent);
  task.SetString("state", command.State);
  task.SetString("title", command.Title);
  if (!command.Priority.empty()) task.SetString("priority", command.Priority);
  if (!command.Tags.empty()) task.Set("tags", record::RawStrings(command.Tags));
  if (command.HasScheduled) writeTemporal(task, "scheduled", command.Scheduled);
  if (command.HasDeadline) writeTemporal(task, "deadline", command.Deadline);
  if (!command.Recurrence.empty()) {
    task.SetString("recur", command.Recurrence);
    if (!command.RecurAnchor.empty()) {
      task.SetString("recur_anchor", command.RecurAnchor);
    }
  }
  if (!command.Lead.empty()) task.SetString("lead", command.Lead);
  if (command.ProposedBy) {
    task.Set("proposed_by", record::ProposerRaw(command.ProposedBy->Name,
                                                command.ProposedBy->Kind));
  }
  if (!command.Links.empty()) {
    task.Set("links", encodeFormalLinks(command.Links));
  }
  if (!command.Checklist.empty()) {
    task.Set("checklist", checklist::Encode(command.Checklist));
  }
  std::string body = "Captured [" + std::string(today) + "].";
  for (const std::string& note : command.Notes)
    absl::StrAppend(&body, "\n", note);
  task.SetString("body", body);
  return task;
}

// Where the new task goes and under which id; or the refusal.
struct Plan {
  std::optional<MutationResult> Refusal;
  std::string ID;
  size_t At = 0;  // where the new records stand among those read
  // The new task; in an empty library after its meta line and first
  // section.
  Records Added;
};

// `live` and `archived` are the files as the write read them; null when
// there is none.
// The records read are not changed: the plan names what goes in among them.
Plan planCreate(const Store& store, const Records& kept,
                const std::shared_ptr<KnownText>& live,
                const std::shared_ptr<KnownText>& archived,
                const CreateCommand& command, std::string_view today) {
  auto refuse = [](MutationStatus status, std::string message) {
    return Plan{frameRefusal(status, std::move(message)), "", 0, {}};
  };
  // An empty library's meta line and first section, which the new task
  // goes under.
  Records started;
  const Records* records = &kept;
  int64_t parent = -1;
  if (!command.ParentID.empty()) {
    parent = locateStableIndex(kept, command.ParentID);
    if (parent < 0) return refuse(MutationStatus::kNotFound, "");
    const record::Record& target = kept[parent];
    const std::string type = target.String("type");
    if (type != "task" && type != "section") {
      return refuse(MutationStatus::kInvalid,
                    "parent_id must identify a task or section");
    }
    if (type == "task") {
      if (target.String("state") == kProposed && command.State != kProposed) {
        return refuse(MutationStatus::kInvalid,
                      "accepted work cannot be created under a proposed task");
      }
      const int64_t max_depth = store.options().MaxDepth;
      if (taskDepth(recordsByID(kept), target) + 1 > max_depth) {
        return refuse(MutationStatus::kTooDeep,
                      absl::StrCat("would exceed max depth ", max_depth,
                                   " (max_depth config / ZORVIL_MAX_DEPTH)"));
      }
    }
  } else if (kept.empty()) {
    absl::StatusOr<std::string> section_id = genID(store, kept, archived);
    if (!section_id.ok()) {
      return refuse(MutationStatus::kUnavailable,
                    std::string(section_id.status().message()));
    }
    record::Record section;
    section.SetString("type", "section");
    section.SetString("id", *section_id);
    section.SetString("title",
                      command.Project.empty() ? "Inbox" : command.Project);
    started.push_back(metaRecord());
    started.push_back(std::move(section));
    records = &started;
    parent = 1;
  } else {
    parent =
        findSection(kept, command.Project.empty() ? "Inbox" : command.Project);
    if (parent < 0) {
      return refuse(MutationStatus::kInvalid, "capture project does not exist");
    }
  }

  absl::StatusOr<std::string> id =
      genID(store, *records, records == &kept ? live : nullptr, archived);
  if (!id.ok()) {
    return refuse(MutationStatus::kUnavailable,
                  std::string(id.status().message()));
  }
  const std::string parent_id = (*records)[parent].String("id");
  const size_t at = subtreeEnd(*records, static_cast<size_t>(parent));
  record::Record task = newTask(command, *id, parent_id, today);
  if (kept.empty()) {
    started.insert(started.begin() + static_cast<std::ptrdiff_t>(at),
                   std::move(task));
    return Plan{std::nullopt, *std::move(id), 0, std::move(started)};
  }
  Plan plan{std::nullopt, *std::move(id), at, {}};
  plan.Added.push_back(std::move(task));
  return plan;
}

MutationResult createLocked(const Store& store, const ExclusiveLockHeld& lock,
                            const CreateCommand& command,
                            std::string_view today) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (std::string schema = store.UnsupportedSchemaError(); !schema.empty()) {
    return frameRefusal(MutationStatus::kUnsupportedSchema, std::move(schema));
  }
  // The files as read under this lock: they are not read again.
  if (std::optional<std::string> message =
          createPreflightFailure(store, before)) {
    return frameRefusal(MutationStatus::kStoreInvalid, *std::move(message));
  }
  NormalizedCreate normalized = normalizeCreate(command, today);
  if (!normalized.Messages.empty()) {
    MutationResult result = frameRefusal(MutationStatus::kInvalid, "");
    result.Errors = std::move(normalized.Messages);
    return result;
  }
  std::shared_ptr<KnownText> was = store.Known().OfOptional(before.Org);
  std::shared_ptr<const Records> read = was ? was->Records() : nullptr;
  static const Records kNoRecords;
  const Records& kept = read ? *read : kNoRecords;
  Plan plan =
      planCreate(store, kept, was, store.Known().OfOptional(before.Archive),
                 normalized.Command, today);
  if (plan.Refusal) return *std::move(plan.Refusal);
  // When the file as read writes, only the new records can fail to; else
  // the first record of the plan that cannot be written is the error.
  const bool known_writable = !kept.empty() && was->CanonicalStatus().ok();
  const auto unwritable = [](const record::Record& r) {
    absl::StatusOr<std::string> line = record::DumpRecord(r);
    return line.ok() ? std::optional<MutationResult>()
                     : frameRefusal(MutationStatus::kInvalid,
                                    std::string(line.status().message()));
  };
  const size_t at = plan.At;
  for (size_t i = 0; !known_writable && i < at; ++i) {
    if (std::optional<MutationResult> refused = unwritable(kept[i])) {
      return *std::move(refused);
    }
  }
  for (const record::Record& r : plan.Added) {
    if (std::optional<MutationResult> refused = unwritable(r)) {
      return *std::move(refused);
    }
  }
  for (size_t i = at; !known_writable && i < kept.size(); ++i) {
    if (std::optional<MutationResult> refused = unwritable(kept[i])) {
      return *std::move(refused);
    }
  }
  // An empty live file does not validate, yet a capture starts the library
  // in it: the step is a repair, so that undo may put the empty file back.
  const bool repair = before.Org.has_value() && before.Org->empty();
  MutationResult result = commitRepair(
      store, lock, before, kept, "capture: " + normalized.Command.Title, repair,
      "", Added{at, std::move(plan.Added), std::move(read)});
  if (result.Status == MutationStatus::kOK) result.TouchedIDs = {plan.ID};
  return result;
}

// A create waiting for the library while another create of this process
// holds it: the holder takes it with its own, in the order they came.
struct createTicket {
  const CreateCommand* Command;
  std::string_view Today;
  std::optional<MutationResult> Result;
  // What completes the result once the lock is let go; none when nothing.
  std::function<void(const Store&, MutationResult&)> Answer;
};

// The creates waiting for one library of this process, and whether one of
// them is taking the library for those waiting. Keyed by what the stores
// of one library share: copies of one store, with its options.
struct createQueue {
  std::mutex Mu;
  std::condition_variable Answered;
  std::vector<createTicket*> Waiting;
  bool Taken = false;

  static createQueue& Of(const Store& store);
};

struct createQueues {
  std::mutex Mu;
  absl::node_hash_map<const KnownTexts*, createQueue> ByTexts;
};

createQueues& queues() {
  static createQueues* const all = new createQueues();
  return *all;
}

createQueue& createQueue::Of(const Store& store) {
  std::lock_guard<std::mutex> lock(queues().Mu);
  return queues().ByTexts[&store.Known()];
}

// The creates of `tickets` over the files as this lock finds them, each
// over what the one before left, committed with one write: what
// createLocked of each in turn would answer. None when they cannot be
// committed that way; nothing is written then.
std::optional<std::vector<CreatedResult>> createTogether(
    const Store& store, const ExclusiveLockHeld& lock,
    std::span<createTicket* const> tickets) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (!before.Org || before.Org->empty() ||
      !store.UnsupportedSchemaError().empty() ||
      createPreflightFailure(store, before)) {
    return std::nullopt;
  }
  const std::shared_ptr<KnownText> was = store.Known().OfOptional(before.Org);
  const std::shared_ptr<const Records> read = was ? was->Records() : nullptr;
  if (read == nullptr || read->empty() ||
      !insertableAsRead(store, before, *read)) {
    return std::nullopt;
  }
  const std::shared_ptr<KnownText> archive =
      store.Known().OfOptional(before.Archive);
  // The records each step plans over: those read, with the earlier steps'
  // new records put in. While every step goes to the end of the section
  // the first went to, it plans over the records read instead, which give
  // it the same section, its place the first's moved on by the new tasks
  // before it (an id an earlier step minted sends the creates one at a
  // time, below); a copy is made for any other step.
  std::vector<std::optional<CreatedResult>> results(tickets.size());
  std::vector<CreatedStep> steps;
  std::vector<size_t> owners;
  std::vector<std::string> touched;
  std::optional<Records> planning;
  std::optional<std::string> project;  // where the steps so far went
  size_t first_at = 0;
  const auto copyPlanned = [&] {
    planning = record::CloneAll(*read);
    for (const CreatedStep& step : steps) {
      planning->insert(planning->begin() + static_cast<std::ptrdiff_t>(step.At),
                       step.Added.begin(), step.Added.end());
    }
  };
  // The ids the records read hold, as the text keeps them, and those the
  // earlier steps minted: a new record takes none of them.
  const std::shared_ptr<const std::vector<std::string>> read_ids = was->IDs();
  absl::flat_hash_set<std::string> ids;
  const auto taken = [&](const std::string& id) {
    return ids.contains(id) ||
           std::find(read_ids->begin(), read_ids->end(), id) != read_ids->end();
  };
  for (size_t t = 0; t < tickets.size(); ++t) {
    NormalizedCreate normalized =
        normalizeCreate(*tickets[t]->Command, tickets[t]->Today);
    if (!normalized.Messages.empty()) {
      MutationResult refused = frameRefusal(MutationStatus::kInvalid, "");
      refused.Errors = std::move(normalized.Messages);
      results[t] = CreatedResult{std::move(refused), nullptr};
      continue;
    }
    const bool over_read = !planning && normalized.Command.ParentID.empty() &&
                           (!project || *project == normalized.Command.Project);
    if (!over_read && !planning) copyPlanned();
    Plan plan = over_read ? planCreate(store, *read, was, archive,
                                       normalized.Command, tickets[t]->Today)
                          : planCreate(store, *planning, nullptr, archive,
                                       normalized.Command, tickets[t]->Today);
    if (plan.Refusal) {
      results[t] = CreatedResult{*std::move(plan.Refusal), nullptr};
      continue;
    }
    if (over_read && project) {
      // Another section, or other records, than the ones planned for.
      if (plan.At != first_at || plan.Added.size() != 1) return std::nullopt;
      plan.At = first_at + steps.size();
    }
    std::optional<MutationResult> unwritable;
    for (const record::Record& r : plan.Added) {
      absl::StatusOr<std::string> line = record::DumpRecord(r);
      if (!line.ok()) {
        unwritable = frameRefusal(MutationStatus::kInvalid,
                                  std::string(line.status().message()));
        break;
      }
    }
    if (unwritable) {
      results[t] = CreatedResult{*std::move(unwritable), nullptr};
      continue;
    }
    for (const record::Record& r : plan.Added) {
      if (taken(r.String("id"))) return std::nullopt;
    }
    // Over the records read, the record before a later step's is the new
    // task of the step before it.
    const std::optional<check::Entry> problem =
        !over_read ? check::InsertionProblem(*planning, plan.At, plan.Added)
        : steps.empty()
            ? check::InsertionProblem(*read, plan.At, plan.Added)
            : check::InsertionProblem(Records{steps.back().Added.back()}, 1,
                                      plan.Added);
    if (problem) {
      MutationResult refused = frameRefusal(MutationStatus::kInvalid, "");
      refused.Errors = {problem->Message};
      results[t] = CreatedResult{std::move(refused), nullptr};
      continue;
    }
    if (over_read && !project) {
      project = normalized.Command.Project;
      first_at = plan.At;
    }
    stampNewTasks(store, plan.Added);
    for (const record::Record& r : plan.Added) ids.insert(r.String("id"));
    if (planning) {
      planning->insert(planning->begin() + static_cast<std::ptrdiff_t>(plan.At),
                       plan.Added.begin(), plan.Added.end());
    }
    steps.push_back({"capture: " + normalized.Command.Title, plan.At,
                     std::move(plan.Added)});
    owners.push_back(t);
    touched.push_back(std::move(plan.ID));
  }
  // The ids are minted: the creates are committed here even when only one
  // is left, for the answers to name the ids planned. Only a write that
  // fails plans them again, one at a time.
  if (!steps.empty()) {
    std::optional<std::vector<CreatedResult>> committed = commitCreatedSteps(
        store, lock, before, read, std::move(steps), std::move(planning));
    if (!committed) return std::nullopt;
    for (size_t i = 0; i < owners.size(); ++i) {
      (*committed)[i].Result.TouchedIDs = {touched[i]};
      results[owners[i]] = std::move((*committed)[i]);
    }
  }
  std::vector<CreatedResult> out;
  out.reserve(results.size());
  for (std::optional<CreatedResult>& r : results) out.push_back(*std::move(r));
  return out;
}

// The creates of `tickets` under one hold of the lock: together when they
// can be, else one at a time in order.
std::vector<CreatedResult> createAll(const Store& store,
                                     const ExclusiveLockHeld& lock,
                                     std::span<createTicket* const> tickets) {
  if (tickets.size() > 1) {
    if (std::optional<std::vector<CreatedResult>> together =
            createTogether(store, lock, tickets)) {
      return *std::move(together);
    }
  }
  std::vector<CreatedResult> out;
  out.reserve(tickets.size());
  for (createTicket* t : tickets) {
    out.push_back({createLocked(store, lock, *t->Command, t->Today), nullptr});
  }
  return out;
}

}  // namespace

void forgetCreateQueue(const KnownTexts* texts) {
  // No create is under way: each holds a store, and with it `texts`.
  std::lock_guard<std::mutex> lock(queues().Mu);
  queues().ByTexts.erase(texts);
}

size_t createQueuesInHand() {
  std::lock_guard<std::mutex> lock(queues().Mu);
  return queues().ByTexts.size();
}

std::vector<MutationResult> createInOneHold(
    const Store& store, std::span<const CreateCommand> commands,
    std::string_view today) {
  std::vector<createTicket> tickets;
  tickets.reserve(commands.size());
  for (const CreateCommand& command : commands) {
    tickets.push_back({&command, today, std::nullopt, nullptr});
  }
  std::vector<createTicket*> taken;
  for (createTicket& t : tickets) taken.push_back(&t);
  std::vector<CreatedResult> results;
  const MutationResult refused =
      underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
        results = createAll(store, lock, taken);
        return MutationResult();
      });
  std::vector<MutationResult> out;
  out.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i >= results.size()) {
      out.push_back(refused);
      continue;
    }
    if (results[i].Answer) results[i].Answer(store, results[i].Result);
    out.push_back(std::move(results[i].Result));
  }
  return out;
}

NormalizedCreate normalizeCreate(const CreateCommand& command,
                                 std::string_view today) {
  NormalizedCreate out{command, {}};
  CreateCommand& c = out.Command;
  std::vector<std::string>& messages = out.Messages;

  c.Title = std::string(trimStoredTitle(command.Title));
  if (c.Title.empty()) messages.push_back("title cannot be blank");
  if (!c.Priority.empty() && c.Priority != "A" && c.Priority != "B" &&
      c.Priority != "C") {
    messages.push_back("priority must be A, B, C, or nil");
  }
  if (c.Deferred) {
    bool has_defer = false;
    for (const std::string& tag : c.Tags)
      has_defer = has_defer || tag == "defer";
    if (!has_defer) c.Tags.push_back("defer");
    c.Deferred = false;
  }
  if (!c.State.empty() && !IsTaskState(c.State)) {
    messages.push_back("invalid task state");
  }
  if (!c.Project.empty() && !c.ParentID.empty()) {
    messages.push_back("project and parent_id cannot both be supplied");
  }
  if (!c.Recurrence.empty() && !validStoredRule(c.Recurrence)) {
    messages.push_back("invalid recurrence cookie");
    c.Recurrence.clear();
  }
  if (!c.RecurAnchor.empty() && c.RecurAnchor != "scheduled") {
    messages.push_back("recur_anchor must be scheduled or omitted");
  }
  if (!c.RecurAnchor.empty() && c.Recurrence.empty()) {
    messages.push_back("recur_anchor requires recur");
  }
  if (!c.Lead.empty() && !lead::Span(c.Lead)) {
    messages.push_back(
        "invalid lead time (expected a span like 3w, 2d, 1m, 1y)");
    c.Lead.clear();
  }
  const std::optional<temporal::Date> day = temporal::ParseDate(today);
  if (!c.Recurrence.empty() && !c.HasScheduled && !c.HasDeadline && day) {
    c.Scheduled = temporal::Value{defaultSchedule(c, *day), "", "", 0};
    c.HasScheduled = true;
  }
  if (c.State.empty()) {
    c.State = c.HasScheduled || c.HasDeadline ? "TODO" : "INBOX";
  }
  if (!c.Recurrence.empty() &&
      (IsClosedState(c.State) || c.State == kProposed)) {
    messages.push_back("can't set recurrence on a " + c.State + " task");
  }
  if (!c.Recurrence.empty() && day && (c.HasScheduled || c.HasDeadline)) {
    const bool on_scheduled =
        (c.RecurAnchor == "scheduled" && c.HasScheduled) || !c.HasDeadline;
    const temporal::Date anchor =
        on_scheduled ? c.Scheduled.Date : c.Deadline.Date;
    if (std::string message = unreachableRecurrence(c.Recurrence, anchor, *day);
        !message.empty()) {
      messages.push_back(std::move(message));
    }
  }
  if (std::string message = validateFormalLinks(c.Links); !message.empty()) {
    messages.push_back(std::move(message));
  }
  if (!c.Checklist.empty()) {
    checklist::Parsed again = checklist::Parse(checklist::Encode(c.Checklist));
    if (!again.Errors.empty()) messages.push_back(again.Errors.front());
  }
  if (!c.Lead.empty()) {
    if (std::string message = leadCheck(c); !message.empty()) {
      messages.push_back(std::move(message));
    }
  }
  if (c.ProposedBy) {
    if (c.State != kProposed) {
      messages.push_back("proposed_by is only for a PROPOSED task");
    }
    for (std::string& message :
         record::ProposerErrors(c.ProposedBy->Name, c.ProposedBy->Kind)) {
      messages.push_back(std::move(message));
    }
  }
  return out;
}

std::string_view trimStoredTitle(std::string_view title) {
  constexpr std::string_view kBlanks(" \t\n\v\f\r\0", 7);
  const size_t begin = title.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return title.substr(begin, title.find_last_not_of(kBlanks) - begin + 1);
}

std::string validateFormalLinks(const std::vector<links::FormalLink>& links) {
  if (links.size() > kMaxFormalLinks) {
    return "links may contain at most 50 entries";
  }
  absl::flat_hash_set<std::string_view> seen;
  for (const links::FormalLink& link : links) {
    if (!links::ValidFormalURL(link.URL)) {
      return "link URL must be an http or https URL with a host";
    }
    if (!link.Label.empty() && !links::ValidFormalLabel(link.Label)) {
      return "link label must be non-empty, trimmed single-line text";
    }
    if (!seen.insert(link.URL).second) {
      return "duplicate formal link URL: " + link.URL;
    }
  }
  return "";
}

std::string encodeFormalLinks(const std::vector<links::FormalLink>& links) {
  std::string out = "[";
  for (size_t i = 0; i < links.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"url\":";
    json::EncodeString(out, links[i].URL);
    if (!links[i].Label.empty()) {
      out += ",\"label\":";
      json::EncodeString(out, links[i].Label);
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

void writeTemporal(record::Record& task, std::string_view name,
                   const temporal::Value& value) {
  task.SetString(name, value.Date.ISO());
  const std::string key = std::string(name) + "_time";
  if (value.LocalTime.empty()) {
    task.Delete(key);
    return;
  }
  std::string time = "{\"local\":";
  json::EncodeString(time, value.LocalTime);
  if (!value.Timezone.empty()) {
    time += ",\"timezone\":";
    json::EncodeString(time, value.Timezone);
  }
  if (value.Fold == 1) time += ",\"fold\":1";
  time.push_back('}');
  task.Set(key, std::move(time));
}

std::string leadOpeningProblem(const temporal::Date& gate,
                               std::string_view lead) {
  std::optional<temporal::Date> opens = lead::DateBound(gate, lead);
  if (opens && storableYear(*opens)) return "";
  return "a lead of " + leadWords(lead) + " would open before " + gate.ISO() +
         std::string(kOutsideStoredYears);
}

std::string leadGateConflictMessage(std::string_view lead) {
  return absl::StrCat(
      "a lead time of ", leadWords(lead), " hides this task before its date — ",
      "carrying a deadline AND an available-from date beside it would leave a ",
      "second, ignored gate. Clear one of them ",
      "(`zorvil undate <ref> --kind scheduled`, or `zorvil lead <ref> off`).");
}

}  // namespace internal

MutationResult CreateTask(const Store& store, const CreateCommand& command,
                          std::string_view today) {
  // Creates that come while another holds the library wait for it to let
  // go; the next of them then takes the library for all that came.
  internal::createQueue& queue = internal::createQueue::Of(store);
  internal::createTicket mine{&command, today, std::nullopt, nullptr};
  const auto answer = [&mine, &store] {
    if (mine.Answer) mine.Answer(store, *mine.Result);
    return *std::move(mine.Result);
  };
  std::unique_lock<std::mutex> hold(queue.Mu);
  queue.Waiting.push_back(&mine);
  queue.Answered.wait(hold,
                      [&] { return mine.Result.has_value() || !queue.Taken; });
  if (mine.Result) {
    hold.unlock();
    return answer();
  }
  queue.Taken = true;
  hold.unlock();
  MutationResult refused = internal::underWriteLock(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        std::vector<internal::createTicket*> tickets;
        {
          std::lock_guard<std::mutex> taken(queue.Mu);
          tickets.swap(queue.Waiting);
        }
        std::vector<internal::CreatedResult> results =
            internal::createAll(store, lock, tickets);
        std::lock_guard<std::mutex> answered(queue.Mu);
        for (size_t i = 0; i < tickets.size(); ++i) {
          tickets[i]->Result = std::move(results[i].Result);
          tickets[i]->Answer = std::move(results[i].Answer);
        }
        return MutationResult();
      });
  hold.lock();
  // The library could not be taken: this create alone is refused.
  if (!mine.Result) {
    std::erase(queue.Waiting, &mine);
    mine.Result = std::move(refused);
  }
  queue.Taken = false;
  hold.unlock();
  queue.Answered.notify_all();
  return answer();
}

}  // namespace zorvil::store
