// The Things 3 panel's model over databases the tests make: the default
// database found or missing, a chosen one replacing it, the years and their
// count, the review limit and the document built for the review.
#include "imports/things_picker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "imports/things_fixtures.h"
#include "testing/run_task.h"

namespace orvanta::imports::things {
namespace {

using orvanta::testing::runTask;

// Every test gets a fresh folder, clock and call counter, and pickers are locals of the test body,
// so they are gone before the folder is removed. A picker is driven by running its tasks to their
// end with runTask, except where a test needs one still in flight.
class ThingsPickerTest : public ::testing::Test {
 protected:
  // A database file of the folder filled by `fill`.
  template <typename Fill>
  QUrl database(const QString& name, Fill fill) {
    // The Db is a local, so it is destroyed before the caller can hand the URL to a picker.
    const QString path = dir_.filePath(name);
    fixtures::Db db(path);
    fill(db);
    return QUrl::fromLocalFile(path);
  }
  // Made once per test.
  QUrl small() {
    // The cached URL lets a test call small() repeatedly without filling the same file twice, and
    // lets it compare source() with small() afterwards.
    if (small_.isEmpty())
      small_ = database("small.sqlite", fixtures::fillSmall);
    return small_;
  }

  // A picker whose locate answers `found` and counts its calls.
  std::unique_ptr<ThingsPicker> picker(std::vector<QUrl> found = {}) {
    // The lambda takes its own share of the counter instead of `this`, so a lookup that outlives
    // the fixture would still count into live memory. The counter is atomic so that it may be
    // raised from another thread.
    auto calls = calls_;
    return std::make_unique<ThingsPicker>(
        [found, calls] {
          ++*calls;
          return found;
        },
        clock_, absl::UTCTimeZone());
  }

