// Reading and writing a task's `delegation` object as a map of texts, and
// the rule that drops an unclaimed agent delegation when its task closes.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "json/json.h"
#include "record/record.h"
#include "store/handlers.h"

namespace zorvil::store::internal {
namespace {

// The writer's order of the known keys.
constexpr std::array<std::string_view, 8> kDelegationKeys = {
    "kind", "mode", "status", "assignee", "at", "work_ref", "note", "agent"};

bool knownKey(std::string_view key) {
  for (std::string_view known : kDelegationKeys) {
    if (key == known) return true;
  }
  return false;
}

// The members of the record's delegation object; none when it has no such
// field or the value is no object.
std::optional<std::vector<json::Field>> delegationMembers(
    const record::Record& task) {
  const std::optional<std::string_view> raw = task.Get("delegation");
  if (!raw || raw->empty() || raw->front() != '{') return std::nullopt;
  absl::StatusOr<std::vector<json::Field>> members = json::Fields(*raw);
  if (!members.ok()) return std::nullopt;
  return *std::move(members);
}

std::string markerText(const std::string& raw) {
  if (raw == "null") return "";
  if (!raw.empty() && raw.front() == '"') {
    absl::StatusOr<std::string> text = json::DecodeString(raw);
    if (text.ok()) return *std::move(text);
  }
  return raw;
}

}  // namespace

std::optional<DelegationMarker> delegationMarker(const record::Record& task) {
  std::optional<std::vector<json::Field>> members = delegationMembers(task);
  if (!members) return std::nullopt;
  DelegationMarker marker;
  for (const json::Field& member : *members) {
    marker[member.Key] = markerText(member.Value);
  }
  return marker;
}

std::vector<std::string> markerOrder(const record::Record& task) {
  std::vector<std::string> order;
  std::optional<std::vector<json::Field>> members = delegationMembers(task);
  if (!members) return order;
  order.reserve(members->size());
  for (json::Field& member : *members) order.push_back(std::move(member.Key));
  return order;
}

std::string orderedDelegation(const DelegationMarker& marker,
                              const std::vector<std::string>& order) {
  std::string out = "{";
  bool first = true;
  auto write = [&](std::string_view key) {
    auto it = marker.find(key);
    if (it == marker.end() || it->second.empty()) return;
    if (!first) out.push_back(',');
    first = false;
    json::EncodeString(out, key);
    out.push_back(':');
    json::EncodeString(out, it->second);
  };
  for (std::string_view key : kDelegationKeys) write(key);
  // The stored order may repeat a key only if the object did; write once.
  std::vector<std::string_view> written;
  for (const std::string& key : order) {
    if (knownKey(key)) continue;
    bool seen = false;
    for (std::string_view w : written) seen = seen || w == key;
    if (seen) continue;
    written.push_back(key);
    write(key);
  }
  out.push_back('}');
  return out;
}

std::optional<json::Decoded> decodeAny(std::string_view bytes) {
  absl::StatusOr<json::Decoded> value = json::Decode(bytes);
  if (!value.ok()) return std::nullopt;
  return *std::move(value);
}

void settleDelegationOnClose(record::Record& task) {
  std::optional<DelegationMarker> marker = delegationMarker(task);
  if (!marker) return;
  auto text = [&](std::string_view key) -> std::string_view {
    auto it = marker->find(key);
    return it == marker->end() ? std::string_view() : it->second;
  };
  if (text("kind") == "agent" && text("status") == "ready") {
    task.Delete("delegation");
  }
}

}  // namespace zorvil::store::internal
