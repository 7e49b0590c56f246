// The test notification and the delivery warning, the check that looks for
// the test among the shown notifications, and one task's alert preview with
// its texts.
#include "reminders/delivery_check.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/files.h"
#include "engine/backend_error.h"
#include "reminders/task_preview.h"
#include "testing/fake_reminder_center.h"
#include "testing/run_task.h"

namespace orvanta::reminders {
namespace {

using testing::FakeReminderCenter;
using testing::runTask;
using testing::waitUntil;
using Status = TaskReminderPreview::Event::Status;

constexpr char kNamespace[] = "0123456789abcdef01234567";
// Spelled out instead of calling testIdentifier, so a change to the id's form fails these tests.
const std::string kTestId = std::string("orvanta.check.") + kNamespace;
const QString kNotReady = QStringLiteral(
    "Turn on reminders and allow notifications before sending a test.");

absl::Time utc(int y, int m, int d, int h, int min, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, min, s),
                         absl::UTCTimeZone());
}

// No moment gives no clock time, which leaves the item's field unset. The local text is 10:00
// whatever the moment, so the expected alert times can only come from the instant.
std::optional<engine::ClockTime> at(std::optional<absl::Time> moment) {
  if (!moment.has_value()) return std::nullopt;
  return engine::ClockTime{
      .local = "10:00",
      .effectiveTimezone = "UTC",
      .instant =
          absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", *moment, absl::UTCTimeZone()),
      .timezone = "UTC"};
}

engine::Item task(std::optional<absl::Time> start,
                  std::optional<absl::Time> deadline = std::nullopt) {
  engine::Item item;
  item.id = "1a2b3c4d";
  item.title = "Call the plumber";
  item.state = "TODO";
  item.scheduledTime = at(start);
  item.deadlineTime = at(deadline);
  return item;
}

// Both centres scripted: the service's own and the desktop's.
class DeliveryCheckTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a usable folder.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // A cancelled sleep ends on the event loop: let the checks' runs end.
  void TearDown() override { QCoreApplication::processEvents(); }

  void setSettings(const ReminderPreferences& settings) {
    core::makeFolders(store_.root());
    store_.write(settings);
  }

  // Each call builds a new service over the same store, centre and clock, so settings written
  // later are seen by services made earlier. The task loader returns nothing because sendTest
  // never asks for tasks.
  ReminderService service() {
    return ReminderService(
        store_, own_,
        []() -> QCoro::Task<std::vector<engine::Item>> { co_return {}; },
        clock_);
  }

  // Returns the message sendTest failed with. If nothing is thrown the result is a null string,
  // which differs from the expected texts; an exception of another type is not caught here and
  // fails the test.
  QString refusal() {
    try {
      runTask(service().sendTest(*system_, utc(2025, 3, 9, 14, 30)));
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e.status(), 0);
      return e.message();
    }
    return {};
  }

  // Declared before store_, whose initializer reads its path; members are built in this order.
  QTemporaryDir dir_;
  ReminderStore store_{QString::fromLatin1(kNamespace), dir_.path()};
  std::shared_ptr<FakeReminderCenter> own_ =
      std::make_shared<FakeReminderCenter>();
  // Shared, because the check and its run hold their own references to the centre.
  std::shared_ptr<FakeReminderCenter> system_ =
      std::make_shared<FakeReminderCenter>();
  // The 700 ms show that the fire time is cut to a whole second: with the fraction kept it would
  // be 14:30:06.7.
  core::FakeClock clock_{utc(2025, 3, 9, 14, 30) + absl::Milliseconds(700)};
};

