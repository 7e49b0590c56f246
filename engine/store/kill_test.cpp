// A writer killed at random moments, over and over, on one generated
// library, while it edits tasks, renames, closes, reopens and archives
// projects, restores archived trees, undoes and redoes: after each kill the
// files read and validate, no task is lost, nobody holds the lock, no temporary
// file is left once the next writer has been, and an undo reverses exactly the
// last step whose result is on disk (the last one the writer was told of, or
// the one it was killed in when that got as far as the files), and a redo then
// puts it back.
//
// The seed is printed; ZORVIL_KILL_SEED=<seed> runs the same delays and the
// same writes again (where each kill lands still depends on timing).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "library_gen.h"
#include "record/record.h"
#include "store/create.h"
#include "store/file_texts.h"
#include "store/lifecycle.h"
#include "store/lock.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

namespace fs = std::filesystem;
using testing::Library;

constexpr int kRounds = 40;
constexpr int kTasks = 300;
constexpr int kUndoLimit = 8;  // small, so old steps are dropped often
// Longest wait after the worker has read the library. A write takes from a
// few milliseconds to a few tens (the flushes to disk), so kills land at
// every point of a write, after several writes or before the first.
constexpr int kMaxDelayMicros = 120000;

uint32_t Seed() {
  uint32_t seed = 0;
  const char* given = std::getenv("ZORVIL_KILL_SEED");
  if (given != nullptr && absl::SimpleAtoi(given, &seed)) return seed;
  return std::random_device{}();
}

std::string Canonical(const std::string& text) {
  absl::StatusOr<std::string> out = record::Dump(record::Parse(text).Records);
  return out.ok() ? *std::move(out) : text;
}

// The ids of the tasks and sections of a text.
std::set<std::string> IDs(const journal::FileText& text) {
  std::set<std::string> ids;
  if (!text) return ids;
  for (const record::Record& r : record::Parse(*text).Records) {
    if (r.Has("id")) ids.insert(r.String("id"));
  }
  return ids;
}

