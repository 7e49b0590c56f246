/*
 * Checks the record vocabulary by running its lookups over whole tables: known keys and states
 * must round-trip through their names, while near misses must find nothing. The index test covers
 * duplicate and unknown keys, and the date test separates the digit layout from days that exist.
 */
#include "record/schema.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::record {
namespace {

TEST(SchemaTest, EveryKeyNameFindsItsKeyAndNearMissesFindNone) {
  for (size_t k = 0; k < kKeyCount; ++k) {
    const Key key = static_cast<Key>(k);
    EXPECT_EQ(KeyOf(KeyName(key)), key) << KeyName(key);
    std::string name(KeyName(key));
    for (std::string miss : {name + "s", name.substr(1), "_" + name}) {
      EXPECT_FALSE(KeyOf(miss)) << miss;
    }
    // Upper-casing lowers the first byte by 32, which moves Slot's sum by 32 * 28 = 896, a
    // multiple of 64. The name lands in its original slot, so only KeyOf's full comparison can
    // reject it.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    EXPECT_FALSE(KeyOf(name)) << name;
  }
  // The empty text must return before its first and last bytes are read; the explicit length 3
  // keeps the NUL in the last text.
  for (std::string_view other :
       std::vector<std::string_view>{"", "x", "typf", "lid", "Type", "line\n",
                                     std::string_view("id\0", 3)}) {
    EXPECT_FALSE(KeyOf(other)) << other;
  }
  EXPECT_TRUE(IsCanonicalKey(Key::kUpdated));
  EXPECT_FALSE(IsCanonicalKey(Key::kLine));
  EXPECT_FALSE(IsCanonicalKey(Key::kVersion));
}

TEST(SchemaTest, FieldIndexKeepsTheFirstFieldOfEachKey) {
  const std::vector<json::Field> fields = {
      {"title", "\"a\""}, {"zeta", "1"}, {"title", "\"b\""}, {"id", ""}};
  const FieldIndex index(fields);
  EXPECT_EQ(index[Key::kTitle], "\"a\"");
  EXPECT_EQ(index[Key::kID], "");  // present, empty
  EXPECT_FALSE(index[Key::kType]);
  EXPECT_TRUE(index.HasUnknownKeys());
  // `line` and `version` lie outside the canonical order but are still known.
  EXPECT_FALSE(FieldIndex({{"line", "3"}, {"version", "2"}}).HasUnknownKeys());
}

// PROPOSED is a task state yet neither open nor closed, so IsOpenState and IsClosedState are not
// opposites.
TEST(SchemaTest, StatesSplitIntoProposedOpenAndClosed) {
  struct {
    std::string_view Text;
    bool Task, Open, Closed;
  } cases[] = {
      {"PROPOSED", true, false, false}, {"INBOX", true, true, false},
      {"TODO", true, true, false},      {"NEXT", true, true, false},
      {"WAITING", true, true, false},   {"DONE", true, false, true},
      {"CANCELLED", true, false, true}, {"done", false, false, false},
      {"", false, false, false},        {"TODO ", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTaskState(c.Text), c.Task) << c.Text;
    EXPECT_EQ(IsOpenState(c.Text), c.Open) << c.Text;
    EXPECT_EQ(IsClosedState(c.Text), c.Closed) << c.Text;
  }
  for (std::string_view name : kStateNames) {
    EXPECT_EQ(StateName(*StateOf(name)), name);
  }
}

TEST(SchemaTest, DateShapeAndRealDates) {
  struct {
    std::string_view Text;
    bool Shape, Date;
  } cases[] = {
      {"2024-02-29", true, true},   {"2023-02-29", true, false},
      {"2024-02-30", true, false},  {"0000-01-01", true, true},
      {"9999-12-31", true, true},   {"2024-00-10", true, false},
      {"2024-1-01", false, false},  {"2024/01/01", false, false},
      {"2024-0a-01", false, false}, {"2024-01-0 ", false, false},
  };
  // 2023-02-29 passes the shape and fails as a date, since 2023 is no leap year; year 0000 is
  // accepted.
  for (const auto& c : cases) {
    EXPECT_EQ(IsDateShape(c.Text), c.Shape) << c.Text;
    EXPECT_EQ(IsDate(c.Text), c.Date) << c.Text;
  }
}

}  // namespace
}  // namespace zorvil::record
