// The settings window offscreen over a scripted engine connection: its
// pages and their sizes, the binding to the workspace's settingsTab, the
// controls bound to the user defaults, the alert and the Updates page.
#include "ui/settings/preferences.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "ui/settings/pages.h"
#include "ui/settings/settings_form.h"
#include "workspace/workspace.h"

namespace orvanta::ui::settings {
namespace {

// Gives each test a new workspace over in-memory defaults and fakes. The window is not made in
// SetUp, so a test can first store values or name a tab and then see how the window opens on them.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
  }
  void TearDown() override {
    // The window goes first because it refers to the workspace and the fakes. Events still queued
    // then run while those exist.
    window.reset();
    QCoreApplication::processEvents();
  }

  // Only the two required parts are given, so the constructor's own defaults for all the others
  // are exercised as well. Showing the window and running the events gets it laid out before a
  // test measures or clicks.
  Preferences& open() {
    window = std::make_unique<Preferences>(
        *ws, PreferencesParts{.clipboard = clipboard, .windows = windows});
    window->show();
    QCoreApplication::processEvents();
    return *window;
  }
  // The labels of `page` on show, in order.
  static QStringList textsOf(const QWidget& page) {
    QStringList texts;
    for (const QLabel* label : page.findChildren<QLabel*>()) {
      // Visibility is asked relative to the page, so this also works for a page whose tab is not
      // selected, where isVisible() would be false. Labels without text, such as one holding a
      // picture, are left out.
      if (label->isVisibleTo(&page) && !label->text().isEmpty()) {
        texts.push_back(label->text());
      }
    }
    return texts;
  }

  // Members are destroyed in reverse order, so the defaults, clock and transport must stand above
  // the workspace that refers to them, and the workspace above the window.
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::FakeClipboard clipboard;
  testing::FakeWindowState windows;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<Preferences> window;
};

TEST_F(PreferencesTest, EveryTabSizesTheWindowAndIsTheWorkspacesSettingsTab) {
  Preferences& prefs = open();
  // Fatal on failure, because the loops below use the count to index the labels.
  ASSERT_EQ(prefs.count(), 8);
  for (int i = 0; i < prefs.count(); ++i) {
    EXPECT_EQ(prefs.tabText(i), Preferences::pageLabels()[i]);
    EXPECT_FALSE(prefs.tabIcon(i).isNull()) << i;
  }
  // The default page.
  EXPECT_EQ(prefs.currentIndex(), 0);
  // The sizes are written as numbers here, so a change to kWidth or kHeight shows up as a failure.
  EXPECT_EQ(prefs.size(), QSize(635, 470));

  // Set from elsewhere, as the welcome or a reminder line does.
  for (int i = 0; i < prefs.count(); ++i) {
    const QString label = Preferences::pageLabels()[i];
    // Walks through all pages in order, so the height is checked both growing, from Calendar's
    // neighbour Lists (470) to Reminders (574), and shrinking again at Calendar.
    ws->setSettingsTab(label.toStdString());
    QCoreApplication::processEvents();
    EXPECT_EQ(prefs.currentIndex(), i) << label.toStdString();
    EXPECT_EQ(prefs.size(),
              QSize(635, label == QStringLiteral("Reminders") ? 574 : 470))
        << label.toStdString();
  }

  // Chosen in the window: the workspace hears of it.
  QTest::mouseClick(prefs.tabBar(), Qt::LeftButton, {},
                    prefs.tabBar()->tabRect(2).center());
  // The loop ended on Updates, index 7, so the click on tab 2 was a real change. No events are run
  // in between: the workspace and the height must follow within the click itself.
  EXPECT_EQ(ws->settingsTab(), "Reminders");
  EXPECT_EQ(prefs.height(), 574);
  // A change made in code takes the same path as a click, through currentChanged.
  prefs.setCurrentIndex(1);
  EXPECT_EQ(ws->settingsTab(), "Lists");
  EXPECT_EQ(prefs.height(), 470);

  // A name of no page keeps the page on show, at the common height.
  ws->setSettingsTab("Advanced");
  // Index 1 is Lists from the step before; "Advanced" is not among the labels, so followTab finds
  // -1 and leaves it.
  EXPECT_EQ(prefs.currentIndex(), 1);
  EXPECT_EQ(prefs.size(), QSize(635, 470));
}

