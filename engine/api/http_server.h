// The loopback HTTP transport: a listener on 127.0.0.1 and a server that
// reads HTTP/1.1 requests, hands each to the API Server and writes its
// answer. Every connection is served on a thread of its own, so a handler
// that waits (on the library lock, say) holds up no other client; reads
// are answered on threads of a lower priority, so that many readers do not
// slow a write down. The number of connections is capped and an idle one
// is closed, so clients cannot hold threads and descriptors without end.
#ifndef ZORVIL_API_HTTP_SERVER_H_
#define ZORVIL_API_HTTP_SERVER_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/server.h"

namespace zorvil::api {

// A TCP socket listening on 127.0.0.1.
class Listener {
 public:
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  int Port() const { return port_; }
  // Hands the socket over; the listener no longer owns it.
  int Release();

 private:
  int fd_;
  int port_;
};

// Listens on 127.0.0.1 and the port (0: a free one). The error text is the
// listener's, such as "listen tcp 127.0.0.1:4747: bind: Address already in
// use".
absl::StatusOr<Listener> Listen(int port);

// What the server allows a client.
struct HTTPLimits {
  // How long a client may take to send a request's header, from the accept
  // or from the request's first byte.
  absl::Duration HeaderTimeout = absl::Seconds(10);
  // How long a kept-alive connection may wait for its next request before
  // it is closed.
  absl::Duration IdleTimeout = absl::Seconds(60);
  // Connections served at once, each on a thread of its own; one more is
  // answered 503 and closed. 0: kDefaultMaxConnections, fewer when the
  // open-file limit would not leave the requests room for their files.
  int MaxConnections = 0;
};
inline constexpr int kDefaultMaxConnections = 256;

class HTTPServer {
 public:
  HTTPServer(Server& server, Listener listener, HTTPLimits limits = {});
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;
  // Shuts down, ends every connection still open and waits for them.
  ~HTTPServer();

  int Port() const { return port_; }
  // The connection cap in force.
  int MaxConnections() const;

  // Accepts connections until Shutdown, or until accepting fails for good
  // (its error).
  absl::Status Serve();

  // Ends open event streams, stops accepting, closes idle connections and
  // waits up to `grace` for the requests in progress. Safe from any thread;
  // later calls only wait.
  void Shutdown(absl::Duration grace);

  // Shared with the connection threads.
  struct state;

 private:
  std::shared_ptr<state> state_;
  int port_;
};

}  // namespace zorvil::api

#endif  // ZORVIL_API_HTTP_SERVER_H_
