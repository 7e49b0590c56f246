// JSON scanning shared by the line parser, the field splitter and the generic
// decoder. Values are validated in one pass; nested containers are tracked
// with an explicit stack so that deeply nested input cannot exhaust the
// call stack.
#include "json/json.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "json/number.h"

namespace zorvil::json {
namespace {

// Marks failure in functions that return an index. It is npos, so outside callers can compare with
// that.
constexpr size_t kBad = std::string_view::npos;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns kBad so that a scanner can record the error and leave in one statement. A null err is
// allowed for callers that only need to know that the scan failed.
size_t Fail(ScanError* err, size_t pos, const char* what) {
  if (err != nullptr) *err = ScanError{pos, what};
  return kBad;
}

}  // namespace

// 'u' is left out because it needs four hex digits after it; callers handle it first.
bool IsSimpleEscape(char e) {
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    default:
      return false;
  }
}

namespace {

// Returns the index after the longest number at i, without checking what follows. Errors point at
// the number's first byte, not at the byte that broke it.
size_t ScanNumber(std::string_view s, size_t i, ScanError* err) {
  const size_t n = s.size();
  const size_t start = i;
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !IsDigit(s[i])) return Fail(err, start, "invalid number");
  // A leading zero stands alone: for 01 the scan ends after the 0, and the caller then rejects the
  // 1 as neither a comma nor a closing byte.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return Fail(err, start, "invalid number");
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return Fail(err, start, "invalid number");
    while (i < n && IsDigit(s[i])) ++i;
  }
  return i;
}

size_t ScanLiteral(std::string_view s, size_t i, std::string_view word,
                   ScanError* err) {
  // substr shortens at the end of input, so a cut-off word such as "tru" simply compares unequal.
  // It needs i <= s.size(), which ScanScalar has checked.
  if (s.substr(i, word.size()) != word) {
    return Fail(err, i, "invalid character looking for a value");
  }
  return i + word.size();
}

// A string, number or literal at `i`.
size_t ScanScalar(std::string_view s, size_t i, ScanError* err) {
  if (i >= s.size()) return Fail(err, i, "expected a value");
  const char c = s[i];
  if (c == '"') return ScanString(s, i, err, nullptr);
  if (c == '-' || IsDigit(c)) return ScanNumber(s, i, err);
  if (c == 't') return ScanLiteral(s, i, "true", err);
  if (c == 'f') return ScanLiteral(s, i, "false", err);
  if (c == 'n') return ScanLiteral(s, i, "null", err);
  return Fail(err, i, "invalid character looking for a value");
}

// A member name, the colon and the white space after it; returns the index
// where the member's value starts.
size_t ScanKeyAndColon(std::string_view s, size_t i, ScanError* err) {
  if (i >= s.size() || s[i] != '"') {
    return Fail(err, i, "expected object key");
  }
  i = ScanString(s, i, err, nullptr);
  if (i == kBad) return kBad;
  i = SkipSpace(s, i);
  if (i >= s.size() || s[i] != ':') {
    return Fail(err, i, "expected ':' after object key");
  }
  return SkipSpace(s, i + 1);
}

// A scoped enum, so Next::kBad is distinct from the index kBad.
enum class Next { kItem, kClosed, kBad };

// After a member or element: past a comma and the white space after it
// (kItem), past the container's closing byte (kClosed), or neither.
Next AfterItem(std::string_view s, size_t& i, char close, ScanError* err) {
  i = SkipSpace(s, i);
  if (i < s.size() && s[i] == ',') {
    // A trailing comma is not caught here. In [1,] the index now rests on the bracket, and the
    // scan for the next value refuses it; in an object the demand for a key does the same.
    i = SkipSpace(s, i + 1);
    return Next::kItem;
  }
  if (i < s.size() && s[i] == close) {
    ++i;
    return Next::kClosed;
  }
  Fail(err, i,
       close == '}' ? "expected ',' or '}' after object value"
                    : "expected ',' or ']' after array value");
  return Next::kBad;
}

}  // namespace

// Returns the value of four hex digits in either case, or -1 when one is bad or the text is too
// short. For 00e9 the last two steps give 14, then 14 * 16 + 9 = 233.
int Hex4(std::string_view s, size_t i) {
  // Testing i first keeps the subtraction from wrapping below zero.
  if (i > s.size() || s.size() - i < 4) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const int d = HexValue(s[k]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && IsJSONSpace(s[pos])) ++pos;
  return pos;
}

