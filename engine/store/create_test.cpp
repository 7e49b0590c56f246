/*
 * Checks single creates from the command to the bytes on disk, and the filling-in of defaults that
 * comes before them. The fixture tests pin ids and clock, lay down a live file and sometimes an
 * archive, create through the store, then compare the answer, the written lines and often the undo
 * steps with literal text. Two further tests have other threads hold or wait for library locks,
 * handing over by promises or polling, to show that a create writes the same and that waiters are
 * counted. The last group calls normalizeCreate directly, with no library at all, and compares
 * filled-in fields and refusal messages in order.
 */
#include "store/create.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/library_lock.h"
#include "store/test_util.h"
#include "temporal/date.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;

// The same day as the fixture's pinned clock, so the "Captured" line and the "updated" stamp in
// the expected records carry one date.
constexpr char kToday[] = "2025-01-02";

// A library whose ids count up from 00000000 and whose clock stands at
// 2025-01-02T10:00:00Z on the device "dev".
class CreateTest : public ::testing::Test {
 protected:
  // Both pins must be set before the first create, because the expected lines spell out ids and
  // stamps in full. A section made on the way takes an id too: in a new library it gets 00000000
  // and the task 00000001.
  CreateTest() {
    lib_.PinIDs();
    lib_.PinStamps(absl::CivilSecond(2025, 1, 2, 10, 0, 0));
  }

  MutationResult Create(const CreateCommand& command) {
    return CreateTask(lib_.store(), command, kToday);
  }

  // The live line of the record with the id.
  std::string LineOf(std::string_view id) {
    // A live file that is absent reads as empty text here, so the answer is "" just as for an
    // unknown id. Tests that must tell an absent file from an empty one compare Live() itself.
    const std::string live = lib_.Live().value_or("");
    // The key name is part of the search, so a record that merely names the id as its "parent"
    // does not match.
    const std::string key = "\"id\":\"" + std::string(id) + "\"";
    size_t at = live.find(key);
    if (at == std::string::npos) return "";
    const size_t begin = live.rfind('\n', at);
    const size_t start = begin == std::string::npos ? 0 : begin + 1;
    // When the last line has no line break, find gives npos and the count becomes huge; substr
    // cuts it to the end of the text, so the line still comes back whole.
    return live.substr(start, live.find('\n', at) - start);
  }

  Library lib_;
};

// Everything but the title keeps its default, so a command made here names no project and no
// parent and is filed under "Inbox".
CreateCommand Titled(std::string title) {
  CreateCommand command;
  command.Title = std::move(title);
  return command;
}

// A date without time or zone. The parse result is dereferenced unchecked, so the argument must be
// a valid YYYY-MM-DD date.
temporal::Value Day(std::string_view date) {
  return temporal::Value{*temporal::ParseDate(date), "", "", 0};
}

// No live file exists at the start, so the create has to write the meta record, the missing
// section and the task in one go. Only the task's id is answered as touched, though the section
// took an id as well.
TEST_F(CreateTest, StartsANewLibraryWithItsSection) {
  CreateCommand command = Titled("  Buy milk ");
  command.Notes = {"a", "b"};
  command.Project = "Errands";
  MutationResult result = Create(command);
  ASSERT_EQ(result.Status, "ok") << ::testing::PrintToString(result.Errors);
  EXPECT_THAT(result.TouchedIDs, ElementsAre("00000001"));
  EXPECT_FALSE(result.StoreRevision.empty());
  ASSERT_NE(result.ReadSnapshot, nullptr);
  // The file holds three records by now, but the section and the meta record do not count as
  // items.
  EXPECT_EQ(result.ReadSnapshot->items().size(), 1u);
  EXPECT_EQ(lib_.Live(),
            std::string(kMeta) +
                R"({"type":"section","id":"00000000","title":"Errands"}
{"type":"task","id":"00000001","parent":"00000000","state":"INBOX","title":"Buy milk","body":"Captured [2025-01-02].\na\nb","updated":"2025-01-02T10:00:00Z#dev"}
)");
  // The label carries the trimmed title, not the one with blanks around it that the command gave.
  EXPECT_EQ(lib_.store().PeekHistory().Undo, "capture: Buy milk");
}

