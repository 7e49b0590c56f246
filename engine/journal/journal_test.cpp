#include "journal/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "atomic/atomic.h"
#include "atomic/path.h"
#include "atomic/test_util.h"
#include "files/files.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/text.h"

namespace zorvil::journal {
namespace {

namespace fs = std::filesystem;
using ::testing::SizeIs;

using atomic::testing::ReadFile;
using atomic::testing::WriteFile;

Snapshot Live(std::string text) {
  return Snapshot{std::move(text), std::nullopt};
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ + "/lib");
    org_ = Canonical(root_ + "/lib/tasks.jsonl");
    dir_ = root_ + "/j";
  }

  Journal J(int limit = 50, std::string scope = "") const {
    return Journal(dir_, org_, limit, std::move(scope));
  }
  std::string Index() const { return ReadFile(dir_ + "/index.json"); }
  // The journal afresh with one step, a to b; the index it leaves.
  std::string OneStepAfresh(const Journal& j) const {
    fs::remove_all(dir_);
    EXPECT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
    return Index();
  }
  size_t BlobCount() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         fs::directory_iterator(dir_ + "/blobs"))
      ++n;
    return n;
  }
  bool HasBlob(const std::string& text) const {
    return fs::exists(dir_ + "/blobs/" + Digest(text));
  }

  atomic::testing::TempDir tmp_;
  const std::string root_ = tmp_.path();
  std::string org_, dir_;
};

// Blob names and revisions are these digests: they must be SHA-256 itself,
// for texts short and long and with bytes outside ASCII.
TEST(JournalDigestTest, IsSHA256InLowerCaseHex) {
  const struct {
    std::string Text;
    std::string Hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\x00\xff\n", 3),
       "712450d3c4a79eea9509e75dc1dacdeff58034df538536cfae2da882bd8a0c50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Digest(c.Text), c.Hex) << c.Text.size() << " bytes";
  }
}

TEST_F(JournalTest, FirstStepWritesTheIndexByteForByte) {
  ASSERT_TRUE(J().Record("edit task", Live("a\n"), Live("b\n"), "", false));
  const std::string want = absl::StrCat(
      "{\n"
      "  \"version\": 1,\n"
      "  \"org\": \"",
      org_,
      "\",\n"
      "  \"cursor\": 1,\n"
      "  \"states\": [\n"
      "    {\n"
      "      \"org_sha\": \"",
      Digest("a\n"),
      "\",\n"
      "      \"archive_sha\": null\n"
      "    },\n"
      "    {\n"
      "      \"org_sha\": \"",
      Digest("b\n"),
      "\",\n"
      "      \"archive_sha\": null,\n"
      "      \"label\": \"edit task\"\n"
      "    }\n"
      "  ]\n"
      "}");
  EXPECT_EQ(Index(), want);
  EXPECT_EQ(ReadFile(dir_ + "/blobs/" + Digest("a\n")), "a\n");
  EXPECT_EQ(BlobCount(), 2u);
}

TEST_F(JournalTest, CopiesOfTheLibraryAreTheOwnersAlone) {
  // Even with a lenient umask and an index left readable by an older
  // version, the journal keeps its directories and files private.
  const mode_t old = umask(0);
  ASSERT_TRUE(J().Record("edit task", Live("a\n"), Live("b\n"), "", false));
  ASSERT_EQ(chmod((dir_ + "/index.json").c_str(), 0644), 0);
  ASSERT_TRUE(J().Record("edit task", Live("b\n"), Live("c\n"), "", false));
  umask(old);
  const auto mode = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir_), 0700u);
  EXPECT_EQ(mode(dir_ + "/blobs"), 0700u);
  EXPECT_EQ(mode(dir_ + "/index.json"), 0600u);
  for (const auto& e : fs::directory_iterator(dir_ + "/blobs")) {
    EXPECT_EQ(mode(e.path().string()), 0600u) << e.path();
  }
}

TEST_F(JournalTest, RenderIndexForms) {
  EXPECT_EQ(RenderIndex("/x", 0, {}),
            "{\n  \"version\": 1,\n  \"org\": \"/x\",\n  \"cursor\": 0,\n"
            "  \"states\": []\n}");
  State full;
  full.OrgSHA = std::string(64, 'a');
  full.Label = "say \"hi\"\n";
  full.Repair = true;
  full.CoalesceKey = "k";
  full.SyncDetached = true;
  full.CoalesceScope = "s";
  State quiet;
  quiet.Label = "";
  quiet.Repair = false;
  quiet.CoalesceKey = "";
  quiet.CoalesceScope = "";
  EXPECT_EQ(RenderIndex("/\x01\xc3\xa9", 1, {full, quiet}),
            "{\n  \"version\": 1,\n  \"org\": \"/\\u0001\xc3\xa9\",\n"
            "  \"cursor\": 1,\n  \"states\": [\n    {\n"
            "      \"org_sha\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "      \"archive_sha\": null,\n"
                "      \"label\": \"say \\\"hi\\\"\\n\",\n"
                "      \"repair\": true,\n"
                "      \"coalesce_key\": \"k\",\n"
                "      \"sync_detached\": true,\n"
                "      \"coalesce_scope\": \"s\"\n"
                "    },\n    {\n"
                "      \"org_sha\": null,\n"
                "      \"archive_sha\": null\n"
                "    }\n  ]\n}");
}

TEST_F(JournalTest, SixtyStepsWithLimitFiftyKeepFiftyOneStates) {
  Journal j = J(50);
  // The rejoin record protects the blob of the very first text.
  Rejoin r;
  r.ID = "r1";
  ASSERT_TRUE(j.RecordRejoin(Live("step 0"), Live("lib"), Live("step 0"), r));
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(j.Record("step", Live(absl::StrCat("step ", i)),
                         Live(absl::StrCat("step ", i + 1)), "", false));
  }
  History h = j.Load();
  EXPECT_THAT(h.States, SizeIs(51));
  EXPECT_EQ(h.Cursor, 50);
  EXPECT_EQ(h.States.front().OrgSHA, Digest("step 10"));
  EXPECT_EQ(h.States.back().OrgSHA, Digest("step 60"));
  EXPECT_FALSE(HasBlob("step 1"));
  EXPECT_FALSE(HasBlob("step 9"));
  EXPECT_TRUE(HasBlob("step 0"));
  EXPECT_TRUE(HasBlob("lib"));
  EXPECT_EQ(BlobCount(), 51u + 2u);
}

