/*
 * Checks that unwritableOrUnchanged gives the same verdict as rendering the records before and
 * after with record::Dump and comparing the texts. Each test writes a live file, parses the
 * planned text into records and calls the function under the store's exclusive lock. A returned
 * result stops the write as "invalid" or "no_change"; an empty optional lets it go ahead.
 */
#include "store/write_frame.h"

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::TaskLine;

std::vector<record::Record> RecordsIn(const std::string& text) {
  return record::Parse(text).Records;
}

// The no-change test must answer as comparing the two rendered files
// would, without rendering the records a plan left alone.
TEST(UnwritableOrUnchangedTest, AnswersAsTheRenderedTextsCompare) {
  testing::Library lib;
  const std::string base = std::string(kMeta) + kInbox +
                           TaskLine("0000000a", "Pay rent") +
                           TaskLine("0000000b", "Call mum");
  lib.WriteLive(base);
  const Store store = lib.store();
  // The brackets balance, so the record's only trouble is its depth: record::Dump refuses it,
  // which makes the last case unwritable and not merely changed.
  const std::string deep = std::string(1500, '[') + std::string(1500, ']');
  const struct {
    const char* Name;
    std::string Planned;
    std::string Want;  // status, or "" to go on and write
  } cases[] = {
      {"the same records", base, "no_change"},
      {"values written differently that render alike",
       std::string(kMeta) + kInbox +
           "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"00000001\","
           "\"title\":\"Pay \\u0072ent\",\"state\":\"TODO\"}\n" +
           TaskLine("0000000b", "Call mum"),
       "no_change"},
      {"one title changed",
       std::string(kMeta) + kInbox + TaskLine("0000000a", "Pay rent") +
           TaskLine("0000000b", "Call dad"),
       ""},
      {"a record fewer",
       std::string(kMeta) + kInbox + TaskLine("0000000a", "Pay rent"), ""},
      {"a record more", base + TaskLine("0000000c", "Water plants"), ""},
      {"keys in another order",
       std::string(kMeta) + kInbox +
           "{\"id\":\"0000000a\",\"type\":\"task\",\"parent\":\"00000001\","
           "\"title\":\"Pay rent\",\"state\":\"TODO\"}\n" +
           TaskLine("0000000b", "Call mum"),
       "no_change"},
      {"an unwritable record",
       base + TaskLine("0000000c", "x", ",\"x\":" + deep), "invalid"},
  };
  const std::vector<record::Record> before = RecordsIn(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<record::Record> planned = RecordsIn(c.Planned);
    // What comparing the whole texts says.
    absl::StatusOr<std::string> text = record::Dump(planned);
    // The planned text's status is tested before it is read, so an unwritable plan is "invalid"
    // even though it also differs from the base. Equal texts give "no_change" and differing ones
    // the empty string.
    const std::string expected =
        !text.ok() ? "invalid"
                   : (*text == *record::Dump(before) ? "no_change" : "");
    // Holds the table itself to the reference answer first, so a wrong row ends the test here and
    // is not blamed on the function.
    ASSERT_EQ(expected, c.Want);
    std::optional<MutationResult> stop =
        testing::UnderExclusiveLock(store, [&](const ExclusiveLockHeld& lock) {
          return unwritableOrUnchanged(store, lock, before, planned,
                                       MutationSummary());
        });
    EXPECT_EQ(stop ? StatusText(stop->Status) : "", c.Want);
    // The caller must see the message record::Dump gives for the same records, once and unaltered.
    if (stop && stop->Status == "invalid") {
      ASSERT_EQ(stop->Errors.size(), 1u);
      EXPECT_EQ(stop->Errors[0], text.status().message());
    }
    if (stop && stop->Status == "no_change") {
      // A write that changes nothing still hands back a snapshot to read from.
      EXPECT_NE(stop->ReadSnapshot, nullptr);
    }
  }
}

// With several unwritable records, the first in file order is reported,
// as the writer would.
TEST(UnwritableOrUnchangedTest, TheFirstUnwritableRecordIsReported) {
  testing::Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox);
  const Store store = lib.store();
  std::string text = std::string(kMeta) + kInbox;
  for (int i = 0; i < 3000; ++i) {
    // Records 1700 and 2900 are both nested 1200 deep, and only their key names differ. The key in
    // the error therefore tells which of the two was reported, and "second" would mean that file
    // order was lost.
    const std::string key = i == 1700 ? "first" : i == 2900 ? "second" : "";
    text += key.empty()
                ? TaskLine("0000000a", "t")
                : TaskLine("0000000a", "t",
                           ",\"" + key + "\":" + std::string(1200, '[') +
                               std::string(1200, ']'));
  }
  std::optional<MutationResult> stop =
      testing::UnderExclusiveLock(store, [&](const ExclusiveLockHeld& lock) {
        return unwritableOrUnchanged(store, lock,
                                     RecordsIn(std::string(kMeta) + kInbox),
                                     RecordsIn(text), MutationSummary());
      });
  ASSERT_TRUE(stop.has_value());
  ASSERT_EQ(stop->Errors.size(), 1u);
  EXPECT_EQ(stop->Errors[0], "JSON nested too deeply at key \"first\"");
}

}  // namespace
}  // namespace zorvil::store::internal