TEST_F(CreateTest, ATitleThatIsNotUTF8KeepsItsUndoStepAndTheOnesBefore) {
  // The stray byte is stored as U+FFFD; the undo label carried it raw into
  // the history index, which then no longer loaded: no undo for this
  // capture nor for anything before it.
  ASSERT_EQ(Create(Titled("First")).Status, "ok");
  // Taken between the two captures, so that the first undo can be compared with the exact texts
  // the second capture started from.
  const journal::Snapshot first = lib_.Texts();
  MutationResult result = Create(Titled("Inbox\xb2task"));
  ASSERT_EQ(result.Status, "ok") << ::testing::PrintToString(result.Errors);
  EXPECT_THAT(LineOf(result.TouchedIDs.at(0)), HasSubstr(R"("title":"Inbox)"
                                                         "\ufffd"
                                                         R"(task")"));
  EXPECT_EQ(lib_.store().PeekHistory().Undo, "capture: Inbox\ufffdtask");
  ASSERT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome, "ok");
  EXPECT_EQ(lib_.Texts(), first);
  ASSERT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome, "ok");
  // The second undo takes back the capture that made the file, so the file is gone again rather
  // than left empty.
  EXPECT_EQ(lib_.Live(), std::nullopt);
}

// Ids are unique across both files. The pinned sequence offers 00000000 first, which the archived
// section holds, so the Inbox gets 00000001 and the task 00000002.
TEST_F(CreateTest, AnEmptyFileGetsAnInboxAndTheArchiveIdsStayTaken) {
  lib_.WriteLive("");
  lib_.WriteArchive(std::string(kMeta) +
                    R"({"type":"section","id":"00000000","title":"Old"}
)");
  MutationResult result = Create(Titled("Call"));
  ASSERT_EQ(result.Status, "ok") << ::testing::PrintToString(result.Errors);
  EXPECT_THAT(result.TouchedIDs, ElementsAre("00000002"));
  EXPECT_EQ(LineOf("00000001"),
            R"({"type":"section","id":"00000001","title":"Inbox"})");
  EXPECT_THAT(LineOf("00000002"), HasSubstr(R"("parent":"00000001")"));
}

TEST_F(CreateTest, ACaptureIntoAnEmptyFileUndoesToTheEmptyFile) {
  // The empty file does not validate ("missing meta record"), so undo
  // refused to put it back and answered "conflict".
  lib_.WriteLive("");
  ASSERT_EQ(Create(Titled("Call")).Status, "ok");
  const journal::Snapshot after = lib_.Texts();
  HistoryStepResult undo = lib_.store().GuardedHistoryStep(-1, "");
  EXPECT_EQ(undo.Outcome, "ok") << undo.Label;
  // Compared with "" and not with nullopt: the file existed before the capture, so undo must leave
  // an empty file and not remove it.
  EXPECT_EQ(lib_.Live(), "");
  EXPECT_EQ(lib_.store().GuardedHistoryStep(+1, "").Outcome, "ok");
  EXPECT_EQ(lib_.Texts(), after);
}

// Inbox holds a nested "Errands" and a task with a subtask; a top-level
// "errands" holds "Shopping list"; "Big shopping" stands last.
constexpr char kSections[] =
    R"({"type":"section","id":"00000001","title":"Inbox"}
{"type":"section","id":"00000003","parent":"00000001","title":"Errands"}
{"type":"task","id":"0000000a","parent":"00000001","state":"TODO","title":"T"}
{"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"T2"}
{"type":"section","id":"00000002","title":"errands"}
{"type":"section","id":"00000004","parent":"00000002","title":"Shopping list"}
{"type":"section","id":"00000005","title":"Big shopping"}
)";

