#include "workspace/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::workspace {
namespace {

using list::testing::snapshotOf;
using list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using ::testing::ElementsAre;
using Json = nlohmann::json;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Counts every signal of one object.
class SignalCounter : public QObject {
  Q_OBJECT

 public:
  explicit SignalCounter(QObject* watched) {
    const QMetaMethod hit =
        metaObject()->method(metaObject()->indexOfSlot("hit()"));
    const QMetaObject* meta = watched->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      if (meta->method(i).methodType() == QMetaMethod::Signal) {
        connect(watched, meta->method(i), this, hit);
      }
    }
  }
  int count = 0;

 public slots:
  void hit() { ++count; }
};

// The stand-in controllers with the arguments their factories were given.
class RecordedSync : public SyncController {
 public:
  explicit RecordedSync(sync::LinkSettings settings)
      : settings(std::move(settings)) {}
  sync::LinkSettings settings;
};

smartlists::SmartList smartList(std::string id, std::string base,
                                std::string sort) {
  smartlists::SmartList list;
  list.id = std::move(id);
  list.name = "List";
  list.base = std::move(base);
  list.sort = std::move(sort);
  return list;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "Europe/Berlin", 1); }
  void TearDown() override {
    unsetenv("TZ");
    ControllerFactories::shared() = {};
  }

  engine::LibraryLocation location(const QString& ns = kNamespace) const {
    engine::LibraryLocation l;
    l.libraryNamespace = ns;
    l.environment.insert("XDG_DATA_HOME", "/tmp/orvanta-data");
    l.environment.insert("HOME", "/tmp/orvanta-home");
    return l;
  }

  std::unique_ptr<Workspace> make(const QString& ns = kNamespace) {
    return std::make_unique<Workspace>(location(ns), defaults, clock,
                                       transport);
  }

  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
};

TEST_F(WorkspaceTest, PresentationIdentities) {
  engine::Item task;
  task.id = "t1";
  engine::Folder folder;
  folder.id = "f1";
  smartlists::SmartList smart;
  smart.id = "s1";
  const struct {
    Presentation sheet;
    const char* id;
  } cases[] = {
      {sheet::ApproveDelegate{{"b", "a"}}, "approve-delegate-a,b"},
      {sheet::ApproveDelegate{{}}, "approve-delegate-"},
      {sheet::Editor{std::nullopt, "p1", "NEXT"}, "edit-new"},
      {sheet::Editor{std::nullopt, "p2", std::nullopt}, "edit-new"},
      {sheet::Editor{task, std::nullopt, std::nullopt}, "edit-t1"},
      {sheet::Capture{nullptr, "capture.today", "k"}, "quick"},
      {sheet::Project{}, "project-new"},
      {sheet::Project{folder}, "project-f1"},
      {sheet::ProjectInArea{"p1"}, "project-new-in-p1"},
      {sheet::Delegate{task}, "delegate-t1"},
      {sheet::Restore{"r1"}, "restore-r1"},
      {sheet::Sequence{}, "sequence-new"},
      {sheet::Sequence{task}, "sequence-t1"},
      {sheet::Flow{task}, "flow-t1"},
      {sheet::SmartList{}, "smart-new"},
      {sheet::SmartList{smart}, "smart-s1"},
      {sheet::Area{}, "area-new"},
      {sheet::Archive{}, "archive"},
      {sheet::Find{}, "find"},
      {sheet::Shortcuts{}, "shortcuts"},
      {sheet::Weather{}, "weather"},
      {sheet::Postcard{}, "postcard"},
      {sheet::ImportTasks{}, "import"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presentationID(c.sheet), c.id);
  }
  const Confirmation a("Delete?", "Gone.", "Delete", true, [] {});
  const Confirmation b("Delete?", "Gone.", "Delete", true, [] {});
  EXPECT_FALSE(a.id.isNull());
  EXPECT_NE(a.id, b.id);
}

TEST_F(WorkspaceTest, StartsOnTheStartListOrTheLastRouteOfItsLibrary) {
  {
    const auto ws = make();
    EXPECT_EQ(ws->route(), "today");
    EXPECT_EQ(ws->search(), "");
    EXPECT_EQ(defaults.textValue(kNamespace + ".search"), "");
    EXPECT_TRUE(ws->loading());
    EXPECT_EQ(ws->settingsTab(), "General");
    EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
  }
  const QString other = QStringLiteral("fedcba9876543210fedcba98");
  defaults.setText(kNamespace + ".route", "logbook");
  defaults.setText(kNamespace + ".search", "milk");
  defaults.setText(other + ".route", "inbox");
  {
    const auto ws = make();
    EXPECT_EQ(ws->route(), "logbook");
    EXPECT_EQ(ws->search(), "milk");
    // Restoring writes nothing but the search text.
    EXPECT_EQ(defaults.textValue(kNamespace + ".route"), "logbook");
    EXPECT_EQ(make(other)->route(), "inbox");
  }
  defaults.setText("startList", "upcoming");
  const auto ws = make();
  EXPECT_EQ(ws->route(), "upcoming");
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(defaults.textValue(kNamespace + ".search"), "");
  EXPECT_EQ(defaults.textValue(kNamespace + ".route"), "logbook");
}

