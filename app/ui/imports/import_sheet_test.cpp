// The import sheet offscreen: files dropped and chosen, the review, the
// commit and what the window shows afterwards, over the real engine on a
// temporary library; the drop rules, the window's update after an import
// and the engine's import availability over scripted answers.
#include "ui/imports/import_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "imports/import_engine.h"
#include "imports/import_texts.h"
#include "imports/things_fixtures.h"
#include "testing/fake_reminder_source.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using Step = imp::ImportSession::Step;

// Upper limit for waits on the real engine; the tests over scripted answers keep the helpers' own
// default.
constexpr auto kEngineWait = std::chrono::seconds(20);

// Sends a hand-made drag of `urls` onto `target`: its entry and move, then
// the drop unless `leave`, else its leaving. Answers whether the drop was
// taken.
bool sheetDrag(QWidget& target, const QList<QUrl>& urls, bool leave = false) {
  // The events hold only a pointer to this object. It can live on the stack because sendEvent()
  // returns after the target has handled the event.
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at(40, 40);
  // The entry has to come first: Qt passes the later move, leave and drop to the widget that
  // accepted the entry.
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&target, &move);
  if (leave) {
    QDragLeaveEvent gone;
    QApplication::sendEvent(&target, &gone);
    return false;
  }
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton,
                  Qt::NoModifier);
  // Starts the drop as not accepted, so the answer is true only when a handler accepts it. A drop
  // that reaches no handler then counts as refused.
  drop.ignore();
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

// The sheet over a workspace, in a dialog of its own as the router shows
// it; Cancel and a finished import close it as the router does.
class SheetHost {
 public:
  // Builds the model, the sheet and its dialog. Without a `locate` the Things picker gets one that
  // answers with no databases, so a test has to name the database it wants found.
  explicit SheetHost(workspace::Workspace& ws,
                     imp::things::ThingsPicker::Locate locate = {}) {
    if (!locate) locate = [] { return std::vector<QUrl>{}; };
    dialog_ = new QDialog;
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The first callback is how the sheet asks to be closed. It captures this host, so the sheet
    // must not outlive it. deleteLater() lets the click or key press that led here finish before
    // its own widgets are destroyed.
    auto model = std::make_unique<imp::ImportSheetModel>(
        ws,
        [this] {
          ++dismissed;
          if (dialog_) dialog_->deleteLater();
        },
        imp::ImportSheetModel::Sources{reminders, std::move(locate)},
        absl::ZeroDuration());
    sheet_ = new ImportSheet(std::move(model), dialog_);
    layout->addWidget(sheet_);
    dialog_->show();
  }
  // Takes the sheet along as the dialog's child while the members its callback uses still exist.
  // After a dismissal has already deleted the dialog the pointer is null and this does nothing.
  ~SheetHost() { delete dialog_; }

  [[nodiscard]] ImportSheet& sheet() const { return *sheet_; }
  [[nodiscard]] QDialog* dialog() const { return dialog_; }
  // Stays true for a while after a dismissal, until the deferred deletion has run. sheet(),
  // session() and the lookups below dereference the sheet, so they may be used only while this is
  // true.
  [[nodiscard]] bool open() const { return sheet_ != nullptr; }
  [[nodiscard]] imp::ImportSession& session() const {
    return sheet_->model().session();
  }
  // Looks up a descendant of the sheet by its object name and type; null when there is none.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return sheet_->findChild<T*>(name);
  }
  [[nodiscard]] QString text(const QString& name) const {
    auto* label = find<QLabel>(name);
    return label != nullptr ? label->text() : QString();
  }
  // Reads the widget's own hidden flag, not whether it is on screen, so a widget inside a hidden
  // parent still counts as visible. A name that is not found counts as not visible.
  [[nodiscard]] bool visible(const QString& name) const {
    auto* widget = find(name);
    return widget != nullptr && !widget->isHidden();
  }
  // Waits for the review or for a refusal, so a refused file ends the wait at once instead of
  // using up the whole limit. Only the review step counts as success.
  bool reachReview() const {
    const bool reached =
        waitUntil(
            [this] {
              return session().step() == Step::kReview || session().refusal();
            },
            kEngineWait) &&
        session().step() == Step::kReview;
    // Puts the refusal's own message in the test output; a plain timeout is left to the caller's
    // assertion.
    if (!reached && session().refusal()) {
      ADD_FAILURE() << session().refusal()->message().toStdString();
    }
    return reached;
  }

  // Shared with the model, so a test can set the lists it answers with after the sheet is built,
  // and can read which calls were made.
  std::shared_ptr<testing::FakeReminderSource> reminders =
      std::make_shared<testing::FakeReminderSource>();
  // Counts the requests to close, so that a test can tell one dismissal from two.
  int dismissed = 0;

 private:
  // Both pointers turn null by themselves when Qt deletes the dialog, which is what open() and the
  // destructor rely on.
  QPointer<QDialog> dialog_;
  QPointer<ImportSheet> sheet_;
};