// Blanks around the name and letter case are ignored, and part of a title is enough. " ERRANDS "
// fits the nested 00000003, which stands earlier in the file, yet the top-level 00000002 wins;
// "shop" likewise passes over the nested "Shopping list" for "Big shopping". "list" fits only a
// nested section, which is then taken.
TEST_F(CreateTest, FindsTheSectionByNameTopLevelFirst) {
  struct Case {
    const char* Project;
    const char* Parent;
    const char* After;  // the record the new task follows
  } cases[] = {
      {" ERRANDS ", "00000002", "00000004"},
      {"shop", "00000005", "00000005"},
      {"list", "00000004", "00000004"},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, since a task left by the case before could stand between the
    // expected record and the new one.
    lib_.WriteLive(std::string(kMeta) + kSections);
    CreateCommand command = Titled("X");
    command.Project = c.Project;
    MutationResult result = Create(command);
    ASSERT_EQ(result.Status, "ok") << c.Project;
    const std::string live = *lib_.Live();
    const std::string id = result.TouchedIDs.at(0);
    EXPECT_THAT(LineOf(id),
                HasSubstr("\"parent\":\"" + std::string(c.Parent) + "\""))
        << c.Project;
    // The offset of the earlier line plus its length plus one for the line break is where the next
    // line begins, so equality means the new task follows directly.
    EXPECT_EQ(live.find(LineOf(c.After)) + LineOf(c.After).size() + 1,
              live.find(LineOf(id)))
        << c.Project;
  }
}

// The parent 0000000a already has the subtask 0000000b. A new child goes below that subtask's
// line, not right below the parent's, so that a parent's descendants stay together in the file.
TEST_F(CreateTest, PutsAChildAfterItsParentsLastDescendant) {
  lib_.WriteLive(std::string(kMeta) + kSections);
  CreateCommand command = Titled("Child");
  command.ParentID = "0000000a";
  MutationResult result = Create(command);
  ASSERT_EQ(result.Status, "ok");
  const std::string live = *lib_.Live();
  EXPECT_EQ(live.find(LineOf("0000000b")) + LineOf("0000000b").size() + 1,
            live.find(LineOf(result.TouchedIDs.at(0))));
  EXPECT_EQ(
      LineOf(result.TouchedIDs.at(0)),
      R"({"type":"task","id":"00000000","parent":"0000000a","state":"INBOX","title":"Child","body":"Captured [2025-01-02].","updated":"2025-01-02T10:00:00Z#dev"})");
}

// These commands are well formed by themselves and fail only against the library's contents. The
// chain 000000d1 to 000000d4 fills the four allowed levels, so a child of 000000d4 would be at
// level five.
TEST_F(CreateTest, PlanRefusalsWriteNothing) {
  const std::string library =
      std::string(kMeta) + kSections +
      R"({"type":"task","id":"000000d1","parent":"00000005","state":"TODO","title":"D1"}
{"type":"task","id":"000000d2","parent":"000000d1","state":"TODO","title":"D2"}
{"type":"task","id":"000000d3","parent":"000000d2","state":"TODO","title":"D3"}
{"type":"task","id":"000000d4","parent":"000000d3","state":"TODO","title":"D4"}
{"type":"task","id":"000000f1","parent":"00000005","state":"PROPOSED","title":"P"}
)";
  struct Case {
    const char* Project;
    const char* Parent;
    const char* State;
    const char* Status;
    std::vector<std::string> Errors;
  } cases[] = {
      {"Nowhere", "", "", "invalid", {"capture project does not exist"}},
      {"", "0000beef", "", "not_found", {}},
      {"",
       "000000d4",
       "",
       "too_deep",
       {"would exceed max depth 4 (max_depth config / ZORVIL_MAX_DEPTH)"}},
      {"",
       "000000f1",
       "TODO",
       "invalid",
       {"accepted work cannot be created under a proposed task"}},
  };
  for (const Case& c : cases) {
    lib_.WriteLive(library);
    CreateCommand command = Titled("X");
    command.Project = c.Project;
    command.ParentID = c.Parent;
    command.State = c.State;
    MutationResult result = Create(command);
    EXPECT_EQ(result.Status, c.Status) << c.Project << c.Parent;
    EXPECT_EQ(result.Errors, c.Errors) << c.Project << c.Parent;
    // The whole text is compared, so even a rewrite that merely rendered the records again would
    // be noticed.
    EXPECT_EQ(lib_.Live(), library);
  }
  // The nearest permitted neighbours of the last two refusals: a child of 000000d3 lands on level
  // four, the deepest allowed, and a proposed task may stand under a proposed one.
  for (auto [parent, state] :
       {std::pair{"000000d3", ""}, std::pair{"000000f1", "PROPOSED"}}) {
    CreateCommand command = Titled("X");
    command.ParentID = parent;
    command.State = state;
    EXPECT_EQ(Create(command).Status, "ok") << parent;
  }
}

