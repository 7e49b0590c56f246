/*
 * Checks the task types against two inputs: a minimal task held in the code and the first task of
 * a fixture on disk. Most tests take a fresh copy of one of them, change a single member and look
 * at the decoded value, at the path carried by the error, or at the text written back. Further
 * tests cover the parts of a task on their own: chains, proposers, checklist items, flows and
 * delegation targets. Together they fix the difference between absent, null and empty, which
 * differs from type to type.
 */
#include "engine/item.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// A task object with every required member and no optional one.
Json bareTask() {
  // Parsed anew on each call, so a test may erase or overwrite members without touching what the
  // next call returns.
  return Json::parse(R"({
    "id": "0a1b2c3d", "revision": "v1.a.b.c", "title": "T", "state": "TODO",
    "body": [], "tags": [], "contexts": [], "available": true,
    "deferred": false, "archived": false, "agent_ready": false,
    "availability_reason": "available", "child_count": 0,
    "descendant_count": 0, "depth": 0, "formal_links": [], "links": []})");
}

// The first task of the shared snapshot fixture: every member filled.
Json fullTask() {
  // If the file cannot be opened the text stays empty and the parse throws, so a missing fixture
  // fails the test instead of yielding an empty task.
  std::ifstream in(ORVANTA_TESTDATA "/snapshot.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str())["tasks"][0];
}

// Gives the path named by the decoding error. The marker for success cannot be an empty string,
// because that is the real path of a failure at the root. Other exceptions pass through and fail
// the test.
std::string failurePath(const Json& task) {
  try {
    (void)Item::fromJson(task);
  } catch (const core::DecodingError& e) {
    return e.path();
  }
  return "(decoded)";
}

// Compares typed fields with the fixture's contents, including several optionals that must come
// out as none, such as parentId, deadlineTime and chain.
TEST(Item, ReadsEveryField) {
  const Item item = Item::fromJson(fullTask());
  EXPECT_EQ(item.id, "0a1b2c3d");
  EXPECT_EQ(item.revision, "v1.aa.bb.cc");
  EXPECT_EQ(item.priority, "A");
  EXPECT_EQ(item.parentId, std::nullopt);
  EXPECT_EQ(item.sectionId, "5e000002");
  EXPECT_EQ(item.contexts, std::vector<std::string>{"@home"});
  EXPECT_EQ(item.body[1], "Check the / timetable");
  ASSERT_TRUE(item.scheduledTime.has_value());
  EXPECT_EQ(item.scheduledTime->local, "09:30");
  // The task names no zone of its own, yet the effective zone is still there: the first is
  // optional, the second required.
  EXPECT_EQ(item.scheduledTime->timezone, std::nullopt);
  EXPECT_EQ(item.scheduledTime->effectiveTimezone, "Europe/Paris");
  EXPECT_EQ(item.deadlineTime, std::nullopt);
  // This is midnight of 4 March in Paris, which is one hour ahead of UTC at that time of year.
  EXPECT_EQ(item.leadOpensAt, "2026-03-03T23:00:00Z");
  EXPECT_EQ(item.availabilityReason, "scheduled");
  EXPECT_EQ(item.childCount, 1);
  ASSERT_EQ(item.links.size(), 1u);
  EXPECT_EQ(item.links[0].system, std::nullopt);
  EXPECT_EQ(item.links[0].source, "formal");
  EXPECT_EQ(item.formalLinks[0].label, "Timetable");
  ASSERT_TRUE(item.checklist.has_value());
  EXPECT_EQ(item.checklist->size(), 3u);
  // The parentheses around the expected map keep its commas from being taken as separators of
  // macro arguments. The FlowWeather and FlowOrigin values below need them for the same reason.
  EXPECT_EQ((*item.ranks), (std::map<std::string, std::string>{
                               {"smart:abc", "b"}, {"today", "m"}}));
  ASSERT_TRUE(item.delegation.has_value());
  EXPECT_EQ(item.delegation->agent, "scout");
  EXPECT_EQ(item.delegation->assignee, std::nullopt);
  EXPECT_EQ(item.proposedBy, std::nullopt);
  EXPECT_EQ(item.chain, std::nullopt);
  ASSERT_TRUE(item.flow.has_value());
  EXPECT_EQ(item.flow->steps[0].next[0].weather,
            (FlowWeather{"2988507", "dry"}));
  EXPECT_EQ(item.flowOrigin, (Item::FlowOrigin{"0a1b2c3d", "plan"}));
  EXPECT_EQ(item.weatherHold, std::nullopt);
}

// Damages one required member at a time in three ways, by removal, null and a wrong kind, and
// expects the same path each time.
TEST(Item, RequiredMembersMustBePresentNotNullAndOfTheirKind) {
  const char* required[] = {"id",          "revision",
                            "title",       "state",
                            "body",        "tags",
                            "contexts",    "available",
                            "deferred",    "archived",
                            "agent_ready", "availability_reason",
                            "child_count", "descendant_count",
                            "depth",       "formal_links",
                            "links"};
  for (const char* key : required) {
    Json missing = bareTask();
    missing.erase(key);
    EXPECT_EQ(failurePath(missing), key);
    Json null = bareTask();
    null[key] = nullptr;
    EXPECT_EQ(failurePath(null), key);
    // An object serves as the wrong kind for the whole list, since these members are strings,
    // flags, integers or arrays.
    Json wrong = bareTask();
    wrong[key] = Json::object();
    EXPECT_EQ(failurePath(wrong), key);
  }
  // A root that is not an object has no member to name, so the path is empty.
  EXPECT_EQ(failurePath(Json::array()), "");
}

// These 31 keys and the 17 required ones above add up to the 48 fields of Item. A new field
// belongs in one of the two lists.
TEST(Item, OptionalMembersTakeAbsenceAndNullAlike) {
  const char* optional[] = {"priority",
                            "project",
                            "parent_id",
                            "section_id",
                            "scheduled",
                            "deadline",
                            "recurrence",
                            "recurrence_human",
                            "recur_anchor",
                            "lead",
                            "lead_human",
                            "lead_opens",
                            "scheduled_time",
                            "deadline_time",
                            "created",
                            "closed",
                            "updated",
                            "rejected",
                            "archived_on",
                            "quadrant",
                            "availability_blocker_id",
                            "available_at",
                            "lead_opens_at",
                            "checklist",
                            "ranks",
                            "delegation",
                            "proposed_by",
                            "chain",
                            "flow",
                            "flow_origin",
                            "weather_hold"};
  const Item bare = Item::fromJson(bareTask());
  for (const char* key : optional) {
    Json null = bareTask();
    null[key] = nullptr;
    // Equality with the bare task shows more than a successful read: null leaves no trace in any
    // field.
    EXPECT_EQ(Item::fromJson(null), bare) << key;
    Json wrong = bareTask();
    // None of these members is a flag, so true is wrong for each, and the path ends at the member
    // itself even where an object or array was expected.
    wrong[key] = true;
    EXPECT_EQ(failurePath(wrong), key);
  }
}

// Fixes the form of a path: members are joined by dots and array positions are zero-based in
// brackets. In ["a", null] the second element fails, giving tags[1], and a key of the ranks map
// appears like a member name, as in ranks.today.
TEST(Item, NestedFailuresNameTheirPath) {
  // Each value has just one fault, so the expected path does not depend on the order in which
  // members are read. Note that a null note in a checklist item is refused, unlike a null optional
  // of the task, and that 0.5 is refused for a whole number of days rather than rounded.
  const struct {
    const char* member;
    const char* value;
    const char* path;
  } cases[] = {
      {"tags", R"(["a", null])", "tags[1]"},
      {"scheduled_time", R"({"local":"09:00","instant":"x","fold":0})",
       "scheduled_time.effective_timezone"},
      {"scheduled_time",
       R"({"local":"09:00","effective_timezone":"UTC","fold":0})",
       "scheduled_time.instant"},
      {"delegation", R"({"kind":"agent","at":"x"})", "delegation.status"},
      {"delegation", R"({"kind":"agent","status":"ready"})", "delegation.at"},
      {"links", R"([{"url":"u"},{"label":"l"}])", "links[1].url"},
      {"ranks", R"({"today":1})", "ranks.today"},
      {"checklist", R"([{"title":"a"},{"note":null}])", "checklist[1].note"},
      {"checklist", R"([{"done":"yes"}])", "checklist[0].done"},
      {"checklist", R"([{"extra":[]}])", "checklist[0].extra"},
      {"chain", R"({"next_id":"","delay_days":0.5,"active":true})",
       "chain.delay_days"},
      {"flow", R"({"current_id":"a","steps":[{"id":"a","title":"A"}]})",
       "flow.steps[0].next"},
      {"flow",
       R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[{"id":"a","delay_days":1,"weather":{"city":"1"}}]}]})",
       "flow.steps[0].next[0].weather.condition"},
      {"proposed_by", R"({"kind":"agent"})", "proposed_by.name"},
      {"flow_origin", R"({"flow_id":"a"})", "flow_origin.step_id"},
      {"weather_hold", R"("rain")", "weather_hold"},
  };
  for (const auto& c : cases) {
    Json task = bareTask();
    task[c.member] = Json::parse(c.value);
    EXPECT_EQ(failurePath(task), c.path) << c.value;
  }
}

