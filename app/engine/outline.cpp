/*
 * Builds the outline structs from parsed JSON: each fromJson passes its value to
 * core::decodeFields for its own type and adds no checks or defaults, so field rules belong there.
 */
#include "engine/outline.h"

#include "core/json.h"
#include "engine/fields.h"

namespace orvanta::engine {

Folder Folder::fromJson(const nlohmann::json& v) {
  return core::decodeFields<Folder>(v);
}

Project Project::fromJson(const nlohmann::json& v) {
  return core::decodeFields<Project>(v);
}

Grouping Grouping::fromJson(const nlohmann::json& v) {
  return core::decodeFields<Grouping>(v);
}

Perspective Perspective::fromJson(const nlohmann::json& v) {
  return core::decodeFields<Perspective>(v);
}

ArchivedSection ArchivedSection::fromJson(const nlohmann::json& v) {
  return core::decodeFields<ArchivedSection>(v);
}

}  // namespace orvanta::engine
