#include "engine/task_flow.h"

#include "core/json.h"
#include "engine/fields.h"

namespace orvanta::engine {

FlowWeather FlowWeather::fromJson(const nlohmann::json& value) {
  return core::decodeFields<FlowWeather>(value);
}

nlohmann::ordered_json FlowWeather::toJson() const {
  return core::encodeFields(*this);
}

TaskFlow::Link TaskFlow::Link::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskFlow::Link>(value);
}

nlohmann::ordered_json TaskFlow::Link::toJson() const {
  return core::encodeFields(*this);
}

TaskFlow::Step TaskFlow::Step::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskFlow::Step>(value);
}

nlohmann::ordered_json TaskFlow::Step::toJson() const {
  return core::encodeFields(*this);
}

TaskFlow TaskFlow::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskFlow>(value);
}

nlohmann::ordered_json TaskFlow::toJson() const {
  return core::encodeFields(*this);
}

}  // namespace orvanta::engine