TEST_F(JournalTest, UndoRedoAndANewStepDropsTheRedoTail) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  ASSERT_TRUE(j.Record("two", Live("b"), Snapshot{"c", "arch"}, "", true));
  EXPECT_FALSE(j.Plan(+1).has_value());

  std::optional<StepPlan> undo = j.Plan(-1);
  ASSERT_TRUE(undo.has_value());
  EXPECT_EQ(undo->Label, "two");
  EXPECT_TRUE(undo->Repair);
  EXPECT_EQ(undo->Current, (Snapshot{"c", "arch"}));
  EXPECT_EQ(undo->Target, Live("b"));
  EXPECT_EQ(undo->TargetCursor, 1);
  EXPECT_EQ(undo->Cursor, 2);
  EXPECT_FALSE(j.Plan(-3).has_value());
  ASSERT_TRUE(j.Commit(undo->TargetCursor));

  std::optional<StepPlan> redo = j.Plan(+1);
  ASSERT_TRUE(redo.has_value());
  EXPECT_EQ(redo->Label, "two");
  EXPECT_EQ(redo->Target, (Snapshot{"c", "arch"}));

  // Rolling back restores the index the plan saw.
  ASSERT_TRUE(j.Rollback(*undo));
  EXPECT_EQ(j.Load().Cursor, 2);
  ASSERT_TRUE(j.Commit(1));

  ASSERT_TRUE(j.Record("three", Live("b"), Live("d"), "", false));
  History h = j.Load();
  EXPECT_THAT(h.States, SizeIs(3));
  EXPECT_EQ(h.Cursor, 2);
  EXPECT_FALSE(j.Plan(+1).has_value());
  EXPECT_FALSE(HasBlob("c"));  // the dropped redo state's blob is collected
}

TEST_F(JournalTest, TextsThatAreNotUTF8KeepEveryStep) {
  // A label with a stray byte (a title as typed), a coalescing key and
  // scope, and a library path that are not UTF-8 either: the index must
  // still load, or the history before the step is lost with it.
  const struct {
    std::string Org, Label, Key, Scope;
  } cases[] = {
      {org_, "capture: Inbox\xb2task", "", ""},
      {org_, "edit", "key\xff", "scope\xc3"},
      {root_ + "/lib/t\xe9sks.jsonl", "edit", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label + " " + c.Org);
    fs::remove_all(dir_);
    Journal j(dir_, c.Org, 50, c.Scope);
    ASSERT_TRUE(j.Record("first", Live("a"), Live("b"), "", false));
    ASSERT_TRUE(j.Record(c.Label, Live("b"), Live("c"), c.Key, false));
    const History h = j.Load();
    ASSERT_THAT(h.States, SizeIs(3));
    EXPECT_EQ(h.Cursor, 2);
    std::optional<StepPlan> undo = j.Plan(-1);
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(undo->Label, json::ToValidUTF8(c.Label));
    EXPECT_EQ(undo->Target, Live("b"));
    EXPECT_TRUE(j.Plan(-2).has_value());
  }
  // The stray byte shows as U+FFFD, one per byte.
  EXPECT_EQ(json::ToValidUTF8("Inbox\xb2task\xe2\x80"),
            "Inbox\ufffdtask\ufffd\ufffd");
}

TEST_F(JournalTest, UnmatchedBeforeTextsRestartTheHistory) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  ASSERT_TRUE(j.Record("two", Live("b"), Live("c"), "", false));
  ASSERT_TRUE(j.Record("edited elsewhere", Live("x"), Live("y"), "", false));
  History h = j.Load();
  ASSERT_THAT(h.States, SizeIs(2));
  EXPECT_EQ(h.Cursor, 1);
  EXPECT_EQ(h.States[0].OrgSHA, Digest("x"));
  // A missing live file is not the same as an empty one.
  ASSERT_TRUE(j.Record("create", Snapshot{}, Live(""), "", false));
  EXPECT_THAT(j.Load().States, SizeIs(2));
  EXPECT_EQ(j.Load().States[0].OrgSHA, std::nullopt);
}

TEST_F(JournalTest, SyncCheckpointIsNeverUndone) {
  Journal j = J();
  ASSERT_TRUE(j.Record("edit", Live("a"), Live("b"), "", false));
  ASSERT_TRUE(j.Record("sync library", Live("b"), Live("c"), "", false));
  EXPECT_FALSE(j.Plan(-1).has_value());
  EXPECT_FALSE(j.Plan(-2).has_value());
  ASSERT_TRUE(j.Record("after", Live("c"), Live("d"), "", false));
  EXPECT_TRUE(j.Plan(-1).has_value());
  EXPECT_FALSE(j.Plan(-2).has_value());
}

TEST_F(JournalTest, DetachedFromSync) {
  State sync;
  sync.Label = "sync library";
  State detached;
  detached.SyncDetached = true;
  State plain;
  EXPECT_FALSE(DetachedFromSync(0, {}));
  EXPECT_FALSE(DetachedFromSync(1, {plain, sync}));
  EXPECT_TRUE(DetachedFromSync(0, {plain, sync}));
  EXPECT_TRUE(DetachedFromSync(1, {detached, plain}));

  // A step recorded after undoing a sync install is marked detached.
  Journal j = J();
  ASSERT_TRUE(j.Record("sync library", Live("a"), Live("b"), "", false));
  ASSERT_TRUE(j.Commit(0));
  ASSERT_TRUE(j.Record("edit", Live("a"), Live("c"), "", false));
  EXPECT_TRUE(j.Load().States.back().SyncDetached);
  EXPECT_THAT(Index(), ::testing::HasSubstr("\"sync_detached\": true"));
}

