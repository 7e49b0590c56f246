/*
 * Pins the public face of the tool catalogue: the exact refusal texts of argument validation, the
 * JSON schemas and annotations that are published, which tools each access level offers, and that
 * all threads get the same catalogue. The tests find a tool by name in the shared catalogue, then
 * either validate arguments against its input or compare its schema as compact JSON with sorted
 * keys. Texts are compared word for word, so rewording a description, a limit or a refusal means
 * changing the expectation here. The last test covers the list names that the order and view
 * arguments draw on.
 */
#include "agent/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "engine/backend_error.h"
#include "list/list_names.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;

// Returns a reference into the shared catalogue, so callers may keep references to its schemas. An
// unknown name marks the test as failed and yields the first tool, because a reference has to name
// something; follow-up mismatches then come from that wrong tool.
const AgentTool& tool(std::string_view name) {
  for (const AgentTool& t : toolCatalogue()) {
    if (t.name == name) return t;
  }
  ADD_FAILURE() << "no tool " << name;
  return toolCatalogue().front();
}

// The refusal of `arguments` by the tool's check, "" when accepted.
std::string refusal(std::string_view name, const Json& arguments) {
  // Only BackendError counts as a refusal; another exception passes through and fails the test.
  // The root name "arguments" is the prefix of each path in the expected messages.
  try {
    tool(name).input.validate(arguments, "arguments");
    return "";
  } catch (const engine::BackendError& e) {
    EXPECT_EQ(e.status(), 0);
    return e.message().toStdString();
  }
}

// Sorting the keys makes the expected texts independent of the order in which a schema is built.
// Slashes stay unescaped, so Europe/London reads the same in the expectation. Arrays keep their
// order, which the tests therefore check too.
std::string compact(const nlohmann::ordered_json& value) {
  return core::writeJson(value, {.sortedKeys = true, .escapeSlashes = false});
}

