// The request and the answer as the API sees them, without a transport: the
// loopback HTTP adaptor and the JSON-lines bridge both build a Request and
// send the Response back their own way.
#ifndef ZORVIL_API_HTTP_H_
#define ZORVIL_API_HTTP_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "jsonout/writer.h"

namespace zorvil::api {

struct Header {
  std::string Name;
  std::string Value;
  bool operator==(const Header&) const = default;
};

// The body of a request, read only when a check asks for it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // At most `max` bytes of what is left of the body; fewer only when the
  // body ends. The error is a failed read.
  virtual absl::StatusOr<std::string> Read(size_t max) = 0;
};

// A body already in memory, read from text the caller keeps alive.
class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string_view text) : rest_(text) {}
  absl::StatusOr<std::string> Read(size_t max) override;

 private:
  std::string_view rest_;
};

struct Request {
  std::string Method;  // as received
  std::string Target;  // as received: path and query, or an absolute URL
  std::vector<Header> Headers;  // every value, in the order received
  BodySource* Body = nullptr;   // none: the request carries no body
  // Where the transport takes the body of a long 200 answer without an
  // ETag in pieces as it is written; none: the answer is sent whole.
  jsonout::Spill* Pieces = nullptr;

  // The first value of a header (names compared without regard to case);
  // "" when absent.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
};

struct Response {
  int Status = 200;
  std::vector<Header> Headers;      // exactly those to send, in order
  std::optional<std::string> Body;  // none: no body
  // Part of the body went to the request's Pieces: a 200 answer's Body is
  // what follows them; any other status means the answer broke off after
  // them, and Body is none.
  bool Pieces = false;

  std::string_view Get(std::string_view name) const;
};

// "content-type" -> "Content-Type": each word of a header name capitalised.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace zorvil::api

#endif  // ZORVIL_API_HTTP_H_