TEST_F(JournalTest, CoalescingNeedsKeyScopeAndNoUndoSince) {
  Journal j = J(50, "session-1");
  ASSERT_TRUE(j.Record("first", Live("a"), Live("b"), "", false));
  ASSERT_TRUE(j.Record("typing", Live("b"), Live("c"), "title", true));
  ASSERT_TRUE(j.Record("typing more", Live("c"), Live("d"), "title", false));
  History h = j.Load();
  ASSERT_THAT(h.States, SizeIs(3));
  EXPECT_EQ(h.States[2].OrgSHA, Digest("d"));
  EXPECT_EQ(h.States[2].Label, "typing more");
  EXPECT_EQ(h.States[2].Repair, true);  // kept from the replaced step
  EXPECT_EQ(h.States[1].OrgSHA, Digest("b"));

  // Another key does not merge.
  ASSERT_TRUE(j.Record("notes", Live("d"), Live("e"), "body", false));
  EXPECT_THAT(j.Load().States, SizeIs(4));

  // After an undo and redo nothing recorded earlier merges.
  ASSERT_TRUE(j.Commit(2));
  ASSERT_TRUE(j.Commit(3));
  ASSERT_TRUE(j.Record("notes", Live("e"), Live("f"), "body", false));
  EXPECT_THAT(j.Load().States, SizeIs(5));

  // Another scope does not merge either.
  ASSERT_TRUE(
      J(50, "session-2").Record("notes", Live("f"), Live("g"), "body", false));
  EXPECT_THAT(j.Load().States, SizeIs(6));
}

TEST_F(JournalTest, EmptyScopeNeverCoalesces) {
  Journal j = J();
  ASSERT_TRUE(j.Record("a", Live("a"), Live("b"), "k", false));
  ASSERT_TRUE(j.Record("b", Live("b"), Live("c"), "k", false));
  ASSERT_TRUE(j.Record("c", Live("c"), Live("d"), "k", false));
  EXPECT_THAT(j.Load().States, SizeIs(4));
  EXPECT_THAT(Index(), ::testing::Not(::testing::HasSubstr("coalesce_scope")));
  EXPECT_THAT(Index(), ::testing::HasSubstr("\"coalesce_key\": \"k\""));
}

TEST_F(JournalTest, FaultyIndexReadsAsEmptyHistory) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  const std::string good = Index();
  const std::string sha_a = Digest("a");
  std::string other_org = org_;
  other_org.back() ^= 1;
  const std::string replacements[][2] = {
      {sha_a, sha_a.substr(1)},                           // 63 digits
      {sha_a, absl::AsciiStrToUpper(sha_a)},              // upper case
      {"\"org\": \"" + org_, "\"org\": \"" + other_org},  // other library
      {"\"cursor\": 1", "\"cursor\": 2"},
      {"\"cursor\": 1", "\"cursor\": -1"},
      {"\"cursor\": 1", "\"cursor\": 1.0"},
      {"\"version\": 1", "\"version\": 2"},
      {"\"version\": 1,", ""},
      {"\"label\": \"one\"", "\"label\": 7"},
      {"{\n  \"version\"", "[\n  \"version\""},
      {"\"label\": \"one\"", "\"label\": \"\xff\""},
  };
  for (const auto& [from, to] : replacements) {
    std::string bad = good;
    size_t at = bad.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bad.replace(at, from.size(), to);
    WriteFile(dir_ + "/index.json", bad);
    EXPECT_THAT(j.Load().States, SizeIs(0)) << to;
    EXPECT_FALSE(j.Plan(-1).has_value());
  }
  // Unknown keys are ignored.
  std::string extra = good;
  extra.insert(2, "\"comment\": {\"x\": [1]},\n");
  WriteFile(dir_ + "/index.json", extra);
  EXPECT_THAT(j.Load().States, SizeIs(2));
}

TEST_F(JournalTest, LinkAtIndexIsNotFollowedAndGetsReplaced) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  fs::rename(dir_ + "/index.json", root_ + "/elsewhere.json");
  fs::create_symlink(root_ + "/elsewhere.json", dir_ + "/index.json");
  EXPECT_THAT(j.Load().States, SizeIs(0));
  ASSERT_TRUE(j.Record("two", Live("b"), Live("c"), "", false));
  EXPECT_FALSE(fs::is_symlink(dir_ + "/index.json"));
  EXPECT_THAT(j.Load().States, SizeIs(2));
  EXPECT_EQ(ReadFile(root_ + "/elsewhere.json").find("two"), std::string::npos);
}

TEST_F(JournalTest, TamperedBlobBlocksMovesUntilStoredAgain) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  WriteFile(dir_ + "/blobs/" + Digest("a"), "A");
  EXPECT_FALSE(j.Plan(-1).has_value());
  ASSERT_TRUE(j.Record("two", Live("b"), Live("a"), "", false));
  EXPECT_EQ(ReadFile(dir_ + "/blobs/" + Digest("a")), "a");
  EXPECT_TRUE(j.Plan(-1).has_value());
  EXPECT_TRUE(j.Plan(-2).has_value());
}

