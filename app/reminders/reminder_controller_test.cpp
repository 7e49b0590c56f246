// The window app's reminder controller: the decision after a change, the
// action queue, failures, and the reveal of a clicked reminder.
#include "reminders/reminder_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/app_events.h"
#include "core/clock.h"
#include "core/files.h"
#include "engine/backend_error.h"
#include "list/list_test_snapshot.h"
#include "reminders/reminder_updates.h"
#include "testing/fake_reminder_center.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "workspace/workspace.h"

namespace orvanta::reminders {
namespace {

using Json = nlohmann::json;
using list::testing::taskJson;
using testing::FakeReminderCenter;
using testing::FakeTransport;
using testing::runTask;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
const char kToday[] = "2026-03-05";
const QString kUnreadable = QStringLiteral(
    "Orvanta couldn’t read the reminder settings for this library.");

// Builds the line the fake transport answers with: an outer status and the HTTP-like body. For a
// status other than 200 `data` is ignored and an error envelope is sent. Successful answers carry
// store revision s1, the one the history answer names too.
QByteArray reply(const Json& data, int status = 200) {
  if (status != 200) {
    return QByteArray::fromStdString(
        Json{{"status", status},
             {"body", {{"error", {{"message", "No such task."}}}}}}
            .dump());
  }
  return QByteArray::fromStdString(
      Json{{"status", 200},
           {"body", {{"data", data}, {"meta", {{"store_revision", "s1"}}}}}}
          .dump());
}

// The names are looked up by variant index, so their order has to follow the alternatives of
// ReminderAction; an alternative added in the middle would shift the labels after it.
std::string kindOf(const ReminderAction& action) {
  static const char* const kNames[] = {"timing",  "sound",  "titles", "lead",
                                       "summary", "task",   "status", "sync",
                                       "enable",  "disable"};
  return kNames[action.index()];
}

class ReminderControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    ASSERT_TRUE(dir.isValid());
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // The snapshot is built from `tasks` on each request, so a test that adds a task must refresh
    // the workspace before the task can be found there. Paths without an answer get a 404.
    transport.respond([this](const QByteArray& request) {
      const Json line = Json::parse(request.toStdString());
      const std::string path = line.at("path");
      if (path.starts_with("/api/v1/snapshot")) {
        Json document =
            list::testing::documentOf(tasks, Json::object(), "Europe/Berlin");
        document["meta_etag"] = "s1.0123456789ab";
        return reply(document);
      }
      if (path == "/api/v1/history") {
        return reply(
            {{"undo", nullptr}, {"redo", nullptr}, {"store_revision", "s1"}});
      }
      if (path == "/api/v1/meta") return reply({{"version", "1.22.0"}});
      if (path.starts_with("/api/v1/tasks/")) {
        for (const Json& task : engineOnly) {
          if ("/api/v1/tasks/" + task["id"].get<std::string>() == path) {
            return reply(task);
          }
        }
      }
      return reply(nullptr, 404);
    });
    openWorkspace();
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
  }