// An empty collection is a value, not a lack of one. Folding {} or [] into none while decoding
// would make the tasks compared here equal.
TEST(Item, AbsentAndEmptyCollectionsDiffer) {
  Json noRanks = bareTask();
  Json emptyRanks = bareTask();
  emptyRanks["ranks"] = Json::object();
  EXPECT_EQ(Item::fromJson(noRanks).ranks, std::nullopt);
  EXPECT_NE(Item::fromJson(noRanks), Item::fromJson(emptyRanks));

  Json emptyChecklist = bareTask();
  emptyChecklist["checklist"] = Json::array();
  EXPECT_EQ(Item::fromJson(emptyChecklist).checklist,
            std::vector<ChecklistItem>{});
  EXPECT_NE(Item::fromJson(noRanks), Item::fromJson(emptyChecklist));
}

// Changes one plain member and one boxed member in turn, each on its own copy, so that neither
// difference can hide behind the other.
TEST(Item, EveryFieldTakesPartInEquality) {
  const Item item = Item::fromJson(fullTask());
  EXPECT_EQ(item, Item::fromJson(fullTask()));
  Item moved = item;
  moved.revision = "v1.aa.bb.cd";
  EXPECT_NE(item, moved);
  Item held = item;
  // The fixture has no hold, so this compares an empty box with a filled one.
  held.weatherHold = FlowWeather{"1", "rain"};
  EXPECT_NE(item, held);
  // Unknown members are ignored.
  Json extra = fullTask();
  // The name is a field of TaskLink but not of Item, so at the top level it counts as unknown.
  extra["source"] = "archive";
  extra["surprise"] = Json::array({1});
  EXPECT_EQ(Item::fromJson(extra), item);
}

