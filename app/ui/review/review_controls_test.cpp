/*
 * Checks the review controls by their colours, sizes, texts and the writes they cause. Most tests
 * run a workspace against a scripted library: the tasks are set, the workspace refreshed, and then
 * pointer events are sent to the controls. The inspector rebuilds itself through a queued timer,
 * so events must be processed after a workspace change and its children looked up again. The zoom
 * and the clipboard are shared by the whole process, so what a test changes there is put back. The
 * last test approves through a real engine and compares the task file's bytes.
 */
#include "ui/review/review_controls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "list/list_test_snapshot.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::review {
namespace {

using common::Appearance;
using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using Json = nlohmann::json;

// The revision is derived from the id, so the `if_match` of a write can be foretold: "p1" carries
// "r-p1".
Json proposal(const std::string& id, const std::string& title) {
  return taskJson(
      id, {{"state", "PROPOSED"}, {"revision", "r-" + id}, {"title", title}});
}

// Sets the roles that make a window dark; the remaining ones keep their defaults.
QPalette darkPalette() {
  QPalette night;
  night.setColor(QPalette::Window, QColor(30, 30, 32));
  night.setColor(QPalette::WindowText, QColor(235, 235, 240));
  night.setColor(QPalette::Base, QColor(30, 30, 32));
  night.setColor(QPalette::Text, QColor(235, 235, 240));
  night.setColor(QPalette::Button, QColor(50, 50, 54));
  night.setColor(QPalette::ButtonText, QColor(235, 235, 240));
  return night;
}

// Each channel is compared by itself. With the default tolerance a red of 55 matches 58 but not
// 59, however close the other channels are. Alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance &&
         std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether some pixel of `area` in `image` is `colour` (within a tolerance).
bool holds(const QImage& image, const QRect& area, const QColor& colour,
           int tolerance = 3) {
  // QRect's bottom() and right() are the last row and column inside, hence `<=`. The area is in
  // image pixels, which equal widget coordinates at a device pixel ratio of 1. An empty area holds
  // no colour.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (near(image.pixelColor(x, y), colour, tolerance)) return true;
    }
  }
  return false;
}

// Sends the event straight to the widget without moving the real pointer. The widget has handled
// it on return and stays hovered until a leave event is sent.
void hover(QWidget& widget, bool inside) {
  if (inside) {
    const QPointF centre = QRectF(widget.rect()).center();
    QEnterEvent enter(centre, widget.mapToGlobal(centre),
                      widget.mapToGlobal(centre));
    QApplication::sendEvent(&widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
  }
}

// A test creates its workspace as a local after this fixture and its widgets after the workspace,
// so they are destroyed in the order their references need: widgets, workspace, then the fakes
// held here.
class ReviewControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answers come from `library` at the time of each request, so a test fills `library.tasks`
    // before make(), whose refresh reads them.
    transport.respond(
        [this](const QByteArray& line) { return library.answer(line); });
    core::Clipboard::install(&clipboard);
  }
  // The installed clipboard is a member of this fixture, so the global pointer is cleared before
  // the member goes away.
  void TearDown() override { core::Clipboard::install(nullptr); }

  std::unique_ptr<workspace::Workspace> make() {
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    // Both paths lead into the temporary directory, which keeps the workspace away from the home
    // directory of whoever runs the tests.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    auto ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                     transport);
    ws->setRoute("inbox");
    // An ASSERT would not compile here, because it returns void from a function that returns a
    // value.
    EXPECT_TRUE(runTask(ws->refresh(false, false)));
    return ws;
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  orvanta::testing::FakeClipboard clipboard;
};

