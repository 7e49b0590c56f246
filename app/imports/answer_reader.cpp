/*
 * Turns JSON values into checked C++ values and looks members up by their converted names. Members
 * converts, sorts and checks the names once, so that each later find() is a binary search. The
 * typed readers throw through wrongKind() with an empty path, and the list, required and optional
 * templates add the index or name as the error passes outwards.
 */
#include "imports/answer_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta::imports {
namespace {

// Both helpers change ASCII letters only, so the locale has no say and the bytes of other UTF-8
// characters pass through.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

// Example: "_format__detected_" has the middle "format__detected", which becomes "formatDetected",
// and the outer underscores are put back to give "_formatDetected_". Case is changed only when
// there is an inner underscore: "URL" stays "URL", but "URL_name" becomes "urlName".
std::string camelCaseName(std::string_view name) {
  const std::size_t first = name.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(name);
  const std::size_t last = name.find_last_not_of('_');
  const std::string_view middle = name.substr(first, last - first + 1);
  if (middle.find('_') == std::string_view::npos) return std::string(name);

  std::string out;
  out.reserve(name.size());
  out.append(name.substr(0, first));
  bool wordStart = false;
  bool firstWord = true;
  for (const char c : middle) {
    if (c == '_') {
      wordStart = true;
      firstWord = false;
      continue;
    }
    if (firstWord) {
      out.push_back(lower(c));
    } else if (wordStart) {
      out.push_back(upper(c));
    } else {
      out.push_back(lower(c));
    }
    wordStart = false;
  }
  out.append(name.substr(last + 1));
  return out;
}

namespace answer {

Members::Members(const nlohmann::json& object) {
  if (!object.is_object()) wrongKind("an object");
  members_.reserve(object.size());
  // Raw names beside the converted ones, for the error that names both.
  std::vector<const std::string*> raw;
  raw.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) {
    members_.push_back({camelCaseName(it.key()), &it.value()});
    raw.push_back(&it.key());
  }
  // Sorts indices instead of the members, so that members_ and raw still match by position when an
  // error has to name both originals.
  std::vector<std::size_t> order(members_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members_[a].name < members_[b].name;
  });
  // After sorting, equal names are neighbours, so comparing each pair once finds any duplicate.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (members_[order[i - 1]].name == members_[order[i]].name) {
      throw core::DecodingError(*raw[order[i - 1]],
                                core::DecodingError::Problem::kWrongKind,
                                "readable beside “" + *raw[order[i]] +
                                    "”, which names the same field");
    }
  }
  std::vector<Member> sorted;
  sorted.reserve(members_.size());
  for (const std::size_t i : order) sorted.push_back(std::move(members_[i]));
  members_ = std::move(sorted);
}

// Relies on the order set up by the constructor. The pointer leads into the caller's JSON object,
// not into a copy.
const nlohmann::json* Members::find(std::string_view name) const {
  const auto it = std::lower_bound(
      members_.begin(), members_.end(), name,
      [](const Member& m, std::string_view n) { return m.name < n; });
  if (it == members_.end() || it->name != name) return nullptr;
  return it->value;
}

void wrongKind(const char* expected) {
  throw core::DecodingError({}, core::DecodingError::Problem::kWrongKind,
                            expected);
}

std::string text(const nlohmann::json& value) {
  if (!value.is_string()) wrongKind("a text");
  return value.get_ref<const std::string&>();
}

bool boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) wrongKind("true or false");
  return value.get<bool>();
}

std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  // Must come before the is_number_integer() test, which is true for unsigned values too.
  // Otherwise 9223372036854775808 would be converted to a signed value instead of answering none.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

std::int64_t integer(const nlohmann::json& value) {
  const std::optional<std::int64_t> whole = wholeNumber(value);
  if (!whole) wrongKind("a whole number");
  return *whole;
}

// For ["a", 5] the second element fails, and the error's path is "[1]".
std::vector<std::string> texts(const nlohmann::json& value) {
  return list(value, [](const nlohmann::json& v) { return text(v); });
}

}  // namespace answer
}  // namespace orvanta::imports
