// Kinds and problems of damaged outlines: random parents (missing, unknown,
// cyclic, non-string), roles and titles of any JSON type, repeated ids.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "outline/outline.h"
#include "record/record.h"
#include "gtest/gtest.h"

namespace zorvil::outline {
namespace {

// The distribution includes both ends, so from must not be empty: size() - 1 would wrap around.
std::string Pick(std::mt19937 &rng, const std::vector<std::string> &from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

TEST(OutlineDamagedTest, RandomOutlinesClassifyEverySection) {
  // So few ids for up to twelve records make repeated ids, self-parents and cycles common.
  const std::vector<std::string> ids = {R"("00000001")", R"("00000002")",
                                        R"("00000003")", R"("00000004")",
                                        R"("")",         "7",
                                        "null"};
  // Some titles differ only in case or outer blanks, such as "Home" and "home", so that name
  // clashes come up.
  const std::vector<std::string> titles = {R"("Inbox")",
                                           R"(" projects ")",
                                           R"("Home")",
                                           R"("home")",
                                           R"("Someday / Maybe")",
                                           R"("\u00a0")",
                                           R"("\ud7ff")",
                                           "1",
                                           "null",
                                           R"(["x"])",
                                           R"("\u0000")"};
  const std::vector<std::string> roles = {R"("project")", R"("Project")",
                                          "true", "{}", R"("")"};
  // The fixed seed lets a failing round be reproduced with the same standard library.
  std::mt19937 rng(20251218);
  for (int round = 0; round < 2000; ++round) {
    std::vector<record::Record> records;
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) {
      record::Record r;
      r.Set("type", rng() % 5 == 0 ? R"("task")" : R"("section")");
      if (rng() % 6 != 0)
        r.Set("id", Pick(rng, ids));
      if (rng() % 2 == 0)
        r.Set("parent", Pick(rng, ids));
      // Drawn after the parent above so that it can take the place of an id already chosen.
      if (rng() % 8 == 0)
        r.Set("parent", "false");
      if (rng() % 6 != 0)
        r.Set("title", Pick(rng, titles));
      if (rng() % 2 == 0)
        r.Set("role", Pick(rng, roles));
      // Problems reports nothing once a record has this key, so it is kept rare: even among twelve
      // records, about 74% of rounds have none (0.975 to the twelfth power).
      if (rng() % 40 == 0)
        r.Set("archived", "null");
      records.push_back(std::move(r));
    }
    const KindMap kinds = Kinds(records);
    for (const record::Record &r : records) {
      if (r.String("type") != "section")
        continue;
      // Sections whose ids read the same share one entry, so presence is checked here rather than
      // a count.
      ASSERT_TRUE(kinds.contains(r.String("id")));
    }
    const std::string root = RootID(records);
    // Counts sections at any depth, since a nested one can carry the root's id too.
    int sharing_root_id = 0;
    for (const record::Record &r : records) {
      sharing_root_id +=
          r.String("type") == "section" && r.String("id") == root;
    }
    // A later section with the same id is the one classified.
    if (!root.empty() && sharing_root_id == 1) {
      EXPECT_EQ(kinds.at(root), kProjectsRoot);
    }
    const auto problems = Problems(records);
    for (const auto &[key, message] : problems) {
      EXPECT_TRUE(key.rfind("placement:", 0) == 0 ||
                  key.rfind("title:", 0) == 0)
          << key;
      EXPECT_FALSE(message.empty());
    }
    // With the records as their own base, every problem was already there, so the empty sides play
    // no part.
    EXPECT_TRUE(NewProblems(records, records, {}, {}).empty());
  }
}

} // namespace
} // namespace zorvil::outline