TEST(PillColours, EachSegmentStateInBothAppearances) {
  using common::approveFill;
  struct Case {
    bool active;
    bool selected;
    Appearance appearance;
    SegmentColours colours;
  };
  // The first case is active and selected at once and expects the active colours, which pins down
  // their precedence.
  const Case cases[] = {
      {true, true, Appearance::dark, {Qt::white, QColor(47, 111, 224)}},
      {true, false, Appearance::light, {Qt::white, QColor(23, 89, 205)}},
      {false,
       true,
       Appearance::dark,
       {QColor(240, 247, 255), QColor(55, 88, 121)}},
      {false, true, Appearance::light, {QColor(23, 89, 205), Qt::white}},
      {false,
       false,
       Appearance::dark,
       {QColor(157, 199, 255), QColor(40, 59, 89)}},
      {false,
       false,
       Appearance::light,
       {QColor(23, 89, 205), QColor(232, 239, 255)}},
  };
  for (const Case& c : cases) {
    // The comparison is exact, with no tolerance, since these are the colours themselves and not
    // pixels after painting. The two flags are printed to tell which case failed.
    EXPECT_EQ(pillColours(c.active, c.selected, c.appearance), c.colours)
        << c.active << c.selected;
  }
}

TEST_F(ReviewControlsTest, TheSelectedPillInTheDarkAndItsHoveredChevron) {
  library.tasks = Json::array({proposal("p1", "Plan trip")});
  const auto ws = make();
  ApprovePill pill(*ws, *ws->library().item("p1"));
  // Set after construction on purpose or not, this relies on the pill restyling itself when its
  // palette changes.
  pill.setPalette(darkPalette());
  pill.setSelected(true);
  pill.show();
  EXPECT_EQ(pill.approveSegment()->accessibleName(), "Approve Plan trip");
  EXPECT_EQ(pill.menuSegment()->accessibleName(),
            "More decisions for Plan trip");
  EXPECT_EQ(pill.approveSegment()->toolTip(), "Approve into Inbox");
  EXPECT_EQ(pill.menuSegment()->toolTip(), "Approve and Complete, or Reject");
  EXPECT_EQ(pill.height(), 28);

  const QRect approve = pill.approveSegment()->geometry();
  const QRect menu = pill.menuSegment()->geometry();
  EXPECT_EQ(menu.width(), 22);
  EXPECT_EQ(menu.height(), 24);
  // Takes a fresh grab on each call, so it can be used again after every hover change.
  const auto check = [&](const QColor& approveInk, const QColor& approveFill,
                         const QColor& menuInk, const QColor& menuFill) {
    const QImage image = pill.grab().toImage();
    // Fills away from the rounded ends and the labels.
    EXPECT_TRUE(near(image.pixelColor(approve.center().x(), approve.top() + 2),
                     approveFill))
        << image.pixelColor(approve.center().x(), approve.top() + 2)
               .name()
               .toStdString();
    // The menu's left side borders on the divider and is square, so a point two pixels into its
    // corner lies on the fill; the capsule rounds its right end.
    EXPECT_TRUE(
        near(image.pixelColor(menu.left() + 2, menu.top() + 2), menuFill))
        << image.pixelColor(menu.left() + 2, menu.top() + 2)
               .name()
               .toStdString();
    // The area is cut by 8 on the left and 6 on the right, a little less than the label's paddings
    // of 10 and 7, so the whole label lies within it.
    EXPECT_TRUE(holds(image, approve.adjusted(8, 4, -6, -4), approveInk));
    // The chevron's thin strokes are blended with the fill at their edges.
    EXPECT_TRUE(holds(image, menu.adjusted(4, 4, -4, -4), menuInk, 16));
  };
  const QColor ink(240, 247, 255);
  const QColor fill(55, 88, 121);
  check(ink, fill, ink, fill);
  hover(*pill.menuSegment(), true);
  // The hover changes the chevron's segment alone; the approve segment keeps its selected colours.
  check(ink, fill, Qt::white, QColor(47, 111, 224));
  hover(*pill.menuSegment(), false);
  check(ink, fill, ink, fill);

  // Light and unselected at zoom 1.5: the marked sizes grow.
  common::TextZoom::instance().setValue(1.5);
  // The heights and widths scale from 28 and 22: 28 × 1.5 is 42 and 22 × 1.5 is 33. No events need
  // processing, as the pill lays itself out directly on the zoom's signal.
  EXPECT_EQ(pill.height(), 42);
  EXPECT_EQ(pill.menuSegment()->width(), 33);
  // The zoom is a single instance for the process, so leaving it at 1.5 would change the sizes in
  // later tests.
  common::TextZoom::instance().setValue(1.0);
  EXPECT_EQ(pill.height(), 28);
}

