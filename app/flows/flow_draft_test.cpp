/*
 * Checks a follow-up draft from its first edit to its stored bytes. Small valid drafts come from
 * the helpers below, are broken on purpose, and the message or text that results is compared word
 * for word. Saved flows are turned into drafts and back to show what survives the trip. Drafts are
 * also written to in-memory defaults and read again, first intact and then with random damage.
 * Each test builds its own draft and defaults, so none depends on another having run.
 */
#include "flows/flow_draft.h"

#include <gtest/gtest.h>

#include <random>

#include "core/defaults.h"
#include "core/json.h"
#include "testing/json_damage.h"

namespace orvanta::flows {
namespace {

using engine::FlowWeather;
using engine::TaskFlow;
using Json = nlohmann::json;

FlowDraft::Link linkTo(std::string target, std::string days,
                       std::optional<FlowWeather> weather = std::nullopt) {
  // Every call makes a new id, and comparing drafts compares link ids too, so two results of
  // `twoSteps()` are unequal although all their text matches.
  return {.id = QUuid::createUuid(),
          .target = std::move(target),
          .days = std::move(days),
          .weather = std::move(weather),
          .query = {}};
}

FlowDraft::Step stepOf(std::string id, std::string title,
                       std::vector<FlowDraft::Link> next = {}) {
  // The limit has to be "0": `makeFlow()` refuses an empty one, and a draft built from this helper
  // would then fail before the check under test.
  return {.id = std::move(id),
          .title = std::move(title),
          .limit = "0",
          .next = std::move(next),
          .newTitle = {},
          .checklist = {}};
}

// Step 1 (current) linked to step 2.
FlowDraft twoSteps() {
  return {.revision = "r1",
          .currentId = "s1",
          .steps = {stepOf("s1", "Write report", {linkTo("s2", "3")}),
                    stepOf("s2", "Send report")}};
}

// Returns the message of the first failed check, or an empty string for a draft that can be saved.
// `stepId` is written only on a failure and otherwise keeps its earlier value. An exception of
// another type escapes and fails the test.
std::string problemOf(const FlowDraft& draft, std::string* stepId = nullptr) {
  try {
    (void)draft.makeFlow();
  } catch (const FlowDraft::Problem& problem) {
    if (stepId != nullptr) *stepId = problem.stepId();
    EXPECT_EQ(problem.description().toStdString(), problem.message());
    return problem.message();
  }
  return {};
}

TEST(FlowDraft, ProblemsComeOneAtATimeInStepOrder) {
  FlowDraft draft = twoSteps();
  EXPECT_EQ(problemOf(draft), "");

  // A composed follow-up blocks saving, before the empty title of its step.
  draft.steps[1].newTitle = "x";
  draft.steps[1].title = "";
  std::string stepId;
  EXPECT_EQ(problemOf(draft, &stepId),
            "Add the new follow-up or clear its title before saving.");
  EXPECT_EQ(stepId, "s2");
  // Spaces alone count as no composed title, so checking moves on to the step's own title, which
  // is still empty.
  draft.steps[1].newTitle = "  ";
  EXPECT_EQ(problemOf(draft), "Give this step a single-line task title.");
  // U+2028 is a line separator, so inside a title it makes two lines and is refused. The newline
  // at the end of the next title is merely trimmed away.
  draft.steps[1].title = "two\u2028lines";
  EXPECT_EQ(problemOf(draft), "Give this step a single-line task title.");
  draft.steps[1].title = "  Send report \n";
  EXPECT_EQ(problemOf(draft), "");
  EXPECT_EQ(draft.makeFlow().steps[1].title, "Send report");

  // Limits are read exactly as typed: " 2" and "2 " fail because, unlike titles, they are not
  // trimmed first.
  for (const char* limit : {"", "1.5", " 2", "-1", "2 ", "x"}) {
    FlowDraft limited = twoSteps();
    limited.steps[1].limit = limit;
    EXPECT_EQ(problemOf(limited),
              "Use a whole number for open copies. Zero means unlimited.")
        << limit;
  }
  // A sign alone does not make a limit invalid. "+3" gives 3 and "-0" gives 0, while "-1" above is
  // refused for its value.
  for (const auto& [limit, maxOpen] :
       {std::pair{"+3", 3}, std::pair{"-0", 0}, std::pair{"0", 0}}) {
    FlowDraft limited = twoSteps();
    limited.steps[1].limit = limit;
    EXPECT_EQ(limited.makeFlow().steps[1].maxOpen, maxOpen) << limit;
  }

  FlowDraft days = twoSteps();
  days.steps[0].next[0].days = "";
  EXPECT_EQ(problemOf(days),
            "Enter zero or more whole days for “Send report”.");

  // The message names the link's target by its display title, so the blank title of step 2 shows
  // as “Untitled task”. A city of "0" and an empty city both count as no city chosen.
  FlowDraft city = twoSteps();
  city.steps[1].title = "  ";
  city.steps[0].next[0].weather = FlowWeather{"0", "rain"};
  EXPECT_EQ(problemOf(city, &stepId),
            "Choose a city for “Untitled task” or select Any Weather.");
  EXPECT_EQ(stepId, "s1");  // step 1 fails before step 2's blank title
  city.steps[0].next[0].weather = FlowWeather{"", "rain"};
  EXPECT_EQ(problemOf(city),
            "Choose a city for “Untitled task” or select Any Weather.");

  FlowDraft missing = twoSteps();
  missing.steps[0].next.push_back(linkTo("gone", "1"));
  EXPECT_EQ(problemOf(missing), "Remove the link to the missing step.");

  FlowDraft unlinked = twoSteps();
  unlinked.currentId = "s2";
  EXPECT_EQ(problemOf(unlinked, &stepId),
            "Add a follow-up to the current task first.");
  EXPECT_EQ(stepId, "s2");
  // A current id that matches no step gives the same problem as a current step without links, and
  // the problem still carries that id.
  unlinked.currentId = "nowhere";
  EXPECT_EQ(problemOf(unlinked, &stepId),
            "Add a follow-up to the current task first.");
  EXPECT_EQ(stepId, "nowhere");
}

TEST(FlowDraft, PlainTextListsEveryStepWithItsLinks) {
  core::MemoryDefaults defaults;
  // The key is a fixed prefix, the library namespace and the city id. The "ns" passed to
  // `plainText()` has to match for the name to be found.
  defaults.setText("Orvanta.flow.city.ns.2950159", "Berlin, Germany");
  FlowDraft draft = twoSteps();
  draft.steps[0].next[0].weather = FlowWeather{"2950159", "rain"};
  draft.steps[1].limit = "2";
  draft.steps[1].checklist = "a\n\n b \n";
  draft.steps[1].newTitle = "x";
  EXPECT_EQ(draft.plainText("ns", defaults),
            "1. Write report (current)\n"
            "  → 2 · 3 days · Rainy day in Berlin, Germany\n\n"
            "2. Send report\n"
            "  Open limit: 2\n"
            "  - [ ] a\n"
            "  - [ ] b\n"
            "  + x");
  // Without a city: the raw condition and the search text; a missing
  // target is step 0.
  draft.steps[0].next[0].weather = FlowWeather{"", "snow"};
  draft.steps[0].next[0].query = "Ber";
  draft.steps[0].next.push_back(linkTo("gone", "1"));
  // Blocks are separated by a blank line, so cutting at the first one leaves just step 1. The
  // added link has no weather and therefore ends after its days.
  const std::string text = draft.plainText("ns", defaults);
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "1. Write report (current)\n  → 2 · 3 days · snow · Ber\n"
            "  → 0 · 1 days");
}

TEST(FlowDraft, ASnapshotFlowComesBackAsItWas) {
  const Json snapshotFlow = Json::parse(R"({
    "current_id": "plan",
    "steps": [
      {"id": "plan", "title": "Plan the trip", "max_open": 0, "next": [
        {"id": "book", "delay_days": 2,
         "weather": {"city": "2950159", "condition": "clear"}},
        {"id": "plan", "delay_days": 7}]},
      {"id": "book", "title": "Book it", "max_open": 3,
       "checklist": ["train", "hotel"], "next": []}]})");
  const TaskFlow flow = TaskFlow::fromJson(snapshotFlow);
  const FlowDraft draft = FlowDraft::make("r", "ignored", flow, std::nullopt);
  EXPECT_EQ(draft.steps[1].checklist, "train\nhotel");
  // The draft's fresh link ids have no place in the saved flow, so the round trip can be compared
  // for full equality.
  EXPECT_EQ(draft.makeFlow(), flow);
  EXPECT_EQ(Json::parse(core::writeJson(draft.makeFlow().toJson())),
            snapshotFlow);

