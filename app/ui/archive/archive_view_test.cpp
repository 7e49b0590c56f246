// The archive and restore sheets as the router shows them: the preview's
// three faces, the sweep and its staleness check, the restore plan keyed by
// its toggle, the restore and its refusal, and both on the real engine.
#include "ui/archive/archive_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::archive {
namespace {

namespace sheet = workspace::sheet;
using list::testing::sectionJson;
using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;

// Serves both as the location's namespace and as the prefix of the defaults key set in SetUp, so
// the migration flag is stored for the same library that the workspace opens.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Builds a reply whose error sits inside the body, under "error", with the fixed code "refused".
// The restore test passes "stale" as the message yet expects a different sentence in the error
// line, so the status matters there and the message is not what the user reads.
QByteArray refusal(int status, const char* message) {
  return QByteArray::fromStdString(
      Json{{"status", status},
           {"body", {{"error", {{"code", "refused"}, {"message", message}}}}}}
          .dump());
}

// One plan for both halves of the exchange: the GET reply has `restored` false, the POST reply
// true. `keepClosed` also decides the state, "DONE" or null, which the sheet shows as "Completed"
// or "Open". The kind "section" is what makes the toggle read "Keep project closed".
Json restorePlan(bool keepClosed, bool restored) {
  return {{"id", "a0000009"},
          {"title", "Garden"},
          {"kind", "section"},
          {"destination_title", "Inbox"},
          {"state", keepClosed ? Json("DONE") : Json()},
          {"descendant_count", 12},
          {"keep_closed", keepClosed},
          {"fallback", true},
          {"restored", restored},
          {"task_ids", Json::array({"c1"})}};
}

// Hosts the sheets over a scripted library of twelve tasks closed
// yesterday, at depths 0 to 7.
class ArchiveSheetsTest : public ::testing::Test {
 protected:
  // The order matters: the builders are registered before the sheets are presented, and the
  // transport gets its responder before the first refresh, which needs an answer. The refresh has
  // to succeed before a test opens a sheet, because the archive sheet compares its preview with a
  // snapshot.
  void SetUp() override {
    registerArchiveSheets();
    library.sections = Json::array({sectionJson("a1", "Inbox", "inbox")});
    std::vector<std::string> ids;
    // Tasks c1 to c8 nest one level deeper each, depths 0 to 7, and c9 to c12 return to depth 0.
    // Each third one is cancelled instead of done, so the candidates cover both closed states.
    for (int i = 1; i <= 12; ++i) {
      const std::string id = "c" + std::to_string(i);
      ids.push_back(id);
      library.tasks.push_back(
          taskJson(id, {{"title", "Closed task " + std::to_string(i)},
                        {"state", i % 3 == 0 ? "CANCELLED" : "DONE"},
                        {"closed", "2026-03-04"},
                        {"depth", i <= 8 ? i - 1 : 0}}));
    }
    // Names the same twelve ids as the library, in the same order, so row n of the list is task
    // c(n+1). Tests replace this value before they open a sheet, since `answer` reads it when the
    // request arrives.
    preview = {{"records", 12},
               {"candidate_ids", ids},
               {"fingerprint", "fp1"},
               {"blocked", Json::array()}};
    // The archive paths come through this hook, the GET of a restore plan included, so `answer`
    // has to look at the method as well as the path.
    library.write = [this](const Json& request) { return answer(request); };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("inbox");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    // Puts the router under the window, where `router()` looks it up.
    sheets::presentSheets(*ws, *window);
  }
  void TearDown() override {
    // The window goes first because the views in it refer to the workspace, which must outlive
    // them.
    window.reset();
    // Entering the Archive list starts a read of its own: it ends first.
    (void)runTask(ws->refresh(false, false));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    // Requests still open are finished while the workspace that waits for them exists; only then
    // is it destroyed.
    transport.drain();
    ws.reset();
    // The builders are shared by the whole process, so they are removed here and each test
    // registers its own again.
    sheets::SheetBuilders::shared().clear();
  }

