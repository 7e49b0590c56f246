#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/boxed.h"
#include "core/json.h"

// Record types described once: a table of (JSON key, member) pairs, in the
// order the record is written, read by every decoder and by the writer. A
// member of type std::optional<T> or Boxed<T> is optional (absent or null gives
// none, and none is left out when written); any other member is required.
//
// A record type opts in with a function beside it, found by argument-
// dependent lookup and visible to every file that reads or writes the type,
// and keeps its fromJson() and toJson() as calls of decodeFields() and
// encodeFields():
//
//   constexpr auto jsonFieldsOf(std::type_identity<ClockTime>) {
//     return std::tuple(core::jsonField("local", &ClockTime::local), ...);
//   }
namespace orvanta::core {

template <typename Owner, typename Member>
struct JsonField {
  using Type = Member;
  std::string_view key;
  Member Owner::*member;
};

template <typename Owner, typename Member>
[[nodiscard]] constexpr JsonField<Owner, Member> jsonField(
    std::string_view key, Member Owner::*member) {
  return {key, member};
}

template <typename T>
concept HasJsonFields = requires {
  jsonFieldsOf(std::type_identity<T>{});
};

// T's table.
template <HasJsonFields T>
inline constexpr auto kJsonFields = jsonFieldsOf(std::type_identity<T>{});

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool kIsOptional<Boxed<T>> = true;

template <typename T>
inline constexpr std::size_t kJsonFieldCount =
    std::tuple_size_v<std::decay_t<decltype(kJsonFields<T>)>>;

// The keys of T's table, in its order.
template <typename T>
inline constexpr auto kJsonKeys = [
]<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      std::get<I>(kJsonFields<T>).key...};
}
(std::make_index_sequence<kJsonFieldCount<T>>());

[[nodiscard]] constexpr std::size_t jsonKeyHash(std::string_view key) {
  if (key.empty()) return 0;
  return key.size() * 131u + static_cast<unsigned char>(key.front()) * 31u +
         static_cast<unsigned char>(key.back());
}

// T's keys by hash, with linear probing: slot values are index + 1, 0 for
// an empty slot.
template <typename T>
[[nodiscard]] constexpr std::array<std::uint8_t, 128> jsonKeySlots() {
  std::array<std::uint8_t, 128> table{};
  static_assert(kJsonFieldCount<T> <= 64);
  for (std::size_t i = 0; i < kJsonKeys<T>.size(); ++i) {
    std::size_t at = jsonKeyHash(kJsonKeys<T>[i]) % table.size();
    while (table.at(at) != 0) at = (at + 1) % table.size();
    table.at(at) = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}
template <typename T>
inline constexpr auto kJsonKeySlots = jsonKeySlots<T>();

// Keys are short: compared in place, not through a call of memcmp for each
// member of every record.
[[nodiscard]] constexpr bool sameJsonKey(std::string_view a,
                                         std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The index of the field of T whose key is `key`, or kJsonFieldCount<T>.
// `hint` is tried first: members mostly come in table order, so the one
// after the last found is the likely one.
template <typename T>
[[nodiscard]] std::size_t jsonFieldIndex(std::string_view key,
                                         std::size_t hint) {
  constexpr auto& kKeys = kJsonKeys<T>;
  constexpr auto& kSlots = kJsonKeySlots<T>;
  if (hint < kKeys.size() && sameJsonKey(kKeys[hint], key)) return hint;
  for (std::size_t at = jsonKeyHash(key) % kSlots.size(); kSlots[at] != 0;
       at = (at + 1) % kSlots.size()) {
    if (sameJsonKey(kKeys[kSlots[at] - 1], key)) return kSlots[at] - 1;
  }
  return kKeys.size();
}

// Calls `visit(field)` with the field of T at `index` (below the count).
template <typename T, typename Visit>
void visitJsonField(std::size_t index, Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (visit(std::get<I>(kJsonFields<T>)), true) : false) ||
           ...);
  }
  (std::make_index_sequence<kJsonFieldCount<T>>());
}

// Reads a record of T from `object` field by field, in table order, as
// required<> and optional<> do. Throws DecodingError.
template <typename T>
[[nodiscard]] T decodeFields(const nlohmann::json& object) {
  T out;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using Member = typename std::decay_t<decltype(field)>::Type;
              const std::string key(field.key);
              if constexpr (kIsOptional<Member>) {
                out.*field.member =
                    optional<typename Member::value_type>(object, key);
              } else {
                out.*field.member = required<Member>(object, key);
              }
            }(),
            ...);
      },
      kJsonFields<T>);
  return out;
}

// The JSON of a value for output: texts, flags and integers as they are,
// lists and maps member by member, a record by its toJson() or its table.
template <typename T>
[[nodiscard]] nlohmann::ordered_json encodeJson(const T& value);
template <typename T>
[[nodiscard]] nlohmann::ordered_json encodeJson(const std::vector<T>& list);
template <typename T>
[[nodiscard]] nlohmann::ordered_json encodeJson(
    const std::map<std::string, T>& map);

// A record's object: its fields in table order, none left out.
template <typename T>
[[nodiscard]] nlohmann::ordered_json encodeFields(const T& value) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& member = value.*field.member;
              using Member = std::decay_t<decltype(member)>;
              if constexpr (kIsOptional<Member>) {
                if (member.has_value()) {
                  out[std::string(field.key)] = encodeJson(*member);
                }
              } else {
                out[std::string(field.key)] = encodeJson(member);
              }
            }(),
            ...);
      },
      kJsonFields<T>);
  return out;
}

template <typename T>
nlohmann::ordered_json encodeJson(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, std::int64_t>) {
    return value;
  } else if constexpr (requires { value.toJson(); }) {
    return value.toJson();
  } else {
    return encodeFields(value);
  }
}

template <typename T>
nlohmann::ordered_json encodeJson(const std::vector<T>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& element : list) out.push_back(encodeJson(element));
  return out;
}

template <typename T>
nlohmann::ordered_json encodeJson(const std::map<std::string, T>& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : map) out[key] = encodeJson(value);
  return out;
}

}  // namespace orvanta::core