// Answers the path, or an empty string when the file cannot be opened. The file is closed on
// return, so its bytes are written out before anyone reads the path. An existing file of that name
// is replaced.
QString writeImportFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(bytes);
  return path;
}

// A header row and three records, hence the "3 tasks" in the summary, the button and the notice.
const QByteArray kThreeTasks =
    "title,notes\nBuy milk,Two litres\nCall Sam,About Friday\n"
    "File taxes,Before May\n";

// A workspace over a real engine and a temporary library. `ws_` is declared last so that it is
// destroyed before the engine, defaults and clock it was built over.
class ImportSheetRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    const engine::LibraryLocation location = engine_.location();
    // Stored under the library's own namespace, and before the workspace is built, so the flag is
    // there whenever the workspace reads these defaults.
    defaults_.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 engine_.backend());
    // Starts away from the inbox, so that a later "inbox" route proves the import moved the
    // window.
    ws_->setRoute("today");
    ASSERT_TRUE(runTask(ws_->refresh(false, false), kEngineWait))
        << ws_->error().value_or("");
  }
  // Runs what is still queued while the workspace and engine exist; several rounds, since handling
  // one event may post another.
  void TearDown() override {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QUrl file(const QString& name, const QByteArray& bytes) {
    return QUrl::fromLocalFile(
        writeImportFile(engine_.scratchDir() + "/" + name, bytes));
  }
  // The revision as the workspace last read it, not as the store has it now. Empty when no history
  // is loaded.
  [[nodiscard]] std::string storeRevision() const {
    const auto& history = ws_->library().history;
    return history ? history->storeRevision : std::string();
  }

  testing::RealEngine engine_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  std::unique_ptr<workspace::Workspace> ws_;
};

TEST_F(ImportSheetRealEngine, ADroppedCsvIsReviewedImportedAndShownInTheInbox) {
  SheetHost host(*ws_);
  EXPECT_TRUE(sheetDrag(host.sheet(), {file("three.csv", kThreeTasks)}));
  ASSERT_TRUE(host.reachReview())
      << host.session().problem().value_or("").toStdString();
  EXPECT_TRUE(host.text("import-summary").startsWith("3 tasks"))
      << host.text("import-summary").toStdString();
  EXPECT_EQ(host.sheet().stepHeight(), ImportSheet::kReviewHeight);
  auto* confirm = host.find<QPushButton>("import-confirm");
  ASSERT_NE(confirm, nullptr);
  // The button may still be disabled when the review appears, and a click on a disabled button
  // does nothing.
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  EXPECT_EQ(confirm->text(), "Import 3 Tasks");
  EXPECT_EQ(host.find<QPushButton>("import-back")->text(),
            "Choose Another Source");

  QTest::mouseClick(confirm, Qt::LeftButton);
  // The commit finishes asynchronously, so the notice is the sign that the window has been
  // updated; the checks below depend on it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return ws_->notice() == std::optional<std::string>("Imported 3 tasks");
      },
      kEngineWait));
  EXPECT_EQ(host.dismissed, 1);
  EXPECT_EQ(ws_->route(), "inbox");
  // Undo is offered for exactly the revision the workspace now holds. The assertion guards the
  // dereference on the next line.
  ASSERT_TRUE(ws_->noticeUndoRevision());
  EXPECT_EQ(*ws_->noticeUndoRevision(), storeRevision());
}

