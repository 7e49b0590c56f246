#include <string>
#include <string_view>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "check/internal.h"
#include "json/quote.h"
#include "query/downcase.h"

namespace zorvil::check::internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text of a JSON string token that holds no escape, read without a
// decoder; none when the token needs one (or is no string).
std::optional<std::string_view> PlainString(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    return std::nullopt;
  }
  std::string_view inner = token.substr(1, token.size() - 2);
  // Stops at a quote, a backslash or a control byte.
  if (json::PlainEnd<false>(inner, 0) != inner.size()) {
    return std::nullopt;
  }
  return inner;
}

// Decodes a trimmed JSON string token: a view into the token when it holds
// no escape, else the text decoded into `scratch`.
std::optional<std::string_view> StringToken(std::string_view token,
                                            std::string& scratch) {
  if (std::optional<std::string_view> plain = PlainString(token)) {
    return plain;
  }
  if (token.empty() || token.front() != '"') return std::nullopt;
  absl::StatusOr<std::string> text = json::DecodeString(token);
  if (!text.ok()) return std::nullopt;
  scratch = *std::move(text);
  return std::string_view(scratch);
}

std::optional<std::string> StringToken(std::string_view token) {
  std::string scratch;
  std::optional<std::string_view> text = StringToken(token, scratch);
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::optional<std::string_view> KnownFields::string(Key key) const {
  const Raw raw = index_[key];
  if (!raw) return std::nullopt;
  const std::string*& decoded = decoded_[record::KeyIndex(key)];
  if (decoded) return std::string_view(*decoded);
  std::string scratch;
  std::optional<std::string_view> text =
      StringToken(TrimJSONSpace(*raw), scratch);
  if (text && !scratch.empty()) {
    // Decoded: kept, so the view outlives this call.
    decoded = &storage_.emplace_front(std::move(scratch));
    return std::string_view(*decoded);
  }
  return text;
}

const Members* ObjectReader::read(std::string_view raw) {
  using json::ScanMembers;
  using json::SkipSpace;
  members_.clear();
  names_.clear();
  index_.clear();
  std::string_view t = TrimJSONSpace(raw);
  if (t.empty() || t.front() != '{') return nullptr;
  // A buffer of each thread, so that reading takes no allocation once warm;
  // one that a very large object grew is let go.
  thread_local std::vector<json::MemberSpan> spans;
  if (spans.capacity() > 1024) spans = {};
  const size_t end = ScanMembers(t, 0, spans);
  if (end == std::string_view::npos || SkipSpace(t, end) != t.size()) {
    return nullptr;
  }
  // A repeated name keeps its first place and takes its last value; a
  // large object is indexed so that this stays linear.
  constexpr size_t kDirect = 16;
  for (const json::MemberSpan& span : spans) {
    std::string_view key = t.substr(span.Key + 1, span.KeyEnd - span.Key - 2);
    if (span.Escaped) {
      std::string& name = names_.emplace_front();
      json::DecodeStringBody(key, name);
      key = name;
    }
    std::string_view value = t.substr(span.Value, span.ValueEnd - span.Value);
    Member* slot = nullptr;
    if (members_.size() < kDirect) {
      for (Member& m : members_) {
        if (m.Key == key) slot = &m;
      }
    } else {
      if (index_.empty()) {
        for (size_t k = 0; k < members_.size(); ++k) {
          index_[members_[k].Key] = k;
        }
      }
      auto [it, inserted] = index_.try_emplace(key, members_.size());
      if (!inserted) slot = &members_[it->second];
    }
    if (slot != nullptr) {
      slot->Value = value;
    } else {
      members_.push_back({key, value});
    }
  }
  return &members_;
}

Raw ObjectReader::get(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.Key == key) return m.Value;
  }
  return std::nullopt;
}

bool readArray(std::string_view raw, Elements& out) {
  out.clear();
  return json::ForEachElement(
      raw, [&out](std::string_view element) { out.push_back(element); });
}

bool IsBlank(std::string_view text) { return TrimUnicodeSpace(text).empty(); }

Raw rawField(const std::vector<json::Field>& fields, std::string_view key) {
  for (const json::Field& field : fields) {
    if (field.Key == key) return std::string_view(field.Value);
  }
  return std::nullopt;
}

bool truthy(Raw raw) {
  if (!raw) return false;
  std::string_view t = TrimJSONSpace(*raw);
  return t != "null" && t != "false";
}