// A running worker; killed and reaped on every way out.
class Worker {
 public:
  Worker(const std::string& dir, uint32_t seed) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {ZORVIL_KILL_WORKER, dir,
                                     std::to_string(seed),
                                     std::to_string(kUndoLimit)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    ready_ = out[0];
  }
  ~Worker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (ready_ >= 0) close(ready_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Whether the worker has read the library and begun writing.
  bool Ready() const {
    if (pid_ <= 0 || ready_ < 0) return false;
    pollfd p{ready_, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, 10000) == 1 && read(ready_, &byte, 1) == 1;
  }

  // Waits until the worker has answered a step, however slow a loaded
  // machine makes it, so that the kill may land after a real write.
  bool AnsweredOnce() {
    char buf[4096];
    while (said_.find('\n') == std::string::npos) {
      pollfd p{ready_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) return false;
      const ssize_t n = read(ready_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Kills the worker and answers its wait status; `said` gets what it
  // wrote after it was ready.
  int Kill(std::string* said) {
    int status = 0;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    *said = std::move(said_);
    char buf[4096];
    for (;;) {
      const ssize_t n = read(ready_, buf, sizeof buf);
      if (n <= 0) break;
      said->append(buf, static_cast<size_t>(n));
    }
    return status;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  std::string said_;  // read before the kill
};

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.options().UndoLimit = kUndoLimit;
    const bench::GeneratedLibrary generated = bench::MakeLibrary(kTasks);
    lib_.WriteLive(Canonical(generated.Live));
    lib_.WriteArchive(Canonical(generated.Archive));
    const journal::Snapshot texts = lib_.Texts();
    ids_ = IDs(texts.Org);
    const std::set<std::string> archived = IDs(texts.Archive);
    ids_.insert(archived.begin(), archived.end());
  }

  // The files parse without errors, are in the writer's canonical form
  // (a torn or mixed file is not), and still hold every task.
  void ExpectSoundFiles() {
    const journal::Snapshot texts = lib_.Texts();
    ASSERT_TRUE(texts.Org.has_value());
    ASSERT_TRUE(texts.Archive.has_value());
    for (const std::string* text : {&*texts.Org, &*texts.Archive}) {
      const record::Result parsed = record::Parse(*text);
      EXPECT_TRUE(parsed.OK()) << parsed.Errors.front().Message;
      EXPECT_EQ(Canonical(*text), *text);
    }
    std::set<std::string> now = IDs(texts.Org);
    const std::set<std::string> archived = IDs(texts.Archive);
    now.insert(archived.begin(), archived.end());
    for (const std::string& id : ids_) {
      EXPECT_TRUE(now.contains(id)) << "lost " << id;
    }
  }

  void ExpectCheckedRead() {
    absl::StatusOr<CheckedRead> read = lib_.store().CheckedReadSnapshot();
    ASSERT_TRUE(read.ok()) << read.status();
    EXPECT_EQ(StatusText(read->Status), "ok");
    std::vector<std::string> errors;
    for (const Entry& e : read->Errors) errors.push_back(e.JSON());
    EXPECT_TRUE(errors.empty()) << absl::StrJoin(errors, "\n");
  }

  // The history as the worker's answers tell it: the store revision of
  // each state and the one the files are at. Empty before the first step.
  struct History {
    std::vector<std::string> States;
    int Cursor = 0;

    void Changed(const std::string& from, const std::string& to) {
      if (States.empty()) States = {from};
      States.resize(static_cast<size_t>(Cursor) + 1);
      States.push_back(to);
      ++Cursor;
      Trim();
    }
    // A move killed between its two files: the state it left sits between
    // the move's two ends.
    void Between(int to, const std::string& mixed) {
      const int low = std::min(Cursor, to);
      States.insert(States.begin() + low + 1, mixed);
      Cursor = low + 1;
      Trim();
    }
    void Trim() {
      const size_t keep = kUndoLimit + 1;
      if (States.size() > keep) {
        const size_t drop = States.size() - keep;
        States.erase(States.begin(), States.begin() + drop);
        Cursor -= static_cast<int>(drop);
      }
    }
    const std::string& Now() const { return States[Cursor]; }
  };

  std::string Revision() const {
    return internal::revisionOfSnapshot(lib_.Texts());
  }

  // Follows what the worker said into the history. A step it began but
  // was not answered counts when the files hold its result.
  void Follow(const std::string& said) {
    size_t at = 0;
    std::string now = history_.States.empty() ? start_ : history_.Now();
    while (at < said.size()) {
      const char op = said[at++];
      ASSERT_TRUE(op == 'C' || op == 'P' || op == 'A' || op == 'U' || op == 'R')
          << said;
      const bool killed = said.find('\n', at) == std::string::npos;
      const size_t end = said.find('\n', at);
      std::optional<std::string> changed;
      if (end == std::string::npos) {
        // Killed in this step: did it reach the files?
        const std::string disk = Revision();
        if (disk != now) changed = disk;
        at = said.size();
      } else {
        const std::string answer = said.substr(at, end - at);
        at = end + 1;
        ASSERT_FALSE(answer.empty()) << said;
        if (answer[0] == '+') changed = answer.substr(1);
      }
      if (!changed) continue;
      ++steps_on_disk_;
      if (op != 'U' && op != 'R') {
        // A write of both files killed between them counts as the state
        // it left.
        history_.Changed(now, *changed);
      } else {
        const int to = history_.Cursor + (op == 'U' ? -1 : +1);
        ASSERT_TRUE(to >= 0 && to < static_cast<int>(history_.States.size()))
            << "a step beyond the history: " << said;
        if (killed && history_.States[to] != *changed) {
          ++half_moves_;
          history_.Between(to, *changed);
        } else {
          ASSERT_EQ(history_.States[to], *changed)
              << "a step to a state the history does not hold";
          history_.Cursor = to;
        }
      }
      now = *changed;
    }
    ASSERT_EQ(Revision(), now) << "the files are not where the steps left them";
  }

  // An undo from the state the kill left reverses the last step exactly,
  // and a redo puts it back; with no step to undo, both answer "empty" and
  // touch nothing.
  void UndoTheLastStep() {
    const Store store = lib_.store();
    const journal::Snapshot before = lib_.Texts();
    const HistoryStepResult undo = store.GuardedHistoryStep(-1, "");
    ++outcomes_[absl::StrCat("undo ", std::string(OutcomeText(undo.Outcome)))];
    if (history_.States.empty() || history_.Cursor == 0) {
      EXPECT_EQ(OutcomeText(undo.Outcome), "empty") << undo.Label;
      EXPECT_TRUE(lib_.Texts() == before) << "a refused undo changed the files";
      return;
    }
    ASSERT_EQ(OutcomeText(undo.Outcome), "ok") << undo.Label;
    EXPECT_EQ(Revision(), history_.States[history_.Cursor - 1]);
    EXPECT_EQ(undo.StoreRevision, history_.States[history_.Cursor - 1]);
    ExpectCheckedRead();
    ExpectSoundFiles();
    const HistoryStepResult redo = store.GuardedHistoryStep(+1, "");
    ASSERT_EQ(OutcomeText(redo.Outcome), "ok") << redo.Label;
    const journal::Snapshot after = lib_.Texts();
    EXPECT_EQ(after.Org, before.Org);
    EXPECT_EQ(after.Archive, before.Archive);
  }

  // Temporary files that killed writes left behind, everywhere below the
  // library's directory.
  int LeftoverTemporaries() const {
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(lib_.Dir())) {
      if (entry.path().extension() == ".tmp") ++n;
    }
    return n;
  }

  Library lib_;
  std::set<std::string> ids_;
  std::map<std::string, int> outcomes_;
  std::string start_;      // the store revision before the first step
  int steps_on_disk_ = 0;  // steps whose result reached the files
  int half_moves_ = 0;     // undos and redos killed between two files
  History history_;
};

TEST_F(KillTest, KilledWriterLeavesALibraryThatReadsAndUndoesExactly) {
  ExpectCheckedRead();
  ASSERT_FALSE(HasFailure());
  start_ = Revision();

  const uint32_t seed = Seed();
  std::cout << "kill test seed " << seed << " (ZORVIL_KILL_SEED)\n";
  SCOPED_TRACE(absl::StrCat("ZORVIL_KILL_SEED=", seed));
  std::mt19937 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t worker_seed = rng();
    const int delay =
        std::uniform_int_distribution<int>(0, kMaxDelayMicros)(rng);
    SCOPED_TRACE(absl::StrCat("round ", round, ": worker seed ", worker_seed,
                              ", killed after ", delay, " us"));
    {
      Worker worker(lib_.Dir(), worker_seed);
      ASSERT_TRUE(worker.Ready()) << "the worker did not start";
      // Every fourth kill comes after a first answered step.
      if (round % 4 == 3) {
        ASSERT_TRUE(worker.AnsweredOnce()) << "the worker answered nothing";
      }
      usleep(static_cast<useconds_t>(delay));
      std::string said;
      const int status = worker.Kill(&said);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the worker stopped by itself, status " << status;
      Follow(said);
      ASSERT_FALSE(HasFailure());
    }

    {
      const absl::StatusOr<FileLock> lock = FileLock::Acquire(
          lib_.store().LockPath(), LockKind::kExclusive, absl::ZeroDuration());
      ASSERT_TRUE(lock.ok()) << "lock left held: " << lock.status();
    }

    ExpectSoundFiles();
    ExpectCheckedRead();
    ASSERT_FALSE(HasFailure());
    UndoTheLastStep();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(LeftoverTemporaries(), 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();

  std::cout << kRounds << " kills in " << seconds << " s;";
  for (const auto& [outcome, n] : outcomes_) {
    std::cout << " " << outcome << ": " << n << ";";
  }
  std::cout << " moves killed between two files: " << half_moves_ << ";";
  std::cout << " temporary files left: " << LeftoverTemporaries() << "\n";
  // The kills landed on real writes and the checks saw undo at work. The
  // files themselves may be back where they began: the worker undoes too.
  EXPECT_GT(steps_on_disk_, 0);
  EXPECT_GT(outcomes_["undo ok"], 0);
}

// A small library with a project to archive, an archived task to restore
// and checklists in both files to migrate: each of those writes replaces
// both files.
constexpr char kPointLive[] =
    R"({"type":"meta","version":2})"
    "\n"
    R"({"type":"section","id":"00000001","title":"Projects"})"
    "\n"
    R"({"type":"section","id":"0000000a","parent":"00000001","title":"Garden"})"
    "\n"
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig","body":"- [ ] spade"})"
    "\n"
    R"({"type":"section","id":"0000000d","parent":"00000001","title":"Shed"})"
    "\n";
constexpr char kPointArchive[] =
    R"({"type":"meta","version":2})"
    "\n"
    R"({"type":"task","id":"00000009","state":"DONE","title":"Rake","closed":"2025-01-02","archived":"2025-01-03","archived_parent":"0000000d","body":"- [x] tines"})"
    "\n";

// Runs the worker's one write, dying at its k-th point; answers its exit
// code (3: it died there, 0: the write ended first).
int RunToPoint(const std::string& dir, const std::string& write, int k,
               const std::string& id) {
  std::vector<std::string> args = {ZORVIL_KILL_WORKER, dir, "point", write,
                                   std::to_string(k),  id};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

bool Parses(const journal::Snapshot& texts) {
  for (const journal::FileText* text : {&texts.Org, &texts.Archive}) {
    if (*text && !record::Parse(**text).OK()) return false;
  }
  return true;
}

// The files after each of the worker's "creates", made one at a time over
// `before` with the worker's ids, clock and device.
std::vector<journal::Snapshot> CreatesOneAtATime(
    const journal::Snapshot& before) {
  Library lib;
  lib.PinIDs();
  lib.options().Now = [] { return absl::FromUnixSeconds(1740787200); };
  lib.options().Device = "worker";
  lib.WriteLive(*before.Org);
  if (before.Archive) lib.WriteArchive(*before.Archive);
  std::vector<journal::Snapshot> after;
  for (const auto& [title, project] :
       {std::pair{"Sow", "Garden"}, std::pair{"Water", "Projects"},
        std::pair{"Weed", "Garden"}}) {
    CreateCommand command;
    command.Title = title;
    command.Project = project;
    const MutationResult made = CreateTask(lib.store(), command, "2025-03-01");
    EXPECT_EQ(made.Status, "ok") << made.FirstError();
    after.push_back(lib.Texts());
  }
  return after;
}

// Each write of both files, killed before every rename of every file it
// writes (the journal's too): the files parse, and an undo
// gives exactly the files before the write, or, when the write never
// reached them, before the step ahead of it; a redo then puts back what
// the kill left. A move killed between the two files sits between its two
// ends. Three creates under one hold write the live file once: killed
// after that, an undo takes back the last of them alone.
TEST(KillPointTest, EveryKillPointOfATwoFileWriteUndoesExactly) {
  const struct {
    std::string Write;
    std::string ID;
  } writes[] = {{"archive", "0000000a"},
                {"restore", "00000009"},
                {"migrate", ""},
                {"undo", ""},
                {"creates", ""}};
  for (const auto& w : writes) {
    int killed = 0, half = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(absl::StrCat(w.Write, " killed at point ", k));
      ASSERT_LT(k, 200) << "the write never ends";
      Library lib;
      lib.WriteLive(kPointLive);
      lib.WriteArchive(kPointArchive);
      const Store store = lib.store();
      const journal::Snapshot start = lib.Texts();
      // A step ahead, so that undo always has one to take.
      ASSERT_TRUE(RenameSectionResult(store, "0000000d", "Barn", "").Changed());
      const journal::Snapshot renamed = lib.Texts();
      if (w.Write == "undo") {
        ASSERT_TRUE(ArchiveProjectResult(store, "0000000a", "2025-03-01", "")
                        .Changed());
      }
      const journal::Snapshot before = lib.Texts();
      const int code = RunToPoint(lib.Dir(), w.Write, k, w.ID);
      ASSERT_TRUE(code == 0 || code == 3) << "worker exit " << code;
      const journal::Snapshot disk = lib.Texts();
      ASSERT_TRUE(Parses(disk));
      if (code == 3) ++killed;
      journal::Snapshot target = disk == before ? start : before;
      if (w.Write == "undo") target = disk == renamed ? start : renamed;
      if (w.Write == "creates" && !(disk == before)) {
        const std::vector<journal::Snapshot> steps = CreatesOneAtATime(before);
        ASSERT_TRUE(disk == steps[2]);
        target = steps[1];
        if (code == 3) ++half;
      }
      const HistoryStepResult undo = store.GuardedHistoryStep(-1, "");
      ASSERT_EQ(OutcomeText(undo.Outcome), "ok") << undo.Label;
      EXPECT_TRUE(lib.Texts() == target);
      const HistoryStepResult redo = store.GuardedHistoryStep(+1, "");
      ASSERT_EQ(OutcomeText(redo.Outcome), "ok") << redo.Label;
      EXPECT_TRUE(lib.Texts() == disk);
      int temporaries = 0;
      for (const auto& entry : fs::recursive_directory_iterator(lib.Dir())) {
        if (entry.path().extension() == ".tmp") ++temporaries;
      }
      EXPECT_EQ(temporaries, 0);
      ASSERT_FALSE(HasFailure());
      if (code == 0) break;
      // Every one of these writes but the creates changes both files.
      if (w.Write != "creates") {
        half += (disk.Org != before.Org) != (disk.Archive != before.Archive);
      }
    }
    if (w.Write == "creates") {
      // For these, `half` counts the kills after the live file was written.
      std::cout << "creates: killed at " << killed << " points, " << half
                << " after the live file\n";
      EXPECT_GT(killed, 4) << "the creates' blobs, entry and live file";
      EXPECT_GT(half, 0) << "the creates were never killed after the write";
      continue;
    }
    std::cout << w.Write << ": killed at " << killed << " points, " << half
              << " between its two files\n";
    EXPECT_GT(killed, 2) << w.Write;
    EXPECT_GT(half, 0) << w.Write << " was never killed between its files";
  }
}

}  // namespace
}  // namespace zorvil::store
