// Capturing a new task into the live library file.
#ifndef ZORVIL_STORE_CREATE_H_
#define ZORVIL_STORE_CREATE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checklist/checklist.h"
#include "links/links.h"
#include "record/proposer.h"
#include "store/store.h"
#include "temporal/temporal.h"

namespace zorvil::store {

// A new task as the caller asks for it.
struct CreateCommand {
  std::string Title;
  std::string Priority;  // "A", "B", "C" or "" for none
  std::vector<std::string> Tags;
  std::string State;     // "" for the default
  std::string Project;   // the section to file under; "" means "Inbox"
  std::string ParentID;  // a parent task or section; "" when Project decides
  std::vector<std::string> Notes;  // body lines after the capture line
  bool Deferred = false;
  temporal::Value Scheduled;
  bool HasScheduled = false;
  temporal::Value Deadline;
  bool HasDeadline = false;
  std::string Recurrence;
  std::string RecurAnchor;  // "scheduled" or ""
  std::string Lead;
  std::vector<links::FormalLink> Links;
  std::vector<checklist::Item> Checklist;
  std::optional<record::Proposer> ProposedBy;
};

// Adds the task as the last child of its parent and answers its id as the
// only touched id. `today` is YYYY-MM-DD.
MutationResult CreateTask(const Store& store, const CreateCommand& command,
                          std::string_view today);

namespace internal {

// The command with its defaults filled in and "defer" among the tags when
// it asked to be deferred, and every message it is refused with.
struct NormalizedCreate {
  CreateCommand Command;
  std::vector<std::string> Messages;
};
NormalizedCreate normalizeCreate(const CreateCommand& command,
                                 std::string_view today);

// The creates of `commands`, in order, under one hold of the write lock:
// committed with one write of the live file when they can be, else one at
// a time; either way what CreateTask of each in turn answers.
std::vector<MutationResult> createInOneHold(
    const Store& store, std::span<const CreateCommand> commands,
    std::string_view today);

class KnownTexts;
// Lets go of the create queue of the library whose stores share `texts`,
// as the last of them goes; and how many queues are in hand.
void forgetCreateQueue(const KnownTexts* texts);
size_t createQueuesInHand();

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_CREATE_H_
