#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/snapshot.h"

// Snapshots for the list model's tests, from a few task objects.
namespace orvanta::list::testing {

// A live task object with every required member: `id`, TODO, title "T".
inline nlohmann::json taskJson(
    const std::string& id, nlohmann::json members = nlohmann::json::object()) {
  nlohmann::json task = nlohmann::json::parse(R"({"revision":"v1.a.b.c",
    "title":"T","state":"TODO","body":[],"tags":[],"contexts":[],
    "available":true,"deferred":false,"archived":false,"agent_ready":false,
    "availability_reason":"available","child_count":0,"descendant_count":0,
    "depth":0,"formal_links":[],"links":[]})");
  task["id"] = id;
  task.update(members);
  return task;
}

// A snapshot document of `tasks` (an array), with `views` and `timezone`,
// no sections, today 2026-03-05.
inline nlohmann::json documentOf(
    nlohmann::json tasks, nlohmann::json views = nlohmann::json::object(),
    const std::string& timezone = "UTC") {
  nlohmann::json document = nlohmann::json::parse(R"({"today":"2026-03-05",
    "time_format":12,"sections":[],"projects":[],"delegation_modes":[],
    "meta_etag":""})");
  document["timezone"] = timezone;
  document["tasks"] = std::move(tasks);
  document["views"] = std::move(views);
  return document;
}

// The snapshot of documentOf(tasks, views, timezone).
inline engine::LibrarySnapshot snapshotOf(
    nlohmann::json tasks, nlohmann::json views = nlohmann::json::object(),
    const std::string& timezone = "UTC") {
  return engine::decodeSnapshot(
      documentOf(std::move(tasks), std::move(views), timezone));
}

// A section object: `kind` "list", "area", "project", "subsection"...
inline nlohmann::json sectionJson(const std::string& id,
                                  const std::string& title,
                                  const std::string& kind,
                                  const std::string& parent = "") {
  nlohmann::json section = {{"id", id}, {"title", title}, {"kind", kind}};
  if (!parent.empty()) section["parent_id"] = parent;
  return section;
}

// A project row of the snapshot's `projects`: an area, project or list.
inline nlohmann::json projectJson(const std::string& id,
                                  const std::string& title,
                                  const std::string& kind,
                                  const std::string& parent = "", int open = 0,
                                  const std::string& state = "") {
  nlohmann::json project = {
      {"id", id},           {"title", title},
      {"kind", kind},       {"stuck", false},
      {"open_count", open}, {"next_count", 0},
      {"held_count", 0},    {"task_ids", nlohmann::json::array()}};
  if (!parent.empty()) project["parent_id"] = parent;
  if (!state.empty()) project["state"] = state;
  return project;
}

}  // namespace orvanta::list::testing