// The history answer offers a move exactly when Plan would plan it, though
// it compares blobs with the texts in hand instead of reading them whole.
TEST_F(JournalTest, PlanLabelOffersWhatPlanPlans) {
  const std::string bad = "not \xff UTF-8";
  const struct {
    std::string Name;
    std::vector<std::pair<std::string, Snapshot>> Steps;  // label, after
    int Undone = 0;  // moves back before the damage
    std::function<void(const std::string& blobs)> Damage;
    bool InHand = true;  // the files hold the current state's texts
    std::optional<std::string> Undo;  // the label offered
  } cases[] = {
      {"intact",
       {{"one", Live("b")}, {"two", Snapshot{"c", "arch"}}},
       0,
       nullptr,
       true,
       "two"},
      {"redo offered",
       {{"one", Live("b")}, {"two", Live("c")}},
       1,
       nullptr,
       true,
       "one"},
      {"current blob changed in place",
       {{"one", Live("b")}, {"two", Live("c")}},
       0,
       [](const std::string& blobs) { WriteFile(blobs + Digest("c"), "C"); },
       true,
       std::nullopt},
      {"current blob cut short",
       {{"one", Live("b")}, {"two", Live("cc")}},
       0,
       [](const std::string& blobs) { WriteFile(blobs + Digest("cc"), "c"); },
       true,
       std::nullopt},
      {"current blob longer",
       {{"one", Live("b")}, {"two", Live("c")}},
       0,
       [](const std::string& blobs) { WriteFile(blobs + Digest("c"), "cc"); },
       true,
       std::nullopt},
      {"current archive blob gone",
       {{"one", Live("b")}, {"two", Snapshot{"c", "arch"}}},
       0,
       [](const std::string& blobs) { fs::remove(blobs + Digest("arch")); },
       true,
       std::nullopt},
      {"current blob a link to the right text",
       {{"one", Live("b")}, {"two", Live("c")}},
       0,
       [this](const std::string& blobs) {
         WriteFile(root_ + "/c", "c");
         fs::remove(blobs + Digest("c"));
         fs::create_symlink(root_ + "/c", blobs + Digest("c"));
       },
       true,
       std::nullopt},
      {"target blob changed",
       {{"one", Live("b")}, {"two", Live("c")}},
       0,
       [](const std::string& blobs) { WriteFile(blobs + Digest("b"), "B"); },
       true,
       std::nullopt},
      {"current text not UTF-8",
       {{"one", Live("b")}, {"two", Live(bad)}},
       0,
       nullptr,
       true,
       std::nullopt},
      {"files edited elsewhere",
       {{"one", Live("b")}, {"two", Live("c")}},
       0,
       nullptr,
       false,
       "two"},
      {"sync checkpoint",
       {{"one", Live("b")}, {"sync library", Live("c")}},
       0,
       nullptr,
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_);
    Journal j = J();
    Snapshot before = Live("a");
    for (const auto& [label, after] : c.Steps) {
      ASSERT_TRUE(j.Record(label, before, after, "", false));
      before = after;
    }
    for (int i = 0; i < c.Undone; ++i) {
      ASSERT_TRUE(j.Commit(j.Load().Cursor - 1));
    }
    if (c.Damage) c.Damage(dir_ + "/blobs/");
    const History h = j.Load();
    Snapshot files = c.Steps[c.Steps.size() - 1 - c.Undone].second;
    if (!c.InHand) files = Live("edited");
    TextViews views;
    if (files.Org) views.Org = *files.Org;
    if (files.Archive) views.Archive = *files.Archive;
    // The digest hook keeps what it is handed: it sees only the texts in
    // hand, never the bytes of a blob read to be checked and dropped.
    std::vector<std::string> handed;
    j.UseDigests([&handed](std::string_view text) {
      handed.emplace_back(text);
      return Digest(text);
    });
    std::set<std::string> readable;
    EXPECT_EQ(j.PlanLabel(h, -1, views, &readable), c.Undo);
    std::map<int, std::optional<std::string>> labels;
    for (int step : {-2, -1, +1, +2}) {
      labels[step] = j.PlanLabel(h, step, views, &readable);
    }
    for (const std::string& text : handed) {
      EXPECT_TRUE(text == views.Org || text == views.Archive) << text;
    }
    j.UseDigests(nullptr);
    for (int step : {-2, -1, +1, +2}) {
      std::optional<StepPlan> plan = j.Plan(h, step);
      EXPECT_EQ(labels[step],
                plan ? std::optional<std::string>(plan->Label) : std::nullopt)
          << "step " << step;
    }
  }
}

TEST_F(JournalTest, FailedBlobWriteFailsRecordAndKeepsIndex) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  const std::string before = Index();
  for (const std::string& failing : {Digest("c"), std::string("index.json")}) {
    atomic::ScopedFaultHook hook([&](atomic::Step step, const std::string& p) {
      return step == atomic::Step::kWrite &&
                     p.find(failing) != std::string::npos
                 ? absl::ResourceExhaustedError("disk full")
                 : absl::OkStatus();
    });
    EXPECT_FALSE(j.Record("two", Live("b"), Live("c"), "", false)) << failing;
    EXPECT_EQ(Index(), before);
  }
}

TEST_F(JournalTest, BothStatesBlobsAreStoredOnceEach) {
  // Four texts, two of them the same: three blobs, each step readable.
  Journal j = J();
  ASSERT_TRUE(j.Record("edit", Snapshot{"a\n", "x\n"}, Snapshot{"b\n", "a\n"},
                       "", false));
  EXPECT_EQ(BlobCount(), 3u);
  for (const char* text : {"a\n", "b\n", "x\n"}) EXPECT_TRUE(HasBlob(text));
  std::optional<StepPlan> plan = j.Plan(-1);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->Target.Org, "a\n");
  EXPECT_EQ(plan->Target.Archive, "x\n");
  EXPECT_EQ(plan->Current.Org, "b\n");
  EXPECT_EQ(plan->Current.Archive, "a\n");

  // One blob of the four failing fails the step; the index stays.
  const std::string before = Index();
  atomic::ScopedFaultHook hook([](atomic::Step step, const std::string& p) {
    return step == atomic::Step::kWrite && p.find(Digest("d\n")) != p.npos
               ? absl::ResourceExhaustedError("disk full")
               : absl::OkStatus();
  });
  EXPECT_FALSE(j.Record("edit", Snapshot{"b\n", "a\n"}, Snapshot{"c\n", "d\n"},
                        "", false));
  EXPECT_EQ(Index(), before);
}

TextViews Views(const Snapshot& s) {
  TextViews v;
  if (s.Org) v.Org = *s.Org;
  if (s.Archive) v.Archive = *s.Archive;
  return v;
}

// A writer announces its step, then dies wherever it may: before replacing
// the files, or after but before the index. The next writer settles it from
// the files: the step is kept when they hold its after texts, dropped when
// they hold its before texts, so the history neither restarts nor lacks it.
TEST_F(JournalTest, AnAnnouncedStepIsSettledFromTheFiles) {
  const struct {
    const char* Name;
    bool Replaced;  // the files got as far as the step's after texts
  } cases[] = {{"killed before replacing", false},
               {"killed after replacing", true}};
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    Journal j = J();
    ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
    const std::string index = Index();
    const Snapshot before = Live("b"), after{"c", "x"};
    ASSERT_TRUE(j.Announce("two", Views(before), Views(after), "", false).ok());
    // Nothing but the entry changed.
    EXPECT_EQ(Index(), index) << c.Name;
    EXPECT_TRUE(fs::exists(dir_ + "/pending.json")) << c.Name;

    const Snapshot disk = c.Replaced ? after : before;
    j.Settle(Views(disk));
    EXPECT_FALSE(fs::exists(dir_ + "/pending.json")) << c.Name;
    const History h = j.Load();
    ASSERT_THAT(h.States, SizeIs(c.Replaced ? 3 : 2)) << c.Name;
    EXPECT_EQ(h.Cursor, c.Replaced ? 2 : 1);
    std::optional<StepPlan> undo = j.Plan(-1);
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(undo->Label, c.Replaced ? "two" : "one");
    EXPECT_TRUE(undo->Current == disk) << c.Name;
    EXPECT_TRUE(undo->Target == (c.Replaced ? before : Live("a"))) << c.Name;
    // The next step follows on, rather than starting the history again.
    ASSERT_TRUE(j.Record("three", disk, Live("d"), "", false));
    EXPECT_THAT(j.Load().States, SizeIs(c.Replaced ? 4 : 3)) << c.Name;
  }
}