  // Plays the service for the archive paths and keeps its revision: a sweep moves the library to
  // "s2", a restore to "s3". The sweep changes only the revision and leaves the scripted tasks as
  // they are. A path that matches no case gets an empty object at the current revision.
  QByteArray answer(const Json& request) {
    const std::string path = request.at("path");
    const std::string method = request.at("method");
    if (path == "/api/v1/archive-preview") {
      // Normally the preview carries the library's own revision and so agrees with the snapshot.
      // Setting `previewRevision` makes the two differ, which the sheet must report as a changed
      // list.
      return testing::writtenReply(preview,
                                   previewRevision.value_or(library.revision));
    }
    if (path == "/api/v1/archive-sweeps") {
      library.revision = "s2";
      return testing::writtenReply({{"archived", 12}}, "s2");
    }
    // The prefix matches with and without the query, and the query alone tells the toggle's
    // position.
    if (path.starts_with("/api/v1/archive/a0000009/restore")) {
      const bool kept = path.ends_with("?keep_closed=true");
      if (method == "GET") {
        return testing::writtenReply(restorePlan(kept, false),
                                     library.revision);
      }
      // Only the POST can be refused, since a GET has returned by now. The refusal comes before
      // the revision changes, so a second attempt still matches "s1".
      if (refuse) return refusal(412, "stale");
      library.revision = "s3";
      // The restored project joins the library, so the next snapshot contains the folder that the
      // window then goes to.
      library.sections.push_back(sectionJson("a0000009", "Garden", "project"));
      return testing::writtenReply(restorePlan(kept, true), "s3");
    }
    return testing::writtenReply(Json::object(), library.revision);
  }

  // Sets the sheet, lets the events run so that the router can make its dialog, and finds the view
  // inside it. The wait for exposure lets tests check visibility and click at once. The checks are
  // EXPECT because ASSERT works only in functions that return void. The reference is good only
  // while the dialog exists.
  template <typename View>
  View& open(workspace::Presentation presentation) {
    ws->setSheet(std::move(presentation));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    QDialog* dialog = router().dialog();
    EXPECT_NE(dialog, nullptr);
    auto* view = dialog->findChild<View*>();
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    return *view;
  }
  sheets::SheetRouter& router() const {
    return *window->findChild<sheets::SheetRouter*>();
  }
  // Returns the matching requests in the order sent. Prefixes are compared literally:
  // "/api/v1/archive/" with its last slash finds the restore calls but neither "archive-preview"
  // nor "archive-sweeps".
  std::vector<Json> requests(std::string_view prefix) const {
    std::vector<Json> out;
    for (std::size_t i = 0; i < transport.requests().size(); ++i) {
      Json sent = transport.sent(i);
      if (sent.at("path").get<std::string>().starts_with(prefix)) {
        out.push_back(std::move(sent));
      }
    }
    return out;
  }
  // A cleared sheet alone is not enough: waiting for `busy()` to end as well lets the tests read
  // the route, the notice and the selection after the work is done.
  bool waitClosed() {
    return waitUntil([&] { return !ws->sheet().has_value() && !ws->busy(); });
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::ScriptedLibrary library;
  Json preview;
  // Empty means the preview has the library's current revision.
  std::optional<std::string> previewRevision;
  bool refuse = false;
  // Declared after the defaults, the clock and the transport it is built on, so it is destroyed
  // before them.
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QWidget> window;
};

TEST_F(ArchiveSheetsTest, APreviewOfCandidatesSweepsThemAll) {
  // Counting the earlier requests makes `sent(before)` the first one that opening the sheet
  // causes.
  const std::size_t before = transport.requests().size();
  ArchiveView& view = open<ArchiveView>(sheet::Archive{});
  ASSERT_TRUE(waitUntil([&] { return view.model().preview().has_value(); }));
  // Read from the inbox, the sheet's snapshot holds every closed task.
  EXPECT_EQ(transport.sent(before).at("path"), "/api/v1/snapshot");
  EXPECT_EQ(view.model().error(), std::nullopt);

  const auto rows = view.list().findChildren<QWidget*>("candidate");
  ASSERT_EQ(rows.size(), 12);
  // Depths 7 and 4 both indent by 56 points, depth 0 not at all.
  EXPECT_EQ(rows[7]->layout()->contentsMargins().left(), 56);
  EXPECT_EQ(rows[4]->layout()->contentsMargins().left(), 56);
  // Depth 2 gives 28 points, so a level is worth 14. Depth 4 reaches 56, and depth 7, which would
  // need 98, is held at the same 56.
  EXPECT_EQ(rows[2]->layout()->contentsMargins().left(), 28);
  EXPECT_EQ(rows[8]->layout()->contentsMargins().left(), 0);
  EXPECT_EQ(rows[0]->findChild<QLabel*>("candidate-title")->text(),
            "Closed task 1");
  EXPECT_EQ(view.confirmButton().text(), "Archive 12 Tasks");
  EXPECT_TRUE(view.confirmButton().isVisible());
  EXPECT_TRUE(view.confirmButton().isEnabled());
  EXPECT_EQ(view.closeButton().text(), "Cancel");
  EXPECT_FALSE(view.refreshButton().isVisible());
  EXPECT_TRUE(view.footerNote().isVisible());
  EXPECT_EQ(view.footerNote().text(),
            "Open tasks stay in place. You can undo this move from the Tasks "
            "menu.");
  EXPECT_TRUE(view.message().text().startsWith("Move these tasks"));
  EXPECT_EQ(router().dialog()->size(), QSize(520, 440));
  // Taken before the click, because a successful sweep closes the dialog.
  testing::saveScreenshot(*router().dialog(), QStringLiteral("archive-sheet"));

  QTest::mouseClick(&view.confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitClosed());
  const auto sweeps = requests("/api/v1/archive-sweeps");
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].at("method"), "POST");
  // The sweep names the previewed plan by its fingerprint alone, with no list of ids and no
  // revision in `if_match`. A restore differs: it sends the revision.
  EXPECT_EQ(sweeps[0].at("body"), Json({{"fingerprint", "fp1"}}));
  EXPECT_FALSE(sweeps[0].contains("if_match"));
  EXPECT_EQ(ws->notice(), std::optional<std::string>("12 tasks archived"));
  EXPECT_EQ(ws->route(), "archive");
}

