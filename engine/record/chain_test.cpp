/*
 * Tests reading a chain link from a record and writing it as JSON. A table pairs raw field text
 * with the link it should give or with none; a second test checks the exact written text, then
 * feeds it back through the reader.
 */
#include "record/chain.h"

#include <string>

#include "gtest/gtest.h"

namespace zorvil::record {
namespace {

// Field values are raw JSON text, which is why the id carries its own quotes. The chain text goes
// in unchecked, so malformed input such as "{" reaches RecordChain too.
Record WithChain(std::string raw) {
  Record r;
  r.Fields.push_back({"id", "\"a1b2c3d4\""});
  r.Fields.push_back({"chain", std::move(raw)});
  return r;
}

// The number rows pin down that delay_days must be written as a plain integer that fits int64_t:
// 1.5, 1e3, 1.0 and the twenty-digit value are refused, while -3 passes since no range is
// enforced.
TEST(RecordChain, ReadsOrRefuses) {
  struct Case {
    const char* Raw;
    std::optional<ChainLink> Want;
  } cases[] = {
      {R"({"delay_days":2,"active":true})", ChainLink{"", 2, true, true}},
      {R"({"next_id":"b","delay_days":-3,"active":false,"repeating":false})",
       ChainLink{"b", -3, false, false}},
      {R"({ "active" : false , "delay_days" : 0 , "next_id" : "b" })",
       ChainLink{"b", 0, false, true}},
      {R"({"delay_days":1,"delay_days":4,"active":true})",
       ChainLink{"", 4, true, true}},
      {R"({"next_id":"a1b2c3d4","active":true})", std::nullopt},
      {R"({"next_id":"a","delay_days":0,"active":true,"note":"x"})",
       std::nullopt},
      {R"({"next_id":null,"delay_days":0,"active":false})", std::nullopt},
      {R"({"delay_days":0,"active":false,"repeating":null})", std::nullopt},
      {R"({"delay_days":1.5,"active":true})", std::nullopt},
      {R"({"delay_days":1e3,"active":true})", std::nullopt},
      {R"({"delay_days":1.0,"active":true})", std::nullopt},
      {R"({"delay_days":"1","active":true})", std::nullopt},
      {R"({"delay_days":1,"active":"yes"})", std::nullopt},
      {R"({"delay_days":1,"active":true,"next_id":7})", std::nullopt},
      {R"({"Delay_days":1,"active":true})", std::nullopt},
      {R"({"delay_days":99999999999999999999,"active":true})", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Raw);
    const std::optional<ChainLink> got = RecordChain(WithChain(c.Raw));
    // A mismatch must end the test here, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->NextID, c.Want->NextID);
    EXPECT_EQ(got->DelayDays, c.Want->DelayDays);
    EXPECT_EQ(got->Active, c.Want->Active);
    EXPECT_EQ(got->Repeating, c.Want->Repeating);
  }
  EXPECT_FALSE(RecordChain(Record{}).has_value());
}

TEST(ChainLink, JSON) {
  EXPECT_EQ(
      (ChainLink{"", 0, false, false}).JSON(),
      R"({"next_id":"","delay_days":0,"active":false,"repeating":false})");
  // The quote in the id exercises escaping, and -2 a negative delay.
  const ChainLink link{"a\"b", -2, true, true};
  EXPECT_EQ(
      link.JSON(),
      R"({"next_id":"a\"b","delay_days":-2,"active":true,"repeating":true})");
  // What is written reads back the same.
  const std::optional<ChainLink> back = RecordChain(WithChain(link.JSON()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->NextID, "a\"b");
  EXPECT_EQ(back->DelayDays, -2);
}

}  // namespace
}  // namespace zorvil::record
