/*
 * Turns the bytes of a socket into HTTP requests with Beast's incremental parser. ReadHeader comes
 * first and alternates between feed, which parses what is buffered, and receive, which fetches
 * more, until the header is complete. Read then does the same for the body, up to the size asked
 * for. The parser's callbacks copy text into Request and Body, and Read hands out Body piece by
 * piece.
 */
#include "api/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "boost/beast/http/error.hpp"

namespace zorvil::api::internal {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// Returns after the first successful recv, however few bytes it brought. With a deadline it polls
// before each recv; without one it goes straight to recv.
readResult receive(int fd, beast::flat_buffer& buf,
                   std::optional<absl::Time> deadline) {
  for (;;) {
    if (deadline) {
      const absl::Duration left = *deadline - absl::Now();
      if (left <= absl::ZeroDuration()) return readResult::timeout;
      pollfd p{fd, POLLIN, 0};
      // Less than a millisecond left would round down to 0 and make poll return at once, spinning
      // until the deadline; with 0.4 ms left it waits 1 ms instead.
      const int ms = static_cast<int>(
          std::max<int64_t>(1, absl::ToInt64Milliseconds(left)));
      const int ready = ::poll(&p, 1, ms);
      // An interrupted poll is not an error: it goes round again with the remaining time computed
      // afresh.
      if (ready < 0 && errno != EINTR) return readResult::error;
      if (ready <= 0) continue;  // the loop sees the deadline pass
    }
    // prepare only reserves room. The bytes join the buffer at commit, so a failed recv leaves its
    // contents as they were.
    const auto space = buf.prepare(kReadSize);
    const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n > 0) {
      buf.commit(static_cast<size_t>(n));
      return readResult::ok;
    }
    if (n == 0) return readResult::eof;
    if (errno == EINTR) continue;
    return readResult::error;
  }
}

// Passes head and body to the kernel in one call and repeats until both are gone, since sendmsg
// may take only a part. MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE, which would end the process by default.
bool sendAll(int fd, std::string_view head, std::string_view body) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  int count = body.empty() ? 1 : 2;
  iovec* next = parts;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t sent = static_cast<size_t>(n);
    // Skips the parts sent whole, then moves into the one cut short. With a head of 100 bytes, a
    // body of 50 and 120 sent, the head is dropped and the body resumes at byte 20 with 30 left.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}

// The views point into the connection's buffer, which is consumed after parsing, so the text must
// be copied.
void incoming::parser::on_request_impl(http::verb, beast::string_view method,
                                       beast::string_view target, int v,
                                       beast::error_code&) {
  Request.Method.assign(method.data(), method.size());
  Request.Target.assign(target.data(), target.size());
  Version = v;
}

void incoming::parser::on_field_impl(http::field, beast::string_view name,
                                     beast::string_view value,
                                     beast::error_code&) {
  Request.Headers.push_back({std::string(name.data(), name.size()),
                             std::string(value.data(), value.size())});
}

size_t incoming::parser::on_body_impl(beast::string_view s,
                                      beast::error_code&) {
  Body.append(s.data(), s.size());
  return s.size();
}

// Chunks are appended to the same Body as plain content, so Read need not know the framing.
// Returning the full size tells the parser that all of it was taken.
size_t incoming::parser::on_chunk_body_impl(std::uint64_t, beast::string_view s,
                                            beast::error_code&) {
  Body.append(s.data(), s.size());
  return s.size();
}

namespace {

// Looks for `token` in a comma-separated list. Only the list's letters are folded, so `token` must
// be given in lower case.
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
      item.remove_prefix(1);
    }
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
      item.remove_suffix(1);
    }
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// "chunked", in any case, with optional white space around it.
bool onlyChunked(std::string_view value) {
  // hasToken alone would accept "gzip, chunked"; refusing a comma leaves only a single coding.
  return value.find(',') == std::string_view::npos &&
         hasToken(value, "chunked");
}

}  // namespace

incoming::incoming(int fd, beast::flat_buffer& buf) : fd_(fd), buf_(buf) {
  parser_.header_limit(kHeaderLimit);
  // The checks bound what they read; the parser need not. (Boost 1.74
  // takes "no limit" for a limit of zero, so the largest one stands in.)
  parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
}

void incoming::feed(beast::error_code& ec) {
  // Noted before parsing: the call that completes the header stops there and leaves the body in
  // the buffer until Read asks for it.
  const bool header_only = !parser_.is_header_done();
  while (buf_.size() > 0) {
    const size_t used = parser_.put(buf_.data(), ec);
    buf_.consume(used);
    // Stopping when nothing was used prevents an endless loop over an incomplete element.
    if (ec || parser_.is_done() || used == 0) return;
    if (header_only && parser_.is_header_done()) return;
  }
  ec = http::error::need_more;
}

incoming::header incoming::ReadHeader(std::optional<absl::Time> deadline) {
  beast::error_code ec;
  for (;;) {
    feed(ec);
    if (parser_.is_header_done()) break;
    if (ec && ec != http::error::need_more) {
      if (ec == http::error::bad_content_length) {
        return header::badContentLength;
      }
      return ec == http::error::header_limit ? header::tooLarge
                                             : header::malformed;
    }
    // End of stream, timeout and socket error all come out as `ended`.
    if (receive(fd_, buf_, deadline) != readResult::ok) return header::ended;
  }
  // The parser takes a body as chunked when the last coding is chunked and
  // as absent otherwise: any other coding would leave it undecoded, or read
  // as the next request.
  for (std::string_view value : parser_.Request.Values("Transfer-Encoding")) {
    if (!onlyChunked(value)) return header::unknownCoding;
  }
  parser_.eager(true);
  // A chunked body counts even when it is empty, because its closing chunk must still be read off
  // the connection. A Content-Length of 0 leaves nothing to read.
  hasBody_ = parser_.chunked() ||
             (parser_.content_length() && *parser_.content_length() > 0);
  expectsContinue_ = parser_.Version >= 11 &&
                     hasToken(parser_.Request.Get("Expect"), "100-continue");
  if (hasBody_) parser_.Request.Body = this;
  return header::ok;
}

absl::StatusOr<std::string> incoming::Read(size_t max) {
  // Leave is given only on the first Read, so a request refused on its header never asks for its
  // body. The flag is cleared so that later reads do not send it again.
  if (expectsContinue_) {
    // The client waits for leave to send its body.
    expectsContinue_ = false;
    if (!sendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n", "")) {
      return absl::UnavailableError("request body: the client went away");
    }
  }
  while (parser_.Body.size() < max && !parser_.is_done()) {
    beast::error_code ec;
    feed(ec);
    if (ec && ec != http::error::need_more) {
      return absl::DataLossError("request body: " + ec.message());
    }
    if (parser_.is_done() || parser_.Body.size() >= max) break;
    const readResult got = receive(fd_, buf_, std::nullopt);
    if (got == readResult::eof) {
      // The parser decides whether the end is legitimate: 3 bytes of a promised 10 give an error
      // here.
      parser_.put_eof(ec);
      if (ec) return absl::DataLossError("request body: " + ec.message());
    } else if (got != readResult::ok) {
      return absl::UnavailableError("request body: the read failed");
    }
  }
  // One parse may yield more than `max`; the rest stays in Body for the next call. A result
  // shorter than `max` means that the body has ended.
  const size_t n = std::min(max, parser_.Body.size());
  std::string out = parser_.Body.substr(0, n);
  parser_.Body.erase(0, n);
  return out;
}

}  // namespace zorvil::api::internal
