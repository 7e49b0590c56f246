#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

// Reading the engine's import answers. Their member names are matched after
// conversion from snake_case to lower camel case, so "format_detected" and
// "formatDetected" name the same field. Failures are core::DecodingError
// with the path of converted names; nothing here touches Qt's threads, so
// any thread may read.
namespace orvanta::imports {

// A member name in lower camel case: "will_show_in_inbox" is
// "willShowInInbox". Leading and trailing underscores stay, a run of inner
// underscores is one separator, and a name of one word (or only underscores)
// is left as it is.
[[nodiscard]] std::string camelCaseName(std::string_view name);

namespace answer {

// The members of one JSON object under their converted names, sorted by
// them (by UTF-8 bytes). The object must outlive it.
class Members {
 public:
  struct Member {
    std::string name;  // converted
    const nlohmann::json* value;
  };

  // Throws DecodingError when `object` is not an object, or when two of its
  // members convert to the same name (the error names both).
  explicit Members(const nlohmann::json& object);

  // The member of that converted name; nullptr when there is none.
  [[nodiscard]] const nlohmann::json* find(std::string_view name) const;
  [[nodiscard]] const std::vector<Member>& all() const { return members_; }

 private:
  std::vector<Member> members_;
};

[[noreturn]] void wrongKind(const char* expected);

[[nodiscard]] std::string text(const nlohmann::json& value);
[[nodiscard]] bool boolean(const nlohmann::json& value);
// A whole number in the signed 64-bit range, also written with a zero
// fraction ("3.0").
[[nodiscard]] std::int64_t integer(const nlohmann::json& value);
// The same without throwing: none for anything else.
[[nodiscard]] std::optional<std::int64_t> wholeNumber(
    const nlohmann::json& value);

// Each element of a list read by `read`, the index added to a failure's path.
template <typename Read>
auto list(const nlohmann::json& value, Read&& read)
    -> std::vector<decltype(read(value))> {
  if (!value.is_array()) wrongKind("a list");
  std::vector<decltype(read(value))> out;
  out.reserve(value.size());
  std::size_t index = 0;
  for (const nlohmann::json& element : value) {
    try {
      out.push_back(read(element));
    } catch (const core::DecodingError& e) {
      throw e.within("[" + std::to_string(index) + "]");
    }
    ++index;
  }
  return out;
}

[[nodiscard]] std::vector<std::string> texts(const nlohmann::json& value);

// The member `name` read by `read`: present, not null and readable.
template <typename Read>
auto required(const Members& members, std::string_view name, Read&& read)
    -> decltype(read(std::declval<const nlohmann::json&>())) {
  const nlohmann::json* value = members.find(name);
  if (value == nullptr) {
    throw core::DecodingError(std::string(name),
                              core::DecodingError::Problem::kMissing);
  }
  if (value->is_null()) {
    throw core::DecodingError(std::string(name),
                              core::DecodingError::Problem::kNull);
  }
  try {
    return read(*value);
  } catch (const core::DecodingError& e) {
    throw e.within(std::string(name));
  }
}

// The member `name` read by `read`; none when absent or null.
template <typename Read>
auto optional(const Members& members, std::string_view name, Read&& read)
    -> std::optional<decltype(read(std::declval<const nlohmann::json&>()))> {
  const nlohmann::json* value = members.find(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  try {
    return read(*value);
  } catch (const core::DecodingError& e) {
    throw e.within(std::string(name));
  }
}

}  // namespace answer
}  // namespace orvanta::imports
