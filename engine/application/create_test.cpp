/*
 * Checks what a capture request has become by the time it reaches the store. Most tests run
 * CreateTask over a fake store and compare the recorded command, the answer or the call log, while
 * PrepareCreateTask is also called directly. The last test uses real files instead, to see the
 * task and its history entry on disk.
 */
#include "application/create.h"

#include <memory>
#include <string>
#include <vector>

#include "application/command_test_util.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using testing::AppOver;
using testing::BaseFake;
using ::testing::ElementsAre;
using testing::FactoryOf;
using ::testing::IsEmpty;
using testing::Script;
using testing::StatusOf;

// Each test gets a new fixture, so the log and the recorded commands start out empty. BaseFake is
// enough, because creating needs no further capability.
class CreateTaskTest : public ::testing::Test {
 protected:
  // Declared before the application, whose initializer passes this pointer to the factory; members
  // are set up in the order of their declaration.
  std::shared_ptr<Script> s_ = std::make_shared<Script>();
  std::unique_ptr<Application> office_ =
      AppOver(FactoryOf<BaseFake>(s_), "@office", nullptr,
              {{"gh", "https://git.example.com/%s"}});

  // The command the store received last.
  const store::CreateCommand& sent() const { return s_->Created.back(); }
};

TEST_F(CreateTaskTest, TheHostContextLeadsTheTagsUnlessTheTaskIsProposed) {
  // The host context comes last in the request, so the expected lists show both that it moves to
  // the front and that it is not repeated.
  const std::vector<std::string> tags = {"home", "@work", "@office"};
  struct Case {
    std::string State;
    std::optional<bool> Apply;
    std::vector<std::string> Want;
  } cases[] = {
      {"", std::nullopt, {"@office", "@work", "home"}},
      {" proposed ", std::nullopt, tags},
      {"proposed", true, {"@office", "@work", "home"}},
      {"TODO", false, tags},
  };
  // The explicit choice is tried against the state in both directions. Where the context is not
  // applied, the tags have to arrive in their original order.
  for (const Case& c : cases) {
    CreateCommand command;
    command.Title = "T";
    command.Tags = tags;
    command.State = c.State;
    command.ApplyHostContext = c.Apply;
    EXPECT_EQ(StatusOf(CreateTask(*office_, nullptr, command)), "ok");
    EXPECT_EQ(sent().Tags, c.Want) << c.State;
  }

  // Without a host context nothing changes; preparing twice adds it once.
  std::unique_ptr<Application> plain = AppOver(FactoryOf<BaseFake>(s_));
  CreateCommand command;
  command.Tags = {"home"};
  EXPECT_EQ(PrepareCreateTask(*plain, command).Tags, command.Tags);
  CreateCommand twice =
      PrepareCreateTask(*office_, PrepareCreateTask(*office_, command));
  EXPECT_THAT(twice.Tags, ElementsAre("@office", "home"));
  // The command is passed by value, so the mark is set on the copy and the caller's own stays
  // unprepared.
  EXPECT_FALSE(command.prepared);
}

TEST_F(CreateTaskTest, LinksAreExpandedAndATrailingAddressLeavesTheTitle) {
  CreateCommand command;
  command.Title = "Read https://example.com/a";
  EXPECT_EQ(StatusOf(CreateTask(*office_, nullptr, command)), "ok");
  EXPECT_EQ(sent().Title, "Read");
  EXPECT_THAT(sent().Links,
              ElementsAre(links::FormalLink{"https://example.com/a", ""}));

  command.Title = "Review";
  // One link per path: an empty label is filled with the shorthand, a given label survives, and an
  // unknown prefix passes through as it is.
  command.Links = {{"gh:42", ""}, {"gh:7", "seven"}, {"nope:1", ""}};
  EXPECT_EQ(StatusOf(CreateTask(*office_, nullptr, command)), "ok");
  EXPECT_THAT(
      sent().Links,
      ElementsAre(links::FormalLink{"https://git.example.com/42", "gh:42"},
                  links::FormalLink{"https://git.example.com/7", "seven"},
                  links::FormalLink{"nope:1", ""}));
}

