#include "api/http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "api/connection.h"
#include "api/errors.h"
#include "api/peer.h"
#include "boost/asio/io_context.hpp"
#include "boost/asio/ip/tcp.hpp"
#include "boost/asio/steady_timer.hpp"
#include "boost/beast/core/flat_buffer.hpp"
#include "boost/beast/http/status.hpp"
#include "jsonout/writer.h"
#include "pool/pool.h"

namespace zorvil::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Release() { return std::exchange(fd_, -1); }

absl::StatusOr<Listener> Listen(int port) {
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(port);
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const auto failed = [&](std::string_view step) {
    return absl::UnavailableError(where + ": " + std::string(step) + ": " +
                                  ec.message());
  };
  if (acceptor.open(tcp::v4(), ec)) return failed("socket");
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) {
    return failed("setsockopt");
  }
  if (acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(),
                                  static_cast<uint16_t>(port)),
                    ec)) {
    return failed("bind");
  }
  if (acceptor.listen(tcp::acceptor::max_listen_connections, ec)) {
    return failed("listen");
  }
  const int bound = acceptor.local_endpoint(ec).port();
  if (ec) return failed("getsockname");
  const int fd = acceptor.release(ec);
  if (ec) return failed("release");
  return Listener(fd, bound);
}

namespace {

// Each request opens the library's files, its lock and journal beside its
// connection: a quarter of the open-file limit, after a reserve for the
// process itself, goes to connections.
int connectionCap(int asked) {
  if (asked > 0) return asked;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 ||
      files.rlim_cur == RLIM_INFINITY) {
    return kDefaultMaxConnections;
  }
  const rlim_t room = files.rlim_cur > 64 ? (files.rlim_cur - 64) / 4 : 0;
  return static_cast<int>(
      std::clamp<rlim_t>(room, 4, static_cast<rlim_t>(kDefaultMaxConnections)));
}

// How much lower than the connections' threads the reading threads run.
constexpr int kReadingNice = 10;

// Threads that answer reads at a lower priority than the connections'
// threads, which answer writes: many readers at work take the processors
// from a write only when it does not want them. A job waits for no thread:
// one is made when none is free, and each is kept until the server goes.
class readingThreads {
 public:
  readingThreads() = default;
  readingThreads(const readingThreads&) = delete;
  readingThreads& operator=(const readingThreads&) = delete;
  ~readingThreads() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs `job` on a reading thread and waits for it; here when no thread
  // could be made.
  void Run(const std::function<void()>& job) {
    pending mine{&job};
    std::unique_lock<std::mutex> lock(mu_);
    if (queue_.size() >= idle_) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        if (idle_ == 0) {
          lock.unlock();
          job();
          return;
        }
      }
    }
    queue_.push_back(&mine);
    ready_.notify_one();
    done_.wait(lock, [&mine] { return mine.Done; });
  }

 private:
  struct pending {
    const std::function<void()>* Job;
    bool Done = false;  // under mu_
  };

  void loop() {
    // Lowered once and never raised again; so is the pool work it hands on.
    pool::LowerThisThread(kReadingNice);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping
      pending* next = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*next->Job)();
      lock.lock();
      next->Done = true;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<pending*> queue_;
  size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Whether the request only reads: answered on a reading thread.
bool onlyReads(const Request& request) {
  return request.Method == "GET" || request.Method == "HEAD";
}

}  // namespace

struct HTTPServer::state : std::enable_shared_from_this<HTTPServer::state> {
  state(api::Server& s, int listen_fd, const HTTPLimits& limits)
      : Server(s),
        HeaderTimeout(limits.HeaderTimeout),
        IdleTimeout(limits.IdleTimeout),
        MaxConnections(connectionCap(limits.MaxConnections)),
        UID(::geteuid()),
        Acceptor(IO, tcp::v4(), listen_fd),
        Retry(IO) {}

