// The HTTP request reader and the API behind it. The input is the bytes a
// client sends on one connection: every request read from them is handled
// by the engine, and every answer is one JSON value in valid UTF-8; a body
// read never returns more than was asked; the reader stops at the end of
// the bytes rather than waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "api/connection.h"
#include "api/server.h"
#include "boost/beast/core/flat_buffer.hpp"
#include "engine_checks.h"
#include "sandbox.h"

namespace {

namespace api = zorvil::api;
namespace fuzz = zorvil::fuzz;

constexpr int kMaxRequests = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zorvil::main::Engine& engine = fuzz::SharedEngine();
  fuzz::ResetLibrary();

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    fuzz::Fail("socketpair", "");
  }
  std::thread client([&] {
    api::internal::sendAll(fds[1], bytes, "");
    ::shutdown(fds[1], SHUT_WR);
  });
  boost::beast::flat_buffer buf;
  for (int k = 0; k < kMaxRequests; ++k) {
    api::internal::incoming in(fds[0], buf);
    if (in.ReadHeader(absl::Now() + absl::Seconds(5)) !=
        api::internal::incoming::header::ok) {
      break;
    }
    const api::Response r = engine.Server->Handle(in.request());
    fuzz::CheckAnswer(r.Status, r.Body, bytes);
    if (!in.InStep() || !in.KeepAlive()) break;
  }
  ::shutdown(fds[0], SHUT_RDWR);
  client.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