// s[i] must be the opening quote, which is skipped unread; the result is the index after the
// closing one. *escaped is set to true but not cleared, so callers start it at false. UTF-8 is not
// checked.
size_t ScanString(std::string_view s, size_t i, ScanError* err, bool* escaped) {
  const size_t n = s.size();
  ++i;
  for (;;) {
    i = PlainEnd<false>(s, i);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return Fail(err, i, "control character in string");
    // A backslash.
    if (i + 1 >= n) break;
    const char e = s[i + 1];
    if (e == 'u') {
      // Only the digits are checked. A lone surrogate half passes the scan and is replaced later
      // by DecodeStringBody.
      if (Hex4(s, i + 2) < 0) return Fail(err, i, "invalid unicode escape");
      i += 6;
    } else if (IsSimpleEscape(e)) {
      i += 2;
    } else {
      return Fail(err, i, "invalid escape character in string");
    }
    if (escaped != nullptr) *escaped = true;
  }
  // The position is the end of the text, which ScanStatus turns into its end-of-input message.
  return Fail(err, n, "unclosed string");
}

// Returns the index after the value at i, which must already be past white space. Each open
// container costs one byte in a heap-backed string, so depth is not limited here, while Decoder
// sets a limit.
size_t ScanValue(std::string_view s, size_t i, ScanError* err) {
  const size_t n = s.size();
  // Most values are scalars: no stack for them.
  if (i >= n || (s[i] != '{' && s[i] != '[')) return ScanScalar(s, i, err);
  std::string open;  // the containers entered, innermost last
  for (;;) {
    // A value starts at i.
    if (i < n && (s[i] == '{' || s[i] == '[')) {
      const char c = s[i];
      i = SkipSpace(s, i + 1);
      // An empty container is a finished value at once: it is not pushed, and control goes on to
      // the closing loop.
      if (i < n && s[i] == (c == '{' ? '}' : ']')) {
        ++i;
      } else {
        open.push_back(c);
        if (c == '{') {
          i = ScanKeyAndColon(s, i, err);
          if (i == kBad) return kBad;
        }
        // The first element, or the first member's value, now starts at i.
        continue;
      }
    } else {
      i = ScanScalar(s, i, err);
      if (i == kBad) return kBad;
    }
    // After a value: close containers until one continues with a comma.
    for (;;) {
      // For [[1],2] two brackets are open after the 1. The first ] pops one, the comma then leaves
      // this loop with the outer one still open, and after the 2 the last ] empties the stack, so
      // 7 is returned.
      if (open.empty()) return i;
      const bool object = open.back() == '{';
      const Next next = AfterItem(s, i, object ? '}' : ']', err);
      if (next == Next::kBad) return kBad;
      if (next == Next::kClosed) {
        open.pop_back();
        continue;
      }
      if (object) {
        i = ScanKeyAndColon(s, i, err);
        if (i == kBad) return kBad;
      }
      break;
    }
  }
}

size_t ValueEnd(std::string_view s, size_t pos) {
  return ScanValue(s, pos, nullptr);
}

absl::Status ScanStatus(std::string_view s, const ScanError& err) {
  // A failure at or past the end means the text was cut short, so the reason in err.What is not
  // shown.
  if (err.Pos >= s.size()) {
    return absl::InvalidArgumentError("unexpected end of JSON input");
  }
  return absl::InvalidArgumentError(
      absl::StrFormat("invalid JSON at offset %d: %s", err.Pos, err.What));
}

// Appends the decoded text of a string body, given without its quotes. It expects a body that
// ScanString has accepted; other input does not fail but is partly copied as it stands.
void DecodeStringBody(std::string_view body, std::string& out) {
  out.reserve(out.size() + body.size());
  size_t i = 0;
  while (i < body.size()) {
    const size_t j = body.find('\\', i);
    // A backslash as the last byte has nothing to decode and is copied with the rest.
    if (j == std::string_view::npos || j + 1 >= body.size()) {
      out.append(body.substr(i));
      return;
    }
    out.append(body.substr(i, j - i));
    // Moves past the two-byte escape before the switch; the 'u' case moves further for its digits.
    i = j + 2;
    switch (body[j + 1]) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        const int read = Hex4(body, j + 2);
        if (read < 0) {  // not reached for scanned text
          out.append(body.substr(j, 2));
          break;
        }
        uint32_t unit = read;
        i = j + 6;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < body.size() &&
            body[i] == '\\' && body[i + 1] == 'u') {
          const int low = Hex4(body, i + 2);
          // If the second unit is not a low half, i stays where it is, so that escape is decoded
          // by itself in the next round.
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 6;
            break;
          }
        }
        // A half without its partner has no valid UTF-8 form, so U+FFFD takes its place.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        AppendUTF8(out, unit);
        break;
      }
      default:  // '"', '\\', '/'
        out.push_back(body[j + 1]);
        break;
    }
  }
}