  api::Server& Server;
  const absl::Duration HeaderTimeout;
  const absl::Duration IdleTimeout;
  const int MaxConnections;
  const uid_t UID;
  // Connections refused for the cap whose answer is still going out; on
  // the accept loop's thread only. Before the loop, which its refusals
  // outlive.
  int Refusing = 0;

  asio::io_context IO;
  tcp::acceptor Acceptor;
  asio::steady_timer Retry;
  std::chrono::milliseconds Backoff{0};
  absl::Status ServeError;

  struct connection {
    int FD;
    bool Idle;  // waiting for the first byte of a request
  };
  std::mutex Mu;
  std::condition_variable Ended;
  bool ShuttingDown = false;
  uint64_t NextID = 0;
  std::map<uint64_t, connection> Connections;
  // Threads are joined, never detached: a thread still unwinding (OpenSSL's
  // per-thread state, say) when the process exits would use freed globals.
  // A finished connection moves its thread here; the accept loop and the
  // destructor join them.
  std::map<uint64_t, std::thread> Threads;
  std::vector<std::thread> Finished;
  readingThreads Readers;
};

namespace internal {

// What the transport may do with the server beyond handing it requests.
struct transport {
  static Response refuse(Server& server, const Request& request,
                         httpError error) {
    return server.refuse(request, std::move(error));
  }
  static void logLine(Server& server, std::string line) {
    server.logLine(std::move(line));
  }
};

}  // namespace internal

namespace {

using state = HTTPServer::state;

bool statusHasBody(int status) {
  return status >= 200 && status != 204 && status != 304;
}

// The status line and the header fields, up to the line before the empty
// one.
std::string headOf(const Response& r) {
  std::string head = "HTTP/1.1 " + std::to_string(r.Status) + " ";
  const beast::string_view reason = http::obsolete_reason(
      http::int_to_status(static_cast<unsigned>(r.Status)));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const Header& h : r.Headers) {
    head += h.Name;
    head += ": ";
    head += h.Value;
    head += "\r\n";
  }
  return head;
}

bool writeResponse(int fd, const Response& r, bool head_only, int version,
                   bool close) {
  std::string head = headOf(r);
  if (close && version >= 11) head += "Connection: close\r\n";
  if (!close && version < 11) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  const bool with_body = r.Body && !head_only && statusHasBody(r.Status);
  return internal::sendAll(fd, head,
                           with_body ? std::string_view(*r.Body) : "");
}

// The answer of an event-stream request: a whole error answer, or a stream
// whose pieces go out at once, as chunks to an HTTP/1.1 client and as they
// are to an HTTP/1.0 one, which learns the end when the connection closes.
class connectionSink final : public EventSink {
 public:
  connectionSink(int fd, int version, std::function<bool(const Response&)> send)
      : fd_(fd), chunked_(version >= 11), send_(std::move(send)) {}

  bool Send(const Response& response) override { return send_(response); }
  bool CanFlush() const override { return true; }

  bool Begin(const Response& head) override {
    std::string bytes = headOf(head);
    bytes +=
        chunked_ ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n";
    bytes += "\r\n";
    began_ = internal::sendAll(fd_, bytes, "");
    return began_;
  }

  bool Chunk(std::string_view bytes) override {
    if (!chunked_) return internal::sendAll(fd_, bytes, "");
    char size[20];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string piece(size, static_cast<size_t>(n));
    piece.append(bytes);
    piece += "\r\n";
    return internal::sendAll(fd_, piece, "");
  }

