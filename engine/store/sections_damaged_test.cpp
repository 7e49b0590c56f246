// The previews the application runs on snapshot records without the lock,
// on damaged outlines: unknown and repeated ids, parents of any JSON type,
// subtrees out of order.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "record/record.h"
#include "store/sections.h"
#include "gtest/gtest.h"

namespace zorvil::store {
namespace {

// Both bounds of the distribution are inclusive, hence size() - 1; `from` must hold something,
// since for an empty list that difference wraps round.
std::string Pick(std::mt19937 &rng, const std::vector<std::string> &from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

TEST(SectionsDamagedTest, PreviewsOfRandomOutlines) {
  // Raw JSON texts: 7 and null make ids and parents that are not strings. Up to twelve records
  // draw from seven ids, so repeats, self-parents and children ahead of their parents all turn up.
  const std::vector<std::string> ids = {R"("00000001")", R"("00000002")",
                                        R"("00000003")", R"("00000004")",
                                        R"("")",         "7",
                                        "null"};
  const std::vector<std::string> titles = {
      R"("Projects")", R"("Home")", R"("home")", R"("Next")",
      R"("\u0000")",   "1",         "null"};
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(20251218);
  for (int round = 0; round < 2000; ++round) {
    std::vector<record::Record> records;
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) {
      record::Record r;
      r.Set("type", rng() % 4 == 0 ? R"("task")" : R"("section")");
      if (rng() % 6 != 0)
        r.Set("id", Pick(rng, ids));
      if (rng() % 2 == 0)
        r.Set("parent", Pick(rng, ids));
      if (rng() % 6 != 0)
        r.Set("title", Pick(rng, titles));
      if (rng() % 2 == 0)
        r.Set("role", R"("project")");
      if (rng() % 10 == 0)
        r.Set("state", R"("DONE")");
      records.push_back(std::move(r));
    }
    for (const char *area : {"00000001", "00000002", "00000003", ""}) {
      PlaceAllPlan plan = PlanPlaceAll(records, area);
      if (plan.Refusal) {
        // A plan is either a refusal or a list of ids. All the problems go into one message, hence
        // exactly one error however damaged the outline is.
        EXPECT_TRUE(plan.IDs.empty());
        EXPECT_EQ(plan.Refusal->Errors.size(), 1u);
      }
      for (size_t index : PlainListsInArea(records, area)) {
        ASSERT_LT(index, records.size());
      }
      (void)SectionArchiveRefusal(records, area);
    }
  }
}

} // namespace
} // namespace zorvil::store
