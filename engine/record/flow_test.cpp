/*
 * Checks the strict reading of flows, origins and weather holds through their public functions,
 * and the JSON they are written back as. The flow table compares exact messages, so it pins both
 * the wording and which check answers first when a text breaks several rules. TwoSteps supplies a
 * flow that parses with a plain edge, letting a case alter one spot; With supplies a record
 * carrying a single raw field for the two Record functions.
 */
#include "record/flow.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::record {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives "" for success; that can't be confused with a failure, as every message ParseFlow returns
// has text.
std::string FlowError(std::string_view text) {
  const absl::StatusOr<Flow> f = ParseFlow(text);
  return f.ok() ? "" : std::string(f.status().message());
}

// A two-step flow whose first step is current; `extra` goes into step a.
std::string TwoSteps(const std::string& edge, const std::string& extra = "") {
  // Both arguments are pasted in as raw JSON. An empty edge leaves "next":[], and extra must bring
  // its own leading comma because it follows the closing bracket. Step b omits next, max_open and
  // checklist, so the cases built here also read a step with defaults.
  return R"({"current_id":"a","steps":[{"id":"a","title":"First","next":[)" +
         edge + "]" + extra + R"(},{"id":"b","title":"Second"}]})";
}

TEST(ParseFlow, FixtureTable) {
  // One message answers every failure to decode: broken JSON, text after the value, an unknown
  // member or a wrong type. So 1.5 days gives this one, while -1 days, a readable integer, gives
  // kDelay.
  const std::string kShape = "expected a flow with current_id and steps";
  const std::string kIds = "give each follow-up step a distinct nonblank id";
  // The \n in the title case is a JSON escape inside a raw C++ string, so the line break exists
  // only after decoding; the \r in the checklist case works alike.
  const std::string kTitle = "each follow-up needs a single-line title";
  // Also expected where extra repeats next as null: that empties the list the edge was read into,
  // leaving the current step without a follow-up.
  const std::string kCurrent =
      "the current step must have at least one follow-up";
  const std::string kDelay =
      "delay_days must be a nonnegative number of days in the calendar";
  const std::string kWeather =
      "weather needs a numeric city id and clear, dry, rain, snow or frost";
  const std::string kChecklist =
      "checklist items must each contain one nonblank line";
  struct Case {
    std::string Text;
    std::string Want;  // "" for a flow that parses
  } cases[] = {
      {TwoSteps(R"({"id":"b","delay_days":1})"), ""},
      {TwoSteps(R"({"id":"a","delay_days":0})"), ""},  // a loop is fine here
      {"null", kCurrent},
      {"{}", kCurrent},
      {R"({"current_id":"x","steps":[{"id":"a","title":"A","next":[{"id":"a"}]}]})",
       kCurrent},
      {TwoSteps(""), kCurrent},
      {TwoSteps(R"({"id":"b"})", R"(,"extra":1)"), kShape},
      {TwoSteps(R"({"id":"b","when":1})"), kShape},
      {TwoSteps(
           R"({"id":"b","weather":{"city":"1","condition":"rain","x":1}})"),
       kShape},
      {TwoSteps(R"({"id":"b"})") + " x", kShape},
      {TwoSteps(R"({"id":"b"})") + " {}", kShape},
      {TwoSteps(R"({"id":"b"})") + " \n", ""},
      {"", kShape},
      {"[]", kShape},
      {R"({"current_id":1,"steps":[]})", kShape},
      {TwoSteps(R"({"id":"b","delay_days":1.5})"), kShape},
      {TwoSteps(R"({"id":"b","delay_days":2e1})"), kShape},
      {TwoSteps(R"({"id":"b"})", R"(,"max_open":"3")"), kShape},
      {TwoSteps(R"({"id":"b"})", R"(,"checklist":[1])"), kShape},
      // Member names match ignoring case, as the other writers read them.
      {R"({"Current_ID":"a","STEPS":[{"ID":"a","Title":"A","Next":[{"Id":"a"}]}]})",
       ""},
      {R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"a"}]},{"id":" a","title":"B"}]})",
       kIds},
      {R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"a"}]},{"id":"a","title":"B"}]})",
       kIds},
      {R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"a"}]},{"title":"B"}]})",
       kIds},
      {R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"a"}]},{"id":"b","title":" "}]})",
       kTitle},
      {R"({"current_id":"a","steps":[{"id":"a","title":"A\nB","next":[{"id":"a"}]}]})",
       kTitle},
      {TwoSteps(R"({"id":"b"})", R"(,"max_open":-1)"),
       "max_open must be a nonnegative integer"},
      {TwoSteps(R"({"id":"b"})", R"(,"checklist":["ok",""])"), kChecklist},
      {TwoSteps(R"({"id":"b"})", R"(,"checklist":["a\rb"])"), kChecklist},
      {TwoSteps(R"({"id":"b"})", R"(,"checklist":null,"next":null)"), kCurrent},
      // The id checks of all steps come before any follow-up check.
      {R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"zz"}]},{"id":"","title":"B"}]})",
       kIds},
      {TwoSteps(R"({"id":"zz"})"), "a follow-up points to a missing step"},
      {TwoSteps(R"({"id":"b","delay_days":3652058})"), ""},
      {TwoSteps(R"({"id":"b","delay_days":3652059})"), kDelay},
      {TwoSteps(R"({"id":"b","delay_days":-1})"), kDelay},
      {TwoSteps(R"({"id":"b","weather":{"city":"42","condition":"snow"}})"),
       ""},
      {TwoSteps(R"({"id":"b","weather":null})"), ""},
      {TwoSteps(R"({"id":"b","weather":{}})"), kWeather},
      {TwoSteps(R"({"id":"b","weather":{"city":"Berlin","condition":"snow"}})"),
       kWeather},
      {TwoSteps(R"({"id":"b","weather":{"city":"-42","condition":"snow"}})"),
       kWeather},
      {TwoSteps(R"({"id":"b","weather":{"city":"42","condition":"Snow"}})"),
       kWeather},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlowError(c.Text), c.Want) << c.Text;
  }
}