  Woken Wait(absl::Duration timeout, int signal) override {
    // Only the peer's end is watched: bytes it sends meanwhile stay unread.
    pollfd p[2] = {{fd_, POLLRDHUP, 0}, {signal, POLLIN, 0}};
    const int ms = static_cast<int>(std::clamp<int64_t>(
        absl::ToInt64Milliseconds(absl::Ceil(timeout, absl::Milliseconds(1))),
        0, INT32_MAX));
    int ready;
    while ((ready = ::poll(p, 2, ms)) < 0 && errno == EINTR) {
    }
    if (ready < 0 || (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      return Woken::kGone;
    }
    return (p[1].revents & POLLIN) != 0 ? Woken::kSignal : Woken::kTimeout;
  }

  // A stream that began has no next request on its connection; a chunked
  // one is ended properly first.
  bool Began() const { return began_; }
  void End() {
    if (chunked_) internal::sendAll(fd_, "0\r\n\r\n", "");
  }

 private:
  const int fd_;
  const bool chunked_;
  std::function<bool(const Response&)> send_;
  bool began_ = false;
};

// Closes the sending side first and reads what the client still sends for
// a moment, so that a client still writing its body reads the answer
// instead of a reset.
void lingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const absl::Time until = absl::Now() + absl::Milliseconds(500);
  char sink[internal::kReadSize];
  size_t drained = 0;
  while (drained < 256 * 1024) {
    const absl::Duration left = until - absl::Now();
    if (left <= absl::ZeroDuration()) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1,
                             static_cast<int>(std::max<int64_t>(
                                 1, absl::ToInt64Milliseconds(left))));
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// Marks the connection idle or busy; false once the server shuts down.
bool markIdle(state& s, uint64_t id, bool idle) {
  std::lock_guard<std::mutex> lock(s.Mu);
  if (s.ShuttingDown) return false;
  s.Connections[id].Idle = idle;
  return true;
}

void refusePeer(state& s, int fd, std::optional<uid_t> owner) {
  jsonout::Writer w;
  w.BeginObject();
  w.KeyStr("event", "connection_refused");
  w.KeyStr("remote", internal::remoteText(fd));
  w.Key("peer_uid");
  if (owner) {
    w.Int(*owner);
  } else {
    w.Null();
  }
  w.EndObject();
  std::string line = w.Take();
  line.push_back('\n');
  internal::transport::logLine(s.Server, std::move(line));
}

internal::httpError headerRefusal(internal::incoming::header got) {
  using header = internal::incoming::header;
  switch (got) {
    case header::badContentLength:
      return internal::errorOf("malformed_request",
                               "Content-Length is malformed.");
    case header::tooLarge: {
      internal::httpError e = internal::errorOf(
          "malformed_request", "The request header fields are too large.");
      e.Status = 431;
      return e;
    }
    case header::unknownCoding:
      return internal::errorOf(
          "not_implemented",
          "Only the chunked transfer coding is accepted in a request.");
    default:
      return internal::errorOf("malformed_request");
  }
}

void serveConnection(state& s, uint64_t id, int fd, absl::Time accepted) {
  // Anyone on this machine can reach the port; only the engine's own user
  // may use it.
  if (const std::optional<uid_t> owner = internal::peerOwner(fd);
      !owner || *owner != s.UID) {
    refusePeer(s, fd, owner);
    return;
  }

  beast::flat_buffer buf;
  bool first = true;
  for (;;) {
    // The first request's header is due within the timeout of the accept;
    // a later one within the timeout of its first byte, which is due
    // within the idle timeout of the answer before.
    absl::Time deadline =
        first ? accepted + s.HeaderTimeout : absl::Now() + s.IdleTimeout;
    if (buf.size() == 0) {
      if (!markIdle(s, id, true)) return;
      if (internal::receive(fd, buf, deadline) != internal::readResult::ok) {
        return;
      }
      if (!markIdle(s, id, false)) return;
    }
    if (!first) deadline = absl::Now() + s.HeaderTimeout;
    first = false;

    internal::incoming in(fd, buf);
    const internal::incoming::header got = in.ReadHeader(deadline);
    if (got == internal::incoming::header::ended) return;
    if (got != internal::incoming::header::ok) {
      // What could be read of the request is answered and logged.
      const Response r = internal::transport::refuse(s.Server, in.request(),
                                                     headerRefusal(got));
      writeResponse(fd, r, false, in.Version(), true);
      lingeringClose(fd);
      return;
    }

    const bool head_only = in.request().Method == "HEAD";
    bool keep_alive = in.KeepAlive();
    const auto send = [&](const Response& r) {
      // A body left unread leaves the connection out of step.
      keep_alive = keep_alive && in.InStep();
      {
        std::lock_guard<std::mutex> lock(s.Mu);
        keep_alive = keep_alive && !s.ShuttingDown;
      }
      return writeResponse(fd, r, head_only, in.Version(), !keep_alive);
    };
    bool sent = true;
    if (IsEventsRequest(in.request())) {
      connectionSink sink(fd, in.Version(), send);
      s.Server.ServeEvents(in.request(), sink);
      if (sink.Began()) {
        sink.End();
        return;
      }
    } else if (onlyReads(in.request())) {
      // Sending a large answer costs as much as making it: that too at the
      // reading thread's priority.
      s.Readers.Run([&] { sent = send(s.Server.Handle(in.request())); });
    } else {
      sent = send(s.Server.Handle(in.request()));
    }
    if (!sent) return;
    if (!keep_alive) {
      lingeringClose(fd);
      return;
    }
  }
}

// A connection past the cap, refused on the accept loop: the answer goes
// out at once (it fits any socket's buffer), then what the client still
// sends is read and dropped for a moment, so that it reads the answer
// rather than a reset.
struct refusal : std::enable_shared_from_this<refusal> {
  refusal(state& s, tcp::socket socket)
      : State(s), Socket(std::move(socket)), Timer(s.IO) {}
  ~refusal() { --State.Refusing; }

