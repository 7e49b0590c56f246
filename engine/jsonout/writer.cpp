#include "jsonout/writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "json/json.h"
#include "record/record.h"

namespace zorvil::jsonout {

void Writer::BeginObject() {
  separate();
  buf_.push_back('{');
  ++depth_;
  comma_ = false;
}

void Writer::EndObject() {
  buf_.push_back('}');
  --depth_;
  comma_ = depth_ > 0;
}

void Writer::BeginArray() {
  separate();
  buf_.push_back('[');
  ++depth_;
  comma_ = false;
}

void Writer::EndArray() {
  buf_.push_back(']');
  --depth_;
  comma_ = depth_ > 0;
}

void Writer::Key(std::string_view name) {
  if (!member(name, {}, false)) {
    separate();
    json::EncodeString(buf_, name);
    buf_.push_back(':');
  }
  afterKey_ = true;
}

bool Writer::member(std::string_view name, std::string_view value,
                    bool quoted) {
  // Most members have a fixed name and a short value with nothing to
  // escape: put together here and appended at once.
  constexpr size_t kShort = 96;
  if (name.size() + value.size() > kShort) return false;
  if (json::PlainEnd<false>(name, 0) != name.size()) return false;
  if (quoted && json::PlainEnd<false>(value, 0) != value.size()) return false;
  char piece[kShort + 8];
  char* p = piece;
  const auto put = [&p](std::string_view s) {
    // An empty view may hold a null pointer, which memcpy must not get.
    if (s.empty()) return;
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  if (afterKey_) {
    afterKey_ = false;
  } else if (comma_) {
    *p++ = ',';
  }
  *p++ = '"';
  put(name);
  *p++ = '"';
  *p++ = ':';
  if (quoted) *p++ = '"';
  put(value);
  if (quoted) *p++ = '"';
  buf_.append(piece, static_cast<size_t>(p - piece));
  comma_ = depth_ > 0;
  return true;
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
}

void Writer::Written(const Writer& other) {
  separate();
  buf_.append(other.buf_);
  if (!other.err_.ok() && err_.ok()) err_ = other.err_;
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
  if (member(name, text, true)) return;
  Key(name);
  Str(text);
}

void Writer::KeyStrOrNull(std::string_view name, std::string_view text) {
  if (text.empty()) {
    KeyNull(name);
  } else {
    KeyStr(name, text);
  }
}

void Writer::KeyBool(std::string_view name, bool flag) {
  if (member(name, flag ? "true" : "false", false)) return;
  Key(name);
  Bool(flag);
}

void Writer::KeyInt(std::string_view name, int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  if (member(name, std::string_view(digits, end), false)) return;
  Key(name);
  Int(value);
}

void Writer::KeyNull(std::string_view name) {
  if (member(name, "null", false)) return;
  Key(name);
  Null();
}

}  // namespace zorvil::jsonout