  // A missing limit is not preserved: it becomes "0" in the draft and is saved as an explicit 0,
  // which also means unlimited.
  TaskFlow bare = flow;
  bare.steps[1].maxOpen.reset();
  const FlowDraft fromBare = FlowDraft::make("r", "", bare, std::nullopt);
  EXPECT_EQ(fromBare.steps[1].limit, "0");
  EXPECT_EQ(fromBare.makeFlow().steps[1].maxOpen, 0);
}

TEST(FlowDraft, ATaskWithoutAFlowStartsWithItsOwnStep) {
  const FlowDraft fresh =
      FlowDraft::make("r9", " Call Ana ", std::nullopt, std::nullopt);
  ASSERT_EQ(fresh.steps.size(), 1u);
  EXPECT_EQ(fresh.currentId, "start");
  EXPECT_EQ(fresh.steps[0].id, "start");
  EXPECT_EQ(fresh.steps[0].title, " Call Ana ");
  EXPECT_EQ(fresh.steps[0].limit, "0");
  const FlowDraft origin =
      FlowDraft::make("r9", "Call Ana", std::nullopt, "s7");
  EXPECT_EQ(origin.currentId, "s7");
  EXPECT_EQ(origin.steps[0].id, "s7");
}

TEST(FlowDraft, EditingAddsLinksAndRemovesSteps) {
  FlowDraft draft = FlowDraft::make("r", "Start", std::nullopt, std::nullopt);
  draft.steps[0].newTitle = "   ";
  draft.addFollowUp("start");
  EXPECT_EQ(draft.steps.size(), 1u);
  draft.steps[0].newTitle = " Next one ";
  draft.addFollowUp("start");
  ASSERT_EQ(draft.steps.size(), 2u);
  EXPECT_EQ(draft.steps[0].newTitle, "");
  const std::string added = draft.steps[1].id;
  EXPECT_EQ(added.size(), 36u);
  // The id of a new step is lower-case UUID text of 36 characters, without braces; stored link ids
  // are upper-case instead.
  EXPECT_EQ(QString::fromStdString(added).toLower().toStdString(), added);
  EXPECT_EQ(draft.steps[1].title, "Next one");
  ASSERT_EQ(draft.steps[0].next.size(), 1u);
  EXPECT_EQ(draft.steps[0].next[0].target, added);
  EXPECT_EQ(draft.steps[0].next[0].days, "0");

  draft.link(added, added);    // a repeat
  draft.link(added, "start");  // a loop back
  draft.link(added, "gone");   // nothing
  EXPECT_EQ(draft.steps[1].next.size(), 2u);
  draft.steps.push_back(stepOf("lone", "Lone"));
  // The added step links to itself and back to the start, so this walk ends only if visited steps
  // are not followed again. "lone" has no link to it and stays out.
  const std::set<std::string> reached = draft.reachable(draft.currentId);
  EXPECT_EQ(reached, (std::set<std::string>{"start", added}));
  EXPECT_EQ(draft.pathLabel(draft.steps[0], reached), "Current · Then 2");
  // Numbers follow the order of the links, not of the steps: the link to itself (2) was added
  // before the one back to the start (1).
  EXPECT_EQ(draft.pathLabel(draft.steps[1], reached), "Then 2, 1");
  EXPECT_EQ(draft.pathLabel(draft.steps[2], reached), "Outside this path");
  EXPECT_EQ(draft.stepsLinkingTo("start").size(), 1u);
  EXPECT_EQ(draft.number("lone"), 3);
  EXPECT_EQ(draft.number("gone"), 0);

  draft.removeStep("start");
  EXPECT_EQ(draft.steps.size(), 3u);
  // Removing the step takes its own two links with it and also the link from "start", which leaves
  // "start" without follow-ups.
  draft.removeStep(added);
  ASSERT_EQ(draft.steps.size(), 2u);
  EXPECT_TRUE(draft.steps[0].next.empty());
  EXPECT_EQ(draft.pathLabel(draft.steps[0], draft.reachable("start")),
            "Current task");
  // The label trusts the set it is given. With "lone" in it the step is no longer outside the
  // path, and having no links it ends there.
  EXPECT_EQ(draft.pathLabel(draft.steps[1], {"lone"}), "Ends here");
}

