// The canonical writer: one JSON object per line, no white space, keys in a
// fixed order, empty values left out, every value in one spelling. The same
// form is the engine's comparison form, so it must be a fixed point: text it
// wrote reads back into records that write out to the same bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "checklist/checklist.h"
#include "ranks/ranks.h"
#include "record/number.h"
#include "record/quote.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

using internal::TrimWhiteSpace;

constexpr std::array<std::string_view, 31> kKeyOrder = {
    "type",        "id",
    "parent",      "role",
    "state",       "priority",
    "title",       "tags",
    "scheduled",   "scheduled_time",
    "deadline",    "deadline_time",
    "recur",       "recur_anchor",
    "lead",        "lead_skip",
    "delegation",  "proposed_by",
    "chain",       "flow",
    "flow_origin", "weather_hold",
    "closed",      "rejected",
    "archived",    "archived_parent",
    "links",       "checklist",
    "ranks",       "body",
    "updated"};

// What happens to the members of a nested object that its order omits.
enum class Rest { kDrop, kKeepNonEmpty, kKeepAll };

struct NestedOrder {
  std::string_view key;
  std::vector<std::string_view> inner;
  Rest rest;
};

const std::vector<NestedOrder>& NestedOrders() {
  static const auto* const orders = new std::vector<NestedOrder>{
      {"scheduled_time", {"local", "timezone", "fold"}, Rest::kDrop},
      {"deadline_time", {"local", "timezone", "fold"}, Rest::kDrop},
      {"delegation",
       {"kind", "mode", "status", "assignee", "at", "work_ref", "note",
        "agent"},
       Rest::kKeepNonEmpty},
      {"chain",
       {"next_id", "delay_days", "active", "repeating"},
       Rest::kKeepNonEmpty},
      {"proposed_by", {"name", "kind"}, Rest::kKeepAll},
  };
  return *orders;
}

const NestedOrder* FindNestedOrder(std::string_view key) {
  for (const NestedOrder& order : NestedOrders()) {
    if (order.key == key) return &order;
  }
  return nullptr;
}

const NestedOrder& LinkOrder() {
  static const auto* const order =
      new NestedOrder{"links", {"url", "label"}, Rest::kKeepNonEmpty};
  return *order;
}

// Position of a key in kKeyOrder, or -1.
int KeyPosition(std::string_view key) {
  static const auto* const positions = [] {
    auto* m = new absl::flat_hash_map<std::string_view, int>();
    for (int i = 0; i < static_cast<int>(kKeyOrder.size()); ++i) {
      (*m)[kKeyOrder[i]] = i;
    }
    return m;
  }();
  const auto it = positions->find(key);
  return it == positions->end() ? -1 : it->second;
}

absl::Status GeneratorError(std::string_view key, std::string_view value) {
  return absl::InvalidArgumentError(
      std::string(value) + " not allowed in JSON at key " + GoQuote(key));
}

bool Blank(std::string_view s) { return TrimWhiteSpace(s).empty(); }

bool omit(std::string_view raw) {
  const std::string_view t = TrimWhiteSpace(raw);
  if (t.empty() || t == "null" || t == "\"\"") return true;
  if (t.size() < 2) return false;
  const char open = t.front(), close = t.back();
  return ((open == '[' && close == ']') || (open == '{' && close == '}')) &&
         Blank(t.substr(1, t.size() - 2));
}

void AppendKey(std::string& out, std::string_view key) {
  EncodeString(out, key);
  out.push_back(':');
}

// Strings written by this writer are already canonical; copy those as they
// are and decode and re-escape only the rest.
absl::Status encodeString(std::string& out, std::string_view t) {
  size_t i = 1;
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int n = internal::Utf8Length(t, i);
    if (n == 0) break;
    i += n;
  }
  if (i == t.size() - 1 && t[i] == '"') {
    out.append(t);
    return absl::OkStatus();
  }
  // Invalid UTF-8 bytes become U+FFFD, one per byte, before decoding.
  std::string repaired;
  std::string_view source = t;
  for (size_t k = 0; k < t.size();) {
    const int n = internal::Utf8Length(t, k);
    if (n == 0 && repaired.empty()) {
      repaired.reserve(t.size() + 8);
      repaired.append(t, 0, k);
    }
    if (n == 0) {
      repaired += "\xEF\xBF\xBD";
      ++k;
      continue;
    }
    if (!repaired.empty()) repaired.append(t, k, n);
    k += n;
  }
  if (!repaired.empty()) source = repaired;
  absl::StatusOr<std::string> text = DecodeString(source);
  if (!text.ok()) return text.status();
  EncodeString(out, *text);
  return absl::OkStatus();
}