  QTemporaryDir dir_;
  QUrl small_;
  core::FakeClock clock_;
  std::shared_ptr<std::atomic<int>> calls_ =
      std::make_shared<std::atomic<int>>(0);
};

TEST_F(ThingsPickerTest,
       WithoutADatabaseTheDefaultIsNotSetUpAndIsLookedForAgain) {
  auto p = picker();
  runTask(p->loadDefault());
  // value_or makes a missing message fail as a text mismatch instead of reading an empty optional.
  EXPECT_EQ(p->problem().value_or(""),
            "Things 3 isn\u2019t set up on this computer. If you have a copy "
            "of a Things database, choose it.");
  EXPECT_EQ(p->library(), nullptr);
  EXPECT_FALSE(p->loading());
  EXPECT_FALSE(p->canReview());
  EXPECT_EQ(p->reviewTitle(), "Review");
  runTask(p->loadDefault());
  // Nothing was loaded the first time, so the second call has to run the lookup again.
  EXPECT_EQ(*calls_, 2);
}

TEST_F(ThingsPickerTest, TheDefaultDatabaseLoadsOnceWithItsSummaryAndCount) {
  const QUrl url = small();
  // The second URL names a file that is never made, so the load succeeds only if the picker takes
  // the first answer.
  auto p = picker({url, QUrl::fromLocalFile(dir_.filePath("older.sqlite"))});
  int loadingChanges = 0;
  QObject::connect(p.get(), &ThingsPicker::loadingChanged,
                   [&] { ++loadingChanges; });
  runTask(p->loadDefault());
  ASSERT_NE(p->library(), nullptr) << p->problem().value_or("").toStdString();
  EXPECT_EQ(p->source(), url);
  EXPECT_FALSE(p->problem());
  ASSERT_TRUE(p->summary());
  EXPECT_EQ(p->summary()->openTodos, 2);
  EXPECT_EQ(p->summary()->openProjects, 1);
  EXPECT_EQ(p->summary()->areas, 1);
  EXPECT_EQ(p->summary()->logbook.size(), 2u);
  // The area, its project and the two open to-dos.
  EXPECT_EQ(p->count(), 4);
  EXPECT_TRUE(p->canReview());
  EXPECT_EQ(p->reviewTitle(), "Review 4 Items");
  // One change when loading begins and one when it ends.
  EXPECT_EQ(loadingChanges, 2);

  // Loaded: nothing is looked for or read again.
  const auto* library = p->library().get();
  // Comparing the raw pointer shows that the very same library object is kept, not an equal one
  // read again.
  runTask(p->loadDefault());
  EXPECT_EQ(*calls_, 1);
  EXPECT_EQ(p->library().get(), library);
}

TEST_F(ThingsPickerTest,
       YearsAddTheirClosedRowsAndFlippingBackRestoresTheCount) {
  auto p = picker();
  p->toggleYear(2023);  // nothing loaded: nothing happens
  EXPECT_TRUE(p->years().empty());
  runTask(p->load(small()));
  // The count with no year chosen is the baseline; the checks below are relative to it, so they
  // don't depend on the fixture's exact number of open items.
  const std::int64_t open = p->count();
  int yearChanges = 0;
  QObject::connect(p.get(), &ThingsPicker::yearsChanged,
                   [&] { ++yearChanges; });
  p->toggleYear(2023);
  EXPECT_EQ(p->years(), (std::set<std::int64_t>{2023}));
  // The fixture has one closed row in 2023 and one in 2024, so each year adds exactly one.
  EXPECT_EQ(p->count(), open + 1);
  p->toggleYear(2024);
  EXPECT_EQ(p->count(), open + 2);
  p->toggleYear(2023);
  p->toggleYear(2024);
  EXPECT_EQ(p->count(), open);
  // Four toggles after the connect give four signals; the toggle before the load came earlier and
  // is not counted.
  EXPECT_EQ(yearChanges, 4);

  // A new database clears the years.
  p->toggleYear(2023);
  // Loading the same file again counts as a new database too: the choice of years is reset.
  runTask(p->load(small()));
  EXPECT_TRUE(p->years().empty());
  EXPECT_EQ(p->count(), open);
}

TEST_F(ThingsPickerTest,
       AFailedChoiceKeepsTheLibraryAndShowsTheReadersMessage) {
  auto p = picker();
  runTask(p->load(small()));
  const auto library = p->library();
  const QString missing = dir_.filePath("nowhere.sqlite");
  runTask(p->load(QUrl::fromLocalFile(missing)));
  EXPECT_EQ(p->library(), library);
  ASSERT_TRUE(p->problem());
  EXPECT_FALSE(p->problem()->isEmpty());
  // Source and library stay a pair: after the failure both still belong to the earlier database.
  EXPECT_EQ(p->source(), small());
  EXPECT_FALSE(p->loading());
  // A later success clears it.
  runTask(p->load(small()));
  EXPECT_FALSE(p->problem());
}

TEST_F(ThingsPickerTest, OneImportTakesAtMostTenThousandItems) {
  struct Case {
    std::int64_t todos;
    bool reviewable;
    const char* title;
  };
  // The cases are the singular title, the limit itself, which is still allowed, and one past it.
  // The title shows the real count even when the review is refused.
  for (const Case& c : {Case{1, true, "Review 1 Item"},
                        Case{10'000, true, "Review 10,000 Items"},
                        Case{10'001, false, "Review 10,001 Items"}}) {
    SCOPED_TRACE(c.todos);
    auto p = picker();
    runTask(p->load(database(
                QString("many-%1.sqlite").arg(c.todos),
                [&](fixtures::Db& db) { fixtures::fillMany(db, c.todos); })),
            std::chrono::seconds(20));
    EXPECT_EQ(p->count(), c.todos);
    EXPECT_EQ(p->canReview(), c.reviewable);
    EXPECT_EQ(p->reviewTitle(), c.title);
    if (!c.reviewable) {
      bool touched = false;
      // Connected only after the load, so the load's own signals can't set the flag. A refused
      // build has to give none without ever entering the loading state.
      QObject::connect(p.get(), &ThingsPicker::loadingChanged,
                       [&] { touched = true; });
      EXPECT_FALSE(runTask(p->buildDocument()));
      EXPECT_FALSE(touched);
    }
  }
}

TEST_F(ThingsPickerTest, TheBuiltDocumentHoldsTheChosenYears) {
  auto p = picker();
  // With no library loaded the build gives none.
  EXPECT_FALSE(runTask(p->buildDocument()));
  runTask(p->load(small()));
  p->toggleYear(2024);
  const auto built = runTask(p->buildDocument());
  ASSERT_TRUE(built);
  // The document's count has to agree with the number the review title shows.
  EXPECT_EQ(built->count, p->count());
  const auto document = nlohmann::json::parse(built->text);
  EXPECT_EQ(document.at("format"), "zorvil-import/1");
  // Only 2024 is switched on, so one closed title has to be in the text and the other left out.
  EXPECT_NE(built->text.find("Book movers"), std::string::npos);
  EXPECT_EQ(built->text.find("File taxes"), std::string::npos);
  EXPECT_FALSE(p->loading());
  // The library and the years stay for another build.
  EXPECT_NE(p->library(), nullptr);
  EXPECT_EQ(p->years(), (std::set<std::int64_t>{2024}));
}

TEST_F(ThingsPickerTest, APickerGoneWhileReadingIsLeftAlone) {
  auto p = picker();
  // startTask returns without waiting for the end, so the picker can be destroyed while its load
  // is pending. The task must still finish by itself.
  auto started = orvanta::testing::startTask(p->load(small()));
  p.reset();
  EXPECT_TRUE(orvanta::testing::waitUntil([&] { return started.done(); }));
}

}  // namespace
}  // namespace orvanta::imports::things