  // A workspace that has read nothing yet.
  void openWorkspace() {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dir.path());
    location.environment.insert("HOME", dir.path());
    // Replacing the workspace destroys the previous one, and a controller made for that one is
    // left without a workspace. Call make() after this.
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    ws->setRoute("inbox");
  }

  // Counts from the recorded requests, so two readings taken around a step tell how many times the
  // library was read in it.
  int snapshotReads() const {
    int reads = 0;
    for (const auto& request : transport.requests()) {
      reads += Json::parse(request.line.toStdString())
                       .at("path")
                       .get<std::string>()
                       .starts_with("/api/v1/snapshot")
                   ? 1
                   : 0;
    }
    return reads;
  }
  void TearDown() override { unsetenv("TZ"); }

  std::unique_ptr<ReminderController> make() {
    // The order of these steps matters to the tests: the read is counted before the hold, so a
    // held sync is already visible in itemReads, and onItems runs before the error is thrown, so
    // it can observe the controller during an action that fails.
    ItemSource items = [this]() -> QCoro::Task<std::vector<engine::Item>> {
      ++itemReads;
      if (hold) (void)co_await clock.sleep(absl::Seconds(1));
      if (onItems) onItems();
      if (itemsError.has_value()) throw engine::BackendError(*itemsError, 0);
      co_return std::vector<engine::Item>{};
    };
    auto controller = std::make_unique<ReminderController>(
        *ws, ReminderService(store, center, std::move(items), clock));
    QObject::connect(controller.get(), &ReminderController::queueChanged,
                     [this, c = controller.get()] {
                       // Growth alone is recorded; when the worker removes its finished entry the
                       // size shrinks and just lastSize follows. As lastSize is shared by the
                       // fixture's controllers, the previous controller's queue has to be empty
                       // before a new one is used.
                       if (c->queue().size() > lastSize) {
                         appended.push_back(kindOf(c->queue().back()));
                       }
                       lastSize = c->queue().size();
                     });
    return controller;
  }

  // Writing default settings is not the same as having no file: the file then exists and says off,
  // which is the case in which queueRefresh still wants one sync.
  void setSettings(const ReminderPreferences& settings) {
    core::makeFolders(store.root());
    store.write(settings);
  }
  // Empties what the last steps queued.
  std::vector<std::string> takeAppended() {
    return std::exchange(appended, {});
  }

  QTemporaryDir dir;
  core::MemoryDefaults defaults;
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};  // 03-05 12:00Z
  FakeTransport transport;
  Json tasks = Json::array();
  Json engineOnly = Json::array();  // answered by GET /tasks/<id> only
  ReminderStore store{kNamespace, dir.path() + "/Reminders"};
  std::shared_ptr<FakeReminderCenter> center =
      std::make_shared<FakeReminderCenter>();
  // Declared after the defaults, the clock and the transport it is built from, so it is destroyed
  // before them.
  std::unique_ptr<workspace::Workspace> ws;
  int itemReads = 0;
  bool hold = false;
  std::function<void()> onItems;
  std::optional<QString> itemsError;
  std::vector<std::string> appended;
  std::size_t lastSize = 0;
};

// Walks through the branches of queueRefresh in turn. The checks follow each call without waiting,
// as a worker that nothing suspends ends within the call.
TEST_F(ReminderControllerTest, DecidesFromTheSettingsAndTheLastReport) {
  // No file, off: only an asked sync queues a status.
  auto controller = make();
  EXPECT_EQ(controller->report(), defaultReport());
  controller->queueRefresh(false);
  EXPECT_TRUE(takeAppended().empty());
  controller->queueRefresh(true);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"status"});

  // A file that is off, a new controller: a sync until one succeeded.
  setSettings({});
  controller = make();
  controller->queueRefresh(false);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});
  EXPECT_TRUE(controller->reconciled());
  controller->queueRefresh(false);
  EXPECT_TRUE(takeAppended().empty());
  // The argument asks for a decision, not for a sync: with reminders off and the controller
  // reconciled, true yields a status.
  controller->queueRefresh(true);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"status"});

  // On: a sync each time; turned off elsewhere while the report says on:
  // a status.
  setSettings({.enabled = true});
  controller->queueRefresh(false);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});
  ASSERT_TRUE(controller->report().settings.enabled);
  // The report still says on from the last sync while the file now says off. That difference alone
  // queues the status, whose report then says off as well.
  setSettings({});
  controller->queueRefresh(false);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"status"});
  EXPECT_FALSE(controller->report().settings.enabled);
  EXPECT_FALSE(controller->error().has_value());

  // A file that does not read: the error, nothing queued.
  QFile file(store.file());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("{not json");
  file.close();
  // The read fails before anything can be queued, so even an asked sync leaves the queue empty and
  // just sets the error.
  controller->queueRefresh(true);
  EXPECT_TRUE(takeAppended().empty());
  EXPECT_EQ(controller->error(), kUnreadable);
  EXPECT_TRUE(controller->queue().empty());
}