namespace {

// Adds members so that a repeated key keeps its first position and takes
// its last value. Small objects are searched directly; large ones get an
// index so that a long line of members stays linear.
template <typename Member>
class MemberSet {
 public:
  // The vector must outlive the set and grow only through Slot, or the index would no longer match
  // it.
  explicit MemberSet(std::vector<Member>& out) : out_(out) {}

  // Returns the slot for `key`, appending a member when it is new.
  Member& Slot(std::string key) {
    constexpr size_t kDirect = 16;
    // The returned reference lasts until the next Slot call, since appending may move the vector.
    // For a repeated key the slot still holds the earlier value, which the caller must replace.
    if (out_.size() < kDirect) {
      for (Member& m : out_) {
        if (KeyOf(m) == key) return m;
      }
    } else {
      if (index_.empty()) {
        // Built on the first call that finds 16 or more members. It stores positions, not
        // pointers, so it stays right when the vector moves.
        for (size_t k = 0; k < out_.size(); ++k) index_[KeyOf(out_[k])] = k;
      }
      // The new key is given the position that the append below will fill: with 16 members
      // present, that is 16. The key is copied here, so it can still be moved into the member
      // afterwards.
      auto [it, inserted] = index_.try_emplace(key, out_.size());
      if (!inserted) return out_[it->second];
    }
    out_.emplace_back();
    KeyOf(out_.back()) = std::move(key);
    return out_.back();
  }

 private:
  static std::string& KeyOf(Field& f) { return f.Key; }
  static std::string& KeyOf(DecodedMember& p) { return p.Key; }

  std::vector<Member>& out_;
  absl::flat_hash_map<std::string, size_t> index_;
};

// open is the index of the opening quote and end the index after the closing one: for "ab" at 0
// these are 0 and 4, and the body is the two bytes from 1. Only text with escapes goes through the
// decoder.
std::string KeyText(std::string_view s, size_t open, size_t end, bool escaped) {
  std::string_view body = s.substr(open + 1, end - open - 2);
  if (!escaped) return std::string(body);
  std::string key;
  DecodeStringBody(body, key);
  return key;
}

// Builds a Decoded tree by recursion: Value calls Map or List, which call Value for each child.
// Since this uses the call stack, the depth is limited, unlike in ScanValue. After a failure the
// output may be partly filled, and err_ holds the position and reason.
class Decoder {
 public:
  explicit Decoder(std::string_view s) : s_(s) {}

  // Decodes the value whose first byte is at i; returns the index after it.
  size_t Value(size_t i, Decoded& out, int depth) {
    const size_t n = s_.size();
    if (i >= n) return Fail(&err_, i, "expected a value");
    const char c = s_[i];
    if (c == '{' || c == '[') {
      // The outermost container has depth 0, so exactly kMaxDecodeDepth nested levels are
      // accepted.
      if (depth >= kMaxDecodeDepth) return Fail(&err_, i, "exceeded max depth");
      return c == '{' ? Map(i, out, depth) : List(i, out, depth);
    }
    if (c == '"') {
      bool escaped = false;
      const size_t end = ScanString(s_, i, &err_, &escaped);
      if (end == kBad) return kBad;
      out.Kind = ValueKind::kString;
      out.Text = KeyText(s_, i, end, escaped);
      return end;
    }
    if (c == '-' || IsDigit(c)) {
      const size_t end = ScanNumber(s_, i, &err_);
      if (end == kBad) return kBad;
      out.Kind = ValueKind::kNumber;
      // The digits are kept beside the double because a double cannot hold all 64-bit integers;
      // DecodedInt reads them from here.
      out.Text = std::string(s_.substr(i, end - i));
      // A number too large for a double is not an error: it becomes infinity with the sign of its
      // first byte.
      if (ReadNumber(out.Text, &out.Number) == NumberRead::kInfinite) {
        out.Number = c == '-' ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
      }
      return end;
    }
    // ScanScalar checks the whole word, so the first byte is enough to tell null, true and false
    // apart below.
    const size_t end = ScanScalar(s_, i, &err_);
    if (end == kBad) return kBad;
    if (c == 'n') {
      out.Kind = ValueKind::kNull;
    } else {
      out.Kind = ValueKind::kBool;
      out.Boolean = c == 't';
    }
    return end;
  }

  // Meaningful only after Value has returned kBad.
  const ScanError& error() const { return err_; }

