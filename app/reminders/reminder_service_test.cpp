// The reminder service: its actions under the settings lock, the
// reconcile against a scripted centre, the after-edit check, the outline
// items (also from the real engine) and damaged outline replies.
#include "reminders/reminder_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "engine/backend_error.h"
#include "testing/fake_reminder_center.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::reminders {
namespace {

using Json = nlohmann::json;
using testing::FakeReminderCenter;
using testing::runTask;
using Authorization = ReminderAuthorization;

// The fixture's store, its plans and the default ids belong to the first namespace. Requests under
// the second one belong to another library on the same desktop and have to survive whatever the
// service does.
constexpr char kNamespace[] = "0123456789abcdef01234567";
constexpr char kOtherNamespace[] = "fedcba9876543210fedcba98";
// Tests compare these sentences whole, the typographic apostrophe included, so a change of wording
// in the service has to be made here too.
const QString kCouldNotSchedule = QStringLiteral(
    "Orvanta couldn’t schedule every reminder. Check notification settings "
    "and try again.");
const QString kNotKept = QStringLiteral(
    "Some reminders weren’t kept by the system. Refresh to try again.");
const QString kNotice = QStringLiteral(
    "Task changes saved. Open Orvanta on this computer to check reminders. Do "
    "not repeat the task change.");

absl::Time utc(int y, int m, int d, int h, int min, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, min, s),
                         absl::UTCTimeZone());
}

// The fake clock and the fixture's PlanMoment both start here, so expected fire times can be
// worked out by hand: a start at 10:00 with a 15-minute lead fires at 09:45, still ahead of this
// moment.
const absl::Time kNow = utc(2026, 3, 5, 9, 0);

// `rest` is the kind and the task id, such as "start.0000000a"; an alert that shows its title has
// "preview." in front. The two forms are different ids to the centre, which several tests below
// depend on.
std::string reminderId(const std::string& rest,
                       const char* libraryNamespace = kNamespace) {
  return reminderPrefix(libraryNamespace) + rest;
}

// An open task with a timed start and no deadline. The plan goes by `instant`; `local` stays
// "10:00" whatever `start` is. The format writes whole seconds, so a fraction in `start` would be
// lost and the expected fire time would no longer match.
engine::Item task(std::string id, absl::Time start,
                  std::string title = "Call the plumber") {
  engine::Item item;
  item.id = std::move(id);
  item.title = std::move(title);
  item.state = "TODO";
  item.scheduledTime =
      engine::ClockTime{.local = "10:00",
                        .effectiveTimezone = "UTC",
                        .instant = absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", start,
                                                    absl::UTCTimeZone()),
                        .timezone = "UTC"};
  return item;
}

// The lead differs from the default kAtTime so that a fire time can't be mistaken for the start
// itself. The other settings keep their defaults: sound on, titles hidden, starts and deadlines
// both.
ReminderPreferences on(ReminderLead lead = ReminderLead::kFifteen) {
  return {.enabled = true, .leadMinutes = lead};
}

// The message of the BackendError `run` ends with; empty for none.
template <typename Run>
QString refusal(Run run) {
  try {
    // Exceptions of another type are not caught here; they leave the helper and fail the test
    // instead of passing for an empty message.
    run();
  } catch (const engine::BackendError& e) {
    // Status 0 marks an error raised on the app's side rather than one answered by the engine.
    // EXPECT is needed because ASSERT returns without a value, which a function returning QString
    // can't do.
    EXPECT_EQ(e.status(), 0);
    return e.message();
  }
  return {};
}

