#include "engine/outline.h"

#include "core/json.h"

namespace orvanta::engine {

using core::optional;
using core::required;
using Text = std::string;
using Texts = std::vector<std::string>;

Folder Folder::fromJson(const nlohmann::json& v) {
  Folder f;
  f.id = required<Text>(v, "id");
  f.title = required<Text>(v, "title");
  f.kind = required<Text>(v, "kind");
  f.parentId = optional<Text>(v, "parent_id");
  f.body = optional<Text>(v, "body");
  f.state = optional<Text>(v, "state");
  f.closed = optional<Text>(v, "closed");
  return f;
}

Project Project::fromJson(const nlohmann::json& v) {
  Project p;
  p.id = required<Text>(v, "id");
  p.title = required<Text>(v, "title");
  p.kind = required<Text>(v, "kind");
  p.parentId = optional<Text>(v, "parent_id");
  p.body = optional<Text>(v, "body");
  p.state = optional<Text>(v, "state");
  p.nextDate = optional<Text>(v, "next_date");
  p.stuck = required<bool>(v, "stuck");
  p.openCount = required<std::int64_t>(v, "open_count");
  p.nextCount = required<std::int64_t>(v, "next_count");
  p.heldCount = required<std::int64_t>(v, "held_count");
  p.taskIds = required<Texts>(v, "task_ids");
  return p;
}

Grouping Grouping::fromJson(const nlohmann::json& v) {
  Grouping g;
  g.block = optional<Text>(v, "block");
  g.key = required<Text>(v, "key");
  g.label = required<Text>(v, "label");
  g.taskIds = required<Texts>(v, "task_ids");
  return g;
}

Perspective Perspective::fromJson(const nlohmann::json& v) {
  Perspective p;
  p.taskIds = required<Texts>(v, "task_ids");
  p.groups = required<std::vector<Grouping>>(v, "groups");
  return p;
}

ArchivedSection ArchivedSection::fromJson(const nlohmann::json& v) {
  ArchivedSection s;
  s.id = required<Text>(v, "id");
  s.title = required<Text>(v, "title");
  s.parentId = optional<Text>(v, "parent_id");
  s.state = optional<Text>(v, "state");
  s.archivedOn = optional<Text>(v, "archived_on");
  s.taskCount = required<std::int64_t>(v, "task_count");
  return s;
}

}  // namespace orvanta::engine