TEST_F(CreateTaskTest, DatesAndBodyAreReadBeforeAnythingIsWritten) {
  temporal::Value zoneOnly;
  zoneOnly.Date = temporal::Date{2024, 3, 1};
  zoneOnly.Timezone = "Europe/Paris";
  // Wrong in three ways at once: a zone without a time, a day that February does not have, and a
  // body next to notes. Only the two date messages are expected, the scheduled one first.
  CreateCommand command;
  command.Title = "T";
  command.ScheduledTime = zoneOnly;
  command.Deadline = "2024-02-30";
  command.Body = "a";
  command.Notes = {"b"};
  Outcome refused = CreateTask(*office_, nullptr, command);
  EXPECT_EQ(StatusOf(refused), "invalid");
  EXPECT_THAT(refused.Errors,
              ElementsAre("scheduled_time time zone requires a local time",
                          "deadline must be an ISO date"));

  // With the dates gone, the clash of body and notes is what remains to be refused.
  command.ScheduledTime.reset();
  command.Deadline.clear();
  refused = CreateTask(*office_, nullptr, command);
  EXPECT_THAT(refused.Errors,
              ElementsAre("body and notes cannot both be supplied"));
  // Covers both refused calls above, as the log is shared and has not been cleared.
  EXPECT_THAT(s_->Calls, IsEmpty());

  // A time object wins over the date text of its field.
  temporal::Value timed = zoneOnly;
  // The local time is what the zone was missing, so the same value is now accepted.
  timed.LocalTime = "09:30";
  command.ScheduledTime = timed;
  command.Scheduled = "not a date";
  // 2024 is a leap year, so this day exists, unlike the 30th tried above.
  command.Deadline = "2024-02-29";
  command.Notes.clear();
  command.Body = "one\n\nthree\r";
  auto op = NewOperationContext("op", "api", "");
  ASSERT_TRUE(op.ok());
  // The operation has its own day, 2024-02-20. The log line below has to show it in place of the
  // application's 2025-03-14.
  const OperationContext later =
      op->WithTemporalContext(testing::NoonUTC(2024, 2, 20));
  EXPECT_EQ(StatusOf(CreateTask(*office_, &later, command)), "ok");
  EXPECT_THAT(s_->Calls, ElementsAre("create T 2024-02-20"));
  EXPECT_TRUE(sent().HasScheduled);
  EXPECT_EQ(sent().Scheduled, timed);
  EXPECT_TRUE(sent().HasDeadline);
  EXPECT_EQ(sent().Deadline.Date, (temporal::Date{2024, 2, 29}));
  EXPECT_TRUE(sent().Deadline.AllDay());
  // The empty middle line and the carriage return have to survive the split.
  EXPECT_THAT(sent().Notes, ElementsAre("one", "", "three\r"));
}

// Uses the engine's own store from the request to the files, so it also covers the write that the
// fakes leave out.
TEST(CreateTaskOnDisk, TheNewTaskIsWrittenWithItsHistoryLabel) {
  atomic::testing::TempDir dir;
  atomic::testing::WriteFile(dir / "tasks.jsonl",
                             R"({"type":"meta","version":2}
{"type":"section","id":"00000001","title":"Inbox"}
)");
  const std::string path = dir.path();
  std::unique_ptr<Application> app = testing::DiskApp(path, "@desk");
  CreateCommand command;
  command.Title = "Read https://example.com/a";
  command.Tags = {"home"};
  command.Deadline = "2025-03-20";
  const Outcome made = CreateTask(*app, nullptr, command);
  ASSERT_EQ(StatusOf(made), "ok") << made.FirstError();
  // An assertion, because the id is read from this list just below.
  ASSERT_EQ(made.TouchedIDs.size(), 1u);
  const std::string live = atomic::testing::ReadFile(dir / "tasks.jsonl");
  EXPECT_NE(live.find(made.TouchedIDs[0]), std::string::npos);
  EXPECT_NE(live.find("\"@desk\""), std::string::npos) << live;
  EXPECT_NE(live.find("https://example.com/a"), std::string::npos);
  EXPECT_NE(live.find("2025-03-20"), std::string::npos);
  // A new handle is asked, so the label has to come from what the write left on disk. The cast to
  // a reference throws if the handle cannot plan history.
  std::optional<store::HistoryPeek> peek =
      dynamic_cast<HistoryPlanner&>(*app->NewStore()).PeekHistory();
  // The label has the title after lifting, without the address.
  EXPECT_EQ(peek->Undo, "capture: Read");
}

}  // namespace
}  // namespace zorvil::application