// Settings go through a real file in a temporary folder, while the centre, the clock and the item
// source are scripted. gtest builds a new fixture for each test, so the read counters start at
// zero. A test arranges the members and then runs a service built over them.
class ReminderServiceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a folder that
  // couldn't be made.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Services are cheap to make anew because the state lives in the fixture. The item source is a
  // coroutine lambda whose capture sits in the closure inside the service, so the service has to
  // outlive a running task. Tests that start a task and go on therefore keep it in a local.
  ReminderService service() {
    ItemSource items = [this]() -> QCoro::Task<std::vector<engine::Item>> {
      // Counted before the possible failure, so a failed read counts too. The throw happens inside
      // the coroutine and reaches the service where it awaits the items, not where it calls the
      // source.
      ++itemReads_;
      if (itemsError_.has_value()) {
        throw engine::BackendError(*itemsError_, 0);
      }
      std::vector<engine::Item> copy = items_;  // never the member itself
      co_return copy;
    };
    return ReminderService(store_, center_, std::move(items), clock_);
  }

  // Writes through the store without taking the settings lock. Tests that leave this call out have
  // no settings folder, which is the state of a library that was never set up.
  void setSettings(const ReminderPreferences& settings) {
    core::makeFolders(store_.root());
    store_.write(settings);
  }

  // Bypasses the store to plant contents it would not write itself. The QFile closes when the
  // function returns, so the bytes are on disk before the service reads them.
  void writeSettingsFile(const QByteArray& bytes) {
    QDir().mkpath(store_.root());
    QFile file(store_.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  // A file that can't be opened gives the same empty answer as an empty file, so a comparison says
  // something only after the settings were written once.
  QByteArray settingsBytes() {
    QFile file(store_.file());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Replacing a file gives the path another inode even if the bytes are equal, so this shows a
  // needless rewrite that comparing contents would miss. 0 stands for no file.
  ino_t settingsInode() {
    struct stat status {};
    return ::stat(QFile::encodeName(store_.file()).constData(), &status) == 0
               ? status.st_ino
               : 0;
  }

  // Runs the action to its end at kNow. Each call makes its own service, yet consecutive calls
  // build on each other through the settings file and the shared centre.
  ReminderReport run(ReminderAction action, bool prompting = false) {
    return runTask(service().run(std::move(action), prompting, moment()));
  }

  ReminderReport sync() { return run(action::Sync{}); }

  // The plan the service should follow, for fixtures and expectations.
  AlertPlan plan(const ReminderPreferences& settings) const {
    // Uses the same planner and inputs as the service, so tests built on it check how differences
    // are applied, not the planning itself. It reads items_ at the time of the call: a plan taken
    // before an item changes is the outdated one. `scheduled` is what should be pending, while
    // `alerts` also keeps planned alerts outside that window.
    return planAlerts(items_, settings, kNamespace, kNow, absl::UTCTimeZone());
  }

  // The zone stays at its default, UTC, which has to agree with the zone plan() passes.
  PlanMoment moment() const { return {.now = kNow}; }

  // Declared before store_, whose initializer asks it for a path; members are initialized in the
  // order of declaration.
  QTemporaryDir dir_;
  ReminderStore store_{kNamespace, dir_.filePath("Reminders")};
  core::FakeClock clock_{kNow};
  std::shared_ptr<FakeReminderCenter> center_ =
      std::make_shared<FakeReminderCenter>();
  std::vector<engine::Item> items_;
  std::optional<QString> itemsError_;
  int itemReads_ = 0;
};

// --- the reconcile --------------------------------------------------------

TEST_F(ReminderServiceTest, OffOrNotPermittedTakesEveryOwnRequestInOneCall) {
  for (const Authorization authorization :
       {Authorization::kAuthorized, Authorization::kDenied}) {
    SCOPED_TRACE(static_cast<int>(authorization));
    *center_ = FakeReminderCenter();
    center_->authorization = authorization;
    // Each round breaks one condition alone: permission is given but the default settings are off,
    // then reminders are on but permission is denied. Both have to end in the same clearing.
    setSettings(authorization == Authorization::kAuthorized
                    ? ReminderPreferences{}
                    : on());
    const std::string test = testIdentifier(kNamespace);
    const std::string other = reminderId("start.0000aaaa", kOtherNamespace);
    center_->pending = {{.id = reminderId("start.0000000a"), .fire = kNow},
                        {.id = test, .fire = kNow},
                        {.id = other, .fire = kNow},
                        {.id = reminderId("deadline.0000000b"), .fire = kNow}};
    center_->delivered = {{.id = reminderId("start.0000000c"), .fire = kNow}};

    const ReminderReport report = sync();

    ASSERT_EQ(center_->removals.size(), 1u);
    // The first list holds pending ids, the second delivered ones. The library's test notification
    // goes in the same call as its reminders, and the other library's request appears in neither
    // list.
    EXPECT_EQ(center_->removals[0], (FakeReminderCenter::Removal{
                                        {reminderId("start.0000000a"),
                                         reminderId("deadline.0000000b"), test},
                                        {reminderId("start.0000000c")}}));
    ASSERT_EQ(center_->pending.size(), 1u);
    EXPECT_EQ(center_->pending[0].id, other);
    EXPECT_TRUE(report.upcoming.empty());
    EXPECT_FALSE(report.later.has_value());
    EXPECT_FALSE(report.delivery.has_value());
    EXPECT_FALSE(report.test.has_value());
    // With nothing to schedule, the reconcile asks for neither the delivery settings nor the
    // items. A status with reminders off differs here: it does report the delivery settings when
    // permission is given.
    EXPECT_EQ(center_->deliveryReads, 0);
    EXPECT_EQ(itemReads_, 0);
    EXPECT_TRUE(center_->added.empty());
  }
}

TEST_F(ReminderServiceTest, AnUnchangedPlanAddsNothingAndReadsThePendingOnce) {
  setSettings(on());
  items_ = {task("0000000a", utc(2026, 3, 5, 10, 0)),
            task("0000000b", utc(2026, 3, 6, 8, 0))};
  // The centre already holds exactly what the plan wants, so there is nothing to remove or add,
  // and the one pending read also serves the report. A second read is needed only to check
  // additions.
  center_->pending = plan(on()).scheduled;

  const ReminderReport report = sync();

  EXPECT_TRUE(center_->added.empty());
  EXPECT_TRUE(center_->removals.empty());
  EXPECT_EQ(center_->pendingReads, 1);
  ASSERT_EQ(report.upcoming.size(), 2u);
  EXPECT_EQ(report.upcoming[0].id, reminderId("start.0000000a"));
  EXPECT_EQ(report.upcoming[1].id, reminderId("start.0000000b"));
  // 0 rather than none: a plan was made and left nothing over. None is kept for reports that made
  // no plan.
  EXPECT_EQ(report.later, 0);
  EXPECT_EQ(report.delivery, center_->delivery);
}

TEST_F(ReminderServiceTest, SchedulesTheEarliestSixtyAndCountsTheRest) {
  setSettings(on());
  for (int i = 0; i < 75; ++i) {
    // Ids count up from 00000001 and starts lie a minute apart from 10:00, so id order is also
    // fire order: 09:45, 09:46 and so on.
    items_.push_back(task(absl::StrFormat("%08x", i + 1),
                          kNow + absl::Hours(1) + absl::Minutes(i)));
  }
  const ReminderReport report = sync();
  EXPECT_EQ(center_->added.size(), 60u);
  EXPECT_EQ(report.upcoming.size(), 60u);
  // Hexadecimal 3c is 60, so the last one kept is the sixtieth task, firing at 10:44. The other 75
  // - 60 = 15 are counted in `later`.
  EXPECT_EQ(report.upcoming.back().id, reminderId("start.0000003c"));
  EXPECT_EQ(report.later, 15);
}

TEST_F(ReminderServiceTest, ChangedAlertsAreReplacedInPlace) {
  ReminderPreferences titles = on();
  titles.showTitles = true;
  setSettings(titles);
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0), "Old title")};
  center_->pending = plan(titles).scheduled;
  // Changed after the plan was taken, so the centre holds the right id and fire time with an
  // outdated body.
  items_[0].title = "New title";

  (void)sync();

  // The id is unchanged, so one addition replaces the pending request. No removal comes first,
  // which would leave a moment without the reminder.
  ASSERT_EQ(center_->added.size(), 1u);
  EXPECT_EQ(center_->added[0].body, "New title");
  ASSERT_EQ(center_->pending.size(), 1u);
  EXPECT_EQ(center_->pending[0].id, reminderId("preview.start.0000000a"));
  EXPECT_EQ(center_->pending[0].body, "New title");
  EXPECT_TRUE(center_->removals.empty());
}