TEST_F(ArchiveSheetsTest, BlockedRootsAndNothingToArchive) {
  // Has candidates and blocked roots together to show that the blocked roots win: no candidate row
  // and no confirm button may appear. The first root has two open ids but one title, which tests
  // the fallback for the second link.
  preview = {{"records", 3},
             {"candidate_ids", {"c1", "c2", "c3"}},
             {"fingerprint", "fp2"},
             {"blocked",
              {{{"root_id", "c1"},
                {"root_title", "Paint the shed"},
                {"open_titles", {"Buy paint"}},
                {"open_ids", {"c2", "gone"}}},
               {{"root_id", "c4"},
                {"root_title", "Fix the gate"},
                {"open_titles", {"Oil the hinge"}},
                {"open_ids", {"c5"}}}}}};
  ArchiveView& blocked = open<ArchiveView>(sheet::Archive{});
  ASSERT_TRUE(waitUntil([&] { return blocked.model().preview().has_value(); }));
  EXPECT_EQ(blocked.message().text(),
            "Finish or move these open subtasks first.");
  const auto roots = blocked.list().findChildren<QWidget*>("blocked-root");
  ASSERT_EQ(roots.size(), 2);
  EXPECT_EQ(roots[0]->findChild<QLabel*>("root-title")->text(),
            "Paint the shed");
  const auto links = roots[0]->findChildren<QPushButton*>("blocking-task");
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0]->text(), "Buy paint");
  EXPECT_EQ(links[1]->text(), "gone");  // no title: its id
  EXPECT_TRUE(blocked.list().findChildren<QWidget*>("candidate").isEmpty());
  EXPECT_TRUE(blocked.refreshButton().isVisible());
  EXPECT_FALSE(blocked.confirmButton().isVisible());
  EXPECT_EQ(blocked.closeButton().text(), "Cancel");
  EXPECT_FALSE(blocked.footerNote().isVisible());
  // A link to a task that is gone does nothing; one that is live shows it.
  QTest::mouseClick(links[1], Qt::LeftButton);
  EXPECT_TRUE(ws->sheet().has_value());
  QTest::mouseClick(links[0], Qt::LeftButton);
  ASSERT_TRUE(waitClosed());
  EXPECT_EQ(ws->selected(), std::optional<std::string>("c2"));

  // A view loads its preview when it first shows, so the new answer must be in place before the
  // second sheet opens. `blocked` belonged to the closed dialog and is not used again.
  preview = {{"records", 0},
             {"candidate_ids", Json::array()},
             {"fingerprint", "fp3"},
             {"blocked", Json::array()}};
  ArchiveView& empty = open<ArchiveView>(sheet::Archive{});
  ASSERT_TRUE(waitUntil([&] { return empty.model().preview().has_value(); }));
  EXPECT_TRUE(empty.emptyState().isVisible());
  EXPECT_FALSE(empty.list().isVisible());
  EXPECT_EQ(empty.emptyState().findChild<QLabel*>("empty-title")->text(),
            "All caught up");
  // With nothing to confirm the button reads "Done"; the other two faces have "Cancel".
  EXPECT_EQ(empty.closeButton().text(), "Done");
  EXPECT_FALSE(empty.confirmButton().isVisible());
  EXPECT_FALSE(empty.footerNote().isVisible());
  EXPECT_FALSE(empty.message().isVisible());
}

