/*
 * Compares and hashes JSON trees by value and sorts them into the kinds that JSONValue offers.
 * Equality and hashing both recurse through arrays and objects and share one normal form for
 * numbers, which is what makes equal values hash alike. A change to how numbers or objects compare
 * therefore needs the matching change in the hash.
 */
#include "engine/json_value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/errors.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// A JSON number by value: a whole number in the range of the 64-bit
// integers (signed or not) is held exactly, any other number as a double.
struct Number {
  // Tells which of the next two members counts; the other one is zero.
  bool whole;
  __int128 integer;
  double fraction;
};

Number numberOf(const Json& v) {
  // Must come before the signed test, which is also true for unsigned numbers:
  // 18446744073709551615 would otherwise be read as -1.
  if (v.is_number_unsigned()) {
    return {true, static_cast<__int128>(v.get<std::uint64_t>()), 0};
  }
  if (v.is_number_integer()) {
    return {true, static_cast<__int128>(v.get<std::int64_t>()), 0};
  }
  const double d = v.get<double>();
  // Every whole double in [-2^63, 2^64) converts exactly; -0 becomes 0.
  if (std::trunc(d) == d && d >= -9223372036854775808.0 &&
      d < 18446744073709551616.0) {
    return {true, static_cast<__int128>(d), 0};
  }
  return {false, 0, d};
}

bool equalNumbers(const Json& a, const Json& b) {
  const Number x = numberOf(a);
  const Number y = numberOf(b);
  // A whole number that fits is never held as a double, so differing flags mean differing values.
  if (x.whole != y.whole) return false;
  return x.whole ? x.integer == y.integer : x.fraction == y.fraction;
}

bool equal(const Json& a, const Json& b) {
  // Must precede the type test, because 1 and 1.0 are stored under different types.
  if (a.is_number() && b.is_number()) return equalNumbers(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // Equal sizes also let the loop below test only one iterator for the end.
      if (a.size() != b.size()) return false;
      // Both maps are sorted by key, so equal key sets line up.
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !equal(i->second, j->second)) {
          return false;
        }
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  // The finaliser of SplitMix64 over the combined word.
  std::uint64_t z =
      seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t hashOf(const Json& v) {
  // The number types share one tag; with their own tags 1 and 1.0 would hash apart.
  std::uint64_t h =
      mix(0, static_cast<std::uint64_t>(
                 v.is_number() ? Json::value_t::number_float : v.type()));
  switch (v.type()) {
    case Json::value_t::boolean:
      return mix(h, v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const Number n = numberOf(v);
      if (n.whole) {
        // Both halves are needed to tell -1 from 18446744073709551615: their low 64 bits are the
        // same, but the high half is all ones for -1 and zero for the other.
        const auto u = static_cast<unsigned __int128>(n.integer);
        return mix(mix(h, static_cast<std::uint64_t>(u >> 64)),
                   static_cast<std::uint64_t>(u));
      }
      // Hashing the bits suits equality here, since negative zero, the one equal pair with
      // different bits, was already turned into the whole number 0.
      std::uint64_t bits;
      std::memcpy(&bits, &n.fraction, sizeof bits);
      return mix(mix(h, 1), bits);
    }
    case Json::value_t::string:
      return mix(h, std::hash<std::string>()(v.get_ref<const std::string&>()));
    case Json::value_t::array:
      h = mix(h, v.size());
      for (const Json& element : v) h = mix(h, hashOf(element));
      return h;
    case Json::value_t::object:
      // Members come in key order, the same for every equal object.
      h = mix(h, v.size());
      for (const auto& [key, element] : v.items()) {
        h = mix(mix(h, std::hash<std::string>()(key)), hashOf(element));
      }
      return h;
    default:
      return h;
  }
}

}  // namespace

JSONValue JSONValue::fromJson(const nlohmann::json& value) {
  // These two states exist only in the library's own type and have no JSON text. The path is empty
  // because the value itself is at fault.
  if (value.is_binary() || value.is_discarded()) {
    throw core::DecodingError("", core::DecodingError::Problem::kWrongKind,
                              "a JSON value");
  }
  return JSONValue(value);
}

JSONValue::Kind JSONValue::kind() const {
  switch (value_.type()) {
    case Json::value_t::boolean:
      return Kind::kBool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Kind::kNumber;
    case Json::value_t::string:
      return Kind::kString;
    case Json::value_t::array:
      return Kind::kArray;
    case Json::value_t::object:
      return Kind::kObject;
    // Null arrives here; fromJson() refuses the other remaining types at the root.
    default:
      return Kind::kNull;
  }
}

nlohmann::ordered_json JSONValue::foundationValue() const {
  return nlohmann::ordered_json(value_);
}

std::size_t JSONValue::hash() const {
  return static_cast<std::size_t>(hashOf(value_));
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  return equal(a.value_, b.value_);
}

}  // namespace orvanta::engine