TEST_F(ReminderServiceTest, TitlesSwitchedOffTakeOutThePreviewsAsOutdated) {
  ReminderPreferences titles = on();
  titles.showTitles = true;
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0))};
  center_->pending = plan(titles).scheduled;
  center_->delivered = {{.id = reminderId("preview.deadline.0000000a")}};
  setSettings(on());

  (void)sync();

  ASSERT_FALSE(center_->removals.empty());
  // A preview has its own id, so it can't be replaced in place by the plain alert. The first
  // removal takes the pending preview and also the delivered one, which would otherwise still show
  // a title; the plain alert is added afterwards.
  EXPECT_EQ(
      center_->removals[0],
      (FakeReminderCenter::Removal{{reminderId("preview.start.0000000a")},
                                   {reminderId("preview.deadline.0000000a")}}));
  EXPECT_EQ(center_->pending, plan(on()).scheduled);
}

TEST_F(ReminderServiceTest, FiringRemindersStayAndPassedOnesGo) {
  setSettings(on());
  // Alerts at 09:00:00 fire while the reconcile runs, from the plan's view.
  items_ = {task("0000000a", kNow + absl::Minutes(15) - absl::Seconds(30)),
            task("0000000b", kNow + absl::Minutes(13))};
  const AlertPlan planned = plan(on());
  const ReminderAlert firing = planned.alerts.at(reminderId("start.0000000a"));
  ReminderAlert passed = planned.alerts.at(reminderId("start.0000000b"));
  // 09:14:30 less the 15-minute lead is 08:59:30, recent enough to count as still firing. 09:13:00
  // gives 08:58:00, which is too old. The test thus places the limit between 30 seconds and 2
  // minutes without fixing it exactly.
  ASSERT_EQ(firing.fire, kNow - absl::Seconds(30));
  ASSERT_EQ(passed.fire, kNow - absl::Minutes(2));
  // The plan still holds the passed one, but it is outside the window.
  center_->pending = {firing, passed};
  center_->delivered = {
      // The same but for its sound: it stays.
      [&] {
        ReminderAlert shown = firing;
        shown.sound = false;
        return shown;
      }(),
      // Its task was completed.
      {.id = reminderId("start.0000000c"), .fire = kNow - absl::Hours(1)}};

  (void)sync();

  ASSERT_EQ(center_->removals.size(), 1u);
  // Pending and delivered are judged apart: the passed alert goes from the pending list although
  // the plan knows it, and the delivered one goes because no planned alert has its id.
  EXPECT_EQ(center_->removals[0],
            (FakeReminderCenter::Removal{{passed.id},
                                         {reminderId("start.0000000c")}}));
  ASSERT_EQ(center_->pending.size(), 1u);
  EXPECT_EQ(center_->pending[0], firing);
  EXPECT_TRUE(center_->added.empty());
}

TEST_F(ReminderServiceTest,
       SoundOffRemovesASoundingTestAndSilencesNothingElse) {
  ReminderPreferences quiet = on();
  quiet.sound = false;
  setSettings(quiet);
  const std::string test = testIdentifier(kNamespace);
  // The same request with and without sound, so its sound alone decides. No items are set, which
  // keeps reminders out of the picture.
  for (const bool sounding : {true, false}) {
    SCOPED_TRACE(sounding);
    center_->pending = {
        {.id = test, .fire = kNow + absl::Hours(1), .sound = sounding}};
    center_->removals.clear();
    const ReminderReport report = sync();
    if (sounding) {
      ASSERT_EQ(center_->removals.size(), 1u);
      // A sounding test is removed, not added again without sound as a reminder would be. The
      // report, made after the removal, therefore has no test to show.
      EXPECT_EQ(center_->removals[0],
                (FakeReminderCenter::Removal{{test}, {}}));
      EXPECT_FALSE(report.test.has_value());
    } else {
      EXPECT_TRUE(center_->removals.empty());
      EXPECT_EQ(report.test,
                (ReminderTestReceipt{ReminderTestReceipt::State::kScheduled,
                                     kNow + absl::Hours(1)}));
    }
  }
}

TEST_F(ReminderServiceTest, OneFailedAdditionIsTakenOutAndTheRunFails) {
  setSettings(on());
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0)),
            task("0000000b", utc(2026, 3, 5, 13, 0)),
            task("0000000c", utc(2026, 3, 5, 14, 0))};
  center_->failing = {reminderId("start.0000000b")};

  EXPECT_EQ(refusal([&] { (void)sync(); }), kCouldNotSchedule);

  // One failure doesn't stop the loop: the third alert is still added after the second was
  // refused, and the error comes at the end.
  ASSERT_EQ(center_->pending.size(), 2u);
  EXPECT_EQ(center_->pending[0].id, reminderId("start.0000000a"));
  EXPECT_EQ(center_->pending[1].id, reminderId("start.0000000c"));
  ASSERT_FALSE(center_->removals.empty());
  // The refused id is removed as well, so nothing stays under it whatever the centre did before it
  // reported the failure.
  EXPECT_EQ(center_->removals.back(),
            (FakeReminderCenter::Removal{{reminderId("start.0000000b")}, {}}));
}

