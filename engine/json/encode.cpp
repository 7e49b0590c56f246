// Writing JSON strings in the library's spelling, and recognising text
// already in it.
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/text.h"

namespace zorvil::json {
namespace {

// The length of the escape at t[i] (a backslash) when it is the one that
// EncodeString writes for its character, else 0.
size_t canonicalEscape(std::string_view t, size_t i) {
  if (i + 1 >= t.size()) return 0;
  // A slash is not among the cases: EncodeString writes it bare, so an escaped slash is valid JSON
  // but not canonical.
  switch (t[i + 1]) {
    case '"':
    case '\\':
    case 'b':
    case 't':
    case 'n':
    case 'f':
    case 'r':
      return 2;
    case 'u': {
      // \u00xx for the other control characters, in lower-case hex.
      if (i + 5 >= t.size() || t[i + 2] != '0' || t[i + 3] != '0') return 0;
      const char hi = t[i + 4], lo = t[i + 5];
      if (hi != '0' && hi != '1') return 0;
      const bool digit = lo >= '0' && lo <= '9';
      if (!digit && !(lo >= 'a' && lo <= 'f')) return 0;
      const int c = (hi - '0') * 16 + (digit ? lo - '0' : lo - 'a' + 10);
      const bool short_form =
          c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
      return short_form ? 0 : 6;
    }
    default:
      return 0;
  }
}

}  // namespace

// For the string whose opening quote is t[i]: the index just past its
// closing quote when it is valid UTF-8 and its escapes are those
// EncodeString writes (its own canonical text), else npos.
size_t EncodedStringEnd(std::string_view t, size_t i) {
  ++i;
  while (i < t.size()) {
    i = PlainEnd<true>(t, i);
    if (i >= t.size()) break;
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i + 1;
    size_t n = 0;
    if (c >= 0x80) {
      n = static_cast<size_t>(NextRune(t, i));
    } else if (c == '\\') {
      n = canonicalEscape(t, i);
    }
    // Zero means malformed UTF-8, an escape in another spelling or a bare control character; none
    // can occur in canonical text.
    if (n == 0) break;
    i += n;
  }
  return std::string_view::npos;
}

// Copies plain runs whole and writes escapes between them. Bytes from 0x80 up are copied
// unchecked, so malformed UTF-8 passes through here, unlike in EncodeStandardString.
void EncodeString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = PlainEnd<false>(text, 0);
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t plain = 0;  // start of the run not yet copied
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // With text a"b the scan stops at 1: "a" is copied, plain becomes 2 and the escaped quote is
    // written. The next scan reaches 3, the end, and the "b" is copied after the loop.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    i = PlainEnd<false>(text, plain);
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

// Appends the quoted text, going rune by rune so that the output is valid UTF-8 even when the
// input is not. The forms differ in \b and \f, in the three HTML characters and in how the
// replacement character is spelled.
void EncodeStandardString(std::string& out, std::string_view text,
                          StandardForm form) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool html_safe = form == StandardForm::kHTMLSafe;
  const auto hex_escape = [&](unsigned char c) {
    out += "\\u00";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  };
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
        case '\f':
          if (html_safe) {
            hex_escape(c);
          } else {
            out += c == '\b' ? "\\b" : "\\f";
          }
          break;
        case '<':
        case '>':
        case '&':
          if (html_safe) {
            hex_escape(c);
          } else {
            out.push_back(static_cast<char>(c));
          }
          break;
        default:
          if (c < 0x20) {
            hex_escape(c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const int n = NextRune(text, i, &rune);
    // Only one byte is skipped after a failure, so the scan picks up again at the next byte; the
    // two bytes C0 AF give two replacements.
    if (n == 0) {
      out += html_safe ? "\\ufffd" : "\ufffd";
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Escaped in both forms: JSON allows these two separators bare, but older JavaScript string
      // literals treat them as line ends.
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(n);
    } else {
      out.append(text.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    }
  }
  out.push_back('"');
}

// The quote test comes first because EncodedStringEnd skips t[0] without looking at it. Text after
// the closing quote makes the end differ from the size, and so does npos.
bool IsEncodedString(std::string_view t) {
  return !t.empty() && t.front() == '"' && EncodedStringEnd(t, 0) == t.size();
}

}  // namespace zorvil::json