TEST(ParseFlow, ResultAndEncoding) {
  // The flow, step a, its edge and the weather all list their members in another order than the
  // writer's, so the comparison below shows that output order doesn't follow the input.
  const absl::StatusOr<Flow> f = ParseFlow(
      R"({"steps":[{"checklist":["Pack"],"id":"a","max_open":2,"next":[{"delay_days":3,"id":"b","weather":{"condition":"dry","city":"7"}}],"title":"Go"},{"id":"b","title":"Back"}],"current_id":"a"})");
  ASSERT_TRUE(f.ok()) << f.status();
  EXPECT_EQ(f->CurrentID, "a");
  ASSERT_EQ(f->Steps.size(), 2u);
  EXPECT_EQ(f->Steps[0].MaxOpen, 2);
  EXPECT_THAT(f->Steps[0].Checklist, ElementsAre("Pack"));
  ASSERT_EQ(f->Steps[0].Next.size(), 1u);
  ASSERT_TRUE(f->Steps[0].Next[0].Weather.has_value());
  EXPECT_EQ(f->Steps[0].Next[0].Weather->City, "7");
  EXPECT_THAT(f->Steps[1].Next, IsEmpty());
  const std::string encoded = f->JSON();
  // Step b shows the defaults written out: next as [], max_open as 0 and checklist as [].
  EXPECT_EQ(
      encoded,
      R"({"current_id":"a","steps":[{"id":"a","title":"Go","next":[{"id":"b","delay_days":3,"weather":{"city":"7","condition":"dry"}}],"max_open":2,"checklist":["Pack"]},{"id":"b","title":"Back","next":[],"max_open":0,"checklist":[]}]})");
  // The encoding reads back to itself.
  const absl::StatusOr<Flow> again = ParseFlow(encoded);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->JSON(), encoded);
}

Record With(std::string key, std::string raw) {
  Record r;
  // The value is stored as raw JSON text, so a string value must carry its own quotes, as
  // "a1b2c3d4" does below.
  r.Fields.push_back({std::move(key), std::move(raw)});
  return r;
}

TEST(RecordFlowOrigin, StrictAndComplete) {
  const std::optional<FlowOrigin> o = RecordFlowOrigin(
      With("flow_origin", R"({"flow_id":"a1b2c3d4","step_id":"s1"})"));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->FlowID, "a1b2c3d4");
  EXPECT_EQ(o->StepID, "s1");
  EXPECT_EQ(o->JSON(), R"({"flow_id":"a1b2c3d4","step_id":"s1"})");
  // Two ways to fail: an unknown member, a bare string and a number for step_id stop the reading,
  // while an empty or missing step_id and null read without error and are refused for the empty
  // id.
  for (const char* raw : {R"({"flow_id":"a1b2c3d4","step_id":""})",
                          R"({"flow_id":"a1b2c3d4","step_id":"s1","extra":1})",
                          R"({"flow_id":"a1b2c3d4"})", "null", R"("a1b2c3d4")",
                          R"({"flow_id":"a","step_id":1})"}) {
    EXPECT_FALSE(RecordFlowOrigin(With("flow_origin", raw)).has_value()) << raw;
  }
  EXPECT_FALSE(RecordFlowOrigin(Record{}).has_value());
}

TEST(RecordWeatherHold, ValidHoldsOnly) {
  const std::optional<Weather> w = RecordWeatherHold(
      With("weather_hold", R"({"city":"2950159","condition":"frost"})"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->City, "2950159");
  EXPECT_EQ(w->JSON(), R"({"city":"2950159","condition":"frost"})");
  // The unknown note and the numeric city fail in reading; the others read and then fail Valid.
  // For null both strings stay empty. "4 2" shows that each character must be a digit.
  for (const char* raw : {R"({"city":"42","condition":"hail"})",
                          R"({"city":"","condition":"rain"})",
                          R"({"city":"4 2","condition":"rain"})",
                          R"({"city":"42","condition":"rain","note":"x"})",
                          R"({"city":42,"condition":"rain"})", "null"}) {
    EXPECT_FALSE(RecordWeatherHold(With("weather_hold", raw)).has_value())
        << raw;
  }
}

}  // namespace
}  // namespace zorvil::record
