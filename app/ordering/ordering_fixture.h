#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/snapshot.h"
#include "list/list_test_snapshot.h"

// The library of the ordering tests: an open list L holding, in order, t1,
// t3 (with the subtask c1 and its subtask c2), t2 (done), f1 (with a flow),
// t5 and the proposal p1; an inbox task i1; the projects root PR with the
// project P, its heading H and the list L2 inside H; a closed list X.
namespace orvanta::ordering::testing {

inline nlohmann::json orderingDocument() {
  using list::testing::sectionJson;
  using list::testing::taskJson;
  const nlohmann::json in = {{"section_id", "L"}};
  nlohmann::json flow = taskJson("f1", in);
  flow["flow"] = nlohmann::json::parse(
      R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[]}]})");
  nlohmann::json tasks = {
      taskJson("t1", in),
      taskJson("t3", in),
      taskJson("t2", {{"section_id", "L"}, {"state", "DONE"}}),
      flow,
      taskJson("t5", in),
      taskJson("p1", {{"section_id", "L"}, {"state", "PROPOSED"}}),
      taskJson("c1", {{"parent_id", "t3"}}),
      taskJson("c2", {{"parent_id", "c1"}}),
      taskJson("i1", {{"section_id", "IN"}, {"state", "INBOX"}}),
      taskJson("r1"),
  };
  nlohmann::json document = list::testing::documentOf(std::move(tasks));
  nlohmann::json closed = sectionJson("X", "Closed", "list");
  closed["state"] = "DONE";
  document["sections"] = {sectionJson("IN", "Inbox", "inbox"),
                          sectionJson("L", "List", "list"),
                          sectionJson("PR", "Projects", "projects_root"),
                          sectionJson("P", "Project", "project", "PR"),
                          sectionJson("H", "Heading", "subsection", "P"),
                          sectionJson("L2", "Inner", "list", "H"),
                          closed};
  return document;
}

inline engine::LibrarySnapshot orderingLibrary(
    const std::string& storeRevision = "s1.R",
    const nlohmann::json& document = orderingDocument()) {
  engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  library.history = engine::UndoLog{std::nullopt, std::nullopt, storeRevision};
  return library;
}

}  // namespace orvanta::ordering::testing
