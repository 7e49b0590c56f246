// The event stream of GET /api/v1/events: the library's store revision read
// once per poll interval and sent as an event whenever it moved, whoever
// changed the library. Open streams are limited; a client refused one is
// told to poll the meta document with If-None-Match, whose comparison
// (noneMatch) lives here too.
#ifndef ZORVIL_API_EVENTS_H_
#define ZORVIL_API_EVENTS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "api/errors.h"
#include "api/http.h"
#include "api/server.h"

namespace zorvil::api::internal {

// The streams of one server, shared by all its requests.
class eventStreams {
 public:
  // `limit`: most streams open at once (above 0).
  explicit eventStreams(int64_t limit);
  eventStreams(const eventStreams&) = delete;
  eventStreams& operator=(const eventStreams&) = delete;
  ~eventStreams();

  // Gives its slot back on the first call only.
  using release = std::function<void()>;
  // A slot, or 503: the server is shutting down, or `limit` streams are
  // open (with the details reason and limit, and Retry-After 5).
  std::variant<release, httpError> acquire();
  // Refuses new streams and wakes every open one; later calls do nothing.
  void close();
  // Readable once close has run; open streams wait on it.
  int done() const { return done_; }

 private:
  std::mutex mu_;
  int64_t open_ = 0;
  const int64_t limit_;
  bool closed_ = false;
  const int done_;
};

// Serves one GET /api/v1/events whose host was checked, until the client
// goes away or the streams close; answers the status sent (200 once the
// stream began).
int serveEvents(const Server& server, eventStreams& streams,
                const Request& request, std::string_view request_id,
                EventSink& sink);

// The bytes of one event: id, event name and data, then an empty line.
[[nodiscard]] std::string eventFrame(std::string_view revision);
inline constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

// True when an entry of the comma-separated If-None-Match header, trimmed
// and without a "W/" prefix, is the tag in double quotes; "*" matches only
// when `star` is set. An empty header or tag never matches.
[[nodiscard]] bool noneMatch(std::string_view header, std::string_view tag,
                             bool star);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_EVENTS_H_
