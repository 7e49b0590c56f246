#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "check/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

TEST(NewerValueTest, Recur) {
  EXPECT_FALSE(NewerValue("recur", R"("+1w")"));
  EXPECT_FALSE(NewerValue("recur", R"("w:mon,fri")"));
  EXPECT_TRUE(NewerValue("recur", R"("+1W")"));
  EXPECT_TRUE(NewerValue("recur", R"("x:every~2!")"));
  EXPECT_FALSE(NewerValue("recur", R"("+1 W")"));
  EXPECT_FALSE(NewerValue("recur", R"("")"));
  EXPECT_FALSE(NewerValue("recur", "5"));
  EXPECT_FALSE(NewerValue("recur", "null"));
  EXPECT_TRUE(
      NewerValue("recur", absl::StrCat("\"", std::string(128, 'Q'), "\"")));
  EXPECT_FALSE(
      NewerValue("recur", absl::StrCat("\"", std::string(129, 'Q'), "\"")));
}

TEST(NewerValueTest, LeadAndOtherFields) {
  EXPECT_TRUE(NewerValue("lead", R"("03d")"));
  EXPECT_TRUE(NewerValue("lead", R"("3q")"));
  EXPECT_FALSE(NewerValue("lead", R"("3d")"));
  EXPECT_FALSE(NewerValue("lead", R"("3 d")"));
  EXPECT_FALSE(NewerValue("title", R"("3q")"));
  EXPECT_FALSE(NewerValue("deadline", R"("+1W")"));
}

TEST(RecordNewerFieldsTest, InFieldOrder) {
  auto fields = [](const std::string& line) {
    return record::Parse(line).Records.at(0).Fields;
  };
  EXPECT_THAT(RecordNewerFields(fields(R"({"lead":"03d","recur":"+1W"})")),
              ElementsAre("recur", "lead"));
  EXPECT_THAT(RecordNewerFields(fields(R"({"lead":"03d","recur":null})")),
              ElementsAre("lead"));
  EXPECT_THAT(RecordNewerFields(fields(R"({"lead":"3d","recur":"+1w"})")),
              IsEmpty());
}

TEST(NewerValueRefusalTest, Text) {
  EXPECT_EQ(NewerValueRefusal("lead", R"("03d")", "Pay \"rent\"", "change it"),
            "lead \"03d\" on \"Pay \\\"rent\\\"\" was written by a newer "
            "Zorvil; upgrade Zorvil to change it (nothing was written)");
}

std::vector<record::Record> Records(const std::vector<std::string>& lines) {
  return record::Parse(Library(lines)).Records;
}

std::string Task(const std::string& state, const std::string& extra) {
  return absl::StrCat(R"({"type":"task","id":"a1b2c3d4","state":")", state,
                      R"(","title":"Rent")", extra, "}");
}

TEST(NewerValueProblemTest, CompletingANewerRepeat) {
  const std::string recur = R"(,"recur":"+1W","scheduled":"2024-05-01")";
  std::vector<record::Record> before = Records({Task("TODO", recur)});
  EXPECT_THAT(
      NewerValueProblem(before, Records({Task("DONE", recur)})),
      Optional(Entry{2,
                     "recur \"+1W\" on \"Rent\" was written by a newer "
                     "Zorvil; upgrade Zorvil to complete it (nothing was "
                     "written)"}));
  // Already done: no completion.
  EXPECT_EQ(
      NewerValueProblem(Records({Task("DONE", recur)}),
                        Records({Task("DONE", recur + R"(,"body":"x")")})),
      std::nullopt);
  // Other fields may change.
  EXPECT_EQ(NewerValueProblem(before, Records({Task("NEXT", recur)})),
            std::nullopt);
  // Deleting the task is not this guard's concern.
  EXPECT_EQ(NewerValueProblem(before, Records({})), std::nullopt);
}

TEST(NewerValueProblemTest, ChangingANewerLead) {
  const std::string lead = R"(,"lead":"03d","deadline":"2024-05-01")";
  std::vector<record::Record> before = Records({Task("TODO", lead)});
  const std::string refusal =
      "lead \"03d\" on \"Rent\" was written by a newer Zorvil; upgrade Zorvil "
      "to change it (nothing was written)";
  EXPECT_EQ(NewerValueProblem(
                before, Records({Task("TODO", lead + R"(,"title":"Rent!")")})),
            std::nullopt);
  // The same text with other escapes is no change.
  EXPECT_EQ(NewerValueProblem(
                before, Records({Task("TODO", R"(,"lead":"\u0030\u0033d")")})),
            std::nullopt);
  EXPECT_THAT(NewerValueProblem(before, Records({Task("TODO", "")})),
              Optional(Entry{2, refusal}));
  EXPECT_THAT(
      NewerValueProblem(before, Records({Task("TODO", R"(,"lead":"3d")")})),
      Optional(Entry{2, refusal}));
  EXPECT_THAT(
      NewerValueProblem(before, Records({Task("TODO", R"(,"lead":null)")})),
      Optional(Entry{2, refusal}));
  // Completing a task with only a newer lead changes nothing guarded.
  EXPECT_EQ(NewerValueProblem(before, Records({Task("DONE", lead)})),
            std::nullopt);
}

TEST(NewerValueProblemTest, LaterBeforeRecordWinsAndLineIsAfters) {
  std::vector<record::Record> before = Records(
      {Task("TODO", R"(,"lead":"03d")"), Task("TODO", R"(,"lead":"04d")")});
  std::vector<record::Record> after = Records(
      {R"({"type":"section","id":"0000000f","title":"S"})",
       Task("TODO", R"(,"lead":"04d")"), Task("TODO", R"(,"lead":"03d")")});
  EXPECT_THAT(NewerValueProblem(before, after),
              Optional(Entry{4,
                             "lead \"04d\" on \"Rent\" was written by a newer "
                             "Zorvil; upgrade Zorvil to change it (nothing "
                             "was written)"}));
}

}  // namespace
}  // namespace zorvil::check
