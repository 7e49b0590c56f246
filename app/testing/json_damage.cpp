/*
 * Lists pointers to the places in a JSON document, draws one and damages the document there
 * through its parent. The draws come only from the caller's generator, so the same seed, document
 * and extras repeat the same damage.
 */
#include "testing/json_damage.h"

#include <cstdint>
#include <limits>
#include <string>

namespace orvanta::testing {
namespace {

using Json = nlohmann::json;

// The pointers of {"a":[1,2]} come out as "", "/a", "/a/0" and "/a/1".
void collect(const Json& value, const Json::json_pointer& at,
             std::vector<Json::json_pointer>& out) {
  out.push_back(at);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      collect(member, at / key, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collect(value[i], at / i, out);
    }
  }
}

}  // namespace

std::vector<Json::json_pointer> jsonPointers(const Json& value) {
  std::vector<Json::json_pointer> out;
  collect(value, Json::json_pointer(), out);
  return out;
}

Json randomJsonValue(std::mt19937& random, const std::vector<Json>& extras) {
  static const std::vector<Json> kCommon = {
      nullptr,
      true,
      false,
      0,
      -1,
      1.5,
      std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<std::int64_t>::max(),
      1e308,
      "",
      Json::array(),
      Json::object()};
  // One draw covers both lists: with 12 common values and 3 extras, a pick of 13 gives extras[1].
  const std::size_t pick = random() % (kCommon.size() + extras.size());
  return pick < kCommon.size() ? kCommon[pick] : extras[pick - kCommon.size()];
}

void damageJson(Json& document, std::mt19937& random,
                const std::vector<Json>& extras) {
  const std::vector<Json::json_pointer> pointers = jsonPointers(document);
  const Json::json_pointer at = pointers[random() % pointers.size()];
  if (at.empty()) {
    return;
  }
  Json& parent = document[at.parent_pointer()];
  switch (random() % 4) {
    case 0:
      if (parent.is_object()) {
        parent.erase(at.back());
      } else {
        // The last part of a pointer is text, so "2" has to become the index 2.
        parent.erase(static_cast<std::size_t>(std::stoul(at.back())));
      }
      return;
    case 1:
      if (parent.is_array()) {
        parent.push_back(document[at]);
        return;
      }
      // An object cannot hold a key twice, so its member is replaced instead: three draws in four
      // replace a member, two in four an array element.
      [[fallthrough]];
    default:
      document[at] = randomJsonValue(random, extras);
  }
}

}  // namespace orvanta::testing