TEST_F(ImportSheetRealEngine, AChosenIcsFileNamesItsSourceAndImportsTwoTasks) {
  SheetHost host(*ws_);
  // Loads through the model, the way of a chosen file, without a drag. The calendar holds two
  // VTODO entries, which become the two tasks of the notice.
  host.sheet().model().loadFile(file(
      "two.ics",
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
      "BEGIN:VTODO\r\nUID:one@test\r\nSUMMARY:Water plants\r\nEND:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:two@test\r\nSUMMARY:Oil the door\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n"));
  ASSERT_TRUE(host.reachReview())
      << host.session().problem().value_or("").toStdString();
  EXPECT_EQ(host.text("import-source-line"), "two.ics \u00b7 iCalendar");
  auto* confirm = host.find<QPushButton>("import-confirm");
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  // Return presses the enabled confirm button.
  QTest::keyClick(&host.sheet(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil(
      [&] {
        return ws_->notice() == std::optional<std::string>("Imported 2 tasks");
      },
      kEngineWait));
}

TEST_F(ImportSheetRealEngine, CancelDuringTheCommitStillEndsWithTheNotice) {
  SheetHost host(*ws_);
  EXPECT_TRUE(sheetDrag(host.sheet(), {file("three.csv", kThreeTasks)}));
  ASSERT_TRUE(host.reachReview());
  auto* confirm = host.find<QPushButton>("import-confirm");
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  QTest::mouseClick(confirm, Qt::LeftButton);
  // Checked straight after the click, before the test waits on anything, so the commit is still
  // under way for the button checks that follow.
  ASSERT_TRUE(host.session().importing());
  // Back waits for the commit; Cancel does not.
  EXPECT_FALSE(host.find<QPushButton>("import-back")->isEnabled());
  auto* cancel = host.find<QPushButton>("import-cancel");
  ASSERT_TRUE(cancel->isEnabled());
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(host.dismissed, 1);
  // The dialog goes by deferred deletion, so its end has to be waited for. From here on only the
  // host's own counter may be read, not the sheet.
  ASSERT_TRUE(waitUntil([&] { return !host.open(); }));
  // The sheet is already destroyed at this point, so the notice shows that the commit and the
  // window's update do not depend on it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return ws_->notice() == std::optional<std::string>("Imported 3 tasks");
      },
      kEngineWait));
  EXPECT_EQ(ws_->route(), "inbox");
  // Still one: the import that finished after Cancel did not ask to close a second time.
  EXPECT_EQ(host.dismissed, 1);
}

// Calls the engine directly, without a sheet, to get a change in between the apply and the
// window's update.
TEST_F(ImportSheetRealEngine, AChangeAfterTheApplyLeavesTheNoticeWithoutUndo) {
  const imp::ImportEngine engine(engine_.backend());
  const imp::ImportRequest request{
      kThreeTasks.toStdString(), "csv", {}, {}, {}};
  // The preview comes first because the apply needs its token and its selection.
  const imp::ImportProposal proposal =
      runTask(engine.preview(request), kEngineWait);
  const imp::ImportEngine::Applied applied = runTask(
      engine.apply(request, proposal.token, proposal.selection), kEngineWait);
  ASSERT_TRUE(applied.changed);
  // Another change lands before the window reads the library again.
  (void)runTask(engine_.backend().exchangeLine(
                    R"({"method":"POST","path":"/api/v1/tasks",)"
                    R"("body":{"title":"Meanwhile"}})"),
                kEngineWait);
  // Hands over the revision of the apply, which the extra task has already made outdated. The
  // message and the route still take effect; only the undo is dropped.
  runTask(imp::finishImport(*ws_, {imp::resultMessage(applied),
                                   applied.revision, true, "inbox"}),
          kEngineWait);
  EXPECT_EQ(ws_->notice(), std::optional<std::string>("Imported 3 tasks"));
  EXPECT_FALSE(ws_->noticeUndoRevision());
  EXPECT_EQ(ws_->route(), "inbox");
  // Without a history storeRevision() would be empty, and the comparison below would pass without
  // proving anything.
  ASSERT_NE(ws_->library().history, std::nullopt);
  EXPECT_NE(applied.revision, std::optional(storeRevision()));
}

