/*
 * Checks, writes and reads the small JSON object that says who proposed a task. One name rule and
 * one kind rule serve both plain strings about to be stored and values decoded from JSON, so the
 * two paths give the same messages. ProposerRaw writes its text without checking it, so
 * ProposerErrors has to be consulted first; ProposerFromRaw reads such text back and yields a
 * proposer only if the rules pass. ProposerJSON then renders that proposer for output.
 */
#include "record/proposer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "record/delegation.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

using Kind = json::ValueKind;

constexpr size_t kMaxName = 200;

bool ValidKind(std::string_view kind) {
  return kind == "agent" || kind == "human";
}

constexpr char kKindMessage[] = "proposed_by.kind must be agent or human";

// The name rule over a string (or none when not a string).
std::string NameErrors(const std::string* name) {
  // Only the first failing rule is reported, so the order of these tests picks the message.
  // Invalid UTF-8 is ruled out before the text is walked rune by rune.
  if (name == nullptr || !json::ValidUTF8(*name) ||
      json::TrimUnicodeSpace(*name).empty()) {
    return "proposed_by.name must be a non-empty string";
  }
  // Any difference in size means whitespace at an edge: " claude" has 7 bytes and trims to 6.
  if (json::TrimUnicodeSpace(*name).size() != name->size()) {
    return "proposed_by.name must not start or end with whitespace";
  }
  bool control = false;
  size_t count = 0;
  json::ForEachRune(*name, [&](char32_t c) {
    ++count;
    // C0 controls, DEL with the C1 range, and the Unicode line and paragraph separators, which
    // would also break a single line.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      control = true;
    }
  });
  if (control) {
    return "proposed_by.name must be a single line without control characters";
  }
  // The limit counts characters, not bytes: 200 two-byte letters take 400 bytes and still pass.
  if (count > kMaxName) {
    return absl::StrCat("proposed_by.name must be at most ", kMaxName,
                        " characters (got ", count, ")");
  }
  return "";
}

}  // namespace

std::string Proposer::Label() const {
  return Kind.empty() ? Name : absl::StrCat(Name, " (", Kind, ")");
}

std::vector<std::string> ProposerErrors(std::string_view name,
                                        std::string_view kind) {
  std::vector<std::string> out;
  const std::string text(name);
  if (std::string m = NameErrors(&text); !m.empty()) out.push_back(m);
  if (!kind.empty() && !ValidKind(kind)) out.push_back(kKindMessage);
  return out;
}

std::vector<std::string> ProposedByErrors(const json::Decoded& value) {
  if (value.Kind != Kind::kMap) return {"proposed_by must be an object"};
  std::vector<std::string> out;
  const json::Decoded* name = json::Member(value, "name");
  const std::string* text =
      name != nullptr && name->Kind == Kind::kString ? &name->Text : nullptr;
  if (std::string m = NameErrors(text); !m.empty()) out.push_back(m);
  const json::Decoded* kind = json::Member(value, "kind");
  // A missing kind is accepted but an explicit null is not, so the API form with "kind":null is
  // not a valid stored value.
  if (kind != nullptr &&
      !(kind->Kind == Kind::kString && ValidKind(kind->Text))) {
    out.push_back(kKindMessage);
  }
  return out;
}

std::string ProposerNameErrors(const json::Decoded& value) {
  return NameErrors(value.Kind == Kind::kString ? &value.Text : nullptr);
}

std::vector<std::string> ProposedByUnknownKeys(const json::Decoded& value) {
  std::vector<std::string> keys;
  if (value.Kind != Kind::kMap) return keys;
  for (const auto& [key, member] : value.Map) {
    if (key != "name" && key != "kind") keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  // unique drops only neighbouring duplicates, so it depends on the sort before it.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::string ProposerRaw(std::string_view name, std::string_view kind) {
  std::string out = "{\"name\":";
  json::EncodeString(out, name);
  if (!kind.empty()) {
    out += ",\"kind\":";
    json::EncodeString(out, kind);
  }
  out.push_back('}');
  return out;
}

std::optional<Proposer> ProposerFromRaw(std::string_view raw) {
  const std::string_view trimmed = json::TrimUnicodeSpace(raw);
  if (trimmed.empty() || trimmed == "null") return std::nullopt;
  const absl::StatusOr<json::Decoded> value = json::Decode(raw);
  // Passing ProposedByErrors proves an object with a string name, which is what lets the code
  // below dereference Member(...) for "name" without a null check.
  if (!value.ok() || !ProposedByErrors(*value).empty()) return std::nullopt;
  Proposer proposer;
  proposer.Name = json::Member(*value, "name")->Text;
  if (const json::Decoded* kind = json::Member(*value, "kind");
      kind != nullptr && kind->Kind == Kind::kString) {
    proposer.Kind = kind->Text;
  }
  return proposer;
}

std::string ProposerJSON(const std::optional<Proposer>& proposer) {
  if (!proposer.has_value()) return "null";
  return ProposerJSON(*proposer);
}

std::string ProposerJSON(const Proposer& proposer) {
  std::string out = "{\"name\":";
  json::EncodeString(out, proposer.Name);
  out += ",\"kind\":";
  if (proposer.Kind.empty()) {
    out += "null";
  } else {
    json::EncodeString(out, proposer.Kind);
  }
  out.push_back('}');
  return out;
}

}  // namespace zorvil::record