TEST_F(DeliveryCheckTest, TestNotificationFiresSixWholeSecondsOnAndReplaces) {
  // Sound is on by default, as the second send below shows, so turning it off proves that the
  // setting reaches the alert.
  setSettings({.enabled = true, .sound = false});
  // An earlier test still pending and one still shown.
  system_->pending.push_back({.id = kTestId, .fire = utc(2025, 3, 9, 14, 0)});
  system_->delivered.push_back({.id = kTestId, .fire = utc(2025, 3, 9, 13, 0)});

  const ReminderTestReceipt receipt = runTask(service().sendTest(
      *system_, utc(2025, 3, 9, 14, 30) + absl::Milliseconds(700)));
  EXPECT_EQ(receipt,
            (ReminderTestReceipt{ReminderTestReceipt::State::kScheduled,
                                 utc(2025, 3, 9, 14, 30, 6)}));
  // Only the second list, the one for shown alerts, names the test. The pending one needs no
  // removal, since the addition takes its place.
  ASSERT_EQ(system_->removals.size(), 1u);
  EXPECT_EQ(system_->removals[0], (FakeReminderCenter::Removal{{}, {kTestId}}));
  const ReminderAlert expected{.id = kTestId,
                               .fire = utc(2025, 3, 9, 14, 30, 6),
                               .title = "Orvanta test",
                               .body = "This is how a reminder will appear.",
                               .sound = false};
  EXPECT_EQ(system_->added, std::vector<ReminderAlert>{expected});
  // One entry, not two: the alert pending for 14:00 was replaced, and the checks below show that
  // the new one took its place.
  ASSERT_EQ(system_->pending.size(), 1u);
  EXPECT_EQ(system_->pending[0].id, expected.id);
  EXPECT_EQ(system_->pending[0].fire, expected.fire);
  EXPECT_EQ(system_->pending[0].title, expected.title);
  EXPECT_EQ(system_->pending[0].body, expected.body);
  EXPECT_EQ(system_->pending[0].sound, expected.sound);
  EXPECT_TRUE(system_->delivered.empty());
  // The service's own centre is not the one asked.
  EXPECT_EQ(own_->authorizationReads, 0);
  EXPECT_TRUE(own_->added.empty());

  // Without a moment the clock's time is taken; titles shown change nothing.
  setSettings({.enabled = true, .showTitles = true});
  // The clock still stands at 14:30:00.7, so the fire time is the same as with the explicit moment
  // above.
  EXPECT_EQ(runTask(service().sendTest(*system_)).fire,
            utc(2025, 3, 9, 14, 30, 6));
  EXPECT_EQ(system_->added.back().body, "This is how a reminder will appear.");
  EXPECT_TRUE(system_->added.back().sound);
}

TEST_F(DeliveryCheckTest, TestNotificationRefusals) {
  setSettings({.enabled = false});
  EXPECT_EQ(refusal(), kNotReady);
  // With reminders off the refusal comes before the centre is asked.
  EXPECT_EQ(system_->authorizationReads, 0);

  setSettings({.enabled = true});
  for (const ReminderAuthorization denied :
       {ReminderAuthorization::kDenied, ReminderAuthorization::kNotDetermined,
        ReminderAuthorization::kUnavailable}) {
    system_->authorization = denied;
    EXPECT_EQ(refusal(), kNotReady) << rawValue(denied);
  }
  // No refusal got as far as the removal, so a test shown earlier stays in the list when a new one
  // is not allowed.
  EXPECT_TRUE(system_->removals.empty());

  // A failed addition passes its error on; the shown test is gone already.
  system_->authorization = ReminderAuthorization::kAuthorized;
  // The fake fails the addition of this id, which comes after the removal in sendTest.
  system_->failing.insert(kTestId);
  system_->delivered.push_back({.id = kTestId});
  EXPECT_EQ(refusal(), system_->addError);
  EXPECT_TRUE(system_->delivered.empty());
}

TEST(DeliveryWarning, SentencesInOrder) {
  // The base for the rows below: nothing hides or delays an alert, so no sentence is due.
  const ReminderDelivery fine{
      .banners = true, .sounds = true, .notificationCenter = true};
  struct Case {
    bool sound;
    ReminderDelivery delivery;
    std::optional<QString> warning;
  };
  // Banners are off here too, yet only the sentence on permission is expected: it takes the place
  // of the one on banners.
  ReminderDelivery provisional = fine;
  provisional.provisional = true;
  provisional.banners = false;
  // Banners and sounds are left at their defaults, which are off. The two rows that use this
  // differ only in the library's own sound setting, which decides whether the system's sounds
  // matter.
  ReminderDelivery allOff{.scheduledDelivery = true};
  ReminderDelivery soundsOff = fine;
  soundsOff.sounds = false;
  // A notification centre or lock screen that is switched off has no sentence of its own, so no
  // warning is expected.
  ReminderDelivery hidden = fine;
  hidden.notificationCenter = false;
  hidden.lockScreen = false;
  const Case cases[] = {
      {true, provisional,
       QStringLiteral("Orvanta only has permission to send notifications "
                      "without alerts.")},
      {true, allOff,
       QStringLiteral("Banners are off in notification settings. Notification "
                      "sounds are off in system settings. Scheduled delivery "
                      "can delay reminders until your next summary.")},
      {false, allOff,
       QStringLiteral("Banners are off in notification settings. Scheduled "
                      "delivery can delay reminders until your next summary.")},
      {false, soundsOff, std::nullopt},
      {true, fine, std::nullopt},
      {true, hidden, std::nullopt},
  };
  for (const Case& c : cases) {
    // The expected warning is printed with a failure, as the rows have no names.
    EXPECT_EQ(deliveryWarning(c.sound, c.delivery), c.warning)
        << c.warning.value_or("none").toStdString();
  }
}