TEST_F(WorkspaceTest, ChangingTheRouteClearsWhatBelongedToTheOldOne) {
  const auto ws = make();
  ws->setSelection({"a", "b"});
  ws->setSelected("a");
  ws->setSearch("x");
  ws->setContext("@h");
  ws->setTag("t");
  ws->setShowInspector(true);
  ws->setVisibleIDs({"a", "b"});
  ws->setSort(list::Ordering::kTitle);
  ASSERT_EQ(ws->selectionAnchor(), std::nullopt);
  int hooks = 0;
  ws->setRefreshHook([&hooks] { ++hooks; });

  ws->setRoute("projects");
  EXPECT_EQ(ws->selected(), std::nullopt);
  EXPECT_EQ(ws->selectionAnchor(), std::nullopt);
  EXPECT_TRUE(ws->selection().empty());
  EXPECT_TRUE(ws->visibleIDs().empty());
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(ws->context(), "");
  EXPECT_EQ(ws->tag(), "");
  EXPECT_FALSE(ws->showInspector());
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  EXPECT_EQ(defaults.textValue(kNamespace + ".route"), "projects");
  EXPECT_EQ(defaults.textValue(kNamespace + ".search"), "");
  EXPECT_EQ(hooks, 0);

  // The same route again: nothing changes, nothing is emitted.
  ws->setSelected("c");
  ws->setSearch("y");
  SignalCounter counter(ws.get());
  ws->setRoute("projects");
  EXPECT_EQ(counter.count, 0);
  EXPECT_EQ(ws->selected(), "c");
  EXPECT_EQ(ws->search(), "y");

  ws->setShowInspector(true);
  EXPECT_EQ(counter.count, 1);
  ws->setRoute("archive");
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(ws->showInspector());
  ws->setRoute("archive");
  EXPECT_EQ(hooks, 1);
}

TEST_F(WorkspaceTest, ASelectionSurvivesOnlyWhileItHoldsTheSelectedTask) {
  const auto ws = make();
  ws->setSelected("a");
  ws->setSelection({"a", "b"});
  ws->setSelected("b");
  EXPECT_EQ(ws->selection(), (Workspace::Ids{"a", "b"}));
  EXPECT_EQ(ws->selectionAnchor(), "a");
  ws->setSelected("c");
  EXPECT_TRUE(ws->selection().empty());
  EXPECT_EQ(ws->selectionAnchor(), "c");
  ws->setSelected(std::nullopt);
  EXPECT_EQ(ws->selectionAnchor(), std::nullopt);
  // The rule runs on an unchanged assignment too.
  ws->setSelected("c");
  ws->setSelection({"a", "b"});
  ws->setSelected("c");
  EXPECT_TRUE(ws->selection().empty());
}

TEST_F(WorkspaceTest, TheSortFollowsSmartListRoutes) {
  const auto ws = make();
  ws->setSmartLists({smartList("x", "all", "title"),
                     smartList("y", "today", "deadline"),
                     smartList("x", "all", "priority")});
  ws->setRoute("smart:x");
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  ws->setRoute("smart:y");
  EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
  ws->setSort(list::Ordering::kTitle);
  ws->setRoute("today");
  EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
  ws->setSort(list::Ordering::kTitle);
  ws->setRoute("inbox");
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  // A smart route no list has keeps the sort; leaving it resets it.
  ws->setRoute("smart:gone");
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  ws->setRoute("upcoming");
  EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
}