TEST_F(ReminderServiceTest, AnAdditionNeverListedFailsAfterOneRecheck) {
  setSettings(on());
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0)),
            task("0000000b", utc(2026, 3, 5, 13, 0))};
  // The centre accepts this addition without an error but leaves it out of its pending list, which
  // can be noticed only by reading the list again.
  center_->unlisted = {reminderId("start.0000000a")};
  ReminderService reminders = service();
  auto started =
      testing::startTask(reminders.run(action::Sync{}, false, moment()));
  // The clock may move only once the service is asleep on it. Advancing earlier would pass before
  // the wait began, and the task would then wait for good.
  ASSERT_TRUE(testing::waitUntil([&] { return clock_.sleepers() == 1; }));
  // One read before the additions to find the differences and one after them to check. The
  // re-check after the wait makes the third.
  EXPECT_EQ(center_->pendingReads, 2);
  // Has to cover the whole wait before the re-check. If that wait grows beyond 200 ms, the task
  // stays asleep and the next assertion fails.
  clock_.advance(absl::Milliseconds(200));
  ASSERT_TRUE(testing::waitUntil([&] { return started.done(); }));
  EXPECT_EQ(refusal([&] { (void)started.result(); }), kNotKept);
  EXPECT_EQ(center_->pendingReads, 3);
  EXPECT_EQ(center_->added.size(), 2u);
  EXPECT_TRUE(center_->removals.empty());  // what was added stays
}

TEST_F(ReminderServiceTest, CancellationEndsTheReconcileWithoutAdding) {
  setSettings(on());
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0))};
  core::CancelToken token;
  // Cancelled before the start, and passed to reconcile directly so that no lock or settings read
  // comes in between. The reconcile ends before it asks for the items.
  token.cancel();
  EXPECT_THROW(
      (void)runTask(service().reconcile(on(), Authorization::kAuthorized,
                                        std::nullopt, moment(), false, token)),
      core::Cancelled);
  EXPECT_EQ(itemReads_, 0);
  EXPECT_TRUE(center_->added.empty());

  // Cancelled during the re-check's wait.
  center_->unlisted = {reminderId("start.0000000a")};
  core::CancelToken waiting;
  ReminderService reminders = service();
  auto started = testing::startTask(
      reminders.reconcile(on(), Authorization::kAuthorized, std::nullopt,
                          moment(), false, waiting));
  ASSERT_TRUE(testing::waitUntil([&] { return clock_.sleepers() == 1; }));
  // The clock stands still here, so the cancellation alone can end the wait.
  waiting.cancel();
  ASSERT_TRUE(testing::waitUntil([&] { return started.done(); }));
  EXPECT_THROW((void)started.result(), core::Cancelled);
}

TEST_F(ReminderServiceTest, CleanupOnlyPlansNothingAndSilencesWhenSoundIsOff) {
  ReminderPreferences quiet = on();
  quiet.sound = false;
  // With the 15-minute lead these fire at 11:45, 12:45 and 07:45. The last has passed, so
  // `scheduled` lacks it and it is put into the centre by hand below.
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0)),
            task("0000000b", utc(2026, 3, 5, 13, 0)),
            task("0000000c", utc(2026, 3, 5, 8, 0))};
  center_->pending = plan(on()).scheduled;
  // One already quiet, one in the past: both are left alone.
  center_->pending[1].sound = false;
  center_->pending.push_back(
      plan(on()).alerts.at(reminderId("start.0000000c")));
  // The addition without sound is refused for this id, which forces the fallback of removing an
  // alert that can't be silenced.
  center_->failing = {reminderId("start.0000000a")};
  items_.clear();  // the plan would drop them all
  setSettings(quiet);

  (void)runTask(service().cleanUpPending());

  EXPECT_EQ(itemReads_, 0);
  // The one sounding future alert could not be replaced, so it went.
  EXPECT_EQ(center_->removals, (std::vector<FakeReminderCenter::Removal>{
                                   {{reminderId("start.0000000a")}, {}}}));
  EXPECT_TRUE(center_->added.empty());
  // The quiet alert and the passed one remain. Dropping a passed reminder takes a plan, and the
  // cleanup makes none, so that is left to the next full sync.
  EXPECT_EQ(center_->pending.size(), 2u);

  // The report shows where the cleanup stops: no upcoming entries and no count, but the delivery
  // settings are there because reminders are on and permitted.
  const ReminderReport report = runTask(service().reconcile(
      quiet, Authorization::kAuthorized, std::nullopt, moment(), true));
  EXPECT_TRUE(report.upcoming.empty());
  EXPECT_FALSE(report.later.has_value());
  EXPECT_TRUE(report.delivery.has_value());
}

TEST_F(ReminderServiceTest, AFailingItemSourceSilencesFirstThenFails) {
  ReminderPreferences quiet = on();
  quiet.sound = false;
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0))};
  center_->pending = plan(on()).scheduled;
  ASSERT_TRUE(center_->pending[0].sound);
  setSettings(quiet);
  itemsError_ = QStringLiteral("The engine stopped.");

  EXPECT_EQ(refusal([&] { (void)sync(); }), *itemsError_);

  // Silencing comes before the item read, so with sound switched off the pending alert is already
  // quiet when the source fails. The same id is added again, which replaces the sounding request.
  ASSERT_EQ(center_->added.size(), 1u);
  EXPECT_FALSE(center_->added[0].sound);
  ASSERT_EQ(center_->pending.size(), 1u);
  EXPECT_FALSE(center_->pending[0].sound);
}