TEST_F(ReminderControllerTest, FoldsWaitingSyncsAndAppendsEverythingElse) {
  setSettings({.enabled = true});
  auto controller = make();
  // The items source now sleeps on the fake clock, which keeps the first sync at the front of the
  // queue until the test advances the time.
  hold = true;
  controller->perform(action::Sync{});
  ASSERT_EQ(itemReads, 1);  // the first sync waits on its items
  // The first of these finds one entry, the running one, and is appended. The other two find a
  // sync waiting at the back and are dropped, so four calls leave two entries.
  for (int i = 0; i < 3; ++i) controller->perform(action::Sync{});
  EXPECT_EQ(controller->queue(),
            (std::vector<ReminderAction>{action::Sync{}, action::Sync{}}));
  controller->perform(action::Status{});
  // Just the last entry is compared. With a status at the back this sync is appended, although
  // another sync still waits further ahead; dropping it would lose the order of the actions.
  controller->perform(action::Sync{});
  EXPECT_EQ(controller->queue(),
            (std::vector<ReminderAction>{action::Sync{}, action::Sync{},
                                         action::Status{}, action::Sync{}}));

  // Cleared before the clock moves, so that the queued syncs do not sleep in their turn. One
  // second is then enough to let the whole queue run.
  hold = false;
  clock.advance(absl::Seconds(1));
  ASSERT_TRUE(testing::waitUntil([&] { return controller->queue().empty(); }));
  EXPECT_EQ(itemReads, 3);  // the running sync and the two queued ones
  EXPECT_TRUE(controller->reconciled());
  // A new action after the worker ended starts another one.
  controller->perform(action::Sync{});
  ASSERT_TRUE(testing::waitUntil([&] { return controller->queue().empty(); }));
  EXPECT_EQ(itemReads, 4);
}

TEST_F(ReminderControllerTest, FailuresShowTheirOwnTextUntilASuccess) {
  // The permission changes on request while the items fail, so Enable fails after part of its work
  // took effect. The status afterwards has to show the new permission.
  center->authorization = ReminderAuthorization::kNotDetermined;
  center->afterRequest = ReminderAuthorization::kAuthorized;
  itemsError = QStringLiteral("The engine is not answering.");
  auto controller = make();
  std::vector<bool> requestingSeen;
  QObject::connect(controller.get(), &ReminderController::requestingChanged,
                   [&] { requestingSeen.push_back(controller->requesting()); });
  std::optional<bool> requestingAtItems;
  std::vector<bool> requestingAtReports;
  onItems = [&] { requestingAtItems = controller->requesting(); };
  QObject::connect(controller.get(), &ReminderController::reportChanged, [&] {
    requestingAtReports.push_back(controller->requesting());
  });

  controller->perform(action::Enable{});
  ASSERT_TRUE(testing::waitUntil([&] { return controller->queue().empty(); }));
  EXPECT_EQ(center->requests, 1);  // prompted
  EXPECT_EQ(requestingAtItems, true);
  // The status run after the failure reports while still requesting.
  EXPECT_EQ(requestingAtReports, std::vector<bool>{true});
  EXPECT_EQ(controller->report().authorization,
            ReminderAuthorization::kAuthorized);
  EXPECT_EQ(requestingSeen, (std::vector<bool>{true, false}));
  EXPECT_EQ(controller->error(),
            QStringLiteral("The engine is not answering."));
  // The follow-up status succeeded, yet a status does not reconcile, so a later queueRefresh may
  // still ask for a sync.
  EXPECT_FALSE(controller->reconciled());
  EXPECT_FALSE(ws->notice().has_value());  // only a task's failure notices

  // A per-task choice that is refused: the error and the notice.
  itemsError.reset();
  controller->perform(action::Task{.id = "ABCDEF12"});
  ASSERT_TRUE(testing::waitUntil([&] { return controller->queue().empty(); }));
  ASSERT_TRUE(controller->error().has_value());
  ASSERT_TRUE(ws->notice().has_value());
  EXPECT_EQ(QString::fromStdString(*ws->notice()), *controller->error());

  // A successful action clears the error the refused task left behind.
  controller->perform(action::Sync{});
  ASSERT_TRUE(testing::waitUntil([&] { return controller->queue().empty(); }));
  EXPECT_FALSE(controller->error().has_value());
  EXPECT_TRUE(controller->reconciled());
}

