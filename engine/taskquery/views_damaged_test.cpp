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

TEST(DamagedViewsTest, EveryViewIsAnswered) {
  std::mt19937 rng(20240511);
  const temporal::Context context = testing::ContextAt(
      testing::At("Europe/Paris", 2024, 5, 10, 9, 0), "Europe/Paris");
  for (int round = 0; round < 300; ++round) {
    const int count = 2 + static_cast<int>(rng() % 30);
    auto q = New(testing::DamagedSnapshot(rng, count), context, {});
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