TEST_F(ReviewControlsTest, ThePillApprovesAndIgnoresClicksWhileBusy) {
  library.tasks = Json::array({proposal("p1", "Plan trip")});
  const auto ws = make();
  ApprovePill pill(*ws, *ws->library().item("p1"));
  pill.show();

  // While a write saves: no reaction to the pointer nor to clicks.
  ws->setBusy(true);
  const SegmentColours rest = pillColours(false, false, Appearance::light);
  // The segment does record this hover, but its colours must stay those at rest while busy.
  hover(*pill.approveSegment(), true);
  EXPECT_EQ(pill.approveSegment()->fill(), rest.fill);
  EXPECT_EQ(pill.approveSegment()->ink(), rest.ink);
  QTest::mouseClick(pill.approveSegment(), Qt::LeftButton);
  // Gives a write that was wrongly queued the chance to show up before the list is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(library.writes.empty());
  ws->setBusy(false);
  // No second enter event was sent: the pointer is still counted as inside, and the end of the
  // save alone brings the active colours back.
  EXPECT_EQ(pill.approveSegment()->fill(),
            pillColours(true, false, Appearance::light).fill);

  QTest::mouseClick(pill.approveSegment(), Qt::LeftButton);
  // Waits for the write and for the busy state to end, so the test does not go on with a save
  // still running.
  ASSERT_TRUE(
      waitUntil([&] { return !library.writes.empty() && !ws->busy(); }));
  EXPECT_EQ(library.writes[0], (Json{{"path", "/api/v1/tasks/p1/approve"},
                                     {"method", "POST"},
                                     {"if_match", "r-p1"}}));

  // The chevron's menu holds the decisions of the one task.
  const std::unique_ptr<QMenu> menu = decisionMenu(*ws, {"p1"});
  // Stops here on an empty menu, because the next line reads its first action.
  ASSERT_FALSE(menu->actions().isEmpty());
  EXPECT_EQ(menu->actions()[0]->text(), "Approve");
}

// Five selected tasks: two live proposals, an archived one and two tasks.
engine::LibrarySnapshot fiveTasks() {
  Json document = list::testing::documentOf(Json::array(
      {proposal("a0000001", "Draft the conference talk outline"),
       proposal("a0000002", "Book the venue for the team offsite"),
       taskJson("a0000004", {{"title", "Renew the car insurance"}}),
       taskJson("a0000005", {{"title",
                              "Collect the receipts for the quarterly tax "
                              "return and scan them into one folder"}})}));
  Json archived = proposal("a0000003", "Compare internet providers");
  // This proposal is placed in the document's archive and not among its tasks, so its card appears
  // only if the archive is searched as well.
  archived["archived"] = true;
  document["archive"] = Json::array({archived});
  return engine::decodeSnapshot(document);
}