// Steps told of in one entry leave the index, and the blobs, that telling
// of each in turn leaves: over no history, over one with redo states, past
// the undo limit, and after an undone sync install. A kill before the files
// are replaced leaves the history as it was; one after keeps every step.
TEST_F(JournalTest, StepsAnnouncedTogetherLeaveWhatEachInTurnLeaves) {
  const struct {
    const char* Name;
    int Limit;
    int Earlier;  // steps recorded before
    int Undone;   // of those, undone before the new steps
    bool Sync;    // the first earlier step is a sync install
  } cases[] = {
      {"no history", 50, 0, 0, false},
      {"redo states dropped", 50, 4, 2, false},
      {"past the undo limit", 3, 3, 0, false},
      {"after an undone sync install", 50, 1, 1, true},
  };
  const std::vector<std::string> labels = {"capture: a", "capture: b",
                                           "capture: c"};
  for (const auto& c : cases) {
    for (const bool replaced : {false, true}) {
      const std::string one_by_one = root_ + "/serial", together = dir_;
      fs::remove_all(one_by_one);
      fs::remove_all(together);
      for (const std::string& dir : {one_by_one, together}) {
        const Journal j(dir, org_, c.Limit, "");
        for (int i = 0; i < c.Earlier; ++i) {
          ASSERT_TRUE(j.Record(i == 0 && c.Sync ? "sync library" : "edit",
                               Live(absl::StrCat("v", i)),
                               Live(absl::StrCat("v", i + 1)), "", false));
        }
        if (c.Undone > 0) {
          ASSERT_TRUE(j.Commit(c.Earlier - c.Undone));
        }
      }
      const std::string start = absl::StrCat("v", c.Earlier - c.Undone);
      const std::vector<Snapshot> texts = {Live(start),
                                           {start + "a", "x"},
                                           {start + "ab", "x"},
                                           {start + "abc", "x"}};
      const Journal serial(one_by_one, org_, c.Limit, "");
      for (size_t i = 0; i < labels.size(); ++i) {
        absl::StatusOr<PendingStep> step = serial.Announce(
            labels[i], Views(texts[i]), Views(texts[i + 1]), "", false);
        ASSERT_TRUE(step.ok()) << c.Name;
        ASSERT_TRUE(serial.Complete(*step).ok()) << c.Name;
      }

      const Journal j(together, org_, c.Limit, "");
      const std::string index = Index();
      std::vector<TextViews> views;
      for (const Snapshot& t : texts) views.push_back(Views(t));
      ASSERT_TRUE(j.AnnounceSteps(labels, views).ok()) << c.Name;
      EXPECT_EQ(Index(), index) << c.Name;
      j.Settle(views[replaced ? 3 : 0]);
      EXPECT_FALSE(fs::exists(together + "/pending.json")) << c.Name;
      if (!replaced) {
        EXPECT_EQ(Index(), index) << c.Name;
        continue;
      }
      EXPECT_EQ(Index(), ReadFile(one_by_one + "/index.json")) << c.Name;
      std::vector<std::string> blobs[2];
      for (int k = 0; k < 2; ++k) {
        for (const auto& e : fs::directory_iterator(
                 (k == 0 ? one_by_one : together) + "/blobs")) {
          blobs[k].push_back(e.path().filename().string());
        }
        std::sort(blobs[k].begin(), blobs[k].end());
      }
      EXPECT_EQ(blobs[0], blobs[1]) << c.Name;
    }
  }
}

// Blobs written ahead under temporary names become the blobs the steps
// name; one whose blob is stored already goes, and the stored one stays.
TEST_F(JournalTest, StagedBlobsAreNamedByTheStepsOrLetGo) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  const std::vector<std::string> labels = {"capture: c", "capture: b"};
  const std::vector<Snapshot> texts = {Live("b"), Live("bc"), Live("b")};
  std::vector<TextViews> views;
  for (const Snapshot& t : texts) views.push_back(Views(t));
  {
    std::vector<std::optional<atomic::Staged>> staged;
    for (const char* text : {"bc", "b"}) {
      absl::StatusOr<atomic::Staged> blob = j.StageBlob(text);
      ASSERT_TRUE(blob.ok());
      staged.push_back(*std::move(blob));
    }
    absl::StatusOr<PendingStep> step = j.AnnounceSteps(labels, views, staged);
    ASSERT_TRUE(step.ok());
    ASSERT_TRUE(j.Complete(*step).ok());
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ + "/blobs")) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{Digest("a"), Digest("b"), Digest("bc")}));
  const History h = j.Load();
  ASSERT_EQ(h.States.size(), 4u);
  for (size_t i = 1; i < h.States.size(); ++i) {
    const std::optional<Snapshot> content = j.Content(h.States[i]);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, texts[i - 1]) << i;
  }
}

