#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>

namespace orvanta::engine {

// Any JSON value, carried through a read and a later write unchanged.
// Numbers keep their exact form (a 64-bit integer, an unsigned one, else a
// double), so an integer beyond 2^53 is written back as it was read; they
// compare by value, so 1 equals 1.0 and 0 equals -0, and equal values hash
// alike.
class JSONValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JSONValue() = default;  // null

  // Takes any value that JSON text can hold; throws core::DecodingError for
  // anything else (a binary or discarded value).
  [[nodiscard]] static JSONValue fromJson(const nlohmann::json& value);

  [[nodiscard]] const nlohmann::json& toJson() const { return value_; }
  [[nodiscard]] Kind kind() const;

  // The value in the form the JSON writer takes; object members in key
  // order.
  [[nodiscard]] nlohmann::ordered_json foundationValue() const;

  [[nodiscard]] std::size_t hash() const;

  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  explicit JSONValue(nlohmann::json value) : value_(std::move(value)) {}

  nlohmann::json value_;
};

}  // namespace orvanta::engine

template <>
struct std::hash<orvanta::engine::JSONValue> {
  std::size_t operator()(const orvanta::engine::JSONValue& v) const {
    return v.hash();
  }
};