TEST_F(ReminderControllerTest, OpensTheDayOrTheTaskOfAClickedReminder) {
  tasks.push_back(taskJson("1a2b3c4d", {{"scheduled", kToday}}));
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  auto controller = make();
  const std::string prefix = "orvanta.reminder." + kNamespace.toStdString();

  // The identifier is well formed but carries another namespace, so it is turned away before a
  // destination is stored.
  runTask(controller->openReminder(
      "orvanta.reminder.fedcba9876543210fedcba98.start.1a2b3c4d"));
  EXPECT_EQ(ws->notice(), "This reminder belongs to a different library.");
  EXPECT_FALSE(controller->destination().has_value());

  // Filters are set first so that the checks below show the summary clearing them; otherwise
  // today's list could open with tasks hidden.
  ws->setSearch("plumber");
  ws->setContext("@home");
  ws->setTag("errand");
  runTask(controller->openReminder(prefix + ".summary.2026-03-05"));
  EXPECT_EQ(ws->route(), "today");
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(ws->context(), "");
  EXPECT_EQ(ws->tag(), "");

  // A sheet keeps the task waiting until it closes.
  ws->setRoute("inbox");
  ws->setSheet(workspace::sheet::Find{});
  int blockedChanges = 0;
  // Connected after the sheet is already open, so the count of one below belongs to its closing.
  QObject::connect(controller.get(),
                   &ReminderController::workspaceBlockedChanged,
                   [&] { ++blockedChanges; });
  runTask(controller->openReminder(prefix + ".start.1a2b3c4d"));
  EXPECT_EQ(controller->destination(),
            std::optional<AlertTarget>(TaskTarget{"1a2b3c4d"}));
  EXPECT_FALSE(ws->selected().has_value());
  ws->setSheet(std::nullopt);
  EXPECT_EQ(blockedChanges, 1);
  EXPECT_FALSE(controller->isWorkspaceBlocked());
  // Closing the sheet announces that the workspace is free but does not reveal by itself. In this
  // test nothing listens for that signal, so the waiting destination is shown by hand.
  runTask(controller->revealPending());
  EXPECT_EQ(ws->selected(), "1a2b3c4d");
  EXPECT_FALSE(controller->destination().has_value());
  EXPECT_FALSE(controller->revealing());

  // Neither in the snapshot nor in the engine.
  runTask(controller->openReminder(prefix + ".deadline.99990000"));
  // The snapshot lacks the id and the engine answers 404. reveal returns early, and revealPending
  // still clears its revealing flag.
  EXPECT_EQ(ws->notice(), "This task is no longer in your library.");
  EXPECT_FALSE(controller->revealing());
}

TEST_F(ReminderControllerTest, ALaterClickReplacesTheWaitingOne) {
  tasks.push_back(taskJson("1a2b3c4d", {{"scheduled", kToday}}));
  tasks.push_back(taskJson("5e6f7a8b", {{"scheduled", kToday}}));
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  auto controller = make();
  const std::string prefix = "orvanta.reminder." + kNamespace.toStdString();
  // The first reveal waits for its refresh (answered at a later turn).
  auto first =
      testing::startTask(controller->openReminder(prefix + ".start.1a2b3c4d"));
  ASSERT_TRUE(controller->revealing());
  // This call stores the new destination and returns, since a reveal is already running. The first
  // call reads the destination after its refresh and therefore finds 5e6f7a8b.
  runTask(controller->openReminder(prefix + ".start.5e6f7a8b"));
  ASSERT_TRUE(testing::waitUntil([&] { return first.done(); }));
  EXPECT_EQ(ws->selected(), "5e6f7a8b");
  EXPECT_FALSE(controller->revealing());
}

TEST_F(ReminderControllerTest, TheWorkspaceFactoryMakesTheController) {
  registerReminderController();
  auto& made = ws->reminders();
  EXPECT_NE(dynamic_cast<ReminderController*>(&made), nullptr);
  EXPECT_EQ(&ws->reminders(), &made);
  // The factories are shared by the process, so they are emptied again for the tests that follow.
  // The controller already made stays with its workspace.
  workspace::ControllerFactories::shared() = {};
  // The controller goes with its workspace, its derived values with it.
  auto controller = make();
  EXPECT_EQ(controller->libraryRevision(), "s1");
  ws.reset();
  EXPECT_EQ(controller->workspace(), nullptr);
  EXPECT_FALSE(controller->isWorkspaceBlocked());
  EXPECT_FALSE(controller->libraryRevision().has_value());
  // With the workspace gone this has to return at once, before the identifier is looked at.
  runTask(controller->openReminder("orvanta.reminder.x"));
}

