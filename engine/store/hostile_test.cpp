// Library files as a hand edit, a sync folder or another program may leave
// them: values nested far deeper than the writer goes, numbers it cannot
// write. Each must be a finding on its own line, never a crash, and never a
// library that reads but cannot be written.
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "store/changeset.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using ::testing::Contains;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

std::string Nested(int levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) +
         std::string(levels, ']');
}

// Lines 1 and 2 are the meta record and the Inbox; line 3 is the task
// line `bad`; line 4 is a plain task to write to.
std::string LibraryWith(const std::string& bad) {
  return std::string(kMeta) + kInbox + bad + TaskLine("000000b1", "Plain");
}

MutationResult RetitlePlain(const Library& lib) {
  Changeset changeset;
  changeset.ID = "000000b1";
  changeset.Changes = {{"title", PatchValue::OfText("Renamed")}};
  changeset.Today = "2025-03-05";
  return ApplyChangeset(lib.store(), changeset);
}

Entry LiveError(int64_t line, std::string message) {
  return Entry{std::string(kSourceLive), line, std::move(message)};
}

TEST(HostileValues, DeepNestingIsAFindingOnItsLineInEveryField) {
  // About 10,000 levels in 20 KB: enough to overflow any reader that
  // recurses once per level.
  const std::string deep = Nested(10000);
  for (const std::string key :
       {"title", "state", "priority", "recur", "lead", "scheduled_time",
        "deadline_time", "links", "delegation", "checklist", "ranks",
        "proposed_by", "chain", "tags", "parent", "id", "surprise"}) {
    SCOPED_TRACE(key);
    Library lib;
    lib.WriteLive(LibraryWith(
        TaskLine("000000a1", "Deep", absl::StrCat(",\"", key, "\":", deep))));
    absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(read.ok()) << read.status();
    EXPECT_EQ(read->Status, ReadStatus::kStoreInvalid);
    EXPECT_THAT(read->Errors,
                Contains(LiveError(3, absl::StrCat("JSON nested too deeply at "
                                                   "key \"",
                                                   key, "\""))));
    // Unchecked, a value the revisions read cannot be worked out: an
    // error, not a crash.
    const bool revised = key != "checklist" && key != "ranks" &&
                         key != "proposed_by" && key != "chain" &&
                         key != "tags" && key != "surprise";
    EXPECT_EQ(lib.store().ReadSnapshot(true).ok(), !revised);
    EXPECT_EQ(RetitlePlain(lib).Status, MutationStatus::kStoreInvalid);
  }
}

TEST(HostileValues, NestingCountsFromTheFieldsOwnValue) {
  // Inside an object the writer checks each member on its own; the field
  // as a whole may still not nest past the limit.
  const int limit = json::kMaxDecodeDepth;
  const struct {
    std::string Value;
    bool Valid;
  } cases[] = {
      {Nested(limit), true},
      {Nested(limit + 1), false},
      {absl::StrCat("{\"kind\":\"human\",\"x\":", Nested(limit - 1), "}"),
       true},
      {absl::StrCat("{\"kind\":\"human\",\"x\":", Nested(limit), "}"), false},
      {absl::StrCat("[\"a\",{\"b\":", Nested(limit - 2, "1"), "}]"), true},
      {absl::StrCat("[\"a\",{\"b\":", Nested(limit - 1, "1"), "}]"), false},
  };
  for (const auto& c : cases) {
    for (const std::string key : {"delegation", "surprise"}) {
      SCOPED_TRACE(absl::StrCat(key, " ", c.Value.substr(0, 40)));
      Library lib;
      lib.WriteLive(LibraryWith(TaskLine(
          "000000a1", "Deep", absl::StrCat(",\"", key, "\":", c.Value))));
      absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
      ASSERT_TRUE(read.ok()) << read.status();
      const Entry finding = LiveError(
          3, absl::StrCat("JSON nested too deeply at key \"", key, "\""));
      if (c.Valid) {
        EXPECT_THAT(read->Errors, ::testing::Not(Contains(finding)));
      } else {
        EXPECT_THAT(read->Errors, Contains(finding));
      }
      if (key == "surprise") {
        // Only the unknown key's warning otherwise: the library reads and
        // takes writes.
        EXPECT_EQ(read->Status,
                  c.Valid ? ReadStatus::kOK : ReadStatus::kStoreInvalid);
        EXPECT_EQ(
            RetitlePlain(lib).Status,
            c.Valid ? MutationStatus::kOK : MutationStatus::kStoreInvalid);
      }
    }
  }
}

TEST(HostileValues, ValuesTheWriterRefusesAreFindingsSoWritesNameThem) {
  // Before, each validated with only a warning and every write answered
  // "invalid" with the writer's message.
  const struct {
    std::string Extra;
    std::string Message;
  } cases[] = {
      {",\"surprise\":1e400",
       "Infinity not allowed in JSON at key \"surprise\""},
      {",\"surprise\":-1.5E+999",
       "Infinity not allowed in JSON at key \"surprise\""},
      {",\"surprise\":[1,{\"inner\":2e308}]",
       "Infinity not allowed in JSON at key \"inner\""},
      {",\"surprise\":" + Nested(1001),
       "JSON nested too deeply at key \"surprise\""},
      // Dropped by the writer, but read by the revisions.
      {",\"scheduled_time\":{\"local\":\"09:00\",\"timezone\":\"UTC\","
       "\"extra\":1e999}",
       "Infinity not allowed in JSON at key \"extra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Extra.substr(0, 60));
    Library lib;
    lib.WriteLive(LibraryWith(TaskLine("000000a1", "Odd", c.Extra)));
    absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(read.ok()) << read.status();
    EXPECT_EQ(read->Status, ReadStatus::kStoreInvalid);
    EXPECT_THAT(read->Errors, Contains(LiveError(3, c.Message)));
    const std::string before = *lib.Live();
    const MutationResult write = RetitlePlain(lib);
    EXPECT_EQ(write.Status, MutationStatus::kStoreInvalid);
    EXPECT_THAT(write.Errors, Contains(c.Message));
    EXPECT_EQ(*lib.Live(), before);
  }
}

TEST(HostileValues, NumbersTheWriterKeepsAreNoFinding) {
  // Long integers are written as they are; tiny numbers read as zero.
  Library lib;
  lib.WriteLive(LibraryWith(TaskLine(
      "000000a1", "Odd",
      absl::StrCat(",\"surprise\":[", std::string(400, '9'), ",1e-400,-0]"))));
  absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok()) << read.status();
  EXPECT_EQ(read->Status, ReadStatus::kOK);
  EXPECT_EQ(RetitlePlain(lib).Status, MutationStatus::kOK);
}

}  // namespace
}  // namespace zorvil::store
