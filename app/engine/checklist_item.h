#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/json_value.h"

namespace orvanta::engine {

// One entry or heading of a task's checklist. Every key of the item object
// that is not modelled is kept in `extra`, so a read followed by a write
// loses nothing. The flags have three states: absent, false and true.
struct ChecklistItem {
  std::optional<std::string> heading;  // present: the item is a heading
  std::optional<std::string> title;
  std::optional<bool> done;
  std::optional<bool> cancelled;
  std::optional<std::string> note;
  std::map<std::string, JSONValue> extra;

  // Reads an item object: "heading", "title" and "note" must be texts,
  // "done" and "cancelled" true or false, "extra" an object whose members
  // join `extra`; any other key goes to `extra` as it is. Throws
  // core::DecodingError.
  [[nodiscard]] static ChecklistItem fromJson(const nlohmann::json& value);

  // The stored form: the five fields that are present, then "extra" when it
  // is not empty. fromJson reads it back to an equal item.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  [[nodiscard]] std::size_t hash() const;

  friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

}  // namespace orvanta::engine

template <>
struct std::hash<orvanta::engine::ChecklistItem> {
  std::size_t operator()(const orvanta::engine::ChecklistItem& v) const {
    return v.hash();
  }
};
