/*
 * Renders raw JSON, decoded values, numbers and plain texts in the quoted notations used in
 * messages. Apart from QuoteForMessage and record strings with invalid UTF-8, texts go through one
 * UTF-8 walk, AppendQuoted, whose callbacks decide how a character or a bad byte is written.
 * MainReader parses raw JSON and appends the rendering as it goes, so a failure can leave partial
 * output, which QuoteValue drops in favour of the raw text. Decoded values take their own
 * recursive walk and share the number layout of AppendShortest.
 */
#include "json/quote.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "absl/strings/charconv.h"
#include "json/json.h"
#include "json/text.h"

namespace zorvil::json {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes exactly `digits` digits, highest first, so small values get leading zeros: 0xA with four
// digits starts at shift 12 and gives 000A. Bits above that width are lost, so the caller must
// pick a width that holds the value.
void AppendHex(std::string& out, uint32_t v, int digits, const char* alphabet) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(alphabet[(v >> shift) & 0xF]);
  }
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool GoPrintable(char32_t c) {
  // The space needs its own test because its class, Zs, is left out of the mask; other space
  // separators such as U+00A0 are to be escaped.
  if (c == ' ') return true;
  constexpr uint32_t kMask =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kMask) != 0;
}

// Graphic characters (space separators included), format and private-use
// characters.
bool StringFormPrintable(char32_t c) {
  // Line and paragraph separators (Zl, Zp) are not in the mask, so U+2028 is escaped while U+00A0
  // stays.
  constexpr uint32_t kMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK |
                             U_GC_P_MASK | U_GC_S_MASK | U_GC_ZS_MASK |
                             U_GC_CF_MASK | U_GC_CO_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kMask) != 0;
}

// Characters the main and record forms write as \uXXXX.
bool EscapedAsCode(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Four digits hold code points up to 0xFFFF. The callers keep to that: EscapedAsCode accepts
// nothing above 0x2029, and StringQuote tests the range first.
void AppendCode(std::string& out, char32_t c) {
  out += "\\u";
  AppendHex(out, c, 4, kUpperHex);
}

// The two-character escapes shared by the main and string forms; 0 when
// the character has none.
char MainEscape(char32_t c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case 0x1B:
      return 'e';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

void AppendByte(std::string& out, uint8_t b, const char* alphabet) {
  out += "\\x";
  AppendHex(out, b, 2, alphabet);
}

// Appends `text` between double quotes, walking it as UTF-8:
// on_char(out, c, i, n) for the well-formed character c at text[i, i+n),
// on_bad(out, b) for a byte b that starts no valid sequence.
template <typename OnChar, typename OnBad>
void AppendQuoted(std::string& out, std::string_view text, OnChar on_char,
                  OnBad on_bad) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const int n = NextRune(text, i, &c);
    // Stepping a single byte after a failure reports each bad byte separately and resumes at the
    // next possible start: E2 82 41 gives two bad bytes and then the letter A.
    if (n == 0) {
      on_bad(out, static_cast<uint8_t>(text[i]));
      ++i;
      continue;
    }
    on_char(out, c, i, n);
    i += n;
  }
  out.push_back('"');
}

// Main and record forms: a two-character escape from `escape`, \uXXXX for
// control and separator characters, anything else as it is.
template <typename Escape>
void AppendCodeQuoted(std::string& out, std::string_view text, Escape escape) {
  AppendQuoted(
      out, text,
      [&](std::string& o, char32_t c, size_t i, int n) {
        if (const char e = escape(c)) {
          o.push_back('\\');
          o.push_back(e);
        } else if (EscapedAsCode(c)) {
          AppendCode(o, c);
        } else {
          o.append(text, i, n);
        }
      },
      [](std::string& o, uint8_t) { o += "\xEF\xBF\xBD"; });  // U+FFFD
}

void AppendQuoteString(std::string& out, std::string_view text) {
  AppendCodeQuoted(out, text, MainEscape);
}