// The count is of pieces, not bytes or characters: a piece may hold several of either.
std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Runs a table of arguments through refusal() and compares whole messages. Many cases come in
// pairs on both sides of a limit, such as 50 accepted and 51 refused for `limit`.
TEST(ToolArguments, RefusalsAndAcceptances) {
  // 300 visible letters, but each is an e followed by a combining accent, which makes 600 code
  // points. The case expects a refusal at the limit of 500, so combining marks count as characters
  // of their own.
  const std::string accented300 = repeated("e\u0301", 300);
  // The refusal of an unknown field quotes only the first 64 characters of its name, so 100 are
  // enough to show the cut.
  const std::string long100 = repeated("x", 100);
  // Valid at every level except the weather condition, so the refusal must come from the innermost
  // check and spell out the full path with its indexes, steps[0].next[0].weather.condition.
  const Json edgeWithStorm = {
      {"id", "abcdef12"},
      {"revision", "r1"},
      {"current_id", "s"},
      {"steps",
       {{{"id", "s"},
         {"title", "T"},
         {"next",
          {{{"id", "s"},
            {"weather", {{"city", "2950159"}, {"condition", "storm"}}}}}}}}}};
  // Several cases fix the order of the checks. "abc" is short enough and fails on format, while
  // the nine digits of "abcdef123" fail on length first. {"other": 1} is told of the missing id,
  // not of the unknown field. A null `state` fails as text before its list of choices is looked
  // at. "today\n" shows that a trailing line end does not slip past the pattern.
  const struct {
    const char* tool;
    // Not always an object: an array and null are passed as well, to reach the refusal of the root
    // itself.
    Json arguments;
    std::string message;  // "" when accepted
  } cases[] = {
      {"get_task",
       {{"id", "ABCDEF12"}},
       "arguments.id has an invalid format. Eight lowercase hexadecimal "
       "digits."},
      {"get_task",
       {{"id", "abc"}},
       "arguments.id has an invalid format. Eight lowercase hexadecimal "
       "digits."},
      {"get_task",
       {{"id", "abcdef123"}},
       "arguments.id must be nonblank text of at most 8 characters."},
      {"get_task", {{"other", 1}}, "arguments.id is required."},
      {"get_task", {{"id", "abcdef12"}}, ""},
      {"get_task", Json::array(), "arguments must be an object."},
      {"get_task", nullptr, "arguments must be an object."},
      {"list_tasks",
       {{"order", "Title"}},
       "arguments.order must be one of deadlines, natural, oldest, priority, "
       "title."},
      {"list_tasks", {{"order", "title"}}, ""},
      {"list_tasks",
       {{"limit", true}},
       "arguments.limit must be an integer between 1 and 50."},
      {"list_tasks",
       {{"limit", 0}},
       "arguments.limit must be an integer between 1 and 50."},
      {"list_tasks",
       {{"limit", 51}},
       "arguments.limit must be an integer between 1 and 50."},
      {"list_tasks",
       {{"limit", "5"}},
       "arguments.limit must be an integer between 1 and 50."},
      {"list_tasks",
       {{"limit", 2.5}},
       "arguments.limit must be an integer between 1 and 50."},
      {"list_tasks", {{"limit", 50}}, ""},
      {"list_tasks", {{"limit", 5.0}}, ""},
      {"list_tasks",
       {{"offset", 1e19}},
       "arguments.offset must be an integer between 0 and 2147483647."},
      {"list_tasks",
       {{"offset", 18446744073709551615ULL}},
       "arguments.offset must be an integer between 0 and 2147483647."},
      {"list_tasks",
       {{"offset", -1}},
       "arguments.offset must be an integer between 0 and 2147483647."},
      {"list_tasks", {{"offset", 2147483647}}, ""},
      {"list_tasks",
       {{"view", "folder:ABCDEF12"}},
       "arguments.view has an invalid format. Choose today, upcoming, next, "
       "anytime, inbox, someday, waiting, delegated, logbook, agenda, "
       "quadrants, outline, repeat, archive, or folder:ID."},
      {"list_tasks", {{"view", "folder:abcdef12"}}, ""},
      {"list_tasks", {{"view", "archive"}}, ""},
      {"list_tasks",
       {{"view", "Today"}},
       "arguments.view has an invalid format. Choose today, upcoming, next, "
       "anytime, inbox, someday, waiting, delegated, logbook, agenda, "
       "quadrants, outline, repeat, archive, or folder:ID."},
      {"list_tasks",
       {{"view", "today\n"}},
       "arguments.view has an invalid format. Choose today, upcoming, next, "
       "anytime, inbox, someday, waiting, delegated, logbook, agenda, "
       "quadrants, outline, repeat, archive, or folder:ID."},
      {"list_tasks", Json::object(), ""},
      {"list_projects",
       {{"archived", 1}},
       "arguments.archived must be true or false."},
      {"list_projects", {{"archived", false}}, ""},
      {"list_structure", {{"x", 1}}, "Unknown field in arguments: x."},
      {"list_structure", Json::object(), ""},
      {"search_tasks", Json::object(), "arguments.query is required."},
      {"capture_task", Json::object(), "arguments.title is required."},
      {"capture_task",
       {{"title", "a\nb"}},
       "arguments.title has an invalid format. Single-line title."},
      {"capture_task",
       {{"title", "ab\n"}},
       "arguments.title has an invalid format. Single-line title."},
      {"capture_task",
       {{"title", accented300}},
       "arguments.title must be nonblank text of at most 500 characters."},
      {"capture_task",
       {{"title", "   "}},
       "arguments.title must be nonblank text of at most 500 characters."},
      {"capture_task",
       {{"title", "\u3000\u2029\t"}},
       "arguments.title must be nonblank text of at most 500 characters."},
      {"capture_task",
       {{"title", 5}},
       "arguments.title must be nonblank text of at most 500 characters."},
      {"capture_task",
       {{"title", nullptr}},
       "arguments.title must be nonblank text of at most 500 characters."},
      {"capture_task",
       {{"title", "T"}, {"extra", 1}},
       "Unknown field in arguments: extra."},
      {"capture_task",
       {{"title", "T"}, {long100, 1}},
       "Unknown field in arguments: " + repeated("x", 64) + "."},
      {"capture_task", {{"title", "T"}, {"priority", nullptr}}, ""},
      {"capture_task",
       {{"title", "T"}, {"priority", "D"}},
       "arguments.priority must be one of A, B, C."},
      {"capture_task",
       {{"title", "T"}, {"state", "done"}},
       "arguments.state must be one of PROPOSED, INBOX, TODO, NEXT, WAITING, "
       "DONE, CANCELLED."},
      {"capture_task",
       {{"title", "T"}, {"state", nullptr}},
       "arguments.state must be nonblank text of at most 500 characters."},
      {"capture_task",
       {{"title", "T"}, {"contexts", {"home"}}},
       "arguments.contexts[0] has an invalid format. Start with @."},
      {"capture_task",
       {{"title", "T"}, {"contexts", {"@home", "@"}}},
       "arguments.contexts[1] has an invalid format. Start with @."},
      {"capture_task", {{"title", "T"}, {"tags", {"@home"}}}, ""},
      {"capture_task", {{"title", "T"}, {"scheduled_time", nullptr}}, ""},
      {"capture_task",
       {{"title", "T"}, {"scheduled_time", Json::object()}},
       "arguments.scheduled_time.local is required."},
      {"capture_task",
       {{"title", "T"}, {"scheduled_time", {{"local", "24:00"}}}},
       "arguments.scheduled_time.local has an invalid format. 24-hour "
       "HH:MM."},
      {"capture_task",
       {{"title", "T"}, {"deadline_time", {{"local", "09:30"}, {"fold", 2}}}},
       "arguments.deadline_time.fold must be an integer between 0 and 1."},
      {"capture_task",
       {{"title", "T"},
        {"scheduled", "2026-05-01"},
        {"scheduled_time",
         {{"local", "23:59"}, {"fold", 1}, {"timezone", nullptr}}}},
       ""},
      {"capture_task",
       {{"title", "T"}, {"scheduled", "2026-5-1"}},
       "arguments.scheduled has an invalid format. YYYY-MM-DD or null to "
       "clear."},
      {"capture_task",
       {{"title", "T"}, {"checklist", {{{"title", "a"}, {"done", 1}}}}},
       "arguments.checklist[0].done must be true or false."},
      {"capture_task",
       {{"title", "T"}, {"checklist", {{{"heading", "H"}}, "x"}}},
       "arguments.checklist[1] must be an object."},
      {"propose_task", {{"title", "T"}, {"body", ""}}, ""},
      {"propose_task", {{"title", "T"}, {"body", " \n "}}, ""},
      {"propose_task",
       {{"title", "T"}, {"body", repeated("\u00e9", 32768)}},
       ""},
      {"propose_task",
       {{"title", "T"}, {"body", repeated("b", 32769)}},
       "arguments.body must be text of at most 32768 characters."},
      {"propose_task",
       {{"title", "T"}, {"body", 3}},
       "arguments.body must be text of at most 32768 characters."},
      {"edit_task",
       {{"id", "abcdef12"}, {"revision", "r"}, {"changes", Json::object()}},
       "Supply at least 1 field in arguments.changes."},
      {"edit_task",
       {{"id", "abcdef12"}, {"revision", "r"}, {"changes", nullptr}},
       "arguments.changes must be an object."},
      {"edit_task",
       {{"id", "abcdef12"}, {"revision", "r"}, {"changes", {{"nope", 1}}}},
       "Unknown field in arguments.changes: nope."},
      {"edit_task",
       {{"id", "abcdef12"}, {"revision", "r"}, {"changes", {{"title", ""}}}},
       "arguments.changes.title must be nonblank text of at most 500 "
       "characters."},
      {"edit_task",
       {{"id", "abcdef12"},
        {"revision", "r/1"},
        {"changes", {{"lead", nullptr}}}},
       "arguments.revision has an invalid format. Copy revision from "
       "get_task."},
      {"edit_task",
       {{"id", "abcdef12"},
        {"revision", "A-z.0_~"},
        {"changes", {{"lead", nullptr}}}},
       ""},
      {"set_sequence",
       {{"store_revision", "s"},
        {"steps", {{{"id", "abcdef12"}}}},
        {"repeat", true}},
       "arguments.steps must be an array of 2 to 64 items."},
      {"set_followups", edgeWithStorm,
       "arguments.steps[0].next[0].weather.condition must be one of clear, "
       "dry, rain, snow, frost."},
      {"list_my_delegations",
       {{"modes", {"research", "Deep"}}},
       "arguments.modes[1] has an invalid format. A delegation mode such as "
       "research."},
      {"restore_item",
       {{"id", "abcdef12"}, {"keep_closed", true}},
       "arguments.store_revision is required."},
      {"release_task",
       {{"id", "abcdef12"}, {"revision", "r"}, {"note", "x\ry"}},
       "arguments.note has an invalid format. What blocks the work, one "
       "line."},
  };
  // A mismatch is recorded and the loop goes on, so one run shows all the cases that differ.
  for (const auto& c : cases) {
    // Some arguments hold over 32000 characters, hence the cut in the failure output. The body of
    // 32768 two-byte letters is 65536 bytes and must be accepted, which shows that the limit
    // counts characters, not bytes.
    EXPECT_EQ(refusal(c.tool, c.arguments), c.message)
        << c.tool << " " << c.arguments.dump().substr(0, 200);
  }
}