TEST_F(DeliveryCheckTest, CheckFindsTheTestAmongShownOnes) {
  setSettings({.enabled = true});
  DeliveryCheck check(service(), system_, clock_);
  int changes = 0;
  QObject::connect(&check, &DeliveryCheck::changed, [&] { ++changes; });
  check.start();
  // start() sets this before it returns, without waiting for the event loop.
  EXPECT_TRUE(check.checking());
  // The run sets this feedback and begins its 5 s sleep in one stretch, so when the wait ends the
  // clock already has a sleeper to wake.
  ASSERT_TRUE(waitUntil([&] { return check.feedback().has_value(); }));
  EXPECT_EQ(check.feedback(), testSentText());
  EXPECT_TRUE(check.checking());
  check.start();  // a second press while it runs does nothing
  EXPECT_EQ(system_->added.size(), 1u);

  // Shown at its moment, but under another fire first: not the test.
  system_->delivered.push_back(
      {.id = kTestId, .fire = utc(2025, 3, 9, 14, 30, 7)});
  // The look happens inside advance(), so the reads can be counted directly after it. The shown
  // alert has the right id but fires one second late, so the check goes on.
  clock_.advance(absl::Seconds(5));
  EXPECT_EQ(system_->deliveredReads, 1);
  EXPECT_TRUE(check.checking());
  // Now both id and fire agree with the receipt, and the second look, 6 s after the sending, ends
  // the check.
  system_->delivered.back().fire = utc(2025, 3, 9, 14, 30, 6);
  clock_.advance(absl::Seconds(1));
  EXPECT_EQ(system_->deliveredReads, 2);
  EXPECT_FALSE(check.checking());
  EXPECT_TRUE(check.confirmed());
  EXPECT_EQ(check.feedback(), testDeliveredText());
  // The run ended at the match and left no sleep behind.
  EXPECT_EQ(clock_.sleepers(), 0u);
  // At least three changes: the start, the test sent and the test found.
  EXPECT_GE(changes, 3);
}

TEST_F(DeliveryCheckTest, CheckGivesUpAfterTheEighthLook) {
  setSettings({.enabled = true});
  DeliveryCheck check(service(), system_, clock_);
  check.start();
  ASSERT_TRUE(waitUntil([&] { return check.feedback().has_value(); }));
  // A single advance also wakes the sleeps begun while it runs. Looks fall at 5, 6 and so on up to
  // 12 s, which makes eight.
  clock_.advance(absl::Seconds(5) + absl::Seconds(7));
  EXPECT_EQ(system_->deliveredReads, 8);
  // After the eighth look the run sleeps one more second before it gives up, so the outcome is
  // still open.
  EXPECT_TRUE(check.checking());
  EXPECT_EQ(check.feedback(), testSentText());
  clock_.advance(absl::Seconds(1));
  // The last second brings the outcome but no ninth look.
  EXPECT_EQ(system_->deliveredReads, 8);
  EXPECT_FALSE(check.checking());
  EXPECT_FALSE(check.confirmed());
  EXPECT_EQ(check.feedback(), testNotSeenText());

  // A new press starts over.
  check.start();
  EXPECT_TRUE(check.checking());
  // start() cleared the old outcome, so this text can only come from the second run.
  ASSERT_TRUE(waitUntil([&] { return check.feedback() == testSentText(); }));
  EXPECT_EQ(system_->added.size(), 2u);
}