// How many of the file's pages are in the page cache; mapping it reads
// none.
size_t ResidentPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  size_t n = 0;
  if (mincore(map, size, in.data()) == 0) {
    n = static_cast<size_t>(std::count_if(
        in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
  }
  munmap(map, size);
  return n;
}

// Steps told of together leave in the page cache what one step at a time
// leaves: the blobs of the state at the cursor and of one undo, not those
// that only two undos or more read, the group's own earlier steps among
// them.
TEST_F(JournalTest, StepsAnnouncedTogetherLetGoOfBlobsTwoUndosBack) {
  // Where the page cache is not let go of (tmpfs), there is nothing to see.
  const std::string probe = root_ + "/probe";
  ASSERT_TRUE(atomic::Write(probe, std::string(1 << 16, 'p')).ok());
  files::LetCacheGo(probe, {});
  if (ResidentPages(probe) > 0) GTEST_SKIP() << "page cache kept here";
  const auto text = [](int i) {
    return absl::StrCat(std::string(1 << 16, 'x'), i);
  };
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live(text(0)), Live(text(1)), "", false));
  std::vector<Snapshot> texts;
  for (int i = 1; i <= 4; ++i) texts.push_back(Live(text(i)));
  std::vector<TextViews> views;
  for (const Snapshot& t : texts) views.push_back(Views(t));
  const std::vector<std::string> labels = {"capture: 2", "capture: 3",
                                           "capture: 4"};
  std::vector<std::optional<atomic::Staged>> staged;
  for (int i = 2; i <= 4; ++i) {
    absl::StatusOr<atomic::Staged> blob = j.StageBlob(text(i));
    ASSERT_TRUE(blob.ok());
    staged.push_back(*std::move(blob));
  }
  absl::StatusOr<PendingStep> step = j.AnnounceSteps(labels, views, staged);
  ASSERT_TRUE(step.ok());
  ASSERT_TRUE(j.Complete(*step).ok());
  const auto resident = [&](int i) {
    return ResidentPages(dir_ + "/blobs/" + Digest(text(i)));
  };
  // 0 was the state before the cursor, 1 the cursor's, 2 the group's
  // first step: now three, two and two undos back.
  for (int i : {0, 1, 2}) EXPECT_EQ(resident(i), 0u) << i;
  for (int i : {3, 4}) EXPECT_GT(resident(i), 0u) << i;
}

// The same for a move of the cursor: an undo whose files were put in place
// moves the cursor; one killed before leaves it.
TEST_F(JournalTest, AnAnnouncedMoveIsSettledFromTheFiles) {
  for (bool replaced : {false, true}) {
    fs::remove_all(dir_);
    Journal j = J();
    ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "k", false));
    std::optional<StepPlan> plan = j.Plan(-1);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(j.AnnounceMove(*plan).ok());
    EXPECT_EQ(j.Load().Cursor, 1);
    j.Settle(Views(replaced ? plan->Target : plan->Current));
    EXPECT_EQ(j.Load().Cursor, replaced ? 0 : 1) << replaced;
    EXPECT_FALSE(fs::exists(dir_ + "/pending.json"));
  }
}

// A write of both files killed between them leaves one of each side: the
// step is kept as that state, so undo goes back to the files before it and
// the peek a reader gets names the same step. A move killed so sits between
// its two ends: undo and redo still reach both.
TEST_F(JournalTest, AHalfInstalledStepIsKeptAsTheStateOnDisk) {
  const Snapshot start{"a", "x"}, before{"b", "x"}, after{"c", "y"};
  const struct {
    const char* Name;
    Snapshot Disk;
  } steps[] = {{"archive replaced", {"b", "y"}}, {"live replaced", {"c", "x"}}};
  for (const auto& c : steps) {
    fs::remove_all(dir_);
    Journal j = J();
    ASSERT_TRUE(j.Record("one", start, before, "", false));
    ASSERT_TRUE(j.Announce("two", Views(before), Views(after), "", false).ok());
    const History peeked = j.LoadSettled(Views(c.Disk));
    EXPECT_EQ(j.Load().Cursor, 1) << "a peek writes nothing: " << c.Name;
    j.Settle(Views(c.Disk));
    EXPECT_FALSE(fs::exists(dir_ + "/pending.json")) << c.Name;
    const History h = j.Load();
    EXPECT_EQ(h.Cursor, peeked.Cursor) << c.Name;
    EXPECT_EQ(h.States, peeked.States) << c.Name;
    std::optional<StepPlan> undo = j.Plan(-1);
    ASSERT_TRUE(undo.has_value()) << c.Name;
    EXPECT_EQ(undo->Label, "two") << c.Name;
    EXPECT_TRUE(undo->Current == c.Disk) << c.Name;
    EXPECT_TRUE(undo->Target == before) << c.Name;
  }

  for (int step : {-1, +1}) {
    fs::remove_all(dir_);
    Journal j = J();
    ASSERT_TRUE(j.Record("one", start, before, "", false));
    ASSERT_TRUE(j.Record("two", before, after, "", false));
    if (step == +1) {
      ASSERT_TRUE(j.Commit(1));
    }
    std::optional<StepPlan> move = j.Plan(step);
    ASSERT_TRUE(move.has_value());
    ASSERT_TRUE(j.AnnounceMove(*move).ok());
    // The live file went first, the archive did not follow.
    const Snapshot disk{move->Target.Org, move->Current.Archive};
    j.Settle(Views(disk));
    const History h = j.Load();
    ASSERT_THAT(h.States, SizeIs(4)) << step;
    EXPECT_EQ(h.Cursor, 2) << step;
    std::optional<StepPlan> back = j.Plan(-1);
    std::optional<StepPlan> on = j.Plan(+1);
    ASSERT_TRUE(back && on) << step;
    EXPECT_TRUE(back->Current == disk) << step;
    EXPECT_TRUE(back->Target == before) << step;
    EXPECT_TRUE(on->Target == after) << step;
  }

  // Files that match neither side of the changed file drop the entry.
  fs::remove_all(dir_);
  Journal j = J();
  ASSERT_TRUE(j.Record("one", start, before, "", false));
  ASSERT_TRUE(j.Announce("two", Views(before), Views(after), "", false).ok());
  j.Settle(Views(Snapshot{"edited", "y"}));
  EXPECT_EQ(j.Load().Cursor, 1);
  EXPECT_FALSE(fs::exists(dir_ + "/pending.json"));
}

// A completed or withdrawn step leaves no entry; files that hold neither
// side of one left standing drop it, and a damaged entry is dropped too.
TEST_F(JournalTest, CompletedWithdrawnAndStrayEntries) {
  Journal j = J();
  absl::StatusOr<PendingStep> step =
      j.Announce("one", Views(Live("a")), Views(Live("b")), "", false);
  ASSERT_TRUE(step.ok()) << step.status();
  ASSERT_TRUE(j.Complete(*step).ok());
  EXPECT_FALSE(fs::exists(dir_ + "/pending.json"));
  EXPECT_THAT(j.Load().States, SizeIs(2));

  step = j.Announce("two", Views(Live("b")), Views(Live("c")), "", false);
  ASSERT_TRUE(step.ok());
  j.Withdraw();
  EXPECT_FALSE(fs::exists(dir_ + "/pending.json"));
  EXPECT_THAT(j.Load().States, SizeIs(2));

  for (const char* entry : {"", "{\"version\": 1}", "not json"}) {
    WriteFile(dir_ + "/pending.json", entry);
    j.Settle(Views(Live("b")));
    EXPECT_FALSE(fs::exists(dir_ + "/pending.json")) << entry;
    EXPECT_THAT(j.Load().States, SizeIs(2));
  }
  ASSERT_TRUE(
      j.Announce("two", Views(Live("b")), Views(Live("c")), "", false).ok());
  j.Settle(Views(Live("edited by hand")));
  EXPECT_FALSE(fs::exists(dir_ + "/pending.json"));
  EXPECT_THAT(j.Load().States, SizeIs(2));
}

