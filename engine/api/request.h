// The checks every route runs on its request before anything else: the
// query string against the names the route allows, the body against the
// JSON object rules and its size limit, and the If-Match of task writes.
// Each answers the parsed input or the error the handler returns unchanged.
#ifndef ZORVIL_API_REQUEST_H_
#define ZORVIL_API_REQUEST_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/errors.h"
#include "api/http.h"

namespace zorvil::api::internal {

// The limit of every body but an import's.
inline constexpr size_t kBodyLimit = 64 * 1024;

// A parsed request body. Routes whose body is optional hold an empty one
// when none was sent, which every accessor answers like an absent member.
struct jsonObject {
  // Member names in the order they first occur.
  std::vector<std::string> Keys;
  // Each member's value as written, not decoded; a repeated name keeps the
  // value of its last occurrence.
  std::map<std::string, std::string, std::less<>> Values;

  // The member's text; "" for null; none when absent or not a string.
  // Bytes that are not UTF-8 read as U+FFFD.
  std::optional<std::string> text(std::string_view name) const;
  // false for null; none when absent or neither true nor false.
  std::optional<bool> boolean(std::string_view name) const;
  // Empty for null; none when absent, not an array, or any element is not
  // a string.
  std::optional<std::vector<std::string>> stringList(
      std::string_view name) const;
  // The member read as an object; none when absent, null, not an object or
  // unreadable.
  std::optional<jsonObject> object(std::string_view name) const;
  // Present, whatever its value.
  bool has(std::string_view name) const;
  // Present with the value null.
  bool isNull(std::string_view name) const;
  bool empty() const { return Keys.empty(); }
};

template <typename T>
using checked = std::variant<T, httpError>;

// Name to its values, in the order given.
using queryValues = std::map<std::string, std::vector<std::string>>;

checked<jsonObject> parseJSONObject(std::string_view body);

// 422 listing every member outside `allowed` under the field "unknown".
std::optional<httpError> rejectUnknownFields(
    const jsonObject& object, const std::vector<std::string_view>& allowed);

// The query of the request target, every name in `allowed` and given once.
checked<queryValues> queryParams(const Request& request,
                                 const std::vector<std::string_view>& allowed);

// `fallback` when the name is absent; 422 when it is not exactly true or
// false.
checked<std::optional<bool>> booleanQuery(const queryValues& query,
                                          std::string_view name,
                                          std::optional<bool> fallback);

// The Content-Type up to its first ";", trimmed and lower-cased.
std::string mediaType(const Request& request);

// The body bytes, none when the request has no body.
checked<std::optional<std::string>> readBodyWithin(const Request& request,
                                                   size_t limit);

// Reads and drops what is left of the body, so that a refusal sent before
// the body was looked at leaves the connection in step and the client
// reads the answer rather than a reset. Gives up past `limit` bytes.
void discardBodyWithin(const Request& request, size_t limit);

// A body that must be a JSON object.
checked<jsonObject> jsonBody(const Request& request);
// As jsonBody, but an empty body gives none.
checked<std::optional<jsonObject>> optionalBody(const Request& request);
// For routes without a body; `subject` names the requests in the message,
// as in "DELETE requests".
std::optional<httpError> rejectBody(const Request& request,
                                    std::string_view subject);

// The answer to If-Match "*" wherever the wildcard is not honoured.
inline constexpr std::string_view kWildcardRefusal =
    "If-Match: * is accepted only on a PATCH whose members are all deltas "
    "(add_tags, remove_tags, add_contexts, remove_contexts, append_body); "
    "send the task's revision.";

// The task revision an If-Match header carries, without its quotes.
checked<std::string> ifMatch(const Request& request);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_REQUEST_H_
