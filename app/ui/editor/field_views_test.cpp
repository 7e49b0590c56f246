/*
 * Drives the date buttons, the label chips and the File under button with simulated keys and
 * clicks, then checks both what the widgets show and what reached the bound value. Plain members
 * stand in for the draft: models read and write them through closures, and views sit on the
 * models. Windows therefore go before models, and models before the transport or engine they ask.
 * Date readings wait on a fake clock, so a test advances it with pass() and then waits for the
 * asynchronous reply. The remaining cases check layout and animation arithmetic, and some save
 * screenshots.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/defaults.h"
#include "editor/date_field.h"
#include "editor/destination.h"
#include "editor/labels.h"
#include "engine/snapshot_reader.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/editor/date_field_views.h"
#include "ui/editor/destination_view.h"
#include "ui/editor/labels_view.h"

namespace orvanta::ui::editor {
namespace {

using Json = nlohmann::json;
using orvanta::editor::EditorDateField;
using orvanta::editor::EditorDestination;
using orvanta::editor::EditorDraft;
using orvanta::editor::EditorLabels;
using orvanta::testing::FakeTransport;
using orvanta::testing::okReply;
using orvanta::testing::waitUntil;

// An engine reply whose input says fold=later and whose time carries fold 1; the opening test
// expects the picker to turn that 1 into a checked laterFold.
const Json kBerlin = {
    {"input", "2026-03-30 02:30 Europe/Berlin fold=later"},
    {"date", "2026-03-30"},
    {"time", {{"local", "02:30"}, {"timezone", "Europe/Berlin"}, {"fold", 1}}},
    {"human", "Mon, Mar 30 at 2:30 AM"}};

// A window holding the Start and Deadline buttons over one draft.
class DateViewTest : public ::testing::Test {
 protected:
  // The default locale is process-wide and applies to QLocale objects built afterwards, so it is
  // set before any widget exists. The English texts expected below then do not depend on the
  // machine's language.
  DateViewTest() { QLocale::setDefault(QLocale(QLocale::English)); }
  ~DateViewTest() override {
    window.reset();  // the buttons go before their fields
  }

  // Builds fields and buttons afresh and may be called twice in one test. The old window goes
  // first because its buttons refer to the fields replaced below. The texts are not cleared, so a
  // test that sets scheduled beforehand opens on that text.
  void open(engine::PairTransport& link, const QString& today) {
    window.reset();
    auto make = [&](bool deadline, QString& text) {
      // Capturing the reference parameter by reference binds to the fixture's own string, so the
      // closures stay valid after make returns. The bool is captured by value and hides the member
      // of the same name; it picks which day the callback fills.
      auto field = std::make_unique<EditorDateField>(
          deadline,
          EditorDateField::Binding{
              [&text] { return text; },
              [&text](const QString& next) { text = next; }},
          [this, deadline](const std::optional<std::string>& day) {
            (deadline ? deadlineDay : startDay) = day;
          },
          editorDayLabel, link, clock);
      // A fixed today keeps results such as "Tomorrow" independent of the real date.
      field->setToday(today);
      return field;
    };
    start = make(false, scheduled);
    deadline = make(true, deadlineText);
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    // The window is the parent and owns both buttons, so these raw pointers are valid only until
    // window is reset.
    startButton = new DateFieldButton(*start, clock, window.get());
    deadlineButton = new DateFieldButton(*deadline, clock, window.get());
    startButton->setReduceMotion(true);
    column->addWidget(startButton);
    column->addWidget(deadlineButton);
    column->addStretch(1);
    window->resize(300, 200);
    window->show();
  }

  // Clicks only when the popover is closed, so it can also fetch a picker that a shortcut has
  // already opened without clicking the button again.
  CalendarPicker& picker(DateFieldButton& button) {
    if (!button.showing()) QTest::mouseClick(&button, Qt::LeftButton);
    auto* found = button.popover()->findChild<CalendarPicker*>();
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // Moves the fake clock, then runs the Qt event queue so that work posted in response is done
  // before the next assertion. No real time needs to pass.
  void pass(absl::Duration duration) {
    clock.advance(duration);
    QCoreApplication::processEvents();
  }

  QString scheduled;
  QString deadlineText;
  std::optional<std::string> startDay;
  std::optional<std::string> deadlineDay;
  // The transport and the clock are declared before the fields that use them. Members are
  // destroyed in reverse order, so both outlive the fields; keep this order when adding members.
  FakeTransport transport;
  core::FakeClock clock;
  std::unique_ptr<EditorDateField> start;
  std::unique_ptr<EditorDateField> deadline;
  std::unique_ptr<QWidget> window;
  DateFieldButton* startButton = nullptr;
  DateFieldButton* deadlineButton = nullptr;
};

// Follows one text from keystroke to engine reading, then through an error and the clear button.
// Today is 2026-03-05, so the parsed 2026-03-06 reads "Tomorrow" on the button while the popover
// shows the engine's own wording.
TEST_F(DateViewTest, TypingInThePickerShowsTheEngineReading) {
  open(transport, QStringLiteral("2026-03-05"));
  CalendarPicker& popup = picker(*startButton);
  EXPECT_EQ(popup.status().text(), "Try a date, time or time zone.");
  EXPECT_EQ(popup.textField().accessibleName(), "Start date and time");
  EXPECT_FALSE(popup.clearButton().isEnabled());
  EXPECT_TRUE(popup.zoneRow().isHidden());
  // Each key restarts the wait before a request. The loop lets 300 ms pass in total, but no gap
  // exceeds 100 ms, so nothing has been sent when it ends.
  for (const char key : {'t', 'o', 'm'}) {
    QTest::keyClick(&popup.textField(), key);
    pass(absl::Milliseconds(100));
  }
  EXPECT_TRUE(transport.requests().empty());
  // The reply is queued before the wait runs out, so it is ready when the request is made.
  transport.reply(okReply({{"input", "tom"},
                           {"date", "2026-03-06"},
                           {"time", nullptr},
                           {"human", "Fri, Mar 6"}}));
  // 100 ms have passed since the "m", and these 80 bring it to 180, which is enough for the
  // request. A single request for "tom" shows that "t" and "to" were not sent on their own.
  pass(absl::Milliseconds(80));
  ASSERT_TRUE(waitUntil([&] { return startDay.has_value(); }));
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.sent(0), (Json{{"path", "/api/v1/dates/parse?input=tom"},
                                     {"method", "GET"}}));
  EXPECT_EQ(startButton->value(), "Tomorrow");
  EXPECT_EQ(startDay, "2026-03-06");
  EXPECT_EQ(popup.status().text(), "Fri, Mar 6");
  EXPECT_EQ(popup.calendar().selectedDate(), QDate(2026, 3, 6));

  // An unreadable text: red status, Done disabled, Return keeps it open.
  transport.reply(okReply({{"input", "tomx"}, {"error", "Unknown date"}}));
  QTest::keyClick(&popup.textField(), 'x');
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return start->error().has_value(); }));
  EXPECT_EQ(popup.status().text(), "Unknown date");
  EXPECT_FALSE(popup.doneButton().isEnabled());
  EXPECT_EQ(startButton->helpText(), "Unknown date");
  QTest::keyClick(&popup.textField(), Qt::Key_Return);
  EXPECT_TRUE(startButton->showing());
  // Clearing empties the text and also closes the popover, although the text before it was in
  // error.
  QTest::mouseClick(&popup.clearButton(), Qt::LeftButton);
  EXPECT_EQ(scheduled, "");
  EXPECT_FALSE(startButton->showing());
  EXPECT_EQ(startButton->value(), "");
}

// No reply is queued and the clock is not advanced: the controls must rewrite the text by
// themselves, without waiting for an engine reading. Each expected string is the outcome of the
// step before, so the order of the steps matters.
TEST_F(DateViewTest, PickerControlsWriteTheText) {
  open(transport, QStringLiteral("2026-03-05"));
  CalendarPicker& popup = picker(*startButton);
  // With an empty text, turning the time on supplies both missing parts: today's date and 09:00.
  popup.timeToggle().click();
  EXPECT_EQ(scheduled, "2026-03-05 09:00");
  EXPECT_FALSE(popup.zoneRow().isHidden());
  EXPECT_EQ(popup.zoneMenu().text(), "Floating time");
  // Entry 0 is floating time, 1 is UTC and 2 is the zone of the machine running the test, hence
  // the name taken from QTimeZone. The list is fetched once and used again after a trigger, so
  // choosing a zone must leave these actions alive.
  const QList<QAction*> zones = popup.zoneMenu().menu()->actions();
  ASSERT_EQ(zones.size(), 3);
  EXPECT_EQ(zones[2]->text(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
  zones[1]->trigger();
  popup.laterFold().click();
  EXPECT_EQ(scheduled, "2026-03-05 09:00 UTC fold=later");
  // Going back to floating time removes the zone but keeps fold=later, which also survives the
  // change of time below.
  zones[0]->trigger();
  EXPECT_EQ(scheduled, "2026-03-05 09:00 fold=later");
  EXPECT_EQ(popup.zoneMenu().text(), "Floating time");
  popup.timeField().setTime(QTime(18, 15));
  EXPECT_EQ(scheduled, "2026-03-05 18:15 fold=later");
  // Turning the time off drops the time and the fold together, leaving the bare date.
  popup.timeToggle().click();
  EXPECT_EQ(scheduled, "2026-03-05");
  EXPECT_TRUE(popup.zoneRow().isHidden());
  popup.tomorrowButton().click();
  EXPECT_EQ(scheduled, "2026-03-06");
  // Emitting the calendar's signal stands for a click on a day and avoids having to find that
  // day's cell on screen.
  emit popup.calendar().clicked(QDate(2026, 4, 1));
  EXPECT_EQ(scheduled, "2026-04-01");
  popup.doneButton().click();
  EXPECT_FALSE(startButton->showing());

  // A fresh picker on the last day of a year.
  scheduled.clear();
  open(transport, QStringLiteral("2026-12-31"));
  picker(*startButton).tomorrowButton().click();
  EXPECT_EQ(scheduled, "2027-01-01");
}

TEST_F(DateViewTest, OpensOnTheEngineReadingAndTheShortcutsOpenEachField) {
  // Text and reply are both in place before open(), because the field asks for a reading of its
  // existing text without any typing.
  scheduled = QString::fromStdString(kBerlin["input"].get<std::string>());
  transport.reply(okReply(kBerlin));
  open(transport, QStringLiteral("2026-03-05"));
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return startDay.has_value(); }));
  EXPECT_EQ(startButton->value(), "Mon, Mar 30 at 2:30 AM");
  window->activateWindow();
  // A window shortcut fires only in the active window, so the test waits for activation before
  // sending the key. It does so again further down, after the first popover has been shown and
  // closed.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(startButton->showing());
  EXPECT_FALSE(deadlineButton->showing());
  CalendarPicker& popup = picker(*startButton);
  EXPECT_EQ(popup.calendar().selectedDate(), QDate(2026, 3, 30));
  EXPECT_EQ(popup.timeField().time(), QTime(2, 30));
  EXPECT_EQ(popup.zoneMenu().text(), "Europe/Berlin");
  EXPECT_TRUE(popup.laterFold().isChecked());
  startButton->setShowing(false);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_D,
                  Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(deadlineButton->showing());
  EXPECT_FALSE(startButton->showing());
  EXPECT_NE(deadlineButton->popover()->findChild<CalendarPicker*>(), nullptr);
  deadlineButton->setShowing(false);
}

// Sends the same Berlin text through a real engine instead of a canned reply, checking that the
// button shows the engine's wording and that fold=later comes back as fold 1.
TEST_F(DateViewTest, TheRealEngineReadsAZonedTime) {
  orvanta::testing::RealEngine engine;
  open(engine.backend(), QStringLiteral("2026-03-05"));
  start->setText(QStringLiteral("2026-03-30 02:30 Europe/Berlin fold=later"));
  // The fake clock only makes the request due; the engine answers in real time, hence the wait of
  // up to 20 seconds. Either a preview or an error ends it, so a failed parse is reported at once
  // and not as a timeout.
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(
      waitUntil([&] { return start->preview().has_value() || start->error(); },
                std::chrono::seconds(20)));
  EXPECT_EQ(start->error(), std::nullopt);
  ASSERT_TRUE(start->preview() && start->preview()->human);
  EXPECT_EQ(startButton->value().toStdString(), *start->preview()->human);
  EXPECT_EQ(startDay, "2026-03-30");
  ASSERT_TRUE(start->preview()->time.has_value());
  EXPECT_EQ(start->preview()->time->fold, 1);
  // The engine is local to this body and is destroyed before the fixture's members. The buttons
  // and then the fields must go first, while the backend they were given still exists.
  window.reset();
  start.reset();
  deadline.reset();
}

// A labels view in its own window over a plain value. The closures capture this, so the object has
// to stay where it was built. The window is declared after the model and the library, so it and
// the view it owns are destroyed before them.
struct LabelsWindow {
  EditorDraft::Labels value;
  EditorLabels labels;
  std::vector<std::string> library;
  QWidget window;
  LabelsView* view;

  explicit LabelsWindow(bool contexts, std::vector<std::string> known = {})
      : labels(contexts,
               {[this] { return value; },
                [this](const EditorDraft::Labels& next) { value = next; }}),
        library(std::move(known)) {
    auto* column = new QVBoxLayout(&window);
    view = new LabelsView(
        labels, [this] { return library; }, &window);
    column->addWidget(view);
    column->addStretch(1);
    window.resize(320, 80);
    window.show();
  }
};

// Covers contexts, which gain an @, and tags, which do not. The first window has an empty library
// and so no menu button; the second offers its library of two.
TEST(LabelsView, ReturnCommitsAndTheMenuAdds) {
  LabelsWindow contexts(true);
  EXPECT_EQ(contexts.view->menuButton(), nullptr);
  EXPECT_EQ(contexts.view->input().placeholderText(), "Add a context");
  // The raw text is kept as typed until Return. It is then split at commas, trimmed and stripped
  // of empty parts, and "home" and "office" gain the @ that "@work" already has.
  QTest::keyClicks(&contexts.view->input(), "home, @work,, office ");
  EXPECT_EQ(contexts.value.input, "home, @work,, office ");
  QTest::keyClick(&contexts.view->input(), Qt::Key_Return);
  EXPECT_EQ(contexts.value.tokens,
            (std::vector<std::string>{"@home", "@work", "@office"}));
  EXPECT_EQ(contexts.view->input().text(), "");
  ASSERT_EQ(contexts.view->chips().size(), 3u);
  EXPECT_EQ(contexts.view->chips()[1]->closeButton().accessibleName(),
            "Remove @work");
  // Removing a chip must not disturb text that is still being typed.
  QTest::keyClicks(&contexts.view->input(), "half");
  contexts.view->chips()[1]->closeButton().click();
  QCoreApplication::processEvents();
  EXPECT_EQ(contexts.value.tokens,
            (std::vector<std::string>{"@home", "@office"}));
  EXPECT_EQ(contexts.view->input().text(), "half");

  LabelsWindow tags(false, {"x", "y"});
  ASSERT_NE(tags.view->menuButton(), nullptr);
  EXPECT_EQ(tags.view->menuButton()->toolTip(), "Choose a tag");
  // "x" is typed but not committed, so the menu still lists both tags. Choosing "y" commits the
  // pending "x" first, giving x, y in that order and an empty field.
  QTest::keyClicks(&tags.view->input(), "x");
  const QList<QAction*> options = tags.view->menuButton()->menu()->actions();
  ASSERT_EQ(options.size(), 2);
  EXPECT_EQ(options[1]->text(), "y");
  options[1]->trigger();
  EXPECT_EQ(tags.value.tokens, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(tags.view->input().text(), "");
  // Every library tag is a chip: no menu.
  EXPECT_EQ(tags.view->menuButton(), nullptr);
}

TEST(LabelsView, FlowNarrowsAWideChipAndGivesTheFieldARow) {
  QWidget host;
  LabelFlow flow(&host);
  // Items that ask for a size but may be given another.
  struct Hinted : QWidget {
    Hinted(QSize hint, QWidget* parent) : QWidget(parent), hint(hint) {}
    QSize sizeHint() const override { return hint; }
    QSize hint;
  };
  Hinted chip({250, 21}, &host);
  Hinted field({40, 21}, &host);
  flow.addWidget(&chip);
  flow.addWidget(&field);
  // At width 200 the chip asking for 250 is cut to 200 and fills the first row. The field moves to
  // the next row at y = 21 + 5 = 26 and gets the full width although it asks for 40. The total
  // height is 26 + 21 = 47.
  const auto frames = flow.frames(200);
  ASSERT_EQ(frames.frames.size(), 2u);
  EXPECT_EQ(frames.frames[0], QRect(0, 0, 200, 21));
  EXPECT_EQ(frames.frames[1], QRect(0, 26, 200, 21));
  EXPECT_EQ(flow.heightForWidth(200), 47);
  // Frames are relative to the layout's corner, so an origin of (10, 20) puts the field at y = 20
  // + 26 = 46.
  flow.setGeometry(QRect(10, 20, 200, 47));
  EXPECT_EQ(chip.geometry(), QRect(10, 20, 200, 21));
  EXPECT_EQ(field.geometry(), QRect(10, 46, 200, 21));
  // takeAt hands the layout item to the caller, and deleting the item does not delete its widget,
  // which lives on the stack here. Taking the last one first leaves the other at index 0.
  delete flow.takeAt(1);
  delete flow.takeAt(0);
}

// Removes the first of two chips and follows the second as it moves into the gap, once animated
// and once with reduced motion.
TEST(LabelsView, ChipsMoveAlongTheSpringUnlessMotionIsReduced) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced" : "animated");
    LabelsWindow contexts(true);
    contexts.view->setReduceMotion(reduce);
    QTest::keyClicks(&contexts.view->input(), "home, work");
    QTest::keyClick(&contexts.view->input(), Qt::Key_Return);
    QCoreApplication::processEvents();
    LabelFlow& flow = contexts.view->flow();
    // The first layout of new chips is never animated.
    EXPECT_NE(flow.motion().state(), QAbstractAnimation::Running);
    ASSERT_EQ(contexts.view->chips().size(), 2u);
    LabelChip* work = contexts.view->chips()[1];
    const QRect before = work->geometry();
    ASSERT_GT(before.x(), 0);

    contexts.view->chips()[0]->closeButton().click();
    QCoreApplication::processEvents();
    // The same chip, moved to the front.
    ASSERT_EQ(contexts.view->chips().size(), 1u);
    // The remaining chip must be the same widget, not a rebuilt one; otherwise there would be no
    // old position to move from and the pointer held here would be stale.
    ASSERT_EQ(contexts.view->chips()[0], work);
    // The target is computed from the layout's own frames, shifted to its corner, and so does not
    // depend on how far the animation has got.
    const QRect after = flow.frames(flow.geometry().width())
                            .frames[0]
                            .translated(flow.geometry().topLeft());
    if (reduce) {
      EXPECT_NE(flow.motion().state(), QAbstractAnimation::Running);
      EXPECT_EQ(work->geometry(), after);
      continue;
    }
    // The move has started but the chip is still at its old place; a jump at the start would show
    // up here.
    ASSERT_EQ(flow.motion().state(), QAbstractAnimation::Running);
    EXPECT_EQ(work->geometry(), before);
    // Setting the animation's time directly checks chosen points without sleeping. At a quarter of
    // the move the chip must be strictly between its old and new x.
    flow.motion().setCurrentTime(LabelFlow::kMoveMilliseconds / 4);
    EXPECT_LT(work->geometry().x(), before.x());
    EXPECT_GT(work->geometry().x(), after.x());
    // A layout pass over the same frames does not restart it.
    flow.setGeometry(flow.geometry());
    EXPECT_EQ(flow.motion().currentTime(), LabelFlow::kMoveMilliseconds / 4);
    flow.motion().setCurrentTime(LabelFlow::kMoveMilliseconds);
    EXPECT_EQ(work->geometry(), after);
  }
}

// springShare maps the elapsed part of the move to the covered part of the way, both from 0 to 1.
TEST(LabelsView, TheSpringIsCriticallyDamped) {
  EXPECT_EQ(LabelFlow::springShare(0), 0);
  EXPECT_EQ(LabelFlow::springShare(1), 1);
  // Most of the way within half the move, never beyond the frame.
  EXPECT_GT(LabelFlow::springShare(0.5), 0.9);
  // Checks steps of 0.01: the share must rise at each one and stay at or below 1. A spring that
  // overshot and swung back would break one of the two conditions.
  qreal last = 0;
  for (int step = 1; step <= 100; ++step) {
    const qreal share = LabelFlow::springShare(step / 100.0);
    EXPECT_GT(share, last) << step;
    EXPECT_LE(share, 1) << step;
    last = share;
  }
}

class DestinationViewTest : public ::testing::Test {
 protected:
  // The old window goes before the picker is replaced, since its button holds a reference to that
  // picker. The library is returned by reference from the fixture, so the picker sees the member's
  // current contents.
  void open(std::optional<std::string> editing) {
    window.reset();
    picker = std::make_unique<EditorDestination>(
        EditorDestination::Binding{
            [this] { return destination; },
            [this](const EditorDestination::Id& id) { destination = id; }},
        std::move(editing), store,
        [this]() -> const engine::LibrarySnapshot& { return library; });
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    button = new DestinationButton(*picker, window.get());
    column->addWidget(button);
    column->addStretch(1);
    window->resize(300, 120);
    window->show();
  }

  // Opens the popover if needed and returns its current panel. Call it again after the popover has
  // closed instead of keeping an earlier reference.
  DestinationPanel& panel() {
    if (!picker->showing()) QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_NE(button->panel(), nullptr);
    return *button->panel();
  }

  ~DestinationViewTest() override { window.reset(); }

  std::optional<std::string> destination;
  // Declared before the store, which is constructed with it. Being in memory and part of the
  // fixture, it keeps a query between two openings but not between tests.
  core::MemoryDefaults defaults;
  orvanta::editor::EditorDraftStore store{
      QStringLiteral("Orvanta.editor.v1.lib.new.inbox.automatic"), defaults};
  engine::LibrarySnapshot library;
  std::unique_ptr<EditorDestination> picker;
  std::unique_ptr<QWidget> window;
  DestinationButton* button = nullptr;
};

// Walks through one popover's life: the default choice, a query without matches, a query that
// survives closing, and a pick that clears it.
TEST_F(DestinationViewTest, ANewTaskStartsOnTheInboxAndTheQueryIsKept) {
  // One open task is enough for two sections: Inbox under "Lists & Projects" and "work out" under
  // "Tasks".
  engine::LibrarySnapshot::Members members;
  engine::Item work;
  work.id = "w1";
  work.title = "work out";
  work.state = "TODO";
  members.items = {work};
  members.today = "2026-03-05";
  library = engine::LibrarySnapshot::fromMembers(std::move(members));
  open(std::nullopt);
  EXPECT_EQ(button->accessibleName(), "File under Inbox");
  EXPECT_EQ(button->toolTip(),
            "File in a list, project or task (Shift+Ctrl+M)");
  DestinationPanel& first = panel();
  EXPECT_EQ(first.size(), QSize(328, 340));
  ASSERT_EQ(first.rows().size(), 2u);
  EXPECT_EQ(first.rows()[0]->row().title, "Inbox");
  EXPECT_TRUE(first.rows()[0]->highlighted());
  EXPECT_TRUE(first.rows()[0]->chosen());
  EXPECT_EQ(first.sections(), (QStringList{"Lists & Projects", "Tasks"}));

  QTest::keyClicks(&first.search(), "zz");
  QCoreApplication::processEvents();
  EXPECT_TRUE(button->panel()->rows().empty());
  EXPECT_TRUE(button->panel()->noMatches().isVisible());
  // With no row to pick, Return must leave both the popover and the destination alone.
  QTest::keyClick(&button->panel()->search(), Qt::Key_Return);
  EXPECT_TRUE(picker->showing());

  button->panel()->search().clear();
  QTest::keyClicks(&button->panel()->search(), "work");
  picker->setShowing(false);
  QCoreApplication::processEvents();
  DestinationPanel& again = panel();
  EXPECT_EQ(again.search().text(), "work");
  ASSERT_EQ(again.rows().size(), 1u);
  EXPECT_TRUE(again.rows()[0]->highlighted());
  // "work out" is the sole match and is highlighted on opening, so Shift+Down has no other row to
  // go to and Return still picks w1.
  QTest::keyClick(&again.search(), Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&again.search(), Qt::Key_Return);
  EXPECT_EQ(destination, "w1");
  EXPECT_FALSE(picker->showing());
  // Picking a row removes the stored query, which is why the next opening starts with an empty
  // field; merely closing kept it.
  EXPECT_EQ(defaults.value(store.key() + ".destinationQuery"), std::nullopt);
  EXPECT_EQ(button->accessibleName(), "File under work out");
  QCoreApplication::processEvents();
  EXPECT_EQ(panel().search().text(), "");
  picker->setShowing(false);
}

// Runs the asynchronous read to its end, allowing up to 20 seconds, and returns the snapshot by
// value.
engine::LibrarySnapshot readFixture(orvanta::testing::FixtureLibrary& fixture) {
  return orvanta::testing::runTask(
      engine::SnapshotDecoder::readSnapshot(fixture.backend(), false, false),
      std::chrono::seconds(20));
}

TEST_F(DateViewTest, ScreenshotOfTheStartPicker) {
  orvanta::testing::FixtureLibrary fixture;
  const engine::LibrarySnapshot library = readFixture(fixture);
  scheduled = QStringLiteral("tomorrow 9:30");
  // Today comes from the fixture's snapshot, so the field and the library agree on the day that
  // "tomorrow" is counted from.
  open(fixture.backend(), QString::fromStdString(library.today()));
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(
      waitUntil([&] { return start->preview().has_value() || start->error(); },
                std::chrono::seconds(20)));
  EXPECT_EQ(start->error(), std::nullopt);
  CalendarPicker& popup = picker(*startButton);
  EXPECT_EQ(popup.width(), 300);
  EXPECT_FALSE(popup.zoneRow().isHidden());
  QCoreApplication::processEvents();
  testing::saveScreenshot(*startButton->popover(), "date-picker");
  startButton->setShowing(false);
  // The fixture's backend ends with this body, so the buttons and fields that use it are removed
  // first.
  window.reset();
  start.reset();
  deadline.reset();
}

TEST(LabelsView, ScreenshotOfThreeContexts) {
  orvanta::testing::FixtureLibrary fixture;
  const engine::LibrarySnapshot library = readFixture(fixture);
  LabelsWindow contexts(true, libraryLabels(library, true));
  // The tokens are written straight into the bound value, behind the view's back, so refresh() is
  // needed before the chips can be counted.
  contexts.value.tokens = {"@home", "@errands", "@computer"};
  contexts.labels.setInput("");
  contexts.view->refresh();
  EXPECT_EQ(contexts.view->chips().size(), 3u);
  contexts.window.resize(360, contexts.window.sizeHint().height());
  QCoreApplication::processEvents();
  // Settled: the chips' move ends where the layout puts them.
  contexts.view->flow().motion().setCurrentTime(LabelFlow::kMoveMilliseconds);
  QCoreApplication::processEvents();
  testing::saveScreenshot(contexts.window, "labels");
}

TEST_F(DestinationViewTest, ScreenshotOfTheQueryO) {
  orvanta::testing::FixtureLibrary fixture;
  // The snapshot is stored in the fixture member that the picker reads, before open() builds the
  // popover's source.
  library = readFixture(fixture);
  open(std::nullopt);
  DestinationPanel& popup = panel();
  QTest::keyClicks(&popup.search(), "o");
  QCoreApplication::processEvents();
  EXPECT_FALSE(button->panel()->rows().empty());
  testing::saveScreenshot(*button->popover(), "file-under");
  picker->setShowing(false);
}

}  // namespace
}  // namespace orvanta::ui::editor
