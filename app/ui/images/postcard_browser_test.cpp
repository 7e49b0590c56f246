// The postcard window over hand-made snapshots and the fixture library:
// day steps, the opening read and its failure, sharing.
#include "ui/images/postcard_browser.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "core/clock.h"
#include "core/defaults.h"
#include "engine/snapshot_reader.h"
#include "testing/fake_clipboard.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/images/postcard_artwork.h"
#include "workspace/workspace.h"

namespace orvanta::ui::images {
namespace {

using orvanta::images::PostcardBrowserModel;
using orvanta::testing::waitUntil;

// Pins today to 2025-01-07 and closes `doneToday` items on that date, so the card's count equals
// the argument. The ids stay eight characters and distinct for the small counts used here: with 3
// they are 00000000, 00000001 and 00000002. `withArchive` sets only the flag; no archived items
// are added.
engine::LibrarySnapshot browserSnapshot(bool withArchive, int doneToday) {
  engine::LibrarySnapshot::Members members;
  members.today = "2025-01-07";
  for (int i = 0; i < doneToday; ++i) {
    engine::Item item;
    item.id = "0000000" + std::to_string(i);
    item.state = "DONE";
    item.closed = "2025-01-07";
    members.items.push_back(item);
  }
  members.archiveLoaded = withArchive;
  return engine::LibrarySnapshot::fromMembers(std::move(members));
}

// Opens on a snapshot without the archive and with one finished item, while the successful fetch
// below yields three. A card's count therefore tells which of the two snapshots is on show.
struct BrowserHost {
  explicit BrowserHost(PostcardBrowserModel::Fetch fetch,
                       bool reduceMotion = false)
      : browser(std::make_unique<PostcardBrowserModel>(
                    browserSnapshot(false, 1), std::move(fetch)),
                reduceMotion, [this] { ++dismissed; }) {}

  // Declared before the browser so that it is initialised first and destroyed last, because the
  // dismiss callback writes to it through `this`. For the same reason a host has to stay where it
  // was built.
  int dismissed = 0;
  PostcardBrowser browser;
};

QCoro::Task<engine::LibrarySnapshot> fetchedSnapshot() {
  co_return browserSnapshot(true, 3);
}

QCoro::Task<engine::LibrarySnapshot> failedFetch() {
  throw core::Error(QStringLiteral("the engine went away"));
  // Control never gets here, but the keyword makes this function a coroutine. The exception is
  // then kept in the task and rethrown to whoever awaits it; without the keyword it would leave
  // the call itself.
  co_return browserSnapshot(true, 0);
}

TEST(PostcardBrowser, StepsBackAndForthButNeverPastToday) {
  BrowserHost host(fetchedSnapshot);
  PostcardBrowser& window = host.browser;
  EXPECT_EQ(window.size(), QSize(398, 620));
  EXPECT_EQ(window.model().selected(), "2025-01-07");
  EXPECT_FALSE(window.next().isEnabled());
  EXPECT_TRUE(window.previous().isEnabled());
  EXPECT_EQ(window.previous().accessibleName(), "Previous day");
  EXPECT_EQ(window.next().accessibleName(), "Next day");
  EXPECT_EQ(window.picker().maximumDate(), QDate(2025, 1, 7));
  EXPECT_EQ(window.footnote().text(),
            "Only the date and completion count appear on your postcard.");

  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.share().isEnabled(); }));
  // The opening read has already replayed the stars by now, so the count is taken here and the
  // later check measures the day step alone.
  const int opened = window.replays();
  window.previous().click();
  EXPECT_EQ(window.model().selected(), "2025-01-06");
  EXPECT_TRUE(window.artwork().fadingOut()) << "the old card fades out";
  // The model moves to the new day within the click, but the fade runs on the event loop and needs
  // this wait to end.
  ASSERT_TRUE(waitUntil([&] { return !window.artwork().fadingOut(); }));
  EXPECT_TRUE(window.next().isEnabled());
  EXPECT_EQ(window.picker().date(), QDate(2025, 1, 6));
  EXPECT_EQ(window.artwork().card().date, "2025-01-06");
  EXPECT_EQ(window.replays(), opened + 1) << "a new day replays the stars";
  window.next().click();
  EXPECT_EQ(window.model().selected(), "2025-01-07");
  EXPECT_FALSE(window.next().isEnabled());

  // The picker's choice, and none past today.
  window.picker().setDate(QDate(2024, 12, 31));
  EXPECT_EQ(window.model().selected(), "2024-12-31");
  // The picker stands on 2024-12-31 at this point, so clamping 2025-02-01 to the maximum of
  // 2025-01-07 is a real change of date and has to reach the model too.
  window.picker().setDate(QDate(2025, 2, 1));
  EXPECT_EQ(window.picker().date(), QDate(2025, 1, 7));
  EXPECT_EQ(window.model().selected(), "2025-01-07");
}