// Fails `at` on the paths that hold `failing`, as a full disk would; none
// when `failing` is empty.
atomic::FaultHook DiskFullAt(atomic::Step at, std::string failing) {
  return [at, failing](atomic::Step step, const std::string& path) {
    return !failing.empty() && step == at &&
                   path.find(failing) != std::string::npos
               ? absl::ResourceExhaustedError("disk full")
               : absl::OkStatus();
  };
}

// The entry of an announced step is written beside the blobs it names;
// when the entry, or a blob, cannot be written, the step is refused with
// that write's error and leaves no entry, so none names a missing blob.
TEST_F(JournalTest, AStepWhoseBlobOrEntryFailsLeavesNoEntry) {
  const struct {
    const char* Name;
    std::string Failing;  // part of the path
    atomic::Step Step;
  } cases[] = {
      {"entry written", "pending.json", atomic::Step::kWrite},
      {"entry renamed", "pending.json", atomic::Step::kRename},
      {"new blob written", Digest("c"), atomic::Step::kWrite},
      {"new blob flushed", Digest("c"), atomic::Step::kFlush},
      {"new blob renamed", Digest("c"), atomic::Step::kRename},
  };
  for (const auto& c : cases) {
    Journal j = J();
    const std::string before = OneStepAfresh(j);
    absl::StatusOr<PendingStep> step = absl::UnknownError("not announced");
    {
      atomic::ScopedFaultHook hook(DiskFullAt(c.Step, c.Failing));
      step = j.Announce("two", Views(Live("b")), Views(Live("c")), "", false);
    }
    EXPECT_EQ(step.status(), absl::ResourceExhaustedError("disk full"))
        << c.Name;
    EXPECT_EQ(Index(), before) << c.Name;
    EXPECT_FALSE(fs::exists(dir_ + "/pending.json")) << c.Name;
    // The history goes on from where it was.
    ASSERT_TRUE(j.Record("two", Live("b"), Live("c"), "", false)) << c.Name;
    EXPECT_THAT(j.Load().States, SizeIs(3)) << c.Name;
  }
}

// Steps told of together write their entry and the index ahead, beside
// their blobs: an entry or a blob that fails leaves no entry and the index
// as it was; an index that cannot be written ahead is written when the
// steps complete. No temporary file is left either way.
TEST_F(JournalTest, StepsAnnouncedTogetherWriteEntryAndIndexAhead) {
  const struct {
    const char* Name;
    std::string Failing;  // part of the path; none for no fault
    atomic::Step Step;
    bool Announced;
  } cases[] = {
      {"no fault", "", atomic::Step::kWrite, true},
      {"entry written", "pending.json", atomic::Step::kWrite, false},
      {"entry flushed", "pending.json", atomic::Step::kFlush, false},
      {"entry renamed", "pending.json", atomic::Step::kRename, false},
      {"blobs renamed", ".staged.", atomic::Step::kRename, false},
      {"index written", "index.json", atomic::Step::kWrite, true},
      {"index flushed", "index.json", atomic::Step::kFlush, true},
  };
  const std::vector<std::string> labels = {"two", "three"};
  const std::vector<Snapshot> texts = {Live("b"), Live("c"), Live("cd")};
  std::vector<TextViews> views;
  for (const Snapshot& t : texts) views.push_back(Views(t));
  const auto temporaries = [&] {
    int n = 0;
    for (const std::string& dir : {dir_, dir_ + "/blobs"}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        n += absl::EndsWith(e.path().filename().string(), ".tmp");
      }
    }
    return n;
  };
  for (const auto& c : cases) {
    Journal j = J();
    const std::string before = OneStepAfresh(j);
    {
      absl::StatusOr<PendingStep> step = absl::UnknownError("not announced");
      {
        atomic::ScopedFaultHook hook(DiskFullAt(c.Step, c.Failing));
        std::vector<std::optional<atomic::Staged>> staged;
        for (const char* text : {"c", "cd"}) {
          absl::StatusOr<atomic::Staged> blob = j.StageBlob(text);
          ASSERT_TRUE(blob.ok()) << c.Name;
          staged.push_back(*std::move(blob));
        }
        step = j.AnnounceSteps(labels, views, staged);
      }
      if (!c.Announced) {
        EXPECT_EQ(step.status(), absl::ResourceExhaustedError("disk full"))
            << c.Name;
        EXPECT_FALSE(fs::exists(dir_ + "/pending.json")) << c.Name;
        EXPECT_EQ(Index(), before) << c.Name;
      } else {
        ASSERT_TRUE(step.ok()) << c.Name;
        EXPECT_EQ(Index(), before) << c.Name;
        ASSERT_TRUE(j.Complete(*step).ok()) << c.Name;
        EXPECT_FALSE(fs::exists(dir_ + "/pending.json")) << c.Name;
        const History h = j.Load();
        EXPECT_EQ(h.Cursor, 3) << c.Name;
        ASSERT_THAT(h.States, SizeIs(4)) << c.Name;
        EXPECT_EQ(h.States[3].OrgSHA, Digest("cd")) << c.Name;
        EXPECT_EQ(h.States[3].Label, "three") << c.Name;
      }
    }
    EXPECT_EQ(temporaries(), 0) << c.Name;
  }
}

