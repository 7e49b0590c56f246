/*
 * Defines the tools offered to a connected agent: for each a name, the access level it needs, a
 * text for the agent and an input schema. Small helpers wrap textInput() and objectInput(), and
 * buildToolCatalogue() first makes the inputs that several tools share, then lists the tools.
 * toolCatalogue() keeps the one built list, toolsFor() filters it through offersTool(), and
 * descriptor() turns an entry into the JSON that describes it to a client.
 */
#include "agent/catalogue.h"

#include <algorithm>
#include <utility>

#include "list/list_names.h"

namespace orvanta::agent {
namespace {

constexpr char kSingleLine[] = "^[^\\r\\n]+$";
constexpr char kTaskIdPattern[] = "^[a-f0-9]{8}$";
constexpr char kRevisionPattern[] = "^[A-Za-z0-9._~-]+$";

AgentInput text(std::int64_t maxLength, std::string hint,
                std::optional<std::string> pattern = std::nullopt) {
  return textInput({.maxLength = maxLength,
                    .pattern = std::move(pattern),
                    .hint = std::move(hint)});
}

AgentInput nullableText(std::int64_t maxLength, std::string hint,
                        std::optional<std::string> pattern = std::nullopt) {
  return textInput({.maxLength = maxLength,
                    .nullable = true,
                    .pattern = std::move(pattern),
                    .hint = std::move(hint)});
}

AgentInput oneOf(std::vector<std::string> values, bool nullable = false) {
  return textInput(
      {.maxLength = 500, .nullable = nullable, .allowed = std::move(values)});
}

AgentInput object(std::vector<std::pair<std::string, AgentInput>> properties,
                  std::vector<std::string> required = {}) {
  return objectInput(
      {.properties = std::move(properties), .required = std::move(required)});
}

// The object itself may be null, which is distinct from leaving it out: null makes the task
// all-day, while an absent field keeps the time. Inside it only local is required. Its pattern
// needs two digits on both sides, so 09:30 and 23:59 match but 9:30 and 24:00 do not.
AgentInput timeInput(const std::string& field) {
  return objectInput({
      .properties =
          {
              {"local",
               text(5, "24-hour HH:MM.", "^(?:[01][0-9]|2[0-3]):[0-5][0-9]$")},
              {"timezone",
               nullableText(500,
                            "IANA zone such as Europe/London. Omit or pass "
                            "null for local time on each device.")},
              {"fold", integerInput(0, 1,
                                    "For a repeated hour, use 0 for the first "
                                    "occurrence (default) or 1 for the "
                                    "second.")},
          },
      .required = {"local"},
      .nullable = true,
      .description = "Requires a " + field +
                     " date. Replace the whole time or pass null for "
                     "all-day. Omit to keep an existing time.",
  });
}

// The separator also follows the last name, which lets viewInput() append one more alternative:
// for two names a and b, "|" gives a|b| and the folder form comes next.
std::string joinedNames(std::string_view separator) {
  std::string out;
  for (const std::string_view name : list::listViewNames) {
    out += name;
    out += separator;
  }
  return out;
}

// Hint and pattern come from the same names, so a new list view reaches both. The group keeps ^
// and $ around the whole choice; without it they would bind to the first and last alternatives
// alone. Names enter the pattern unescaped, so they must not contain regex metacharacters.
AgentInput viewInput() {
  return text(32, "Choose " + joinedNames(", ") + "or folder:ID.",
              "^(?:" + joinedNames("|") + "folder:[a-f0-9]{8})$");
}

AgentInput orderInput() {
  std::vector<std::string> names;
  for (const auto& entry : list::orderingsByName()) {
    names.push_back(entry.first);
  }
  // Sorting fixes the order of the allowed values whatever order orderingsByName() yields them in.
  std::sort(names.begin(), names.end());
  return textInput({.maxLength = 500,
                    .allowed = std::move(names),
                    .hint = "Defaults to natural."});
}

}  // namespace

std::vector<AgentTool> buildToolCatalogue() {
  // The shared inputs, each made once.
  const AgentInput taskId =
      text(8, "Eight lowercase hexadecimal digits.", kTaskIdPattern);
  // revision is for one task and storeRevision for the store. Both have the same pattern, so the
  // schema cannot tell them apart and the hints name where each comes from.
  const AgentInput revision =
      text(500, "Copy revision from get_task.", kRevisionPattern);
  const AgentInput storeRevision = text(
      500, "Copy the latest store_revision from a read.", kRevisionPattern);
  const AgentInput title = text(500, "Single-line title.", kSingleLine);
  const AgentInput notes = textInput(
      {.maxLength = 32768,
       .allowsEmpty = true,
       .hint = "Note text. A checklist is its own field, not lines in the "
               "notes."});
  const AgentInput limit =
      integerInput(1, 50, "Results per page. Defaults to 20.");
  const AgentInput offset = integerInput(
      0, 2147483647,
      "Start at next_offset from a previous page. Defaults to zero.");
  const AgentInput view = viewInput();
  const AgentInput order = orderInput();
  const AgentInput date = nullableText(10, "YYYY-MM-DD or null to clear.",
                                       "^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  const AgentInput delay =
      integerInput(0, 3652058, "Days after completion. Defaults to zero.");
  // No pattern here: these names live within one set_followups call, where current_id, step ids
  // and edge ids share them.
  const AgentInput stepName =
      text(100, "Local step name, distinct from a task ID.");
  // Shared by preview_restore and restore_item, so the value reviewed in the first can be passed
  // unchanged to the second.
  const AgentInput keepClosed = booleanInput(
      "Preserve the root's closed state. False reopens it. Nested states are "
      "preserved.");

  // No field is required, because an item carries either a title or a heading and the schema does
  // not express that choice.
  const AgentInput checklistEntry = object({
      {"title", text(1000, "An entry: one line.", kSingleLine)},
      {"done", booleanInput("True when the entry is ticked.")},
      {"note", text(10000, "The entry's own detail.")},
      {"heading",
       text(1000, "A heading instead of an entry; groups the entries after it.",
            kSingleLine)},
  });
  // Used twice: capture_task takes these fields at its top level and requires title, edit_task
  // takes them inside changes and requires none by name. A field added here therefore appears in
  // both tools.
  const std::vector<std::pair<std::string, AgentInput>> taskFields = {
      {"title", title},
      {"body", notes},
      {"checklist", arrayInput(checklistEntry, 0, 500)},
      {"scheduled", date},
      {"scheduled_time", timeInput("scheduled")},
      {"deadline", date},
      {"deadline_time", timeInput("deadline")},
      {"parent_id",
       nullableText(8, "Project or parent task ID.", kTaskIdPattern)},
      {"priority", oneOf({"A", "B", "C"}, true)},
      {"state", oneOf({"PROPOSED", "INBOX", "TODO", "NEXT", "WAITING", "DONE",
                       "CANCELLED"})},
      {"contexts", arrayInput(text(100, "Start with @.", "^@.+$"), 0, 64)},
      {"tags", arrayInput(text(100, "An ordinary tag without @."), 0, 64)},
      {"recurrence",
       nullableText(200, "Repeat rule such as weekly. Null clears.")},
      {"lead", nullableText(100,
                            "Make the task available early, e.g. 3d before "
                            "its single date. Null clears. Reminder settings "
                            "stay unchanged.")},
  };

  // A sequence links existing tasks, so its id is a task ID, unlike the local names in
  // followupStep. Without delay_days the delay is zero.
  const AgentInput sequenceStep =
      object({{"id", taskId}, {"delay_days", delay}}, {"id"});
  const AgentInput weather = object(
      {
          {"city", text(20, "Numeric GeoNames place ID.", "^[0-9]+$")},
          {"condition", oneOf({"clear", "dry", "rain", "snow", "frost"})},
      },
      {"city", "condition"});
  const AgentInput followupEdge = object(
      {{"id", stepName}, {"delay_days", delay}, {"weather", weather}}, {"id"});
  // A template for a task still to be created, so it has a title and no task ID. Its checklist is
  // a list of plain strings, not the checklistEntry objects of taskFields, and an empty next is
  // accepted for a step that leads nowhere.
  const AgentInput followupStep = object(
      {
          {"id", stepName},
          {"title", title},
          {"next", arrayInput(followupEdge, 0, 32)},
          {"checklist",
           arrayInput(text(500, "Single-line checklist entry.", kSingleLine), 0,
                      64)},
          {"max_open",
           integerInput(0, 10000,
                        "Maximum simultaneous open copies. Zero means "
                        "unlimited.")},
      },
      {"id", "title"});

  using enum AgentAccess;
  std::vector<AgentTool> tools;
  // Matches the number of push_back calls below; it saves reallocation and sets no limit.
  tools.reserve(17);
  tools.push_back(
      {"list_tasks", readOnly,
       "Page through a list. Defaults to today. Use outline for open work, "
       "inbox for proposals or archive for archived tasks. Use get_task for "
       "notes and revision.",
       object({{"limit", limit},
               {"offset", offset},
               {"view", view},
               {"order", order}})});
  tools.push_back(
      {"search_tasks", readOnly,
       "Find tasks by title, notes, ID, project, tags, contexts, links or "
       "assignee. Searches live tasks including closed items and proposals. "
       "Set view to narrow or search archive.",
       object({{"limit", limit},
               {"offset", offset},
               {"view", view},
               {"order", order},
               {"query", text(256, "All words must match, in any order.")}},
              {"query"})});
  tools.push_back({"get_task", readOnly,
                   "Read a live or archived task with full notes, "
                   "relationships and revision.",
                   object({{"id", taskId}}, {"id"})});
  tools.push_back(
      {"list_projects", readOnly,
       "Page through projects and areas with IDs, parent IDs and counts.",
       object({{"limit", limit},
               {"offset", offset},
               {"archived", booleanInput("True lists archived sections "
                                         "instead of active projects and "
                                         "areas.")}})});
  // The empty property list makes an object schema with no fields, for a tool that takes no
  // arguments.
  tools.push_back({"list_structure", readOnly,
                   "List open areas, each with the projects inside it, then "
                   "projects in no area. Every row has id and parent_id.",
                   object({})});
  tools.push_back({"preview_archive", readOnly,
                   "Review completed or cancelled tasks eligible for archive "
                   "and any blockers. Moves nothing.",
                   object({{"limit", limit}, {"offset", offset}})});
  tools.push_back(
      {"preview_restore", readOnly,
       "Check an archived task or section's destination, "
       "fallback, state and descendant count.",
       object({{"id", taskId}, {"keep_closed", keepClosed}}, {"id"})});
  // There is no argument for whose work to list, since the caller is identified by its client. A
  // mode starts with a lowercase letter: research matches, Research does not.
  tools.push_back(
      {"list_my_delegations", readOnly,
       "List work delegated to you: tasks reserved for you and tasks you "
       "hold. You are named by your client, not by arguments. include_pool "
       "adds unreserved agent work; modes narrows the pool. Each row has the "
       "mode, briefing and revision to claim with.",
       object(
           {{"include_pool",
             booleanInput("True also lists unreserved agent work anyone "
                          "may claim. Defaults to false.")},
            {"modes", arrayInput(text(64, "A delegation mode such as research.",
                                      "^[a-z][a-z0-9_-]*$"),
                                 0, 16)}})});
  // The one tool at the proposeOnly level: offersTool() gives it to propose-only and read-write
  // connections but not to read-only ones. It takes title and body alone, so a proposal cannot set
  // dates, state or parent.
  tools.push_back({"propose_task", proposeOnly,
                   "Leave a suggestion in Inbox for review. Explain why in "
                   "body. No action starts.",
                   object({{"title", title}, {"body", notes}}, {"title"})});
  tools.push_back({"capture_task", readWrite,
                   "Create a requested task. Use parent_id to file it. "
                   "scheduled is a start, deadline is due. Defaults to Inbox.",
                   object(taskFields, {"title"})});
  // changes goes through objectInput() because object() cannot set minProperties; the minimum of
  // one refuses an empty set of changes.
  tools.push_back(
      {"edit_task", readWrite,
       "Update only supplied fields. Body, checklist, tags and contexts "
       "replace their entire values. DONE can close children, advance a "
       "sequence or create follow-ups.",
       object({{"id", taskId},
               {"revision", revision},
               {"changes",
                objectInput({.properties = taskFields, .minProperties = 1})}},
              {"id", "revision", "changes"})});
  tools.push_back(
      {"create_project", readWrite,
       "Create an empty project after checking list_structure for "
       "duplicates. Set area_id to create it inside an open area. Use its ID "
       "as parent_id.",
       object({{"title", title},
               {"store_revision", storeRevision},
               {"area_id", text(8, "An open area's ID from list_structure.",
                                kTaskIdPattern)}},
              {"title", "store_revision"})});
  tools.push_back(
      {"set_sequence", readWrite,
       "Link or replace a sequence of open leaf tasks. Put the active ID "
       "first. Each delay follows that task. Only the first may have a start. "
       "No deadlines, recurrence or follow-ups.",
       object({{"store_revision", storeRevision},
               {"steps", arrayInput(sequenceStep, 2, 64)},
               {"repeat", booleanInput("True loops back. False ends with a "
                                       "zero-delay final step.")}},
              {"store_revision", "steps", "repeat"})});
  tools.push_back(
      {"set_followups", readWrite,
       "Replace follow-up templates on an open leaf without recurrence or "
       "sequence. Give current_id an outgoing next edge. Preserve "
       "flow_origin.step_id if present. Completion creates one sibling per "
       "edge. Loops are allowed.",
       object({{"id", taskId},
               {"revision", revision},
               {"current_id", stepName},
               {"steps", arrayInput(followupStep, 1, 64)}},
              {"id", "revision", "current_id", "steps"})});
  // Claiming needs readWrite although the list it draws from is readOnly, so a read-only
  // connection can see delegated work but is not offered the tool to take it.
  tools.push_back(
      {"claim_task", readWrite,
       "Claim a task from list_my_delegations before working on it. The mode "
       "is your authority: refine edits the task, research reports back, "
       "implement does the work, open lets you choose. Copy revision from "
       "the list or get_task.",
       object({{"id", taskId}, {"revision", revision}}, {"id", "revision"})});
  tools.push_back(
      {"release_task", readWrite,
       "Hand a task you claimed back to the queue, with a note saying what "
       "blocks it. The note is added to the task's notes. Copy revision from "
       "get_task.",
       object({{"id", taskId},
               {"revision", revision},
               {"note",
                text(2000, "What blocks the work, one line.", kSingleLine)}},
              {"id", "revision"})});
  // keep_closed is optional in the preview but required here, so the caller states which outcome
  // it wants.
  tools.push_back(
      {"restore_item", readWrite,
       "Restore an archived task or section with its descendants. Copy id, "
       "keep_closed and store_revision from preview_restore after reviewing "
       "the destination.",
       object({{"id", taskId},
               {"keep_closed", keepClosed},
               {"store_revision", storeRevision}},
              {"id", "keep_closed", "store_revision"})});
  return tools;
}

// Built on the first call; the language runs a function's static initialiser once, even with
// several threads calling. The list is allocated and never deleted, so the reference stays valid
// to the end of the program, including while other statics are destroyed.
const std::vector<AgentTool>& toolCatalogue() {
  static const auto* catalogue =
      new std::vector<AgentTool>(buildToolCatalogue());
  return *catalogue;
}

// readOnlyHint is true for the readOnly level alone, so propose_task reports false: it leaves
// something in Inbox.
nlohmann::ordered_json descriptor(const AgentTool& tool) {
  return {
      {"name", tool.name},
      {"description", tool.summary},
      {"inputSchema", tool.input.schema},
      {"annotations",
       {{"readOnlyHint", tool.access == AgentAccess::readOnly},
        {"openWorldHint", false}}},
  };
}

// The two levels have the same type but are not interchangeable: a readWrite connection gets a
// readOnly tool, the reverse does not hold. A proposeOnly connection gets get_task by the second
// test and propose_task by the third, while edit_task fails each of them.
bool offersTool(AgentAccess connection, AgentAccess tool) {
  return connection == AgentAccess::readWrite ||
         tool == AgentAccess::readOnly || tool == connection;
}

// The result holds copies, in catalogue order: 8 tools for readOnly, 9 for proposeOnly and 17 for
// readWrite.
std::vector<AgentTool> toolsFor(AgentAccess access) {
  std::vector<AgentTool> tools;
  for (const AgentTool& tool : toolCatalogue()) {
    if (offersTool(access, tool.access)) tools.push_back(tool);
  }
  return tools;
}

}  // namespace orvanta::agent
