#include "jsonout/writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Whether the `n` bytes at `p` need no escaping, reading whole blocks of
// 16 from a buffer that has that much room past them; what lies beyond the
// `n` bytes is not looked at.
[[gnu::always_inline]] inline bool plainIn(const char* p, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  for (size_t i = 0; i < n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
        _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (n - i < 16) mask &= (1u << (n - i)) - 1;
    if (mask != 0) return false;
  }
  return true;
#else
  return json::PlainEnd<false>(std::string_view(p, n), 0) == n;
#endif
}

// Copies the text to `to` and returns the end of the copy. A member's texts
// are short: copied here in overlapping words, reading and writing nothing
// outside them, rather than through a call.
[[gnu::always_inline]] inline char* putShort(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n >= 16) {
#if defined(__SSE2__)
    for (size_t i = 0; i + 16 <= n; i += 16) {
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(to + i),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to + n - 16),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
#else
    std::memcpy(to, from, n);
#endif
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
  return to + n;
}

}  // namespace

bool Writer::member(std::string_view name, std::string_view value,
                    bool quoted) {
  // Most members have a fixed name and a short value with nothing to
  // escape: put together here, checked in place and appended at once.
  constexpr size_t kShort = 96;
  if (name.size() + value.size() > kShort) return false;
  // Room for the punctuation and for a block read past the last text.
  char piece[kShort + 8 + 16] = {};
  char* p = piece;
  if (!afterKey_ && comma_) *p++ = ',';
  *p++ = '"';
  char* const name_at = p;
  p = putShort(p, name);
  if (!plainIn(name_at, name.size())) return false;
  *p++ = '"';
  *p++ = ':';
  if (quoted) *p++ = '"';
  char* const value_at = p;
  p = putShort(p, value);
  if (quoted && !plainIn(value_at, value.size())) return false;
  if (quoted) *p++ = '"';
  afterKey_ = false;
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

void Writer::Members(std::string_view written) {
  if (written.empty()) return;
  if (comma_) buf_.push_back(',');
  buf_.append(written);
  comma_ = true;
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

void Writer::spill() {
  if (!err_.ok()) return;
  if (absl::Status s = spill_->Take(buf_); !s.ok()) {
    err_ = std::move(s);
    return;
  }
  spilled_ += buf_.size();
  // The room stays: the next pieces reuse the pages already touched.
  buf_.clear();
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
