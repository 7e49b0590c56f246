// Capturing a task: what the command adds between the request and the
// store, which depends on the engine's settings and the moment: the host
// context, expanded shorthand links, a web address lifted off the title,
// the date values and the body lines.
#ifndef ZORVIL_APPLICATION_CREATE_H_
#define ZORVIL_APPLICATION_CREATE_H_

#include <optional>
#include <string>
#include <vector>

#include "application/application.h"
#include "application/outcome.h"
#include "checklist/checklist.h"
#include "links/links.h"
#include "record/proposer.h"
#include "temporal/temporal.h"

namespace zorvil::application {

struct CreateCommand {
  std::string Title;
  std::string Priority;
  // The request's tags first, its contexts after them.
  std::vector<std::string> Tags;
  bool Deferred = false;
  std::string Scheduled;  // YYYY-MM-DD or ""
  std::string Deadline;   // YYYY-MM-DD or ""
  std::string State;      // "" for the store's default
  std::string Project;
  std::string ParentID;
  std::string Recurrence;
  std::string RecurAnchor;
  std::string Lead;
  std::string Body;                // the body as one text
  std::vector<std::string> Notes;  // or as its lines
  std::vector<links::FormalLink> Links;
  std::vector<checklist::Item> Checklist;
  std::optional<temporal::Value> ScheduledTime;
  std::optional<temporal::Value> DeadlineTime;
  // Not given: yes unless the task is proposed.
  std::optional<bool> ApplyHostContext;
  std::optional<record::Proposer> ProposedBy;

  [[nodiscard]] bool appliesHostContext() const;
  // Set once the command is prepared, so preparing again changes nothing.
  bool prepared = false;
};

// A prepared copy: shorthand links expanded, a trailing web address of
// the title lifted into the links, the host context in front of the tags.
[[nodiscard]] CreateCommand PrepareCreateTask(const Application& app,
                                              CreateCommand command);

// One write of the store; nothing is written when the dates or the body
// are refused.
[[nodiscard]] Outcome CreateTask(const Application& app,
                                 const OperationContext* operation,
                                 const CreateCommand& command);

namespace internal {

struct createDates {
  temporal::Value scheduled;
  bool hasScheduled = false;
  temporal::Value deadline;
  bool hasDeadline = false;
};

// Both dates are read before anything is decided, so both can be refused,
// the scheduled one first.
struct createTemporalResult {
  createDates Dates;
  std::vector<std::string> Messages;
};
createTemporalResult createTemporalValues(const CreateCommand& command);

}  // namespace internal

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_CREATE_H_