// A file the writer renders otherwise, as a tool or a hand writes it, is
// written as the writer renders it with the new task put in its place; its
// undo step gives the file back as it was. The same of a file one line of
// which reads otherwise.
TEST_F(CreateTest, AFileTheWriterRendersOtherwiseIsRewrittenWithTheTaskIn) {
  const std::string canonical_task =
      R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Mow"})"
      "\n";
  // Parses to an ordinary task but is not what the writer would produce: it has extra spaces, and
  // the hyphen is written as an escape. Being a raw string, it puts the backslash and its digits
  // into the file as they stand.
  const std::string odd_task =
      R"({ "type" : "task", "id":"0000000c","parent":"0000000a","state":"TODO","title":"Dig \u002d deep"})"
      "\n";
  const std::string head =
      std::string(kMeta) +
      R"({"type":"section","id":"0000000a","title":"Inbox"})"
      "\n";
  for (const std::string& library :
       {head + odd_task + canonical_task, head + canonical_task + odd_task,
        std::string(" ") + head + odd_task}) {
    SCOPED_TRACE(library);
    lib_.WriteLive(library);
    const MutationResult result = Create(Titled("Call"));
    ASSERT_EQ(result.Status, "ok") << ::testing::PrintToString(result.Errors);
    const std::string line = LineOf(result.TouchedIDs.at(0));
    std::string live = lib_.Live().value_or("");
    const size_t at = live.find(line);
    ASSERT_NE(at, std::string::npos);
    // With the new line and its line break cut out, what remains must equal the old records
    // rendered by the writer, which shows that no other record was changed or moved. The "?" makes
    // a failed Dump a mismatch.
    live.erase(at, line.size() + 1);
    EXPECT_EQ(live, record::Dump(record::Parse(library).Records).value_or("?"));
    // The task goes after the Inbox's last task.
    EXPECT_EQ(at + line.size() + 1, lib_.Live().value_or("").size());
    EXPECT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome, "ok");
    // Undo has to restore the original bytes, odd spacing included, and not the writer's rendering
    // of the same records.
    EXPECT_EQ(lib_.Live(), library);
  }
}

// The blank title is a fault in all three creates, so the status shows which check came first. The
// file's validity and its schema version are both answered before the command is looked at.
TEST_F(CreateTest, ChecksTheFilesBeforeTheCommand) {
  // A bad library wins over a bad command.
  lib_.WriteLive(std::string(kMeta) +
                 R"({"type":"task","id":"0000000a","state":"TODO"}
)");
  MutationResult invalid = Create(Titled(" "));
  EXPECT_EQ(invalid.Status, "store_invalid");
  EXPECT_THAT(invalid.Errors, ElementsAre(HasSubstr("title")));

  lib_.WriteLive("{\"type\":\"meta\",\"version\":3}\n");
  MutationResult schema = Create(Titled(" "));
  EXPECT_EQ(schema.Status, "unsupported_schema");
  EXPECT_THAT(schema.Errors,
              ElementsAre("unsupported meta version 3 (expected 2)"));

  // An empty live file is not a fault, so the command's own refusal comes through, and no Inbox is
  // written on behalf of a refused create.
  lib_.WriteLive("");
  MutationResult blank = Create(Titled(" "));
  EXPECT_EQ(blank.Status, "invalid");
  EXPECT_THAT(blank.Errors, ElementsAre("title cannot be blank"));
  EXPECT_EQ(lib_.Live(), "");
}