TEST_F(ArchiveSheetsTest, AStaleSnapshotStopsThePreviewAndTheSweep) {
  // The preview of another revision than the snapshot's.
  previewRevision = "s0";
  ArchiveView& view = open<ArchiveView>(sheet::Archive{});
  // Waits for the work to end, not for a preview: with "s0" against the snapshot's "s1" the
  // preview is dropped and that wait would time out.
  ASSERT_TRUE(waitUntil([&] { return !view.model().working(); }));
  EXPECT_EQ(view.errorLine().text(), review::kListChanged);
  EXPECT_FALSE(view.model().preview().has_value());
  EXPECT_TRUE(view.refreshButton().isVisible());

  previewRevision.reset();
  QTest::mouseClick(&view.refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.model().preview().has_value(); }));
  EXPECT_FALSE(view.errorLine().isVisible());
  // Another writer moves the library on and the window reads it.
  library.revision = "s1b";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  QTest::mouseClick(&view.confirmButton(), Qt::LeftButton);
  // Gives a sweep the chance to reach the transport, so that the empty list of requests means
  // something.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_TRUE(requests("/api/v1/archive-sweeps").empty());
  EXPECT_EQ(view.errorLine().text(), review::kListChanged);
  EXPECT_FALSE(view.confirmButton().isEnabled());
  EXPECT_TRUE(ws->sheet().has_value());
}

TEST_F(ArchiveSheetsTest, RestoreFollowsTheToggleAndTheRevision) {
  RestoreView& view = open<RestoreView>(sheet::Restore{"a0000009"});
  ASSERT_TRUE(waitUntil([&] { return view.model().plan().has_value(); }));
  auto gets = requests("/api/v1/archive/");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("path"), "/api/v1/archive/a0000009/restore");
  EXPECT_EQ(gets[0].at("method"), "GET");
  EXPECT_EQ(view.title().text(), "Garden");
  EXPECT_EQ(view.destination().text(), "Inbox");
  EXPECT_EQ(view.afterRestoring().text(), "Open");
  EXPECT_EQ(view.includesLine().text(),
            "Includes 12 nested items. Their completion status stays the "
            "same.");
  EXPECT_EQ(view.fallbackLine().text(),
            "The original location is unavailable. Orvanta will use Inbox.");
  EXPECT_EQ(view.toggle().text(), "Keep project closed");
  EXPECT_TRUE(view.restoreButton().isEnabled());

  // Twice quickly: only the answer for the last position counts.
  const QPoint box(6, view.toggle().height() / 2);
  // From unchecked, three clicks go on, off, on, so the last position is "keep closed". Each click
  // asks for a plan: with the first load that makes four GETs, the last with the query.
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(&view.toggle(), Qt::LeftButton, {}, box);
  }
  // The plan on hand belongs to an earlier position, so restoring has to wait until the plan for
  // the current one arrives.
  EXPECT_FALSE(view.restoreButton().isEnabled());
  ASSERT_TRUE(waitUntil([&] { return view.restoreButton().isEnabled(); }));
  gets = requests("/api/v1/archive/");
  ASSERT_EQ(gets.size(), 4u);
  EXPECT_EQ(gets[3].at("path"),
            "/api/v1/archive/a0000009/restore?keep_closed=true");
  EXPECT_TRUE(view.model().plan()->keepClosed);
  EXPECT_EQ(view.afterRestoring().text(), "Completed");
  testing::saveScreenshot(*router().dialog(), QStringLiteral("restore-sheet"));

  // Refused: the connection's text and "Review Again".
  refuse = true;
  QTest::mouseClick(&view.restoreButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.errorLine().isVisible(); }));
  EXPECT_EQ(view.errorLine().text(),
            "This item changed elsewhere. Review the latest version before "
            "saving again.");
  EXPECT_TRUE(view.reviewButton().isVisible());
  EXPECT_FALSE(view.restoreButton().isEnabled());
  // The refusal affects only the POST, so "Review Again" would load its plan either way; this
  // clears the way for the second restore.
  refuse = false;
  QTest::mouseClick(&view.reviewButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.restoreButton().isEnabled(); }));
  EXPECT_FALSE(view.reviewButton().isVisible());

  QTest::mouseClick(&view.restoreButton(), Qt::LeftButton);
  // While it moves, the dialog's own ways of closing do nothing.
  ASSERT_TRUE(view.model().moving());
  QDialog* dialog = router().dialog();
  dialog->close();
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(ws->sheet().has_value());
  ASSERT_TRUE(waitClosed());
  const auto posts = requests("/api/v1/archive/");
  // The list mixes GETs with POSTs, the refused one among them, so only its last entry is the
  // restore that succeeded.
  ASSERT_EQ(posts.back().at("method"), "POST");
  EXPECT_EQ(posts.back().at("path"),
            "/api/v1/archive/a0000009/restore?keep_closed=true");
  // Still the first revision, since the refused attempt changed nothing. The toggle travels in the
  // query, so there is no body.
  EXPECT_EQ(posts.back().at("if_match"), "s1");
  EXPECT_FALSE(posts.back().contains("body"));
  EXPECT_EQ(ws->notice(), std::optional<std::string>("Restored from Archive"));
  EXPECT_TRUE(ws->showClosed());
  EXPECT_EQ(ws->route(), "folder:a0000009");
}

