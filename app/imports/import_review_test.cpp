/*
 * Checks the texts and rows of the import review against exact expected values and, at the end,
 * against rules that must hold for odd input. The item and toggle tests call the functions on
 * values built by hand. The row tests need a session that holds a proposal, so the fixture queues
 * a JSON reply on a fake transport, starts a session and waits for it to finish. They then pass
 * that session, with a group or code taken from its proposal, to the function under test.
 */
#include "imports/import_review.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "core/clock.h"
#include "imports/import_fixtures.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;
using Detail = ImportReview::Detail;

ImportItem plainItem() {
  ImportItem item = ImportItem::fromJson(fixtures::item("a"));
  return item;
}

// A session showing `proposal`, reached through a real first preview.
class ImportReviewTest : public ::testing::Test {
 protected:
  // The reply is queued before start(), so the first preview finds it waiting. Each call replaces
  // the session but keeps the transport and clock, which lets one test show many proposals in
  // turn.
  void show(const json& proposal) {
    transport_.reply(QByteArray::fromStdString(fixtures::reply(200, proposal)));
    session_ = ImportSession::create(ImportEngine(transport_),
                                     absl::Milliseconds(250), clock_);
    auto started =
        testing::startTask(session_->start("a,b\n", "garden.csv", {}, {}));
    ASSERT_TRUE(testing::waitUntil([&] { return started.done(); }));
    ASSERT_TRUE(session_->proposal());
  }
  // The reference points into the session's current proposal, so it must not be used after the
  // next show() or reset(). An index past the end throws from at().
  const ImportProposal::LossGroup& group(std::size_t i) const {
    return session_->proposal()->losses.at(i);
  }

  // Members are destroyed in reverse order, so the session, whose destructor cancels a waiting
  // refresh, goes before the clock and transport it was built with.
  testing::FakeTransport transport_;
  core::FakeClock clock_;
  std::shared_ptr<ImportSession> session_;
};