TEST_F(ReminderServiceTest, StatusReadsWithoutChangingAnything) {
  // Off: nothing listed, but the delivery settings when permitted.
  ReminderReport report = run(action::Status{});
  EXPECT_FALSE(report.settings.enabled);
  EXPECT_TRUE(report.upcoming.empty());
  EXPECT_FALSE(report.test.has_value());
  EXPECT_EQ(report.delivery, center_->delivery);
  // With reminders off the status doesn't read the pending list. It also leaves the folder unmade,
  // so asking for the status doesn't set a library up.
  EXPECT_EQ(center_->pendingReads, 0);
  EXPECT_FALSE(QFileInfo::exists(store_.root()));

  // The requests are listed out of order on purpose. The report sorts by fire time and then by id:
  // 0000000c at 09:05 comes first, then 0000000a before 0000000b, both at 10:00. The other
  // library's request is left out.
  setSettings(on());
  center_->pending = {
      {.id = reminderId("start.0000000b"), .fire = kNow + absl::Hours(1)},
      {.id = reminderId("start.0000000a"), .fire = kNow + absl::Hours(1)},
      {.id = reminderId("start.0000000c"), .fire = kNow + absl::Minutes(5)},
      {.id = reminderId("start.0000000d", kOtherNamespace), .fire = kNow}};
  center_->delivered = {{.id = testIdentifier(kNamespace), .fire = kNow}};
  center_->authorization = Authorization::kDenied;
  report = run(action::Status{});
  ASSERT_EQ(report.upcoming.size(), 3u);
  EXPECT_EQ(report.upcoming[0].id, reminderId("start.0000000c"));
  EXPECT_EQ(report.upcoming[1].id, reminderId("start.0000000a"));
  EXPECT_EQ(report.upcoming[2].id, reminderId("start.0000000b"));
  // Without permission there are no delivery settings to report, yet the pending reminders and the
  // delivered test are still listed.
  EXPECT_FALSE(report.delivery.has_value());
  EXPECT_EQ(report.test, (ReminderTestReceipt{
                             ReminderTestReceipt::State::kDelivered, kNow}));
  EXPECT_FALSE(report.later.has_value());
  EXPECT_TRUE(center_->removals.empty());
  EXPECT_EQ(itemReads_, 0);
}

// --- the actions ----------------------------------------------------------

TEST_F(ReminderServiceTest, RefusedActionsLeaveTheSettingsFileAsItIs) {
  setSettings(on());
  const QByteArray before = settingsBytes();
  // Permission is left open so that enabling without a prompt is refused too. The other cases fail
  // on their values.
  center_->authorization = Authorization::kNotDetermined;
  // The times fail for a missing digit, an hour out of range and a wrong separator. The first task
  // id has eight characters and is refused for its capitals, the second is one character short.
  const struct {
    ReminderAction action;
    const char* message;
  } cases[] = {
      {action::Lead{ReminderLead::kMuted},
       "Use disable to turn off all reminders."},
      {action::Summary{"9:00"}, "Use a 24-hour time such as 09:00, or off."},
      {action::Summary{"24:00"}, "Use a 24-hour time such as 09:00, or off."},
      {action::Summary{"12.30"}, "Use a 24-hour time such as 09:00, or off."},
      {action::Task{"ABCDEF12", std::nullopt},
       "Provide an eight-character task ID."},
      {action::Task{"0000000", ReminderLead::kFive},
       "Provide an eight-character task ID."},
      {action::Enable{},
       "Turn on reminders in Orvanta Settings to allow notifications."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refusal([&] { (void)run(c.action); }),
              QString::fromUtf8(c.message));
  }
  EXPECT_EQ(settingsBytes(), before);
  // A malformed id is refused before the items are read, and a refused action doesn't go on to
  // reconcile.
  EXPECT_EQ(itemReads_, 0);
  EXPECT_EQ(center_->pendingReads, 0);

  const struct {
    Authorization authorization;
    const char* message;
  } enabling[] = {
      {Authorization::kDenied,
       "Allow Orvanta in system settings under Notifications."},
      {Authorization::kUnavailable,
       "Open the installed Orvanta app to use notifications."},
  };
  // Starts from off, so the read after the loop would show an enable that was written in spite of
  // its refusal.
  setSettings({});
  for (const auto& c : enabling) {
    center_->authorization = c.authorization;
    EXPECT_EQ(refusal([&] { (void)run(action::Enable{}); }),
              QString::fromUtf8(c.message));
  }
  EXPECT_FALSE(store_.read().enabled);
}

