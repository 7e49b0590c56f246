// The line parser: library text in, records and line-numbered messages out.
//
// Good lines are validated and split in one pass. Only a line that fails gets
// a diagnosis; its rules look at the line many times, so everything they ask
// per index (string spans, the enclosing container) is worked out once, and
// each rule is a single scan, keeping even a long malformed line linear.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "record/delegation.h"
#include "record/field_values.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsBlank(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r' || c == ' ';
}
bool IsNearSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool StartsValue(char c) {
  return c == '"' || c == '{' || c == '[' || c == '-' || IsDigit(c) ||
         c == 't' || c == 'f' || c == 'n';
}
bool EndsValue(char c) {
  return c == '"' || c == '}' || c == ']' || IsDigit(c) || c == 'e' || c == 'l';
}

std::string At(std::string head, size_t column) {
  head += " at line 1 column ";
  head += std::to_string(column);
  return head;
}

std::string Quoted(std::string_view head, std::string_view token,
                   size_t column) {
  std::string out(head);
  out += '\'';
  out += token;
  out += '\'';
  return At(std::move(out), column);
}

struct SurrogateProblem {
  std::string_view Kind;  // "incomplete" or "invalid"
  size_t At;
};

// Escaped UTF-16 surrogates that do not form a pair. A lone low surrogate
// passes, as the decoder turns it into U+FFFD.
std::optional<SurrogateProblem> SurrogateDiagnostic(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i + 1 < n) {
    i = s.find('\\', i);
    if (i == kNone || i + 1 >= n) break;
    if (s[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int unit = n - i < 6 ? -1 : json::Hex4(s, i + 2);
    if (unit < 0) {
      i += 2;
      continue;
    }
    if (unit < 0xD800 || unit > 0xDBFF) {
      i += 6;
      continue;
    }
    if (n - i < 12 || s[i + 6] != '\\' || s[i + 7] != 'u') {
      return SurrogateProblem{"incomplete", i};
    }
    const int low = json::Hex4(s, i + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i += 12;
      continue;
    }
    if (low >= 0xD800 && low <= 0xDBFF) return SurrogateProblem{"invalid", i};
    return SurrogateProblem{"incomplete", i};
  }
  return std::nullopt;
}

std::string SurrogateMessage(std::string_view s, const SurrogateProblem& p) {
  std::string head(p.Kind);
  head += " surrogate pair at ";
  return Quoted(head, s.substr(p.At), p.At + 1);
}

// Explains why a line failed to decode. The rules are tried in a fixed
// order and the first that applies gives the message.
class Diagnosis {
 public:
  explicit Diagnosis(std::string_view line)
      : s_(line), n_(line.size()), trimmed_(json::TrimUnicodeSpace(line)) {
    TrackStrings();
  }

  std::string Message() {
    if (s_.starts_with("\xEF\xBB\xBF")) {
      return Quoted("unexpected character: ", s_, 1);
    }
    if (s_ == "\xC2\xA0") return At("unexpected character: ''", 1);
    if (trimmed_ == "[") return At("unexpected end of input", n_ + 1);
    if (auto m = TrailingToken()) return *m;
    if (auto m = MalformedToken()) return *m;
    if (s_.ends_with(",}") && !trimmed_.starts_with("{,")) {
      return Quoted("expected object key, got: ", "}", n_);
    }
    if (auto m = InvalidEscape()) return *m;
    if (!IsUnexpectedEOF()) {
      if (auto m = ValuePosition()) return *m;
      if (auto m = Structural()) return *m;
      return "unexpected token at end of stream";
    }
    if (unclosedString_) {
      return At("unexpected end of input, expected closing \"", n_ + 1);
    }
    if (s_.ends_with(':')) return At("unexpected end of input", n_ + 1);
    if (HasUnclosedArrayValue()) return ArrayValue(n_);
    return At(s_.ends_with(',') ? "expected object key, got: EOF"
                                : "expected object key, got EOF",
              n_ + 1);
  }

 private:
  struct Span {
    size_t Open;
    size_t Close;
  };

  // One scan with string tracking: the closed strings, whether the line
  // ends inside one, the enclosing container at every index, and the first
  // closing bracket directly followed by an opening one.
  void TrackStrings() {
    container_.assign(n_ + 1, '\0');
    std::string stack;
    bool in_string = false;
    size_t open = 0;
    for (size_t i = 0; i < n_; ++i) {
      container_[i] = stack.empty() ? '\0' : stack.back();
      const char c = s_[i];
      if (in_string) {
        if (c == '\\') {
          if (i + 1 < n_) container_[i + 1] = container_[i];
          ++i;
        } else if (c == '"') {
          in_string = false;
          strings_.push_back(Span{open, i});
        }
        continue;
      }
      switch (c) {
        case '"':
          in_string = true;
          open = i;
          break;
        case '[':
        case '{':
          stack.push_back(c);
          break;
        case ']':
        case '}':
          if (!stack.empty()) stack.pop_back();
          if (compositeStart_ == kNone && i + 1 < n_ &&
              (s_[i + 1] == '[' || s_[i + 1] == '{')) {
            compositeStart_ = i + 1;
          }
          break;
        default:
          break;
      }
    }
    container_[n_] = stack.empty() ? '\0' : stack.back();
    unclosedString_ = in_string;
  }

  size_t PreviousNonSpace(size_t i) const {
    while (i > 0) {
      --i;
      if (!IsNearSpace(s_[i])) return i;
    }
    return kNone;
  }

  size_t NextNonSpace(size_t i) const {
    ++i;
    while (i < n_ && IsNearSpace(s_[i])) ++i;
    return std::min(i, n_);
  }

  std::string ArrayValue(size_t index) const {
    return At("expected ',' or ']' after array value", index + 1);
  }

  std::string ObjectValue(std::string_view token, size_t index) const {
    return Quoted("expected ',' or '}' after object value, got: ", token,
                  index + 1);
  }

  // A message for a missing separator before the value at `index`, by the
  // container around `at`.
  std::optional<std::string> Separator(size_t at, size_t index) const {
    if (container_[at] == '[') return ArrayValue(index);
    if (container_[at] == '{') return ObjectValue(s_.substr(index), index);
    return std::nullopt;
  }

  std::optional<std::string> TrailingToken() const {
    size_t i = 0;
    while (i < n_ && IsNearSpace(s_[i])) ++i;
    if (i >= n_ || (s_[i] != '{' && s_[i] != '[')) return std::nullopt;
    int64_t depth = 0;
    bool in_string = false;
    size_t end = kNone;
    for (; i < n_; ++i) {
      const char c = s_[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          end = i + 1;
          break;
        }
      }
    }
    if (end == kNone || end >= n_) return std::nullopt;
    while (end < n_ && IsNearSpace(s_[end])) ++end;
    if (end >= n_) return std::nullopt;
    const std::string_view rest = s_.substr(end);
    return Quoted("unexpected token at end of stream ", rest,
                  n_ - rest.size() + 1);
  }

  std::optional<std::string> MalformedToken() const {
    if (auto m = MissingColon()) return m;
    if (auto m = MalformedNumber()) return m;
    if (auto p = SurrogateDiagnostic(s_)) return SurrogateMessage(s_, *p);
    if (auto m = MissingSeparator()) return m;
    if (size_t a = s_.find("\\u");
        a != kNone && n_ - a >= 6 && json::Hex4(s_, a + 2) < 0) {
      return Quoted("incomplete unicode character escape sequence at ",
                    s_.substr(a), a + 1);
    }
    if (size_t b = s_.find("\" \""); b != kNone) {
      return At("expected ':' after object key", b + 3);
    }
    if (size_t c = s_.find(":,}"); c != kNone) {
      return Quoted("unexpected character: ", ",}", c + 2);
    }
    if (size_t d = s_.find(",]}"); d != kNone) {
      return Quoted("unexpected character: ", "]}", d + 2);
    }
    if (auto m = AdjacentLiterals()) return m;
    if (size_t e = s_.find("tru}"); e != kNone) {
      return Quoted("unexpected token ", "tru}", e + 1);
    }
    for (std::string_view pattern : {"01}", "1e}"}) {
      if (size_t f = s_.find(pattern); f != kNone) {
        return Quoted("invalid number: ", pattern, f + 1);
      }
    }
    if (size_t h = s_.find("}{"); h != kNone) {
      return Quoted("unexpected token at end of stream ", s_.substr(h + 1),
                    h + 2);
    }
    return std::nullopt;
  }

  std::optional<std::string> MissingColon() const {
    for (const Span& str : strings_) {
      const size_t j = NextNonSpace(str.Close);
      const size_t k = PreviousNonSpace(str.Open);
      if (container_[str.Close] == '{' && k != kNone &&
          (s_[k] == '{' || s_[k] == ',') && j < n_ && StartsValue(s_[j])) {
        return At("expected ':' after object key", j + 1);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> MalformedNumber() const {
    for (std::string_view pattern :
         {"1e+}", "1e-}", "1.0e}", "-0.}", "00}", "-}"}) {
      if (size_t f = s_.find(pattern); f != kNone) {
        return Quoted("invalid number: ", pattern, f + 1);
      }
    }
    if (size_t a = s_.find(".1}"); a != kNone) {
      return Quoted("unexpected character: ", s_.substr(a), a + 1);
    }
    for (size_t dot = s_.find(".}"); dot != kNone;
         dot = s_.find(".}", dot + 1)) {
      if (dot == 0 || !IsDigit(s_[dot - 1])) continue;
      size_t start = dot - 1;
      while (start > 0 && IsDigit(s_[start - 1])) --start;
      return Quoted("invalid number: ", s_.substr(start, dot + 2 - start),
                    start + 1);
    }
    return std::nullopt;
  }

  std::optional<std::string> MissingSeparator() const {
    if (compositeStart_ != kNone) {
      if (auto m = Separator(compositeStart_, compositeStart_)) return m;
    }
    // Every space or TAB of one run of near space has the same neighbours
    // and container, so one look per run decides for the whole run.
    size_t last = kNone;  // the last byte seen that is not near space
    for (size_t j = 0; j < n_;) {
      const char c = s_[j];
      if (c != ' ' && c != '\t') {
        if (!IsNearSpace(c)) last = j;
        ++j;
        continue;
      }
      const size_t i = NextNonSpace(j);
      if (last != kNone && i < n_ && StartsValue(s_[i]) &&
          EndsValue(s_[last])) {
        if (auto m = Separator(j, i)) return m;
      }
      j = i;
    }
    for (const Span& str : strings_) {
      const size_t l = NextNonSpace(str.Close);
      const size_t m = PreviousNonSpace(str.Open);
      if (l >= n_ || !StartsValue(s_[l]) || m == kNone) continue;
      const char c = container_[str.Close];
      if ((c == '{' && s_[m] == ':') ||
          (c == '[' && (s_[m] == '[' || s_[m] == ','))) {
        return Separator(str.Close, l);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> AdjacentLiterals() const {
    static constexpr std::string_view kLiterals[] = {"true", "false", "null"};
    for (std::string_view first : kLiterals) {
      for (std::string_view second : kLiterals) {
        std::string pair(first);
        pair += second;
        const size_t f = s_.find(pair);
        if (f == kNone) continue;
        const size_t p = f + first.size();
        if (container_[p] == '[') return ArrayValue(p);
        if (container_[p] == '{') {
          const size_t close = s_.find('}', p);
          return ObjectValue(
              s_.substr(p, close == kNone ? kNone : close + 1 - p), p);
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> InvalidEscape() const {
    for (size_t i = s_.find('\\'); i != kNone && i + 1 < n_;
         i = s_.find('\\', i + 1)) {
      const char e = s_[i + 1];
      if (e != 'u' && !json::IsSimpleEscape(e)) {
        return Quoted("invalid escape character in string: ", s_.substr(i),
                      i + 1);
      }
    }
    return std::nullopt;
  }

  bool HasUnclosedArrayValue() const {
    const size_t a = s_.rfind('[');
    if (a == kNone) return false;
    const size_t b = s_.rfind(']');
    if (b != kNone && b > a) return false;
    const std::string_view rest = json::TrimUnicodeSpace(s_.substr(a + 1));
    return !rest.empty() && rest.back() != ',';
  }

  bool IsUnexpectedEOF() const {
    if (trimmed_.empty()) return false;
    switch (trimmed_.back()) {
      case '{':
      case '[':
      case '"':
      case ',':
      case ':':
        return true;
      default:
        break;
    }
    return unclosedString_ || HasUnclosedArrayValue();
  }

  // From `i` up to the next JSON white space or the end.
  std::string_view TokenAt(size_t i) const {
    size_t end = i;
    while (end < n_ && !json::IsJSONSpace(s_[end])) ++end;
    return s_.substr(i, end - i);
  }

  std::string UnexpectedAt(size_t i) const {
    const char c = s_[i];
    return Quoted(c == 'f' || c == 'n' || c == 't' ? "unexpected token "
                                                   : "unexpected character: ",
                  TokenAt(i), i + 1);
  }

  std::optional<std::string> ValuePosition() const {
    const size_t i = json::SkipSpace(s_, 0);
    if (i >= n_) return std::nullopt;
    const char c = s_[i];
    if (c == '"' || c == '-' || IsDigit(c) || c == '[' || c == '{') {
      return std::nullopt;
    }
    return UnexpectedAt(i);
  }

  // Walks one value the way a streaming reader meets it and reports the
  // first byte it cannot take. Containers are tracked on a stack rather
  // than by recursion, as a line can nest arbitrarily deep.
  std::optional<std::string> Structural() const {
    struct Frame {
      bool Object;
      bool Comma;  // a comma has been passed in this object
    };
    enum class Want { kValue, kMember, kElement, kAfter };
    std::vector<Frame> stack;
    Want want = Want::kValue;
    size_t i = 0;
    for (;;) {
      if (want == Want::kAfter && stack.empty()) return std::nullopt;
      i = json::SkipSpace(s_, i);
      if (i >= n_) return std::nullopt;
      const char c = s_[i];
      switch (want) {
        case Want::kValue:
          if (c == '{' || c == '[') {
            stack.push_back(Frame{c == '{', false});
            want = c == '{' ? Want::kMember : Want::kElement;
            ++i;
          } else if (c == '"') {
            i = SkipString(i);
            want = Want::kAfter;
          } else if (c == '-' || IsDigit(c)) {
            ++i;
            while (i < n_ && (IsDigit(s_[i]) || s_[i] == '+' || s_[i] == '-' ||
                              s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) {
              ++i;
            }
            want = Want::kAfter;
          } else if (size_t len = LiteralAt(i); len > 0) {
            i += len;
            want = Want::kAfter;
          } else {
            return UnexpectedAt(i);
          }
          break;
        case Want::kMember:
          if (c == '}') {
            ++i;
            stack.pop_back();
            want = Want::kAfter;
          } else if (c == '"') {
            i = json::SkipSpace(s_, SkipString(i));
            if (i >= n_) return std::nullopt;
            if (s_[i] == ':') {
              ++i;
              want = Want::kValue;
            } else {
              stack.pop_back();
              want = Want::kAfter;
            }
          } else {
            return Quoted(stack.back().Comma ? "expected object key, got: "
                                             : "expected object key, got ",
                          TokenAt(i), i + 1);
          }
          break;
        case Want::kElement:
          if (c == ']') {
            ++i;
            stack.pop_back();
            want = Want::kAfter;
          } else {
            want = Want::kValue;
          }
          break;
        case Want::kAfter:
          if (c == ',') {
            ++i;
            stack.back().Comma = true;
            want = stack.back().Object ? Want::kMember : Want::kElement;
          } else {
            stack.pop_back();  // the container ends here, byte not taken
          }
          break;
      }
    }
  }

  // Past the closing quote of the string opened at `i`, or the line's end.
  size_t SkipString(size_t i) const {
    for (++i; i < n_; ++i) {
      if (s_[i] == '\\') {
        ++i;
      } else if (s_[i] == '"') {
        return i + 1;
      }
    }
    return n_;
  }

  size_t LiteralAt(size_t i) const {
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i, word.size()) == word) return word.size();
    }
    return 0;
  }

  std::string_view s_;
  size_t n_;
  std::string_view trimmed_;
  std::vector<Span> strings_;
  bool unclosedString_ = false;
  std::string container_;  // innermost open bracket before each index
  size_t compositeStart_ = kNone;
};

std::string_view ValueClassName(std::string_view value) {
  switch (value.front()) {
    case 'n':
      return "NilClass";
    case 't':
      return "TrueClass";
    case 'f':
      return "FalseClass";
    case '"':
      return "String";
    case '[':
      return "Array";
    case '{':
      return "Object";
    default:
      return value.find_first_of(".eE") == kNone ? "Integer" : "Float";
  }
}

bool IsBlankLine(std::string_view line) {
  for (char c : line) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

// Buffers reused from line to line.
struct LineScratch {
  std::vector<json::MemberSpan> Members;
  std::vector<uint32_t> First;  // per field, the member that places it
  std::vector<uint32_t> Last;   // per field, the member that gives its value
  std::vector<Field> Fields;
};

// The fields of an object that ScanMembers took apart: a repeated key keeps
// its first position and its last value, and each key and value is copied
// once, straight into the record. Keys are compared as written; a line with
// an escaped key, or very many keys, goes through the general splitter,
// which compares them decoded.
bool TakeFields(std::string_view line, size_t start, LineScratch& scratch,
                std::vector<Field>& fields) {
  const std::vector<json::MemberSpan>& members = scratch.Members;
  constexpr size_t kDirect = 64;
  bool direct = members.size() <= kDirect;
  for (const json::MemberSpan& m : members) direct = direct && !m.Escaped;
  if (!direct) {
    size_t pos = start;
    if (!json::SplitObject(line, pos, scratch.Fields).ok()) return false;
    fields.reserve(scratch.Fields.size());
    std::move(scratch.Fields.begin(), scratch.Fields.end(),
              std::back_inserter(fields));
    return true;
  }
  const auto key_of = [&](uint32_t j) {
    return line.substr(members[j].Key + 1,
                       members[j].KeyEnd - members[j].Key - 2);
  };
  // A bit per (length, first byte) of the keys seen: a key whose bit is
  // clear is new without a search.
  const auto bit = [](std::string_view key) {
    const unsigned first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    return uint64_t{1} << ((key.size() * 7 + first) & 63);
  };
  uint64_t seen = 0;
  scratch.First.clear();
  scratch.Last.clear();
  for (uint32_t j = 0; j < members.size(); ++j) {
    const std::string_view key = key_of(j);
    const uint64_t b = bit(key);
    size_t k = scratch.First.size();
    if ((seen & b) != 0) {
      for (k = 0; k < scratch.First.size(); ++k) {
        if (key_of(scratch.First[k]) == key) break;
      }
    }
    seen |= b;
    if (k == scratch.First.size()) {
      scratch.First.push_back(j);
      scratch.Last.push_back(j);
    } else {
      scratch.Last[k] = j;
    }
  }
  fields.reserve(scratch.First.size());
  for (size_t k = 0; k < scratch.First.size(); ++k) {
    const json::MemberSpan& value = members[scratch.Last[k]];
    // Appending to a new string is the lightest copy the library offers.
    Field& f = fields.emplace_back();
    const std::string_view key = key_of(scratch.First[k]);
    f.Key.append(key.data(), key.size());
    f.Value.append(line.data() + value.Value, value.ValueEnd - value.Value);
  }
  return true;
}

void ParseLine(std::string_view line, int64_t number, LineScratch& scratch,
               Result& out) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (IsBlankLine(line)) {
    out.Errors.push_back(ParseError{number, "blank line"});
    return;
  }
  if (auto p = SurrogateDiagnostic(line)) {
    out.Errors.push_back(
        ParseError{number, "invalid JSON: " + SurrogateMessage(line, *p)});
    return;
  }
  const size_t start = json::SkipSpace(line, 0);
  if (line[start] == '{') {
    const size_t end = json::ScanMembers(line, start, scratch.Members);
    if (end != kNone && json::SkipSpace(line, end) == line.size()) {
      Record& r = out.Records.emplace_back();
      r.Line = number;
      if (TakeFields(line, start, scratch, r.Fields)) return;
      out.Records.pop_back();  // not reached: both readers take the same text
    }
  } else {
    const size_t end = json::ValueEnd(line, start);
    if (end != kNone && json::SkipSpace(line, end) == line.size()) {
      std::string message = "expected a JSON object, got ";
      message += ValueClassName(line.substr(start, end - start));
      out.Errors.push_back(ParseError{number, std::move(message)});
      return;
    }
  }
  out.Errors.push_back(
      ParseError{number, "invalid JSON: " + Diagnosis(line).Message()});
}

// The value ParseLine's record of `line` gives `key`, when it reads one and
// the record has that field: the last value of the key, as TakeFields keeps
// it, found without copying the fields.
std::optional<std::string_view> FieldOfLine(std::string_view line,
                                            std::string_view key,
                                            LineScratch& scratch,
                                            Result& fallback) {
  const std::string_view whole = line;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (IsBlankLine(line) || SurrogateDiagnostic(line)) return std::nullopt;
  const size_t start = json::SkipSpace(line, 0);
  if (line[start] != '{') return std::nullopt;
  const std::vector<json::MemberSpan>& members = scratch.Members;
  const size_t end = json::ScanMembers(line, start, scratch.Members);
  if (end == kNone || json::SkipSpace(line, end) != line.size()) {
    return std::nullopt;
  }
  constexpr size_t kDirect = 64;  // as TakeFields
  bool direct = members.size() <= kDirect;
  for (const json::MemberSpan& m : members) direct = direct && !m.Escaped;
  if (!direct) {
    // Keys compared decoded: the record as ParseLine makes it.
    fallback.Records.clear();
    fallback.Errors.clear();
    ParseLine(whole, 0, scratch, fallback);
    if (fallback.Records.empty()) return std::nullopt;
    for (const Field& f : fallback.Records.front().Fields) {
      if (f.Key == key) return std::string_view(f.Value);
    }
    return std::nullopt;
  }
  std::optional<std::string_view> value;
  for (const json::MemberSpan& m : members) {
    if (line.substr(m.Key + 1, m.KeyEnd - m.Key - 2) == key) {
      value = line.substr(m.Value, m.ValueEnd - m.Value);
    }
  }
  return value;
}

// Parses the lines of `text` (whose UTF-8 has been checked), numbering them
// from 1, and returns how many there were; `parsed` hears each line's number
// once its record or error is in `out`.
int64_t ParseLines(
    std::string_view text, Result& out,
    absl::FunctionRef<void(int64_t number)> parsed = [](int64_t) {}) {
  LineScratch scratch;
  int64_t number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == kNone) end = text.size();
    ParseLine(text.substr(pos, end - pos), ++number, scratch, out);
    parsed(number);
    pos = end + 1;
  }
  return number;
}

Result InvalidUTF8() {
  Result out;
  out.Errors.push_back(ParseError{0, "file is not valid UTF-8"});
  return out;
}

std::string_view WithoutBOM(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// The file without its byte order mark, on this thread.
Result ParseUnmarked(std::string_view text) {
  if (!json::ValidUTF8(text)) return InvalidUTF8();
  Result out;
  ParseLines(text, out);
  return out;
}

}  // namespace

Result ParseInRuns(
    std::string_view text, size_t run,
    absl::FunctionRef<void(const Result& so_far, size_t first)> each_run) {
  text = WithoutBOM(text);
  if (!json::ValidUTF8(text)) return InvalidUTF8();
  Result out;
  size_t first = 0;
  ParseLines(text, out, [&](int64_t number) {
    if (static_cast<size_t>(number) % run == 0 && first < out.Records.size()) {
      each_run(out, first);
      first = out.Records.size();
    }
  });
  if (first < out.Records.size()) each_run(out, first);
  return out;
}

// The byte order mark is valid UTF-8, so it may go before the check.
Result ParseOnOneThread(std::string_view text) {
  return ParseUnmarked(WithoutBOM(text));
}

bool ForEachFieldValue(std::string_view text, std::string_view key,
                       absl::FunctionRef<void(std::string_view)> each) {
  text = WithoutBOM(text);
  if (!json::ValidUTF8(text)) return false;
  LineScratch scratch;
  Result fallback;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == kNone) end = text.size();
    if (std::optional<std::string_view> value =
            FieldOfLine(text.substr(pos, end - pos), key, scratch, fallback)) {
      each(*value);
    }
    pos = end + 1;
  }
  return true;
}

// One thread reads a whole file: spread over several, a request's parse
// cost more processor time than it saved in waiting.
Result Parse(std::string_view text) { return ParseOnOneThread(text); }

}  // namespace zorvil::record
