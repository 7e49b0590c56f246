/*
 * Exercises the hand-over of a prepared copy from one write to the next: `PrepareNextCopy` fills
 * the one shared slot, and `TakeNextCopy` or `DropNextCopy` empties it, hit or miss. The slot is
 * process-wide, so each test leaves it empty for the next.
 */
#include "store/next_copy.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::store::internal {
namespace {

std::shared_ptr<const record::Result> parseOfTwo() {
  return std::make_shared<const record::Result>(record::Parse(
      "{\"type\":\"task\",\"id\":\"0000000a\",\"title\":\"Water\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000b\",\"title\":\"Feed\"}\n"));
}

TEST(NextCopy, IsTakenOnceByAWriteOverTheRecordsCopied) {
  const std::shared_ptr<const record::Result> parse = parseOfTwo();
  std::optional<std::vector<record::Record>> copy;
  // A copy the pool has not begun is refused and dropped by the take, so each try has to prepare a
  // new one.
  for (int tries = 0; tries < 1000 && !copy; ++tries) {
    PrepareNextCopy(parse);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    copy = TakeNextCopy(parse->Records);
  }
  ASSERT_TRUE(copy.has_value());
  ASSERT_EQ(copy->size(), parse->Records.size());
  for (size_t i = 0; i < copy->size(); ++i) {
    EXPECT_TRUE(record::DumpRecord((*copy)[i]).value() ==
                record::DumpRecord(parse->Records[i]).value());
    // Equal text at different addresses shows that the records were cloned, not shared.
    EXPECT_NE(&(*copy)[i].Fields, &parse->Records[i].Fields);
  }
  // The copy is changed by its write, so it is not handed out again.
  EXPECT_FALSE(TakeNextCopy(parse->Records).has_value());
}

TEST(NextCopy, IsNotTakenForOtherRecordsNorOnceDropped) {
  const std::shared_ptr<const record::Result> parse = parseOfTwo();
  const std::shared_ptr<const record::Result> same_bytes = parseOfTwo();
  PrepareNextCopy(parse);
  // Gives the pool time to finish, so that the miss below is about a copy already made.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Records of equal bytes elsewhere are not the records copied; the copy
  // goes with the miss.
  EXPECT_FALSE(TakeNextCopy(same_bytes->Records).has_value());
  EXPECT_FALSE(TakeNextCopy(parse->Records).has_value());
  PrepareNextCopy(parse);
  // True however far the pool has got, since the slot is filled before `PrepareNextCopy` returns.
  EXPECT_TRUE(DropNextCopy());
  EXPECT_FALSE(DropNextCopy());
  EXPECT_FALSE(TakeNextCopy(parse->Records).has_value());
}

}  // namespace
}  // namespace zorvil::store::internal
