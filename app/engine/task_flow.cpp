#include "engine/task_flow.h"

#include "core/json.h"
#include "engine/encode.h"

namespace orvanta::engine {

using core::optional;
using core::required;
using internal::put;

FlowWeather FlowWeather::fromJson(const nlohmann::json& value) {
  FlowWeather weather;
  weather.city = required<std::string>(value, "city");
  weather.condition = required<std::string>(value, "condition");
  return weather;
}

nlohmann::ordered_json FlowWeather::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "city", city);
  put(out, "condition", condition);
  return out;
}

TaskFlow::Link TaskFlow::Link::fromJson(const nlohmann::json& value) {
  Link link;
  link.id = required<std::string>(value, "id");
  link.delayDays = required<std::int64_t>(value, "delay_days");
  link.weather = optional<FlowWeather>(value, "weather");
  return link;
}

nlohmann::ordered_json TaskFlow::Link::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "id", id);
  put(out, "delay_days", delayDays);
  put(out, "weather", weather);
  return out;
}

TaskFlow::Step TaskFlow::Step::fromJson(const nlohmann::json& value) {
  Step step;
  step.id = required<std::string>(value, "id");
  step.title = required<std::string>(value, "title");
  step.maxOpen = optional<std::int64_t>(value, "max_open");
  step.checklist = optional<std::vector<std::string>>(value, "checklist");
  step.next = required<std::vector<Link>>(value, "next");
  return step;
}

nlohmann::ordered_json TaskFlow::Step::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "id", id);
  put(out, "title", title);
  put(out, "max_open", maxOpen);
  put(out, "checklist", checklist);
  put(out, "next", next);
  return out;
}

TaskFlow TaskFlow::fromJson(const nlohmann::json& value) {
  TaskFlow flow;
  flow.currentId = required<std::string>(value, "current_id");
  flow.steps = required<std::vector<Step>>(value, "steps");
  return flow;
}

nlohmann::ordered_json TaskFlow::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "current_id", currentId);
  put(out, "steps", steps);
  return out;
}

}  // namespace orvanta::engine
