/*
 * Wraps store calls in checks that compare the files on disk with what the store answers, and
 * aborts through FUZZ_CHECK when they disagree. CheckedWrite takes the texts around a write and,
 * once it is accepted, validates the live file and by default steps the history back and forward;
 * CheckedHistoryStep does much the same for a single step. Both end in the state their first call
 * produced, so further operations can build on it. RecordIDs and Pick turn small numbers into ids
 * from the live file.
 */
#include "store_checks.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "check/check.h"
#include "record/record.h"
#include "store/snapshot.h"

namespace zorvil::fuzz {
namespace {

std::string Findings(const std::vector<check::Entry>& entries) {
  std::string out;
  for (const check::Entry& e : entries) {
    absl::StrAppend(&out, "  line ", e.Line, ": ", e.Message, "\n");
  }
  return out;
}

std::string Messages(const store::MutationResult& result) {
  return Cat(std::string(store::StatusText(result.Status)), ": ",
             absl::StrJoin(result.Errors, " | "));
}

// ZORVIL_FUZZ_TRACE=1 prints every write and its outcome, to see what
// an input reaches.
bool Tracing() {
  // Looked up once per process, and only its presence counts: an empty value or 0 turns tracing on
  // too.
  static const bool on = std::getenv("ZORVIL_FUZZ_TRACE") != nullptr;
  return on;
}

}  // namespace

store::ReadStatus CheckedRead(const store::Store& store) {
  absl::StatusOr<store::CheckedRead> read = store.CheckedReadSnapshot();
  FUZZ_CHECK(read.ok(), read.status().ToString());
  if (read->Status == store::ReadStatus::kOK) {
    FUZZ_CHECK(read->Snapshot != nullptr, "ok read without a snapshot");
  } else {
    // Unavailable is the one status other than ok that may come without errors.
    FUZZ_CHECK(!read->Errors.empty() ||
                   read->Status == store::ReadStatus::kUnavailable,
               Cat("read \"", std::string(store::StatusText(read->Status)),
                   "\" without an error"));
  }
  return read->Status;
}

store::MutationStatus CheckedWrite(
    Sandbox& sandbox, const store::Store& store, std::string_view what,
    const std::function<store::MutationResult()>& write, bool undo_redo) {
  // Taken ahead of the checked read, so the comparison after a refused write also covers anything
  // that read might change.
  const Texts before = sandbox.Read();
  const bool read_clean = CheckedRead(store) == store::ReadStatus::kOK;
  const store::MutationResult result = write();
  const Texts after = sandbox.Read();
  if (Tracing()) {
    std::fprintf(stderr, "%.*s -> %s\n", static_cast<int>(what.size()),
                 what.data(), Messages(result).c_str());
  }
  const std::string context =
      Cat(std::string(what), " -> ", Messages(result), "\nbefore:\n",
          Describe(before), "\nafter:\n", Describe(after));

  if (result.Status != store::MutationStatus::kOK) {
    FUZZ_CHECK(after == before,
               "a refused write changed the files\n" + context);
    return result.Status;
  }

  FUZZ_CHECK(after.Org.has_value(),
             "an accepted write left no live file\n" + context);
  // This judges the live text alone, and applies even when the library did not read clean before
  // the write.
  const check::Result valid = check::CheckTextWith(*after.Org, nullptr);
  FUZZ_CHECK(valid.OK(), "an accepted write left an invalid live file\n" +
                             Findings(valid.Errors) + context);
  if (read_clean) {
    FUZZ_CHECK(CheckedRead(store) == store::ReadStatus::kOK,
               "an accepted write left a library that no longer reads "
               "clean\n" +
                   context);
  }
  if (!undo_redo) return result.Status;

  // The step back must be the one this write recorded. Had it recorded none, undo would find
  // nothing or take back something earlier, which the checks on outcome and texts are there to
  // notice.
  const store::HistoryStepResult undo = store.GuardedHistoryStep(-1, "");
  FUZZ_CHECK(undo.Outcome == store::HistoryOutcome::kOK,
             Cat("undo answered ", store::OutcomeText(undo.Outcome), " ",
                 undo.Label, "\n", context));
  const Texts undone = sandbox.Read();
  FUZZ_CHECK(undone == before, "undo did not give back the texts before\n" +
                                   context + "\nundone:\n" + Describe(undone));
  const store::HistoryStepResult redo = store.GuardedHistoryStep(+1, "");
  FUZZ_CHECK(redo.Outcome == store::HistoryOutcome::kOK,
             Cat("redo answered ", store::OutcomeText(redo.Outcome), " ",
                 redo.Label, "\n", context));
  // Redo has put the write back, so on return the files hold the accepted result.
  const Texts redone = sandbox.Read();
  FUZZ_CHECK(redone == after, "redo did not give back the texts after\n" +
                                  context + "\nredone:\n" + Describe(redone));
  return result.Status;
}

// An ok step is followed by its opposite and then by itself: for -1 that is undo, redo, undo. The
// net effect is one step; the files must equal `before` after the second call and `after`
// following the third.
store::HistoryOutcome CheckedHistoryStep(Sandbox& sandbox,
                                         const store::Store& store, int step) {
  const Texts before = sandbox.Read();
  const store::HistoryStepResult result = store.GuardedHistoryStep(step, "");
  const Texts after = sandbox.Read();
  if (Tracing()) {
    std::fprintf(stderr, "%s -> %s\n", step < 0 ? "undo" : "redo",
                 std::string(store::OutcomeText(result.Outcome)).c_str());
  }
  const std::string context =
      Cat(step < 0 ? "undo" : "redo", " -> ",
          store::OutcomeText(result.Outcome), " ", result.Label, "\nbefore:\n",
          Describe(before), "\nafter:\n", Describe(after));
  if (result.Outcome != store::HistoryOutcome::kOK) {
    FUZZ_CHECK(after == before,
               "a refused history step changed the files\n" + context);
    return result.Outcome;
  }
  const store::HistoryStepResult back = store.GuardedHistoryStep(-step, "");
  FUZZ_CHECK(back.Outcome == store::HistoryOutcome::kOK,
             Cat("the opposite step answered ",
                 store::OutcomeText(back.Outcome), "\n", context));
  FUZZ_CHECK(sandbox.Read() == before,
             "a history step and its opposite changed the texts\n" + context);
  const store::HistoryStepResult again = store.GuardedHistoryStep(step, "");
  FUZZ_CHECK(
      again.Outcome == store::HistoryOutcome::kOK && sandbox.Read() == after,
      "a history step taken again gave other texts\n" + context);
  return result.Outcome;
}

// Parse errors are not looked at, so the records that could be read from a damaged text still
// count. An id that occurs twice is listed twice.
std::vector<std::string> RecordIDs(std::string_view live, bool tasks_only) {
  std::vector<std::string> ids;
  for (const record::Record& r : record::Parse(live).Records) {
    if (tasks_only && r.String("type") != "task") continue;
    std::string id = r.String("id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::string Pick(const std::vector<std::string>& ids, size_t index,
                 std::string_view fallback) {
  // The empty case must go first, since the modulo below would divide by zero. With three ids,
  // index 5 gives the third, as 5 % 3 is 2.
  if (ids.empty()) return std::string(fallback);
  return ids[index % ids.size()];
}

}  // namespace zorvil::fuzz
