/*
 * Builds JSON in layers. `item` and `counts` give neutral defaults, `proposal` puts them into a
 * whole answer, and `largeProposal` and `reviewSample` overwrite chosen members of such a
 * proposal. `reply` and `errorReply` wrap data or an error in the status and body of a reply and
 * return it as a string. Every call builds new JSON, so a caller may change what it gets. Totals
 * are not worked out from the items: whoever adds items has to set the matching counts and loss
 * groups by hand.
 */
#pragma once

// Engine answers about imports as the tests and the benchmark build them:
// snake_case members, every required one present. Header-only and not used
// by the package itself.
#include <nlohmann/json.hpp>
#include <string>

namespace orvanta::imports::fixtures {

// A top-level open task that would be created, with nothing lost and nothing matched. Callers
// overwrite single members, so a shape that needs several of them, such as a nested item, must set
// both `parent_ref` and `depth`. Empty lists are written as `json::array()` because empty braces
// would not give an array.
inline nlohmann::json item(const std::string& ref, int line = 1) {
  return {{"ref", ref},
          {"parent_ref", nullptr},
          {"kind", "task"},
          {"title", "Task " + ref},
          {"state", "TODO"},
          {"priority", nullptr},
          {"tags", nlohmann::json::array()},
          {"scheduled", nullptr},
          {"deadline", nullptr},
          {"recurrence", nullptr},
          {"notes", ""},
          {"links", nlohmann::json::array()},
          {"completed", false},
          {"closed", nullptr},
          {"source_id", "s-" + ref},
          {"line", line},
          {"depth", 0},
          {"losses", nlohmann::json::array()},
          {"warnings", nlohmann::json::array()},
          {"duplicate", nullptr},
          {"fills", nullptr},
          {"outcome",
           {{"action", "create"},
            {"reason", nullptr},
            {"under", nullptr},
            {"detached", false},
            {"state", "TODO"},
            {"dated", false}}}};
}

// Starts every count at 0 whatever the items are. `reviewSample` raises the ones it needs; a name
// left out here would be missing from each proposal built on this.
inline nlohmann::json counts() {
  nlohmann::json c = nlohmann::json::object();
  for (const char* name :
       {"items", "tasks", "projects", "completed", "duplicates",
        "duplicate_tasks", "duplicate_projects", "duplicates_in_library",
        "duplicates_in_file", "untitled_skipped", "items_with_losses", "losses",
        "warnings", "will_create", "will_carry", "will_detach", "will_fill",
        "will_show_in_inbox", "will_show_by_date"}) {
    c[name] = 0;
  }
  return c;
}

// Wraps the items without looking at them: counts stay at 0 and the lists of losses stay empty
// even when the items carry some. With no argument the item list is an empty array, not null.
inline nlohmann::json proposal(nlohmann::json items = nlohmann::json::array()) {
  // A destination with a title but no id, marked as not existing yet.
  const auto place = [](const char* title) {
    return nlohmann::json{{"id", nullptr}, {"title", title}, {"exists", false}};
  };
  // The byte limit is 8 × 1024 × 1024, the value the tests of `ImportFile` expect to read as "8
  // MB".
  return {{"token", "t1"},
          {"format", "csv"},
          {"format_detected", true},
          {"destination",
           {{"default", true},
            {"tasks", place("Inbox")},
            {"projects", place("Projects")}}},
          {"selection",
           {{"refs", nullptr},
            {"duplicates", "skip"},
            {"completed", "include"},
            {"ancestors", "carry"}}},
          {"counts", counts()},
          {"limits",
           {{"max_bytes", 8388608}, {"max_items", 10000}, {"max_depth", 8}}},
          {"mapping", nlohmann::json::array()},
          {"columns", nlohmann::json::array()},
          {"items", std::move(items)},
          {"losses", nlohmann::json::array()},
          {"file_losses", nlohmann::json::array()},
          {"warnings", nlohmann::json::array()}};
}

// A proposal of `n` items of every shape: nested, dated, with losses,
// warnings, links, repeats, duplicates and outcome extras.
inline nlohmann::json largeProposal(int n) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json it = item("r" + std::to_string(i), i + 2);
    // Items come in groups of five under the first of each: item 7 belongs to "r5", since 7 - 7 %
    // 5 is 5. The parent is thus always earlier in the list than its children.
    if (i % 5 != 0) it["parent_ref"] = "r" + std::to_string(i - i % 5);
    // Has to agree with `parent_ref`: 0 for the head of a group, 1 for the rest.
    it["depth"] = i % 5 == 0 ? 0 : 1;
    it["tags"] = {"home", "errand"};
    // The line break is deliberate data: `dump` escapes it, so a reply around this proposal still
    // fits on one line.
    it["notes"] = "A note about item " + std::to_string(i) + "\nwith two lines";
    it["scheduled"] = {{"date", "2025-03-14"}, {"time", "09:30"}};
    // The outer braces make an array with one object in it. With one pair fewer, the same members
    // would become a plain object; the same goes for the losses and warnings below.
    it["links"] = {{{"url", "https://example.com/" + std::to_string(i)},
                    {"label", "Example"}}};
    // The periods 3, 7 and 11 share no factor, so the extras overlap in every combination once `n`
    // is large enough. Item 0 has them all, and item 21 has losses and a warning but no duplicate.
    if (i % 3 == 0) {
      it["losses"] = {{{"code", "date_unreadable"},
                       {"field", "deadline"},
                       {"value", "next blue moon"},
                       {"kind", "dropped"},
                       {"reason", "the date could not be read"},
                       {"line", i + 2}}};
    }
    if (i % 7 == 0) {
      it["warnings"] = {{{"code", "ambiguous_date"},
                         {"message", "03/04 could be read two ways"},
                         {"field", "scheduled"},
                         {"value", "03/04"},
                         {"line", i + 2}}};
      it["recurrence"] = {{"source", "every week"},
                          {"rule", "1w"},
                          {"recur_anchor", "2025-03-14"},
                          {"description", "Every week"},
                          {"next", {"2025-03-21", "2025-03-28"}},
                          {"from_completion", false},
                          {"next_assumption", nullptr}};
    }
    // A duplicate is told in two places that must agree: what it matches, and an outcome that
    // skips it for that reason.
    if (i % 11 == 0) {
      it["duplicate"] = {{"of", "library"},        {"reason", "title"},
                         {"matched_id", "abcd"},   {"matched_in", "live"},
                         {"matched_ref", nullptr}, {"container", nullptr}};
      it["outcome"]["action"] = "skip";
      it["outcome"]["reason"] = "duplicate";
      // `item` has no such member, so only skipped duplicates carry it.
      it["outcome"]["matched"] = "abcd";
    }
    items.push_back(std::move(it));
  }
  nlohmann::json p = proposal(std::move(items));
  // One group covers the losses of all items. (n + 2) / 3 rounds up to the number of multiples of
  // 3 below `n`: for 10 items it is 4, for items 0, 3, 6 and 9. A change to the period above has
  // to change this too. The proposal's `counts` stay at 0.
  p["losses"] = {{{"field", "deadline"},
                  {"kind", "dropped"},
                  {"count", (n + 2) / 3},
                  {"reasons",
                   {{{"code", "date_unreadable"},
                     {"reason", "the date could not be read"},
                     {"count", (n + 2) / 3},
                     {"example", "next blue moon"}}}}}};
  return p;
}

