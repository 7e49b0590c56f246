#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors.h"

namespace orvanta::core {

struct JsonWriteOptions {
  bool sortedKeys = false;    // keys sorted by their UTF-8 bytes, every level
  bool escapeSlashes = true;  // "/" written as "\/"
  bool pretty = false;        // one member per line, two-space indent
};

// Writes `value` as JSON text: raw UTF-8, members in insertion order unless
// sorted, integers as integers, other numbers in their shortest exact form.
// Throws Error for a number that is not finite.
[[nodiscard]] std::string writeJson(const nlohmann::ordered_json& value,
                                    const JsonWriteOptions& options = {});

// "taskID" -> "task_id", "showTitles" -> "show_titles": each capital or run
// of capitals starts a new lower-case word (a run followed by a lower-case
// letter leaves its last capital to the next word).
[[nodiscard]] std::string snakeCaseKey(std::string_view key);

// How the commands print a record: one line, every key in snake case and
// sorted, "/" as it is. Values are unchanged.
[[nodiscard]] std::string commandLineJson(const nlohmann::ordered_json& record);

// Strict readers of parsed JSON. A value is read as T by JsonDecoder<T>:
// bool, int, std::int64_t, double, std::string, QString, nlohmann::json (any
// value), std::vector<T>, std::map<std::string, T> (keys as they are), and
// every type with a static `T fromJson(const nlohmann::json&)`. Failures are
// DecodingError with the member's path.
template <typename T, typename = void>
struct JsonDecoder;

template <typename T>
[[nodiscard]] T decodeJson(const nlohmann::json& value) {
  return JsonDecoder<T>::decode(value);
}

// The member `key` of `object`: present, not null and of its kind.
template <typename T>
[[nodiscard]] T required(const nlohmann::json& object, const std::string& key);

// The member `key` of `object`: none when absent or null, else of its kind.
template <typename T>
[[nodiscard]] std::optional<T> optional(const nlohmann::json& object,
                                        const std::string& key);

// Helpers for hand-written decoders, which throw what the readers above do.

// Fails the value being read: it is not `expected` ("an object", "a text").
[[noreturn]] void wrongKind(const char* expected);

// The member `key` of `object`, or null when absent; fails when `object` is
// not an object.
[[nodiscard]] const nlohmann::json* findMember(const nlohmann::json& object,
                                               const std::string& key);

// Runs `decode`, putting `member` in front of the path of its DecodingError.
template <typename T, typename Decode>
[[nodiscard]] T withinMember(const std::string& member, Decode&& decode) {
  try {
    return decode();
  } catch (const DecodingError& e) {
    throw e.within(member);
  }
}

// The value of the member `key`, present in its object: not null and of its
// kind.
template <typename T>
[[nodiscard]] T decodeMember(const std::string& key,
                             const nlohmann::json& value) {
  if (value.is_null()) throw DecodingError(key, DecodingError::Problem::kNull);
  return withinMember<T>(key, [&] { return JsonDecoder<T>::decode(value); });
}

// --- implementation --------------------------------------------------------

template <>
struct JsonDecoder<bool> {
  static bool decode(const nlohmann::json& v) {
    if (!v.is_boolean()) wrongKind("true or false");
    return v.get<bool>();
  }
};

// Integers, also from numbers with an integral value in range.
template <>
struct JsonDecoder<std::int64_t> {
  static std::int64_t decode(const nlohmann::json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      return v.get<std::int64_t>();
    }
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(
                  std::numeric_limits<std::int64_t>::max())) {
        wrongKind("a whole number in range");
      }
      return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // 2^63 itself is out of range; every double below it converts exactly.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        return static_cast<std::int64_t>(d);
      }
    }
    wrongKind("a whole number");
  }
};

template <>
struct JsonDecoder<int> {
  static int decode(const nlohmann::json& v) {
    const std::int64_t i = JsonDecoder<std::int64_t>::decode(v);
    if (i < std::numeric_limits<int>::min() ||
        i > std::numeric_limits<int>::max()) {
      wrongKind("a whole number in range");
    }
    return static_cast<int>(i);
  }
};

template <>
struct JsonDecoder<double> {
  static double decode(const nlohmann::json& v) {
    if (!v.is_number()) wrongKind("a number");
    return v.get<double>();
  }
};

template <>
struct JsonDecoder<std::string> {
  static std::string decode(const nlohmann::json& v) {
    if (!v.is_string()) wrongKind("a text");
    return v.get_ref<const std::string&>();
  }
};

template <>
struct JsonDecoder<QString> {
  static QString decode(const nlohmann::json& v) {
    if (!v.is_string()) wrongKind("a text");
    return QString::fromStdString(v.get_ref<const std::string&>());
  }
};

template <>
struct JsonDecoder<nlohmann::json> {
  static nlohmann::json decode(const nlohmann::json& v) { return v; }
};

template <typename T>
struct JsonDecoder<std::vector<T>> {
  static std::vector<T> decode(const nlohmann::json& v) {
    if (!v.is_array()) wrongKind("a list");
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      out.push_back(withinMember<T>("[" + std::to_string(i) + "]", [&] {
        return JsonDecoder<T>::decode(v[i]);
      }));
    }
    return out;
  }
};

template <typename T>
struct JsonDecoder<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const nlohmann::json& v) {
    if (!v.is_object()) wrongKind("an object");
    std::map<std::string, T> out;
    // Not a structured binding: Clang 14 lets no lambda capture one.
    for (const auto& member : v.items()) {
      const nlohmann::json& element = member.value();
      out.emplace(member.key(), withinMember<T>(member.key(), [&] {
                    return JsonDecoder<T>::decode(element);
                  }));
    }
    return out;
  }
};

template <typename T>
struct JsonDecoder<
    T, std::enable_if_t<std::is_same_v<
           decltype(T::fromJson(std::declval<const nlohmann::json&>())), T>>> {
  static T decode(const nlohmann::json& v) { return T::fromJson(v); }
};

template <typename T>
T required(const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = findMember(object, key);
  if (value == nullptr) {
    throw DecodingError(key, DecodingError::Problem::kMissing);
  }
  if (value->is_null()) throw DecodingError(key, DecodingError::Problem::kNull);
  return withinMember<T>(key, [&] { return JsonDecoder<T>::decode(*value); });
}

template <typename T>
std::optional<T> optional(const nlohmann::json& object,
                          const std::string& key) {
  const nlohmann::json* value = findMember(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return withinMember<T>(key, [&] { return JsonDecoder<T>::decode(*value); });
}

}  // namespace orvanta::core