TEST_F(DeliveryCheckTest, CheckFailuresEndAsFeedback) {
  setSettings({.enabled = false});
  DeliveryCheck check(service(), system_, clock_);
  check.start();
  // The refusal comes before any sleep, so the clock needs no advance.
  ASSERT_TRUE(waitUntil([&] { return !check.checking(); }));
  EXPECT_EQ(check.feedback(), kNotReady);
  EXPECT_FALSE(check.confirmed());

  // A lock another process holds: its forty tries on the clock, then its
  // text; nothing is sent.
  setSettings({.enabled = true});
  // Kept in a variable so that the lock stays taken until the test ends; a discarded result would
  // let go of it at once.
  core::FileLock held = runTask(awaitFileLock(
      store_.lockFile(), clock_, {}, {QStringLiteral("open"), QString()}));
  check.start();
  // Forty steps of 50 ms cover 2 s. The loop ends sooner if the check gives up, and its bound
  // keeps a check that never ends from hanging the test.
  for (int i = 0; i < 40 && check.checking(); ++i) {
    clock_.advance(absl::Milliseconds(50));
  }
  EXPECT_FALSE(check.checking());
  EXPECT_EQ(
      check.feedback(),
      QStringLiteral("Orvanta is updating reminders. Try again in a moment."));
  // sendTest runs only once the lock is held, so a failed wait for it leaves the centre untouched.
  EXPECT_TRUE(system_->added.empty());
}

TEST_F(DeliveryCheckTest, DestroyingTheCheckCancelsItQuietly) {
  setSettings({.enabled = true});
  // Held by pointer so that the test can destroy it in the middle of its first sleep.
  auto check = std::make_unique<DeliveryCheck>(service(), system_, clock_);
  check->start();
  ASSERT_TRUE(waitUntil([&] { return check->feedback().has_value(); }));
  EXPECT_EQ(clock_.sleepers(), 1u);
  check.reset();
  // Destruction itself takes the sleeper off the clock, before the event loop runs again.
  EXPECT_EQ(clock_.sleepers(), 0u);
  // A whole check takes 13 s, so 20 s would bring out any look from a run that had survived.
  clock_.advance(absl::Seconds(20));
  EXPECT_EQ(system_->deliveredReads, 0);
}

// A report in which notifications are allowed; tests that need a refusal change the authorization
// afterwards.
ReminderReport report(ReminderPreferences settings,
                      std::vector<ReminderReport::Entry> upcoming = {}) {
  return {.settings = std::move(settings),
          .authorization = ReminderAuthorization::kAuthorized,
          .upcoming = std::move(upcoming)};
}

// A pending entry for the start of the task that task() builds. A preview calls an event scheduled
// only if such an entry agrees with it in task and fire time.
ReminderReport::Entry pendingStart(absl::Time fire) {
  return {.id = "orvanta.reminder.x.start.1a2b3c4d",
          .fire = fire,
          .kind = "start",
          .taskID = "1a2b3c4d"};
}

using Events = std::vector<TaskReminderPreview::Event>;