TEST(ImportReviewItem, DetailsLineFromWhatTheItemHas) {
  ImportItem none = plainItem();
  EXPECT_EQ(ImportReview::itemDetails(none), std::nullopt);

  ImportItem priority = plainItem();
  priority.priority = "B";
  ImportItem tags = plainItem();
  tags.tags = {"home", "calls"};
  ImportItem dated = plainItem();
  // Covers two cases at once: the underscore in the zone name has to come out as a space, and a
  // deadline without a time shows its date alone.
  dated.scheduled = ImportWhen{"2024-05-09", "14:30", "America/New_York"};
  dated.deadline = ImportWhen{"2024-05-12", std::nullopt, std::nullopt};
  ImportItem repeats = plainItem();
  repeats.recurrence =
      ImportItem::Repeat{"every week", "FREQ=WEEKLY",
                         "every week", {"2024-05-09", "2024-05-16"},
                         true,         "Counted from when you complete it."};
  // Has dates, tags and a priority together, which pins the order of the parts in the line.
  ImportItem all = dated;
  all.tags = {"x"};
  all.priority = "A";

  const struct {
    const ImportItem* item;
    const char* line;
  } cases[] = {
      {&priority, "Priority B"},
      {&tags, "#home #calls"},
      {&dated, "Starts May 9, 2024 14:30 America/New York · Due May 12, 2024"},
      {&repeats,
       "Repeats every week, next May 9, 2024; May 16, 2024 · Counted from "
       "when you complete it."},
      {&all,
       "Starts May 9, 2024 14:30 America/New York · Due May 12, 2024 · #x · "
       "Priority A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportReview::itemDetails(*c.item), QString::fromUtf8(c.line));
  }
}

TEST(ImportReviewItem, IndentStopsAtDepthFive) {
  // The expected indent is 18 × (depth − 1) with the depth held between 1 and 5: depth 4 gives 54,
  // depth 9 counts as 5 and gives 72, and −3 gives 0.
  const std::pair<std::int64_t, int> cases[] = {
      {0, 0}, {1, 0}, {2, 18}, {4, 54}, {5, 72}, {9, 72}, {-3, 0}};
  for (const auto& [depth, indent] : cases)
    EXPECT_EQ(ImportReview::indent(depth), indent) << depth;
}

TEST(ImportReviewItem, ToggleNotesAndTheChooseAllButton) {
  ImportProposal p = ImportProposal::fromJson(fixtures::proposal());
  EXPECT_EQ(ImportReview::duplicatesNote(p), std::nullopt);
  EXPECT_EQ(ImportReview::completedNote(p), std::nullopt);
  p.counts.completed = 1;
  // Large enough to need a thousands separator in the sentence, while the count of 1 above picks
  // the singular wording.
  p.counts.duplicates = 1200;
  EXPECT_EQ(ImportReview::completedNote(p),
            "1 task in this file is already done.");
  EXPECT_EQ(ImportReview::duplicatesNote(p),
            "1,200 match something in Orvanta and are skipped unless you "
            "turn this on.");
  p.counts.completed = 3;
  EXPECT_EQ(ImportReview::completedNote(p),
            "3 tasks in this file are already done.");

  // A new selection excludes nothing, so the button offers to clear the choice and passes false; a
  // single excluded ref is enough to turn it round.
  ImportSelection selection;
  EXPECT_EQ(ImportReview::chooseAll(selection).title, "Choose None");
  EXPECT_FALSE(ImportReview::chooseAll(selection).included);
  selection.excluded.insert("a");
  EXPECT_EQ(ImportReview::chooseAll(selection).title, "Choose All");
  EXPECT_TRUE(ImportReview::chooseAll(selection).included);
}

TEST_F(ImportReviewTest, LossGroupRowsReasonsItemsThenTheFile) {
  show(fixtures::reviewSample());
  const std::string id = ImportReview::lossGroupId(group(0));
  // A hex escape in C++ runs on for as long as hex digits follow. R is not one, so this literal
  // can stay in one piece.
  EXPECT_EQ(id, std::string("dropped\x1fReminder"));
  const QString g = QString::fromStdString(id);
  // Reasons, item rows and file rows each count from 0, and only the prefixes why-, item- and
  // file- keep their ids apart.
  const std::vector<Detail> expected = {
      {"why-" + g + "-0", std::nullopt,
       "3 × Alarms are not imported. You can set a reminder in Orvanta "
       "after importing."},
      {"why-" + g + "-1", std::nullopt, "1 × no repeating alarms"},
      {"item-" + g + "-0", "Order seeds", "2025-03-03 08:00"},
      {"item-" + g + "-1", "Dig the beds", "daily at 7"},
      {"file-" + g + "-0", "Line 1,200", "weekly digest"},
      {"file-" + g + "-1", "The file", "header note"},
  };
  EXPECT_EQ(ImportReview::lossDetails(*session_, group(0)), expected);

  // One reason is its text alone; no item or file loss of that field.
  const QString c = QString::fromStdString(ImportReview::lossGroupId(group(1)));
  EXPECT_EQ(ImportReview::lossDetails(*session_, group(1)),
            (std::vector<Detail>{
                {"why-" + c + "-0", std::nullopt, "colours are not kept"}}));
}

TEST_F(ImportReviewTest, WarningRowsFileFirstThenItemsAndNothingWithout) {
  show(fixtures::reviewSample());
  // Unlike loss rows, warning rows share one prefix and one counter, so the item's row continues
  // at 1 after the file's row 0.
  EXPECT_EQ(ImportReview::warningDetails(*session_, "ambiguous_date"),
            (std::vector<Detail>{{"note-ambiguous_date-0", std::nullopt,
                                  "Some dates could be read either way."},
                                 {"note-ambiguous_date-1", "Order seeds",
                                  "03/04/2025 could be 4 March or 3 April."}}));
  EXPECT_TRUE(ImportReview::warningDetails(*session_, "missing").empty());

  session_->reset();
  // A default group is passed because group(0) would read a proposal that reset() has just
  // removed.
  EXPECT_TRUE(ImportReview::lossDetails(*session_, ImportProposal::LossGroup{})
                  .empty());
  EXPECT_TRUE(
      ImportReview::warningDetails(*session_, "ambiguous_date").empty());
}

TEST_F(ImportReviewTest, IdsCountInPlainDigitsPastAThousand) {
  json p = fixtures::proposal();
  json losses = json::array();
  // 1001 losses make the last index 1000, the first that a grouped number format would write as
  // "1,000". The group has no reasons, so the file's rows are the only ones.
  for (int i = 0; i < 1001; ++i) {
    losses.push_back({{"field", "Due"},
                      {"value", std::to_string(i)},
                      {"kind", "changed"},
                      {"reason", "r"}});
  }
  p["file_losses"] = losses;
  p["losses"] = {{{"field", "Due"},
                  {"kind", "changed"},
                  {"count", 1001},
                  {"reasons", json::array()}}};
  show(p);
  const auto details = ImportReview::lossDetails(*session_, group(0));
  ASSERT_EQ(details.size(), 1001u);
  // The literal is split because D is a hex digit: written together, the escape would take it in
  // as \x1fD.
  EXPECT_EQ(details.back().id, QStringLiteral("file-changed\x1f"
                                              "Due-1000"));
  EXPECT_EQ(details.back().text, "1000");
}

// Proposals with odd values anywhere the review reads: ids stay unique within
// a group, every row comes back once, nothing breaks.
TEST_F(ImportReviewTest, OddProposalsGiveWholeRows) {
  // The fixed seed gives the same proposals on every run, so a failing round can be repeated.
  std::mt19937 random(116);
  const auto pick = [&](std::initializer_list<const char*> words) {
    return std::string(words.begin()[random() % words.size()]);
  };
  // Used for depths, line numbers and reason counts, so that arithmetic on them is also tried at
  // both ends of the 64-bit range.
  const std::int64_t extremes[] = {0, 1, -1, 5, 1200, INT64_MAX, INT64_MIN};
  for (int round = 0; round < 60; ++round) {
    json items = json::array();
    std::size_t lossCount = 0;
    std::size_t warningCount = 0;
    for (int i = 0, n = static_cast<int>(random() % 6); i < n; ++i) {
      json it = fixtures::item("r" + std::to_string(i));
      it["depth"] = extremes[random() % std::size(extremes)];
      // The titles include an empty one, a lone U+2028 line separator and one holding U+001F, the
      // character that separates the parts of a group id.
      it["title"] = pick({"", "\xe2\x80\xa8", "A_B", "x\x1fy"});
      if (random() % 2)
        it["scheduled"] = {{"date", pick({"", "2024-13-40", "x"})},
                           {"timezone", "_"}};
      if (random() % 2) it["tags"] = {pick({"", "#", "a b"})};
      for (int l = 0, m = static_cast<int>(random() % 3); l < m;
           ++l, ++lossCount) {
        it["losses"].push_back({{"field", pick({"F", ""})},
                                {"value", pick({"", "v"})},
                                {"kind", pick({"dropped", "changed"})},
                                {"reason", "r"}});
      }
      for (int w = 0, m = static_cast<int>(random() % 3); w < m;
           ++w, ++warningCount) {
        it["warnings"].push_back({{"code", "c"}, {"message", pick({"", "m"})}});
      }
      items.push_back(it);
    }
    json p = fixtures::proposal(items);
    for (int l = 0, m = static_cast<int>(random() % 3); l < m;
         ++l, ++lossCount) {
      json loss = {{"field", pick({"F", ""})},
                   {"value", "v"},
                   {"kind", pick({"dropped", "changed"})},
                   {"reason", "r"}};
      if (random() % 2) loss["line"] = extremes[random() % std::size(extremes)];
      p["file_losses"].push_back(loss);
    }
    // Every loss above has one of these two kinds and one of these two fields, so it belongs to
    // exactly one of the four groups. The groups' count is left at 0, which shows that the rows
    // come from the losses themselves.
    for (const char* kind : {"dropped", "changed"}) {
      for (const char* field : {"F", ""}) {
        json reasons = json::array();
        for (int r = 0, m = static_cast<int>(random() % 3); r < m; ++r) {
          reasons.push_back(
              {{"code", random() % 2 ? json("alarm") : json()},
               {"reason", "why"},
               {"count", extremes[random() % std::size(extremes)]},
               {"example", ""}});
        }
        p["losses"].push_back({{"field", field},
                               {"kind", kind},
                               {"count", 0},
                               {"reasons", reasons}});
      }
    }
    show(p);
    std::size_t rows = 0;
    for (const auto& g : session_->proposal()->losses) {
      const auto details = ImportReview::lossDetails(*session_, g);
      std::set<QString> ids;
      for (const Detail& d : details) EXPECT_TRUE(ids.insert(d.id).second);
      // Each reason adds one row of its own. Without those, two item losses and one file loss must
      // add up to 3 over the four groups.
      rows += details.size() - g.reasons.size();
    }
    EXPECT_EQ(rows, lossCount) << round;
    EXPECT_EQ(ImportReview::warningDetails(*session_, "c").size(),
              warningCount);
    for (const ImportItem& item : session_->proposal()->items) {
      const int indent = ImportReview::indent(item.depth);
      EXPECT_TRUE(indent >= 0 && indent <= 72);
      (void)ImportReview::itemDetails(item);
    }
  }
}

}  // namespace
}  // namespace orvanta::imports
