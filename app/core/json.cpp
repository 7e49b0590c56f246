/*
 * Writes JSON values as text, turns keys into snake case and holds the non-template helpers of the
 * strict readers. writeJson lets a Writer walk the value recursively and append to one string,
 * passing the depth down for the indent; when a value cannot be written, the exception discards
 * the partial text. commandLineJson renames the keys in a copy of the record and then writes that.
 * Errors from wrongKind start with an empty path, which withinMember extends as they travel
 * outwards.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace orvanta::core {
namespace {

using Json = nlohmann::ordered_json;

// Holds references to the options and the output, so it must not outlive either; writeJson uses it
// as a temporary.
class Writer {
 public:
  Writer(const JsonWriteOptions& options, std::string& out)
      : options_(options), out_(out) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        number(v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        number(v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        floating(v.get<double>());
        break;
      case Json::value_t::string:
        string(v.get_ref<const std::string&>());
        break;
      case Json::value_t::binary:
        // JSON text has no form for binary values, so they fail like numbers that are not finite.
        throw Error(QString::fromUtf8(kNotWritable));
      case Json::value_t::array:
        array(v, depth);
        break;
      case Json::value_t::object:
        object(v, depth);
        break;
    }
  }

 private:
  static constexpr const char* kNotWritable =
      "The data couldn’t be written because it isn’t in the correct format.";

  template <typename N>
  void number(N n) {
    // The longest 64-bit integers take 20 characters, so to_chars cannot run out of room and its
    // error code is not looked at.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, result.ptr);
  }

  // The shortest text that reads back as the same double: 1 for 1.0, 0.1,
  // 1e+20.
  void floating(double d) {
    if (!std::isfinite(d)) throw Error(QString::fromUtf8(kNotWritable));
    // The shortest form of a double needs at most 24 characters, so this fits too.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    out_.append(buffer, result.ptr);
  }

  void string(const std::string& s) {
    out_ += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
      const unsigned char c = *p;
      if (c >= 0x80) {
        // A bad byte is replaced alone and reading resumes at the next, so no valid character is
        // swallowed. E2 82 before a quote gives two U+FFFD, and the quote is still escaped.
        const std::size_t n = validSequence(p, end);
        if (n == 0) {
          out_ += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
          ++p;
        } else {
          out_.append(reinterpret_cast<const char*>(p), n);
          p += n;
        }
        continue;
      }
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '/':
          out_ += options_.escapeSlashes ? "\\/" : "/";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0xF];
          } else {
            out_ += static_cast<char>(c);
          }
      }
      ++p;
    }
    out_ += '"';
  }

  // The length of the well-formed UTF-8 sequence at p, or 0.
  static std::size_t validSequence(const unsigned char* p,
                                   const unsigned char* end) {
    // Only the second byte has bounds that depend on the first. ED A0 80, a surrogate, fails
    // because A0 is above 9F. C0, C1 and F5 upwards never start a sequence.
    const unsigned char c = *p;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return 0;
    }
    // Must come before the bytes after the first are read, as a text may end in the middle of a
    // sequence.
    if (static_cast<std::size_t>(end - p) < n) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return n;
  }

  void newline(int depth) {
    if (!options_.pretty) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void array(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& element : v) {
      if (!first) out_ += ',';
      first = false;
      // Elements sit one level deeper than the closing bracket: at depth 0 they get two spaces and
      // the bracket none.
      newline(depth + 1);
      value(element, depth + 1);
    }
    newline(depth);
    out_ += ']';
  }

  void object(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    // Sorting pointers copies no values and leaves the caller's order untouched. They stay valid
    // because the object does not change during the call.
    std::vector<const Json::object_t::value_type*> members;
    members.reserve(v.size());
    for (const auto& member : v.get_ref<const Json::object_t&>()) {
      members.push_back(&member);
    }
    if (options_.sortedKeys) {
      // std::string compares as unsigned bytes: UTF-8 byte order.
      std::sort(
          members.begin(), members.end(),
          [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto* member : members) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      string(member->first);
      out_ += options_.pretty ? ": " : ":";
      value(member->second, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }

  const JsonWriteOptions& options_;
  std::string& out_;
};

}  // namespace

std::string writeJson(const nlohmann::ordered_json& value,
                      const JsonWriteOptions& options) {
  std::string out;
  Writer(options, out).value(value, 0);
  return out;
}

namespace {

// ASCII only and independent of the locale; bytes of multi-byte UTF-8 characters are neither upper
// nor lower and pass through snakeCaseKey unchanged.
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

nlohmann::ordered_json snakeCased(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& member : value.items()) {
      // If two keys get the same name, such as "taskID" and "task_id", the later value replaces
      // the earlier one in its place.
      out[snakeCaseKey(member.key())] = snakeCased(member.value());
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(snakeCased(element));
    return out;
  }
  return value;
}

}  // namespace

std::string snakeCaseKey(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!isUpper(c)) {
      out += c;
      continue;
    }
    const bool startsWord =
        i > 0 &&
        (!isUpper(key[i - 1]) || (i + 1 < key.size() && isLower(key[i + 1])));
    if (startsWord) out += '_';
    out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string commandLineJson(const nlohmann::ordered_json& record) {
  // Renaming comes first so that the order follows the printed names: "taskB" sorts before
  // "task_a", but "task_b" after it.
  return writeJson(snakeCased(record),
                   {.sortedKeys = true, .escapeSlashes = false});
}

void wrongKind(const char* expected) {
  throw DecodingError("", DecodingError::Problem::kWrongKind, expected);
}

const nlohmann::json* findMember(const nlohmann::json& object,
                                 const std::string& key) {
  if (!object.is_object()) wrongKind("an object");
  const auto it = object.find(key);
  // The pointer leads into `object` and is valid only while that lives unchanged. A member holding
  // JSON null gives a non-null pointer: required() then throws, optional() answers none.
  return it == object.end() ? nullptr : &*it;
}

}  // namespace orvanta::core
