/*
 * Looks up and edits the fields of a record, and converts between plain values and the raw JSON
 * text the fields hold. Lookups scan from the front and stop at the first match, so a repeated key
 * is seen by its first value only. Set replaces that value in place or appends a field, while
 * Delete removes every match. Raw text is stored unchecked, so callers must pass JSON text such as
 * RawString produces.
 */
#include "record/record.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "json/json.h"
#include "pool/pool.h"

namespace zorvil::record {

std::optional<std::string_view> Record::Get(std::string_view key) const {
  for (const Field& f : Fields) {
    // The view points into the field's own string, so a later change to Fields can leave it
    // dangling.
    if (f.Key == key) return std::string_view(f.Value);
  }
  return std::nullopt;
}

bool Record::Has(std::string_view key) const { return Get(key).has_value(); }

std::string Record::String(std::string_view key) const {
  const std::optional<std::string_view> raw = Get(key);
  // The first byte must be the quote itself: a value with leading spaces reads as "" here,
  // although DecodeString would accept it.
  if (!raw || raw->empty() || raw->front() != '"') return "";
  absl::StatusOr<std::string> text = json::DecodeString(*raw);
  return text.ok() ? *std::move(text) : "";
}

bool Record::StringIs(std::string_view key, std::string_view text) const {
  // A string's text is never longer than it is written, less its quotes:
  // most values are told apart by their length alone.
  if (!text.empty()) {
    const std::optional<std::string_view> raw = Get(key);
    // The 2 stands for the quotes: "task" is 6 bytes as written, fewer than the 9 that section
    // needs, so it is refused undecoded.
    if (!raw || raw->size() < text.size() + 2) return false;
  }
  // An empty text comes straight here because String also gives "" for a missing or non-string
  // value, and that has to compare equal.
  return String(key) == text;
}

bool Record::Truthy(std::string_view key) const {
  const std::optional<std::string_view> raw = Get(key);
  return raw && *raw != "null" && *raw != "false";
}

void Record::Set(std::string_view key, std::string raw) {
  for (Field& f : Fields) {
    if (f.Key == key) {
      f.Value = std::move(raw);
      return;
    }
  }
  Fields.push_back(Field{std::string(key), std::move(raw)});
}

void Record::SetString(std::string_view key, std::string_view text) {
  Set(key, RawString(text));
}

void Record::SetDefault(std::string_view key, std::string raw) {
  // Fills in for null and false as well as for a missing key; 0 and "" are truthy and stay.
  if (!Truthy(key)) Set(key, std::move(raw));
}

void Record::SetOptional(std::string_view key, std::string raw) {
  if (Absent(raw)) {
    Delete(key);
  } else {
    Set(key, std::move(raw));
  }
}

void Record::Delete(std::string_view key) {
  std::erase_if(Fields, [key](const Field& f) { return f.Key == key; });
}

bool Absent(std::string_view raw) {
  return raw.empty() || raw == "null" || raw == "\"\"" || raw == "[]" ||
         raw == "{}";
}

Record Clone(const Record& r) { return r; }

std::vector<Record> CloneAll(const std::vector<Record>& records) {
  // A whole library is copied on several threads; a few records are not
  // worth waking them.
  constexpr size_t kPooledRecords = 1000;
  if (records.size() < kPooledRecords) return records;
  // The vector gets its full size first, so each index writes only its own slot and nothing is
  // reallocated while threads run.
  std::vector<Record> out(records.size());
  pool::ParallelFor(
      records.size(), [&](size_t k) { out[k] = records[k]; },
      /*per_thread=*/256, /*chunk=*/64);
  return out;
}

std::string RawString(std::string_view text) {
  std::string out;
  json::EncodeString(out, text);
  return out;
}

std::string RawStrings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::EncodeString(out, texts[i]);
  }
  out.push_back(']');
  return out;
}

std::string RawInt(int64_t v) { return absl::StrCat(v); }

std::vector<std::string> DecodeStrings(std::string_view raw) {
  std::vector<std::string> out;
  absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(raw);
  if (!elements.ok()) return out;
  for (const std::string& e : *elements) {
    if (e.front() != '"') continue;
    absl::StatusOr<std::string> text = json::DecodeString(e);
    if (text.ok()) out.push_back(*std::move(text));
  }
  return out;
}

}  // namespace zorvil::record