// Shortest digits that read back to `v`, plain when the decimal exponent is
// -4 to 5, otherwise mantissa and a signed exponent of at least two digits.
void AppendShortest(std::string& out, double v) {
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back. `v` must be finite, as
  // the text of an infinity has no exponent to split off. The longest texts, such as
  // -2.2250738585072014e-308, have 24 characters, so the buffer suffices and the error code is not
  // needed.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e(+|-)dd
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits.push_back(ch);
  }
  // The copy supplies the terminating null that atoi needs and a view does not have; atoi accepts
  // the plus sign.
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  if (exp >= -4 && exp <= 5) {
    if (exp < 0) {
      out += "0.";
      // 0.00012345 has exponent -4 and digits 12345, so three zeros follow the point.
      out.append(-exp - 1, '0');
      out += digits;
    } else if (n <= exp + 1) {
      out += digits;
      // 100 has the single digit 1 and exponent 2, so two zeros are added.
      out.append(exp + 1 - n, '0');
    } else {
      // 123456.75 has digits 12345675 and exponent 5, so six digits go before the point.
      out.append(digits, 0, exp + 1);
      out.push_back('.');
      out.append(digits, exp + 1);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  const int mag = std::abs(exp);
  // Pads to two digits, as in 1e-05; three-digit exponents stay as they are.
  if (mag < 10) out.push_back('0');
  out += std::to_string(mag);
}

void AppendQuoteNumber(std::string& out, std::string_view text) {
  // Integers are copied, never converted, so 123456789012345678901 keeps digits that a double
  // would lose.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    out += text;
    return;
  }
  double v = 0;
  const auto res = absl::from_chars(text.data(), text.data() + text.size(), v);
  // Out of range with a large value is an overflow; an underflow reads as
  // the tiny value or zero.
  if (res.ptr != text.data() + text.size() ||
      res.ec == std::errc::invalid_argument ||
      (res.ec == std::errc::result_out_of_range && std::fabs(v) > 1.0)) {
    out += text;
    return;
  }
  // `out` may already hold earlier parts of a list or map, so the search for a point must begin
  // where this number begins.
  const size_t start = out.size();
  AppendShortest(out, v);
  const std::string_view shown(out.data() + start, out.size() - start);
  if (shown.find('.') != std::string_view::npos) return;
  const size_t e = shown.find('e');
  if (e == std::string_view::npos) {
    out += ".0";
  } else {
    // Turns 1e-05 into 1.0e-05. `shown` points into `out`, so only the offset is used and the view
    // must not be read after the insertion.
    out.insert(start + e, ".0");
  }
}

