/*
 * Turns a capture request into a single store write. CreateTask works on a prepared copy, reads
 * both dates from it, checks the body against the notes and then moves the fields into the store's
 * own command. Each refusal made here comes before a store handle is asked for, so a refused
 * request leaves the store untouched. Preparing marks its copy, so a caller may prepare a command
 * first and pass the result on to CreateTask.
 */
#include "application/create.h"

#include <memory>
#include <utility>

#include "application/internal.h"
#include "application/store.h"
#include "json/text.h"
#include "store/create.h"
#include "temporal/date.h"

namespace zorvil::application {
namespace {

using store::MutationStatus;

// Read one of the two date fields into `value`; a message when it cannot
// be.
void readDate(std::string_view name, const std::optional<temporal::Value>& time,
              const std::string& date, temporal::Value& value, bool& has,
              std::vector<std::string>& messages) {
  // A time object wins and the date text is then not even looked at: with an object present, the
  // text "not a date" does no harm.
  if (time) {
    absl::StatusOr<temporal::Value> v = temporal::NewValue(
        time->Date, time->LocalTime, time->Timezone, time->Fold, true);
    if (!v.ok()) {
      messages.push_back(std::string(name) + "_time " +
                         std::string(v.status().message()));
      return;
    }
    value = *std::move(v);
    has = true;
    return;
  }
  // A missing date is no error: the flag stays false and no message is added.
  if (date.empty()) return;
  std::optional<temporal::Date> d = temporal::ParseDate(date);
  if (!d) {
    messages.push_back(std::string(name) + " must be an ISO date");
    return;
  }
  // Starts from an empty value so that only the day is set, which makes it an all-day date.
  value = temporal::Value{};
  value.Date = *d;
  has = true;
}

// Lines split at every line feed, empty ones kept.
std::vector<std::string> bodyLines(std::string_view body) {
  // Only a line feed splits, so "one\n\nthree\r" gives "one", "" and "three\r", and a body ending
  // in a line feed gives an empty last line.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = body.find('\n'); nl != std::string_view::npos;
       nl = body.find('\n', start)) {
    out.emplace_back(body.substr(start, nl - start));
    start = nl + 1;
  }
  out.emplace_back(body.substr(start));
  return out;
}

}  // namespace

// An explicit choice beats the state. Otherwise blanks around the state and its case are ignored,
// so " proposed " counts as proposed.
bool CreateCommand::appliesHostContext() const {
  if (ApplyHostContext) return *ApplyHostContext;
  return !json::EqualFold(json::TrimUnicodeSpace(State), "PROPOSED");
}

CreateCommand PrepareCreateTask(const Application& app, CreateCommand command) {
  // Without this a second pass would expand, lift and reorder fields that have already been
  // changed.
  if (command.prepared) return command;
  command.prepared = true;
  for (links::FormalLink& link : command.Links) {
    // Addresses that are valid already are left alone. A shorthand the application does not know
    // stays as written, so "nope:1" goes on unchanged.
    if (links::ValidFormalURL(link.URL)) continue;
    std::optional<ExpandedLink> expanded = app.ExpandFormalLink(link.URL);
    if (!expanded) continue;
    link.URL = std::move(expanded->URL);
    // A label given in the request is kept; only an empty one is filled from the expansion.
    if (link.Label.empty()) link.Label = std::move(expanded->Label);
  }
  // Runs after the expansion, so the lifted address joins links that are already in their final
  // form.
  links::LiftedTitle lifted = links::LiftTitleURL(command.Title, command.Links);
  command.Title = std::move(lifted.Title);
  command.Links = std::move(lifted.Links);

  const std::string& host = app.HostContext();
  if (command.appliesHostContext() && !host.empty()) {
    // The order is the host, the other contexts, then the plain tags, each group in request order.
    // With host @office, {home, @work, @office} becomes {@office, @work, home}; skipping the host
    // in the first loop keeps it from appearing twice.
    std::vector<std::string> tags = {host};
    for (const std::string& tag : command.Tags) {
      if (tag.starts_with('@') && tag != host) tags.push_back(tag);
    }
    for (const std::string& tag : command.Tags) {
      if (!tag.starts_with('@')) tags.push_back(tag);
    }
    command.Tags = std::move(tags);
  }
  return command;
}

namespace internal {

createTemporalResult createTemporalValues(const CreateCommand& command) {
  createTemporalResult out;
  readDate("scheduled", command.ScheduledTime, command.Scheduled,
           out.Dates.scheduled, out.Dates.hasScheduled, out.Messages);
  readDate("deadline", command.DeadlineTime, command.Deadline,
           out.Dates.deadline, out.Dates.hasDeadline, out.Messages);
  return out;
}

}  // namespace internal

Outcome CreateTask(const Application& app, const OperationContext* operation,
                   const CreateCommand& command) {
  CreateCommand prepared = PrepareCreateTask(app, command);
  internal::createTemporalResult dates =
      internal::createTemporalValues(prepared);
  // Returned before the body is checked, so a request with both kinds of error hears of its dates
  // alone.
  if (!dates.Messages.empty()) {
    return internal::refusal(MutationStatus::kInvalid,
                             std::move(dates.Messages));
  }
  if (!prepared.Body.empty() && !prepared.Notes.empty()) {
    return internal::refusal(MutationStatus::kInvalid,
                             {"body and notes cannot both be supplied"});
  }
  store::CreateCommand out;
  out.Title = std::move(prepared.Title);
  out.Priority = std::move(prepared.Priority);
  out.Tags = std::move(prepared.Tags);
  out.State = std::move(prepared.State);
  out.Project = std::move(prepared.Project);
  out.ParentID = std::move(prepared.ParentID);
  // Body must still be intact here, as it decides which of the two sources is used; it is read,
  // not moved.
  out.Notes = prepared.Body.empty() ? std::move(prepared.Notes)
                                    : bodyLines(prepared.Body);
  out.Deferred = prepared.Deferred;
  out.Scheduled = std::move(dates.Dates.scheduled);
  out.HasScheduled = dates.Dates.hasScheduled;
  out.Deadline = std::move(dates.Dates.deadline);
  out.HasDeadline = dates.Dates.hasDeadline;
  out.Recurrence = std::move(prepared.Recurrence);
  out.RecurAnchor = std::move(prepared.RecurAnchor);
  out.Lead = std::move(prepared.Lead);
  out.Links = std::move(prepared.Links);
  out.Checklist = std::move(prepared.Checklist);
  out.ProposedBy = std::move(prepared.ProposedBy);
  // The day depends on the operation as well: a context set on it takes precedence over the
  // application's clock.
  return app.NewStore()->CreateTask(out, internal::today(app, operation));
}

}  // namespace zorvil::application
