// Reading raw JSON values and writing their canonical and revision texts.
#include "store/values.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "checklist/checklist.h"
#include "json/json.h"
#include "json/number.h"
#include "record/record.h"
#include "record/schema.h"

namespace zorvil::store::internal {
namespace {

std::string_view trimmed(Raw raw) {
  return raw ? json::TrimUnicodeSpace(*raw) : std::string_view();
}

// The text of a JSON string field, as stringField reads it.
std::string textOf(Raw raw) { return decodeString(raw).value_or(""); }

// Whether `t` is a JSON string whose escapes are the ones EncodeString
// writes, so that decoding and encoding it again gives `t`.
bool encodedAsWritten(std::string_view t) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  const size_t last = t.size() - 1;
  for (size_t i = 1; i < last;) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\\') {
      if (i + 1 >= last) return false;
      const char e = t[i + 1];
      if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' ||
          e == 'f' || e == 'r') {
        i += 2;
        continue;
      }
      // \u00XX for the other control characters, in lower-case hex.
      if (e != 'u' || i + 5 >= last || t[i + 2] != '0' || t[i + 3] != '0' ||
          (t[i + 4] != '0' && t[i + 4] != '1')) {
        return false;
      }
      const char d = t[i + 5];
      int v = (t[i + 4] - '0') * 16;
      if (d >= '0' && d <= '9') {
        v += d - '0';
      } else if (d >= 'a' && d <= 'f') {
        v += d - 'a' + 10;
      } else {
        return false;
      }
      if (v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') {
        return false;
      }
      i += 6;
      continue;
    }
    if (c < 0x20 || c == '"') return false;
    ++i;
  }
  return true;
}

// "[" + the quoted name + "," before a value; a comma first unless `out`
// holds only the opening bracket.
void openPair(std::string& out, std::string_view name) {
  if (out.size() > 1) out += ',';
  out += '[';
  json::EncodeString(out, name);
  out += ',';
}

// The members of an object or the elements of an array as views into its
// text, for a value whose keys are neither escaped nor repeated and that
// has at most kPlainItems of them; anything else (malformed included) is
// left to the general reading, which reports the errors.
constexpr size_t kPlainItems = 16;
struct PlainItems {
  size_t n = 0;
  std::array<std::string_view, kPlainItems> keys;
  std::array<std::string_view, kPlainItems> values;
};

bool plainItems(std::string_view t, PlainItems& out) {
  using json::SkipSpace;
  const bool object = t.front() == '{';
  const char close = object ? '}' : ']';
  json::ScanError err;
  size_t i = json::SkipSpace(t, 1);
  if (i < t.size() && t[i] == close) return i + 1 == t.size();
  for (;;) {
    if (out.n == kPlainItems) return false;
    if (object) {
      if (i >= t.size() || t[i] != '"') return false;
      bool escaped = false;
      const size_t end = json::ScanString(t, i, &err, &escaped);
      if (end == std::string_view::npos || escaped) return false;
      const std::string_view key = t.substr(i + 1, end - i - 2);
      for (size_t k = 0; k < out.n; ++k) {
        if (out.keys[k] == key) return false;
      }
      out.keys[out.n] = key;
      i = json::SkipSpace(t, end);
      if (i >= t.size() || t[i] != ':') return false;
      i = json::SkipSpace(t, i + 1);
    }
    if (i >= t.size()) return false;
    const size_t end = json::ScanValue(t, i, &err);
    if (end == std::string_view::npos) return false;
    out.values[out.n++] = t.substr(i, end - i);
    i = json::SkipSpace(t, end);
    if (i < t.size() && t[i] == ',') {
      i = json::SkipSpace(t, i + 1);
      continue;
    }
    return i + 1 == t.size() && t[i] == close;
  }
}

}  // namespace

Raw rawField(const record::Record& record, std::string_view key) {
  for (const json::Field& f : record.Fields) {
    if (f.Key == key) return std::string_view(f.Value);
  }
  return std::nullopt;
}

std::optional<std::string> decodeString(Raw raw) {
  if (!raw) return std::nullopt;
  // Printable ASCII without escapes reads as itself.
  if (raw->size() >= 2 && raw->front() == '"' && raw->back() == '"') {
    const std::string_view inner = raw->substr(1, raw->size() - 2);
    if (std::all_of(inner.begin(), inner.end(), [](char c) {
          return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        })) {
      return std::string(inner);
    }
  }
  const std::string_view t = json::TrimJSONSpace(*raw);
  if (t == "null") return std::string();
  if (t.empty() || t.front() != '"') return std::nullopt;
  absl::StatusOr<std::string> text = json::DecodeString(t);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

std::string stringField(const record::Record& record, std::string_view key) {
  return decodeString(rawField(record, key)).value_or("");
}

std::string isoDate(Raw raw) {
  std::optional<std::string> text = decodeString(raw);
  return text && record::IsDate(*text) ? *std::move(text) : std::string();
}

std::optional<std::string> canonicalChecklist(Raw raw) {
  if (!raw) return std::nullopt;
  // What the writer stored is mostly its own canonical text.
  if (checklist::Canonical(*raw)) return std::string(*raw);
  checklist::Parsed parsed = checklist::Parse(*raw);
  if (parsed.Items.empty()) return std::nullopt;
  return checklist::Encode(parsed.Items);
}

std::vector<std::string> semanticTags(const record::Record& record) {
  return tagsOf(rawField(record, "tags"));
}

absl::StatusOr<std::string> canonical(Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) return std::string("null");
  std::string out;
  absl::Status s = record::EncodeJSON(out, t);
  if (!s.ok()) return s;
  return out;
}