TEST_F(ReminderControllerTest,
       RevealsAClosedTaskTheSnapshotLacksFromTheEngine) {
  orvanta::testing::RealEngine engine(
      {.pinNow = QStringLiteral("2026-03-05T09:00:00Z"),
       .timezone = QStringLiteral("Europe/Berlin")});
  // The task was closed on 2026-03-01, four days before the pinned time, so the first snapshot is
  // expected to leave it out.
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"1a2b3c4d\",\"parent\":\"a0000001\","
      "\"state\":\"DONE\",\"title\":\"Call the plumber\","
      "\"closed\":\"2026-03-01\"}\n");
  workspace::Workspace real(engine.location(), defaults, clock,
                            engine.backend());
  real.setRoute("inbox");
  ASSERT_TRUE(runTask(real.refresh(false, false), std::chrono::seconds(20)));
  // These two checks hold the test to its subject: had the snapshot contained the task, reveal
  // would find it there and the engine would not be asked.
  ASSERT_FALSE(real.library().closedLoaded);
  ASSERT_EQ(real.library().indexed().count("1a2b3c4d"), 0u);
  ReminderController controller(real,
                                ReminderService(store, center, {}, clock));

  runTask(
      controller.openReminder("orvanta.reminder." +
                              engine.location().libraryNamespace.toStdString() +
                              ".start.1a2b3c4d"),
      std::chrono::seconds(20));
  // The closed task leads to the logbook, and that route needs the closed tasks, so reveal
  // refreshes once more and the task is then in the index too.
  EXPECT_EQ(real.route(), "logbook");
  EXPECT_EQ(real.selected(), "1a2b3c4d");
  // Read again with the closed tasks of every day.
  EXPECT_TRUE(real.library().closedLoaded);
  EXPECT_EQ(real.library().indexed().count("1a2b3c4d"), 1u);
  EXPECT_FALSE(real.notice().has_value());
}

// Clicked identifiers come from the notification store: damaged ones open
// the day, a task of this library or a notice, and only an eight-digit task
// id ever reaches an engine path.
TEST_F(ReminderControllerTest, DamagedIdentifiersOpenNothingElse) {
  tasks.push_back(taskJson("1a2b3c4d", {{"scheduled", kToday}}));
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  auto controller = make();
  const std::string prefix = "orvanta.reminder." + kNamespace.toStdString();
  // The starting points cover a task in the snapshot, a task nobody has, a preview, a summary and
  // an identifier that is not a reminder at all, so damage begins from different branches.
  const std::vector<std::string> valid = {
      prefix + ".start.1a2b3c4d", prefix + ".deadline.99990000",
      prefix + ".preview.start.1a2b3c4d", prefix + ".summary.2026-03-05",
      "orvanta.check." + kNamespace.toStdString()};
  const std::set<std::string> notices = {
      "This reminder belongs to a different library.",
      "This task is no longer in your library."};
  // The fixed seed makes the rounds repeat, and a failure prints the identifier that caused it.
  std::mt19937 random(100);
  for (int round = 0; round < 600; ++round) {
    std::string identifier = valid[random() % valid.size()];
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
      // The position may equal the length, which insertion and truncation accept; for an empty
      // string it is 0. Replacing a character needs one to exist, hence the test in the first
      // case.
      const std::size_t at = random() % (identifier.size() + 1);
      switch (random() % 5) {
        case 0:
          if (at < identifier.size()) identifier[at] = char(random());
          break;
        case 1:
          identifier.resize(at);
          break;
        case 2:
          // The literal holds six characters before its terminator, one of them a NUL, so the
          // remainder by 6 can pick any of them. Inserting a count and a character keeps the NUL,
          // which a C string would end at.
          identifier.insert(at, 1, ".-/%\0\xff"[random() % 6]);
          break;
        case 3:
          identifier.insert(at, identifier.substr(0, random() % 12));
          break;
        default:
          identifier.insert(at, "../../api/v1/");
          break;
      }
    }
    // Route, selection and notice are reset so that the outcome checked below comes from this
    // round and not from an earlier one.
    ws->setRoute("inbox");
    ws->setSelected(std::nullopt);
    ws->setNotice(std::nullopt);
    const std::size_t before = transport.requests().size();
    runTask(controller->openReminder(identifier));
    const bool noticed =
        ws->notice().has_value() && notices.contains(*ws->notice());
    // Damage can leave an identifier valid or make it point elsewhere, so the check accepts any of
    // the three outcomes and does not predict which one applies.
    EXPECT_TRUE(noticed || ws->route() == "today" ||
                ws->selected() == std::optional<std::string>("1a2b3c4d"))
        << identifier;
    EXPECT_FALSE(controller->revealing());
    // Looks at the requests added by this round. Refreshes send some of their own, so paths other
    // than a single task's are skipped.
    for (std::size_t i = before; i < transport.requests().size(); ++i) {
      const std::string path =
          Json::parse(transport.requests()[i].line.toStdString())
              .at("path")
              .get<std::string>();
      if (!path.starts_with("/api/v1/tasks/")) continue;
      const std::string id = path.substr(std::strlen("/api/v1/tasks/"));
      EXPECT_EQ(id.size(), 8u) << path;
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos)
          << path;
    }
  }
  // The notices' cancelled timers end on the event loop.
  ws->setNotice(std::nullopt);
  (void)testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
}