  void Start(const Response& answer) {
    ++State.Refusing;
    const std::string head = headOf(answer) + "Connection: close\r\n\r\n";
    const std::string bytes = head + answer.Body.value_or("");
    boost::system::error_code ec;
    Socket.non_blocking(true, ec);
    (void)::send(Socket.native_handle(), bytes.data(), bytes.size(),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    Socket.shutdown(tcp::socket::shutdown_send, ec);
    Timer.expires_after(std::chrono::seconds(1));
    Timer.async_wait(
        [self = shared_from_this()](const boost::system::error_code& wait_ec) {
          if (wait_ec != asio::error::operation_aborted) {
            boost::system::error_code ignored;
            self->Socket.close(ignored);
          }
        });
    Drain();
  }

  void Drain() {
    Socket.async_read_some(asio::buffer(Sink),
                           [self = shared_from_this()](
                               const boost::system::error_code& ec, size_t) {
                             if (ec) {
                               self->Timer.cancel();
                               return;
                             }
                             self->Drain();
                           });
  }

  state& State;
  tcp::socket Socket;
  asio::steady_timer Timer;
  std::array<char, 4096> Sink{};
};

// Refusals lingering at once; past this a refused connection is closed
// without its answer.
constexpr int kMaxRefusing = 64;

void refuseConnection(const std::shared_ptr<state>& s, tcp::socket socket) {
  if (s->Refusing >= kMaxRefusing) return;  // the socket closes here
  internal::httpError e = internal::errorOf(
      "unavailable", "Too many connections are open; try again in a moment.");
  e.Details =
      internal::pairDetails({{"reason", std::string("connection_limit")},
                             {"limit", int64_t{s->MaxConnections}}});
  e.Headers["retry-after"] = "1";
  const Response answer =
      internal::transport::refuse(s->Server, Request{}, std::move(e));
  std::make_shared<refusal>(*s, std::move(socket))->Start(answer);
}

void handOff(const std::shared_ptr<state>& s, tcp::socket socket) {
  // Only this loop adds connections: the count can only fall meanwhile.
  bool full;
  {
    std::lock_guard<std::mutex> lock(s->Mu);
    full = s->Connections.size() >= static_cast<size_t>(s->MaxConnections);
  }
  if (full) {
    refuseConnection(s, std::move(socket));
    return;
  }
  boost::system::error_code ec;
  const int fd = socket.release(ec);
  if (ec) return;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(s->Mu);
    if (s->ShuttingDown) {
      ::close(fd);
      return;
    }
    id = s->NextID++;
    s->Connections[id] = {fd, false};
  }
  const auto finish = [s, id, fd] {
    std::lock_guard<std::mutex> lock(s->Mu);
    s->Connections.erase(id);
    ::close(fd);
    if (auto it = s->Threads.find(id); it != s->Threads.end()) {
      s->Finished.push_back(std::move(it->second));
      s->Threads.erase(it);
    }
    s->Ended.notify_all();
  };
  const absl::Time accepted = absl::Now();
  std::vector<std::thread> done;
  {
    // Held while the thread is stored, so its finish finds it.
    std::lock_guard<std::mutex> lock(s->Mu);
    done.swap(s->Finished);
    try {
      s->Threads.emplace(id, std::thread([s, id, fd, accepted, finish] {
                           serveConnection(*s, id, fd, accepted);
                           finish();
                         }));
    } catch (const std::system_error&) {
      s->Connections.erase(id);
      ::close(fd);
      s->Ended.notify_all();
    }
  }
  for (std::thread& t : done) t.join();
}

bool temporary(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

// Pending operations live in the state's own io_context, so they hold it
// by plain pointer; a shared one would keep it alive for ever.
void acceptNext(state* s) {
  s->Acceptor.async_accept(
      [s](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !s->Acceptor.is_open()) {
          return;
        }
        if (ec) {
          if (!temporary(ec)) {
            boost::system::error_code ignored;
            s->ServeError = absl::UnavailableError(
                "accept tcp 127.0.0.1:" +
                std::to_string(s->Acceptor.local_endpoint(ignored).port()) +
                ": " + ec.message());
            s->Acceptor.close(ignored);
            return;
          }
          // Out of descriptors and the like: try again a little later.
          s->Backoff =
              s->Backoff.count() == 0
                  ? std::chrono::milliseconds(5)
                  : std::min(s->Backoff * 2, std::chrono::milliseconds(1000));
          s->Retry.expires_after(s->Backoff);
          s->Retry.async_wait([s](const boost::system::error_code& wait_ec) {
            if (!wait_ec) acceptNext(s);
          });
          return;
        }
        s->Backoff = std::chrono::milliseconds(0);
        handOff(s->shared_from_this(), std::move(socket));
        acceptNext(s);
      });
}

}  // namespace