TEST_F(PreferencesTest, OpensOnThePageTheWorkspaceNames) {
  // Named before the window exists. This catches a constructor that lets the first added tab write
  // "General" to the workspace.
  ws->setSettingsTab("Reminders");
  Preferences& prefs = open();
  EXPECT_EQ(prefs.currentWidget(), prefs.page(QStringLiteral("Reminders")));
  EXPECT_EQ(prefs.height(), 574);
  // Opening must only read the name, not replace it.
  EXPECT_EQ(ws->settingsTab(), "Reminders");
}

TEST_F(PreferencesTest, TheAlertShowsTheMessageUntilDismissed) {
  Preferences& prefs = open();
  EXPECT_EQ(prefs.alert(), nullptr);
  prefs.showError(QStringLiteral("The disk is full."));
  QMessageBox* box = prefs.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Orvanta");
  EXPECT_EQ(box->text(), "Orvanta");
  EXPECT_EQ(box->informativeText(), "The disk is full.");
  // Fatal, since the next line takes the first button.
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
  EXPECT_EQ(prefs.error(), "The disk is full.");

  // A second message replaces the first.
  prefs.showError(QStringLiteral("Try again."));
  // Closing the first box clears the error, so this holds only if the second text is stored after
  // that close.
  EXPECT_EQ(prefs.error(), "Try again.");
  // The alert is asked for again because the first box deletes itself after closing and `box` must
  // not be used any more.
  ASSERT_NE(prefs.alert(), nullptr);
  EXPECT_EQ(prefs.alert()->informativeText(), "Try again.");

  QTest::mouseClick(prefs.alert()->buttons().front(), Qt::LeftButton);
  // Cleared directly by the box's finished signal, before any events are run.
  EXPECT_FALSE(prefs.error().has_value());

  // Escape dismisses it too.
  prefs.showError(QStringLiteral("Once more."));
  // Escape works because a message box with a single button treats it as the escape button.
  QTest::keyClick(prefs.alert(), Qt::Key_Escape);
  EXPECT_FALSE(prefs.error().has_value());
}