absl::StatusOr<std::string> revisionValue(Raw raw) {
  std::string out;
  if (absl::Status s = appendRevisionValue(out, raw); !s.ok()) return s;
  return out;
}

absl::StatusOr<std::string> linksRevisionValue(Raw raw) {
  std::string out;
  if (absl::Status s = appendLinksRevisionValue(out, raw); !s.ok()) return s;
  return out;
}

std::string dateValue(Raw raw) {
  std::string date = isoDate(raw);
  return date.empty() ? std::string("null") : record::RawString(date);
}

bool unset(Raw raw) {
  const std::string_view t = trimmed(raw);
  return t.empty() || t == "null" || t == "false";
}

std::vector<std::string> tagsOf(Raw raw) {
  std::vector<std::string> tags;
  const std::string_view t = trimmed(raw);
  if (t.empty() || t.front() != '[') return tags;
  absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(t);
  if (!elements.ok()) return tags;
  tags.reserve(elements->size());
  for (const std::string& element : *elements) {
    if (std::optional<std::string> text = decodeString(element)) {
      tags.push_back(*std::move(text));
    }
  }
  return tags;
}

std::optional<std::string> canonicalIfAny(Raw raw) {
  absl::StatusOr<std::string> text = canonical(raw);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

void appendText(std::string& out, Raw raw) {
  if (raw && encodedAsWritten(*raw)) {
    out += *raw;
    return;
  }
  json::EncodeString(out, textOf(raw));
}

absl::Status appendCanonical(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
    return absl::OkStatus();
  }
  // A string as the writer spells it is its own canonical text.
  if (t.front() == '"' && json::IsEncodedString(t)) {
    out += t;
    return absl::OkStatus();
  }
  return record::EncodeJSON(out, t);
}

absl::Status appendRevisionValue(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
    return absl::OkStatus();
  }
  if (t.front() != '[' && t.front() != '{') return appendCanonical(out, t);
  if (PlainItems items; plainItems(t, items)) {
    // Object members in key order, as [key, value] pairs.
    std::array<size_t, kPlainItems> order;
    for (size_t k = 0; k < items.n; ++k) {
      size_t j = k;
      for (; j > 0 && items.keys[k] < items.keys[order[j - 1]]; --j) {
        order[j] = order[j - 1];
      }
      order[j] = k;
    }
    const bool object = t.front() == '{';
    out += '[';
    for (size_t k = 0; k < items.n; ++k) {
      if (k > 0) out += ',';
      const size_t at = object ? order[k] : k;
      if (object) {
        out += "[\"";
        out += items.keys[at];
        out += "\",";
      }
      if (absl::Status s = appendRevisionValue(out, items.values[at]);
          !s.ok()) {
        return s;
      }
      if (object) out += ']';
    }
    out += ']';
    return absl::OkStatus();
  }
  if (t.front() == '[') {
    absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(t);
    if (!elements.ok()) return elements.status();
    out += '[';
    for (size_t i = 0; i < elements->size(); ++i) {
      if (i > 0) out += ',';
      if (absl::Status s = appendRevisionValue(out, (*elements)[i]); !s.ok()) {
        return s;
      }
    }
    out += ']';
    return absl::OkStatus();
  }
  absl::StatusOr<std::vector<json::Field>> fields = json::Fields(t);
  if (!fields.ok()) return fields.status();
  std::stable_sort(
      fields->begin(), fields->end(),
      [](const json::Field& a, const json::Field& b) { return a.Key < b.Key; });
  // A pair list of its own: the comma test looks at its opening bracket.
  std::string pairs = "[";
  for (const json::Field& f : *fields) {
    openPair(pairs, f.Key);
    if (absl::Status s = appendRevisionValue(pairs, f.Value); !s.ok()) {
      return s;
    }
    pairs += ']';
  }
  pairs += ']';
  out += pairs;
  return absl::OkStatus();
}

absl::Status appendLinksRevisionValue(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty() || t == "null") {
    out += "[]";
    return absl::OkStatus();
  }
  return appendRevisionValue(out, raw);
}

void appendDateValue(std::string& out, Raw raw) {
  // A date as the writer stores it is its own JSON text.
  if (raw && raw->size() == 12 && raw->front() == '"' && raw->back() == '"' &&
      record::IsDate(raw->substr(1, 10))) {
    out += *raw;
    return;
  }
  out += dateValue(raw);
}

std::string jsonArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  out += ']';
  return out;
}

}  // namespace zorvil::store::internal
