#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Writers shared by the model's value types: each value becomes the JSON of
// its kind, a type with toJson() its own object; absent optionals are left
// out rather than written as null.
namespace orvanta::engine::internal {

using OrderedJson = nlohmann::ordered_json;

inline OrderedJson encode(const std::string& v) { return v; }
inline OrderedJson encode(bool v) { return v; }
inline OrderedJson encode(std::int64_t v) { return v; }

template <typename T>
auto encode(const T& v) -> decltype(v.toJson()) {
  return v.toJson();
}

template <typename T>
OrderedJson encode(const std::vector<T>& list) {
  OrderedJson out = OrderedJson::array();
  for (const T& element : list) out.push_back(encode(element));
  return out;
}

template <typename T>
OrderedJson encode(const std::map<std::string, T>& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : map) out[key] = encode(value);
  return out;
}

template <typename T>
void put(OrderedJson& out, const char* key, const T& value) {
  out[key] = encode(value);
}

template <typename T>
void put(OrderedJson& out, const char* key, const std::optional<T>& value) {
  if (value.has_value()) out[key] = encode(*value);
}

}  // namespace orvanta::engine::internal
