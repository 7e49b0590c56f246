// The writer that store_kill_test kills: opens the library in the given
// directory and runs changesets, undo and redo on it, chosen by the seed,
// until it is killed. It writes one byte to standard output once the
// library has been read, then for each step a letter before it begins
// ("C" changeset, "P" a project or section write, "A" a restore from the
// archive, "U" undo, "R" redo) and a line once it has been answered:
// "+" and the store revision after a change, "=" for none. It exits with
// status 2 on an outcome no write of a sound library may give.
//
// usage: store_kill_worker <dir> <seed> <undo limit>
//
// With "point", it runs one write instead ("archive" a project, "restore"
// an archived tree, "migrate" checklists, "undo", or "creates": three
// creates under one hold of the lock, the ids counting up from 00000000
// and the clock at kCreatesAt) and dies before the k-th
// rename of any file it writes (every state a kill can leave on disk, one
// rename apart); it exits 0 when the write ends before that point.
//
// usage: store_kill_worker <dir> point <write> <k> <id>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "atomic/atomic.h"
#include "determinism/ids.h"
#include "store/changeset.h"
#include "store/checklists.h"
#include "store/create.h"
#include "store/handlers.h"
#include "store/lifecycle.h"
#include "store/restore.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store {
namespace {

// The clock of the "creates" point write, in Unix seconds.
constexpr int64_t kCreatesAt = 1740787200;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "store_kill_worker: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(2);
}