TEST_F(ReminderServiceTest, ChangesAreWrittenOnlyWhenTheyChangeSomething) {
  // Nothing there yet: the first change makes the file.
  EXPECT_TRUE(run(action::Enable{}).settings.enabled);
  EXPECT_EQ(store_.read(), ReminderPreferences{.enabled = true});
  // The baseline for the no-change rounds: the same inode afterwards means the file was not
  // replaced.
  const ino_t written = settingsInode();

  for (const ReminderAction& unchanged :
       {ReminderAction(action::Sound{true}), ReminderAction(action::Sync{}),
        ReminderAction(action::Timing{ReminderTiming::kBoth})}) {
    const int reads = center_->pendingReads;
    (void)run(unchanged);
    EXPECT_EQ(settingsInode(), written);
    EXPECT_GT(center_->pendingReads, reads);  // reconciled all the same
  }

  // The steps build on each other, so their order matters: the deadlines timing set near the end
  // is still expected in the sound and disable steps after it. Turning reminders off keeps the
  // other settings.
  const struct {
    ReminderAction action;
    ReminderPreferences expected;
  } changes[] = {
      {action::Summary{"09:00"}, {.enabled = true, .summaryTime = "09:00"}},
      {action::Summary{std::nullopt}, {.enabled = true}},
      {action::Lead{ReminderLead::kHour},
       {.enabled = true, .leadMinutes = ReminderLead::kHour}},
      {action::Lead{ReminderLead::kAtTime}, {.enabled = true}},
      {action::Titles{true}, {.enabled = true, .showTitles = true}},
      {action::Titles{false}, {.enabled = true}},
      {action::Timing{ReminderTiming::kDeadlines},
       {.enabled = true, .timing = ReminderTiming::kDeadlines}},
      {action::Sound{false},
       {.enabled = true, .timing = ReminderTiming::kDeadlines, .sound = false}},
      {action::Disable{},
       {.timing = ReminderTiming::kDeadlines, .sound = false}},
  };
  for (const auto& c : changes) {
    const ReminderReport report = run(c.action);
    EXPECT_EQ(report.settings, c.expected);
    EXPECT_EQ(store_.read(), c.expected);
  }
}

TEST_F(ReminderServiceTest, TaskLeadsNeedAnOpenTaskUnlessAnOverrideGoes) {
  items_ = {task("0000000a", utc(2026, 3, 5, 12, 0))};
  for (const char* state : {"DONE", "CANCELLED", "PROPOSED", "archived"}) {
    engine::Item closed = task("0000000b", utc(2026, 3, 5, 12, 0));
    if (std::string(state) == "archived") {
      closed.archived = true;
    } else {
      closed.state = state;
    }
    // Drops the closed task of the round before, leaving the open one in front.
    items_.resize(1);
    items_.push_back(closed);
    setSettings(on());
    SCOPED_TRACE(state);
    EXPECT_EQ(refusal([&] {
                (void)run(action::Task{"0000000b", ReminderLead::kFive});
              }),
              QStringLiteral("No open task with that ID in this library."));
    EXPECT_EQ(refusal([&] {
                (void)run(action::Task{"0000000b", std::nullopt});
              }),
              QStringLiteral("No open task with that ID in this library."));
    // With an override present, removing it works although the task is closed. Otherwise a
    // finished task's override could not be cleared. Without one, the same action is refused
    // above.
    ReminderPreferences overridden = on();
    overridden.overrides["0000000b"] = ReminderLead::kTen;
    setSettings(overridden);
    EXPECT_TRUE(
        run(action::Task{"0000000b", std::nullopt}).settings.overrides.empty());
  }
  EXPECT_EQ(refusal([&] {
              (void)run(action::Task{"0000000c", std::nullopt});
            }),
            QStringLiteral("No open task with that ID in this library."));

  // Counts from here, since the rounds above have read the items too. The action adds one read,
  // shared by the open-task check and the plan.
  const int reads = itemReads_;
  const ReminderReport muted =
      run(action::Task{"0000000a", ReminderLead::kMuted});
  EXPECT_EQ(store_.read().overrides, (std::map<std::string, ReminderLead>{
                                         {"0000000a", ReminderLead::kMuted}}));
  // The items the check read serve the plan too.
  EXPECT_EQ(itemReads_, reads + 1);
  // Muted is refused as the default lead but allowed for a single task. The library's one task is
  // muted, so nothing is left to schedule.
  EXPECT_TRUE(muted.upcoming.empty());
}

TEST_F(ReminderServiceTest,
       EnableAsksForPermissionOnlyWhenPromptingAndUnasked) {
  center_->authorization = Authorization::kNotDetermined;
  center_->afterRequest = Authorization::kAuthorized;
  EXPECT_EQ(
      refusal([&] { (void)run(action::Enable{}); }),
      QStringLiteral(
          "Turn on reminders in Orvanta Settings to allow notifications."));
  EXPECT_EQ(center_->requests, 0);

  EXPECT_TRUE(run(action::Enable{}, true).settings.enabled);
  EXPECT_EQ(center_->requests, 1);
  // Permission is given by now, so prompting has no effect; the request is made only while the
  // question is still open.
  EXPECT_TRUE(run(action::Enable{}, true).settings.enabled);
  EXPECT_EQ(center_->requests, 1);  // asked already

  // Refused by the user, and a request that fails.
  setSettings({});
  // Put back to unasked, or the enable would fail on the earlier answer without making a request.
  center_->authorization = Authorization::kNotDetermined;
  center_->afterRequest = Authorization::kDenied;
  EXPECT_EQ(
      refusal([&] { (void)run(action::Enable{}, true); }),
      QStringLiteral("Allow Orvanta in system settings under Notifications."));
  center_->authorization = Authorization::kNotDetermined;
  center_->requestError = QStringLiteral("The request was refused.");
  EXPECT_EQ(refusal([&] { (void)run(action::Enable{}, true); }),
            QStringLiteral("The request was refused."));
  EXPECT_FALSE(store_.read().enabled);
}

// --- after an edit elsewhere ------------------------------------------------