// With a lead of 15 minutes, a start at 10:00 gives an alert at 9:45. The event is scheduled or
// unconfirmed until 9:45, elapsed from 9:45 on, and gone from 10:00 on, when the task's own moment
// has come.
TEST(TaskPreview, EventsMoveWithTime) {
  const ReminderPreferences on{.enabled = true,
                               .leadMinutes = ReminderLead::kFifteen};
  const absl::Time start = utc(2025, 3, 9, 10, 0);
  const ReminderReport withPending =
      report(on, {pendingStart(utc(2025, 3, 9, 9, 45))});
  struct Case {
    const char* name;
    engine::Item item;
    ReminderReport report;
    absl::Time now;
    Events events;
  };
  // Pending for 9:30, as if the lead had been longer. The event keeps its own 9:45 and is merely
  // unconfirmed.
  ReminderReport otherMoment =
      report(on, {pendingStart(utc(2025, 3, 9, 9, 30))});
  ReminderReport otherTask = withPending;
  // Only this field changes; the entry's id still ends in the first task's id. The row would come
  // out as scheduled if the id were what counted.
  otherTask.upcoming[0].taskID = "00000000";
  ReminderPreferences summary = on;
  summary.summaryTime = "08:00";
  // Has a timed start as well as two plain dates, with a summary hour set. Only the timed start
  // may give an event.
  engine::Item allDay = task(start);
  allDay.scheduled = "2025-03-10";
  allDay.deadline = "2025-03-11";
  // Both ends are tested at the exact moment: at 9:45 the alert has elapsed, at 10:00 the list is
  // empty. A deadline at 10:05 alerts at 9:50, so at 9:52 both have elapsed. When start and
  // deadline fall on the same instant, one event remains, and it is the deadline's.
  const Case cases[] = {
      {"ahead, pending",
       task(start),
       withPending,
       utc(2025, 3, 9, 9, 0),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kScheduled}}},
      {"alert passed",
       task(start),
       withPending,
       utc(2025, 3, 9, 9, 50),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kElapsed}}},
      {"alert at now",
       task(start),
       withPending,
       utc(2025, 3, 9, 9, 45),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kElapsed}}},
      {"task moment at now",
       task(start),
       withPending,
       utc(2025, 3, 9, 10, 0),
       {}},
      {"start and deadline passed",
       task(start, utc(2025, 3, 9, 10, 5)),
       withPending,
       utc(2025, 3, 9, 9, 52),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kElapsed},
        {"deadline", utc(2025, 3, 9, 9, 50), Status::kElapsed}}},
      {"start gone, deadline passed",
       task(start, utc(2025, 3, 9, 18, 0)),
       withPending,
       utc(2025, 3, 9, 17, 50),
       {{"deadline", utc(2025, 3, 9, 17, 45), Status::kElapsed}}},
      {"pending at another moment",
       task(start),
       otherMoment,
       utc(2025, 3, 9, 9, 0),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kUnconfirmed}}},
      {"pending for another task",
       task(start),
       otherTask,
       utc(2025, 3, 9, 9, 0),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kUnconfirmed}}},
      {"same instant",
       task(start, start),
       report(on),
       utc(2025, 3, 9, 9, 0),
       {{"deadline", utc(2025, 3, 9, 9, 45), Status::kUnconfirmed}}},
      {"summaries left out",
       allDay,
       report(summary),
       utc(2025, 3, 9, 9, 0),
       {{"start", utc(2025, 3, 9, 9, 45), Status::kUnconfirmed}}},
  };
  for (const Case& c : cases) {
    const TaskReminderPreview got = preview(c.item, c.report, c.now);
    EXPECT_EQ(got.events, c.events) << c.name;
    // The lead is reported even in the row that has no events left.
    EXPECT_EQ(got.leadMinutes, 15) << c.name;
    EXPECT_EQ(got.taskID, "1a2b3c4d") << c.name;
  }
}

TEST(TaskPreview, NoEventsWhenMutedOffOrNotAllowed) {
  const engine::Item item = task(utc(2025, 3, 9, 10, 0));
  const absl::Time now = utc(2025, 3, 9, 9, 0);
  ReminderPreferences muted{.enabled = true,
                            .leadMinutes = ReminderLead::kFifteen};
  // The task's own setting wins over the general 15 minutes. Muted shows as a lead of -1, not as
  // zero, which would read as an alert at the moment itself.
  muted.overrides["1a2b3c4d"] = ReminderLead::kMuted;
  const TaskReminderPreview quiet = preview(item, report(muted), now);
  EXPECT_EQ(quiet.leadMinutes, -1);
  EXPECT_TRUE(quiet.events.empty());

  // Reminders are off by default. The comparison covers the whole preview: there are no events,
  // but the lead is still 15.
  ReminderReport off = report({.leadMinutes = ReminderLead::kFifteen});
  EXPECT_EQ(
      preview(item, off, now),
      (TaskReminderPreview{.taskID = "1a2b3c4d",
                           .enabled = false,
                           .authorization = ReminderAuthorization::kAuthorized,
                           .leadMinutes = 15}));
  ReminderReport denied =
      report({.enabled = true, .leadMinutes = ReminderLead::kFifteen});
  // Reminders are on, so here the missing permission alone empties the list.
  denied.authorization = ReminderAuthorization::kDenied;
  const TaskReminderPreview refused = preview(item, denied, now);
  EXPECT_EQ(refused.leadMinutes, 15);
  EXPECT_TRUE(refused.events.empty());

  // An override other than muted is the lead in force.
  ReminderPreferences hour{.enabled = true};
  hour.overrides["1a2b3c4d"] = ReminderLead::kHour;
  const TaskReminderPreview early = preview(item, report(hour), now);
  EXPECT_EQ(early.leadMinutes, 60);
  // 10:00 less 60 minutes is 9:00, which is now, and an alert due at this very moment counts as
  // elapsed.
  EXPECT_EQ(early.events,
            (Events{{"start", utc(2025, 3, 9, 9, 0), Status::kElapsed}}));
}

