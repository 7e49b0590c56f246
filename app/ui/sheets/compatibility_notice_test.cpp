/*
 * Checks when the notice asks and what each answer does to its content, the stored flags and the
 * dismiss callback. show() makes a notice over the fixture's defaults, alertOf() finds its
 * question and press() answers it. Three of the tests show a second notice over the same defaults
 * to see whether the first answer was remembered.
 */
#include "ui/sheets/compatibility_notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace orvanta::ui::sheets {
namespace {

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// The flag names the version without its patch part, so 1.22.0 is kept under 1.22.
const QString kFlag = kNamespace + ".supports-relationships-1.22";

class Notice : public ::testing::Test {
 protected:
  // The notice takes over the content, so nothing here deletes it. Both callbacks refer to the
  // fixture, and a changed readsSince_ counts from the next call.
  std::unique_ptr<CompatibilityNotice> show() {
    auto* content = new QWidget;
    new QPushButton(QStringLiteral("Link"), content);
    auto notice = std::make_unique<CompatibilityNotice>(
        content, location_, defaults_, [this] { return readsSince_; },
        [this] { ++dismissed_; });
    notice->show();
    QApplication::processEvents();
    return notice;
  }

  // The alert is a child of the notice, so this finds it by name, or gives null when nothing was
  // asked.
  static QMessageBox* alertOf(const CompatibilityNotice& notice) {
    return notice.findChild<QMessageBox*>("compatibilityNotice.alert");
  }

  // Leaves the loop right after the click, since that may close the alert whose buttons are being
  // walked. A title that matches no button fails the test.
  static void press(QMessageBox* alert, const QString& title) {
    for (QAbstractButton* button : alert->buttons()) {
      if (button->text() == title) {
        button->click();
        QApplication::processEvents();
        return;
      }
    }
    ADD_FAILURE() << "no button " << title.toStdString();
  }

  engine::LibraryLocation location_ = [] {
    engine::LibraryLocation l;
    l.libraryNamespace = kNamespace;
    return l;
  }();
  core::MemoryDefaults defaults_;
  std::optional<QString> readsSince_ = QStringLiteral("1.22.0");
  int dismissed_ = 0;
};

// The inner block destroys the first notice, so the second one can only know the answer from the
// defaults.
TEST_F(Notice, ASharedLibraryAsksOnceThenStaysOpen) {
  {
    const auto notice = show();
    QMessageBox* alert = alertOf(*notice);
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(notice->content()->isEnabled());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Update Zorvil before linking tasks");
    EXPECT_TRUE(alert->informativeText().endsWith(
        "Use Zorvil 1.22 or later everywhere before you continue."));
    ASSERT_EQ(alert->buttons().size(), 2);

    press(alert, QString::fromUtf8("I’ve Updated Zorvil"));
    EXPECT_TRUE(notice->content()->isEnabled());
    EXPECT_EQ(defaults_.boolValue(kFlag), true);
    EXPECT_EQ(dismissed_, 0);
  }
  const auto again = show();
  EXPECT_EQ(alertOf(*again), nullptr);
  EXPECT_TRUE(again->content()->isEnabled());
}

TEST_F(Notice, CancelDismissesWithoutAFlag) {
  {
    const auto notice = show();
    ASSERT_NE(alertOf(*notice), nullptr);
    press(alertOf(*notice), "Cancel");
    EXPECT_EQ(dismissed_, 1);
    EXPECT_FALSE(notice->content()->isEnabled());
  }
  // Cancel stores nothing at all, not even false, which is why the next notice asks again.
  EXPECT_EQ(defaults_.boolValue(kFlag), std::nullopt);
  const auto again = show();
  EXPECT_NE(alertOf(*again), nullptr);
}

// With no version known the flag would be the one for 1.20; a local library opens without storing
// it.
TEST_F(Notice, ALocalLibraryIsNeverAsked) {
  location_.isLocal = true;
  readsSince_.reset();
  const auto notice = show();
  EXPECT_EQ(alertOf(*notice), nullptr);
  EXPECT_TRUE(notice->content()->isEnabled());
  EXPECT_TRUE(defaults_.boolValue(
                  kNamespace + ".supports-relationships-1.20") == std::nullopt);
}

// An acceptance holds for one version: the flag for 1.20 does not cover 1.22, so the second notice
// asks again.
TEST_F(Notice, AVersionLoadedLaterAsksAgain) {
  readsSince_.reset();
  {
    const auto notice = show();
    QMessageBox* alert = alertOf(*notice);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().contains("Use Zorvil 1.20 or later"));
    press(alert, QString::fromUtf8("I’ve Updated Zorvil"));
    EXPECT_EQ(defaults_.boolValue(kNamespace + ".supports-relationships-1.20"),
              true);
  }
  readsSince_ = QStringLiteral("1.22.0");
  const auto again = show();
  EXPECT_NE(alertOf(*again), nullptr);
  EXPECT_FALSE(again->content()->isEnabled());
  // Set by another window: the gate opens without an answer here.
  defaults_.setBool(kFlag, true);
  // Storing the flag is enough, because the notice listens for changes of the defaults.
  EXPECT_TRUE(again->content()->isEnabled());
}

}  // namespace
}  // namespace orvanta::ui::sheets