bool isNull(Raw raw) { return raw && TrimJSONSpace(*raw) == "null"; }

std::optional<std::string_view> decodeStringView(Raw raw,
                                                 std::string& scratch) {
  if (!raw) return std::nullopt;
  std::string_view t = TrimJSONSpace(*raw);
  if (t == "null") return std::string_view();
  return StringToken(t, scratch);
}

std::optional<std::string> decodeString(Raw raw) {
  std::string scratch;
  std::optional<std::string_view> text = decodeStringView(raw, scratch);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string_view keep(std::string_view text, std::string& scratch,
                      std::forward_list<std::string>& kept) {
  if (scratch.empty() || text.data() != scratch.data()) return text;
  return kept.emplace_front(std::move(scratch));
}

std::optional<std::string_view> stringView(Raw raw, std::string& scratch) {
  if (!raw) return std::nullopt;
  return StringToken(TrimJSONSpace(*raw), scratch);
}

bool startsWithAlnum(Raw raw) {
  if (!raw) return false;
  std::string_view t = TrimJSONSpace(*raw);
  if (t.size() < 3 || t.front() != '"') return false;
  const char c = t[1];
  if (!IsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) {
    return false;
  }
  // The tokens StringToken reads: plain ones, and those that decode.
  return PlainString(t) || json::ScanString(t, 0, nullptr, nullptr) == t.size();
}

std::optional<std::string> stringValue(Raw raw) {
  if (!raw) return std::nullopt;
  return StringToken(TrimJSONSpace(*raw));
}

std::string stringField(const std::vector<json::Field>& fields,
                        std::string_view key) {
  return decodeString(rawField(fields, key)).value_or("");
}

std::optional<int64_t> strictInteger(Raw raw) {
  if (!raw) return std::nullopt;
  std::string_view t = TrimJSONSpace(*raw);
  // JSON integer grammar: -?(0|[1-9][0-9]*)
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
  }
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  int64_t value = 0;
  if (!absl::SimpleAtoi(Av(t), &value)) return std::nullopt;
  return value;
}

std::optional<int64_t> integerField(const std::vector<json::Field>& fields,
                                    std::string_view key) {
  Raw raw = rawField(fields, key);
  if (isNull(raw)) return 0;
  return strictInteger(raw);
}

std::optional<json::Decoded> decodeAny(Raw raw) {
  if (!raw) return std::nullopt;
  absl::StatusOr<json::Decoded> value = json::Decode(*raw);
  if (!value.ok()) return std::nullopt;
  return *std::move(value);
}

std::string textOf(Raw raw) {
  if (!raw) return "";
  std::string_view t = TrimJSONSpace(*raw);
  if (std::optional<std::string> text = StringToken(t)) return *std::move(text);
  return std::string(t);
}

std::optional<Identity> identityOf(Raw raw) {
  if (!truthy(raw)) return std::nullopt;
  std::string_view t = TrimJSONSpace(*raw);
  std::string scratch;
  if (std::optional<std::string_view> text = StringToken(t, scratch)) {
    return Identity{absl::StrCat("s:", Av(*text)), true};
  }
  return Identity{absl::StrCat("j:", Av(t)), true};
}

std::string lowerCase(std::string_view text) {
  // Downcase maps each character on its own and keeps every ASCII byte out
  // of its neighbours' sequences (none is a UTF-8 continuation byte), so
  // the text can be cut before and after each run of ASCII bytes; only the
  // other runs need its tables.
  const auto ascii = [&](size_t i) {
    return static_cast<unsigned char>(text[i]) < 0x80;
  };
  std::string out;
  out.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    const size_t other = i;
    while (i < text.size() && !ascii(i)) ++i;
    if (i > other) out += query::Downcase(text.substr(other, i - other));
    const size_t run = i;
    while (i < text.size() && ascii(i)) ++i;
    const size_t from = out.size();
    out.append(text.substr(run, i - run));
    for (size_t k = from; k < out.size(); ++k) {
      if (out[k] >= 'A' && out[k] <= 'Z')
        out[k] = static_cast<char>(out[k] + 32);
    }
  }
  return out;
}

std::string joinLines(const std::vector<int64_t>& lines) {
  return absl::StrJoin(lines, ", ");
}

std::string quoteValue(Raw raw) {
  if (!raw) return json::QuoteAbsent();
  return json::QuoteValue(*raw);
}

std::string quoteString(std::string_view text) {
  return json::QuoteString(text);
}

}  // namespace zorvil::check::internal