int Run(const std::string& dir, uint32_t seed, int undo_limit) {
  Options options;
  options.JournalDir = dir + "/journal";
  options.Device = "worker";
  options.UndoLimit = undo_limit;
  const Store store(dir + "/tasks.jsonl", dir + "/archive.jsonl", options);

  absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  if (!read.ok() || !read->OK()) {
    Fail(absl::StrCat("the library does not read: ",
                      read.ok() ? std::string(StatusText(read->Status))
                                : read.status().ToString()));
  }
  std::vector<std::string> tasks;
  for (const Item& item : read->Snapshot->items()) tasks.push_back(item.ID);
  std::vector<std::string> parents = tasks;
  for (const record::Record& r : read->Snapshot->live_records()) {
    if (r.String("type") == "section") parents.push_back(r.String("id"));
  }
  std::vector<std::string> projects;
  for (const record::Record& r : read->Snapshot->live_records()) {
    if (r.String("role") == "project") projects.push_back(r.String("id"));
  }
  std::vector<std::string> archived;
  for (const record::Record& r : read->Snapshot->archive_records()) {
    if (r.Has("archived")) archived.push_back(r.String("id"));
  }
  read->Snapshot.reset();
  if (tasks.empty() || projects.empty() || archived.empty()) {
    Fail("no tasks, projects or archived trees");
  }

  std::mt19937 rng(seed);
  const auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  // Text values of the fields a changeset sets; a location is a parent id.
  const auto change = [&](size_t kind) -> Change {
    static const char* const kStates[] = {"TODO", "NEXT", "WAITING", "DONE"};
    static const char* const kPriorities[] = {"A", "B", "C", ""};
    const int n = static_cast<int>(pick(1000));
    switch (kind) {
      case 0:
        return {"title", PatchValue::OfText(absl::StrCat("Edited task ", n))};
      case 1:
        return {"priority", PatchValue::OfText(kPriorities[pick(4)])};
      case 2:
        return {
            "scheduled",
            PatchValue::OfText(
                n % 4 == 0 ? std::string()
                           : absl::StrCat("2024-0", 1 + n % 9, "-1", n % 10)),
        };
      case 3:
        return {"body_append", PatchValue::OfText(absl::StrCat("note ", n))};
      case 4:
        return {"state", PatchValue::OfText(kStates[pick(4)])};
      default:
        return {"location", PatchValue::OfText(parents[pick(parents.size())])};
    }
  };

  const auto say = [](const std::string& text) {
    if (write(STDOUT_FILENO, text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      Fail("cannot report");
    }
  };
  const auto answered = [&](bool changed, const std::string& revision) {
    say(changed ? absl::StrCat("+", revision, "\n") : "=\n");
  };
  // Outcomes no write of a sound library may give.
  const auto sound = [&](const char* what, const MutationResult& result) {
    if (result.Status == MutationStatus::kUnavailable ||
        result.Status == MutationStatus::kStoreInvalid ||
        result.Status == MutationStatus::kUnsupportedSchema ||
        result.Status == MutationStatus::kStale) {
      Fail(absl::StrCat(what, " answered ",
                        std::string(StatusText(result.Status)), ": ",
                        result.FirstError()));
    }
    answered(result.Changed(), result.StoreRevision);
  };
  const auto revision = [&] {
    absl::StatusOr<std::string> now = store.StoreRevision();
    if (!now.ok()) Fail(now.status().ToString());
    return *std::move(now);
  };
  // The answer of a write through the project frame carries no revision,
  // and it is "ok" also when nothing changed.
  const auto framed = [&](const char* what, const std::string& was,
                          const MutationResult& result) {
    MutationResult told = result;
    if (told.Changed()) {
      told.StoreRevision = revision();
      if (told.StoreRevision == was) told.Status = MutationStatus::kNoChange;
    }
    sound(what, told);
  };
  say("r");
  for (;;) {
    const size_t op = pick(10);
    say(op < 5 ? "C" : op < 7 ? "U" : op < 8 ? "R" : op < 9 ? "P" : "A");
    if (op < 5) {
      Changeset changeset;
      changeset.ID = tasks[pick(tasks.size())];
      changeset.Today = "2024-06-03";
      const size_t kind = pick(6);
      changeset.Changes.push_back(change(kind));
      if (op == 0)
        changeset.Changes.push_back(change((kind + 1 + pick(5)) % 6));
      sound("changeset", ApplyChangeset(store, changeset));
    } else if (op == 8) {
      // One file (rename, close, reopen) or both (archive).
      const std::string& id = projects[pick(projects.size())];
      const std::string was = revision();
      switch (pick(4)) {
        case 0:
          framed("rename", was,
                 RenameSectionResult(store, id,
                                     absl::StrCat("Project ", pick(1000)), ""));
          break;
        case 1:
          framed("complete", was,
                 CompleteProjectAt(store, id, "2024-06-03", "").Result);
          break;
        case 2:
          framed("reopen", was, ReopenProjectAt(store, id, "").Result);
          break;
        default:
          framed("archive", was,
                 ArchiveProjectResult(store, id, "2024-06-03", ""));
      }
    } else if (op == 9) {
      RestoreRequest request;
      request.ID = archived[pick(archived.size())];
      request.ExpectedRevision = revision();
      sound("restore", RestoreArchived(store, request).Result);
    } else {
      const HistoryStepResult result =
          store.GuardedHistoryStep(op < 7 ? -1 : +1, "");
      // No kill leaves files the journal does not know.
      if (result.Outcome != HistoryOutcome::kOK &&
          result.Outcome != HistoryOutcome::kEmpty) {
        Fail(absl::StrCat(op < 7 ? "undo" : "redo", " answered ",
                          std::string(OutcomeText(result.Outcome)), ": ",
                          result.Label));
      }
      answered(result.Outcome == HistoryOutcome::kOK, result.StoreRevision);
    }
  }
}

int Point(const std::string& dir, const std::string& write, int k,
          const std::string& id) {
  Options options;
  options.JournalDir = dir + "/journal";
  options.Device = "worker";
  if (write == "creates") {
    std::shared_ptr<determinism::IDSequence> ids =
        *determinism::NewIDSequence("seq", 8, "ZORVIL_PIN_IDS");
    options.IDSource = [ids] { return ids->Call(); };
    options.Now = [] { return absl::FromUnixSeconds(kCreatesAt); };
  }
  const Store store(dir + "/tasks.jsonl", dir + "/archive.jsonl", options);
  std::atomic<int> seen = 0;
  atomic::ScopedFaultHook hook([&](atomic::Step step, const std::string&) {
    if (step == atomic::Step::kRename && ++seen == k) {
      _exit(3);
    }
    return absl::OkStatus();
  });
  if (write == "undo") {
    return store.GuardedHistoryStep(-1, "").Outcome == HistoryOutcome::kOK ? 0
                                                                           : 2;
  }
  MutationResult result;
  if (write == "archive") {
    result = ArchiveProjectResult(store, id, "2025-03-01", "");
  } else if (write == "restore") {
    RestoreRequest request;
    request.ID = id;
    absl::StatusOr<std::string> revision = store.StoreRevision();
    if (!revision.ok()) return 2;
    request.ExpectedRevision = *revision;
    result = RestoreArchived(store, request).Result;
  } else if (write == "migrate") {
    result = MigrateChecklists(store);
  } else if (write == "creates") {
    std::vector<CreateCommand> commands(3);
    commands[0].Title = "Sow";
    commands[0].Project = "Garden";
    commands[1].Title = "Water";
    commands[1].Project = "Projects";
    commands[2].Title = "Weed";
    commands[2].Project = "Garden";
    result.Status = MutationStatus::kOK;
    for (const MutationResult& r :
         internal::createInOneHold(store, commands, "2025-03-01")) {
      if (r.Status != MutationStatus::kOK) result = r;
    }
  }
  if (result.Status != MutationStatus::kOK) {
    std::fprintf(stderr, "store_kill_worker: %s answered %s: %s\n",
                 write.c_str(), std::string(StatusText(result.Status)).c_str(),
                 result.FirstError().c_str());
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace zorvil::store

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[2]) == "point") {
    int k = 0;
    if (!absl::SimpleAtoi(argv[4], &k)) return 1;
    return zorvil::store::Point(argv[1], argv[3], k, argv[5]);
  }
  uint32_t seed = 0;
  int undo_limit = 0;
  if (argc != 4 || !absl::SimpleAtoi(argv[2], &seed) ||
      !absl::SimpleAtoi(argv[3], &undo_limit)) {
    std::fprintf(stderr, "usage: %s <dir> <seed> <undo limit>\n", argv[0]);
    return 1;
  }
  return zorvil::store::Run(argv[1], seed, undo_limit);
}
