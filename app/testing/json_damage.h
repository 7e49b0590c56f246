#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

// Structural damage for the randomised tests of readers of outside JSON.
namespace orvanta::testing {

// Every place in `value`: itself first, then its members and elements,
// depth first.
[[nodiscard]] std::vector<nlohmann::json::json_pointer> jsonPointers(
    const nlohmann::json& value);

// A value no reader expects where it stands: null, a boolean, zero, a
// negative, a fraction, the largest 64-bit values, 1e308, "", [] or {},
// or one of `extras` (a reader's own near misses).
[[nodiscard]] nlohmann::json randomJsonValue(
    std::mt19937& random, const std::vector<nlohmann::json>& extras = {});

// One change at a random place of `document`: a member or element removed,
// an element repeated at the end of its array, or a value (the whole
// document too) replaced by randomJsonValue.
void damageJson(nlohmann::json& document, std::mt19937& random,
                const std::vector<nlohmann::json>& extras = {});

}  // namespace orvanta::testing
