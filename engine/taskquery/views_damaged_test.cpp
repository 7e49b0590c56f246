// The read model over damaged libraries: records the store's checks would
// refuse (parent cycles, parents after children, repeated ids, archive
// records without origin) with values cut short or bytes changed. Every
// question must be answered without failing and within bounds.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "query/filter.h"
#include "record/record.h"
#include "record/schema.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

constexpr const char* kValues[] = {
    R"("2024-05-11")",
    R"("2024-02-30")",
    R"("20240511")",
    R"({"local":"09:30","timezone":"Europe/Paris","fold":1})",
    R"({"local":"02:30","timezone":"Europe/Paris"})",
    R"({"local":"25:00"})",
    R"({"local":"09:30","fold":99999999999999999999})",
    R"({"timezone":"Nowhere/Land"})",
    R"("3d")",
    R"("12h")",
    R"("99999999999999999999d")",
    R"("9223372036854775807h")",
    R"("1y")",
    R"({"kind":"agent","status":"ready","agent":"Codex"})",
    R"({"kind":"agent","status":"ready"})",
    R"({"kind":1})",
    R"({})",
    R"([])",
    R"(null)",
    R"("Captured [2024-03-05].\nsee https://example.org/x and gh:12")",
    R"("[[https://example.org/y][label]]\nCaptured [2024-13-01]")",
    R"("2024-03-05T10:00:00Z#laptop")",
    R"("root")",
    R"("")",
    R"(["defer","@home","work"])",
    R"(["defer"])",
};
constexpr const char* kKeys[] = {
    "scheduled", "scheduled_time",  "deadline", "deadline_time", "lead",
    "lead_skip", "delegation",      "body",     "updated",       "rejected",
    "archived",  "archived_parent", "tags",     "links",         "parent"};
constexpr const char* kStates[] = {"TODO",     "NEXT",  "INBOX",
                                   "WAITING",  "DONE",  "CANCELLED",
                                   "PROPOSED", "LATER", ""};

std::string id(int n) { return absl::StrFormat("%08x", n); }

// A line of a damaged library.
std::string line(std::mt19937& rng, int n, int count) {
  auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  std::string out = absl::StrFormat(R"({"type":"%s","id":"%s")",
                                    pick(5) == 0 ? "section" : "task",
                                    id(pick(4) == 0 ? pick(count) : n));
  if (pick(4) != 0) {
    absl::StrAppend(&out, R"(,"parent":")", id(pick(count)), "\"");
  }
  absl::StrAppend(&out, R"(,"state":")", kStates[pick(9)],
                  R"(","title":"Task )", n, "\"");
  const int extra = pick(6);
  for (int k = 0; k < extra; ++k) {
    absl::StrAppend(&out, ",\"", kKeys[pick(std::size(kKeys))],
                    "\":", kValues[pick(std::size(kValues))]);
  }
  out += "}";
  // A changed byte now and then; lines that no longer parse are dropped.
  if (pick(8) == 0) out[rng() % out.size()] = static_cast<char>(rng());
  return out;
}

TEST(DamagedViewsTest, EveryViewIsAnswered) {
  std::mt19937 rng(20240511);
  const temporal::Context context = testing::ContextAt(
      testing::At("Europe/Paris", 2024, 5, 10, 9, 0), "Europe/Paris");
  for (int round = 0; round < 300; ++round) {
    const int count = 2 + static_cast<int>(rng() % 30);
    std::vector<record::Record> files[2];
    std::vector<store::Item> items[2];
    for (int f = 0; f < 2; ++f) {
      std::string text = "{\"type\":\"meta\",\"version\":2}\n";
      for (int n = 0; n < count; ++n) text += line(rng, n, count) + "\n";
      for (record::Record& r : record::Parse(text).Records) {
        files[f].push_back(std::move(r));
      }
      for (const record::Record& r : files[f]) {
        if (r.String("type") == "task") {
          items[f].push_back(testing::ItemOf(r, f == 0 ? "live" : "archive"));
        }
      }
    }
    auto q = New(std::make_shared<store::Snapshot>(
                     items[0], items[1], files[0], files[1], true,
                     store::RevisionMap{}, store::RevisionMap{}),
                 context, {});
    for (int f = 0; f < 2; ++f) {
      for (const store::Item& item :
           f == 0 ? q->Snapshot()->items() : q->Snapshot()->archive_items()) {
        (void)q->PrimaryDate(item);
        (void)q->AgendaBucket(item);
        EXPECT_EQ(q->QuadrantFor(item).has_value(),
                  f == 0 && (item.State == "INBOX" || item.State == "TODO" ||
                             item.State == "NEXT" || item.State == "WAITING"));
      }
    }
    // Every grouped item stands in the view's items.
    for (const char* name : {"next", "inbox", "agenda", "quadrants"}) {
      const auto [view, found] = q->NamedView(name, 0, round % 2 == 0);
      EXPECT_TRUE(found);
      for (const ViewGroup& g : view.Groups) {
        for (const store::Item* item : g.Items) {
          EXPECT_NE(std::find(view.Items.begin(), view.Items.end(), item),
                    view.Items.end());
        }
      }
    }
    // A line is at the top or one below the listed line it names.
    for (bool closed : {false, true}) {
      for (const OutlineNode& n : q->Outline(closed)) {
        if (n.ParentID.empty()) {
          EXPECT_EQ(n.Depth, 0);
        } else {
          EXPECT_GE(n.Depth, 1);
        }
        EXPECT_GE(n.Counts.Shown, 0);
        if (closed) {
          EXPECT_EQ(n.Counts.HiddenClosed, 0);
        }
      }
    }
    for (const SectionInfo& s : q->Sections()) {
      (void)q->ProjectView(s.ID);
      EXPECT_EQ(q->SectionView(s.ID).second, !s.ID.empty());
      (void)q->HoldsOpenProject(s.ID);
    }
    EXPECT_EQ(q->ProjectList(true).size(), q->ProjectsInFileOrder().size());
    EXPECT_LE(q->ProjectsIncluding(false).size(), q->ProjectList(false).size());
  }
}

}  // namespace
}  // namespace zorvil::taskquery