TEST_F(ReminderServiceTest, AfterEditAnswersTheNoticeOnlyWhenItCouldNotCheck) {
  // This path takes no moment and plans at the clock's time, which is why the items below are
  // placed relative to clock_.now().
  const auto afterEdit = [&] {
    return runTask(service().reconcileAfterEdit());
  };
  // The counters add up over the whole test, so this holds only until the first sync reaches the
  // centre and can't be used after that.
  const auto untouched = [&] {
    return center_->authorizationReads == 0 && center_->pendingReads == 0 &&
           center_->removals.empty();
  };

  EXPECT_EQ(afterEdit(), std::nullopt);  // never set up here
  EXPECT_TRUE(untouched());
  EXPECT_FALSE(QFileInfo::exists(store_.root()));

  // Well-formed JSON that the store still refuses. Settings that don't read are no proof that
  // reminders are off, so the user gets the notice, while the centre is left alone.
  writeSettingsFile(
      R"({"enabled":true,"showTitles":false,"leadMinutes":-1,"overrides":{}})");
  EXPECT_EQ(afterEdit(), kNotice);
  EXPECT_TRUE(untouched());

  setSettings({});
  EXPECT_EQ(afterEdit(), std::nullopt);
  EXPECT_TRUE(untouched());

  items_ = {task("0000000a", clock_.now() + absl::Hours(2))};
  setSettings(on());
  EXPECT_EQ(afterEdit(), std::nullopt);
  ASSERT_EQ(center_->added.size(), 1u);
  // 11:00 less 15 minutes is 10:45. The start is a fixed instant, so the result doesn't depend on
  // the zone of the machine running the test.
  EXPECT_EQ(center_->added[0].fire,
            clock_.now() + absl::Hours(2) - absl::Minutes(15));

  // Not permitted: the reconcile runs (and clears) but the user is told.
  center_->authorization = Authorization::kDenied;
  EXPECT_EQ(afterEdit(), kNotice);
  EXPECT_TRUE(center_->pending.empty());

  center_->authorization = Authorization::kAuthorized;
  itemsError_ = QStringLiteral("The engine stopped.");
  EXPECT_EQ(afterEdit(), kNotice);
}

TEST_F(ReminderServiceTest, AfterEditGivesTheNoticeWhenTheLockStaysBusy) {
  setSettings(on());
  // Held until the test ends, so each of the service's tries finds the lock taken.
  std::optional<core::FileLock> held = core::tryLockFile(store_.lockFile());
  ASSERT_TRUE(held.has_value());
  ReminderService reminders = service();
  auto started = testing::startTask(reminders.reconcileAfterEdit());
  // 40 tries at 50 ms make 2 seconds of fake time. Each round waits for the service to be asleep
  // before moving the clock, and a change to the number or spacing of the tries has to be followed
  // here.
  for (int tries = 0; tries < 40; ++tries) {
    ASSERT_TRUE(testing::waitUntil([&] { return clock_.sleepers() == 1; }))
        << tries;
    clock_.advance(absl::Milliseconds(50));
  }
  ASSERT_TRUE(testing::waitUntil([&] { return started.done(); }));
  EXPECT_EQ(started.result(), kNotice);
  EXPECT_EQ(center_->pendingReads, 0);
  EXPECT_EQ(center_->authorizationReads, 0);
}

TEST_F(ReminderServiceTest, CleanUpPendingPassesAnUnreadableFileOn) {
  writeSettingsFile("{");
  center_->pending = {{.id = reminderId("start.0000000a"), .fire = kNow}};
  EXPECT_EQ(
      refusal([&] { runTask(service().cleanUpPending()); }),
      QStringLiteral(
          "Orvanta couldn’t read the reminder settings for this library."));
  // Without readable settings there is no telling what still fits, so even an alert due now stays
  // pending.
  EXPECT_EQ(center_->pending.size(), 1u);
  EXPECT_TRUE(center_->removals.empty());
}

// --- the outline items ------------------------------------------------------

QByteArray outlineReply(const Json& data) {
  // Wraps `data` in the engine's envelope: the outer status, then a body with "ok" and the
  // payload. outlineItems has to unwrap both layers before it reaches the nodes.
  return QByteArray::fromStdString(
      Json{{"status", 200}, {"body", {{"ok", true}, {"data", data}}}}.dump());
}

TEST(OutlineItems, OneOutlineRequestAndItsTasksInNodeOrder) {
  testing::FakeTransport transport;
  // One node has a null task and the other has no task key. Both are skipped, so a valid outline
  // gives an empty list rather than an error.
  transport.reply(outlineReply(
      {{"name", "outline"},
       {"nodes",
        {{{"kind", "section"}, {"task", nullptr}}, {{"kind", "task"}}}}}));
  EXPECT_TRUE(runTask(outlineItems(transport)).empty());
  ASSERT_EQ(transport.requests().size(), 1u);
  // Compared as parsed JSON, so the order of the keys in the request line doesn't matter.
  EXPECT_EQ(Json::parse(transport.requests()[0].line.toStdString()),
            Json::parse(R"({"path":"/api/v1/views/outline","method":"GET"})"));

  // A missing node list is an error, not an empty outline; read as empty, it would make a sync
  // remove the library's reminders.
  transport.reply(outlineReply({{"name", "outline"}}));
  EXPECT_THROW((void)runTask(outlineItems(transport)), core::DecodingError);
  transport.reply(
      R"({"status":404,"body":{"ok":false,"error":{"code":"not_found","message":"Nothing here."}}})");
  EXPECT_THROW((void)runTask(outlineItems(transport)), engine::BackendError);
}