TEST(FlowDraft, ChecklistsKeepTheirTrimmedLines) {
  FlowDraft::Step step = stepOf("s", "S");
  // Items end at CR LF and at the Unicode breaks U+2029 and U+0085 as well as at a plain newline.
  // Blank pieces between them are dropped.
  step.checklist = " one \r\n\r\ntwo\u2029\u0085 three\u2028 ";
  EXPECT_EQ(step.checklistItems(),
            (std::vector<std::string>{"one", "two", "three"}));
  step.checklist = " \n \n";
  EXPECT_TRUE(step.checklistItems().empty());
  FlowDraft draft = twoSteps();
  draft.steps[1].checklist = "\n  \n";
  // A checklist of blank lines is saved as no checklist, not as an empty list.
  EXPECT_EQ(draft.makeFlow().steps[1].checklist, std::nullopt);
}

TEST(FlowDraft, TheStoreKeepsADraftPerLibraryAndTask) {
  core::MemoryDefaults defaults;
  FlowDraftStore store("ns", "0000000a", defaults);
  EXPECT_EQ(store.key(), "Orvanta.followups.v1.ns.0000000a");
  EXPECT_EQ(store.load(), std::nullopt);

  const TaskFlow flow = twoSteps().makeFlow();
  FlowDraft draft = FlowDraft::make("r1", "", flow, std::nullopt);
  // Two drafts of one flow differ in their link ids.
  EXPECT_NE(FlowDraft::make("r1", "", flow, std::nullopt), draft);
  draft.steps[0].next[0].weather = FlowWeather{"2950159", "snow"};
  draft.steps[0].next[0].query = "Berl";
  store.save(draft);
  EXPECT_EQ(store.load(), draft);
  EXPECT_EQ(FlowDraftStore("ns", "0000000b", defaults).load(), std::nullopt);
  EXPECT_EQ(FlowDraftStore("other", "0000000a", defaults).load(), std::nullopt);

  // Link ids are written as upper-case text.
  const Json stored =
      Json::parse(defaults.bytesValue(store.key())->toStdString());
  const std::string id = stored["steps"][0]["next"][0]["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(QString::fromStdString(id).toUpper().toStdString(), id);

  // Every key but weather is needed.
  for (const char* pointer : {"/steps/0/newTitle", "/revision",
                              "/steps/0/next/0/query", "/steps/0/next/0/id"}) {
    Json damaged = stored;
    const Json::json_pointer at(pointer);
    // The pointer is split into the object and the key to erase: "/steps/0/newTitle" erases
    // `newTitle` from the first step.
    damaged[at.parent_pointer()].erase(at.back());
    defaults.setBytes(store.key(), QByteArray::fromStdString(damaged.dump()));
    EXPECT_EQ(store.load(), std::nullopt) << pointer;
  }
  Json anyWeather = stored;
  anyWeather["steps"][0]["next"][0].erase("weather");
  defaults.setBytes(store.key(), QByteArray::fromStdString(anyWeather.dump()));
  ASSERT_TRUE(store.load().has_value());
  EXPECT_EQ(store.load()->steps[0].next[0].weather, std::nullopt);
  // Text that does not parse gives none as well; `load()` lets no exception out.
  defaults.setBytes(store.key(), "{not json");
  EXPECT_EQ(store.load(), std::nullopt);

  store.save(std::nullopt);
  EXPECT_EQ(defaults.bytesValue(store.key()), std::nullopt);
}

// The defaults file is shared and can be edited by hand: a damaged draft
// loads as a draft or as none, never as anything else.
TEST(FlowDraft, ADamagedStoredDraftLoadsOrIsNone) {
  core::MemoryDefaults defaults;
  FlowDraftStore store("ns", "0000000a", defaults);
  FlowDraft draft = twoSteps();
  draft.steps[0].next[0].weather = FlowWeather{"2950159", "rain"};
  store.save(draft);
  const Json stored =
      Json::parse(defaults.bytesValue(store.key())->toStdString());
  const std::vector<Json> nearMisses = {"not-a-uuid", "7", Json::array({""}),
                                        Json::object({{"city", 1}})};
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(20261219);
  int loaded = 0;
  for (int round = 0; round < 1500; ++round) {
    Json damaged = stored;
    // The bound is drawn again before each pass, so a round has one to three damages: one with a
    // chance of 1/3, two with 4/9 and three with 2/9.
    for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i) {
      testing::damageJson(damaged, random, nearMisses);
    }
    std::string bytes = damaged.dump();
    // About a quarter of the rounds also cut the text short, anywhere from nothing left to one
    // byte missing.
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    defaults.setBytes(store.key(), QByteArray::fromStdString(bytes));
    const std::optional<FlowDraft> back = store.load();
    if (!back) continue;
    ++loaded;
    // Whatever loads is saved and loaded back unchanged.
    store.save(*back);
    EXPECT_EQ(store.load(), back);
    // A damaged draft may well fail its checks, but only with a `Problem`; any other exception
    // ends the test as a failure.
    try {
      (void)back->makeFlow();
    } catch (const FlowDraft::Problem&) {
    }
    (void)back->plainText("ns", defaults);
  }
  // Both bounds guard the test itself. With nothing loaded the checks above would never run, and
  // with nearly all 1500 rounds loaded the damage would be too weak to prove much.
  EXPECT_GT(loaded, 50);
  EXPECT_LT(loaded, 1400);
}

}  // namespace
}  // namespace orvanta::flows