TEST(TaskPreview, PrintedWithSortedSnakeCaseKeys) {
  const ReminderReport pending =
      report({.enabled = true, .leadMinutes = ReminderLead::kFifteen},
             {pendingStart(utc(2025, 3, 9, 9, 45))});
  // The deadline at 12:00 alerts at 11:45. Only the start has a pending entry, so the two events
  // differ in status.
  const TaskReminderPreview got =
      preview(task(utc(2025, 3, 9, 10, 0), utc(2025, 3, 9, 12, 0)), pending,
              utc(2025, 3, 9, 9, 0));
  // Compared as text, so the order of the keys counts: alphabetical in the record and in each
  // event, while the events themselves stay in order of time.
  EXPECT_EQ(
      printedRecord(got.toJson()),
      R"({"authorization":"authorized","enabled":true,"events":[)"
      R"({"fire":"2025-03-09T09:45:00Z","kind":"start","status":"scheduled"},)"
      R"({"fire":"2025-03-09T11:45:00Z","kind":"deadline","status":"unconfirmed"}],)"
      R"("lead_minutes":15,"task_id":"1a2b3c4d"})");
}

// ICU writes a narrow no-break space before the day period.
QString plainSpaces(QString text) {
  // The ordinary no-break space is replaced as well, so the expected texts can be typed with plain
  // spaces.
  return text.replace(QChar(0x202F), u' ').replace(QChar(0x00A0), u' ');
}