// Reads the first JSON value of a text and renders it in the main form.
// Strict JSON inside the value; whatever follows it is not looked at.
class MainReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit MainReader(std::string_view s) : s_(s) {}

  // Chooses the branch by the first byte after white space and, on success, leaves pos_ just past
  // the value. After a false return, `out` may hold half a value and depth_ is not restored, so
  // the reader is not to be used again.
  bool Value(std::string& out) {
    SkipSpace();
    if (pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case 'n':
        return Literal("null", "nil", out);
      case 't':
        return Literal("true", "true", out);
      case 'f':
        return Literal("false", "false", out);
      case '"':
        if (!String(scratch_)) return false;
        AppendQuoteString(out, scratch_);
        return true;
      case '[':
        return Array(out);
      case '{':
        return Object(out);
      default:
        // Stray bytes fail here too: in [1,] the closing bracket reaches Number, which finds no
        // digit.
        return Number(out);
    }
  }

 private:
  // Deeper nesting than the decoder takes is refused rather than risking
  // the stack; such a value is shown as written.
  static constexpr int kMaxDepth = kMaxDecodeDepth;

  // The qualifier is needed because this method hides the free function of the same name.
  void SkipSpace() { pos_ = json::SkipSpace(s_, pos_); }

  bool Consume(char c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Literal(std::string_view word, std::string_view shown,
               std::string& out) {
    // substr stops at the end of the text, so a cut-off word such as "tru" simply compares
    // unequal.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out += shown;
    return true;
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool Number(std::string& out) {
    const size_t start = pos_;
    // Value has already checked that pos_ is inside the text.
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      // A leading zero ends the integer part. For 01 the 1 is left unread, so [01] fails in
      // Container, which then finds neither a comma nor the bracket.
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    AppendQuoteNumber(out, s_.substr(start, pos_ - start));
    return true;
  }

  // Decodes the string token at pos_ into `text`. Raw invalid UTF-8 bytes
  // are kept (the quoting shows them as U+FFFD); lone surrogates become
  // U+FFFD.
  bool String(std::string& text) {
    const size_t end = ScanString(s_, pos_, nullptr, nullptr);
    if (end == std::string_view::npos) return false;
    text.clear();
    // `end` is just past the closing quote, so the body is two bytes shorter than the token: a
    // token of "ab" at 0 ends at 4 and has a body of length 2.
    DecodeStringBody(s_.substr(pos_ + 1, end - pos_ - 2), text);
    pos_ = end;
    return true;
  }

  // An array or object at pos_; `item` renders one element or member.
  template <typename Item>
  bool Container(std::string& out, char close, Item item) {
    // Failure returns leave depth_ raised, which does no harm because every caller passes the
    // failure up and the read is over.
    if (++depth_ > kMaxDepth) return false;
    out.push_back(s_[pos_++]);
    // The close is accepted straight after the opening or after an item, never after a comma, so a
    // trailing comma is refused.
    if (!Consume(close)) {
      for (bool first = true;; first = false) {
        if (!first) out += ", ";
        if (!item()) return false;
        if (Consume(close)) break;
        if (!Consume(',')) return false;
      }
    }
    out.push_back(close);
    --depth_;
    return true;
  }

  bool Array(std::string& out) {
    return Container(out, ']', [&] { return Value(out); });
  }

  bool Object(std::string& out) {
    return Container(out, '}', [&] {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"' || !String(scratch_)) {
        return false;
      }
      // The key must be written out before Value runs, because a string inside the value
      // overwrites scratch_.
      AppendQuoteString(out, scratch_);
      if (!Consume(':')) return false;
      out += " => ";
      return Value(out);
    });
  }

  std::string_view s_;
  // Index of the next unread byte.
  size_t pos_ = 0;
  // Number of arrays and objects now open.
  int depth_ = 0;
  // Decoded text of the latest string or key, kept as a member so its storage is reused across the
  // recursion.
  std::string scratch_;
};

void AppendRecordQuote(std::string& out, const Decoded& v) {
  switch (v.Kind) {
    case ValueKind::kNull:
      out += "nil";
      return;
    case ValueKind::kBool:
      out += v.Boolean ? "true" : "false";
      return;
    case ValueKind::kNumber:
      // AppendShortest needs a finite value, so anything else is shown by its Text.
      if (std::isfinite(v.Number)) {
        AppendShortest(out, v.Number);
      } else {
        out += v.Text;
      }
      return;
    case ValueKind::kString:
      out += RecordQuoteString(v.Text);
      return;
    case ValueKind::kList:
      out.push_back('[');
      for (size_t i = 0; i < v.List.size(); ++i) {
        if (i > 0) out += ", ";
        AppendRecordQuote(out, v.List[i]);
      }
      out.push_back(']');
      return;
    case ValueKind::kMap:
      out += "{}";
      return;
  }
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out;
  AppendQuoted(
      out, text,
      [&](std::string& o, char32_t c, size_t i, int n) {
        switch (c) {
          case '"':
          case '\\':
            o.push_back('\\');
            o.push_back(static_cast<char>(c));
            return;
          case '\a':
            o += "\\a";
            return;
          case '\b':
            o += "\\b";
            return;
          case '\f':
            o += "\\f";
            return;
          case '\n':
            o += "\\n";
            return;
          case '\r':
            o += "\\r";
            return;
          case '\t':
            o += "\\t";
            return;
          case '\v':
            o += "\\v";
            return;
        }
        if (c < 0x20 || c == 0x7F) {
          AppendByte(o, static_cast<uint8_t>(c), kLowerHex);
        } else if (GoPrintable(c)) {
          o.append(text, i, n);
        } else if (c < 0x10000) {
          o += "\\u";
          AppendHex(o, c, 4, kLowerHex);
        } else {
          o += "\\U";
          AppendHex(o, c, 8, kLowerHex);
        }
      },
      [](std::string& o, uint8_t b) { AppendByte(o, b, kLowerHex); });
  return out;
}