 private:
  size_t Map(size_t i, Decoded& out, int depth) {
    out.Kind = ValueKind::kMap;
    MemberSet<DecodedMember> members(out.Map);
    i = SkipSpace(s_, i + 1);
    if (i < s_.size() && s_[i] == '}') return i + 1;
    for (;;) {
      if (i >= s_.size() || s_[i] != '"') {
        return Fail(&err_, i, "expected object key");
      }
      bool escaped = false;
      const size_t end = ScanString(s_, i, &err_, &escaped);
      if (end == kBad) return kBad;
      // Decoding the child changes only the child's own vectors, so this reference into out.Map
      // holds until the next key is added.
      Decoded& slot = members.Slot(KeyText(s_, i, end, escaped)).Value;
      i = SkipSpace(s_, end);
      if (i >= s_.size() || s_[i] != ':') {
        return Fail(&err_, i, "expected ':' after object key");
      }
      // Clears what an earlier member with the same key left behind. Without it {"a":[1],"a":[2]}
      // would decode to the list 1, 2 in place of just 2.
      slot = Decoded();
      i = Value(SkipSpace(s_, i + 1), slot, depth + 1);
      if (i == kBad) return kBad;
      const Next next = AfterItem(s_, i, '}', &err_);
      if (next != Next::kItem) return next == Next::kClosed ? i : kBad;
    }
  }

  size_t List(size_t i, Decoded& out, int depth) {
    out.Kind = ValueKind::kList;
    i = SkipSpace(s_, i + 1);
    if (i < s_.size() && s_[i] == ']') return i + 1;
    for (;;) {
      // The element is added first and decoded in place, so a failure leaves a partial last
      // element; Decode then returns the error and drops the tree.
      out.List.emplace_back();
      i = Value(i, out.List.back(), depth + 1);
      if (i == kBad) return kBad;
      const Next next = AfterItem(s_, i, ']', &err_);
      if (next != Next::kItem) return next == Next::kClosed ? i : kBad;
    }
  }

  std::string_view s_;
  ScanError err_;
};

// Allows only white space after the value. The reported position is the first other byte, so it
// lies inside the text and the message gives its offset.
absl::Status TrailingStatus(std::string_view s, size_t end) {
  if (SkipSpace(s, end) == s.size()) return absl::OkStatus();
  return ScanStatus(s, ScanError{SkipSpace(s, end), "additional JSON value"});
}

}  // namespace

// Splits the object at pos into decoded keys and raw value text: {"a": [1, 2]} gives a with [1,
// 2]. s[pos] must be the opening brace, which is not checked. pos moves past the closing brace
// only on success; after an error out may hold some of the members.
absl::Status SplitObject(std::string_view s, size_t& pos,
                         std::vector<Field>& out) {
  out.clear();
  ScanError err;
  MemberSet<Field> members(out);
  size_t i = SkipSpace(s, pos + 1);
  if (i < s.size() && s[i] == '}') {
    pos = i + 1;
    return absl::OkStatus();
  }
  for (;;) {
    // The reason can be empty because ScanStatus ignores it for a position at the end.
    if (i >= s.size()) return ScanStatus(s, ScanError{i, ""});
    if (s[i] != '"') return absl::InvalidArgumentError("expected object key");
    bool escaped = false;
    const size_t end = ScanString(s, i, &err, &escaped);
    if (end == kBad) return ScanStatus(s, err);
    Field& slot = members.Slot(KeyText(s, i, end, escaped));
    i = SkipSpace(s, end);
    if (i >= s.size() || s[i] != ':') {
      return ScanStatus(s, ScanError{i, "expected ':' after object key"});
    }
    const size_t start = SkipSpace(s, i + 1);
    const size_t value_end = ScanValue(s, start, &err);
    if (value_end == kBad) return ScanStatus(s, err);
    // Assigning replaces the text of an earlier member with the same key.
    slot.Value.assign(s.data() + start, value_end - start);
    i = value_end;
    const Next next = AfterItem(s, i, '}', &err);
    if (next == Next::kBad) return ScanStatus(s, err);
    if (next == Next::kClosed) {
      pos = i;
      return absl::OkStatus();
    }
  }
}