TEST_F(CreateTest, WritesEveryGivenField) {
  CreateCommand command = Titled("Review");
  command.Priority = "A";
  command.Tags = {"@desk", "x"};
  command.Deferred = true;
  command.Scheduled = temporal::Value{*temporal::ParseDate("2025-01-06"),
                                      "09:30", "Europe/Paris", 1};
  command.HasScheduled = true;
  command.Deadline = Day("2025-01-10");
  command.HasDeadline = true;
  command.Recurrence = "+1w";
  command.RecurAnchor = "scheduled";
  command.Links = {{"https://a.example/x", "Spec"}, {"https://b.example", ""}};
  command.Checklist = checklist::FromTitles({"one", "two"});
  MutationResult result = Create(command);
  ASSERT_EQ(result.Status, "ok") << ::testing::PrintToString(result.Errors);
  EXPECT_EQ(
      LineOf(result.TouchedIDs.at(0)),
      R"({"type":"task","id":"00000001","parent":"00000000","state":"TODO","priority":"A","title":"Review","tags":["@desk","x","defer"],"scheduled":"2025-01-06","scheduled_time":{"local":"09:30","timezone":"Europe/Paris","fold":1},"deadline":"2025-01-10","recur":"+1w","recur_anchor":"scheduled","links":[{"url":"https://a.example/x","label":"Spec"},{"url":"https://b.example"}],"checklist":[{"title":"one"},{"title":"two"}],"body":"Captured [2025-01-02].","updated":"2025-01-02T10:00:00Z#dev"})");

  CreateCommand proposal = Titled("Idea");
  proposal.State = "PROPOSED";
  proposal.ProposedBy = record::Proposer{"scout", "agent"};
  proposal.Deadline = Day("2025-02-01");
  proposal.HasDeadline = true;
  proposal.Lead = "3d";
  MutationResult proposed = Create(proposal);
  ASSERT_EQ(proposed.Status, "ok") << ::testing::PrintToString(proposed.Errors);
  EXPECT_EQ(
      LineOf(proposed.TouchedIDs.at(0)),
      R"({"type":"task","id":"00000002","parent":"00000000","state":"PROPOSED","title":"Idea","deadline":"2025-02-01","lead":"3d","proposed_by":{"name":"scout","kind":"agent"},"body":"Captured [2025-01-02].","updated":"2025-01-02T10:00:00Z#dev"})");
}

// A library large enough that its copy may be spread over the pool.
std::string ManyTasks() {
  // The ids start with "a", which keeps them clear of the pinned sequence counting up from
  // 00000000, so the new task gets the same id in each copy of this library.
  std::string text = std::string(kMeta) +
                     R"({"type":"section","id":"a0000000","title":"Inbox"}
)";
  for (int i = 1; i <= 1500; ++i) {
    text += absl::StrFormat(
        R"({"type":"task","id":"a%07d","parent":"a0000000","state":"TODO","title":"Task %d","tags":["t%d"]})"
        "\n",
        i, i, i % 7);
  }
  return text;
}

// Both libraries get the same text, ids and clock, so any difference in the result could come only
// from the other thread at a lock.
TEST(CreateBesideLockTakers, WritesWhatItWritesAlone) {
  const std::string text = ManyTasks();
  auto create = [&](Library& lib) {
    lib.PinIDs();
    lib.PinStamps(absl::CivilSecond(2025, 1, 2, 10, 0, 0));
    lib.WriteLive(text);
    return CreateTask(lib.store(), Titled("Call the plumber"), kToday);
  };
  Library alone;
  const MutationResult by_itself = create(alone);
  ASSERT_EQ(by_itself.Status, "ok")
      << ::testing::PrintToString(by_itself.Errors);

  // Another thread holds a library lock all through the second create.
  Library other;
  // The lock is held on a library of its own. Were it the one being written, the create would wait
  // for a lock that is released only after the create returns.
  other.WriteLive(text);
  Library beside;
  std::promise<void> held;
  std::promise<void> done;
  std::thread holder([&] {
    testing::UnderExclusiveLock(other.store(),
                                [&](const internal::ExclusiveLockHeld&) {
                                  held.set_value();
                                  done.get_future().wait();
                                  return 0;
                                });
  });
  // Waits until the lock is really held; otherwise the create might run before the other thread
  // got there and test nothing.
  held.get_future().wait();
  const MutationResult with_others = create(beside);
  // The holder is released and joined before any assertion that can leave the test, because
  // destroying a thread that is still joinable ends the program.
  done.set_value();
  holder.join();

  ASSERT_EQ(with_others.Status, "ok")
      << ::testing::PrintToString(with_others.Errors);
  EXPECT_EQ(with_others.TouchedIDs, by_itself.TouchedIDs);
  EXPECT_EQ(beside.Live(), alone.Live());
  EXPECT_THAT(alone.Live().value_or(""), HasSubstr("Call the plumber"));
}

// The calling thread's own hold is not counted, so the answer is false until a second thread
// arrives. The waiter is started inside the callback, while the exclusive lock is held, so its
// shared lock cannot be granted yet.
TEST(OthersAtLock, SeesThreadsHoldingOrWaitingForALibraryLock) {
  Library lib;
  lib.WriteLive(std::string(kMeta));
  std::thread waiter;
  std::atomic<bool> got{false};
  testing::UnderExclusiveLock(
      lib.store(), [&](const internal::ExclusiveLockHeld&) {
        EXPECT_FALSE(internal::othersAtLock()) << "the holder alone";
        waiter = std::thread([&] {
          const absl::Status s = internal::withFileLock<LockKind::kShared>(
              lib.store(), [&](const internal::LockHeld&) {
                got = true;
                return absl::OkStatus();
              });
          EXPECT_TRUE(s.ok()) << s;
        });
        const absl::Time deadline = absl::Now() + absl::Seconds(10);
        // The waiter needs a moment to reach the lock, so the count is polled. The deadline turns
        // a count that never rises into a failed expectation instead of an endless loop.
        while (!internal::othersAtLock() && absl::Now() < deadline) {
          absl::SleepFor(absl::Milliseconds(1));
        }
        EXPECT_TRUE(internal::othersAtLock()) << "a reader waiting";
        EXPECT_FALSE(got);
        return 0;
      });
  // Joined only after the exclusive lock is let go: inside the callback the join would wait for a
  // thread that is itself waiting for this lock.
  waiter.join();
  EXPECT_TRUE(got);
  // Those gone are no longer counted.
  testing::UnderExclusiveLock(lib.store(),
                              [&](const internal::ExclusiveLockHeld&) {
                                EXPECT_FALSE(internal::othersAtLock());
                                return 0;
                              });
}

// Deferring adds the "defer" tag only when it is not there yet, and a task without any date starts
// in INBOX.
TEST(NormalizeCreate, Defaults) {
  CreateCommand command = Titled("T");
  command.Deferred = true;
  command.Tags = {"defer", "x"};
  internal::NormalizedCreate n = internal::normalizeCreate(command, kToday);
  EXPECT_THAT(n.Messages, IsEmpty());
  EXPECT_THAT(n.Command.Tags, ElementsAre("defer", "x"));
  EXPECT_EQ(n.Command.State, "INBOX");
  EXPECT_FALSE(n.Command.HasScheduled);

  command = Titled("T");
  command.Recurrence = "+1w";
  n = internal::normalizeCreate(command, kToday);
  EXPECT_THAT(n.Messages, IsEmpty());
  EXPECT_TRUE(n.Command.HasScheduled);
  EXPECT_EQ(n.Command.Scheduled, Day("2025-01-02"));
  EXPECT_EQ(n.Command.State, "TODO");

  // With a lead the first occurrence is the next one, for the lead to open.
  command.Lead = "2d";
  // The command itself was left unchanged by the call before, so the scheduled day is worked out
  // anew and not carried over.
  n = internal::normalizeCreate(command, kToday);
  EXPECT_THAT(n.Messages, IsEmpty());
  // One week after 2025-01-02. A lead of two days before that opens on 2025-01-07, whereas with
  // today as the first occurrence it would already have opened.
  EXPECT_EQ(n.Command.Scheduled, Day("2025-01-09"));

  // Without a day of today there is no first occurrence to give.
  n = internal::normalizeCreate(command, "2025-1-2");
  // The text lacks the leading zeros of YYYY-MM-DD and so gives no day. The rule is still set, but
  // with no date filled in the state falls back to INBOX.
  EXPECT_FALSE(n.Command.HasScheduled);
  EXPECT_EQ(n.Command.State, "INBOX");

  command = Titled("T");
  command.Deadline = Day("2025-03-01");
  command.HasDeadline = true;
  EXPECT_EQ(internal::normalizeCreate(command, kToday).Command.State, "TODO");
}

TEST(NormalizeCreate, TrimsTitlesAsTheyAreStored) {
  // The blanks of stored titles: space, tab, line breaks, vertical tab, form
  // feed and NUL; other white space is part of the title.
  constexpr char kPadded[] = "\0 Pay rent\t\v\f\r\n\0";
  const struct {
    std::string Given;
    std::string Stored;
  } cases[] = {
      {std::string(kPadded, sizeof(kPadded) - 1), "Pay rent"},
      {"\xc2\xa0Pay rent", "\xc2\xa0Pay rent"},
      {"Pay rent\xe3\x80\x80", "Pay rent\xe3\x80\x80"},
  };
  for (const auto& c : cases) {
    internal::NormalizedCreate n =
        internal::normalizeCreate(Titled(c.Given), kToday);
    EXPECT_THAT(n.Messages, IsEmpty()) << c.Stored;
    EXPECT_EQ(n.Command.Title, c.Stored);
  }
  // A title made only of such blanks is empty after trimming and is refused like a missing one.
  // The explicit length keeps the leading NUL from ending the string.
  EXPECT_THAT(internal::normalizeCreate(Titled(std::string("\0\t", 2)), kToday)
                  .Messages,
              ElementsAre("title cannot be blank"));
}

// The whole list is compared, so a case fails on an extra message or a changed order as well as on
// a missing one.
TEST(NormalizeCreate, CollectsEveryMessageInOrder) {
  const std::string kGate =
      "a lead time of 3 days hides this task before its date — carrying a "
      "deadline AND an available-from date beside it would leave a second, "
      "ignored gate. Clear one of them (`zorvil undate <ref> --kind "
      "scheduled`, or `zorvil lead <ref> off`).";
  // One more than the limit of 50, and all with the same URL. Only the count is reported for them,
  // so that check comes before the one for duplicates and ends the checking of links.
  std::vector<links::FormalLink> many(51, {"https://a.example", ""});
  struct Case {
    const char* Name;
    CreateCommand Command;
    std::vector<std::string> Messages;
  } cases[] = {
      {"blank title, lower-case priority",
       [] {
         CreateCommand c = Titled(" \t");
         c.Priority = "a";
         return c;
       }(),
       {"title cannot be blank", "priority must be A, B, C, or nil"}},
      {"state, place and rule",
       [] {
         // Faults in different fields add up. The anchor alone gives two messages: its value is
         // not allowed, and the unreadable rule "weekly" does not count as a rule for it to belong
         // to.
         CreateCommand c = Titled("T");
         c.State = "done";
         c.Project = "P";
         c.ParentID = "0000000a";
         c.Recurrence = "weekly";
         c.RecurAnchor = "deadline";
         c.Lead = "soon";
         return c;
       }(),
       {"invalid task state", "project and parent_id cannot both be supplied",
        "invalid recurrence cookie",
        "recur_anchor must be scheduled or omitted",
        "recur_anchor requires recur",
        "invalid lead time (expected a span like 3w, 2d, 1m, 1y)"}},
      {"rule on a closed task",
       [] {
         // The rule itself is valid here; it is the closed state that rules it out.
         CreateCommand c = Titled("T");
         c.State = "DONE";
         c.Recurrence = "+1w";
         return c;
       }(),
       {"can't set recurrence on a DONE task"}},
      {"rule beyond the stored years",
       [] {
         // The next occurrence is checked as well as the given date: 9999-12-30 plus seven days is
         // 10000-01-06, whose year has five digits.
         CreateCommand c = Titled("T");
         c.Recurrence = "+1w";
         c.Deadline = Day("9999-12-30");
         c.HasDeadline = true;
         return c;
       }(),
       {"recurrence would roll to 10000-01-06, outside the four-digit years "
        "dates are stored with"}},
      {"lead without a date",
       [] {
         // There is no rule either, so no scheduled date is filled in and the lead has nothing to
         // count back from.
         CreateCommand c = Titled("T");
         c.Lead = "2d";
         return c;
       }(),
       {"a lead time needs a date to hide before — add a deadline or an "
        "available-from date first"}},
      {"lead with two dates",
       [] {
         // A lead works with one date only. Either of these alone would do, but both together are
         // refused instead of one being preferred.
         CreateCommand c = Titled("T");
         c.Lead = "3d";
         c.Deadline = Day("2025-03-01");
         c.HasDeadline = true;
         c.Scheduled = Day("2025-02-01");
         c.HasScheduled = true;
         return c;
       }(),
       {kGate}},
      {"lead opening before year 0",
       [] {
         // One year before 0000-06-01 lies before year 0. The message names the deadline, since
         // the opening day could not be written as a date.
         CreateCommand c = Titled("T");
         c.Lead = "1y";
         c.Deadline = Day("0000-06-01");
         c.HasDeadline = true;
         return c;
       }(),
       {"a lead of 1 year would open before 0000-06-01, outside the "
        "four-digit years dates are stored with"}},
      {"too many links",
       [&] {
         CreateCommand c = Titled("T");
         c.Links = many;
         return c;
       }(),
       {"links may contain at most 50 entries"}},
      {"link problems, first one only",
       [] {
         // The second link has a fault of its own in its ftp scheme, but checking stops at the
         // first link's label, which begins with a blank.
         CreateCommand c = Titled("T");
         c.Links = {{"https://a.example", " x"}, {"ftp://b.example", ""}};
         return c;
       }(),
       {"link label must be non-empty, trimmed single-line text"}},
      {"repeated link",
       [] {
         // Links are the same when their URLs are; the differing labels do not make them two.
         CreateCommand c = Titled("T");
         c.Links = {{"https://a.example", ""}, {"https://a.example", "A"}};
         return c;
       }(),
       {"duplicate formal link URL: https://a.example"}},
      {"long checklist",
       [] {
         // One item over the maximum. Each is given a title so that the count is the only thing
         // wrong.
         CreateCommand c = Titled("T");
         c.Checklist.resize(501);
         for (checklist::Item& item : c.Checklist) item.Title = "i";
         return c;
       }(),
       {"checklist has 501 items (maximum 500)"}},
      {"proposer on accepted work",
       [] {
         // No state is given, so the default INBOX applies, and that counts as accepted work.
         CreateCommand c = Titled("T");
         c.ProposedBy = record::Proposer{"scout", ""};
         return c;
       }(),
       {"proposed_by is only for a PROPOSED task"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::normalizeCreate(c.Command, kToday).Messages, c.Messages)
        << c.Name;
  }
}

}  // namespace
}  // namespace zorvil::store