TEST(TaskPreview, TextsOfTheTimes) {
  UErrorCode status = U_ZERO_ERROR;
  // The default locale belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  // Los Angeles moved to daylight time that same morning, so 21:30 UTC is 2:30 PM there. The
  // winter offset would give 1:30 PM PST.
  EXPECT_EQ(plainSpaces(alertMomentText(utc(2025, 3, 9, 21, 30),
                                        "America/Los_Angeles")),
            QStringLiteral("Mar 9, 2:30 PM PDT"));

  // Every event has the same moment, since the rows differ only in kind and status.
  const auto event = [](const char* kind, Status s) {
    return TaskReminderPreview::Event{kind, utc(2025, 3, 9, 21, 30), s};
  };
  struct Case {
    Events events;
    std::optional<std::int64_t> later;
    std::vector<QString> scheduled;
    std::optional<QString> elapsed;
    std::optional<QString> beyond;
  };
  const QString beyond = QStringLiteral(
      "An alert is outside the next 60. Reopen Orvanta closer to the date.");
  // A scheduled event gets a row with its time, while elapsed ones share a single sentence, with
  // its own wording for both. An unconfirmed event is explained only when the count of later
  // alerts is known and above zero: 3 gives the sentence, 0 or no count gives nothing.
  const Case cases[] = {
      {{event("start", Status::kScheduled),
        event("deadline", Status::kScheduled)},
       std::nullopt,
       {QStringLiteral("Start alert \u00B7 Mar 9, 2:30 PM PDT"),
        QStringLiteral("Deadline alert \u00B7 Mar 9, 2:30 PM PDT")},
       std::nullopt,
       std::nullopt},
      {{event("start", Status::kElapsed)},
       std::nullopt,
       {},
       QStringLiteral("The start alert time has passed."),
       std::nullopt},
      {{event("deadline", Status::kElapsed)},
       std::nullopt,
       {},
       QStringLiteral("The deadline alert time has passed."),
       std::nullopt},
      {{event("start", Status::kElapsed), event("deadline", Status::kElapsed)},
       std::nullopt,
       {},
       QStringLiteral("Both alert times have passed."),
       std::nullopt},
      {{event("start", Status::kUnconfirmed)}, 3, {}, std::nullopt, beyond},
      {{event("start", Status::kUnconfirmed)},
       0,
       {},
       std::nullopt,
       std::nullopt},
      {{event("start", Status::kUnconfirmed)},
       std::nullopt,
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    TaskReminderPreview p{.taskID = "1a2b3c4d", .events = c.events};
    TaskReminderTexts texts = reminderTexts(p, c.later, "America/Los_Angeles");
    // Only these rows hold a formatted time, so the other texts are compared as they are.
    for (QString& row : texts.scheduled) row = plainSpaces(row);
    EXPECT_EQ(texts, (TaskReminderTexts{c.scheduled, c.elapsed, c.beyond}));
    // empty() must agree with the three parts in each row, including the rows where all of them
    // are missing.
    EXPECT_EQ(texts.empty(), c.scheduled.empty() && !c.elapsed && !c.beyond);
  }
  // The checks above do not return early when they fail, so this line is still reached.
  icu::Locale::setDefault(before, status);
}

// Instants as the engine might send them, damaged, with random settings and
// pending entries: the preview keeps its order and rules whatever it reads.
TEST(TaskPreview, DamagedInstantsAndReports) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(98);
  const std::string good = "2025-03-09T10:00:00Z";
  // Gives one of five results with about equal chance: no instant, a shortened one, one with a
  // byte overwritten, one with a byte added, or the good text unchanged.
  const auto damaged = [&]() -> std::optional<std::string> {
    std::string text = good;
    switch (random() % 5) {
      case 0:
        return std::nullopt;
      case 1:
        // The good text has 20 characters, so 0 to 19 remain: it may become empty but is never
        // left whole.
        text.resize(random() % text.size());
        break;
      case 2:
        // Any byte value can come up, including zero and bytes that are not valid UTF-8.
        text[random() % text.size()] = static_cast<char>(random() % 256);
        break;
      case 3:
        text.insert(random() % text.size(), 1,
                    static_cast<char>(random() % 256));
        break;
      default:
        break;
    }
    return text;
  };
  const ReminderLead leads[] = {ReminderLead::kMuted, ReminderLead::kAtTime,
                                ReminderLead::kFifteen, ReminderLead::kDay};
  for (int round = 0; round < 2000; ++round) {
    engine::Item item = task(std::nullopt);
    // Sets the instant alone and leaves the other fields at their defaults, unlike at().
    const auto instant = [](std::string text) {
      engine::ClockTime time;
      time.instant = std::move(text);
      return time;
    };
    if (auto text = damaged()) item.scheduledTime = instant(*text);
    if (auto text = damaged()) item.deadlineTime = instant(*text);
    // Reminders are on in about three rounds of four. The index starts at 1, so the general lead
    // is never muted; only the override below can mute the task.
    ReminderPreferences settings{.enabled = random() % 4 != 0,
                                 .leadMinutes = leads[1 + random() % 3]};
    if (random() % 3 == 0) settings.overrides[item.id] = leads[random() % 4];
    std::vector<ReminderReport::Entry> upcoming;
    // Zero to two entries, which may repeat a kind or a moment. The fire times fall from 9:00 to
    // 9:59, so some hit the 9:45 alert of an undamaged instant.
    for (unsigned i = random() % 3; i > 0; --i) {
      upcoming.push_back(
          {.fire = utc(2025, 3, 9, 9, static_cast<int>(random() % 60)),
           .kind = random() % 2 ? "start" : "deadline",
           .taskID = "1a2b3c4d"});
    }
    // From 8:00 to 10:59, so that now falls before the alert, between alert and task, and after
    // both.
    const absl::Time now =
        utc(2025, 3, 9, 8, 0) + absl::Minutes(static_cast<int>(random() % 180));
    const TaskReminderPreview got =
        preview(item, report(settings, upcoming), now);
    // At most one start and one deadline. This one is fatal, since the loop below would only
    // repeat the failure.
    ASSERT_LE(got.events.size(), 2u);
    for (std::size_t i = 0; i < got.events.size(); ++i) {
      const auto& e = got.events[i];
      EXPECT_TRUE(e.kind == "start" || e.kind == "deadline");
      // Fire plus lead is the task's own moment, which must still lie ahead. A muted task has a
      // lead of -1 but no events, so that value does not enter the sum.
      EXPECT_GT(e.fire + absl::Minutes(got.leadMinutes), now);
      EXPECT_EQ(e.status == Status::kElapsed, e.fire <= now);
      if (i > 0) {
        // Equal moments are allowed, so the order is by time but not strictly rising.
        EXPECT_LE(got.events[i - 1].fire, e.fire);
      }
    }
    (void)reminderTexts(got, random() % 5, "UTC");
  }
}

}  // namespace
}  // namespace orvanta::reminders
