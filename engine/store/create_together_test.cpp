// Creates taken under one hold of the library lock answer, write and
// journal what the same creates one at a time do.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/time/civil_time.h"
#include "atomic/atomic.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/create.h"
#include "store/snapshot.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::Library;

constexpr char kTogetherToday[] = "2025-01-02";

constexpr char kTogetherLive[] =
    R"({"type":"meta","version":2})"
    "\n"
    R"({"type":"section","id":"aaaa0001","title":"Inbox"})"
    "\n"
    R"({"type":"task","id":"aaaa0002","parent":"aaaa0001","state":"INBOX","title":"Old"})"
    "\n"
    R"({"type":"section","id":"aaaa0003","title":"Garden"})"
    "\n"
    R"({"type":"task","id":"aaaa0004","parent":"aaaa0003","state":"TODO","title":"Dig"})"
    "\n"
    R"({"type":"task","id":"aaaa0005","parent":"aaaa0004","state":"TODO","title":"Spade"})"
    "\n"
    R"({"type":"section","id":"aaaa0006","title":"Shed"})"
    "\n";
constexpr char kTogetherArchive[] =
    R"({"type":"meta","version":2})"
    "\n"
    R"({"type":"task","id":"aaaa0007","state":"DONE","title":"Rake","closed":"2025-01-01","archived":"2025-01-01","archived_parent":"aaaa0006"})"
    "\n";

void PinTogether(Library& lib, bool hand_edited = false) {
  lib.PinIDs();
  lib.PinStamps(absl::CivilSecond(2025, 1, 2, 10, 0, 0));
  // A line as a hand would write it: the file is not its records'
  // rendering, and the creates go one at a time.
  lib.WriteLive(hand_edited ? absl::StrReplaceAll(
                                  kTogetherLive,
                                  {{R"({"type":"meta","version":2})",
                                    R"({ "type": "meta", "version": 2 })"}})
                            : kTogetherLive);
  lib.WriteArchive(kTogetherArchive);
}

CreateCommand TogetherCommand(std::string title, std::string project = "",
                              std::string parent = "") {
  CreateCommand command;
  command.Title = std::move(title);
  command.Project = std::move(project);
  command.ParentID = std::move(parent);
  return command;
}

// The journal's index with the library's own path taken out, and the
// names of its blobs (their digests).
std::string JournalOf(const Library& lib) {
  const std::string dir = lib.Dir() + "/journal";
  std::optional<std::string> index =
      internal::readOptional(dir + "/index.json");
  std::vector<std::string> blobs;
  if (std::filesystem::exists(dir + "/blobs")) {
    for (const auto& e : std::filesystem::directory_iterator(dir + "/blobs")) {
      blobs.push_back(e.path().filename().string());
    }
  }
  std::sort(blobs.begin(), blobs.end());
  return absl::StrCat(
      absl::StrReplaceAll(index.value_or("(none)"), {{lib.Dir(), "LIB"}}),
      "\nblobs:", absl::StrJoin(blobs, ","),
      "\npending:", std::filesystem::exists(dir + "/pending.json"));
}

// Everything an answer carries, written out.
std::string AnswerOf(const MutationResult& r) {
  std::string out(StatusText(r.Status));
  absl::StrAppend(&out, "|", absl::StrJoin(r.Errors, ";"), "|",
                  absl::StrJoin(r.TouchedIDs, ","), "|", r.StoreRevision, "|");
  if (r.ReadSnapshot == nullptr) return out + "no read-back";
  for (const record::Record& rec : r.ReadSnapshot->live_records()) {
    absl::StatusOr<std::string> line = record::DumpRecord(rec);
    absl::StrAppend(&out, rec.Line, ":", line.value_or("(unwritable)"), "\n");
  }
  return out;
}