absl::Status encodeInteger(std::string& out, std::string_view key,
                           std::string_view t) {
  const std::string_view digits = t[0] == '-' ? t.substr(1) : t;
  if (digits.empty()) return GeneratorError(key, t);
  bool zero = true;
  for (char c : digits) {
    if (c < '0' || c > '9') return GeneratorError(key, t);
    zero = zero && c == '0';
  }
  if (zero) {
    out.push_back('0');
  } else {
    out.append(t);
  }
  return absl::OkStatus();
}

absl::Status encodeNumber(std::string& out, std::string_view key,
                          std::string_view t) {
  if (t.find_first_of(".eE") == std::string_view::npos) {
    return encodeInteger(out, key, t);
  }
  double v = 0;
  switch (internal::ReadNumber(t, &v)) {
    case internal::NumberRead::kMalformed:
      return GeneratorError(key, t);
    case internal::NumberRead::kInfinite:
      return GeneratorError(key, "Infinity");
    case internal::NumberRead::kOK:
      break;
  }
  char buf[internal::kMaxNumberText];
  out.append(buf, internal::FpconvDtoa(v, buf));
  return absl::OkStatus();
}

absl::Status encodeValue(std::string& out, std::string_view key,
                         std::string_view raw) {
  const std::string_view t = TrimWhiteSpace(raw);
  if (t.empty()) return GeneratorError(key, "empty value");
  switch (t[0]) {
    case '"':
      return encodeString(out, t);
    case '[': {
      absl::StatusOr<std::vector<std::string>> elements = ArrayElements(t);
      if (!elements.ok()) return elements.status();
      out.push_back('[');
      for (size_t i = 0; i < elements->size(); ++i) {
        if (i > 0) out.push_back(',');
        if (absl::Status s = encodeValue(out, key, (*elements)[i]); !s.ok()) {
          return s;
        }
      }
      out.push_back(']');
      return absl::OkStatus();
    }
    case '{': {
      absl::StatusOr<std::vector<Field>> members = Fields(t);
      if (!members.ok()) return members.status();
      out.push_back('{');
      for (size_t i = 0; i < members->size(); ++i) {
        if (i > 0) out.push_back(',');
        const Field& m = (*members)[i];
        AppendKey(out, m.Key);
        if (absl::Status s = encodeValue(out, m.Key, m.Value); !s.ok()) {
          return s;
        }
      }
      out.push_back('}');
      return absl::OkStatus();
    }
    case 't':
    case 'f':
    case 'n':
      out.append(t);
      return absl::OkStatus();
    default:
      return encodeNumber(out, key, t);
  }
}

// Writes an object (trimmed text starting with `{`) in the given member
// order, already in canonical form.
absl::Status orderedObject(std::string& out, std::string_view t,
                           const NestedOrder& order) {
  absl::StatusOr<std::vector<Field>> members = Fields(t);
  if (!members.ok()) return members.status();
  bool first = true;
  const auto write = [&](const Field& m) {
    out.push_back(first ? '{' : ',');
    first = false;
    AppendKey(out, m.Key);
    return encodeValue(out, m.Key, m.Value);
  };
  for (std::string_view key : order.inner) {
    for (const Field& m : *members) {
      if (m.Key != key) continue;
      if (!omit(m.Value)) {
        if (absl::Status s = write(m); !s.ok()) return s;
      }
      break;
    }
  }
  if (order.rest != Rest::kDrop) {
    for (const Field& m : *members) {
      bool listed = false;
      for (std::string_view key : order.inner) listed = listed || m.Key == key;
      if (listed || (order.rest == Rest::kKeepNonEmpty && omit(m.Value))) {
        continue;
      }
      if (absl::Status s = write(m); !s.ok()) return s;
    }
  }
  out += first ? "{}" : "}";
  return absl::OkStatus();
}

absl::Status nestedObjectArray(std::string& out, std::string_view key,
                               std::string_view t, const NestedOrder& order) {
  absl::StatusOr<std::vector<std::string>> elements = ArrayElements(t);
  if (!elements.ok()) return elements.status();
  out.push_back('[');
  for (size_t i = 0; i < elements->size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string_view element = TrimWhiteSpace((*elements)[i]);
    absl::Status s = !element.empty() && element[0] == '{'
                         ? orderedObject(out, element, order)
                         : encodeValue(out, key, element);
    if (!s.ok()) return s;
  }
  out.push_back(']');
  return absl::OkStatus();
}

