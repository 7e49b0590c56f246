/*
 * Checks the task query model against small hand-built inputs. A shared snapshot with one live and
 * one archived item, plus a handful of records, is handed to New together with a Tokyo context,
 * and the tests read the answers back through the model's accessors. The free functions for
 * options, state order and instant text are called directly, without a model.
 */
#include "taskquery/queries.h"

#include <memory>
#include <vector>

#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace zorvil::taskquery {
namespace {

record::Record recordAt(int64_t line, std::string title) {
  record::Record r;
  r.Line = line;
  r.SetString("title", title);
  return r;
}

std::shared_ptr<const store::Snapshot> snapshot() {
  store::Item live;
  live.Line = 2;
  live.ID = "0123abcd";
  live.Title = "live task";
  store::Item archived;
  archived.Line = 1;
  archived.Title = "archived task";
  return std::make_shared<store::Snapshot>(
      std::vector<store::Item>{live}, std::vector<store::Item>{archived},
      // A blank line 3 leaves the live lines uneven.
      std::vector<record::Record>{recordAt(1, "meta"), recordAt(2, "two"),
                                  recordAt(4, "four")},
      std::vector<record::Record>{recordAt(1, "archived")}, true,
      store::RevisionMap{}, store::RevisionMap{});
}

temporal::Context tokyo(absl::Time now) {
  absl::StatusOr<temporal::Context> c =
      temporal::NewContext(now, "Asia/Tokyo", 24);
  EXPECT_TRUE(c.ok()) << c.status();
  return *c;
}

TEST(QueriesTest, NewKeepsSnapshotAndContext) {
  const auto snap = snapshot();
  // 23:30 UTC is already the next day in Tokyo.
  const absl::Time now = absl::FromCivil(
      absl::CivilSecond(2024, 3, 5, 23, 30, 0), absl::UTCTimeZone());
  const std::unique_ptr<Queries> q = New(snap, tokyo(now), {});
  // Compares the shared pointers, so the model must hand back the very same snapshot and not an
  // equal copy.
  EXPECT_EQ(q->Snapshot(), snap);
  EXPECT_EQ(q->Context().TimezoneID, "Asia/Tokyo");
  // Tokyo is nine hours ahead of UTC, so 23:30 on 5 March reads 08:30 on 6 March there.
  EXPECT_EQ(q->Today().ISO(), "2024-03-06");
  EXPECT_EQ(q->UrgentDays(), 3);
  ASSERT_EQ(q->LiveItems().size(), 1u);
  EXPECT_EQ(q->LiveItems()[0].ID, "0123abcd");
  ASSERT_EQ(q->ArchiveItems().size(), 1u);
  EXPECT_EQ(q->ArchiveItems()[0].Title, "archived task");
}

TEST(QueriesTest, RecordByLineAndSource) {
  const std::unique_ptr<Queries> q = New(snapshot(), tokyo(absl::Now()), {});
  struct Case {
    const char* Source;
    int64_t Line;
    const char* Title;  // null: no record
  };
  for (const Case& c : std::initializer_list<Case>{
           {"live", 1, "meta"},
           {"live", 2, "two"},
           {"live", 3, nullptr},
           {"live", 4, "four"},
           {"live", 5, nullptr},
           {"live", 0, nullptr},
           {"live", -1, nullptr},
           {"archive", 1, "archived"},
           {"archive", 2, nullptr},
           {"other", 1, nullptr},
       }) {
    const record::Record* r = q->Record(c.Source, c.Line);
    if (c.Title == nullptr) {
      EXPECT_EQ(r, nullptr) << c.Source << " " << c.Line;
    } else {
      ASSERT_NE(r, nullptr) << c.Source << " " << c.Line;
      EXPECT_EQ(r->String("title"), c.Title);
    }
  }
}

TEST(QueriesTest, OptionsApplyInOrder) {
  EXPECT_EQ(ResolveUrgentDays({}), 3);
  EXPECT_EQ(ResolveUrgentDays({WithUrgentDays(0)}), 3);
  EXPECT_EQ(ResolveUrgentDays({WithUrgentDays(-2)}), 3);
  // A value of zero or less is skipped, not treated as a reset: 5 followed by 0 stays 5 and does
  // not fall back to the default 3.
  EXPECT_EQ(ResolveUrgentDays({WithUrgentDays(5), WithUrgentDays(0)}), 5);
  EXPECT_EQ(ResolveUrgentDays({WithUrgentDays(5), WithUrgentDays(7)}), 7);
  // Options about links leave the day count at its default.
  EXPECT_EQ(ResolveUrgentDays({WithLinkConfig({{"gh", "https://x"}}, {}),
                               WithDocLinkPatterns({"*.pdf"})}),
            3);
  const std::unique_ptr<Queries> q =
      New(snapshot(), tokyo(absl::Now()), {WithUrgentDays(9)});
  EXPECT_EQ(q->UrgentDays(), 9);
}

TEST(QueriesTest, StateOrder) {
  std::vector<std::string> states = StateOrder();
  EXPECT_EQ(states,
            (std::vector<std::string>{"PROPOSED", "INBOX", "TODO", "NEXT",
                                      "WAITING", "DONE", "CANCELLED"}));
  // Each call hands out a list of its own.
  states.clear();
  EXPECT_EQ(StateOrder().size(), 7u);
}

TEST(InstantTextTest, SpellsInstantsAsTheFormatterDoes) {
  const absl::TimeZone utc = absl::UTCTimeZone();
  // The years 999, 1000, 9999, 10000 and -5 change how many characters the year takes, as the
  // formatter does not pad it. Half a second before the epoch must round down to 23:59:59 in 1969;
  // cutting toward zero would give 1970. The infinite times have no calendar fields, and the
  // formatter spells them as words.
  const absl::Time cases[] = {
      absl::UnixEpoch(),
      absl::FromCivil(absl::CivilSecond(999, 12, 31, 23, 59, 59), utc),
      absl::FromCivil(absl::CivilSecond(1000, 1, 1, 0, 0, 0), utc),
      absl::FromCivil(absl::CivilSecond(2024, 2, 29, 8, 5, 9), utc),
      absl::FromCivil(absl::CivilSecond(2024, 2, 29, 8, 5, 9), utc) +
          absl::Milliseconds(999),
      absl::FromCivil(absl::CivilSecond(1969, 12, 31, 23, 59, 59), utc) +
          absl::Milliseconds(500),
      absl::FromCivil(absl::CivilSecond(9999, 12, 31, 23, 59, 59), utc),
      absl::FromCivil(absl::CivilSecond(10000, 1, 1, 0, 0, 0), utc),
      absl::FromCivil(absl::CivilSecond(-5, 3, 1, 12, 0, 0), utc),
      absl::InfiniteFuture(),
      absl::InfinitePast(),
  };
  for (const absl::Time at : cases) {
    EXPECT_EQ(InstantText(at), absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", at, utc));
  }
}

}  // namespace
}  // namespace zorvil::taskquery