TEST_F(PreferencesTest, TheUpdatesPageNamesTheAppAndItsVersionOnly) {
  Preferences& prefs = open();
  ws->setSettingsTab("Updates");
  QWidget* page = prefs.page(QStringLiteral("Updates"));
  ASSERT_NE(page, nullptr);
  // Compares the whole list, so an extra visible label on the page fails too. The version text
  // counts on no application version being set at this point.
  EXPECT_EQ(textsOf(*page),
            (QStringList{QStringLiteral("Orvanta"),
                         QStringLiteral("Version development")}));
  auto* icon = page->findChild<QLabel*>(QStringLiteral("app-icon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(58, 58));
  EXPECT_FALSE(icon->pixmap().isNull());
  // No updater: nothing to switch or press.
  EXPECT_TRUE(page->findChildren<QAbstractButton*>().isEmpty());

  // The version belongs to the whole process, so it is emptied again below; otherwise later tests
  // would see 2.4.1.
  QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
  EXPECT_EQ(versionLine(), "Version 2.4.1");
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_EQ(versionLine(), "Version development");
}

TEST_F(PreferencesTest, TheListsPageFollowsAndWritesItsDefaults) {
  // Two stored values are prepared: a Boolean that must win over any fallback, and a density that
  // is none of the picker's choices. The other three keys stay missing and show their fallbacks.
  defaults.setBool(QStringLiteral("showBadges"), false);
  defaults.setText(QStringLiteral("density"), QStringLiteral("roomy"));
  Preferences& prefs = open();
  prefs.setCurrentIndex(1);
  // Lets the newly selected page be laid out, so that the click further down lands on the check
  // box.
  QCoreApplication::processEvents();
  QWidget* page = prefs.page(QStringLiteral("Lists"));
  ASSERT_NE(page, nullptr);
  // Works because boundToggle uses the key as the object name.
  auto toggle = [page](const char* key) {
    return page->findChild<QCheckBox*>(QString::fromLatin1(key));
  };
  struct Case {
    const char* key;
    const char* text;
    bool shown;  // with the test's stored values
  };
  const Case cases[] = {
      {"showMetadata", "Show projects, tags and contexts", true},
      {"showTaskAges", "Show time on list", false},
      {"showBadges", "Show Inbox and Today counts", false},
      {"showQuickAdd", "Show quick entry below the list", true},
  };
  for (const Case& c : cases) {
    QCheckBox* box = toggle(c.key);
    ASSERT_NE(box, nullptr) << c.key;
    EXPECT_EQ(box->text(), c.text);
    EXPECT_EQ(box->isChecked(), c.shown) << c.key;
  }
  // Nothing is written by showing the page: a missing key stays missing
  // and a value outside the choices stays as it was.
  EXPECT_FALSE(defaults.boolValue(QStringLiteral("showMetadata")).has_value());
  EXPECT_EQ(defaults.textValue(QStringLiteral("density")), "roomy");
  auto* spacing = page->findChild<SegmentedPicker*>(QStringLiteral("density"));
  ASSERT_NE(spacing, nullptr);
  // "roomy" matches no choice, so no segment is on and the selection is empty rather than the
  // fallback.
  EXPECT_EQ(spacing->selected(), QString());

  // A click writes; a change from elsewhere shows at once.
  QTest::mouseClick(toggle("showTaskAges"), Qt::LeftButton, {},
                    QPoint(8, toggle("showTaskAges")->height() / 2));
  // The key was missing and showed false; one click turned the box on and stored true.
  EXPECT_EQ(defaults.boolValue(QStringLiteral("showTaskAges")), true);
  defaults.setBool(QStringLiteral("showQuickAdd"), false);
  // The box follows through the changed signal directly, without running events.
  EXPECT_FALSE(toggle("showQuickAdd")->isChecked());
  // The picker is driven by the visible label "Compact", while the stored value is "compact".
  spacing->choose(QStringLiteral("Compact"));
  EXPECT_EQ(defaults.textValue(QStringLiteral("density")), "compact");
  EXPECT_EQ(spacing->selected(), "compact");
  // Choosing the chosen segment keeps it.
  spacing->choose(QStringLiteral("Compact"));
  // The second click made the checkable button turn itself off; this checks that the picker puts
  // it back on.
  EXPECT_EQ(spacing->selected(), "compact");
  defaults.remove(QStringLiteral("density"));
  // With the key gone the fallback applies again, unlike for "roomy", which was stored but
  // unknown.
  EXPECT_EQ(spacing->selected(), "regular");

  EXPECT_TRUE(textsOf(*page).contains(QStringLiteral(
      "Press Ctrl+N to capture a task from any list. Hold Ctrl and press K "
      "to search across lists.")));
}

TEST_F(PreferencesTest, TheGeneralPageSaysHowTheTextSizeChanges) {
  Preferences& prefs = open();
  QWidget* page = prefs.page(QStringLiteral("General"));
  ASSERT_NE(page, nullptr);
  const QStringList texts = textsOf(*page);
  // The text holds a real minus sign, U+2212, not a hyphen, hence fromUtf8. On failure the page's
  // texts are printed to compare.
  EXPECT_TRUE(texts.contains(QString::fromUtf8(
      "Text size applies to the main window and Quick Entry. Press Ctrl++ or "
      "Ctrl+\u2212 to change it from any list.")))
      << texts.join('\n').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral(
      "Choose Weather Rules from the Tasks menu to add a forecast-based task "
      "or enable checks when Orvanta is closed.")));
}

}  // namespace
}  // namespace orvanta::ui::settings