std::string QuoteAbsent() { return "nil"; }

std::string QuoteValue(std::string_view raw) {
  // Only a text of no bytes counts as absent. White space alone goes to the reader, fails there
  // and comes back unchanged.
  if (raw.empty()) return QuoteAbsent();
  std::string out;
  out.reserve(raw.size() + 8);
  MainReader reader(raw);
  if (!reader.Value(out)) return std::string(raw);
  return out;
}

std::string QuoteString(std::string_view text) {
  std::string out;
  AppendQuoteString(out, text);
  return out;
}

std::string QuoteNumber(std::string_view number_text) {
  std::string out;
  AppendQuoteNumber(out, number_text);
  return out;
}

std::string RecordQuote(const Decoded& value) {
  std::string out;
  AppendRecordQuote(out, value);
  return out;
}

std::string RecordQuoteString(std::string_view text) {
  std::string out;
  // One invalid byte changes the notation of the whole text: é is kept in a valid text but becomes
  // \xC3\xA9 in an invalid one.
  if (ValidUTF8(text)) {
    AppendCodeQuoted(out, text, [](char32_t c) -> char {
      switch (c) {
        case '\t':
          return 't';
        case '\n':
          return 'n';
        case '\r':
          return 'r';
        case 0x1B:
          return 'e';
        case '"':
        case '\\':
          return static_cast<char>(c);
        default:
          return 0;
      }
    });
    return out;
  }
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    // The quote and backslash become \x22 and \x5C here, and a tab \x09, so this branch has no
    // short escapes.
    if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') {
      out.push_back(ch);
    } else {
      AppendByte(out, b, kUpperHex);
    }
  }
  out.push_back('"');
  return out;
}

std::string StringQuote(std::string_view text) {
  std::string out;
  AppendQuoted(
      out, text,
      [&](std::string& o, char32_t c, size_t i, int n) {
        if (const char e = MainEscape(c)) {
          o.push_back('\\');
          o.push_back(e);
        } else if (c == '#') {
          // '#' is one byte, so the next byte is at i + 1; at the end of the text 0 stands in and
          // matches nothing. Only a '#' directly before $, @ or { is escaped, so ##{ becomes #\#{.
          const char next = i + 1 < text.size() ? text[i + 1] : 0;
          if (next == '$' || next == '@' || next == '{') o.push_back('\\');
          o.push_back('#');
        } else if (StringFormPrintable(c)) {
          o.append(text, i, n);
        } else if (c <= 0xFFFF) {
          AppendCode(o, c);
        } else {
          o += "\\u{";
          // Finds the fewest digits that hold the code point: 0xE0080 shifted by 16 bits is still
          // 0xE and by 20 is 0, so five are written.
          int digits = 1;
          while (c >> (digits * 4) != 0) ++digits;
          AppendHex(o, c, digits, kUpperHex);
          o.push_back('}');
        }
      },
      [](std::string& o, uint8_t b) { AppendByte(o, b, kUpperHex); });
  return out;
}

std::string QuoteForMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Going byte by byte cannot split a character, because the bytes of a multi-byte UTF-8 sequence
  // are all 0x80 or above. Control and invalid bytes pass through unchanged.
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace zorvil::json