// Checks one complete descriptor; the remaining tests look only at parts of others.
TEST(ToolCatalogue, GetTaskDescriptor) {
  const nlohmann::ordered_json d = descriptor(tool("get_task"));
  // The id pattern alone would fix the length at eight, yet the length limits are published too,
  // because validation checks them separately and with a message of its own.
  EXPECT_EQ(compact(d["inputSchema"]),
            R"({"additionalProperties":false,"properties":{"id":{)"
            R"("description":"Eight lowercase hexadecimal digits.",)"
            R"("maxLength":8,"minLength":1,"pattern":"^[a-f0-9]{8}$",)"
            R"("type":"string"}},"required":["id"],"type":"object"})");
  EXPECT_EQ(compact(d["annotations"]),
            R"({"openWorldHint":false,"readOnlyHint":true})");
  EXPECT_EQ(d["name"], "get_task");
  EXPECT_EQ(d["description"],
            "Read a live or archived task with full notes, relationships and "
            "revision.");
  // Together with the four members read above, the count shows that nothing else is published.
  EXPECT_EQ(d.size(), 4u);
}

// Builds the three expected lists on top of each other: 8 read-only tools, then propose_task as
// the ninth, then 8 more to make all 17.
TEST(ToolCatalogue, AccessLevels) {
  // The order counts, because toolsFor keeps catalogue order and the vectors are compared element
  // by element.
  const std::vector<std::string> readOnlyTools = {
      "list_tasks",      "search_tasks",       "get_task",
      "list_projects",   "list_structure",     "preview_archive",
      "preview_restore", "list_my_delegations"};
  const auto names = [](AgentAccess access) {
    std::vector<std::string> out;
    for (const AgentTool& t : toolsFor(access)) out.push_back(t.name);
    return out;
  };
  EXPECT_EQ(names(AgentAccess::readOnly), readOnlyTools);
  // Appending is enough because propose_task directly follows the read-only tools in the
  // catalogue. A tool inserted between them would break this list and the next.
  std::vector<std::string> proposing = readOnlyTools;
  proposing.push_back("propose_task");
  EXPECT_EQ(names(AgentAccess::proposeOnly), proposing);
  std::vector<std::string> all = proposing;
  for (const char* name :
       {"capture_task", "edit_task", "create_project", "set_sequence",
        "set_followups", "claim_task", "release_task", "restore_item"}) {
    all.push_back(name);
  }
  EXPECT_EQ(names(AgentAccess::readWrite), all);

  for (const AgentTool& t : toolCatalogue()) {
    // Copied into a value on purpose: indexing the temporary descriptor yields a reference into
    // it, which would dangle after this statement.
    const nlohmann::ordered_json a = descriptor(t)["annotations"];
    EXPECT_EQ(a["readOnlyHint"], t.access == AgentAccess::readOnly) << t.name;
    EXPECT_EQ(a["openWorldHint"], false) << t.name;
  }
  // Spelled out because propose_task is the one tool offered at the propose-only level without
  // being read-only; being open to a restricted connection must not make it look harmless to
  // repeat.
  EXPECT_EQ(descriptor(tool("propose_task"))["annotations"]["readOnlyHint"],
            false);
}