HTTPServer::HTTPServer(Server& server, Listener listener, HTTPLimits limits)
    : port_(listener.Port()) {
  // The pool's threads keep the priority of the thread that starts them:
  // started here, not on a reading thread.
  (void)pool::PoolWorkers();
  state_ = std::make_shared<state>(server, listener.Release(), limits);
}

int HTTPServer::MaxConnections() const { return state_->MaxConnections; }

HTTPServer::~HTTPServer() {
  Shutdown(absl::ZeroDuration());
  std::unique_lock<std::mutex> lock(state_->Mu);
  for (auto& [id, c] : state_->Connections) ::shutdown(c.FD, SHUT_RDWR);
  state_->Ended.wait(lock, [this] { return state_->Connections.empty(); });
  std::vector<std::thread> done;
  done.swap(state_->Finished);
  lock.unlock();
  for (std::thread& t : done) t.join();
}

absl::Status HTTPServer::Serve() {
  acceptNext(state_.get());
  state_->IO.run();
  boost::system::error_code ignored;
  state_->Acceptor.close(ignored);
  return state_->ServeError;
}

void HTTPServer::Shutdown(absl::Duration grace) {
  state& s = *state_;
  bool first;
  {
    std::lock_guard<std::mutex> lock(s.Mu);
    first = !s.ShuttingDown;
    s.ShuttingDown = true;
  }
  if (first) {
    s.Server.CloseStreams();
    // Serve closes the listener once its loop has stopped.
    s.IO.stop();
  }
  std::unique_lock<std::mutex> lock(s.Mu);
  for (auto& [id, c] : s.Connections) {
    if (c.Idle) ::shutdown(c.FD, SHUT_RDWR);
  }
  s.Ended.wait_for(lock, absl::ToChronoMilliseconds(grace),
                   [&s] { return s.Connections.empty(); });
}

}  // namespace zorvil::api
