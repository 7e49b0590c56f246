/*
 * Checks the pure logic of outcomes, with results built by hand and no store involved. Tables of
 * cases cover touched ids, marker decoding and proposal validation, while the roll test changes
 * one outcome step by step to see which effects disappear.
 */
#include "application/outcome.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using Strings = std::vector<std::string>;

// The return converts the plain mutation result through Outcome's implicit constructor, the way a
// command answers.
Outcome written(store::MutationStatus status, Strings touched) {
  store::MutationResult r;
  r.Status = status;
  r.TouchedIDs = std::move(touched);
  return r;
}

TEST(OutcomeTest, TouchedIDsOfEffects) {
  constexpr auto ok = store::MutationStatus::kOK;
  struct Case {
    store::MutationStatus Status;
    Strings Touched;
    Strings Want;
  };
  // Seen from "s" throughout. Ids appear only when another task is among them, duplicates are
  // kept, and any status but ok yields nothing, even for a touched list that would otherwise
  // count.
  for (const Case& c : std::vector<Case>{
           {ok, {}, {}},
           {ok, {"s"}, {}},
           {ok, {"s", "s"}, {}},
           {ok, {"s", "a", "b"}, {"s", "a", "b"}},
           {ok, {"a", "s", "b", "s"}, {"s", "s", "a", "b"}},
           {ok, {"a", "b"}, {"a", "b"}},
           {store::MutationStatus::kNoChange, {"s", "a"}, {}},
           {store::MutationStatus::kStale, {"a"}, {}},
       }) {
    const Effects e = written(c.Status, c.Touched).EffectsFor("s");
    EXPECT_EQ(e.TouchedIDs, c.Want);
    // Holds because these outcomes have no roll and no skipped steps, leaving the touched ids as
    // the only possible effect.
    EXPECT_EQ(e.Any(), !c.Want.empty());
  }
}

TEST(OutcomeTest, RollAndSkippedStepsOfEffects) {
  Outcome o = written(store::MutationStatus::kOK, {"s"});
  o.Summary.Action = "recurrence_advanced";
  o.Summary.TaskID = "s";
  o.Summary.From = "2025-03-01";
  o.Summary.To = "2025-03-08";
  o.Summary.SkippedSteps = {"step b"};

  const Effects mine = o.EffectsFor("s");
  ASSERT_TRUE(mine.Roll.has_value());
  EXPECT_EQ(mine.Roll->From, "2025-03-01");
  EXPECT_EQ(mine.Roll->To, "2025-03-08");
  EXPECT_EQ(mine.SkippedSteps, Strings{"step b"});
  // The subject is the only touched task, so it is not listed, yet the roll and the skipped step
  // still make Any true.
  EXPECT_TRUE(mine.TouchedIDs.empty());
  EXPECT_TRUE(mine.Any());

  // Seen from another task: the roll is not its own.
  const Effects other = o.EffectsFor("t");
  EXPECT_FALSE(other.Roll.has_value());
  // From the viewpoint of "t", "s" is another task and is therefore listed.
  EXPECT_EQ(other.TouchedIDs, Strings{"s"});

  // The dates remain in the summary, so the missing roll is due to the action alone.
  o.Summary.Action = "completed";
  EXPECT_FALSE(o.EffectsFor("s").Roll.has_value());

  o.Status = store::MutationStatus::kNoChange;
  EXPECT_FALSE(o.EffectsFor("s").Any());
}

TEST(OutcomeTest, DecodeMarker) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string Raw;
    std::optional<Map> Want;
  };
  // An object without string members gives an empty map, whereas text that is not exactly one
  // object gives none. For repeated names the last value is expected to count: "a" ends as "two",
  // and "b", ending as a number, is absent.
  for (const Case& c : std::vector<Case>{
           {R"({"kind":"agent","mode":"refine","at":5,"x":null})",
            Map{{"kind", "agent"}, {"mode", "refine"}}},
           {R"( {"a":[1],"b":{"c":"d"}} )", Map{}},
           {R"({"a":"one","a":"two","b":"x","b":1})", Map{{"a", "two"}}},
           {R"({"n\u00e4me":"\u00fc"})", Map{{"n\u00e4me", "\u00fc"}}},
           {"{}", Map{}},
           {"", std::nullopt},
           {"null", std::nullopt},
           {" null ", std::nullopt},
           {"not json", std::nullopt},
           {"[\"kind\"]", std::nullopt},
           {"\"kind\"", std::nullopt},
           {R"({"kind":"agent"} x)", std::nullopt},
           {R"({"kind":"agent")", std::nullopt},
       }) {
    EXPECT_EQ(internal::decodeMarker(c.Raw), c.Want) << c.Raw;
  }
}

TEST(OutcomeTest, ProposalValidation) {
  struct Case {
    std::string ID, Action;
    Strings Want;
  };
  for (const Case& c : std::vector<Case>{
           {"0000000a", "approve", {}},
           {"0000000a", "reject", {}},
           {"0000000a", "Approve", {"unknown proposal action: Approve"}},
           {" \t", "approve", {"task id is required"}},
           // The id is looked at first.
           {"", "maybe", {"task id is required"}},
       }) {
    ProposalDecision d;
    d.TaskID = c.ID;
    d.Action = c.Action;
    EXPECT_EQ(d.validate(), c.Want) << c.ID << "/" << c.Action;
  }

  ProposalBatch batch;
  batch.Action = "approve";
  // A batch without items is valid as long as its action is known.
  EXPECT_EQ(batch.validate(), Strings{});
  // The valid first item does not hide the blank id of the second.
  batch.Items = {{"0000000a", "v1.x"}, {" ", "v1.y"}};
  EXPECT_EQ(batch.validate(), Strings{"task id is required"});
  // The action is looked at first.
  batch.Action = "Approve";
  // The blank id is still in the batch, but only the first failure is returned.
  EXPECT_EQ(batch.validate(), Strings{"unknown proposal action: Approve"});
}

TEST(OutcomeTest, MissingCapability) {
  const Outcome o = internal::missingCapability("order a view");
  EXPECT_EQ(store::StatusText(o.Status), "unavailable");
  EXPECT_EQ(o.Errors,
            Strings{"this build cannot order a view \u2014 the store does not "
                    "implement it yet"});
  EXPECT_FALSE(o.OK());
}

}  // namespace
}  // namespace zorvil::application