TEST(CreateTogetherTest, AnswersWritesAndJournalsAsOneAtATime) {
  const struct {
    const char* Name;
    std::vector<CreateCommand> Commands;
    bool HandEdited = false;
  } cases[] = {
      {"three into the inbox",
       {TogetherCommand("A"), TogetherCommand("B"), TogetherCommand("C")}},
      {"into sections and under tasks",
       {TogetherCommand("Seeds", "Garden"),
        TogetherCommand("Hoe", "", "aaaa0004"), TogetherCommand("Oil", "Shed"),
        TogetherCommand("Edge", "", "aaaa0005"), TogetherCommand("Later")}},
      // The first new task's id is the first the pinned sequence gives.
      {"under a task made earlier in the same hold",
       {TogetherCommand("Parent"), TogetherCommand("Child", "", "00000000"),
        TogetherCommand("Grandchild", "", "00000001")}},
      {"refused ones among them",
       {TogetherCommand("One"), TogetherCommand("   "),
        TogetherCommand("Lost", "", "ffffffff"),
        TogetherCommand("Nowhere", "No such project"), TogetherCommand("Two"),
        TogetherCommand("Both", "Garden", "aaaa0004")}},
      {"into one section, then into another and back",
       {TogetherCommand("A", "Garden"), TogetherCommand("B", "Garden"),
        TogetherCommand("C"), TogetherCommand("D", "Garden")}},
      {"into one section after a refused one",
       {TogetherCommand("Nowhere", "No such project"), TogetherCommand("A"),
        TogetherCommand("B"), TogetherCommand("  ")}},
      {"one left after the refused ones",
       {TogetherCommand(""), TogetherCommand("Only"),
        TogetherCommand("Lost", "", "ffffffff")}},
      {"every one refused",
       {TogetherCommand(""), TogetherCommand("Lost", "", "ffffffff")}},
      {"over a hand-edited file",
       {TogetherCommand("A"), TogetherCommand("B", "Garden")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Library serial;
    Library together;
    PinTogether(serial, c.HandEdited);
    PinTogether(together, c.HandEdited);
    // A step in the history before, for the new steps to follow; a
    // hand-edited file is left as it was, for the creates to meet it.
    for (Library* lib : {&serial, &together}) {
      if (c.HandEdited) break;
      ASSERT_EQ(
          CreateTask(lib->store(), TogetherCommand("First"), kTogetherToday)
              .Status,
          "ok");
    }
    if (c.HandEdited) {
      ASSERT_NE(together.Live()->find(R"({ "type")"), std::string::npos);
    }
    std::vector<MutationResult> one_by_one;
    for (const CreateCommand& command : c.Commands) {
      one_by_one.push_back(CreateTask(serial.store(), command, kTogetherToday));
    }
    // How often the live file is replaced: once for all the creates taken.
    std::atomic<int> replaced = 0;
    std::vector<MutationResult> taken;
    {
      atomic::ScopedFaultHook hook(
          [&](atomic::Step step, const std::string& path) {
            if (step == atomic::Step::kRename &&
                std::filesystem::path(path).filename().string().starts_with(
                    ".tasks.jsonl.")) {
              ++replaced;
            }
            return absl::OkStatus();
          });
      taken = internal::createInOneHold(together.store(), c.Commands,
                                        kTogetherToday);
    }
    ASSERT_EQ(taken.size(), one_by_one.size());
    const auto made =
        std::count_if(one_by_one.begin(), one_by_one.end(),
                      [](const MutationResult& r) { return r.Status == "ok"; });
    EXPECT_EQ(replaced.load(), c.HandEdited ? made : std::min<int>(made, 1));
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(AnswerOf(taken[i]), AnswerOf(one_by_one[i])) << "create " << i;
    }
    EXPECT_TRUE(together.Texts() == serial.Texts());
    EXPECT_EQ(JournalOf(together), JournalOf(serial));
    // Each undo takes back one create, the last first, as it does after
    // the creates one at a time.
    for (int undo = 0;; ++undo) {
      SCOPED_TRACE(absl::StrCat("undo ", undo));
      const HistoryStepResult a = serial.store().GuardedHistoryStep(-1, "");
      const HistoryStepResult b = together.store().GuardedHistoryStep(-1, "");
      EXPECT_EQ(OutcomeText(b.Outcome), OutcomeText(a.Outcome));
      EXPECT_EQ(b.Label, a.Label);
      EXPECT_TRUE(together.Texts() == serial.Texts());
      if (a.Outcome != HistoryOutcome::kOK || HasFailure()) break;
    }
  }
}

// A write of the creates together that fails leaves the files and the
// history as they were: the creates are then made one at a time, each its
// own step.
TEST(CreateTogetherTest, AFailedWriteIsMadeAgainOneAtATime) {
  Library lib;
  PinTogether(lib);
  const journal::Snapshot start = lib.Texts();
  std::atomic<int> renames = 0;
  std::vector<MutationResult> taken;
  {
    atomic::ScopedFaultHook hook(
        [&](atomic::Step step, const std::string& path) {
          if (step != atomic::Step::kRename ||
              !std::filesystem::path(path).filename().string().starts_with(
                  ".tasks.jsonl.")) {
            return absl::OkStatus();
          }
          return ++renames == 1 ? absl::UnavailableError("no room")
                                : absl::OkStatus();
        });
    taken = internal::createInOneHold(
        lib.store(),
        std::vector<CreateCommand>{TogetherCommand("A"),
                                   TogetherCommand("B", "Garden"),
                                   TogetherCommand("C")},
        kTogetherToday);
  }
  ASSERT_EQ(taken.size(), 3u);
  for (const MutationResult& r : taken) {
    EXPECT_EQ(r.Status, "ok") << r.FirstError();
  }
  EXPECT_EQ(renames.load(), 4);
  EXPECT_FALSE(std::filesystem::exists(lib.Dir() + "/journal/pending.json"));
  for (const char* label : {"capture: C", "capture: B", "capture: A"}) {
    const HistoryStepResult undo = lib.store().GuardedHistoryStep(-1, "");
    ASSERT_EQ(OutcomeText(undo.Outcome), "ok");
    EXPECT_EQ(undo.Label, label);
  }
  EXPECT_TRUE(lib.Texts() == start);
}

// Creates from several threads at once over one store: each is answered
// with its own task, and the history takes each back in turn, down to the
// library as it was (however the creates were taken together).
TEST(CreateTogetherTest, CreatesFromManyThreadsEachBecomeOneStep) {
  constexpr int kThreads = 6;
  Library lib;
  PinTogether(lib);
  const journal::Snapshot start = lib.Texts();
  const Store store = lib.store();
  std::vector<MutationResult> results(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        results[t] = CreateTask(store, TogetherCommand(absl::StrCat("T", t)),
                                kTogetherToday);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::set<std::string> revisions;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(results[t].Status, "ok");
    ASSERT_EQ(results[t].TouchedIDs.size(), 1u);
    ASSERT_NE(results[t].ReadSnapshot, nullptr);
    // The read-back holds this create's task and those before it.
    const std::string title = absl::StrCat("\"T", t, "\"");
    int found = 0;
    for (const record::Record& r : results[t].ReadSnapshot->live_records()) {
      found +=
          r.String("id") == results[t].TouchedIDs[0] && r.Get("title") == title;
    }
    EXPECT_EQ(found, 1);
    revisions.insert(results[t].StoreRevision);
  }
  EXPECT_EQ(revisions.size(), static_cast<size_t>(kThreads));
  const auto created = [&lib] {
    const std::string live = lib.Live().value_or("");
    int n = 0;
    for (size_t at = live.find("\"title\":\"T"); at != std::string::npos;
         at = live.find("\"title\":\"T", at + 1)) {
      ++n;
    }
    return n;
  };
  for (int left = kThreads; left > 0; --left) {
    ASSERT_EQ(created(), left);
    ASSERT_EQ(OutcomeText(store.GuardedHistoryStep(-1, "").Outcome), "ok");
  }
  EXPECT_TRUE(lib.Texts() == start);
}

// A library's create queue lasts as long as a store of it: libraries made
// and dropped one after another leave none behind.
TEST(CreateTogetherTest, AQueueGoesWithTheLastStoreOfItsLibrary) {
  const size_t before = internal::createQueuesInHand();
  for (int round = 0; round < 3; ++round) {
    {
      Library lib;
      PinTogether(lib);
      const Store store = lib.store();
      const Store copy = store;
      ASSERT_EQ(CreateTask(store, TogetherCommand("A"), kTogetherToday).Status,
                "ok");
      ASSERT_EQ(CreateTask(copy, TogetherCommand("B"), kTogetherToday).Status,
                "ok");
      EXPECT_EQ(internal::createQueuesInHand(), before + 1);
    }
    EXPECT_EQ(internal::createQueuesInHand(), before);
  }
}

}  // namespace
}  // namespace zorvil::store