// Compares the published schemas of a few tools that between them use the different kinds of
// input: text, choice, whole number, object, array and their nullable forms.
TEST(ToolCatalogue, SchemaShapes) {
  const auto& capture = tool("capture_task").input.schema;
  EXPECT_EQ(compact(capture["required"]), R"(["title"])");
  // A nullable choice needs null in both places. JSON Schema applies `type` and `enum` separately,
  // so with null missing from `enum` a null priority would be refused despite its type.
  EXPECT_EQ(compact(capture["properties"]["priority"]),
            R"({"enum":["A","B","C",null],"maxLength":500,"minLength":1,)"
            R"("type":["string","null"]})");
  // `state` cannot be cleared, so its type is a plain string rather than a pair with null. This
  // agrees with the case above in which a null state is refused.
  EXPECT_EQ(compact(capture["properties"]["state"]["type"]), R"("string")");
  // The minimum length of 0 is what permits an empty or blank body; required text such as a title
  // publishes 1 instead.
  EXPECT_EQ(compact(capture["properties"]["body"]),
            R"({"description":"Note text. A checklist is its own field, not )"
            R"(lines in the notes.","maxLength":32768,"minLength":0,)"
            R"("type":"string"})");
  // The object may be null as a whole, but once given it must contain `local`. The pattern takes
  // 00 to 19 through its first branch and 20 to 23 through the second, so 23:59 passes and 24:00
  // does not.
  EXPECT_EQ(
      compact(capture["properties"]["scheduled_time"]),
      R"({"additionalProperties":false,"description":"Requires a scheduled )"
      R"(date. Replace the whole time or pass null for all-day. Omit to keep )"
      R"(an existing time.","properties":{"fold":{"description":"For a )"
      R"(repeated hour, use 0 for the first occurrence (default) or 1 for the )"
      R"(second.","maximum":1,"minimum":0,"type":"integer"},"local":{)"
      R"("description":"24-hour HH:MM.","maxLength":5,"minLength":1,)"
      R"("pattern":"^(?:[01][0-9]|2[0-3]):[0-5][0-9]$","type":"string"},)"
      R"("timezone":{"description":"IANA zone such as Europe/London. Omit or )"
      R"(pass null for local time on each device.","maxLength":500,)"
      R"("minLength":1,"type":["string","null"]}},"required":["local"],)"
      R"("type":["object","null"]})");
  // Written as JSON, each backslash is doubled. The pattern itself is ^[^\r\n]+$ with the escapes
  // spelled out, so it is the regex engine that reads them as line ends.
  EXPECT_EQ(compact(capture["properties"]["title"]["pattern"]),
            R"("^[^\\r\\n]+$")");
  // The sample `fields` in catalogue_damage_test.cpp holds the same 14, so a new field belongs in
  // both places.
  EXPECT_EQ(capture["properties"].size(), 14u);

  const auto& edit = tool("edit_task").input.schema;
  EXPECT_EQ(compact(edit["required"]), R"(["id","revision","changes"])");
  // An edit may leave out any single field, so nothing in `changes` is required, not even the
  // title. The minimum of one member is what rules out an edit that changes nothing.
  EXPECT_EQ(edit["properties"]["changes"]["minProperties"], 1);
  EXPECT_EQ(compact(edit["properties"]["changes"]["required"]), "[]");
  // The task fields are one set of inputs.
  EXPECT_EQ(edit["properties"]["changes"]["properties"], capture["properties"]);
  // A capture already requires a title, so it can never be empty and publishes no minimum.
  EXPECT_FALSE(capture.contains("minProperties"));

  // A tool without arguments still publishes empty `properties` and `required`, and it refuses
  // extra members like the others.
  EXPECT_EQ(compact(tool("list_structure").input.schema),
            R"({"additionalProperties":false,"properties":{},"required":[],)"
            R"("type":"object"})");
  const auto& list = tool("list_tasks").input.schema["properties"];
  // The choices appear in alphabetical order, the same order in which the refusal lists them.
  EXPECT_EQ(compact(list["order"]),
            R"({"description":"Defaults to natural.","enum":["deadlines",)"
            R"("natural","oldest","priority","title"],"maxLength":500,)"
            R"("minLength":1,"type":"string"})");
  // folder:ID stands for an open-ended set of values, so the view is described by a pattern and
  // has no `enum`. The anchors enclose the whole group; without it they would bind only the first
  // and last alternatives.
  EXPECT_EQ(list["view"]["pattern"],
            "^(?:today|upcoming|next|anytime|inbox|someday|waiting|delegated|"
            "logbook|agenda|quadrants|outline|repeat|archive|folder:[a-f0-9]{"
            "8})$");
  EXPECT_FALSE(list["view"].contains("enum"));
  // Only `id` is required in a step. The minimum of 2 is why the table above sees a single step
  // refused.
  EXPECT_EQ(compact(tool("set_sequence").input.schema["properties"]["steps"]),
            R"({"items":{"additionalProperties":false,"properties":{)"
            R"("delay_days":{"description":"Days after completion. Defaults )"
            R"(to zero.","maximum":3652058,"minimum":0,"type":"integer"},)"
            R"("id":{"description":"Eight lowercase hexadecimal digits.",)"
            R"("maxLength":8,"minLength":1,"pattern":"^[a-f0-9]{8}$",)"
            R"("type":"string"}},"required":["id"],"type":"object"},)"
            R"("maxItems":64,"minItems":2,"type":"array"})");
}

