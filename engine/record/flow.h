// Follow-up flows (`flow`), the origin of tasks they make (`flow_origin`) and
// weather holds (`weather_hold`). These objects are read strictly: a key the
// structure does not know refuses the whole value.
#ifndef ZORVIL_RECORD_FLOW_H_
#define ZORVIL_RECORD_FLOW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "record/record.h"

namespace zorvil::record {

struct Weather {
  std::string City;       // decimal digits
  std::string Condition;  // clear, dry, rain, snow or frost

  bool Valid() const;
  std::string JSON() const;
};

struct FlowEdge {
  std::string ID;
  int64_t DelayDays = 0;
  std::optional<record::Weather> Weather;  // left out of JSON when none

  std::string JSON() const;
};

struct FlowStep {
  std::string ID;
  std::string Title;
  std::vector<FlowEdge> Next;
  int64_t MaxOpen = 0;  // 0: no limit
  std::vector<std::string> Checklist;

  std::string JSON() const;
};

struct Flow {
  std::string CurrentID;
  std::vector<FlowStep> Steps;

  std::string JSON() const;
};

struct FlowOrigin {
  std::string FlowID;
  std::string StepID;

  std::string JSON() const;
};

// Reads and checks a stored flow. The error's message is the first rule the
// flow breaks, worded for people.
absl::StatusOr<Flow> ParseFlow(std::string_view text);

// The record's `flow_origin`, when it reads strictly with both ids set.
std::optional<FlowOrigin> RecordFlowOrigin(const Record& record);
// The record's `weather_hold`, when it reads strictly and is valid.
std::optional<Weather> RecordWeatherHold(const Record& record);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_FLOW_H_
