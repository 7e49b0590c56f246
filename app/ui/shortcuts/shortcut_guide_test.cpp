// The shortcut guide: its rows, its width at a larger text size and its
// closing through the sheet router.
#include "ui/shortcuts/shortcut_guide.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <set>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_transport.h"
#include "testing/screenshot.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_router.h"

namespace orvanta::ui::shortcuts {
namespace {

using workspace::Workspace;

TEST(ShortcutGuideTest, TheWindowsRowsInOrderWithTheirKeysForThisPlatform) {
  const auto& rows = windowKeys();
  ASSERT_EQ(rows.size(), 18u);
  std::set<QString> descriptions;
  for (const auto& row : rows) descriptions.insert(row.first);
  // A set drops duplicates, so equal sizes mean that no description occurs twice.
  EXPECT_EQ(descriptions.size(), rows.size()) << "descriptions identify rows";

  struct Case {
    std::size_t index;
    const char* description;
    const char* keys;
  };
  // A sample by zero-based index that covers each modifier: ⌘ becomes Ctrl, ⇧ becomes Shift and ⌃
  // becomes Meta, while arrows, slashes and the minus sign stay as written.
  const Case cases[] = {
      {0, "New task", "Ctrl N"},
      {1, "New project", "Shift Ctrl N"},
      {2, "Quick Find", "Ctrl K"},
      {8, "Choose more tasks", "Ctrl-click  /  Shift-click  /  Ctrl A"},
      {12, "Repeat or lead time while editing", "Ctrl R  /  Ctrl L"},
      {13, "Reorder in Inbox, projects & Outline", "Meta Ctrl ↑↓"},
      {14, "Indent or outdent", "Meta Ctrl →←"},
      {16, "Refresh", "Ctrl R"},
      {17, "Text bigger, smaller or normal size",
       "Ctrl +  /  Ctrl −  /  Ctrl 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows[c.index].first, QString::fromUtf8(c.description));
    EXPECT_EQ(rows[c.index].second, QString::fromUtf8(c.keys)) << c.index;
  }

  // An empty dismiss is allowed, as the button checks it before calling.
  ShortcutGuide guide(rows, {});
  const auto labels = guide.findChildren<QLabel*>(QStringLiteral("keys"));
  ASSERT_EQ(labels.size(), 18);
  // Labels are found in the order they were created, so the first and last match the table's ends.
  EXPECT_EQ(labels.front()->text(), QStringLiteral("Ctrl N"));
  EXPECT_EQ(labels.back()->text(), rows.back().second);
}

TEST(ShortcutGuideTest, TextZoomWidensTheSheetAndEnlargesItsFonts) {
  auto& zoom = common::TextZoom::instance();
  // Built before the zoom changes. The guide reads the zoom only while it is constructed, so this
  // one keeps its normal size.
  ShortcutGuide normal(windowKeys(), {});
  zoom.setValue(1.5);
  ShortcutGuide larger(windowKeys(), {});
  // The zoom is shared by the whole process and is put back at once, or later tests would see
  // wider sheets. The larger guide is already built and keeps its size.
  zoom.setValue(1.0);
  normal.show();
  larger.show();
  QApplication::processEvents();
  EXPECT_EQ(normal.width(), 380);
  // 380 × 1.5.
  EXPECT_EQ(larger.width(), 570);
  for (const char* name : {"title", "keys"}) {
    const auto* small = normal.findChild<QLabel*>(QString::fromLatin1(name));
    const auto* big = larger.findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    // Exactly 1.5 times, which would fail if the zoom were applied twice to the title (2.25
    // times).
    EXPECT_DOUBLE_EQ(big->font().pointSizeF(), small->font().pointSizeF() * 1.5)
        << name;
  }
  EXPECT_TRUE(larger.findChild<QLabel*>("title")->font().bold());
}

// Opens the guide the way the program does, through its registration and the sheet router, so
// closing is tested along the whole path.
class ShortcutSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    window.resize(800, 600);
    window.show();
    // The builder has to be registered before the sheet is set, since the router looks it up on
    // opening and would otherwise show an empty dialog.
    registerShortcutGuide();
    sheets::presentSheets(*ws, window);
    ws->setSheet(workspace::sheet::Shortcuts{});
    settle();
  }
  void TearDown() override { sheets::SheetBuilders::shared().clear(); }
  static void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  QDialog* dialog() const {
    for (QDialog* d : window.findChildren<QDialog*>("sheet")) {
      // Skips dialogs that are closed but not yet deleted.
      if (d->isVisible()) return d;
    }
    return nullptr;
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  std::unique_ptr<Workspace> ws;
  // Declared last and so destroyed first: the window owns the router, which refers to the
  // workspace.
  QWidget window;
};

TEST_F(ShortcutSheetTest, ReturnOrDoneClosesTheSheet) {
  // The first round presses Return on the sheet that SetUp opened. That leaves no sheet, so the
  // second round opens one again and clicks Done.
  for (const bool click : {false, true}) {
    if (!ws->sheet()) {
      ws->setSheet(workspace::sheet::Shortcuts{});
      settle();
    }
    QDialog* shown = dialog();
    ASSERT_NE(shown, nullptr);
    auto* guide = shown->findChild<ShortcutGuide*>();
    ASSERT_NE(guide, nullptr);
    if (click) {
      guide->findChild<QPushButton*>("done")->click();
    } else {
      // Sent to the dialog rather than the button, so it passes only if QDialog hands Return to
      // Done as its default button.
      QTest::keyClick(shown, Qt::Key_Return);
    }
    settle();
    EXPECT_FALSE(ws->sheet().has_value()) << (click ? "Done" : "Return");
  }
}

TEST_F(ShortcutSheetTest, Screenshot) {
  QDialog* shown = dialog();
  ASSERT_NE(shown, nullptr);
  shown->adjustSize();
  ASSERT_NE(shown->findChild<ShortcutGuide*>(), nullptr);
  // The unscaled width, which relies on the zoom being back at 1.
  EXPECT_EQ(shown->findChild<ShortcutGuide*>()->width(), 380);
  testing::saveScreenshot(*shown, QStringLiteral("shortcut-guide"));
}

}  // namespace
}  // namespace orvanta::ui::shortcuts