// Four threads ask for the catalogue at about the same time, and each must receive the same
// address.
TEST(ToolCatalogue, BuiltOnceAndShared) {
  const std::vector<AgentTool>* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    // The capture must refer to the array element, which the loop variable does by being a
    // reference. Each thread writes its own slot, so the writes need no lock.
    threads.emplace_back([&slot] { slot = &toolCatalogue(); });
  }
  // Joining comes before the slots are read: it makes each write visible here and is required
  // before a std::thread is destroyed.
  for (std::thread& t : threads) t.join();
  // Compares addresses, since separately built catalogues could have equal content. A slot left
  // null would fail as well.
  for (const auto* catalogue : seen) EXPECT_EQ(catalogue, &toolCatalogue());
  ASSERT_EQ(toolCatalogue().size(), 17u);
  // Two tool sets carry the same schemas for the tools they share.
  const std::vector<AgentTool> narrow = toolsFor(AgentAccess::readOnly);
  const std::vector<AgentTool> wide = toolsFor(AgentAccess::readWrite);
  // The same index names the same tool in both lists only because the read-only tools come first
  // in the catalogue. A read-only tool placed after a writing one would shift `wide` against
  // `narrow`.
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    EXPECT_EQ(narrow[i].input.schema, wide[i].input.schema);
  }
}

// The size of 5 and the five lookups together cover the whole map. at() throws for a missing name,
// which fails the test instead of adding an entry.
TEST(ListNames, OrderNamesNameTheirOrders) {
  EXPECT_EQ(list::orderingsByName().size(), 5u);
  EXPECT_EQ(list::orderingsByName().at("natural"), list::Ordering::kNatural);
  EXPECT_EQ(list::orderingsByName().at("deadlines"),
            list::Ordering::kDeadlines);
  EXPECT_EQ(list::orderingsByName().at("oldest"), list::Ordering::kOldest);
  EXPECT_EQ(list::orderingsByName().at("priority"), list::Ordering::kPriority);
  EXPECT_EQ(list::orderingsByName().at("title"), list::Ordering::kTitle);
  // Only the two ends are checked here. They match the first and last plain names in the refusal
  // of the `view` argument; folder:ID comes after them there and is not the last entry of this
  // list.
  EXPECT_EQ(list::listViewNames.front(), "today");
  EXPECT_EQ(list::listViewNames.back(), "archive");
}

}  // namespace
}  // namespace orvanta::agent