class ReminderUpdatesTest : public ReminderControllerTest {
 protected:
  void SetUp() override {
    ReminderControllerTest::SetUp();
    // With reminders on, a decision always queues a sync, so the tests below can count decisions
    // by the syncs they take.
    setSettings({.enabled = true});
  }
  std::unique_ptr<ReminderUpdates> updatesOf(ReminderController& controller) {
    return std::make_unique<ReminderUpdates>(
        controller, clock, [this] { ++windowOpens; }, notifications,
        [this](workspace::Workspace&) -> QCoro::Task<> {
          // Notes how many snapshots had been read when this callback ran, which lets a test tell
          // whether it came before or after the library was read again.
          stopsAtSnapshotRead.push_back(snapshotReads());
          co_return;
        });
  }
  ReminderNotifications notifications;
  int windowOpens = 0;
  std::vector<int> stopsAtSnapshotRead;
};

TEST_F(ReminderUpdatesTest, DecidesOnShowEachMinuteAndOnActivation) {
  auto controller = make();
  auto updates = updatesOf(*controller);
  updates->setActive(true);  // the phase it starts in
  EXPECT_TRUE(takeAppended().empty());
  updates->shown();
  // Showing what is already shown must not decide again; the two calls together give one sync.
  updates->shown();
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});

  // The boundary is checked from both sides: nothing after 59 seconds, one pass when the 60th is
  // reached.
  clock.advance(absl::Seconds(59));
  EXPECT_TRUE(takeAppended().empty());
  clock.advance(absl::Seconds(1));
  ASSERT_TRUE(testing::waitUntil([&] { return !appended.empty(); }));
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});

  updates->setActive(false);
  EXPECT_TRUE(takeAppended().empty());
  updates->setActive(true);
  // Just the step from inactive to active decides, so the repeated call adds nothing to the single
  // sync expected here.
  updates->setActive(true);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});

  // A change of the revision decides again.
  ws->setLibrary(engine::LibrarySnapshot());
  // The empty snapshot has no history, so the revision goes from s1 to none, and that counts as a
  // change as well.
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});

  // Hidden: no pass, no activation.
  updates->hidden();
  // Two minutes would bring passes if the timer still ran. The short wait afterwards gives the
  // event loop a chance to deliver one, and the empty list of sleepers shows that the timer itself
  // has ended.
  clock.advance(absl::Seconds(120));
  updates->setActive(false);
  updates->setActive(true);
  (void)testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_TRUE(takeAppended().empty());
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ReminderUpdatesTest, AZoneChangeRestartsTheEngineAndReadsTheLibrary) {
  auto controller = make();
  auto updates = updatesOf(*controller);
  updates->shown();
  takeAppended();
  const int readsBefore = snapshotReads();
  emit core::AppEvents::shared().timeZoneChanged();
  ASSERT_TRUE(testing::waitUntil([&] { return !appended.empty(); }));
  // The recorded count equals the one taken before the change, so the callback ran before the
  // library was read; the next check shows that exactly one read followed.
  EXPECT_EQ(stopsAtSnapshotRead, std::vector<int>{readsBefore});
  EXPECT_EQ(snapshotReads(), readsBefore + 1);
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});

  // The minute's pass sees a zone the watch missed.
  (void)core::AppEvents::shared().checkTimeZone();
  // The zone changes without a signal, so nothing happens until the clock reaches the next
  // minute's pass.
  setenv("TZ", "Asia/Tokyo", 1);
  clock.advance(absl::Seconds(60));
  ASSERT_TRUE(
      testing::waitUntil([&] { return stopsAtSnapshotRead.size() == 2; }));
  ASSERT_TRUE(testing::waitUntil([&] { return !appended.empty(); }));
  EXPECT_EQ(takeAppended(), std::vector<std::string>{"sync"});
  // The zone and the shared AppEvents outlive this test, so both are brought back to Berlin before
  // it ends.
  setenv("TZ", "Europe/Berlin", 1);
  (void)core::AppEvents::shared().checkTimeZone();
}

