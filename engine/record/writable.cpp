// What the canonical writer refuses in a value that the line parser
// accepted, found in one scan without writing it, so that validation can
// refuse the same lines: after parsing, the writer fails only on a number
// beyond a double's range and on nesting deeper than the decoder takes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/number.h"
#include "json/quote.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' ||
         c == 'e' || c == 'E';
}

// The writer's message for the number t, or nullopt when it writes it.
// Integers are kept as written; only a fraction or an exponent is read.
std::optional<std::string> NumberRefusal(std::string_view key,
                                         std::string_view t) {
  if (t.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
  double v = 0;
  switch (json::ReadNumber(t, &v)) {
    case json::NumberRead::kOK:
      return std::nullopt;
    case json::NumberRead::kInfinite:
      return "Infinity not allowed in JSON at key " + json::GoQuote(key);
    case json::NumberRead::kMalformed:
      break;
  }
  return std::string(t) + " not allowed in JSON at key " + json::GoQuote(key);
}

std::string TooDeep(std::string_view key) {
  return "JSON nested too deeply at key " + json::GoQuote(key);
}

// Whether the array or object `t` plainly holds nothing the writer
// refuses: no number with a fraction or an exponent, no nesting past the
// limit. It walks as ValueRefusal does without naming keys; a no means only
// that ValueRefusal must look.
bool PlainlyWritable(std::string_view t) {
  const size_t n = t.size();
  size_t depth = 0;
  for (size_t i = 0; i < n;) {
    const char c = t[i];
    if (c == '[' || c == '{') {
      if (depth >= static_cast<size_t>(json::kMaxDecodeDepth)) return false;
      ++depth;
      ++i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      ++i;
    } else if (c == '"') {
      bool escaped = false;
      i = json::ScanString(t, i, nullptr, &escaped);
      if (i == std::string_view::npos) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      for (++i; i < n && IsNumberByte(t[i]); ++i) {
        if (t[i] == '.' || t[i] == 'e' || t[i] == 'E') return false;
      }
    } else {
      ++i;
    }
  }
  return true;
}

// One value of a record. The key of a number's message is the member it is
// the value of, or the key of the array it stands in, as the writer names
// it; nesting is counted from the field's own value.
std::optional<std::string> ValueRefusal(std::string_view field,
                                        std::string_view raw) {
  const std::string_view t = json::TrimUnicodeSpace(raw);
  if (t.empty() || t[0] == '"' || t[0] == 't' || t[0] == 'f' || t[0] == 'n') {
    return std::nullopt;
  }
  if (t[0] != '[' && t[0] != '{') return NumberRefusal(field, t);
  // Most values hold only strings, integers and a level or two of nesting:
  // the walk below, which keeps the key of every level, is for the rest.
  if (PlainlyWritable(t)) return std::nullopt;
  struct Frame {
    bool Object;
    bool ExpectKey;
    std::string Key;  // the key values at this level are written under
  };
  std::vector<Frame> open;
  const auto key_here = [&]() -> std::string_view {
    return open.empty() ? field : std::string_view(open.back().Key);
  };
  const size_t n = t.size();
  for (size_t i = 0; i < n;) {
    const char c = t[i];
    if (c == '[' || c == '{') {
      if (open.size() >= static_cast<size_t>(json::kMaxDecodeDepth)) {
        return TooDeep(field);
      }
      // An array's elements are written under the key the array has.
      open.push_back(Frame{c == '{', c == '{', std::string(key_here())});
      ++i;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
      ++i;
    } else if (c == ',') {
      if (!open.empty() && open.back().Object) open.back().ExpectKey = true;
      ++i;
    } else if (c == '"') {
      bool escaped = false;
      const size_t end = json::ScanString(t, i, nullptr, &escaped);
      if (end == std::string_view::npos) return std::nullopt;
      if (!open.empty() && open.back().ExpectKey) {
        Frame& frame = open.back();
        frame.ExpectKey = false;
        const std::string_view body = t.substr(i + 1, end - i - 2);
        frame.Key.clear();
        if (escaped) {
          json::DecodeStringBody(body, frame.Key);
        } else {
          frame.Key.assign(body.data(), body.size());
        }
      }
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + 1;
      while (end < n && IsNumberByte(t[end])) ++end;
      if (std::optional<std::string> refused =
              NumberRefusal(key_here(), t.substr(i, end - i))) {
        return refused;
      }
      i = end;
    } else {
      ++i;  // white space, colons and the letters of literals
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> UnwritableValue(const Record& r) {
  for (const Field& f : r.Fields) {
    if (f.Key == "line") continue;  // never written, never read
    if (std::optional<std::string> refused = ValueRefusal(f.Key, f.Value)) {
      return refused;
    }
  }
  return std::nullopt;
}

}  // namespace zorvil::record
