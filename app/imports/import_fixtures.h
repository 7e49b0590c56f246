#pragma once

// Engine answers about imports as the tests and the benchmark build them:
// snake_case members, every required one present. Header-only and not used
// by the package itself.
#include <nlohmann/json.hpp>
#include <string>

namespace orvanta::imports::fixtures {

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

inline nlohmann::json proposal(nlohmann::json items = nlohmann::json::array()) {
  const auto place = [](const char* title) {
    return nlohmann::json{{"id", nullptr}, {"title", title}, {"exists", false}};
  };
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
    if (i % 5 != 0) it["parent_ref"] = "r" + std::to_string(i - i % 5);
    it["depth"] = i % 5 == 0 ? 0 : 1;
    it["tags"] = {"home", "errand"};
    it["notes"] = "A note about item " + std::to_string(i) + "\nwith two lines";
    it["scheduled"] = {{"date", "2025-03-14"}, {"time", "09:30"}};
    it["links"] = {{{"url", "https://example.com/" + std::to_string(i)},
                    {"label", "Example"}}};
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
    if (i % 11 == 0) {
      it["duplicate"] = {{"of", "library"},        {"reason", "title"},
                         {"matched_id", "abcd"},   {"matched_in", "live"},
                         {"matched_ref", nullptr}, {"container", nullptr}};
      it["outcome"]["action"] = "skip";
      it["outcome"]["reason"] = "duplicate";
      it["outcome"]["matched"] = "abcd";
    }
    items.push_back(std::move(it));
  }
  nlohmann::json p = proposal(std::move(items));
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
  return nlohmann::json{{"status", status},
                        {"body", {{"data", data}, {"meta", meta}}}}
      .dump();
}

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

}  // namespace orvanta::imports::fixtures
