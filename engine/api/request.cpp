/*
 * Turns the raw parts of a request, its query, body and If-Match header, into checked values or an
 * httpError. Query text is split and unescaped, then held against the names the caller allows.
 * Body text passes through readBodyWithin, which enforces the size limit, and parseJSONObject,
 * which stores the members undecoded; the jsonObject accessors decode a member when it is asked
 * for. A request's body is a stream that reading uses up, so jsonBody, optionalBody, rejectBody
 * and discardBodyWithin are alternatives for one request, not steps to chain.
 */
#include "api/request.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "api/envelope.h"
#include "api/route.h"
#include "json/json.h"
#include "json/text.h"

namespace zorvil::api::internal {
namespace {

constexpr std::string_view kNotJSON = "The request body is not valid JSON.";

httpError malformed(std::string message) {
  return errorOf("malformed_request", std::move(message));
}

// Text as a JSON decoder hands it out: every byte that does not start a
// well-formed character becomes U+FFFD.
std::string validText(std::string text) {
  // Valid text, the common case, is moved through without a copy.
  if (json::ValidUTF8(text)) return text;
  return json::ToValidUTF8(text);
}

// Takes a value as written, quotes included. The decoder's error is dropped, because callers only
// need to know that the value is not a readable string.
std::optional<std::string> stringValue(std::string_view raw) {
  absl::StatusOr<std::string> s = json::DecodeString(raw);
  if (!s.ok()) return std::nullopt;
  return validText(*std::move(s));
}

bool allowedName(const std::vector<std::string_view>& allowed,
                 std::string_view name) {
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

// The digit's value, 0 to 15, or -1 for any other character; unescapeQuery relies on the negative
// result to refuse a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form-encoded query: "+" is a space, "%" and two
// hexadecimal digits a byte; any other "%" makes it unreadable. Bytes that
// are not UTF-8 read as U+FFFD, as in a body, so that an answer echoing
// the text stays UTF-8.
std::optional<std::string> unescapeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end has i + 2 equal to the size and is
      // refused, while "%41" just fits.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The first digit fills the high four bits: "%2F" gives 2 << 4 | 15, which is 47, the byte
      // for "/".
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked only once all bytes are joined, since one character may be spread over several
  // escapes: "%C3%A9" is a single two-byte character.
  return validText(std::move(out));
}

// Calls `each` with every non-empty piece of the query between "&"s.
template <typename Each>
void forEachPiece(std::string_view query, Each each) {
  while (!query.empty()) {
    // Without a further "&", find gives npos: the piece is then all that remains and the query
    // becomes empty, which ends the loop. "a=1&&b=2" yields "a=1" and "b=2".
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view()
                                          : query.substr(amp + 1);
    if (!piece.empty()) each(piece);
  }
}

// A decimal integer with an optional sign that fits in 64 bits.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Refuses empty text as well as a lone sign.
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is one larger.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero,
    // which makes the bound exact: after 922337203685477580 a last digit of 8 still fits and
    // reaches kMin, but for 9 the bound is -922337203685477579 and the number is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // Without a minus sign this is 9223372036854775808, one more than int64_t can hold, so
    // negating it would overflow.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

bool emptyBody(const std::optional<std::string>& body) {
  return !body || body->empty();
}

}  // namespace

// Null and "" give the same answer here; a caller that must tell them apart asks isNull as well.
std::optional<std::string> jsonObject::text(std::string_view name) const {
  const auto it = Values.find(name);
  if (it == Values.end()) return std::nullopt;
  if (it->second == "null") return std::string();
  return stringValue(it->second);
}

// Compares the value as written, so the JSON string "true", with its quotes, is not a boolean and
// gives none.
std::optional<bool> jsonObject::boolean(std::string_view name) const {
  const auto it = Values.find(name);
  if (it == Values.end()) return std::nullopt;
  if (it->second == "true") return true;
  if (it->second == "false" || it->second == "null") return false;
  return std::nullopt;
}

std::optional<std::vector<std::string>> jsonObject::stringList(
    std::string_view name) const {
  const auto it = Values.find(name);
  if (it == Values.end()) return std::nullopt;
  if (it->second == "null") return std::vector<std::string>();
  std::vector<std::string> out;
  // The callback has no way to end the walk, so after the first element that is not a string this
  // flag makes it skip the rest; the partly filled list is then discarded.
  bool strings = true;
  const bool array = json::ForEachElement(it->second, [&](std::string_view e) {
    if (!strings) return;
    std::optional<std::string> s = stringValue(e);
    if (s) {
      out.push_back(*std::move(s));
    } else {
      strings = false;
    }
  });
  if (!array || !strings) return std::nullopt;
  return out;
}

std::optional<jsonObject> jsonObject::object(std::string_view name) const {
  const auto it = Values.find(name);
  if (it == Values.end() || it->second.empty() || it->second[0] != '{') {
    return std::nullopt;
  }
  // The nested object goes through the same parser as a whole body and owns its strings, so it may
  // outlive this one. A parse error becomes none, and its message is lost.
  checked<jsonObject> parsed = parseJSONObject(it->second);
  if (jsonObject* o = std::get_if<jsonObject>(&parsed)) return std::move(*o);
  return std::nullopt;
}

bool jsonObject::has(std::string_view name) const {
  return Values.find(name) != Values.end();
}

bool jsonObject::isNull(std::string_view name) const {
  const auto it = Values.find(name);
  return it != Values.end() && json::TrimJSONSpace(it->second) == "null";
}

checked<jsonObject> parseJSONObject(std::string_view body) {
  const std::string_view trimmed = json::TrimUnicodeSpace(body);
  if (!trimmed.empty() && trimmed[0] == '{') {
    size_t end = 0;
    std::vector<json::Field> fields;
    // What follows the object's closing brace is not looked at.
    if (!json::SplitObject(trimmed, end, fields).ok()) {
      return malformed(std::string(kNotJSON));
    }
    jsonObject out;
    for (json::Field& f : fields) {
      std::string key = validText(std::move(f.Key));
      // try_emplace leaves f.Value unmoved when the key is already there, which is why the else
      // branch can still move it. Fields a:1, b:2, a:3 would leave Keys as a, b and the value of a
      // as 3.
      auto [it, added] = out.Values.try_emplace(key, std::move(f.Value));
      // Two keys that differ only in bytes read as U+FFFD are one name.
      if (added) {
        out.Keys.push_back(std::move(key));
      } else {
        it->second = std::move(f.Value);
      }
    }
    return out;
  }
  // Not an object, so only the message is left to choose. One complete value with nothing but
  // space after it, such as 42, is valid JSON of the wrong kind; empty text or anything trailing
  // is reported as not JSON.
  const size_t start = json::SkipSpace(body, 0);
  const size_t end = start < body.size() ? json::ValueEnd(body, start)
                                         : std::string_view::npos;
  if (end == std::string_view::npos ||
      json::SkipSpace(body, end) != body.size()) {
    return malformed(std::string(kNotJSON));
  }
  return malformed("The request body must be a JSON object.");
}

std::optional<httpError> rejectUnknownFields(
    const jsonObject& object, const std::vector<std::string_view>& allowed) {
  std::vector<std::string> reasons;
  // Walks Keys rather than the sorted Values, so the reasons follow the order of the request. Keys
  // holds no duplicates, so each unknown name is reported once.
  for (const std::string& key : object.Keys) {
    if (!allowedName(allowed, key)) {
      reasons.push_back("unknown request field " + key);
    }
  }
  if (reasons.empty()) return std::nullopt;
  httpError e = errorOf("validation_failed");
  e.Details = fieldDetails({{"unknown", std::move(reasons)}});
  return e;
}

// Problems are reported in a fixed order: an unreadable query first, then unknown names, then
// repeated ones. An unknown name given twice is therefore reported as unknown. A target that
// cannot be parsed counts as having no query.
checked<queryValues> queryParams(const Request& request,
                                 const std::vector<std::string_view>& allowed) {
  const std::optional<target> t = parseTarget(request.Method, request.Target);
  const std::string_view raw = t ? std::string_view(t->RawQuery) : "";

  queryValues values;
  bool readable = true;
  forEachPiece(raw, [&](std::string_view piece) {
    if (piece.find(';') != std::string_view::npos) {
      readable = false;
      return;
    }
    // Split at the first "=" before unescaping, so an escaped "%3D" stays part of the text.
    // "a=b=c" is the name a with the value "b=c", and a bare "a" has an empty value.
    const size_t eq = piece.find('=');
    std::optional<std::string> name = unescapeQuery(piece.substr(0, eq));
    std::optional<std::string> value =
        unescapeQuery(eq == std::string_view::npos ? std::string_view()
                                                   : piece.substr(eq + 1));
    if (!name || !value) {
      readable = false;
      return;
    }
    values[*std::move(name)].push_back(*std::move(value));
  });
  if (!readable) return malformed("The query string is malformed.");

  std::vector<std::string> reasons;
  std::vector<std::string> reported;
  // A second walk over the raw text, because values is sorted by name and the reasons should
  // follow the query's order. Dereferencing unescapeQuery is sound here only because the first
  // walk returned early if any name failed to decode.
  forEachPiece(raw, [&](std::string_view piece) {
    const std::string name = *unescapeQuery(piece.substr(0, piece.find('=')));
    if (allowedName(allowed, name) ||
        std::find(reported.begin(), reported.end(), name) != reported.end()) {
      return;
    }
    reported.push_back(name);
    reasons.push_back("unknown query field " + name);
  });
  if (!reasons.empty()) {
    httpError e = errorOf("validation_failed");
    e.Details = fieldDetails({{"query", std::move(reasons)}});
    return e;
  }
  for (const auto& [name, list] : values) {
    if (list.size() > 1) {
      return malformed("Query parameters may be supplied only once.");
    }
  }
  return values;
}

checked<std::optional<bool>> booleanQuery(const queryValues& query,
                                          std::string_view name,
                                          std::optional<bool> fallback) {
  // queryValues uses the default comparator, so find needs a std::string; the Values map of
  // jsonObject can be searched with a string_view directly.
  const auto it = query.find(std::string(name));
  if (it == query.end()) return fallback;
  const std::string first = it->second.empty() ? "" : it->second.front();
  if (first == "true") return std::optional<bool>(true);
  if (first == "false") return std::optional<bool>(false);
  httpError e = errorOf("validation_failed");
  e.Details = fieldDetails({{std::string(name), {"must be true or false"}}});
  return e;
}

std::string mediaType(const Request& request) {
  std::string_view type = request.Get("Content-Type");
  type = type.substr(0, type.find(';'));
  return json::Lower(json::TrimUnicodeSpace(type));
}

checked<std::optional<std::string>> readBodyWithin(const Request& request,
                                                   size_t limit) {
  // An oversized declared length is refused before any of the body is read. The header may be
  // absent, so the read below enforces the limit on its own.
  if (const std::string_view declared = request.Get("Content-Length");
      !declared.empty()) {
    const std::optional<int64_t> n = parseInt64(declared);
    if (!n) return malformed("Content-Length is malformed.");
    if (*n > 0 && static_cast<uint64_t>(*n) > limit) {
      return errorOf("payload_too_large");
    }
  }
  if (request.Body == nullptr) return std::optional<std::string>();
  // One byte more than allowed is requested, so that a body of exactly `limit` bytes passes and a
  // longer one shows itself without being read whole.
  absl::StatusOr<std::string> read = request.Body->Read(limit + 1);
  if (!read.ok()) return malformed("The request body could not be read.");
  if (read->size() > limit) return errorOf("payload_too_large");
  return std::optional<std::string>(*std::move(read));
}

void discardBodyWithin(const Request& request, size_t limit) {
  if (request.Body == nullptr) return;
  if (const std::optional<int64_t> n =
          parseInt64(request.Get("Content-Length"));
      n && *n > 0 && static_cast<uint64_t>(*n) > limit) {
    return;
  }
  constexpr size_t kPiece = 64 * 1024;
  // Fixed pieces keep memory use small, and a piece shorter than requested is taken as the end of
  // the body. With a limit of 65536, a full first piece still allows a second read, after which
  // the total exceeds the limit and the loop stops.
  for (size_t dropped = 0; dropped <= limit;) {
    absl::StatusOr<std::string> piece = request.Body->Read(kPiece);
    if (!piece.ok() || piece->size() < kPiece) return;
    dropped += piece->size();
  }
}

checked<jsonObject> jsonBody(const Request& request) {
  // Checked before the body is touched, so a refusal here leaves the body unread.
  if (mediaType(request) != "application/json") {
    return errorOf("unsupported_media_type");
  }
  checked<std::optional<std::string>> body =
      readBodyWithin(request, kBodyLimit);
  if (httpError* e = std::get_if<httpError>(&body)) return std::move(*e);
  const std::optional<std::string>& bytes =
      std::get<std::optional<std::string>>(body);
  if (!bytes) return malformed(std::string(kNotJSON));
  return parseJSONObject(*bytes);
}

checked<std::optional<jsonObject>> optionalBody(const Request& request) {
  checked<std::optional<std::string>> body =
      readBodyWithin(request, kBodyLimit);
  if (httpError* e = std::get_if<httpError>(&body)) return std::move(*e);
  const std::optional<std::string>& bytes =
      std::get<std::optional<std::string>>(body);
  // The body has to be read before the media type is checked: a request that sends nothing is
  // accepted whatever its Content-Type, or without one.
  if (emptyBody(bytes)) return std::optional<jsonObject>();
  if (mediaType(request) != "application/json") {
    return errorOf("unsupported_media_type");
  }
  checked<jsonObject> parsed = parseJSONObject(*bytes);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  return std::optional<jsonObject>(std::get<jsonObject>(std::move(parsed)));
}

std::optional<httpError> rejectBody(const Request& request,
                                    std::string_view subject) {
  checked<std::optional<std::string>> body =
      readBodyWithin(request, kBodyLimit);
  if (httpError* e = std::get_if<httpError>(&body)) return std::move(*e);
  if (emptyBody(std::get<std::optional<std::string>>(body))) {
    return std::nullopt;
  }
  // Only a non-empty body gets here. A JSON one is told that the route takes no body; any other
  // kind is refused for its media type.
  if (mediaType(request) == "application/json") {
    return malformed(std::string(subject) + " do not accept a body.");
  }
  return errorOf("unsupported_media_type");
}

checked<std::string> ifMatch(const Request& request) {
  const std::string_view value = request.Get("If-Match");
  if (value.empty()) return errorOf("missing_precondition");
  if (json::TrimUnicodeSpace(value) == "*") {
    return errorOf("missing_precondition", std::string(kWildcardRefusal));
  }
  // At least one character must stand between the quotes, so a bare pair of quotes is refused. The
  // value is not trimmed, and a weak tag such as W/"7" fails because it does not begin with a
  // quote; "7" in quotes gives 7.
  if (value.size() >= 3 && value.front() == '"' && value.back() == '"') {
    const std::string_view inside = value.substr(1, value.size() - 2);
    if (inside.find_first_of("\"\\") == std::string_view::npos) {
      return std::string(inside);
    }
  }
  return errorOf("validation_failed",
                 "If-Match is not a well-formed task revision.");
}

}  // namespace zorvil::api::internal
