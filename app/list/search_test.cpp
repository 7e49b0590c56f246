/*
 * Checks word matching, quick find ranking and place paths on small hand-made tasks and snapshots.
 * The search tests build items directly, while the place test goes through a snapshot, because
 * approval labels come from its inbox view. In the ranking test the same items are later given
 * dates and searched again without words, so the order of its steps matters.
 */
#include "list/search.h"

#include <gtest/gtest.h>

#include "list/list_test_snapshot.h"

namespace orvanta::list {
namespace {

using testing::snapshotOf;
using testing::taskJson;
using Json = nlohmann::json;

engine::Item task(std::string title, std::string state = "TODO",
                  std::vector<std::string> body = {}) {
  engine::Item item;
  // The title's length gives the last digit, so this has to run before the title is moved from.
  // Ids can repeat: "Call bank" and "Unrelated" both have nine letters and get 00000009.
  item.id = "0000000" + std::to_string(title.size() % 10);
  item.title = std::move(title);
  item.state = std::move(state);
  item.body = std::move(body);
  return item;
}

std::vector<std::string> titles(const std::vector<const engine::Item*>& rows) {
  std::vector<std::string> out;
  for (const engine::Item* item : rows) out.push_back(item->title);
  return out;
}

TEST(Search, WordsMatchAnywhereIgnoringCaseAndAccents) {
  // The ideographic space and the no-break space separate words just as ASCII white space does.
  EXPECT_EQ(searchWords(" a\u3000b\n\tc\u00a0"),
            (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(searchWords(" \u2028 ").empty());

  engine::Item report = task("Report", "TODO", {"Café meeting"});
  // One word comes from the note and the other from the title, so a match may span fields.
  EXPECT_TRUE(matchesSearch(report, "cafe report"));
  EXPECT_TRUE(matchesSearch(report, ""));
  EXPECT_TRUE(matchesSearch(report, "  "));
  EXPECT_TRUE(matchesSearch(report, "to do"));  // the state's label
  EXPECT_FALSE(matchesSearch(report, "cafe lunch"));

  engine::Item full = task("x");
  full.id = "0a1b2c3d";
  full.project = "Garden";
  full.checklist = {engine::ChecklistItem::fromJson(
      Json::parse(R"({"title":"seeds","note":"Tomatoes"})"))};
  full.delegation = engine::Delegation{};
  full.delegation->assignee = "Ana";
  full.contexts = {"@shed"};
  full.tags = {"spring"};
  full.links = {{"https://example.org/plan", std::nullopt, {}, {}}};
  // The title "x" contains none of these words, so each one has to be found in another field.
  for (const char* word : {"0A1B2C3D", "garden", "seeds", "tomatoes", "ana",
                           "@shed", "spring", "example.org/plan"}) {
    EXPECT_TRUE(matchesSearch(full, word)) << word;
  }

  // The capture line is left out of the note while its date equals the created date; with created
  // a day later it is searched like other text.
  engine::Item captured = task("Call", "TODO", {"Captured [2026-03-01]."});
  captured.created = "2026-03-01";
  EXPECT_FALSE(matchesSearch(captured, "captured"));
  captured.created = "2026-03-02";
  EXPECT_TRUE(matchesSearch(captured, "captured"));
}

TEST(Search, QuickFindRanksOpenTitleMatchesFirst) {
  std::vector<engine::Item> items = {task("Tax return", "DONE"),
                                     task("Call bank", "TODO", {"tax forms"}),
                                     task("Taxes"), task("Unrelated")};
  items.push_back(task("Taxi receipts"));
  items.back().archived = true;
  EXPECT_EQ(titles(searchItems(items, "tax", 60)),
            (std::vector<std::string>{"Taxes", "Call bank", "Tax return",
                                      "Taxi receipts"}));
  // One open title match leaves room for one more, which the open note match takes ahead of the
  // closed titles.
  EXPECT_EQ(titles(searchItems(items, "tax", 2)),
            (std::vector<std::string>{"Taxes", "Call bank"}));
  EXPECT_TRUE(searchItems(items, "tax", 0).empty());
  EXPECT_TRUE(searchItems(items, "", 0).empty());

  // Without words: open, unarchived tasks, last updated first.
  items[1].updated = "2026-03-01T10:00:00Z";
  items[3].updated = "2026-03-02T10:00:00Z";
  // The newest date belongs to the DONE task, which must still be missing below; "Taxes" has no
  // date and comes last.
  items[0].updated = "2026-03-03T10:00:00Z";
  EXPECT_EQ(titles(searchItems(items, " ", 60)),
            (std::vector<std::string>{"Unrelated", "Call bank", "Taxes"}));
}

TEST(Search, PlacesOfProposalsAndProjects) {
  // p1 is also listed in a group of another block that comes first, so its label shows that the
  // block is checked. The label of p2 equals its project, which tests the dropping of repeats.
  const Json views = Json::parse(R"({"inbox":{"task_ids":["p1","p2"],
    "groups":[{"block":"inbox","key":"k","label":"Elsewhere","task_ids":["p1"]},
              {"block":"approvals","key":"m","label":"From Mail","task_ids":["p1"]},
              {"block":"approvals","key":"n","label":"Home","task_ids":["p2"]}]}})");
  const engine::LibrarySnapshot library = snapshotOf(
      Json::array({taskJson("p1", {{"state", "PROPOSED"}, {"project", "Home"}}),
                   taskJson("p2", {{"state", "PROPOSED"}, {"project", "Home"}}),
                   taskJson("t1", {{"project", "Inbox"}}),
                   taskJson("t2", {{"project", "Next Actions"}}),
                   taskJson("t3")}),
      views);
  // The lookup is dereferenced unchecked, so pass only ids that are in the snapshot.
  const auto place = [&library](std::string_view id) {
    return placePath(library, *library.item(id));
  };
  EXPECT_EQ(approvalLabel(library, "p1"), "From Mail");
  EXPECT_EQ(approvalLabel(library, "t1"), std::nullopt);
  EXPECT_EQ(place("p1"), "From Mail \u203a Home");
  EXPECT_EQ(place("p2"), "Home");
  EXPECT_EQ(place("t1"), std::nullopt);
  EXPECT_EQ(place("t2"), std::nullopt);
  EXPECT_EQ(place("t3"), std::nullopt);

  // Without an approvals label to find, a proposal's path is its project alone.
  const engine::LibrarySnapshot noViews = snapshotOf(
      Json::array({taskJson("p1", {{"state", "PROPOSED"}, {"project", "P"}})}));
  EXPECT_EQ(placePath(noViews, *noViews.item("p1")), "P");
}

}  // namespace
}  // namespace orvanta::list
