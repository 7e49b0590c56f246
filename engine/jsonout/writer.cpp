#include "jsonout/writer.h"

#include <charconv>

#include "json/json.h"
#include "record/record.h"

namespace zorvil::jsonout {

void Writer::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) buf_.push_back(',');
  ++counts_.back();
}

void Writer::BeginObject() {
  separate();
  buf_.push_back('{');
  counts_.push_back(0);
}

void Writer::EndObject() {
  buf_.push_back('}');
  counts_.pop_back();
}

void Writer::BeginArray() {
  separate();
  buf_.push_back('[');
  counts_.push_back(0);
}

void Writer::EndArray() {
  buf_.push_back(']');
  counts_.pop_back();
}

void Writer::Key(std::string_view name) {
  separate();
  json::EncodeString(buf_, name);
  buf_.push_back(':');
  afterKey_ = true;
}

void Writer::Str(std::string_view text) {
  separate();
  json::EncodeString(buf_, text);
}

void Writer::StrOrNull(std::string_view text) {
  if (text.empty()) {
    Null();
  } else {
    Str(text);
  }
}

void Writer::Values(std::string_view written, int64_t count) {
  if (count <= 0) return;
  separate();
  buf_.append(written);
  if (!counts_.empty()) counts_.back() += count - 1;
}

void Writer::Null() {
  separate();
  buf_.append("null");
}

void Writer::Bool(bool flag) {
  separate();
  buf_.append(flag ? "true" : "false");
}

void Writer::Int(int64_t value) {
  separate();
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  buf_.append(digits, end);
}

void Writer::Raw(std::string_view raw) {
  if (raw.empty()) {
    Null();
    return;
  }
  separate();
  absl::Status s = record::EncodeJSON(buf_, raw);
  if (!s.ok() && err_.ok()) err_ = std::move(s);
}

void Writer::Strings(const std::vector<std::string>& texts) {
  BeginArray();
  for (const std::string& text : texts) Str(text);
  EndArray();
}

void Writer::KeyStr(std::string_view name, std::string_view text) {
  Key(name);
  Str(text);
}

void Writer::KeyStrOrNull(std::string_view name, std::string_view text) {
  Key(name);
  StrOrNull(text);
}

void Writer::KeyBool(std::string_view name, bool flag) {
  Key(name);
  Bool(flag);
}

void Writer::KeyInt(std::string_view name, int64_t value) {
  Key(name);
  Int(value);
}

void Writer::KeyNull(std::string_view name) {
  Key(name);
  Null();
}

}  // namespace zorvil::jsonout
