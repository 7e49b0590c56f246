// Fake stores for the command tests: every call is written to a shared log
// as one line, and every write answers what the script holds.
#ifndef ZORVIL_APPLICATION_COMMAND_TEST_UTIL_H_
#define ZORVIL_APPLICATION_COMMAND_TEST_UTIL_H_

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/application.h"
#include "application/store.h"

namespace zorvil::application::testing {

// A default string stream formats the parts, so a bool comes out as 0 or 1. No separator is added:
// the blanks in a log line are those the caller passes.
template <typename... T>
std::string cat(const T&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// The separator is added only once the text is non-empty, so leading empty parts leave no trace:
// {"a", "b"} gives "a|b", {"a", ""} gives "a|", but {"", "a"} gives just "a". An empty list and a
// list of one empty part both give "".
inline std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

// One script is shared by the test and each handle its factory makes. Commands ask for a fresh
// handle, so the log, the recorded requests and the answers live here and not in the fakes.
struct Script {
  // One line per logged call, in call order across all handles of the script. Snapshot reads,
  // revision lookups and LastRollback add no line, so an empty log shows that no write was made,
  // not that nothing was read.
  std::vector<std::string> Calls;
  // The standing answer. It is copied, not used up, so it serves any number of writes.
  store::MutationResult Result = ok();
  // Answers of the next writes, before Result.
  std::vector<store::MutationResult> Queue;
  // Null until a test sets it, and both reads of BaseFake then answer an unavailable error. A test
  // whose command needs a task has to fill it first.
  std::shared_ptr<const store::Snapshot> Snapshot;  // what reads see
  // TaskRevision of FullFake answers it too. The id and the field asked for are ignored, so every
  // task has the same revision.
  std::optional<std::string> Expected = "rev-1";    // of ExpectedFor
  // These lists keep the whole requests, because a log line names just a few of their fields. An
  // entry is added before the answer is drawn, so a write that the script refuses is recorded as
  // well.
  std::vector<store::CreateCommand> Created;
  std::vector<store::Changeset> Changesets;
  std::vector<store::DelegationRequest> Delegations;
  std::vector<store::ProposalBatch> Batches;
  std::vector<store::ProposalDelegation> ProposalDelegations;
  std::vector<store::ImportRequest> Imports;
  store::ArchivePreview Preview;
  store::ArchiveResult Sweep;
  std::pair<std::string, std::string> Rollback;
  store::ImportResult Imported;

  static store::MutationResult ok() {
    store::MutationResult r;
    r.Status = store::MutationStatus::kOK;
    return r;
  }
  // Takes the front answer out of the queue, or copies Result once the queue is empty. With Queue
  // {A, B} four writes get A, B, Result, Result.
  store::MutationResult next() {
    if (Queue.empty()) return Result;
    // Moved out before the erase, which ends the life of the front element and shifts the others
    // down.
    store::MutationResult r = std::move(Queue.front());
    Queue.erase(Queue.begin());
    return r;
  }
};

// Only the operations every handle offers.
class BaseFake : public Store {
 public:
  explicit BaseFake(std::shared_ptr<Script> s) : s_(std::move(s)) {}

  // Both paths are the same placeholder. The reads below take their data from the script, not from
  // this path.
  const std::string& Org() const override { return path_; }
  const std::string& Archive() const override { return path_; }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool) const override {
    if (s_->Snapshot == nullptr) {
      return absl::UnavailableError("task store unavailable");
    }
    return s_->Snapshot;
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    if (s_->Snapshot == nullptr) {
      return absl::UnavailableError("task store unavailable");
    }
    store::CheckedRead read;
    read.Status = store::ReadStatus::kOK;
    read.Snapshot = s_->Snapshot;
    // The store revision is fixed and does not follow a change of the script's snapshot.
    read.StoreRevision = "store-rev";
    return read;
  }
  store::MutationResult CreateTask(const store::CreateCommand& command,
                                   std::string_view today) override {
    s_->Calls.push_back(cat("create ", command.Title, " ", today));
    s_->Created.push_back(command);
    return s_->next();
  }
  store::MutationResult PatchTask(std::string_view id, std::string_view field,
                                  std::string_view value,
                                  std::string_view expected,
                                  std::string_view label,
                                  std::string_view today) override {
    // Setting title to New on task 0000000a, with the label edit, logs "patch 0000000a title=New
    // rev-1 [edit] 2025-03-14". Tests compare such lines as a whole, so a change of blanks or
    // order here breaks their expectations.
    s_->Calls.push_back(cat("patch ", id, " ", field, "=", value, " ", expected,
                            " [", label, "] ", today));
    return s_->next();
  }
  std::optional<std::string> ExpectedFor(std::string_view,
                                         std::string_view) const override {
    return s_->Expected;
  }
  store::MutationResult Delegate(std::string_view id, std::string_view kind,
                                 std::string_view mode,
                                 std::string_view assignee,
                                 std::string_view key) override {
    s_->Calls.push_back(
        cat("delegate ", id, " ", kind, " ", mode, " ", assignee, " ", key));
    return s_->next();
  }
  store::MutationResult Claim(std::string_view id, std::string_view worker,
                              std::string_view key) override {
    s_->Calls.push_back(cat("claim ", id, " ", worker, " ", key));
    return s_->next();
  }

 protected:
  // Protected so that FullFake logs to the same script. A const method may still append to it,
  // since the constness of the handle does not reach through the pointer.
  std::shared_ptr<Script> s_;

 private:
  std::string path_ = "/nonexistent/tasks.jsonl";
};

// Every capability the task commands ask for.
class FullFake : public BaseFake,
                 public Deleter,
                 public HistoryPlanner,
                 public Placer,
                 public ProposalDecider,
                 public ProposalApproveDelegator,
                 public ProposalApproveCompleter,
                 public ProposalUnrejecter,
                 public ProposalBatchDecider,
                 public ChainWriter,
                 public DelegationWriter,
                 public FieldPatcher,
                 public CoalescingPatcher,
                 public ArchiveSweeper,
                 public Importer,
                 public WriteReports {
 public:
  using BaseFake::BaseFake;

  store::MutationResult DeleteTaskAt(std::string_view id, bool cascade,
                                     std::string_view expected,
                                     std::string_view label,
                                     std::string_view store_rev) override {
    // The cascade flag is logged as 0 or 1, and the store revision comes last, after the label in
    // brackets.
    s_->Calls.push_back(cat("delete ", id, " ", cascade, " ", expected, " [",
                            label, "] ", store_rev));
    return s_->next();
  }
  // Logged although it only reads, so a test can see whether a command looked at the history. The
  // peek itself is empty.
  store::HistoryPeek PeekHistory() const override {
    s_->Calls.push_back("peek");
    return {};
  }
  // Answers a default result and takes nothing from the queue, so queued answers stay in place for
  // the next write.
  store::HistoryStepResult GuardedHistoryStep(int direction,
                                              std::string_view rev) override {
    s_->Calls.push_back(cat("step ", direction, " ", rev));
    return {};
  }
  store::MutationResult ApplyChangeset(const store::Changeset& c) override {
    s_->Calls.push_back(cat("changeset ", c.ID, " ", c.Today));
    s_->Changesets.push_back(c);
    return s_->next();
  }
  std::optional<std::string> TaskRevision(std::string_view) const override {
    return s_->Expected;
  }
  store::MutationResult DecideProposal(std::string_view id,
                                       std::string_view action,
                                       const std::vector<std::string>& notes,
                                       std::string_view expected,
                                       std::string_view today) override {
    // The notes share one pair of brackets, parted by bars: the notes "a" and "b" appear as [a|b].
    s_->Calls.push_back(cat("decide ", id, " ", action, " [", joined(notes),
                            "] ", expected, " ", today));
    return s_->next();
  }
  store::MutationResult ApproveAndDelegateProposal(
      std::string_view id, std::string_view expected,
      const store::ProposalDelegation& d, std::string_view today) override {
    s_->Calls.push_back(
        cat("approve+delegate ", id, " ", expected, " ", today));
    // The log line leaves the delegation out, so a test checks its details in this list.
    s_->ProposalDelegations.push_back(d);
    return s_->next();
  }
  store::MutationResult ApproveAndCompleteProposal(
      std::string_view id, std::string_view expected,
      std::string_view today) override {
    s_->Calls.push_back(
        cat("approve+complete ", id, " ", expected, " ", today));
    return s_->next();
  }
  store::MutationResult UnrejectProposal(std::string_view id,
                                         std::string_view expected,
                                         std::string_view today) override {
    s_->Calls.push_back(cat("unreject ", id, " ", expected, " ", today));
    return s_->next();
  }
  store::MutationResult DecideProposals(const store::ProposalBatch& batch,
                                        std::string_view today) override {
    s_->Calls.push_back(cat("batch ", batch.Action, " ", today));
    s_->Batches.push_back(batch);
    return s_->next();
  }
  store::MutationResult ChangeChain(const store::ChainChange& change,
                                    const temporal::Date& today) override {
    s_->Calls.push_back(cat("chain ", change.ID, " ", today.ISO()));
    return s_->next();
  }
  store::MutationResult WriteDelegation(
      const store::DelegationRequest& r) override {
    s_->Calls.push_back(
        cat("delegation ", r.Verb, " ", r.ID, " ", r.CoalesceKey));
    s_->Delegations.push_back(r);
    return s_->next();
  }
  // A single field name is refused, which lets a test reach the path for a field the store does
  // not patch.
  bool PatchesField(std::string_view field) const override {
    return field != "frozen";
  }
  store::MutationResult PatchTaskCoalesced(
      std::string_view id, std::string_view field, std::string_view value,
      std::string_view expected, std::string_view label, std::string_view today,
      std::string_view key) override {
    // The same line as PatchTask with the key added at the end, so the log tells the two kinds of
    // patch apart.
    s_->Calls.push_back(cat("patch ", id, " ", field, "=", value, " ", expected,
                            " [", label, "] ", today, " ", key));
    return s_->next();
  }
  store::ArchivePreview ArchivePreviewFor(
      std::string_view today) const override {
    s_->Calls.push_back(cat("preview ", today));
    return s_->Preview;
  }
  store::ArchiveResult ArchiveSweep(
      std::string_view today, const store::ArchivePreview& preview) override {
    // The fingerprint comes from the preview handed in, so the log shows which preview the command
    // passed on. The answer is Sweep and the queue is left alone.
    s_->Calls.push_back(cat("sweep ", today, " ", preview.Fingerprint));
    return s_->Sweep;
  }
  store::ImportResult Import(const store::ImportRequest& request) override {
    s_->Calls.push_back(
        cat("import ", request.Today.ISO(), " ", request.Timezone));
    s_->Imports.push_back(request);
    return s_->Imported;
  }
  std::pair<std::string, std::string> LastRollback() const override {
    return s_->Rollback;
  }
  std::string LastLockError() const override { return ""; }
  std::string LastRefusal() const override { return ""; }
};

// The factory holds its own share of the script and builds a new fake at each call. Fake must be
// constructible from the shared pointer, which FullFake gets by inheriting the constructors of
// BaseFake.
template <typename Fake>
StoreFactory FactoryOf(std::shared_ptr<Script> s) {
  return [s] { return std::make_unique<Fake>(s); };
}

// A context at noon UTC of the day.
inline temporal::Context NoonUTC(int year, int month, int day) {
  // The moment, the zone and the zone's name are set side by side and have to agree. Since all
  // three are UTC, the local day of the context is the day passed in.
  temporal::Context c;
  c.Now = absl::FromCivil(absl::CivilSecond(year, month, day, 12, 0, 0),
                          absl::UTCTimeZone());
  c.Timezone = absl::UTCTimeZone();
  c.TimezoneID = "Etc/UTC";
  return c;
}

// The clock stands still at noon UTC on 2025-03-14, so a command run without a context of its own
// gets the same day in each run.
inline std::unique_ptr<Application> AppOver(
    StoreFactory factory, std::string host_context = "",
    DelegationKeySource keys = nullptr,
    std::map<std::string, std::string> shorthands = {}) {
  auto app = New(std::move(factory), [] { return NoonUTC(2025, 3, 14); },
                 std::move(host_context), std::move(keys), {},
                 std::move(shorthands), {}, {}, {});
  // The helper returns a plain pointer and has no way to report a failure, so a setup that New
  // refuses ends the test program. The dereference below relies on this check.
  if (!app.ok()) abort();
  return *std::move(app);
}

inline std::string StatusOf(const store::MutationResult& r) {
  return std::string(store::StatusText(r.Status));
}

// The engine's own handle over the library files in `dir`.
inline std::unique_ptr<Application> DiskApp(const std::string& dir,
                                            std::string host_context = "") {
  return AppOver(
      [dir] {
        // The factory runs after DiskApp has returned, hence the copy of dir, and builds new
        // options at each call because they are moved into the store. Handles share nothing but
        // the paths, so what one wrote reaches the next through the files.
        store::Options o;
        o.JournalDir = dir + "/journal";
        return std::make_unique<StoreHandle>(store::Store(
            dir + "/tasks.jsonl", dir + "/archive.jsonl", std::move(o)));
      },
      std::move(host_context));
}

}  // namespace zorvil::application::testing

#endif  // ZORVIL_APPLICATION_COMMAND_TEST_UTIL_H_