TEST_F(ReviewControlsTest, TheSelectionInspectorOverFiveTasks) {
  const auto ws = make();
  // Replaces the snapshot loaded by make() directly, without a request to the scripted library.
  ws->setLibrary(fiveTasks());
  ws->setSelection(
      {"a0000001", "a0000002", "a0000003", "a0000004", "a0000005"});
  ws->setSelected("a0000001");
  const std::vector<std::string> ids = ws->selectedTaskIDs();
  ASSERT_EQ(ids.size(), 5U);

  SelectionInspector inspector(*ws);
  inspector.resize(SelectionInspector::kIdealWidth, 740);
  inspector.show();
  QCoreApplication::processEvents();
  const auto label = [&](const char* name) {
    const auto* found = inspector.findChild<QLabel*>(QString::fromUtf8(name));
    return found != nullptr ? found->text() : QStringLiteral("<none>");
  };
  EXPECT_EQ(label("header"), "5 tasks selected");
  int cards = 0;
  int marks = 0;
  for (const std::string& id : ids) {
    const auto* card =
        inspector.findChild<QWidget*>(QString::fromStdString("card-" + id));
    // A card that is not found is left out of the count, so the test fails at the totals below
    // instead of reading through null.
    if (card == nullptr) continue;
    ++cards;
    if (const auto* mark = card->findChild<QLabel*>(QStringLiteral("mark"))) {
      EXPECT_EQ(mark->text(), "Not a proposal");
      ++marks;
    }
  }
  EXPECT_EQ(cards, 5);
  // The archived proposal and the two ordinary tasks are marked; the two live proposals are not.
  EXPECT_EQ(marks, 3);
  const auto titleOf = [&](const char* id) {
    const auto* card =
        inspector.findChild<QWidget*>(QStringLiteral("card-") + id);
    const auto* title = card != nullptr
                            ? card->findChild<QLabel*>(QStringLiteral("title"))
                            : nullptr;
    return title != nullptr ? title->text() : QStringLiteral("<none>");
  };
  // A title of more than two lines is cut at the end of the second, once
  // the cards are laid out.
  ASSERT_TRUE(waitUntil([&] { return titleOf("a0000005").contains('\n'); }));
  const QStringList cut = titleOf("a0000005").split(QLatin1Char('\n'));
  ASSERT_EQ(cut.size(), 2);
  // U+2026 is the ellipsis that marks the cut.
  EXPECT_TRUE(cut[1].endsWith(QChar(0x2026))) << cut[1].toStdString();
  EXPECT_EQ(titleOf("a0000004"), "Renew the car insurance");
  const auto* buttons = inspector.findChild<DecisionButtons*>();
  ASSERT_NE(buttons, nullptr);
  // The buttons count the two live proposals, while the header and the link button count all five
  // tasks.
  EXPECT_EQ(buttons->approveSegment()->text(), "Approve 2");
  EXPECT_EQ(buttons->rejectSegment()->text(), "Reject 2");
  EXPECT_EQ(buttons->rejectSegment()->toolTip(), "Reject these proposals");
  EXPECT_EQ(buttons->menuSegment()->accessibleName(), "More decisions");
  EXPECT_TRUE(buttons->isEnabled());
  EXPECT_EQ(label("undoNote"), "Each decision is one write and one undo step.");
  EXPECT_NE(label("note"), "<none>");
  EXPECT_EQ(label("problem"), "<none>");
  auto* copy = inspector.findChild<QPushButton*>(QStringLiteral("copyLinks"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), "Copy 5 Task Links");

  orvanta::testing::saveScreenshot(inspector, "selection-inspector");

  // Fills the clipboard with something else first, so the check below can pass only if the click
  // wrote to it.
  clipboard.writeText(QStringLiteral("earlier"));
  QTest::mouseClick(copy, Qt::LeftButton);
  QStringList lines;
  // One link per task in the order of the selection, archived and ordinary tasks included, with no
  // line break after the last.
  for (const std::string& id : ids) {
    lines << QStringLiteral("orvanta://task/") + QString::fromStdString(id);
  }
  EXPECT_EQ(clipboard.text(), lines.join(u'\n'));

  // Busy: the buttons are disabled; one proposal among tasks: "One write".
  ws->setBusy(true);
  // Runs the queued rebuild. It deletes the `buttons` and `copy` found above, so the lookups below
  // start again from the inspector.
  QCoreApplication::processEvents();
  EXPECT_FALSE(inspector.findChild<DecisionButtons*>()->isEnabled());
  ws->setBusy(false);
  ws->setSelection({"a0000001", "a0000004"});
  QCoreApplication::processEvents();
  // The wording depends on the number of proposals, not of selected tasks: two are selected and
  // one is a proposal. The approve title drops its number for the same reason.
  EXPECT_EQ(label("undoNote"), "One write and one undo step.");
  EXPECT_EQ(inspector.findChild<DecisionButtons*>()->approveSegment()->text(),
            "Approve");
  // No live proposal: no decision block.
  ws->setSelection({"a0000003", "a0000004"});
  QCoreApplication::processEvents();
  // The archived proposal does not count as live, so the whole block is left out, not merely
  // disabled.
  EXPECT_EQ(inspector.findChild<DecisionButtons*>(), nullptr);
  EXPECT_EQ(label("header"), "2 tasks selected");
}