TEST_F(ImportSheetRealEngine,
       AnImportThatChangedNothingOrLostItsFolderStaysSafe) {
  // One finished import: whether it changed the library, the route it asks for, and the route the
  // window should end on.
  struct Case {
    bool changed;
    const char* route;
    const char* shown;
  };
  // An import that changed nothing leaves the window on "today" although it names the inbox. One
  // that changed something but names a folder that does not exist falls back to "projects".
  for (const Case& c : {Case{false, "inbox", "today"},
                        Case{true, "folder:nowhere", "projects"}}) {
    SCOPED_TRACE(c.route);
    ws_->setRoute("today");
    // Passes the library's current revision in both cases, so the `changed` flag alone decides
    // whether undo is offered.
    const std::string revision = storeRevision();
    runTask(imp::finishImport(*ws_, {"Imported 0 tasks", revision, c.changed,
                                     QString::fromLatin1(c.route)}),
            kEngineWait);
    EXPECT_EQ(ws_->route(), c.shown);
    EXPECT_EQ(ws_->notice(), std::optional<std::string>("Imported 0 tasks"));
    // Undo only for a change whose revision is still the library's.
    EXPECT_EQ(ws_->noticeUndoRevision().has_value(), c.changed);
  }
}

TEST_F(ImportSheetRealEngine,
       DropsAreTakenOnlyOnTheSourceStepAndOnlyTheFirstFile) {
  SheetHost host(*ws_);
  // Hovering draws the highlight on the source step; leaving takes it away.
  sheetDrag(host.sheet(), {file("a.csv", kThreeTasks)}, true);
  EXPECT_FALSE(host.sheet().highlighted());
  EXPECT_FALSE(host.sheet().dropping());

  // Two files in one drop: the drop is taken, and the source name checked after the review shows
  // that only the first was read.
  EXPECT_TRUE(
      sheetDrag(host.sheet(), {file("first.csv", kThreeTasks),
                               file("second.csv", "title,notes\nOther,x\n")}));
  // A second drop while the first is read is refused.
  EXPECT_FALSE(
      sheetDrag(host.sheet(), {file("third.csv", "title,notes\nX,y\n")}));
  ASSERT_TRUE(host.reachReview());
  EXPECT_EQ(host.session().sourceName(), "first.csv");

  // Over the review: no highlight, and the drop does nothing.
  QMimeData mime;
  // This entry is sent by hand, with no leave or drop after it, so the sheet can be inspected in
  // the middle of a drag.
  mime.setUrls({file("late.csv", "title,notes\nLate,z\n")});
  QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&host.sheet(), &enter);
  // dropping() follows the drag even over the review, while highlighted() also needs the source
  // step.
  EXPECT_TRUE(host.sheet().dropping());
  EXPECT_FALSE(host.sheet().highlighted());
  EXPECT_FALSE(
      sheetDrag(host.sheet(), {file("late.csv", "title,notes\nLate,z\n")}));
  // Gives a load started by the refused drop the chance to show itself before the name and step
  // are checked.
  QApplication::processEvents();
  EXPECT_EQ(host.session().sourceName(), "first.csv");
  EXPECT_EQ(host.session().step(), Step::kReview);

  // Back to the sources, which take files again.
  QTest::mouseClick(host.find<QPushButton>("import-back"), Qt::LeftButton);
  // Going back undoes the review's effects on the sheet: the height returns to that of the sources
  // and the confirm button is hidden.
  EXPECT_EQ(host.session().step(), Step::kSource);
  EXPECT_EQ(host.sheet().stepHeight(), ImportSheet::kHeight);
  EXPECT_FALSE(host.visible("import-confirm"));
}

// ---- Over scripted answers ----

class ImportSheetScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the same kind of reply to each request. `importable_` is read when the request
    // arrives, so a test can change the engine's answer between two calls.
    transport_.respond([this](const QByteArray&) {
      return testing::okReply({{"capabilities", {{"import", importable_}}}});
    });
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 transport_);
  }
  void TearDown() override {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  testing::FakeTransport transport_;
  bool importable_ = true;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  std::unique_ptr<workspace::Workspace> ws_;
};

TEST_F(ImportSheetScripted,
       AvailabilityFollowsTheCapabilityAndAnEqualAnswerIsSilent) {
  // The first answer turns availability on and the second turns it off, which makes two changes.
  // The third repeats the second and must leave the count at two.
  int changes = 0;
  QObject::connect(ws_.get(), &workspace::Workspace::importAvailableChanged,
                   [&] { ++changes; });
  runTask(imp::refreshImportAvailability(*ws_));
  EXPECT_TRUE(ws_->importAvailable());
  importable_ = false;
  runTask(imp::refreshImportAvailability(*ws_));
  EXPECT_FALSE(ws_->importAvailable());
  EXPECT_EQ(changes, 2);
  runTask(imp::refreshImportAvailability(*ws_));
  EXPECT_EQ(changes, 2);
  // An engine that cannot answer cannot import.
  ws_->setImportAvailable(true);
  // Availability was set to true just before, so the false below comes from the failure and not
  // from the previous answer.
  transport_.fail(std::runtime_error("gone"));
  runTask(imp::refreshImportAvailability(*ws_));
  EXPECT_FALSE(ws_->importAvailable());
}

TEST_F(ImportSheetScripted, TheSheetAsksTheFactsOnceAndEscapeCancels) {
  SheetHost host(*ws_);
  ASSERT_TRUE(waitUntil([&] { return host.session().facts().has_value(); }));
  EXPECT_TRUE(host.session().facts()->available);
  EXPECT_EQ(host.text("import-title"), "Import Tasks");
  EXPECT_FALSE(host.visible("import-back"));
  for (const char* hidden :
       {"import-reminders-read", "import-things-read", "import-confirm"}) {
    EXPECT_FALSE(host.visible(hidden)) << hidden;
  }
  // Hiding and showing repeats the show event, which must not ask for the facts again. The single
  // request counted below is the one already answered.
  host.sheet().hide();
  host.sheet().show();
  QApplication::processEvents();
  EXPECT_EQ(transport_.requests().size(), 1u);
  QTest::keyClick(&host.sheet(), Qt::Key_Escape);
  EXPECT_EQ(host.dismissed, 1);
}

TEST_F(ImportSheetScripted, TheRemindersStepReadsOnlyWithAChosenList) {
  SheetHost host(*ws_);
  // Set after the sheet is built but before its Reminders step opens, which is when the lists are
  // needed.
  host.reminders->listsAnswer = {{"home", "Home", std::nullopt}};
  QTest::mouseClick(host.find("import-reminders"), Qt::LeftButton);
  EXPECT_EQ(host.session().step(), Step::kReminders);
  EXPECT_EQ(host.text("import-title"), "Import from Reminders");
  auto* read = host.find<QPushButton>("import-reminders-read");
  // The button becomes enabled without any choice by the test, and counts one list: the list
  // arrives already chosen.
  ASSERT_TRUE(waitUntil([&] { return read->isEnabled(); }));
  EXPECT_EQ(read->text(), "Review 1 List");
  // Toggling the only list leaves none chosen, which disables the button and changes its text.
  host.sheet().model().reminders().toggleList("home");
  EXPECT_FALSE(read->isEnabled());
  EXPECT_EQ(read->text(), "Choose a List");
  // Return must not get round the disabled button; the fake's empty call record proves that
  // nothing was read.
  QTest::keyClick(&host.sheet(), Qt::Key_Return);
  EXPECT_TRUE(host.reminders->remindersCalls.empty());
  EXPECT_EQ(host.find<QPushButton>("import-back")->text(), "Back");
  QTest::mouseClick(host.find<QPushButton>("import-back"), Qt::LeftButton);
  EXPECT_EQ(host.session().step(), Step::kSource);
  // The picker keeps its lists for the next visit.
  EXPECT_FALSE(host.sheet().model().reminders().lists().empty());
}

