#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The inputs of the agent tools: each pairs the JSON Schema that clients are
// shown with the check that enforces it, both made from one set of
// settings. Inputs are immutable once built; their checks keep no state and
// may run on any thread.
namespace orvanta::agent {

// Checks `value`, named `path` in messages ("arguments", "arguments.id"):
// returns when it is accepted, else throws engine::BackendError (status 0)
// with the first violation. Never fails any other way.
using InputCheck =
    std::function<void(const nlohmann::json& value, const std::string& path)>;

struct AgentInput {
  nlohmann::ordered_json schema;  // an object
  InputCheck validate;
};

struct TextSettings {
  std::int64_t maxLength = 0;  // in Unicode scalars
  bool allowsEmpty = false;    // empty and blank text accepted
  bool nullable = false;       // null accepted
  std::optional<std::vector<std::string>> allowed{};  // the only values
  std::optional<std::string> pattern{};  // ICU; must match the whole value
  std::string hint{};                    // the description
};

struct ObjectSettings {
  // Member names and their inputs; the schema lists them in this order.
  std::vector<std::pair<std::string, AgentInput>> properties{};
  std::vector<std::string> required{};
  std::int64_t minProperties = 0;
  bool nullable = false;
  std::string description{};
};

// The value of a JSON number that is a whole number within 64 bits (5.0
// counts; 2.5, true and "5" do not).
[[nodiscard]] std::optional<std::int64_t> wholeNumber(
    const nlohmann::json& value);

// A text. A pattern that does not compile is a fault of the program: it
// stops the process.
[[nodiscard]] AgentInput textInput(TextSettings settings);
[[nodiscard]] AgentInput booleanInput(std::string description);
// A whole number from `minimum` to `maximum`: 5.0 counts, 2.5 and true
// do not.
[[nodiscard]] AgentInput integerInput(std::int64_t minimum,
                                      std::int64_t maximum,
                                      std::string description);
[[nodiscard]] AgentInput arrayInput(const AgentInput& items,
                                    std::int64_t minItems,
                                    std::int64_t maxItems);
// An object that refuses members it does not name.
[[nodiscard]] AgentInput objectInput(ObjectSettings settings);

}  // namespace orvanta::agent
