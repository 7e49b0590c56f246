// The views' common base: text zoom and size, list metrics, the width
// keeper, the symbols and the palette.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/screenshot.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/list_layout.h"
#include "ui/common/menu_builder.h"
#include "ui/common/palette.h"
#include "ui/common/text_size.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::common {
namespace {

// Fixture shared by all the tests here. GoogleTest builds a new one for each test, so stored
// settings start afresh, while the zoom lives in one process-wide object. The leading colons
// matter: inside orvanta, plain "testing" names the project's own namespace, which holds the
// screenshot helper.
class ViewBase : public ::testing::Test {
 protected:
  // Tests set the shared zoom directly or through a stored text size. Without this reset, a test
  // that ends at 1.3 would change the sizes the next one measures.
  void TearDown() override { TextZoom::instance().setValue(1.0); }
  core::MemoryDefaults defaults_;
};

TEST_F(ViewBase, ScaledFontsKeepFamilyAndWeight) {
  QFont font(QStringLiteral("DejaVu Sans"), 13, QFont::DemiBold);
  const QFont scaled = scaledFont(font, 1.5);
  EXPECT_DOUBLE_EQ(scaled.pointSizeF(), 19.5);
  EXPECT_EQ(scaled.family(), font.family());
  EXPECT_EQ(scaled.weight(), QFont::DemiBold);
  // A factor of exactly 1 must give back an equal font, not one that merely has the same point
  // size.
  EXPECT_EQ(scaledFont(font, 1.0), font);
  QFont pixels = font;
  pixels.setPixelSize(10);
  // Pixel sizes are whole numbers, so 10 * 0.85 = 8.5 has to round up to 9. Point sizes keep their
  // fraction, as 13 * 1.5 = 19.5 above shows.
  EXPECT_EQ(scaledFont(pixels, 0.85).pixelSize(), 9);
  // Not a number is not exactly 1, and leaves the size as it was.
  EXPECT_FALSE(isUnzoomed(std::nan("")));
  // The zero height stays zero while the width goes from 18 to 27, so a length of nothing gains no
  // minimum of one pixel.
  EXPECT_EQ(scaledSize(QSizeF(18, 0), 1.5), QSize(27, 0));
}

TEST_F(ViewBase, FlexibleFramesScaleThePresentLengths) {
  // Only the first, third and fifth lengths are present. Absent ones must remain absent after
  // scaling rather than turn into zero, which on a widget would be a real limit.
  const FlexibleFrame frame = {100.0,        std::nullopt, 300.0,
                               std::nullopt, 50.0,         std::nullopt};
  EXPECT_EQ(scaledFlexibleFrame(frame, 1.5),
            (FlexibleFrame{150.0, std::nullopt, 450.0, std::nullopt, 75.0,
                           std::nullopt}));
  QWidget widget;
  applyFlexibleFrame(widget, frame, 1.5);
  // The first length becomes the minimum width (100 * 1.5), the third the maximum width (300 *
  // 1.5) and the fifth the actual height (50 * 1.5). The missing maximum height leaves Qt's own
  // unlimited value in place.
  EXPECT_EQ(widget.minimumWidth(), 150);
  EXPECT_EQ(widget.maximumWidth(), 450);
  EXPECT_EQ(widget.maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_EQ(widget.height(), 75);
}

TEST_F(ViewBase, SheetsShrinkTheirZoomOnlyAsFarAsTheScreenNeeds) {
  // The height cases fit a margin of 100 below the screen's height: 400 high on 600 gives (600 -
  // 100) / 400 = 1.25, and on 700 gives 1.5. On 875 the limit is above 1.75, so the wish stands.
  // The reduction stops at 1.0 even if the sheet still does not fit (900 high on 800), but a wish
  // already below 1, such as 0.85, is kept. With no screen the zoom passes through unchanged.
  const struct {
    double width;
    std::optional<double> height;
    double zoom;
    std::optional<QRectF> screen;
    double scale;
  } cases[] = {
      {540, 400, 1.3, QRectF(0, 0, 1280, 700), 1.3},
      {540, 400, 1.75, QRectF(0, 0, 1280, 600), 1.25},
      {540, 400, 1.75, QRectF(0, 0, 1440, 875), 1.75},
      {540, 400, 1.75, QRectF(0, 0, 1280, 700), 1.5},
      {380, std::nullopt, 1.5, QRectF(0, 0, 1440, 875), 1.5},
      {540, 900, 1.3, QRectF(0, 0, 1280, 800), 1.0},
      {540, 900, 0.85, QRectF(0, 0, 1280, 800), 0.85},
      {2000, std::nullopt, 1.3, QRectF(0, 0, 1280, 800), 1.0},
      {540, 400, 1.75, std::nullopt, 1.75},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(sheetScale(c.width, c.height, c.zoom, c.screen), c.scale)
        << c.width << " at " << c.zoom;
  }
}

TEST_F(ViewBase, ASheetFrameSizesTheDialogAndZoomsItsContent) {
  QDialog dialog;
  auto* label = new QLabel(QStringLiteral("Inside"), &dialog);
  // The zoom is set before the frame is made, so the frame has to pick up a value that is already
  // there. The later change to 1.0 covers the other path, an update while the dialog exists.
  TextZoom::instance().setValue(1.3);
  const ScaledSheetFrame frame(dialog, 380, 200);
  // The expected scale is worked out from the screen the test runs on, because a small display may
  // allow less than 1.3.
  const double s = sheetScale(380, 200, 1.3, sheetScreen());
  EXPECT_DOUBLE_EQ(frame.scale(), s);
  EXPECT_EQ(dialog.size(), scaledSize(QSizeF(380, 200), s));
  EXPECT_DOUBLE_EQ(textZoomOf(label), s);
  // With no widget there is no sheet to ask, so the answer is the shared zoom and not the sheet's
  // possibly smaller scale.
  EXPECT_DOUBLE_EQ(textZoomOf(nullptr), 1.3);
  TextZoom::instance().setValue(1.0);
  // The frame must follow the shared zoom for as long as it lives: the dialog goes back to its
  // unscaled size and font without a new frame being made.
  EXPECT_EQ(dialog.size(), QSize(380, 200));
  EXPECT_EQ(dialog.font(), QFont());
}

TEST_F(ViewBase, CommandsAreEnabledWhileTheyWouldChangeTheSize) {
  const TextSizeCommands commands(defaults_);
  EXPECT_EQ(commands.bigger()->shortcut(), QKeySequence("Ctrl++"));
  EXPECT_EQ(commands.normal()->text(), "Make Text Normal Size");
  // 90 is not one of the offered steps and counts as the normal size. So "normal" is disabled,
  // bigger goes to 115 and smaller to 85, the neighbours of 100 and not of 90.
  defaults_.setText("textSize", "90");
  EXPECT_FALSE(commands.normal()->isEnabled());
  commands.bigger()->trigger();
  EXPECT_EQ(defaults_.textValue("textSize"), "115");
  // The odd value is stored again because the step up has replaced it with 115; smaller must be
  // tried from the same start.
  defaults_.setText("textSize", "90");
  commands.smaller()->trigger();
  EXPECT_EQ(defaults_.textValue("textSize"), "85");
  EXPECT_FALSE(commands.smaller()->isEnabled());
  EXPECT_TRUE(commands.normal()->isEnabled());
  commands.normal()->trigger();
  EXPECT_EQ(defaults_.textValue("textSize"), "100");
  // 175 is the largest step, so only the way down stays open.
  defaults_.setText("textSize", "175");
  EXPECT_FALSE(commands.bigger()->isEnabled());
  EXPECT_TRUE(commands.smaller()->isEnabled());
}

TEST_F(ViewBase, ThePickerStoresTheChoiceAndTheRootZooms) {
  QWidget window;
  // The root links the stored size to the shared zoom and to this window's font. The picker below
  // only gets the settings, so the two meet through the stored value alone.
  const TextSizeRoot root(defaults_, &window);
  TextSizePicker picker(defaults_);
  QComboBox* box = picker.box();
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  EXPECT_EQ(entries,
            QStringList({"85%", "Standard", "115%", "130%", "150%", "175%"}));
  EXPECT_EQ(box->currentText(), "Standard");
  picker.show();
  // Each Down moves the closed box by one entry and must store it at once, so two presses from
  // Standard pass 115 and end at 130.
  QTest::keyClick(box, Qt::Key_Down);  // 115%
  QTest::keyClick(box, Qt::Key_Down);  // 130%
  EXPECT_EQ(defaults_.textValue("textSize"), "130");
  EXPECT_DOUBLE_EQ(TextZoom::instance().value(), 1.3);
  EXPECT_DOUBLE_EQ(window.font().pointSizeF(), bodyFont(1.3).pointSizeF());
  // The picker was not given the window as a parent, so it keeps the application's font while the
  // window's text grows.
  EXPECT_EQ(picker.font(), QApplication::font());
  // Another writer's change shows in the picker.
  defaults_.setText("textSize", "junk");
  // Text that is no size falls back to the normal size in all three places: the box, the shared
  // zoom and the window's font.
  EXPECT_EQ(box->currentText(), "Standard");
  EXPECT_DOUBLE_EQ(TextZoom::instance().value(), 1.0);
  EXPECT_EQ(window.font(), QApplication::font());
}

// A widget that records the presses of "=" and "+" that reach it (QTest
// presses the modifier keys too).
class KeyRecorder : public QWidget {
 public:
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Modifier presses arrive as key events of their own; counting them would make the totals
    // below depend on how many modifiers each case holds.
    if (event->key() == Qt::Key_Equal || event->key() == Qt::Key_Plus) {
      ++presses;
    }
    event->accept();
  }
};

TEST_F(ViewBase, CtrlEqualsStepsUpAnywhereAndBeepsAtTheTop) {
  int beeps = 0;
  // The filter is given no widget, yet has to catch the key wherever it goes. The callback stands
  // in for the beep, so the test can count it.
  const TextSizeKeyFilter filter(defaults_, [&] { ++beeps; });
  KeyRecorder widget;
  widget.show();
  QTest::keyClick(&widget, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(defaults_.textValue("textSize"), "115");
  // A handled key is swallowed: the focused widget must not see it as well. The same holds below
  // at the top step, where the key only beeps.
  EXPECT_EQ(widget.presses, 0);

  defaults_.setText("textSize", "175");
  // The keypad flag says where the key sits and is no modifier the user holds, so it must not stop
  // the match.
  QTest::keyClick(&widget, Qt::Key_Equal,
                  Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(defaults_.textValue("textSize"), "175");
  EXPECT_EQ(widget.presses, 0);

  // With another modifier added, or without Ctrl, the key is not the command and has to reach the
  // widget.
  for (const Qt::KeyboardModifiers held :
       {Qt::ControlModifier | Qt::ShiftModifier,
        Qt::ControlModifier | Qt::AltModifier,
        Qt::ControlModifier | Qt::MetaModifier, Qt::KeyboardModifiers(),
        Qt::KeyboardModifiers(Qt::AltModifier)}) {
    QTest::keyClick(&widget, Qt::Key_Equal, held);
  }
  QTest::keyClick(&widget, Qt::Key_Plus, Qt::ControlModifier);
  // Five presses from the loop and one Ctrl with Plus, which this filter leaves alone. The
  // unchanged beep count shows that none of the six was taken for a step at the top.
  EXPECT_EQ(widget.presses, 6);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(defaults_.textValue("textSize"), "175");
}

TEST_F(ViewBase, ListMetricsFollowTheUnscaledColumnWidth) {
  EXPECT_EQ(ListMetrics(), (ListMetrics{24, false, 800}));
  // The pane is divided by the zoom first, then the margin is chosen and taken off both sides. For
  // 780 at 1.5: 780 / 1.5 = 520, margin 16, column 520 - 32 = 488. A width of 500 still gets 12
  // and the flag, 520 already gets 16 and 680 already gets 24. The column stops at 800, as 1000 -
  // 48 = 952 shows, and a zoom of 0 yields the default metrics instead of a division by zero.
  const struct {
    double pane;
    double zoom;
    ListMetrics metrics;
  } cases[] = {
      {500, 1, {12, true, 476}},   {1200, 1.5, {24, false, 752}},
      {600, 1, {16, false, 568}},  {1000, 1, {24, false, 800}},
      {680, 1, {24, false, 632}},  {520, 1, {16, false, 488}},
      {750, 1.5, {12, true, 476}}, {780, 1.5, {16, false, 488}},
      {100, 0, {24, false, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listMetricsFor(c.pane, c.zoom), c.metrics)
        << c.pane << " at " << c.zoom;
  }
}

TEST_F(ViewBase, TheWindowIsRestoredOnlyWhenItGrewByAboutTheGrowth) {
  const QSize before(1000, 700);
  // The announced growth is 224 and a difference of up to 24 either way is accepted: 1200 and 1248
  // are the last widths that count, 1199 and 1249 the first that do not. A height changed by even
  // one pixel means something else resized the window, so it is left alone.
  const struct {
    QSize now;
    bool restore;
  } cases[] = {{{1200, 700}, true},  {{1248, 700}, true},  {{1224, 700}, true},
               {{1199, 700}, false}, {{1249, 700}, false}, {{1224, 701}, false},
               {{1000, 700}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowWidthKeeper::shouldRestore(before, c.now, 224), c.restore)
        << c.now.width() << " x " << c.now.height();
  }
}

TEST_F(ViewBase, TheKeeperPutsTheWidthBackAndALaterCallCancelsTheEarlier) {
  core::FakeClock clock;
  QWidget window;
  window.resize(1000, 700);
  window.show();
  auto* view = new QWidget(&window);
  WindowWidthKeeper::Handle handle(clock);
  handle.setView(view);
  // Stands in for a layout that pushes the window wider as a side effect of the action.
  const auto widen = [&] { window.resize(window.width() + 224, 700); };

  handle.keepWidth(224, widen);
  EXPECT_EQ(window.width(), 1224);
  // The width is not put back at once. It is still 1224 after 40 ms and has to be 1000 again at 50
  // ms; the fake clock makes these moments exact.
  clock.advance(absl::Milliseconds(40));
  EXPECT_EQ(window.width(), 1224);
  clock.advance(absl::Milliseconds(10));
  EXPECT_EQ(window.size(), QSize(1000, 700));
  // Lets the remaining checks of the first call run out, so that none of them can act on the part
  // that follows.
  clock.advance(absl::Seconds(1));

  // The first call's checks would restore 1224 to 1000; the second's see no
  // growth of their own.
  handle.keepWidth(224, widen);
  // This call starts at 1224 and its action does nothing. If the earlier checks were still alive,
  // they would find a growth of 224 and shrink the window.
  handle.keepWidth(224, [] {});
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(window.width(), 1224);

  // Without a window only the action runs.
  WindowWidthKeeper::Handle alone(clock);
  int ran = 0;
  alone.keepWidth(224, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  // Nothing may be left waiting on the clock when there is no window to watch. The first handle's
  // checks ended with the last advance, so the count speaks for this call.
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ViewBase, EverySymbolDrawsAndAnUnknownOneDrawsNothing) {
  const QStringList names = IconCatalog::names();
  EXPECT_GE(names.size(), 100);
  for (const char* name :
       {"cloud.snow.fill", "cloud.rain.fill", "arrow.triangle.2.circlepath",
        "tray.fill", "checkmark.circle.fill", "star.fill"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // Counts the pixels that are not fully transparent, which tells a drawn symbol from an empty
  // pixmap whatever its colour.
  const auto inked = [](const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) > 0) ++count;
      }
    }
    return count;
  };
  for (const QString& name : names) {
    // More than ten inked pixels are asked for, not just one, so a stray dot does not pass for a
    // symbol.
    EXPECT_GT(inked(IconCatalog::pixmap(name, {24, 24}, Qt::black)), 10)
        << name.toStdString();
  }
  EXPECT_FALSE(IconCatalog::contains("no.such.symbol"));
  EXPECT_EQ(inked(IconCatalog::pixmap("no.such.symbol", {24, 24}, Qt::red)), 0);
  EXPECT_TRUE(IconCatalog::icon("no.such.symbol", Qt::red).isNull());
  // Drawn in the colour asked for.
  const QImage red =
      IconCatalog::pixmap("circle.fill", {24, 24}, QColor(255, 0, 0)).toImage();
  // The centre lies well inside the disc, away from the edge where smoothing blends the colour
  // with transparency.
  EXPECT_EQ(red.pixelColor(12, 12), QColor(255, 0, 0));
}

TEST_F(ViewBase, EveryTintHasALightAndADarkColour) {
  using workspace::Tint;
  for (const Tint tint :
       {Tint::blue, Tint::orange, Tint::red, Tint::teal, Tint::indigo,
        Tint::purple, Tint::pink, Tint::green, Tint::brown, Tint::secondary}) {
    const QColor light = tintColor(tint, Appearance::light);
    const QColor dark = tintColor(tint, Appearance::dark);
    EXPECT_TRUE(light.isValid() && dark.isValid());
    EXPECT_NE(light, dark);
    // Dark-mode tints sit on a dark ground, so each has to be lighter than its light-mode partner,
    // not merely different.
    EXPECT_GT(dark.lightness(), light.lightness());
  }
  // Both the ground and the text colour are set, so the result does not hang on the theme of the
  // desktop running the test.
  QPalette night;
  night.setColor(QPalette::Window, QColor(30, 30, 30));
  night.setColor(QPalette::WindowText, Qt::white);
  EXPECT_EQ(appearanceOf(night), Appearance::dark);
  QPalette day;
  day.setColor(QPalette::Window, Qt::white);
  day.setColor(QPalette::WindowText, Qt::black);
  EXPECT_EQ(appearanceOf(day), Appearance::light);
}

TEST_F(ViewBase, TheRowAndApproveColoursInBothAppearances) {
  using Colour = QColor (*)(Appearance);
  struct Case {
    const char* name;
    // A plain function pointer, so each row of the table can name a colour function and call it
    // for both appearances.
    Colour colour;
    QColor light;
    QColor dark;
  };
  // These are exact values, so a deliberate change in the palette has to be made here too.
  // approveInk and approveInkSelected share their light colour and differ only in the dark.
  const Case cases[] = {
      {"approveInk", approveInk, {23, 89, 205}, {157, 199, 255}},
      {"approveInkSelected",
       approveInkSelected,
       {23, 89, 205},
       {240, 247, 255}},
      {"approveFillHover", approveFillHover, {23, 89, 205}, {47, 111, 224}},
      {"approveFillSelected",
       approveFillSelected,
       {255, 255, 255},
       {55, 88, 121}},
      {"approveFill", approveFill, {232, 239, 255}, {40, 59, 89}},
      {"rowSelection", rowSelection, {230, 241, 255}, {25, 52, 81}},
      {"checkDash", checkDash, {60, 123, 224}, {117, 181, 255}},
      {"priorityHigh", priorityHigh, {192, 53, 43}, {255, 122, 112}},
      {"priorityMedium", priorityMedium, {166, 90, 0}, {240, 176, 80}},
      {"toneSoon", toneSoon, {166, 90, 0}, {240, 176, 80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour(Appearance::light), c.light) << c.name;
    EXPECT_EQ(c.colour(Appearance::dark), c.dark) << c.name;
    EXPECT_EQ(c.colour(Appearance::dark).alpha(), 255) << c.name;
  }
  // The rows' older names are the same colours.
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    EXPECT_EQ(selectionTint(a), rowSelection(a));
    EXPECT_EQ(proposalTint(a), checkDash(a));
    EXPECT_EQ(urgentTint(a), priorityHigh(a));
    EXPECT_EQ(warningTint(a), toneSoon(a));
  }
  // A widget in a dark window palette draws the dark values.
  QWidget dark;
  QPalette night;
  night.setColor(QPalette::Window, QColor(30, 30, 30));
  night.setColor(QPalette::WindowText, Qt::white);
  dark.setPalette(night);
  // Here the appearance is worked out from the widget itself, the way painting code asks for it,
  // and not from a palette passed in.
  EXPECT_EQ(approveFillSelected(appearanceOf(&dark)), QColor(55, 88, 121));
}

TEST_F(ViewBase, ScreenshotOfALabelAndASymbolAtZoomOneAndAHalf) {
  const double z = 1.5;
  QWidget view;
  view.setObjectName("viewBaseZoom");
  auto* row = new QHBoxLayout(&view);
  auto* symbol = new QLabel(&view);
  symbol->setPixmap(
      IconCatalog::pixmap("sun.max.fill", scaledSize({18, 18}, z),
                          tintColor(workspace::Tint::orange, &view)));
  auto* label = new QLabel(QStringLiteral("Today"), &view);
  // The shared zoom stays at 1.0 in this test; the factor is handed to each call, so the label's
  // font has to be set by hand.
  label->setFont(bodyFont(z));
  row->addWidget(symbol);
  row->addWidget(label);
  row->addStretch();
  view.resize(320, 60);
  EXPECT_EQ(symbol->pixmap().size(), QSize(27, 27));
  testing::saveScreenshot(view, "view-base-zoom");

  // Every symbol once, for a person to look over.
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  const QStringList names = IconCatalog::names();
  for (int i = 0; i < names.size(); ++i) {
    auto* cell = new QLabel(&sheet);
    cell->setPixmap(IconCatalog::pixmap(names[i], {27, 27}, Qt::black));
    cell->setToolTip(names[i]);
    // Twelve symbols to a row: index 13 lands in row 1, column 1.
    grid->addWidget(cell, i / 12, i % 12);
  }
  testing::saveScreenshot(sheet, "symbols");
}

TEST_F(ViewBase, AMenuShowsItsEntriesInOrderWithTheirStates) {
  using core::MenuEntry;
  std::vector<std::string> ran;
  // The returned action keeps its own copy of the name, since the parameter is gone when the menu
  // entry fires; only the log is shared by reference.
  const auto run = [&ran](std::string name) {
    return [&ran, name] { ran.push_back(name); };
  };
  MenuEntry toggle = MenuEntry::item("Show Closed Tasks", run("toggle"));
  // Setting this at all is what makes an entry checkable. "Move Up" leaves it unset and is
  // expected to show no check mark.
  toggle.checked = true;
  MenuEntry remove = MenuEntry::item("Delete", run("delete"));
  remove.symbol = "trash";
  remove.destructive = true;
  remove.accessibleName = "Delete task";
  std::vector<MenuEntry> entries = {
      MenuEntry::section("Order", {MenuEntry::item("Move Up", run("up")),
                                   MenuEntry::item("Move Down", {}, false)}),
      MenuEntry::divider(),
      toggle,
      MenuEntry::text("Saved just now"),
      MenuEntry::submenu("Move to",
                         {MenuEntry::item("Home & Garden", run("garden"))}),
      remove,
  };
  QMenu menu;
  fillMenu(menu, entries);

  const QList<QAction*> actions = menu.actions();
  // A section adds its heading as an action before its items, so six entries become 1 + 2 + 1 + 1
  // + 1 + 1 + 1 = 8 actions. The check is fatal because the lines below index into the list.
  ASSERT_EQ(actions.size(), 8);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[0]->text(), "Order");
  EXPECT_EQ(actions[1]->text(), "Move Up");
  EXPECT_TRUE(actions[1]->isEnabled());
  EXPECT_FALSE(actions[1]->isCheckable());
  EXPECT_EQ(actions[1]->shortcut(), QKeySequence());
  EXPECT_EQ(actions[2]->text(), "Move Down");
  EXPECT_FALSE(actions[2]->isEnabled());
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_TRUE(actions[3]->text().isEmpty());
  EXPECT_TRUE(actions[4]->isCheckable());
  EXPECT_TRUE(actions[4]->isChecked());
  EXPECT_EQ(actions[5]->text(), "Saved just now");
  EXPECT_FALSE(actions[5]->isEnabled());
  ASSERT_NE(actions[6]->menu(), nullptr);
  EXPECT_EQ(actions[6]->text(), "Move to");
  const QList<QAction*> inner = actions[6]->menu()->actions();
  ASSERT_EQ(inner.size(), 1);
  EXPECT_EQ(inner[0]->text(), "Home && Garden");  // no mnemonic
  EXPECT_FALSE(actions[7]->icon().isNull());
  // QAction has no field for either of these, so they travel as dynamic properties that other code
  // can read by name.
  EXPECT_TRUE(actions[7]->property("destructive").toBool());
  EXPECT_EQ(actions[7]->property("accessibleName").toString(), "Delete task");

  actions[1]->trigger();
  actions[2]->trigger();  // disabled: nothing
  actions[4]->trigger();
  inner[0]->trigger();
  actions[7]->trigger();
  EXPECT_THAT(ran, ::testing::ElementsAre("up", "toggle", "garden", "delete"));
  EXPECT_FALSE(actions[4]->isChecked());  // Qt flips it; the owner rebuilds

  menu.adjustSize();
  menu.show();
  orvanta::testing::saveScreenshot(menu, "menu-entries");
}

TEST_F(ViewBase, APickersChoicesAreOneExclusiveGroup) {
  using core::MenuEntry;
  std::string chosen;
  // Builds a choice that reports its title when triggered. The checked state is set even when
  // false, so the entry is still checkable.
  const auto choice = [&chosen](std::string title, bool checked) {
    MenuEntry entry =
        MenuEntry::item(title, [&chosen, title] { chosen = title; });
    entry.checked = checked;
    return entry;
  };
  MenuEntry loose = choice("Include Closed", true);
  QMenu menu;
  fillMenu(menu, {MenuEntry::picker("Sort by", {choice("List Order", true),
                                                choice("Title", false)}),
                  // A stored value that is none of the choices.
                  MenuEntry::picker(
                      "Tag", {choice("All Tags", false), choice("#a", false)}),
                  loose});
  const QList<QAction*> top = menu.actions();
  ASSERT_EQ(top.size(), 3);
  const QList<QAction*> sort = top[0]->menu()->actions();
  ASSERT_EQ(sort.size(), 2);
  ASSERT_NE(sort[0]->actionGroup(), nullptr);
  EXPECT_EQ(sort[0]->actionGroup(), sort[1]->actionGroup());
  EXPECT_TRUE(sort[0]->actionGroup()->isExclusive());
  // One trigger has to do both jobs: run the entry's own action and, through the exclusive group,
  // clear the former choice.
  sort[1]->trigger();
  EXPECT_EQ(chosen, "Title");
  EXPECT_FALSE(sort[0]->isChecked());
  EXPECT_TRUE(sort[1]->isChecked());
  sort[1]->trigger();  // choosing the value again keeps it
  EXPECT_TRUE(sort[1]->isChecked());

  const QList<QAction*> tags = top[1]->menu()->actions();
  // Each picker needs a group of its own, or choosing a tag would clear the sort order.
  EXPECT_NE(tags[0]->actionGroup(), sort[0]->actionGroup());
  EXPECT_FALSE(tags[0]->isChecked());
  EXPECT_FALSE(tags[1]->isChecked());
  // A toggle outside a picker stays on its own.
  EXPECT_EQ(top[2]->actionGroup(), nullptr);
}

}  // namespace
}  // namespace orvanta::ui::common
