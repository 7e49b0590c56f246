/*
 * Converts between a ChainLink and the JSON object kept in a record's chain field. ChainLink::JSON
 * writes all four members in a fixed order, and RecordChain parses strictly, giving no link at all
 * if one member is unacceptable. What the first writes, the second can read back.
 */
#include "record/chain.h"

#include <charconv>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "record/delegation.h"

namespace zorvil::record {

namespace {

using Kind = json::ValueKind;

bool KnownChainKey(std::string_view key) {
  return key == "next_id" || key == "delay_days" || key == "active" ||
         key == "repeating";
}

}  // namespace

std::string ChainLink::JSON() const {
  std::string out = "{\"next_id\":";
  json::EncodeString(out, NextID);
  absl::StrAppend(&out, ",\"delay_days\":", DelayDays,
                  ",\"active\":", Active ? "true" : "false",
                  ",\"repeating\":", Repeating ? "true" : "false", "}");
  return out;
}

std::optional<ChainLink> RecordChain(const Record& record) {
  const std::optional<std::string_view> raw = record.Get("chain");
  if (!raw) return std::nullopt;
  const absl::StatusOr<json::Decoded> value = json::Decode(*raw);
  if (!value.ok() || value->Kind != Kind::kMap) return std::nullopt;
  // Tested before the loop because the loop sees just the keys that are present; without this,
  // {"active":true} would yield a link with a delay of 0.
  if (json::Member(*value, "delay_days") == nullptr ||
      json::Member(*value, "active") == nullptr) {
    return std::nullopt;
  }
  ChainLink link;
  // Members in written order, so a repeated key ends with its last value.
  for (const auto& [key, member] : value->Map) {
    // One unknown key or null refuses the whole link. It also means the last branch below sees
    // just active or repeating, so a key added to KnownChainKey needs its own branch here.
    if (!KnownChainKey(key) || member.Kind == Kind::kNull) return std::nullopt;
    if (key == "next_id") {
      if (member.Kind != Kind::kString) return std::nullopt;
      link.NextID = member.Text;
    } else if (key == "delay_days") {
      const std::optional<int64_t> days = json::DecodedInt(member);
      if (!days) return std::nullopt;
      link.DelayDays = *days;
    } else {
      if (member.Kind != Kind::kBool) return std::nullopt;
      (key == "active" ? link.Active : link.Repeating) = member.Boolean;
    }
  }
  return link;
}

}  // namespace zorvil::record
