/*
 * Drives the schedule button, its popover picker and the repeat controls with simulated keys and
 * clicks, then checks the written text, the requests and the painted pixels. The fixture binds a
 * field to a draft string through a read and a write callback. Replies are queued on a fake
 * transport, and moving a fake clock past the typing pause lets the request go out. The repeat
 * controls are also tested alone, over a string of their own and without a transport. One test
 * swaps the fake transport for a real engine, and a few save screenshots.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "core/clock.h"
#include "editor/schedule_field.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/common/palette.h"
#include "ui/editor/repeat_controls.h"
#include "ui/editor/schedule_button.h"
#include "ui/editor/schedule_picker.h"

namespace orvanta::ui::editor {
namespace {

using Json = nlohmann::json;
using orvanta::editor::EditorScheduleField;
using orvanta::testing::FakeTransport;
using orvanta::testing::okReply;
using orvanta::testing::waitUntil;

// Compares channel by channel and ignores alpha. The tolerance is inclusive: with 6, a red of 100
// matches 106 but not 107.
bool near(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance &&
         std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

int pixelsNear(const QImage& image, QColor colour, int tolerance = 24) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (near(image.pixelColor(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

// Pixels in which `channel` stands out from the other two: the strong
// colours, not the faint hover background.
int strongPixels(const QImage& image, int (QColor::*channel)() const) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int own = (c.*channel)();
      const int others = c.red() + c.green() + c.blue() - own;
      // Measures the channel against the mean of the other two. For red, (200, 40, 60) gives 200 -
      // 100 / 2 = 150 and counts; a grey has equal channels, gives 0 and does not, so neutral text
      // and backgrounds stay out of the count.
      if (own - others / 2 > 60) ++count;
    }
  }
  return count;
}

// A window holding one field's button over a draft text.
class ScheduleViewTest : public ::testing::Test {
 protected:
  // The default locale is process wide, so it is pinned here to keep the machine's own setting out
  // of the English texts compared below.
  ScheduleViewTest() { QLocale::setDefault(QLocale(QLocale::English)); }

  // Builds a new field and button over the current draft, and may be called again within one test.
  // The draft is left alone, so a test that needs a starting text sets it before calling this.
  ScheduleFieldButton& open(bool repeating, engine::PairTransport& link,
                            std::optional<QString> anchor = std::nullopt) {
    window.reset();  // the button goes before its field
    field = std::make_unique<EditorScheduleField>(
        repeating,
        EditorScheduleField::Binding{
            [this] { return draft; },
            [this](const QString& text) { draft = text; }},
        link, clock);
    field->setToday(QStringLiteral("2026-03-02"));
    // Without an anchor the request simply lacks that parameter, as the path checked in
    // PlusAndBlankTexts shows.
    field->setAnchor(std::move(anchor));
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    // The window owns the button as its parent, so this raw pointer is good only until the window
    // is reset.
    button = new ScheduleFieldButton(*field, clock, window.get());
    button->setReduceMotion(true);
    column->addWidget(button);
    window->resize(280, button->sizeHint().height() + 24);
    window->show();
    return *button;
  }

  // Opens the popover with a click if it is closed, so calling this after a step that closed it
  // opens it again. Check showing() before calling it, not after.
  SchedulePicker& picker() {
    if (!button->showing()) QTest::mouseClick(button, Qt::LeftButton);
    auto* found = button->popover()->findChild<SchedulePicker*>();
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // Moves time without sleeping, then gives the pending Qt events a run so that their effects can
  // be checked.
  void pass(absl::Duration duration) {
    clock.advance(duration);
    QCoreApplication::processEvents();
  }

  // Waits for the explanation of the current text.
  bool explained() {
    // Ends on an answer or on a failure, so true means only that the request is settled. Tests
    // check afterwards which of the two it was.
    return waitUntil(
        [&] { return field->answer().has_value() || field->failure(); });
  }

  // Plays the editor's draft: the field reads and writes it through the binding made in open().
  QString draft;
  FakeTransport transport;
  core::FakeClock clock;
  // Declared before the window, because members are destroyed in reverse order and the button must
  // go while its field still exists. The transport and clock stand above both for the same reason.
  std::unique_ptr<EditorScheduleField> field;
  std::unique_ptr<QWidget> window;
  ScheduleFieldButton* button = nullptr;
};

TEST_F(ScheduleViewTest, TypingInThePopoverAsksOnceAfterThePause) {
  open(true, transport, QStringLiteral("2026-03-02"));
  EXPECT_EQ(button->accessibleValue(), "Never");
  EXPECT_EQ(button->toolTip(), "Repeat (Ctrl+R)");
  QLineEdit& text = picker().textField();
  EXPECT_EQ(text.accessibleName(), "Repeat schedule");
  EXPECT_EQ(text.placeholderText(), "Every 3 weeks");
  EXPECT_EQ(picker().message().text(), "Choose a schedule or type your own.");
  // Thirteen keys at 100 ms each take 1300 ms in all, yet no gap reaches the 220 ms pause. Each
  // key therefore has to restart the wait, or a request would go out midway.
  for (const QChar key : QStringLiteral("every 2 weeks")) {
    QTest::keyClick(&text, key.toLatin1());
    pass(absl::Milliseconds(100));
  }
  EXPECT_EQ(draft, "every 2 weeks");
  EXPECT_TRUE(transport.requests().empty());
  // The reply is queued before the pause runs out, so it is ready when the request is sent.
  transport.reply(
      okReply({{"input", "every 2 weeks"},
               {"human", "every 2 weeks"},
               {"next", {"2026-03-16", "2026-03-30", "2026-04-13"}}}));
  // The last key was already followed by 100 ms, so 120 more complete the 220 ms pause.
  pass(absl::Milliseconds(120));
  ASSERT_TRUE(explained());
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.sent(0),
            Json::parse(R"({"path":"/api/v1/recurrence/explain?input=every)"
                        R"(%202%20weeks&anchor=2026-03-02&count=3",)"
                        R"("method":"GET"})"));
  EXPECT_EQ(button->value(), "Every 2 weeks");
  EXPECT_EQ(button->toolTip(), "Repeat · Every 2 weeks (Ctrl+R)");
  // The first line is the reply's human text with a capital, the second its three next dates in
  // short form.
  EXPECT_EQ(picker().message().text(),
            "Every 2 weeks\nNext · Mar 16 · Mar 30 · Apr 13");

  // Return closes the popover while there is no error.
  QTest::keyClick(&picker().textField(), Qt::Key_Return);
  EXPECT_FALSE(button->showing());
}

TEST_F(ScheduleViewTest, PlusAndBlankTexts) {
  open(true, transport);
  QLineEdit& text = picker().textField();
  QTest::keyClicks(&text, QStringLiteral(".+1w"));
  transport.reply(okReply({{"input", ".+1w"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(explained());
  ASSERT_EQ(transport.requests().size(), 1u);
  // The plus has to be sent as %2B, since a bare plus in a query is commonly read as a space.
  EXPECT_EQ(transport.sent(0)["path"],
            "/api/v1/recurrence/explain?input=.%2B1w&count=3");

  // Spaces send nothing; the button reads its placeholder, Clear stays on.
  text.selectAll();
  // The old text is selected, so the first space replaces it and the draft ends up as exactly
  // three spaces.
  QTest::keyClicks(&text, QStringLiteral("   "));
  // A second is far beyond the pause, so an unchanged request count shows that blank text starts
  // no delayed request either.
  pass(absl::Seconds(1));
  EXPECT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(draft, "   ");
  EXPECT_EQ(button->value(), "");
  EXPECT_EQ(button->accessibleValue(), "Never");
  EXPECT_TRUE(picker().clearButton().isEnabled());
  QTest::mouseClick(&picker().clearButton(), Qt::LeftButton);
  EXPECT_EQ(draft, "");
  EXPECT_FALSE(button->showing());
  // Clear closed the popover, so picker() opens it again, now over an empty draft with nothing
  // left to clear.
  EXPECT_FALSE(picker().clearButton().isEnabled());
}

TEST_F(ScheduleViewTest, AnEngineErrorShowsRedAndKeepsThePopoverOpen) {
  open(true, transport);
  QLineEdit& text = picker().textField();
  QTest::keyClicks(&text, QStringLiteral("every blue"));
  // Taken before the pause ends, while no reply has arrived, as the picture to compare the error
  // state with.
  const QImage calm = button->grab().toImage();
  // The request itself succeeds; the error is in the body, and its text is what the tooltip, the
  // accessible value and the message show.
  transport.reply(okReply({{"error", "x"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(explained());
  EXPECT_EQ(button->toolTip(), "x");
  EXPECT_EQ(button->accessibleValue(), "x");
  EXPECT_EQ(picker().message().text(), "x");
  EXPECT_FALSE(picker().doneButton().isEnabled());
  // Return must leave the popover open here, so that the text can be corrected in place.
  QTest::keyClick(&text, Qt::Key_Return);
  EXPECT_TRUE(button->showing());

  // The symbol (indigo before) and the value turn red.
  const QImage alarmed = button->grab().toImage();
  EXPECT_EQ(strongPixels(calm, &QColor::red), 0);
  EXPECT_GT(strongPixels(calm, &QColor::blue), 5);
  EXPECT_GT(strongPixels(alarmed, &QColor::red), 40);
  EXPECT_EQ(strongPixels(alarmed, &QColor::blue), 0);

  // An edit clears the error at once: Return closes again.
  QTest::keyClick(&text, 's');
  // No time has passed since the key, so the old error is dropped by the edit itself and not by a
  // new reply.
  EXPECT_TRUE(picker().doneButton().isEnabled());
  QTest::keyClick(&text, Qt::Key_Return);
  EXPECT_FALSE(button->showing());
}

TEST_F(ScheduleViewTest, LeadTimePresetsWriteCloseAndAsk) {
  open(false, transport);
  SchedulePicker& lead = picker();
  EXPECT_EQ(lead.width(), 304);
  // A lead time does not repeat, so this picker has presets and a text field but no repeat
  // controls.
  EXPECT_EQ(lead.repeatControls(), nullptr);
  QStringList rows;
  for (QPushButton* preset : lead.presetButtons()) rows << preset->text();
  EXPECT_EQ(rows, QStringList({"1 day", "2 days", "3 days", "1 week", "2 weeks",
                               "1 month"}));
  // Two to a row, in reading order.
  EXPECT_EQ(lead.presetButtons()[0]->y(), lead.presetButtons()[1]->y());
  EXPECT_LT(lead.presetButtons()[0]->x(), lead.presetButtons()[1]->x());
  EXPECT_LT(lead.presetButtons()[1]->y(), lead.presetButtons()[2]->y());
  // Index 4 is the fifth preset, "2 weeks". One click writes the draft and closes the popover,
  // while the request still waits for the pause.
  QTest::mouseClick(lead.presetButtons()[4], Qt::LeftButton);
  EXPECT_EQ(draft, "2 weeks");
  EXPECT_FALSE(button->showing());
  transport.reply(okReply({{"input", "2 weeks"}, {"human", "2 weeks"}}));
  // Tests the edge of the pause: at 219 ms nothing has been sent, and the next millisecond makes
  // it 220.
  pass(absl::Milliseconds(219));
  EXPECT_TRUE(transport.requests().empty());
  pass(absl::Milliseconds(1));
  ASSERT_TRUE(explained());
  // Lead times use an endpoint of their own, and unlike the recurrence request this one has no
  // count.
  EXPECT_EQ(transport.sent(0),
            Json::parse(R"({"path":"/api/v1/lead/explain?input=2%20weeks",)"
                        R"("method":"GET"})"));
  EXPECT_EQ(button->toolTip(), "Lead time · 2 weeks (Ctrl+L)");
}

TEST_F(ScheduleViewTest, TheShortcutTogglesThePopover) {
  open(false, transport);
  // Qt matches shortcuts in the active window, so the key is sent only once activation is
  // confirmed.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(button->showing());
  EXPECT_TRUE(picker().textField().hasFocus() ||
              QApplication::focusWidget() == &picker().textField());
  // The same keys must also work from inside the popover, where the text field has the focus.
  QTest::keyClick(&picker().textField(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_FALSE(button->showing());
}

// The controls over a text of their own, anchored on a Friday.
struct Controls {
  // The anchor supplies the starting values in the tests below. 2024-05-17 is a Friday, the 17th
  // and the third Friday of its month, which gives w:fri, m:17 and m:3fri.
  explicit Controls(QString start, std::optional<QString> canonical = {})
      : text(std::move(start)),
        view({[this] { return text; },
              [this](const QString& value) { text = value; }},
             std::move(canonical), QStringLiteral("2024-05-17"), clock) {
    view.resize(288, view.sizeHint().height());
    view.show();
  }

  // Searches anew on each call and skips hidden toggles, so tests need not hold a pointer across a
  // change of the text. Gives null when no visible toggle has that name.
  DayToggle* toggle(const QString& help) const {
    for (DayToggle* day : view.findChildren<DayToggle*>()) {
      if (day->accessibleName() == help && day->isVisible()) return day;
    }
    return nullptr;
  }
  SegmentedPicker& frequency() const {
    return *view.findChild<SegmentedPicker*>(QStringLiteral("frequency"));
  }
  // The stepper's two buttons: fewer, more.
  QList<QToolButton*> steps() const {
    return view.findChild<QWidget*>(QStringLiteral("interval"))
        ->findChildren<QToolButton*>();
  }
  // An empty result means that the stepper is hidden, not that its label is blank.
  QString interval() const {
    auto* stepper = view.findChild<QWidget*>(QStringLiteral("interval"));
    return stepper->isVisible() ? stepper->accessibleName() : QString();
  }
  // A null target records a failure and leaves this helper only; the calling test goes on. Events
  // are run after the click so that work it queued is done before the checks.
  void click(QAbstractButton* target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // The clock and the text come before the view because members are built in this order, and the
  // view is given the clock and callbacks that reach the text.
  core::FakeClock clock;
  QString text;
  RepeatControls view;
};

TEST(RepeatControls, FrequencyChoicesStartFromTheAnchor) {
  struct Case {
    int segment;
    QString written;
  };
  for (const Case& c :
       {Case{0, ".+1d"}, Case{1, "w:fri"}, Case{2, "m:17"}, Case{3, ".+1y"}}) {
    Controls controls(QString{});
    EXPECT_EQ(controls.frequency().selected(), std::nullopt);
    EXPECT_EQ(controls.interval(), "");
    EXPECT_TRUE(controls.view.findChildren<DayToggle*>().empty());
    controls.click(controls.frequency().segment(c.segment));
    EXPECT_EQ(controls.text, c.written);
    EXPECT_EQ(controls.frequency().selected(), c.segment);
  }

  // The same frequency again writes nothing; another starts at interval 1.
  Controls weekly(QStringLiteral("3w:mon"));
  EXPECT_EQ(weekly.interval(), "Every 3 weeks");
  // Segment 1 is already selected, so the click must not restart from the anchor, which would turn
  // 3w:mon into w:fri.
  weekly.click(weekly.frequency().segment(1));
  EXPECT_EQ(weekly.text, "3w:mon");
  EXPECT_EQ(weekly.frequency().selected(), 1);
  weekly.click(weekly.frequency().segment(2));
  // The interval of 3 is dropped along with the weekday: a new frequency takes its day from the
  // anchor.
  EXPECT_EQ(weekly.text, "m:17");

  // A rule outside the controls' shapes shows the picker alone.
  Controls other(QStringLiteral(".+1w"));
  EXPECT_EQ(other.frequency().selected(), std::nullopt);
  EXPECT_EQ(other.interval(), "");
}

TEST(RepeatControls, DaysReadTheCanonicalFormAndWriteCanonicalText) {
  // The typed words are not in the controls' notation, so the selection comes from the canonical
  // form passed beside them. The first click then replaces the words with canonical text.
  Controls typed(QStringLiteral("every monday"), QStringLiteral("w:mon"));
  EXPECT_EQ(typed.frequency().selected(), 1);
  ASSERT_NE(typed.toggle("Monday"), nullptr);
  EXPECT_TRUE(typed.toggle("Monday")->on());
  EXPECT_FALSE(typed.toggle("Tuesday")->on());
  typed.click(typed.toggle("Tuesday"));
  EXPECT_EQ(typed.text, "w:mon,tue");
  // The canonical form passed in said only Monday, so this shows that the controls follow the text
  // they have just written.
  EXPECT_TRUE(typed.toggle("Tuesday")->on());

  // The only chosen day stays on and the text is rewritten as it is.
  Controls one(QStringLiteral("  w:wed "));
  one.click(one.toggle("Wednesday"));
  EXPECT_EQ(one.text, "w:wed");
  EXPECT_TRUE(one.toggle("Wednesday")->on());

  // Days of the month and the last day.
  Controls month(QStringLiteral("m:31"));
  EXPECT_EQ(month.toggle("Day 31")->text(), "31");
  month.click(month.toggle("The last day of the month"));
  EXPECT_EQ(month.text, "m:31,last");
  // Day 31 can be switched off because the last day is still chosen. The next click finds only
  // that one left and cannot remove it.
  month.click(month.toggle("Day 31"));
  EXPECT_EQ(month.text, "m:last");
  month.click(month.toggle("The last day of the month"));
  EXPECT_EQ(month.text, "m:last");
  EXPECT_TRUE(month.toggle("The last day of the month")->on());

  // Month modes start again from the anchor.
  Controls modes(QStringLiteral("m:1,15"));
  auto* mode =
      modes.view.findChild<SegmentedPicker*>(QStringLiteral("monthMode"));
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->selected(), 0);
  modes.click(mode->segment(1));
  // The 17th falls in the days 15 to 21, which makes it the third Friday.
  EXPECT_EQ(modes.text, "m:3fri");
  ASSERT_NE(modes.toggle("3rd Friday"), nullptr);
  EXPECT_TRUE(modes.toggle("3rd Friday")->on());
  // Looked up again, so that the test does not rely on the earlier picker having survived the mode
  // change.
  mode = modes.view.findChild<SegmentedPicker*>(QStringLiteral("monthMode"));
  modes.click(mode->segment(0));
  // Going back does not bring the earlier 1,15 back; the anchor's day is used instead.
  EXPECT_EQ(modes.text, "m:17");
}

TEST(RepeatControls, TheStepperKeepsLargeIntervalsAndStaysInRange) {
  Controls large(QStringLiteral("120w:mon"));
  EXPECT_EQ(large.interval(), "Every 120 weeks");
  (void)large.view.grab();
  // Showing and painting an interval above the stepper's range must not rewrite the text. Only a
  // click may do that.
  EXPECT_EQ(large.text, "120w:mon");
  ASSERT_EQ(large.steps().size(), 2);
  EXPECT_FALSE(large.steps()[1]->isEnabled());
  // One step down from 120 lands on 99 and not 119, since the result is brought into the stepper's
  // range.
  large.click(large.steps()[0]);
  EXPECT_EQ(large.text, "99w:mon");

  Controls daily(QStringLiteral(".+2d"));
  EXPECT_EQ(daily.interval(), "Every 2 days");
  daily.click(daily.steps()[0]);
  EXPECT_EQ(daily.text, ".+1d");
  EXPECT_EQ(daily.interval(), "Every day");
  // 1 is the lower end, so "fewer" goes off there while "more" still leads back to 2.
  EXPECT_FALSE(daily.steps()[0]->isEnabled());
  daily.click(daily.steps()[1]);
  EXPECT_EQ(daily.text, ".+2d");
}

TEST(RepeatControls, WeekdaysFollowTheLocalesFirstDay) {
  struct Case {
    QLocale locale;
    QString first;
  };
  for (const Case& c :
       {Case{QLocale(QLocale::English, QLocale::UnitedStates), "Sunday"},
        Case{QLocale(QLocale::German, QLocale::Germany), "Monday"}}) {
    QLocale::setDefault(c.locale);
    Controls controls(QStringLiteral("w:mon"));
    DayToggle* leftmost = nullptr;
    for (DayToggle* day : controls.view.findChildren<DayToggle*>()) {
      // Compares positions on screen, because the order of the child widgets need not be the order
      // in which they are laid out.
      if (leftmost == nullptr || day->x() < leftmost->x()) leftmost = day;
    }
    ASSERT_NE(leftmost, nullptr);
    EXPECT_EQ(leftmost->accessibleName(), c.first);
    controls.click(controls.toggle("Sunday"));
    // The locale moves the columns only. The written text keeps Sunday after Monday even where
    // Sunday is shown first.
    EXPECT_EQ(controls.text, "w:mon,sun");
  }
  // Put back because the default locale outlives this test and would reach the ones after it.
  QLocale::setDefault(QLocale(QLocale::English));
}

TEST(DayToggle, DrawsOnAndHoveredStates) {
  QWidget window;
  window.resize(200, 60);
  auto* on = new DayToggle(
      QStringLiteral("Mon"), QStringLiteral("Monday"), true, [] {}, &window);
  // With an empty label no glyph covers the middle, so the pixel sampled there is plain
  // background.
  auto* off = new DayToggle(
      QString(), QStringLiteral("1st Monday"), false, [] {}, &window);
  on->setGeometry(10, 10, 60, 24);
  off->setGeometry(100, 10, 60, 24);
  window.show();
  EXPECT_EQ(on->toolTip(), "Monday");
  for (DayToggle* toggle : {on, off}) {
    QAccessibleInterface* reader =
        QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), toggle->accessibleName());
    EXPECT_EQ(reader->state().checked, toggle == on);
  }

  const QImage lit = on->grab().toImage();
  const QColor indigo = common::tintColor(workspace::Tint::indigo, on);
  // This point lies inside the fill, left of the centred label; the white pixels counted next are
  // the label's.
  EXPECT_TRUE(near(lit.pixelColor(12, 12), indigo));
  EXPECT_GT(pixelsNear(lit, Qt::white, 30), 5);

  const QColor text = off->palette().color(QPalette::WindowText);
  const QColor base = window.palette().color(QPalette::Window);
  // Mixes the text colour into the window colour by `share`. With black on white, 0.05 gives about
  // 242 and 0.1 about 230, so a tolerance of 3 keeps the idle and hovered tints apart.
  auto blend = [&](double share) {
    return QColor::fromRgbF(
        static_cast<float>(base.redF() * (1 - share) + text.redF() * share),
        static_cast<float>(base.greenF() * (1 - share) + text.greenF() * share),
        static_cast<float>(base.blueF() * (1 - share) + text.blueF() * share));
  };
  const QPoint middle(30, 12);
  // Grabbed through the window so that the faint tint is painted over the window's own background.
  EXPECT_TRUE(
      near(window.grab(QRect(100, 10, 60, 24)).toImage().pixelColor(middle),
           blend(0.05), 3));
  // Hover is simulated with an event. The local point (5, 5) is (105, 15) in the window, as the
  // toggle sits at (100, 10).
  QEnterEvent enter(QPointF(5, 5), QPointF(105, 15), QPointF(105, 15));
  QApplication::sendEvent(off, &enter);
  EXPECT_TRUE(off->hovering());
  EXPECT_TRUE(
      near(window.grab(QRect(100, 10, 60, 24)).toImage().pixelColor(middle),
           blend(0.1), 3));

  // A click runs the action and leaves the state to the owner.
  int clicks = 0;
  DayToggle counted(QStringLiteral("1"), QStringLiteral("Day 1"), false,
                    [&] { ++clicks; });
  counted.resize(30, 24);
  counted.show();
  QTest::mouseClick(&counted, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(counted.on());
}

TEST_F(ScheduleViewTest, LeadTimeOverTheRealEngine) {
  orvanta::testing::RealEngine engine(
      {.pinNow = QStringLiteral("2026-03-02T10:00:00Z")});
  draft = QStringLiteral("3d");
  open(false, engine.backend(), QStringLiteral("2024-03-10"));
  pass(absl::Milliseconds(220));
  // Allows 20 seconds, because a real engine has to answer here and the fake clock cannot hurry
  // it.
  ASSERT_TRUE(
      waitUntil([&] { return field->answer().has_value() || field->failure(); },
                std::chrono::seconds(20)));
  EXPECT_EQ(field->failure(), std::nullopt);
  EXPECT_EQ(button->value(), "3 days");
  // Three days before the anchor, 2024-03-10, is March 7.
  EXPECT_EQ(picker().message().text(), "Visible Mar 7, 2024");
  button->setShowing(false);
  // The engine is local to this test and goes before the fixture's members do, so the button and
  // the field that use its backend are released first.
  window.reset();
  field.reset();
}

TEST_F(ScheduleViewTest, Screenshots) {
  draft = QStringLiteral("w:mon,thu");
  transport.reply(
      okReply({{"input", "w:mon,thu"},
               {"canonical", "w:mon,thu"},
               {"human", "every Monday and Thursday"},
               {"next", {"2026-03-05", "2026-03-09", "2026-03-12"}}}));
  // The draft is already set, so opening alone leads to a request once the pause has passed.
  open(true, transport, QStringLiteral("2026-03-02"));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(explained());
  SchedulePicker& repeat = picker();
  EXPECT_EQ(repeat.width(), 320);
  ASSERT_NE(repeat.repeatControls(), nullptr);
  testing::saveScreenshot(*button->popover(), "schedule-repeat");
  testing::saveScreenshot(*window, "schedule-repeat-button");
  button->setShowing(false);

  draft = QStringLiteral("3 days");
  transport.reply(okReply({{"input", "3 days"},
                           {"canonical", "3d"},
                           {"human", "3 days"},
                           {"opens", "2026-03-06"}}));
  // The second field gets its own anchor: 2026-03-09 less 3 days is the 2026-03-06 in the reply.
  open(false, transport, QStringLiteral("2026-03-09"));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(explained());
  (void)picker();
  testing::saveScreenshot(*button->popover(), "schedule-lead");
}

TEST(RepeatControls, ScreenshotsOfTheMonthGrids) {
  for (const auto& [text, name] :
       {std::pair{"m:1,15,last", "repeat-month-days"},
        std::pair{"2m:1mon,lastfri", "repeat-month-weekdays"}}) {
    Controls controls(QString::fromUtf8(text));
    // 32 is 31 days plus the last day, and 35 is five sets of seven weekdays. Hidden toggles would
    // be counted too, so the totals also show that only one grid exists at a time.
    EXPECT_EQ(controls.view.findChildren<DayToggle*>().size(),
              std::string(name) == "repeat-month-days" ? 32u : 35u);
    testing::saveScreenshot(controls.view, QString::fromUtf8(name));
  }
}

}  // namespace
}  // namespace orvanta::ui::editor
