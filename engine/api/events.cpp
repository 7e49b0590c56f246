/*
 * Streams store revisions to a client over an EventSink and limits how many such streams run at
 * once. serveEvents refuses with a whole response while it still can, then sends the head and
 * loops: wait, poll the revision, send a frame if it moved, send a keep-alive if one is due.
 * eventStreams counts the slots under a mutex and owns an event descriptor that ends the waits at
 * shutdown. noneMatch serves clients that poll with If-None-Match instead.
 */
#include "api/events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "absl/time/clock.h"
#include "api/answer.h"
#include "api/request.h"
#include "json/text.h"

namespace zorvil::api {

// A sink that does not override Begin and Chunk reports failure for both, which ends a stream
// before it starts.
bool EventSink::Begin(const Response&) { return false; }
bool EventSink::Chunk(std::string_view) { return false; }

EventSink::Woken EventSink::Wait(absl::Duration timeout, int signal) {
  pollfd p{signal, POLLIN, 0};
  // Rounding up matters: 0.4 ms left becomes 1 ms, where rounding down to 0 would make the caller
  // spin until the time came. The lower bound keeps a negative value, which poll takes as no time
  // limit, out of the call.
  const int ms = static_cast<int>(std::clamp<int64_t>(
      absl::ToInt64Milliseconds(absl::Ceil(timeout, absl::Milliseconds(1))), 0,
      INT32_MAX));
  // An interrupted or failed poll counts as a timeout; the caller looks at the clock again before
  // it acts.
  return ::poll(&p, 1, ms) > 0 ? Woken::kSignal : Woken::kTimeout;
}

namespace internal {

eventStreams::eventStreams(int64_t limit)
    : limit_(limit), done_(::eventfd(0, EFD_CLOEXEC)) {}

eventStreams::~eventStreams() {
  if (done_ >= 0) ::close(done_);
}

std::variant<eventStreams::release, httpError> eventStreams::acquire() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) {
    return errorOf("unavailable", "The server is shutting down.");
  }
  if (open_ < limit_) {
    ++open_;
    // std::function can be copied, so the copies share one flag and give the slot back once
    // between them. The release also holds a pointer to this object, which must therefore outlive
    // it.
    auto once = std::make_shared<std::once_flag>();
    return release([this, once] {
      std::call_once(*once, [this] {
        std::lock_guard<std::mutex> l(mu_);
        --open_;
      });
    });
  }
  httpError e =
      errorOf("unavailable",
              "Too many open event streams; close one or poll /meta with "
              "If-None-Match.");
  e.Details =
      pairDetails({{"reason", std::string("stream_limit")}, {"limit", limit_}});
  e.Headers.emplace("Retry-After", std::to_string(5));
  return e;
}

void eventStreams::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  closed_ = true;
  // Never read, so it stays readable for every stream that waits on it.
  const uint64_t one = 1;
  (void)!::write(done_, &one, sizeof one);
}

std::string eventFrame(std::string_view revision) {
  // The revision goes unescaped into both the id line and the JSON string, so it must contain no
  // quote, backslash or line break.
  std::string out = "id: ";
  out += revision;
  out += "\nevent: store.changed\ndata: {\"store_revision\":\"";
  out += revision;
  out += "\"}\n\n";
  return out;
}

namespace {

int answer(EventSink& sink, httpError error, std::string_view request_id) {
  const Response r = buildResponse(fail(std::move(error)), request_id);
  // The result of Send is not looked at: the status is returned even if the client did not get it.
  sink.Send(r);
  return r.Status;
}

// A revision that could not be read: the store's lock message when it is
// one, else the table's.
httpError revisionFailure(const absl::Status& status) {
  std::string message(status.message());
  // Only a message that begins with this prefix is passed on. Any other is cleared, which makes
  // errorOf use the table's text.
  if (message.rfind("lock timeout after ", 0) != 0) message.clear();
  return errorOf("unavailable", std::move(message));
}

// The stream's slot, given back however the stream ends.
class slot {
 public:
  explicit slot(eventStreams::release r) : release_(std::move(r)) {}
  slot(const slot&) = delete;
  slot& operator=(const slot&) = delete;
  ~slot() { release_(); }

