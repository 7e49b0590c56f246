/*
 * Converts a checklist item from and to its JSON object and hashes it. Reading sends each member
 * to a modelled field, to the nested "extra" object's handling or straight into `extra`; writing
 * gathers all extras under "extra", so a loose key comes back nested but reads as the same item.
 */
#include "engine/checklist_item.h"

#include "core/errors.h"
#include "core/json.h"
#include "engine/fields.h"

namespace orvanta::engine {
namespace {

// The seed is shifted into the result, so order counts: the same text as title or as note leads to
// different steps.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The 1 mixed in for a present value sets a present false or empty text apart from an absent one,
// as equality does.
template <typename T>
std::size_t hashOptional(const std::optional<T>& value) {
  return value.has_value() ? combine(1, std::hash<T>()(*value)) : 0;
}

}  // namespace

ChecklistItem ChecklistItem::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  ChecklistItem item;
  // Not a structured binding: Clang 14 lets no lambda capture one.
  for (const auto& entry : value.items()) {
    const std::string& key = entry.key();
    const nlohmann::json& member = entry.value();
    // The modelled members may be absent but never null.
    if (const std::size_t index = core::jsonFieldIndex<ChecklistItem>(key, 0);
        index < core::kJsonFieldCount<ChecklistItem>) {
      // The index is known only at run time, so the visitor passes the matching field to a generic
      // lambda.
      core::visitJsonField<ChecklistItem>(index, [&](const auto& field) {
        using Member = typename std::decay_t<decltype(field)>::Type;
        // Decodes the type inside the optional, not the optional itself.
        item.*field.member =
            core::decodeMember<typename Member::value_type>(key, member);
      });
    } else if (key == "extra") {
      if (member.is_null()) {
        throw core::DecodingError(key, core::DecodingError::Problem::kNull);
      }
      if (!member.is_object()) {
        throw core::DecodingError(key, core::DecodingError::Problem::kWrongKind,
                                  "an object");
      }
      // A modelled name nested here stays an extra: {"extra":{"title":"old"},"title":"new"} gives
      // title "new" and extra["title"] "old".
      for (const auto& [name, extra] : member.items()) {
        item.extra.insert_or_assign(name, JSONValue::fromJson(extra));
      }
    } else {
      item.extra.insert_or_assign(key, JSONValue::fromJson(member));
    }
  }
  return item;
}

nlohmann::ordered_json ChecklistItem::toJson() const {
  nlohmann::ordered_json out = core::encodeFields(*this);
  if (!extra.empty()) {
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    for (const auto& [key, value] : extra) {
      members[key] = value.foundationValue();
    }
    out["extra"] = std::move(members);
  }
  return out;
}

std::size_t ChecklistItem::hash() const {
  std::size_t h = hashOptional(heading);
  h = combine(h, hashOptional(title));
  h = combine(h, hashOptional(done));
  h = combine(h, hashOptional(cancelled));
  h = combine(h, hashOptional(note));
  // The map iterates in key order, so equal extras hash alike however they were inserted.
  for (const auto& [key, value] : extra) {
    h = combine(combine(h, std::hash<std::string>()(key)), value.hash());
  }
  return h;
}

}  // namespace orvanta::engine