// The answer after an import that created and skipped nothing. Its counts have names of their own
// and are not those of `counts`.
inline nlohmann::json result() {
  return {{"format", "csv"},
          {"selection", {{"duplicates", "skip"}}},
          {"created", nlohmann::json::array()},
          {"created_ids", nlohmann::json::array()},
          {"created_headings", nlohmann::json::array()},
          {"skipped", nlohmann::json::array()},
          {"counts",
           {{"created_tasks", 0},
            {"created_projects", 0},
            {"carried", 0},
            {"detached", 0},
            {"created", 0},
            {"skipped", 0}}}};
}

// A reply line of the engine around `data`.
inline std::string reply(int status, const nlohmann::json& data,
                         const nlohmann::json& meta = {
                             {"store_revision", "s1.abc"}}) {
  // `dump` without an indent writes no line breaks, which keeps the reply a single line.
  return nlohmann::json{{"status", status},
                        {"body", {{"data", data}, {"meta", meta}}}}
      .dump();
}

// The body holds `error` in place of `data` and has no `meta`. Details default to an empty object,
// so the member is present even when a test gives none.
inline std::string errorReply(
    int status, const std::string& code, const std::string& message,
    const nlohmann::json& details = nlohmann::json::object()) {
  return nlohmann::json{{"status", status},
                        {"body",
                         {{"error",
                           {{"code", code},
                            {"message", message},
                            {"details", details},
                            {"request_id", "r-1"}}}}}}
      .dump();
}