TEST_F(ReviewControlsTest, TheInspectorShowsTheProblemAndScalesItsCards) {
  library.tasks = Json::array({proposal("p0", "Root")});
  // With the root these make 201 proposals, one over the limit. The selection below names just the
  // root and an ordinary task, so the children must be counted through their parent.
  for (int i = 0; i < 200; ++i) {
    library.tasks.push_back(taskJson(
        "c" + std::to_string(i), {{"state", "PROPOSED"}, {"parent_id", "p0"}}));
  }
  library.tasks.push_back(taskJson("t1"));
  const auto ws = make();
  ws->setSelection({"p0", "t1"});
  ws->setSelected("t1");
  // Set before the inspector exists, so its first build has to read the current zoom instead of
  // waiting for a change.
  common::TextZoom::instance().setValue(1.5);
  SelectionInspector inspector(*ws);
  inspector.resize(SelectionInspector::kIdealWidth, 740);
  inspector.show();
  QCoreApplication::processEvents();
  const auto* card = inspector.findChild<QWidget*>(QStringLiteral("card-t1"));
  ASSERT_NE(card, nullptr);
  // The card's margins grow from 12 and 8 to 18 and 12, while its spacing of 2 and the content's
  // margins of 20 are the same at each zoom.
  EXPECT_EQ(card->layout()->contentsMargins(), QMargins(18, 12, 18, 12));
  EXPECT_EQ(card->layout()->spacing(), 2);
  EXPECT_EQ(inspector.widget()->layout()->contentsMargins(),
            QMargins(20, 20, 20, 20));
  // Restores the shared zoom and queues a rebuild; once the events have run, `card` is gone and
  // must not be used.
  common::TextZoom::instance().setValue(1.0);
  QCoreApplication::processEvents();
  const auto* problem = inspector.findChild<QLabel*>(QStringLiteral("problem"));
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->text(),
            "Decide at most 200 proposals at once. This selection holds 201.");
  // Nothing is being saved here, so it is the problem alone that disables the buttons.
  EXPECT_FALSE(inspector.findChild<DecisionButtons*>()->isEnabled());
}

// A stand-in for a proposal's row: its background and title, the pill at
// the trailing end.
class ProposalRow : public QWidget {
 public:
  ProposalRow(workspace::Workspace& ws, const engine::Item& item, bool selected)
      : selected_(selected) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 8);
    row->addWidget(new QLabel(QString::fromStdString(item.title), this));
    row->addStretch(1);
    auto* pill = new ApprovePill(ws, item, this);
    pill->setSelected(selected);
    row->addWidget(pill);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The selection's background is painted behind the pill, so the screenshot shows the selected
    // colours on the ground they are meant for.
    if (selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(common::rowSelection(common::appearanceOf(this)));
      painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
    }
  }

 private:
  bool selected_;
};