// The engine's answers are outside input: a damaged reply is an error,
// never a crash or anything that is not the app's own error.
TEST(OutlineItems, DamagedRepliesAreRefusedCleanly) {
  testing::FixtureLibrary library;
  // Asked of the engine once and then replayed through a fake transport, so the rounds below need
  // no further exchange and start from a real reply.
  const QByteArray reply =
      runTask(library.backend().exchangeLine(engine::routeRequestLine(
          "/views/outline", "GET", std::nullopt, std::nullopt, std::nullopt)));
  const std::vector<engine::Item> whole = [&] {
    testing::FakeTransport transport;
    transport.reply(reply);
    return runTask(outlineItems(transport));
  }();
  // Guards the fixture: with few tasks, most of the damage would miss the fields the decoder
  // reads.
  ASSERT_GT(whole.size(), 10u);

  // The fixed seed gives the same sequence on each run, so the round number in a failure leads
  // back to the same reply.
  std::mt19937 random(93);
  const Json document = Json::parse(reply.toStdString());
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string damaged;
    // One round in four, 100 of the 400, damages the text and mostly tests the parser. The other
    // 300 change values in the parsed document, which stays valid JSON and so reaches the decoder.
    if (round % 4 == 0) {
      damaged = reply.toStdString();
      if (damaged.back() == '\n') damaged.pop_back();
      switch (random() % 3) {
        case 0:
          // The remainder is smaller than the size, so the text gets shorter by at least one byte
          // and may end up empty.
          damaged.resize(random() % damaged.size());
          break;
        case 1:
          for (int i = 0; i < 4; ++i) {
            damaged[random() % damaged.size()] =
                static_cast<char>(random() % 256);
          }
          break;
        default:
          // C3 opens a two-byte UTF-8 sequence and 28 can't continue it, so the inserted string is
          // invalid UTF-8 as well as out of place.
          damaged.insert(random() % damaged.size(), "\"\xC3\x28\"");
          break;
      }
      // A raw newline would end the line early; the engine never sends one.
      std::replace(damaged.begin(), damaged.end(), '\n', ' ');
    } else {
      Json changed = document;
      for (int changes = 1 + random() % 3; changes > 0; --changes) {
        testing::damageJson(changed, random,
                            {"2026-02-30T10:00:00Z", Json::array({nullptr})});
      }
      // The indent of -1 keeps the document on one line. The `replace` handler is needed because
      // dump would otherwise throw on a string with invalid UTF-8, outside the try below.
      damaged = changed.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    testing::FakeTransport transport;
    transport.reply(QByteArray::fromStdString(damaged));
    try {
      const std::vector<engine::Item> items = runTask(outlineItems(transport));
      // Some damage still leaves a readable outline, which is fine. The bound leaves room for
      // added nodes but catches a list that grows out of proportion.
      EXPECT_LE(items.size(), whole.size() + 200);
    } catch (const core::Error&) {
      ++refused;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what();
    }
  }
  // Makes sure the damage has an effect; without it the test would also pass if the decoder
  // accepted anything.
  EXPECT_GT(refused, 100);
}

// --- against the real engine ------------------------------------------------

TEST(ReminderServiceEngine, SchedulesATimedStartOnceAndLeavesItThere) {
  // The engine's time is pinned to the same moment as kNow, so the engine and the service agree on
  // what lies ahead.
  testing::RealEngine engine({.pinNow = QStringLiteral("2026-03-05T09:00:00Z"),
                              .timezone = QStringLiteral("UTC")});
  engine.writeLibrary(
      R"({"type":"meta","version":2}
{"type":"section","id":"a0000001","title":"Inbox"}
{"type":"task","id":"1a2b3c4d","parent":"a0000001","state":"TODO","title":"Call Anna","scheduled":"2026-03-05","scheduled_time":{"local":"10:00","timezone":"UTC"}}
)");
  const engine::LibraryLocation location = engine.location();
  const std::string ns = location.libraryNamespace.toStdString();
  // Resolved from the engine's own environment, which keeps the settings inside the test's
  // folders.
  ReminderStore store = ReminderStore::forLibrary(location.libraryNamespace,
                                                  engine.environment());
  core::makeFolders(store.root());
  store.write(on());
  auto center = std::make_shared<FakeReminderCenter>();
  core::FakeClock clock(kNow);
  engine::ZorvilBackend& backend = engine.backend();
  // Not a coroutine itself: it hands on the task of outlineItems, so nothing depends on the
  // closure once it has returned. The backend still has to outlive the service.
  ItemSource items = [&backend] { return outlineItems(backend); };
  const ReminderService service(store, center, std::move(items), clock);
  const PlanMoment moment{.now = kNow, .zone = absl::UTCTimeZone()};

  // Allows more real time than the other runs because the items come from a running engine. The
  // fake clock doesn't move meanwhile.
  const ReminderReport report = runTask(
      service.run(action::Sync{}, false, moment), std::chrono::seconds(20));

  // Spelled out instead of built with reminderPrefix, so a change to the id format fails here.
  // Requests already scheduled under the old format would no longer be recognized as the library's
  // own.
  const std::string id = "orvanta.reminder." + ns + ".start.1a2b3c4d";
  ASSERT_EQ(center->added.size(), 1u);
  EXPECT_EQ(center->added[0].id, id);
  EXPECT_EQ(center->added[0].fire, utc(2026, 3, 5, 9, 45));
  ASSERT_EQ(report.upcoming.size(), 1u);
  EXPECT_EQ(report.upcoming[0],
            (ReminderReport::Entry{.id = id,
                                   .fire = utc(2026, 3, 5, 9, 45),
                                   .kind = "start",
                                   .sound = true,
                                   .taskID = "1a2b3c4d"}));
  EXPECT_EQ(report.later, 0);

  // The second run goes through the same centre, which now holds the reminder. One more pending
  // read and no addition show that what the centre kept equals a plan made afresh from the
  // engine's reply.
  const int reads = center->pendingReads;
  const ReminderReport again = runTask(
      service.run(action::Sync{}, false, moment), std::chrono::seconds(20));
  EXPECT_EQ(center->added.size(), 1u);
  EXPECT_TRUE(center->removals.empty());
  EXPECT_EQ(center->pendingReads, reads + 1);
  EXPECT_EQ(again.upcoming, report.upcoming);
}

}  // namespace
}  // namespace orvanta::reminders