TEST_F(ReminderUpdatesTest, AWaitingClickOpensOnceARevisionArrives) {
  openWorkspace();  // nothing read: no revision yet
  auto controller = make();
  const std::string summary =
      "orvanta.reminder." + kNamespace.toStdString() + ".summary.2026-03-05";
  // Handed off before a ReminderUpdates exists, so the identifier has to wait in `notifications`.
  notifications.handOff(summary);
  ASSERT_EQ(notifications.pendingIdentifier(), summary);
  auto updates = updatesOf(*controller);
  updates->shown();
  // Being shown is not enough: without a revision the click keeps waiting and no window is opened.
  EXPECT_EQ(notifications.pendingIdentifier(), summary);
  EXPECT_EQ(windowOpens, 0);

  ws->setSearch("plumber");
  // The refresh brings the first revision, which releases the waiting click and opens the window
  // once.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_FALSE(notifications.pendingIdentifier().has_value());
  EXPECT_EQ(windowOpens, 1);
  ASSERT_TRUE(testing::waitUntil([&] { return ws->route() == "today"; }));
  EXPECT_EQ(ws->search(), "");

  // Later clicks go to the installed opener.
  ws->setRoute("inbox");
  // The opener is installed by now, so this click passes straight through and the count of window
  // openings rises to two.
  notifications.handOff(summary);
  EXPECT_EQ(windowOpens, 2);
  ASSERT_TRUE(testing::waitUntil([&] { return ws->route() == "today"; }));
}

TEST_F(ReminderUpdatesTest, RevealsAWaitingTaskWhenTheWorkspaceIsFree) {
  tasks.push_back(taskJson("1a2b3c4d", {{"scheduled", kToday}}));
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  auto controller = make();
  auto updates = updatesOf(*controller);
  updates->shown();
  ws->setSheet(workspace::sheet::Find{});
  notifications.handOff("orvanta.reminder." + kNamespace.toStdString() +
                        ".start.1a2b3c4d");
  // The window opens in spite of the sheet; what waits is the destination, held by the controller.
  EXPECT_EQ(windowOpens, 1);
  ASSERT_TRUE(controller->destination().has_value());
  // Unlike the controller's own test, this one does not call revealPending: closing the sheet
  // frees the workspace, and the updates object has to react to that.
  ws->setSheet(std::nullopt);
  ASSERT_TRUE(testing::waitUntil([&] { return ws->selected().has_value(); }));
  EXPECT_EQ(ws->selected(), "1a2b3c4d");
}

}  // namespace
}  // namespace orvanta::reminders