TEST(PostcardBrowser, SharingWaitsForTheReadWithTheArchive) {
  orvanta::testing::FakeClipboard clipboard;
  core::Clipboard::install(&clipboard);
  BrowserHost host(fetchedSnapshot);
  PostcardBrowser& window = host.browser;
  EXPECT_FALSE(window.share().isEnabled());
  EXPECT_EQ(window.artwork().card().completed, 1) << "the opening snapshot";
  EXPECT_EQ(window.share().accessibleName(), "Share postcard");
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.share().isEnabled(); }));
  // The count goes from 1 to 3, which shows that the fetched snapshot replaced the opening one and
  // was not added to it.
  EXPECT_EQ(window.artwork().card().completed, 3);
  EXPECT_EQ(window.replays(), 1) << "the read replays the stars once";
  // One picture for assistive technology, named by its day and count.
  QAccessibleInterface* picture =
      QAccessible::queryAccessibleInterface(&window.artwork());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->role(), QAccessible::Graphic);
  // Only the ending is compared, which leaves the wording of the date before the comma open.
  EXPECT_TRUE(picture->text(QAccessible::Name).endsWith(", 3 tasks completed"))
      << picture->text(QAccessible::Name).toStdString();

  window.share().menu()->findChild<QAction*>("copy-postcard")->trigger();
  ASSERT_TRUE(clipboard.held.has_value());
  // The expected picture is drawn afresh from the same day and count and compared byte for byte,
  // so drawing and encoding have to give the same bytes each time.
  EXPECT_EQ(clipboard.held->image,
            postcardPng(orvanta::images::DayPostcard{"2025-01-07", 3}));
  // The installed pointer refers to a local of this test, so it is taken back before that local
  // goes. The held image stays readable for the comparison at the end.
  core::Clipboard::install(nullptr);

  QString suggested;
  QByteArray saved;
  // The recorder writes to locals by reference. The desk is shared by the whole process, so it is
  // reset to empty right after the trigger, before those locals end.
  PostcardDesk::shared().save = [&](QWidget*, const QString& name,
                                    const QByteArray& png) {
    suggested = name;
    saved = png;
  };
  window.share().menu()->findChild<QAction*>("save-postcard")->trigger();
  PostcardDesk::shared() = {};
  EXPECT_EQ(suggested, "Orvanta-2025-01-07.png");
  EXPECT_EQ(saved, clipboard.held->image);
}

TEST(PostcardBrowser, AFailedReadSaysSoAndStillReplaysOnce) {
  BrowserHost host(failedFetch);
  PostcardBrowser& window = host.browser;
  window.show();
  // Sharing stays disabled after a failed read, so the wait watches the model's problem instead of
  // the share button.
  ASSERT_TRUE(waitUntil([&] { return window.model().problem().has_value(); }));
  EXPECT_EQ(window.footnote().text(),
            "Couldn’t include the archive. Close and try again.");
  EXPECT_EQ(window.replays(), 1);
  EXPECT_FALSE(window.share().isEnabled());
  // The card keeps the opening snapshot's count of 1, since a failed read brings nothing to
  // replace it.
  EXPECT_EQ(window.artwork().card().completed, 1);
  window.findChild<QPushButton*>("postcard-done")->click();
  EXPECT_EQ(host.dismissed, 1);
}

TEST(PostcardBrowser, UnderReduceMotionTheStarsStandAtOnce) {
  BrowserHost host(fetchedSnapshot, true);
  PostcardBrowser& window = host.browser;
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.share().isEnabled(); }));
  EXPECT_EQ(window.artwork().progress(), 1.0);
  window.previous().click();
  // Nothing is counted as a replay here, neither for the opening read nor for the day step;
  // progress is simply at its end value.
  EXPECT_EQ(window.replays(), 0);
  EXPECT_FALSE(window.artwork().fadingOut()) << "the new day shows at once";
  EXPECT_EQ(window.artwork().progress(), 1.0);
}

TEST(PostcardBrowserScreenshot, TheFixtureLibrarysToday) {
  orvanta::testing::FixtureLibrary fixture;
  engine::ZorvilBackend& backend = fixture.backend();
  constexpr auto kWait = std::chrono::seconds(20);
  const engine::LibrarySnapshot opening = orvanta::testing::runTask(
      engine::SnapshotDecoder::readSnapshot(backend, false, false), kWait);
  // The fetch holds the backend by reference, so the fixture is declared first and outlives the
  // window. Reduced motion is on to keep the picture independent of how far an animation has run.
  PostcardBrowser window(std::make_unique<PostcardBrowserModel>(
                             opening,
                             [&backend] {
                               return engine::SnapshotDecoder::readSnapshot(
                                   backend, true, true);
                             }),
                         true, [] {});
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.share().isEnabled(); }, kWait));
  // Handles events still queued after the read, such as repaints, before the window is captured.
  QApplication::processEvents();
  orvanta::testing::saveScreenshot(window, "postcard-browser");
}

}  // namespace
}  // namespace orvanta::ui::images