TEST_F(ImportSheetScripted, TheRouterShowsAFreshSheetForEachOpening) {
  // The registry is shared by the whole process, so it is emptied before this test registers its
  // builder and again at the end.
  auto& builders = sheets::SheetBuilders::shared();
  builders.clear();
  registerImportSheet();
  QWidget window;
  window.resize(900, 700);
  window.show();
  sheets::SheetRouter router(*ws_, window);
  // Guarded pointers, so the test can see each sheet being destroyed after its dialog closes.
  std::vector<QPointer<ImportSheet>> shown;
  for (int opening = 0; opening < 2; ++opening) {
    ws_->setSheet(workspace::sheet::ImportTasks{});
    ASSERT_TRUE(waitUntil([&] { return router.dialog() != nullptr; }));
    auto* sheet = router.dialog()->findChild<ImportSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return router.dialog()->isVisible(); }));
    EXPECT_NE(router.dialog()->findChild<common::ScaledSheetFrame*>(), nullptr);
    // Each opening has its own session.
    for (const auto& earlier : shown) EXPECT_NE(earlier, sheet);
    EXPECT_EQ(sheet->model().session().step(), Step::kSource);
    // Uses this sheet before closing it, so state carried over would show in the next opening's
    // check for the source step.
    sheet->model().chooseThings();
    shown.emplace_back(sheet);
    QTest::mouseClick(sheet->findChild<QPushButton*>("import-cancel"),
                      Qt::LeftButton);
    EXPECT_FALSE(ws_->sheet().has_value());
    // No event loop is running here to carry out deferred deletions, so they are flushed by hand
    // before the check that the sheet is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.back().isNull());
  }
  builders.clear();
}

// ---- Screenshots, for a person to look at ----

TEST(ImportSheetScreens, SourceReviewAndThingsSteps) {
  testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  workspace::Workspace ws(location, defaults, clock, fixture.backend());
  ASSERT_TRUE(runTask(ws.refresh(false, false), kEngineWait));
  const QString scratch = fixture.engine().scratchDir();
  const QString things = scratch + "/main.sqlite";
  {
    // The block ends the life of `db` before the sheet reads the same file.
    imp::things::fixtures::Db db(things);
    imp::things::fixtures::fillSample(db);
  }

  {
    SheetHost host(ws);
    QApplication::processEvents();
    QMimeData mime;
    // The file is written only in the next block. That is enough here, since the drag enters but
    // is never dropped.
    mime.setUrls({QUrl::fromLocalFile(scratch + "/tasks.csv")});
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&host.sheet(), &enter);
    ASSERT_TRUE(host.sheet().highlighted());
    testing::saveScreenshot(*host.dialog(), "import-sheet-source");
  }
  {
    SheetHost host(ws);
    // Four tasks, of which only the last has a due date, so the picture shows rows with and
    // without one.
    host.sheet().model().loadFile(QUrl::fromLocalFile(writeImportFile(
        scratch + "/tasks.csv",
        "title,notes,due\nBuy milk,Two litres,\nCall Sam,About Friday,\n"
        "Water the plants,,\nFile taxes,Before May,2031-05-01\n")));
    ASSERT_TRUE(host.reachReview());
    auto* confirm = host.find<QPushButton>("import-confirm");
    ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
    QApplication::processEvents();
    testing::saveScreenshot(*host.dialog(), "import-sheet-review");
  }
  {
    // Supplies the sample database as the one found. The path is captured by value because the
    // picker keeps the function.
    SheetHost host(ws, [things] {
      return std::vector<QUrl>{QUrl::fromLocalFile(things)};
    });
    host.sheet().model().chooseThings();
    // Waits for both, so the picture shows neither an empty page nor one that is still reading.
    ASSERT_TRUE(waitUntil([&] {
      return host.sheet().model().things().library() != nullptr &&
             !host.sheet().model().things().loading();
    }));
    QApplication::processEvents();
    testing::saveScreenshot(*host.dialog(), "import-sheet-things");
  }
}

}  // namespace
}  // namespace orvanta::ui::imports