// Records where each member lies and copies no text, so the spans are usable only with the same s.
// Unlike SplitObject it keeps repeated keys as separate entries in source order and leaves escapes
// undecoded. On kBad, out may end in an unfinished entry.
size_t ScanMembers(std::string_view s, size_t pos,
                   std::vector<MemberSpan>& out) {
  out.clear();
  size_t i = SkipSpace(s, pos + 1);
  if (i < s.size() && s[i] == '}') return i + 1;
  for (;;) {
    if (i >= s.size() || s[i] != '"') return kBad;
    MemberSpan& m = out.emplace_back();
    m.Key = i;
    // Must be cleared before the scan, because ScanString only ever sets it to true.
    m.Escaped = false;
    m.KeyEnd = ScanString(s, i, nullptr, &m.Escaped);
    if (m.KeyEnd == kBad) return kBad;
    i = SkipSpace(s, m.KeyEnd);
    if (i >= s.size() || s[i] != ':') return kBad;
    m.Value = SkipSpace(s, i + 1);
    m.ValueEnd = ScanValue(s, m.Value, nullptr);
    if (m.ValueEnd == kBad) return kBad;
    i = m.ValueEnd;
    const Next next = AfterItem(s, i, '}', nullptr);
    if (next == Next::kBad) return kBad;
    if (next == Next::kClosed) return i;
  }
}

// Decodes a text holding exactly one value, with white space allowed on both sides. The tree is
// returned only once the rest of the text has been checked too.
absl::StatusOr<Decoded> Decode(std::string_view raw) {
  Decoder decoder(raw);
  Decoded out;
  const size_t end = decoder.Value(SkipSpace(raw, 0), out, 0);
  if (end == kBad) return ScanStatus(raw, decoder.error());
  if (absl::Status s = TrailingStatus(raw, end); !s.ok()) return s;
  return out;
}

// Accepts a lone JSON string and returns its decoded text; another kind of value is refused before
// scanning.
absl::StatusOr<std::string> DecodeString(std::string_view raw) {
  const size_t start = SkipSpace(raw, 0);
  if (start >= raw.size() || raw[start] != '"') {
    return absl::InvalidArgumentError("expected JSON string");
  }
  ScanError err;
  bool escaped = false;
  const size_t end = ScanString(raw, start, &err, &escaped);
  if (end == kBad) return ScanStatus(raw, err);
  if (absl::Status s = TrailingStatus(raw, end); !s.ok()) return s;
  return KeyText(raw, start, end, escaped);
}

// The top-level form of SplitObject: it checks the opening brace that SplitObject takes for
// granted, and the text after the closing one. A repeated key yields one field with the last
// value.
absl::StatusOr<std::vector<Field>> Fields(std::string_view raw) {
  size_t i = SkipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '{') {
    return absl::InvalidArgumentError("expected JSON object");
  }
  std::vector<Field> fields;
  if (absl::Status s = SplitObject(raw, i, fields); !s.ok()) {
    return s;
  }
  if (absl::Status s = TrailingStatus(raw, i); !s.ok()) return s;
  return fields;
}

// Returns each element as its raw JSON text, validated but not decoded, so strings keep their
// quotes and escapes.
absl::StatusOr<std::vector<std::string>> ArrayElements(std::string_view raw) {
  size_t i = SkipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '[') {
    return absl::InvalidArgumentError("expected JSON array");
  }
  std::vector<std::string> out;
  ScanError err;
  i = SkipSpace(raw, i + 1);
  if (i < raw.size() && raw[i] == ']') {
    ++i;
  } else {
    for (;;) {
      const size_t end = ScanValue(raw, i, &err);
      if (end == kBad) return ScanStatus(raw, err);
      // i is already past white space and end stops at the value's last byte, so [1, {"a":2} ]
      // gives 1 and {"a":2} without the spaces around them.
      out.emplace_back(raw.substr(i, end - i));
      i = end;
      const Next next = AfterItem(raw, i, ']', &err);
      if (next == Next::kBad) return ScanStatus(raw, err);
      if (next == Next::kClosed) break;
    }
  }
  if (absl::Status s = TrailingStatus(raw, i); !s.ok()) return s;
  return out;
}

// Searches from the back, so the last of several equal keys wins even in a map that Decoder did
// not build. A value that is not a map has no members and gives null, while a member holding JSON
// null gives a pointer to it.
const Decoded* Member(const Decoded& object, std::string_view key) {
  for (auto it = object.Map.rbegin(); it != object.Map.rend(); ++it) {
    if (it->Key == key) return &it->Value;
  }
  return nullptr;
}

std::optional<int64_t> DecodedInt(const Decoded& value) {
  if (value.Kind != ValueKind::kNumber) return std::nullopt;
  const std::string& text = value.Text;
  // Goes by spelling, not by value: 1.0 and 1e3 are refused although both are whole numbers.
  if (text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t n = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  // Both tests are needed: from_chars reports overflow in ec, as for 9223372036854775808, one
  // above the largest int64_t, but stops without an error at a byte it cannot use.
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return n;
}

}  // namespace zorvil::json
