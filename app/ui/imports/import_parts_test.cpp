// The source and Reminders pages offscreen over a session on a fake engine
// and a picker on a scripted source; each saves a screenshot.
#include "ui/imports/import_parts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <memory>

#include "absl/time/time.h"
#include "core/clock.h"
#include "imports/import_fixtures.h"
#include "imports/import_session.h"
#include "imports/reminder_picker.h"
#include "testing/fake_reminder_source.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using orvanta::testing::waitUntil;

// Sizes an offscreen view to its content. Posted events go first so that pending layout requests
// are in before measuring. The second pass measures again at the width the first one set, since
// wrapped text changes height with width. heightForWidth gives -1 for a view without such a rule,
// and then the size hint wins.
void fit(QWidget& view, int width = 520) {
  for (int pass = 0; pass < 2; ++pass) {
    QCoreApplication::sendPostedEvents();
    if (view.layout() != nullptr) view.layout()->activate();
    view.resize(width,
                std::max(view.sizeHint().height(), view.heightForWidth(width)));
  }
}

bool shown(QWidget& view, const QString& name) {
  // The views here are never shown, so isVisible() would be false throughout; isVisibleTo asks
  // whether the widget would appear if the view did. A name that isn't found counts as not shown.
  auto* widget = view.findChild<QWidget*>(name);
  return widget != nullptr && widget->isVisibleTo(&view);
}

// Every label text shown in `view`, in creation order, joined by newlines.
QString texts(QWidget& view) {
  QStringList all;
  for (QLabel* label : view.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&view) && !label->text().isEmpty())
      all << label->text();
  }
  return all.join(QLatin1Char('\n'));
}

// Builds the source page over a real session whose engine talks to a fake transport. Each row's
// callback only adds to its own counter, so a test can tell which actions ran.
class ImportSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = imp::ImportSession::create(imp::ImportEngine(transport_),
                                          absl::Milliseconds(250), clock_);
    view_ = std::make_unique<ImportSourceChoices>(
        session_, [this] { ++reminders_; }, [this] { ++things_; },
        [this] { ++files_; }, true);
    fit(*view_);
  }
  QString fileDetail() {
    auto* row = view_->findChild<QWidget*>(QStringLiteral("import-file"));
    return texts(*row);
  }

  // Members are destroyed in reverse order: the view goes first, then the session, and last the
  // clock and transport that the session was made from.
  orvanta::testing::FakeTransport transport_;
  core::FakeClock clock_;
  std::shared_ptr<imp::ImportSession> session_;
  std::unique_ptr<ImportSourceChoices> view_;
  int reminders_ = 0, things_ = 0, files_ = 0;
};

TEST_F(ImportSourceTest, RowsRunTheirActionsExceptWhileReading) {
  EXPECT_TRUE(fileDetail().endsWith(QStringLiteral("up to 8 MB.")))
      << fileDetail().toStdString();
  EXPECT_FALSE(shown(*view_, QStringLiteral("import-reading")));
  // The sum shows only that three actions ran in total. The later check that files_ is still 1
  // pins down the file row's share.
  for (const char* id : {"import-file", "import-reminders", "import-things"}) {
    QTest::mouseClick(view_->findChild<QWidget*>(QLatin1String(id)),
                      Qt::LeftButton);
  }
  EXPECT_EQ(files_ + reminders_ + things_, 3);
  orvanta::testing::saveScreenshot(*view_, QStringLiteral("import-source"));

  // The engine answers at a later turn of the event loop: until then the
  // session reads.
  transport_.reply(QByteArray::fromStdString(
      imp::fixtures::reply(200, imp::fixtures::proposal())));
  auto task = orvanta::testing::startTask(
      session_->start("a\n", "a.csv", std::string("csv")));
  // Checked before waitUntil turns the event loop, because the queued reply would end the reading
  // state.
  ASSERT_TRUE(session_->reading());
  EXPECT_TRUE(shown(*view_, QStringLiteral("import-reading")));
  EXPECT_TRUE(texts(*view_).contains(QStringLiteral("Reading…")));
  QTest::mouseClick(view_->findChild<QWidget*>(QStringLiteral("import-file")),
                    Qt::LeftButton);
  // The click made while reading must not run the action, so the count stays at the one from the
  // loop above.
  EXPECT_EQ(files_, 1);
  ASSERT_TRUE(waitUntil([&] { return task.done(); }));
  EXPECT_FALSE(shown(*view_, QStringLiteral("import-reading")));
}