// A journal whose disk is full refuses the announcement with the write's
// error, and nothing changes.
TEST_F(JournalTest, AnnouncingOnAFullDiskFailsWithTheWritesError) {
  Journal j = J();
  ASSERT_TRUE(j.Record("one", Live("a"), Live("b"), "", false));
  const std::string before = Index();
  atomic::ScopedFaultHook hook([](atomic::Step step, const std::string& p) {
    return step == atomic::Step::kWrite &&
                   p.find("pending.json") != std::string::npos
               ? absl::ResourceExhaustedError("disk full")
               : absl::OkStatus();
  });
  std::optional<StepPlan> plan = j.Plan(-1);
  ASSERT_TRUE(plan.has_value());
  const absl::StatusOr<PendingStep> move = j.AnnounceMove(*plan);
  EXPECT_EQ(move.status().code(), absl::StatusCode::kResourceExhausted);
  const absl::StatusOr<PendingStep> step =
      j.Announce("two", Views(Live("b")), Views(Live("c")), "", false);
  EXPECT_EQ(step.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(Index(), before);
  EXPECT_FALSE(fs::exists(dir_ + "/pending.json"));
}

TEST_F(JournalTest, CanonicalAndDirFor) {
  fs::create_directories(root_ + "/vol/d");
  fs::create_directory_symlink(root_ + "/vol/d", root_ + "/data");
  const std::string real = *atomic::RealPath(root_ + "/vol/d");
  EXPECT_EQ(Canonical(root_ + "/data/tasks.jsonl"), real + "/tasks.jsonl");
  WriteFile(real + "/tasks.jsonl", "");
  EXPECT_EQ(Canonical(root_ + "/data/./tasks.jsonl"), real + "/tasks.jsonl");
  EXPECT_EQ(Canonical("/no/such/dir/x.jsonl"), "/no/such/dir/x.jsonl");

  determinism::Env env;
  env.Set("HOME", "/home/u");
  const std::string key = Digest(real + "/tasks.jsonl").substr(0, 16);
  EXPECT_EQ(DirFor(root_ + "/data/tasks.jsonl", env),
            "/home/u/.local/state/zorvil/journal/" + key);
  env.Set("XDG_STATE_HOME", "~/st//");
  EXPECT_EQ(DirFor(root_ + "/data/tasks.jsonl", env),
            "/home/u/st/zorvil/journal/" + key);
}

TEST_F(JournalTest, RejoinRecordBytesAndLoading) {
  Journal j = J();
  Rejoin r;
  r.ID = "rj-1";
  r.Created = "2025-03-07T09:30:00Z";
  r.Local.Revision = "s1.local";
  r.Library.Revision = "s1.lib";
  r.Target.Revision = "s1.target";
  r.FromLib = {"bbbbbbbb", "aaaaaaaa"};
  std::optional<Rejoin> stored =
      j.RecordRejoin(Snapshot{"L", "LA"}, Live("S"), Live("T"), r);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Local.OrgSHA, Digest("L"));
  EXPECT_EQ(stored->Target.ArchiveSHA, std::nullopt);
  const std::string want = absl::StrCat(
      "{\n  \"version\": 1,\n  \"org\": \"", org_, "\",\n",
      "  \"id\": \"rj-1\",\n  \"created\": \"2025-03-07T09:30:00Z\",\n",
      "  \"local\": {\n    \"org_sha\": \"", Digest("L"),
      "\",\n    \"archive_sha\": \"", Digest("LA"),
      "\",\n    \"revision\": \"s1.local\"\n  },\n",
      "  \"library\": {\n    \"org_sha\": \"", Digest("S"),
      "\",\n    \"archive_sha\": null,\n    \"revision\": \"s1.lib\"\n  },\n",
      "  \"target\": {\n    \"org_sha\": \"", Digest("T"),
      "\",\n    \"archive_sha\": null,\n    \"revision\": \"s1.target\"\n  "
      "},\n",
      "  \"device\": [],\n",
      "  \"library_chosen\": [\n    \"aaaaaaaa\",\n    \"bbbbbbbb\"\n  ]\n}\n");
  const std::string path = dir_ + "/rejoin.json";
  EXPECT_EQ(ReadFile(path), want);
  ASSERT_TRUE(j.WriteRejoin(*stored));
  EXPECT_EQ(ReadFile(path), want);

  std::optional<Rejoin> loaded = j.LoadRejoin();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->FromLib,
            (std::vector<std::string>{"aaaaaaaa", "bbbbbbbb"}));
  EXPECT_EQ(loaded->Target, stored->Target);
  State pair;
  pair.OrgSHA = loaded->Local.OrgSHA;
  pair.ArchiveSHA = loaded->Local.ArchiveSHA;
  std::optional<Snapshot> local = j.Content(pair);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, (Snapshot{"L", "LA"}));

  stored->Restored = "2025-03-08T10:00:00Z";
  ASSERT_TRUE(j.WriteRejoin(*stored));
  EXPECT_THAT(ReadFile(path),
              ::testing::EndsWith(
                  "  ],\n  \"restored\": \"2025-03-08T10:00:00Z\"\n}\n"));
  EXPECT_EQ(j.LoadRejoin()->Restored, "2025-03-08T10:00:00Z");

  // Not for this library, or without an id: no record.
  Journal other(dir_, org_ + "x", 50, "");
  EXPECT_FALSE(other.LoadRejoin().has_value());
  stored->ID = "";
  ASSERT_TRUE(j.WriteRejoin(*stored));
  EXPECT_FALSE(j.LoadRejoin().has_value());
}

TEST_F(JournalTest, RejoinLoadRefusesBadDigests) {
  Journal j = J();
  Rejoin r;
  r.ID = "x";
  ASSERT_TRUE(j.RecordRejoin(Live("L"), Live("S"), Live("T"), r));
  const std::string good = ReadFile(dir_ + "/rejoin.json");
  const std::string sha = Digest("T");
  for (
      const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
          {"\"org_sha\": \"" + sha + "\"", "\"org_sha\": null"},
          {sha, sha.substr(2)},
          {"\"archive_sha\": null,\n    \"revision\": \"\"\n  },\n  \"device\"",
           "\"archive_sha\": \"zz\",\n    \"revision\": \"\"\n  },\n  "
           "\"device\""},
          {"\"version\": 1", "\"version\": 3"},
      }) {
    std::string bad = good;
    size_t at = bad.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bad.replace(at, from.size(), to);
    WriteFile(dir_ + "/rejoin.json", bad);
    EXPECT_FALSE(j.LoadRejoin().has_value()) << to;
  }
}

}  // namespace
}  // namespace zorvil::journal