// A CSV proposal for the review: a project with nested tasks, columns,
// item and file losses of two reasons, warnings of the file and of items,
// a duplicate and a completed task.
inline nlohmann::json reviewSample() {
  using nlohmann::json;
  json project = item("p", 2);
  project["kind"] = "project";
  project["title"] = "Garden";
  project["state"] = nullptr;
  json seeds = item("a", 3);
  seeds["parent_ref"] = "p";
  seeds["depth"] = 1;
  seeds["title"] = "Order seeds";
  // The zone has an underscore, which the review shows as a space: "America/New York". The
  // deadline below leaves time and zone out altogether, so both forms of a date are covered.
  seeds["scheduled"] = {{"date", "2025-03-04"},
                        {"time", "09:30"},
                        {"timezone", "America/New_York"}};
  seeds["deadline"] = {{"date", "2025-03-10"}};
  seeds["tags"] = {"garden", "shop"};
  seeds["priority"] = "A";
  // This loss has a code, while that of `beds` has none. Both share field and kind, so they fall
  // into the same group with two different reasons.
  seeds["losses"] = {{{"field", "Reminder"},
                      {"value", "2025-03-03 08:00"},
                      {"kind", "dropped"},
                      {"reason", "no alarms"},
                      {"code", "alarm"}}};
  seeds["warnings"] = {{{"code", "ambiguous_date"},
                        {"message", "03/04/2025 could be 4 March or 3 April."},
                        {"line", 3}}};
  json beds = item("b", 4);
  beds["parent_ref"] = "a";
  beds["depth"] = 2;
  beds["title"] = "Dig the beds";
  // With two coming days the review has a list to join; the null assumption adds no text.
  beds["recurrence"] = {
      {"source", "every week"},      {"rule", "FREQ=WEEKLY"},
      {"description", "every week"}, {"next", {"2025-03-11", "2025-03-18"}},
      {"from_completion", false},    {"next_assumption", nullptr}};
  beds["losses"] = {{{"field", "Reminder"},
                     {"value", "daily at 7"},
                     {"kind", "dropped"},
                     {"reason", "no repeating alarms"}}};
  json water = item("c", 5);
  water["title"] = "Water the lawn";
  water["duplicate"] = {{"of", "library"},        {"reason", "title"},
                        {"matched_id", "t9"},     {"matched_in", "live"},
                        {"matched_ref", nullptr}, {"container", nullptr}};
  // Keeps the outcome in step with the duplicate; this is the one item of the five that is
  // skipped.
  water["outcome"]["action"] = "skip";
  water["outcome"]["reason"] = "duplicate";
  json done = item("d", 6);
  done["title"] = "Buy a hose";
  // State, flag and closing date are set together, since `item` starts as an open task.
  done["state"] = "DONE";
  done["completed"] = true;
  done["closed"] = "2025-02-01";
  json p = proposal({project, seeds, beds, water, done});
  p["columns"] = {{{"column", "Content"}, {"field", "title"}},
                  {{"column", "Due"}, {"field", "due"}},
                  {{"column", "Reminder"}, {"field", nullptr}}};
  // The first group's 4 is 3 + 1. "no alarms" stands for the loss of `seeds` and the two file
  // losses below, "no repeating alarms" for that of `beds`. The Color group has a single reason
  // and no item or file loss behind it.
  p["losses"] = {{{"field", "Reminder"},
                  {"kind", "dropped"},
                  {"count", 4},
                  {"reasons",
                   {{{"code", "alarm"},
                     {"reason", "no alarms"},
                     {"count", 3},
                     {"example", "2025-03-03 08:00"}},
                    {{"code", nullptr},
                     {"reason", "no repeating alarms"},
                     {"count", 1},
                     {"example", "daily at 7"}}}}},
                 {{"field", "Color"},
                  {"kind", "changed"},
                  {"count", 1},
                  {"reasons",
                   {{{"code", nullptr},
                     {"reason", "colours are not kept"},
                     {"count", 1},
                     {"example", "red"}}}}}};
  // One loss has a line and one has none, so `lossDetails` titles the first by its line and the
  // second "The file".
  p["file_losses"] = {{{"field", "Reminder"},
                       {"value", "weekly digest"},
                       {"kind", "dropped"},
                       {"reason", "no alarms"},
                       {"line", 1200}},
                      {{"field", "Reminder"},
                       {"value", "header note"},
                       {"kind", "dropped"},
                       {"reason", "no alarms"}}};
  // The code "ambiguous_date" is also on `seeds`, so the same code occurs with an item and without
  // one.
  p["warnings"] = {{{"code", "ambiguous_date"},
                    {"message", "Some dates could be read either way."}},
                   {{"code", "unknown_column"},
                    {"message", "The column Color is not a field."},
                    {"field", "Color"}}};
  // Set by hand to match the above: 4 tasks and 1 project make 5 items, of which 4 are created and
  // 1 is skipped. The 5 losses are the groups' 4 + 1, and the 3 warnings are two of the file and
  // one of an item. Adding or removing an item, loss or warning means changing these as well.
  p["counts"]["items"] = 5;
  p["counts"]["tasks"] = 4;
  p["counts"]["projects"] = 1;
  p["counts"]["completed"] = 1;
  p["counts"]["duplicates"] = 1;
  p["counts"]["duplicates_in_library"] = 1;
  p["counts"]["items_with_losses"] = 2;
  p["counts"]["losses"] = 5;
  p["counts"]["warnings"] = 3;
  p["counts"]["will_create"] = 4;
  p["counts"]["will_show_in_inbox"] = 1;
  p["counts"]["will_show_by_date"] = 2;
  return p;
}

}  // namespace orvanta::imports::fixtures