TEST_F(ImportSourceTest, ARefusalShowsItsMessageThenTheAdvice) {
  session_->refuse(imp::ImportRefusal(
      "malformed_source", QStringLiteral("This file isn’t valid UTF-8.")));
  fit(*view_);
  ASSERT_TRUE(shown(*view_, QStringLiteral("import-refusal")));
  const QString shownTexts = texts(*view_);
  const QString header = QStringLiteral("This file can’t be imported");
  const QString message = QStringLiteral("This file isn’t valid UTF-8.");
  const QString advice =
      QStringLiteral("Export the file again, then choose it here.");
  // The header has to be asserted by itself: indexOf gives -1 for missing text, and -1 would pass
  // the first comparison. A missing message or advice already fails, as no found position is below
  // -1.
  ASSERT_TRUE(shownTexts.contains(header));
  EXPECT_LT(shownTexts.indexOf(header), shownTexts.indexOf(message));
  EXPECT_LT(shownTexts.indexOf(message), shownTexts.indexOf(advice));
}

// Holds a fake Reminders source with three lists. Tests change the source first and then call
// load(), which reads it.
class ImportRemindersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_->place =
        QStringLiteral("/home/someone/.local/share/Orvanta/Calendars");
    // The first value is the id that chosen() holds, the second the title that also ends the row's
    // object name, and the third an optional text shown on the row.
    source_->listsAnswer = {{"home", "Home", std::nullopt},
                            {"work", "Work", std::string("Office")},
                            {"shop", "Groceries", std::nullopt}};
  }
  std::unique_ptr<imp::ReminderPicker> load() {
    auto picker = std::make_unique<imp::ReminderPicker>(source_, clock_,
                                                        absl::UTCTimeZone());
    auto task = orvanta::testing::startTask(picker->loadLists());
    // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
    // function that returns a picker.
    EXPECT_TRUE(waitUntil([&] { return task.done(); }));
    return picker;
  }

  std::shared_ptr<orvanta::testing::FakeReminderSource> source_ =
      std::make_shared<orvanta::testing::FakeReminderSource>();
  core::FakeClock clock_;
};

TEST_F(ImportRemindersTest, ListsToggleThroughThePicker) {
  auto picker = load();
  ImportReminderLists view(*picker);
  fit(view);
  auto* work = view.findChild<ImportCheck*>(QStringLiteral("import-list-Work"));
  ASSERT_NE(work, nullptr);
  EXPECT_TRUE(work->isChecked());
  EXPECT_EQ(work->accessibleDescription(), "Included");
  EXPECT_TRUE(texts(*work).contains(QStringLiteral("Office")));
  // Home has no third value, so its title must be the only text on the row.
  EXPECT_EQ(
      texts(*view.findChild<QWidget*>(QStringLiteral("import-list-Home"))),
      "Home");
  QTest::mouseClick(work, Qt::LeftButton);
  EXPECT_FALSE(picker->chosen().contains("work"));
  QCoreApplication::sendPostedEvents();
  // The row is looked up afresh after the posted events, so the check doesn't depend on the old
  // pointer surviving an update of the view.
  work = view.findChild<ImportCheck*>(QStringLiteral("import-list-Work"));
  EXPECT_EQ(work->accessibleDescription(), "Left out");

  auto* completed =
      view.findChild<QCheckBox*>(QStringLiteral("import-reminders-completed"));
  ASSERT_NE(completed, nullptr);
  // Comparing with the earlier value keeps the test independent of the default setting.
  const bool before = picker->includeCompleted();
  completed->click();
  EXPECT_NE(picker->includeCompleted(), before);
  fit(view);
  orvanta::testing::saveScreenshot(view, QStringLiteral("import-reminders"));
}

TEST_F(ImportRemindersTest, DeniedShowsOnlyTheBlockedNotice) {
  // Must be set before load(), which asks the source for its lists.
  source_->access = imp::ReminderAccess::kDenied;
  auto picker = load();
  ImportReminderLists view(*picker);
  fit(view);
  auto* blocked =
      view.findChild<ImportNotice*>(QStringLiteral("import-reminders-blocked"));
  ASSERT_NE(blocked, nullptr);
  // The path in the sentence is the `place` given to the source in SetUp.
  EXPECT_EQ(blocked->text(),
            "Orvanta is not allowed to read Reminders. Allow Orvanta to read "
            "/home/someone/.local/share/Orvanta/Calendars, then come back.");
  EXPECT_TRUE(texts(view).contains(QStringLiteral(
      "You can still import a file exported from Reminders or another app.")));
  // The source still has its three lists, yet none may appear as a row.
  EXPECT_TRUE(view.findChildren<ImportCheck*>().isEmpty());
  EXPECT_FALSE(shown(view, QStringLiteral("import-reminders-completed")));
}

}  // namespace
}  // namespace orvanta::ui::imports