TEST_F(ReviewControlsTest, ScreenshotOfThePillOnProposalRows) {
  library.tasks = Json::array({proposal("p1", "Plan the trip to Lisbon"),
                               proposal("p2", "Book the hotel")});
  const auto ws = make();
  QWidget sheet;
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const bool dark : {false, true}) {
    auto* part = new QWidget(&sheet);
    // A plain child widget does not paint its own palette's background unless told to; without
    // this the dark half would lie on the sheet's light one.
    part->setAutoFillBackground(true);
    if (dark) part->setPalette(darkPalette());
    auto* rows = new QVBoxLayout(part);
    rows->setContentsMargins(0, 8, 0, 8);
    // A row is built without a parent and takes the part's palette when it is added here. In the
    // dark half that reaches the pill as a palette change and restyles it.
    rows->addWidget(new ProposalRow(*ws, *ws->library().item("p1"), false));
    rows->addWidget(new ProposalRow(*ws, *ws->library().item("p2"), true));
    column->addWidget(part);
  }
  // The width is fixed and the height taken from the content, so the picture has no empty space
  // below the rows.
  sheet.resize(480, sheet.sizeHint().height());
  sheet.show();
  QCoreApplication::processEvents();
  // The picture is the outcome of this test; no colour or size is asserted.
  orvanta::testing::saveScreenshot(sheet, "approve-pill");
}

TEST(ReviewControlsRealEngine, ApprovingTwoFromTheInspectorIsOneUndoStep) {
  orvanta::testing::RealEngine engine;
  // One JSON record per line: a section and two proposals inside it, one with and one without a
  // proposer.
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"a0000001\","
      "\"state\":\"PROPOSED\",\"title\":\"Plan trip\","
      "\"proposed_by\":{\"name\":\"helper\",\"kind\":\"agent\"}}\n"
      "{\"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"a0000001\","
      "\"state\":\"PROPOSED\",\"title\":\"Book hotel\"}\n");
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  // Declared after the engine, defaults and clock it refers to, so it is destroyed before them.
  workspace::Workspace ws(location, defaults, clock, engine.backend());
  ws.setRoute("inbox");
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  // Opens the file anew on each call, so it returns what is on disk at that moment.
  const auto read = [&] {
    QFile file(engine.tasksFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  };
  const QByteArray before = read();

  ws.setSelection({"0000000a", "0000000b"});
  ws.setSelected("0000000a");
  SelectionInspector inspector(ws);
  inspector.resize(SelectionInspector::kIdealWidth, 740);
  inspector.show();
  QCoreApplication::processEvents();
  auto* buttons = inspector.findChild<DecisionButtons*>();
  ASSERT_NE(buttons, nullptr);
  ASSERT_EQ(buttons->approveSegment()->text(), "Approve 2");
  QTest::mouseClick(buttons->approveSegment(), Qt::LeftButton);
  // The notice appears with the outcome of the approval, and its revision is needed for the undo
  // below.
  ASSERT_TRUE(waitUntil([&] { return ws.notice().has_value(); }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);

  int approved = 0;
  for (const QByteArray& line : read().split('\n')) {
    // Splitting at line breaks leaves an empty piece after the last one, which is not valid JSON.
    if (line.isEmpty()) continue;
    const Json record = Json::parse(line.toStdString());
    // Records of other types, such as the section, have no state to check.
    if (record.value("type", "") != "task") continue;
    EXPECT_EQ(record.value("state", ""), "INBOX") << record.dump();
    ++approved;
  }
  EXPECT_EQ(approved, 2);

  ws.undoChange(false, ws.noticeUndoRevision());
  ASSERT_TRUE(waitUntil([&] { return ws.notice() == "Change undone"; }, kWait));
  // A single undo has to bring back the file byte for byte. Had the two approvals been separate
  // steps, one of them would still be in place.
  EXPECT_EQ(read(), before);
}

}  // namespace
}  // namespace orvanta::ui::review