// The member has three states: absent and null both read as none, while an explicit false stays
// distinct from them.
TEST(Item, ChainRepeatingIsOptional) {
  const Chain without = Chain::fromJson(
      Json::parse(R"({"next_id":"a","delay_days":0,"active":false})"));
  const Chain withFalse = Chain::fromJson(Json::parse(
      R"({"next_id":"a","delay_days":0,"active":false,"repeating":false})"));
  const Chain withNull = Chain::fromJson(Json::parse(
      R"({"next_id":"a","delay_days":0,"active":false,"repeating":null})"));
  EXPECT_EQ(without.repeating, std::nullopt);
  EXPECT_EQ(withFalse.repeating, false);
  EXPECT_NE(without, withFalse);
  EXPECT_EQ(without, withNull);
}

// Only the exact lower-case kinds have a label. "Agent" with a capital gives none, just like an
// unknown, null or absent kind, and none of these is a decoding failure.
TEST(Proposer, KindLabel) {
  const struct {
    const char* json;
    std::optional<std::string> label;
  } cases[] = {
      {R"({"name":"n","kind":"agent"})", "Agent"},
      {R"({"name":"n","kind":"human"})", "Person"},
      {R"({"name":"n","kind":"Agent"})", std::nullopt},
      {R"({"name":"n","kind":"robot"})", std::nullopt},
      {R"({"name":"n","kind":null})", std::nullopt},
      {R"({"name":"n"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Proposer::fromJson(Json::parse(c.json)).kindLabel(), c.label)
        << c.json;
  }
}

// Starts from a task that accepts follow-ups and applies one change per case, so a refusal can
// only come from that change.
TEST(Item, AcceptsFollowUps) {
  // Default construction leaves the counts at zero and the boxes empty, so the state is all that
  // needs setting.
  Item todo;
  todo.state = "TODO";
  const struct {
    const char* what;
    // A lambda without captures converts to a plain function pointer, which lets the table hold
    // the changes directly.
    void (*change)(Item&);
    bool accepts;
  } cases[] = {
      {"todo", [](Item&) {}, true},
      {"waiting", [](Item& i) { i.state = "WAITING"; }, true},
      {"next", [](Item& i) { i.state = "NEXT"; }, true},
      {"inbox", [](Item& i) { i.state = "INBOX"; }, true},
      {"with a flow",
       [](Item& i) {
         // A flow already present does not matter, even one without steps.
         i.flow = TaskFlow{"a", {}};
       },
       true},
      {"proposed", [](Item& i) { i.state = "PROPOSED"; }, false},
      {"done", [](Item& i) { i.state = "DONE"; }, false},
      {"cancelled", [](Item& i) { i.state = "CANCELLED"; }, false},
      {"lower-case done", [](Item& i) { i.state = "done"; }, true},
      {"a subtask", [](Item& i) { i.childCount = 1; }, false},
      {"repeating", [](Item& i) { i.recurrence = "every day"; }, false},
      {"chained", [](Item& i) { i.chain = Chain{}; }, false},
      {"held",
       [](Item& i) {
         i.weatherHold = FlowWeather{"1", "rain"};
       },
       false},
  };
  for (const auto& c : cases) {
    // Each case works on its own copy; otherwise a state such as "PROPOSED" would carry over and
    // make later cases refuse for the wrong reason.
    Item item = todo;
    c.change(item);
    EXPECT_EQ(item.acceptsFollowUps(), c.accepts) << c.what;
  }
}

// Compares the bare task as a whole text, so member order counts. That order is not the one in
// which Item declares its members: the revision comes second here, but is declared after the
// deadline.
TEST(Item, WriterUsesSnakeCaseInFieldOrderAndLeavesOutAbsentValues) {
  const Item bare = Item::fromJson(bareTask());
  EXPECT_EQ(core::writeJson(bare.toJson()),
            R"({"id":"0a1b2c3d","revision":"v1.a.b.c","title":"T",)"
            R"("state":"TODO","body":[],"tags":[],"contexts":[],)"
            R"("available":true,"deferred":false,"archived":false,)"
            R"("agent_ready":false,"availability_reason":"available",)"
            R"("child_count":0,"descendant_count":0,"depth":0,)"
            R"("formal_links":[],"links":[]})");

  const Item full = Item::fromJson(fullTask());
  const std::string text = core::writeJson(full.toJson());
  // The writer escapes the slash, hence Europe\/Paris. The absent timezone leaves no key, and
  // 09:30 in Paris stands beside its instant, 08:30 UTC.
  EXPECT_NE(text.find(R"("scheduled_time":{"local":"09:30",)"
                      R"("effective_timezone":"Europe\/Paris",)"
                      R"("instant":"2026-03-06T08:30:00Z","fold":0})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("priority\":null"), std::string::npos);
  // An absent time loses its key altogether rather than being written as null.
  EXPECT_EQ(text.find("deadline_time"), std::string::npos);
  // The number is 2^53 + 1. Passing through a double would turn it into 9007199254740992, so
  // finding it shows that integers stay exact from reading to writing.
  EXPECT_NE(text.find(R"("n":9007199254740993)"), std::string::npos);
  // Read back, the written task is the same task.
  EXPECT_EQ(Item::fromJson(Json::parse(text)), full);
}

// Unknown members and the members of an explicit "extra" object end up in one map. Here n, z and
// colour make three entries, and all are written back under "extra", in key order.
TEST(ChecklistItem, KeepsUnmodelledMembers) {
  const ChecklistItem item = ChecklistItem::fromJson(Json::parse(
      R"({"title":"t","n":9007199254740993,"z":null,"extra":{"colour":"red"}})"));
  EXPECT_EQ(item.title, "t");
  EXPECT_EQ(item.heading, std::nullopt);
  EXPECT_EQ(item.done, std::nullopt);
  ASSERT_EQ(item.extra.size(), 3u);
  // A null in an unmodelled member is kept as a value and does not count as absent.
  EXPECT_EQ(item.extra.at("z"), JSONValue());
  EXPECT_EQ(core::writeJson(item.toJson()),
            R"({"title":"t","extra":{"colour":"red","n":9007199254740993,)"
            R"("z":null}})");
  // The second read finds the three entries inside "extra" instead of beside it, and must still
  // give an equal item with an equal hash.
  const ChecklistItem again =
      ChecklistItem::fromJson(Json::parse(core::writeJson(item.toJson())));
  EXPECT_EQ(again, item);
  EXPECT_EQ(again.hash(), item.hash());
}

// False and empty texts are values and must be written; leaving them out would turn them into none
// on the next read.
TEST(ChecklistItem, StoredFormKeepsFalseFlagsAndEmptyTexts) {
  ChecklistItem item;
  item.heading = "";
  item.done = false;
  item.note = "";
  EXPECT_EQ(core::writeJson(item.toJson()),
            R"({"heading":"","done":false,"note":""})");
  EXPECT_EQ(
      ChecklistItem::fromJson(Json::parse(core::writeJson(item.toJson()))),
      item);
  ChecklistItem absent = item;
  // Clearing the flag makes it absent, which is not the same as false.
  absent.done.reset();
  EXPECT_NE(absent, item);
  EXPECT_EQ(core::writeJson(ChecklistItem{}.toJson()), "{}");
}

// The input has its members in the writer's order and no spaces, so the output can be compared
// with it as text.
TEST(TaskFlow, WritesWhatItReads) {
  const char* text =
      R"({"current_id":"a","steps":[)"
      R"({"id":"a","title":"A","max_open":0,"checklist":[],"next":[)"
      R"({"id":"a","delay_days":3},)"
      R"({"id":"b","delay_days":0,"weather":{"city":"2988507","condition":"snow"}}]},)"
      R"({"id":"b","title":"B","next":[]}]})";
  const TaskFlow flow = TaskFlow::fromJson(Json::parse(text));
  // Zero and an empty list survive in the first step, whereas the second step, which lacks both
  // members, reads them as none.
  EXPECT_EQ(flow.steps[0].maxOpen, 0);
  EXPECT_EQ(flow.steps[0].checklist, std::vector<std::string>{});
  EXPECT_EQ(flow.steps[1].maxOpen, std::nullopt);
  EXPECT_EQ(flow.steps[1].checklist, std::nullopt);
  EXPECT_EQ(core::writeJson(flow.toJson()), text);

  // Nulls are accepted on reading but not reproduced: the written flow omits those members, so
  // this text does not come back unchanged.
  const TaskFlow nulls = TaskFlow::fromJson(Json::parse(
      R"({"current_id":"a","steps":[{"id":"a","title":"A","max_open":null,)"
      R"("checklist":null,"next":[{"id":"a","delay_days":1,"weather":null}]}]})"));
  EXPECT_EQ(nulls.steps[0].next[0].weather, std::nullopt);
  EXPECT_EQ(core::writeJson(nulls.toJson()),
            R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[)"
            R"({"id":"a","delay_days":1}]}]})");
}

// A null assignee and a missing mode both give none, and the unknown x is ignored. The time "t" is
// accepted because only its kind is checked, not its format.
TEST(DelegationTarget, ReadsItsMembers) {
  const DelegationTarget target = DelegationTarget::fromJson(Json::parse(
      R"({"kind":"agent","agent":"scout","assignee":null,"at":"t","x":1})"));
  EXPECT_EQ(target, (DelegationTarget{"agent", "scout", std::nullopt,
                                      std::nullopt, "t"}));
  // Without "at" the object must be refused, since that member is required.
  EXPECT_THROW(
      (void)DelegationTarget::fromJson(Json::parse(R"({"kind":"agent"})")),
      core::DecodingError);
}

}  // namespace
}  // namespace orvanta::engine