// Canonical text of a record key's value, after the key's own transform.
// Leaves `out` empty when the field is to be left out.
absl::Status transformedValue(std::string& out, std::string_view key,
                              std::string_view raw) {
  const std::string_view t = TrimWhiteSpace(raw);
  const auto generic = [&]() -> absl::Status {
    if (omit(raw)) return absl::OkStatus();
    return encodeValue(out, key, raw);
  };
  if (t.empty()) return generic();
  if (const NestedOrder* order = FindNestedOrder(key)) {
    if (t[0] != '{') return generic();
    if (absl::Status s = orderedObject(out, t, *order); !s.ok()) return s;
    if (out == "{}") out.clear();
    return absl::OkStatus();
  }
  if (key == "links") {
    if (t[0] != '[') return generic();
    if (absl::Status s = nestedObjectArray(out, key, t, LinkOrder()); !s.ok()) {
      return s;
    }
    if (out == "[]") out.clear();
    return absl::OkStatus();
  }
  if (key == "checklist") {
    checklist::Parsed parsed = checklist::Parse(raw);
    if (!parsed.Errors.empty()) return generic();
    const std::string encoded = checklist::Encode(parsed.Items);
    if (encoded.empty()) return absl::OkStatus();
    return encodeValue(out, key, encoded);
  }
  if (key == "ranks") {
    ranks::Parsed parsed = ranks::Parse(raw);
    if (!parsed.Problems.empty()) return generic();
    out = ranks::Encode(parsed.Ranks);
    return absl::OkStatus();
  }
  return generic();
}

// Fields whose keys get their own transform; the others are written from
// their raw text straight into the line.
bool HasTransform(std::string_view key) {
  return key == "links" || key == "checklist" || key == "ranks" ||
         FindNestedOrder(key) != nullptr;
}

absl::Status dumpRecordInto(std::string& out, const Record& r) {
  std::array<int, kKeyOrder.size()> first;
  first.fill(-1);
  absl::InlinedVector<int, 40> positions(r.Fields.size());
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    const int pos = positions[i] = KeyPosition(r.Fields[i].Key);
    if (pos >= 0 && first[pos] < 0) first[pos] = static_cast<int>(i);
  }

  bool any = false;
  const auto separator = [&] {
    out.push_back(any ? ',' : '{');
    any = true;
  };
  std::string scratch;
  for (size_t pos = 0; pos < kKeyOrder.size(); ++pos) {
    if (first[pos] < 0) continue;
    const std::string_view key = kKeyOrder[pos];
    const std::string& raw = r.Fields[first[pos]].Value;
    if (HasTransform(key)) {
      scratch.clear();
      if (absl::Status s = transformedValue(scratch, key, raw); !s.ok()) {
        return s;
      }
      if (scratch.empty()) continue;
      separator();
      AppendKey(out, key);
      out += scratch;
      continue;
    }
    if (omit(raw)) continue;
    separator();
    AppendKey(out, key);
    if (absl::Status s = encodeValue(out, key, raw); !s.ok()) return s;
  }

  // Keys outside the table, first occurrences only, in stored order.
  std::vector<std::string_view> seen;
  absl::flat_hash_set<std::string_view> seen_set;
  constexpr size_t kLinearSeen = 16;
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    const Field& f = r.Fields[i];
    if (positions[i] >= 0 || f.Key == "line") continue;
    bool repeated;
    if (seen.size() < kLinearSeen) {
      repeated = false;
      for (std::string_view k : seen) repeated = repeated || k == f.Key;
      if (!repeated) seen.push_back(f.Key);
      if (seen.size() == kLinearSeen) seen_set.insert(seen.begin(), seen.end());
    } else {
      repeated = !seen_set.insert(f.Key).second;
    }
    if (repeated || omit(f.Value)) continue;
    separator();
    AppendKey(out, f.Key);
    if (absl::Status s = encodeValue(out, f.Key, f.Value); !s.ok()) return s;
  }
  out += any ? "}" : "{}";
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> DumpRecord(const Record& r) {
  std::string out;
  out.reserve(256);
  if (absl::Status s = dumpRecordInto(out, r); !s.ok()) return s;
  return out;
}

absl::StatusOr<std::string> Dump(const std::vector<Record>& records) {
  std::string out;
  out.reserve(records.size() * 256);
  for (const Record& r : records) {
    if (absl::Status s = dumpRecordInto(out, r); !s.ok()) return s;
    out.push_back('\n');
  }
  return out;
}

absl::StatusOr<std::string> NestedCanonical(std::string_view key,
                                            std::string_view raw) {
  std::string out;
  const std::string_view t = TrimWhiteSpace(raw);
  const NestedOrder* order = FindNestedOrder(key);
  absl::Status s = order != nullptr && !t.empty() && t[0] == '{'
                       ? orderedObject(out, t, *order)
                       : encodeValue(out, key, raw);
  if (!s.ok()) return s;
  return out;
}

absl::Status EncodeJSON(std::string& out, std::string_view raw) {
  return encodeValue(out, "", raw);
}

bool HasNestedOrder(std::string_view key) {
  return FindNestedOrder(key) != nullptr;
}

}  // namespace zorvil::record
