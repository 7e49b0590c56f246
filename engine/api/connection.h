// Reading HTTP/1.1 requests off a connected socket: the header at once,
// the body only as far as a check asks for it.
#ifndef ZORVIL_API_CONNECTION_H_
#define ZORVIL_API_CONNECTION_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/http.h"
#include "boost/beast/core/flat_buffer.hpp"
#include "boost/beast/http/basic_parser.hpp"

namespace zorvil::api::internal {

inline constexpr size_t kReadSize = 64 * 1024;
inline constexpr uint32_t kHeaderLimit = 1 << 20;

enum class readResult { ok, eof, timeout, error };

// Receives what the peer has sent into `buf`, waiting at most until
// `deadline` when one is given.
readResult receive(int fd, boost::beast::flat_buffer& buf,
                   std::optional<absl::Time> deadline);

// Sends both parts whole; false when the peer is gone.
bool sendAll(int fd, std::string_view head, std::string_view body);

// One request read from a connection. Bytes after it stay in the
// connection's buffer for the next one.
class incoming final : public BodySource {
 public:
  // tooLarge: the header passed kHeaderLimit. unknownCoding: a
  // Transfer-Encoding other than chunked alone, whose body cannot be read.
  enum class header {
    ok,
    ended,
    malformed,
    badContentLength,
    tooLarge,
    unknownCoding
  };

  incoming(int fd, boost::beast::flat_buffer& buf);

  // Reads the request line and header fields, giving up at `deadline`
  // (ended, like a closed connection). What was read before a malformed
  // header stays in request().
  header ReadHeader(std::optional<absl::Time> deadline);

  // The request; Body is this object when the request carries a body.
  Request& request() { return parser_.Request; }
  int Version() const { return parser_.Version; }
  // The client's wish to keep the connection open.
  bool KeepAlive() const { return parser_.keep_alive(); }
  // No body, or the whole body read by the handler: the next request
  // starts right after.
  bool InStep() const {
    return !hasBody_ || (parser_.is_done() && parser_.Body.empty());
  }

  absl::StatusOr<std::string> Read(size_t max) override;

 private:
  class parser final : public boost::beast::http::basic_parser<true> {
   public:
    api::Request Request;
    int Version = 11;
    std::string Body;  // parsed, not yet handed out

   private:
    void on_request_impl(boost::beast::http::verb,
                         boost::beast::string_view method,
                         boost::beast::string_view target, int v,
                         boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int,
                          boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field,
                       boost::beast::string_view name,
                       boost::beast::string_view value,
                       boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&,
                           boost::beast::error_code&) override {}
    size_t on_body_impl(boost::beast::string_view s,
                        boost::beast::error_code&) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::beast::error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view s,
                              boost::beast::error_code&) override;
    void on_finish_impl(boost::beast::error_code&) override {}
  };

  // Parses what is buffered; after the header only when asked to.
  void feed(boost::beast::error_code& ec);

  int fd_;
  boost::beast::flat_buffer& buf_;
  parser parser_;
  bool hasBody_ = false;
  bool expectsContinue_ = false;
};

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_CONNECTION_H_