 private:
  eventStreams::release release_;
};

}  // namespace

int serveEvents(const Server& server, eventStreams& streams,
                const Request& request, std::string_view request_id,
                EventSink& sink) {
  // The empty list allows no query fields, so x=1 is refused. This check and the next come before
  // a slot is taken.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) {
    return answer(sink, std::move(*e), request_id);
  }
  if (!sink.CanFlush()) {
    return answer(sink,
                  errorOf("not_implemented",
                          "This build cannot stream events \u2014 the "
                          "connection cannot be flushed."),
                  request_id);
  }
  std::variant<eventStreams::release, httpError> acquired = streams.acquire();
  if (httpError* e = std::get_if<httpError>(&acquired)) {
    return answer(sink, std::move(*e), request_id);
  }
  // From here on each return gives the slot back through this object's destructor.
  const slot held(std::get<eventStreams::release>(std::move(acquired)));

  const application::Application& app = *server.options().App;
  // Read before Begin, because a failure can still be answered with 503 here; once the head is
  // out, the status is fixed.
  absl::StatusOr<std::string> revision = app.StoreRevision();
  if (!revision.ok()) {
    return answer(sink, revisionFailure(revision.status()), request_id);
  }

  Response head;
  head.Headers = {{"X-Request-Id", std::string(request_id)},
                  {"Cache-Control", "no-store"},
                  {"Content-Type", "text/event-stream"}};
  if (!sink.Begin(head)) return 200;
  std::string last = *std::move(revision);
  // A reconnecting client that already has the current revision gets no first event.
  if (request.Get("Last-Event-ID") != last && !sink.Chunk(eventFrame(last))) {
    return 200;
  }

  const absl::Duration poll = server.options().EventPollInterval;
  const absl::Duration heartbeat = server.options().EventHeartbeat;
  absl::Time next_poll = absl::Now() + poll;
  absl::Time next_beat = absl::Now() + heartbeat;
  for (;;) {
    // Sleeps until whichever is due first; a time already past becomes a zero wait, which still
    // checks the shutdown signal.
    const absl::Duration left = std::min(next_poll, next_beat) - absl::Now();
    switch (sink.Wait(std::max(left, absl::ZeroDuration()), streams.done())) {
      case EventSink::Woken::kGone:
      case EventSink::Woken::kSignal:
        return 200;
      case EventSink::Woken::kTimeout:
        break;
    }
    const absl::Time now = absl::Now();
    if (now >= next_poll) {
      // Keeps the rhythm without a burst after a delay. With a 1 s interval due at 10 s, a wake at
      // 10.2 s sets 11 s; a wake at 14 s sets 14 s, so one poll follows at once instead of several
      // missed ones.
      next_poll = std::max(next_poll + poll, now);
      // A failed read, lock timeouts included, only skips this poll.
      if (absl::StatusOr<std::string> r = app.StoreRevision();
          r.ok() && *r != last) {
        // Only the newest revision is compared, so several changes within one interval give one
        // event.
        if (!sink.Chunk(eventFrame(*r))) return 200;
        last = *std::move(r);
      }
    }
    if (now >= next_beat) {
      next_beat = std::max(next_beat + heartbeat, now);
      // A failed write here ends the stream even when the store is quiet.
      if (!sink.Chunk(kKeepAlive)) return 200;
    }
  }
}

bool noneMatch(std::string_view header, std::string_view tag, bool star) {
  if (header.empty() || tag.empty()) return false;
  for (;;) {
    const size_t comma = header.find(',');
    std::string_view entry = json::TrimUnicodeSpace(header.substr(0, comma));
    if (entry == "*") {
      // Without star, a "*" entry is passed over and the entries after it are still tried.
      if (star) return true;
    } else {
      if (entry.substr(0, 2) == "W/") entry.remove_prefix(2);
      // The length is compared first, so front and back are not called on an empty entry. For the
      // tag s1.ab the entry must be 7 characters long: 5 and the two quotes.
      if (entry.size() == tag.size() + 2 && entry.front() == '"' &&
          entry.back() == '"' && entry.substr(1, tag.size()) == tag) {
        return true;
      }
    }
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

}  // namespace internal
}  // namespace zorvil::api