// Runs the whole round trip on real files: the closed task moves from the tasks file to the
// archive file and back, while the open one stays. The engine's time is pinned to 5 March 2026 in
// UTC, which makes the closing date of 4 March yesterday whatever day the test runs.
TEST(ArchiveSheetsEngineTest, ArchivesYesterdaysTaskAndRestoresIt) {
  testing::RealEngine engine({.pinNow = QStringLiteral("2026-03-05T09:00:00Z"),
                              .timezone = QStringLiteral("UTC")});
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"b0000001\",\"parent\":\"a0000001\","
      "\"state\":\"DONE\",\"title\":\"Mow the "
      "lawn\",\"closed\":\"2026-03-04\"}\n"
      "{\"type\":\"task\",\"id\":\"b0000002\",\"parent\":\"a0000001\","
      "\"state\":\"TODO\",\"title\":\"Water the roses\"}\n");
  // Searches the raw bytes for the id, and also returns false when the file cannot be opened.
  const auto fileHolds = [](const QString& path, const char* id) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(id);
  };
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(engine.backend()));
  ws.setRoute("today");
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  registerArchiveSheets();
  // Declared after the workspace and so destroyed before it, as the views require.
  QWidget window;
  window.resize(900, 700);
  window.show();
  sheets::presentSheets(ws, window);
  const auto settle = [] {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  };

  ws.setSheet(sheet::Archive{});
  settle();
  auto* archive = window.findChild<ArchiveView*>();
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(waitUntil([&] { return archive->model().preview().has_value(); },
                        std::chrono::seconds(20)))
      << archive->model().error().value_or("");
  const auto rows = archive->list().findChildren<QWidget*>("candidate");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->findChild<QLabel*>("candidate-title")->text(),
            "Mow the lawn");
  QTest::mouseClick(&archive->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !ws.sheet().has_value() && !ws.busy(); },
                        std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  EXPECT_EQ(ws.route(), "archive");
  EXPECT_FALSE(fileHolds(engine.tasksFile(), "b0000001"));
  EXPECT_TRUE(fileHolds(engine.archiveFile(), "b0000001"));
  EXPECT_TRUE(fileHolds(engine.tasksFile(), "b0000002"));

  ws.setSheet(sheet::Restore{"b0000001"});
  settle();
  auto* restore = window.findChild<RestoreView*>();
  ASSERT_NE(restore, nullptr);
  // An enabled button shows that the plan has arrived for the toggle's current position, so the
  // click below can act.
  ASSERT_TRUE(waitUntil([&] { return restore->restoreButton().isEnabled(); },
                        std::chrono::seconds(20)))
      << restore->model().error().value_or("");
  // The wording depends on the kind: a task is kept in the Logbook, a section is a project kept
  // closed.
  EXPECT_EQ(restore->toggle().text(), "Keep in Logbook");
  QTest::mouseClick(&restore->restoreButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !ws.sheet().has_value() && !ws.busy(); },
                        std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  EXPECT_TRUE(fileHolds(engine.tasksFile(), "b0000001"));
  // Restoring a task selects it, where restoring a section changes the route to its folder.
  EXPECT_EQ(ws.selected(), std::optional<std::string>("b0000001"));
  // The reads that the route changes started end before the workspace.
  (void)runTask(ws.refresh(false, false), std::chrono::seconds(20));
  settle();
  sheets::SheetBuilders::shared().clear();
}

}  // namespace
}  // namespace orvanta::ui::archive