TEST_F(WorkspaceTest, ControllersAreMadeOnceOnFirstRead) {
  int made = 0;
  ControllerFactories::shared().sync =
      [&made](engine::PairTransport&, const sync::LinkSettings& settings) {
        ++made;
        return std::make_unique<RecordedSync>(settings);
      };
  const auto ws = make();
  EXPECT_EQ(made, 0);
  SyncController& first = ws->sync();
  EXPECT_EQ(&ws->sync(), &first);
  EXPECT_EQ(made, 1);
  const sync::LinkSettings& settings =
      static_cast<RecordedSync&>(first).settings;
  EXPECT_EQ(settings.directory,
            "/tmp/orvanta-data/Orvanta/Sync/" + kNamespace + "/");
  EXPECT_TRUE(settings.endpoint.toString().endsWith("/sync/v1/library"));
  EXPECT_EQ(settings.account, kNamespace);
  EXPECT_TRUE(settings.allowAuthenticationUI);
  EXPECT_EQ(settings.reviewLifetime, absl::Seconds(120));
  EXPECT_TRUE(transport.requests().empty());

  engine::LibraryLocation based = location();
  based.environment.insert("ORVANTA_SYNC_BASE", "http://127.0.0.1:9");
  EXPECT_EQ(sync::LinkSettings::forLibrary(kNamespace, based.environment, false)
                .endpoint,
            QUrl("http://127.0.0.1:9/sync/v1/library"));
  Workspace other(based, defaults, clock, transport);
  EXPECT_EQ(static_cast<RecordedSync&>(other.sync()).settings.endpoint,
            QUrl("http://127.0.0.1:9/sync/v1/library"));

  // Without a factory the stand-ins answer, and do nothing.
  ReminderController& reminders = ws->reminders();
  reminders.queueRefresh(true);
  EXPECT_EQ(&ws->reminders(), &reminders);
  EXPECT_EQ(&ws->quickEntry(), &ws->quickEntry());
  Workspace* given = nullptr;
  ControllerFactories::shared().calendar = [](core::Defaults&) {
    return std::unique_ptr<CalendarContext>();
  };
  ControllerFactories::shared().quickEntry = [&given](Workspace& w) {
    given = &w;
    return std::make_unique<QuickEntryController>();
  };
  EXPECT_EQ(&other.calendar(), &other.calendar());
  (void)other.quickEntry();
  EXPECT_EQ(given, &other);
  EXPECT_TRUE(transport.requests().empty());
}

TEST_F(WorkspaceTest, CalendarWindowCoversAWeekOrTheLastUpcomingDay) {
  const auto ws = make();
  ws->setLibrary(snapshotOf(Json::array()));
  EXPECT_EQ(ws->calendarWindow(), "2026-03-12");
  ws->setLibrary(snapshotOf(Json::array({
      taskJson("a", {{"scheduled", "2026-03-20"}}),
      taskJson("b", {{"scheduled", "2026-03-07"}}),
  })));
  EXPECT_EQ(ws->calendarWindow(), "2026-03-20");
  EXPECT_EQ(upcomingWindow("2026-12-28", {"", "Tomorrow", "2026-12-30"}),
            "2027-01-04");
  EXPECT_EQ(upcomingWindow("2026-03-05", {"2026-03-20", "2026-99-99x"}),
            "2026-03-20");
}

TEST_F(WorkspaceTest, LinesFollowTheirInputsOncePerTurn) {
  const auto ws = make();
  int emitted = 0;
  QObject::connect(ws.get(), &Workspace::linesInputsChanged,
                   [&emitted] { ++emitted; });
  ws->setLibrary(snapshotOf(Json::array({
      taskJson("a", {{"title", "Beta"}, {"contexts", {"@home"}}}),
      taskJson("b", {{"title", "Alpha"}}),
  })));
  ws->setRoute("anytime");
  ws->setContext("@home");
  ws->setShowClosed(true);
  EXPECT_EQ(emitted, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(emitted, 1);
  ASSERT_EQ(ws->lines().size(), 1u);
  EXPECT_EQ(ws->lines()[0].items.size(), 1u);

  ws->setQuick("not an input");
  ws->setBusy(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(emitted, 1);

  ws->setSmartLists({smartList("s", "all", "title")});
  ws->setRoute("smart:s");
  QCoreApplication::processEvents();
  EXPECT_EQ(emitted, 2);
  const list::Groups lines = ws->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].title, "Title");
  ASSERT_EQ(lines[0].items.size(), 2u);
  EXPECT_EQ(lines[0].items[0]->title, "Alpha");
}

TEST_F(WorkspaceTest, ReadsSinceComesFromTheMetaDocument) {
  const auto ws = make();
  int changes = 0;
  QObject::connect(ws.get(), &Workspace::readsSinceChanged,
                   [&changes] { ++changes; });
  transport.reply(QByteArray::fromStdString(
      Json({{"status", 200},
            {"body",
             {{"data", {{"reads_since", "1.22.0"}}},
              {"meta", {{"store_revision", "s1.a"}}}}}})
          .dump()));
  runTask(ws->loadReadsSince());
  EXPECT_EQ(ws->readsSince(), "1.22.0");
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(Json::parse(transport.requests()[0].line.toStdString()),
            Json({{"path", "/api/v1/meta"}, {"method", "GET"}}));
  transport.fail(engine::BackendError("gone", 0));
  runTask(ws->loadReadsSince());
  EXPECT_EQ(ws->readsSince(), std::nullopt);
}

TEST_F(WorkspaceTest, ItsOwnEngineStartsOnTheFirstRead) {
  orvanta::testing::RealEngine engine;
  Workspace ws(engine.location(), defaults, clock,
               orvanta::testing::engineProgram());
  (void)ws.sync();
  runTask(ws.loadReadsSince());
  ASSERT_TRUE(ws.readsSince().has_value());
  EXPECT_FALSE(ws.readsSince()->isEmpty());
  runTask(static_cast<engine::ZorvilBackend&>(ws.transport()).stopHelper());
}

}  // namespace
}  // namespace orvanta::workspace

#include "workspace_test.moc"
