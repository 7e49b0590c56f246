/*
 * Takes a request along one fixed path: id and start time, target parsing, host check, origin
 * check, route match, handler, response, log line. Handle runs this path but passes event requests
 * to ServeEvents, which does its own logging and leaves an accepted request to the stream code;
 * refuse answers with an error that is already known. New tests the required options before the
 * constructor fills in defaults, so RequestIDs and Clock can be called untested later, while
 * Logger may stay empty. Handlers receive the server as const and read its settings from there.
 */
#include "api/server.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <utility>

#include "api/activate.h"
#include "api/answer.h"
#include "api/archive.h"
#include "api/chain.h"
#include "api/create.h"
#include "api/decisions.h"
#include "api/delegation.h"
#include "api/delete.h"
#include "api/deltas.h"
#include "api/errors.h"
#include "api/events.h"
#include "api/explain.h"
#include "api/flow.h"
#include "api/history.h"
#include "api/import.h"
#include "api/meta.h"
#include "api/migrations.h"
#include "api/placement.h"
#include "api/projects.h"
#include "api/reads.h"
#include "api/restore.h"
#include "api/route.h"
#include "api/vieworder.h"
#include "determinism/random.h"
#include "jsonout/writer.h"

namespace zorvil::api {

using internal::errorOf;
using internal::fail;
using internal::httpError;
using internal::routeResult;

namespace {

// Headers in which a proxy restates the host, scheme or port. The allow-list is compared with the
// Host header or the absolute URL only, so enforceHost refuses a request with a non-empty value in
// one of these.
constexpr std::array<std::string_view, 4> kForwardedHeaders = {
    "Forwarded", "X-Forwarded-Host", "X-Forwarded-Proto", "X-Forwarded-Port"};

// Eight random bytes become "req_" and 16 hex digits. When the random source fails, a fixed id is
// used so that the request is still answered; ids are then no longer distinct.
std::string defaultRequestID() {
  unsigned char bytes[8];
  if (!determinism::SecureRandom(bytes, sizeof bytes).ok()) {
    return "req_unavailable";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "req_";
  // The high half of the byte goes first, so 0x3f is written "3f".
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xF]);
  }
  return id;
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The comparison is exact, case and port included, so a caller for whom case should not count
// folds the value first, as enforceHost does.
template <typename List>
bool contains(const List& list, std::string_view value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

// The shortest decimal that reads back as the same double, never with an
// exponent, and with ".0" when it would look like an integer.
std::string floatLiteral(double v) {
  // Fixed notation can be long: the largest double has 309 digits and the smallest needs over 320
  // places after the point. 400 bytes hold any finite value.
  char buf[400];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, ec == std::errc() ? end : buf);
  // 12 comes out of to_chars as "12" and becomes "12.0"; 0.25 is left as it is.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// A sink that answers at once and cannot stream.
class recordingSink final : public EventSink {
 public:
  // Copies the answer, because the caller's response may be gone once Send returns. There is no
  // client to lose, so the result is true. CanFlush keeps the base's false, which marks the sink
  // as unable to stream.
  bool Send(const Response& response) override {
    response_ = response;
    return true;
  }
  Response& response() { return response_; }

 private:
  Response response_;
};

}  // namespace

// A constructor cannot return a status, so the required options are tested here, before a server
// exists.
absl::StatusOr<std::unique_ptr<Server>> New(Options options) {
  if (options.App == nullptr) {
    return absl::InvalidArgumentError("api: an application is required");
  }
  if (!options.Read) {
    return absl::InvalidArgumentError("api: a checked reader is required");
  }
  // The constructor is private and New is its friend; std::make_unique could not reach it.
  return std::unique_ptr<Server>(new Server(std::move(options)));
}

// Fills in defaults in order of dependence: the time zone and time format before the temporal
// context made from them, the port before the hosts, each limit before the object that takes it.
// From here on o names the stored options, since the parameter has been moved from.
Server::Server(Options options) : options_(std::move(options)) {
  // One counter for all servers of the process. The first gets 1, so 0 is left as the value of a
  // number not yet given. Relaxed order is enough because only distinct numbers matter, not the
  // order of other memory.
  static std::atomic<uint64_t> instances{0};
  instance_ = instances.fetch_add(1, std::memory_order_relaxed) + 1;
  Options& o = options_;
  if (o.Port == 0) o.Port = 4747;
  if (o.Timezone.empty()) o.Timezone = "Etc/UTC";
  if (o.TimeFormat == 0) o.TimeFormat = 12;
  {
    // A view into the stored text, trimmed by moving its ends; lower then copies it, before
    // DateOrder is assigned over the same storage.
    std::string_view order = o.DateOrder;
    while (!order.empty() && (order.front() == ' ' || order.front() == '\t' ||
                              order.front() == '\n' || order.front() == '\r' ||
                              order.front() == '\v' || order.front() == '\f')) {
      order.remove_prefix(1);
    }
    while (!order.empty() && (order.back() == ' ' || order.back() == '\t' ||
                              order.back() == '\n' || order.back() == '\r' ||
                              order.back() == '\v' || order.back() == '\f')) {
      order.remove_suffix(1);
    }
    // " DMY " gives "dmy"; anything else, the empty string included, gives "mdy".
    o.DateOrder = lower(order) == "dmy" ? "dmy" : "mdy";
  }
  if (!o.TemporalContext) {
    o.TemporalContext =
        application::ClockTemporalContext(o.Timezone, o.TimeFormat);
  }
  if (!o.RequestIDs) o.RequestIDs = defaultRequestID;
  if (!o.Clock) o.Clock = [] { return absl::Now(); };
  if (o.EventStreamLimit <= 0) o.EventStreamLimit = 8;
  // An unset absl::Duration is zero, so leaving the interval out and giving a negative one both
  // lead to the default.
  if (o.EventPollInterval <= absl::ZeroDuration()) {
    o.EventPollInterval = absl::Seconds(1);
  }
  if (o.EventHeartbeat <= absl::ZeroDuration()) {
    o.EventHeartbeat = absl::Seconds(15);
  }
  streams_ = std::make_unique<internal::eventStreams>(o.EventStreamLimit);
  if (o.ImportLimit <= 0) o.ImportLimit = 2;
  importSlots_ = std::make_unique<internal::importSlots>(o.ImportLimit);

  const std::string port = std::to_string(o.Port);
  allowedHosts_ = {"127.0.0.1:" + port, "localhost:" + port};
  for (const std::string& host : allowedHosts_) {
    // Derived from the hosts so the two lists cannot drift apart. Only http origins are listed, so
    // an https one is refused for writes.
    allowedOrigins_.push_back("http://" + host);
  }
  urgentDays_ = taskquery::ResolveUrgentDays(o.QueryOptions);
}

// The decoded path is compared, so "/api/v1/events?x=1" and "/api/v1/%65vents" both count. A
// target that does not parse gives false and is refused by Handle's ordinary path.
bool IsEventsRequest(const Request& request) {
  if (request.Method != "GET") return false;
  const std::optional<internal::target> t =
      internal::parseTarget(request.Method, request.Target);
  return t.has_value() && t->Path == "/api/v1/events";
}

bool ImportPath(std::string_view path) {
  // Without a "?" find returns npos and substr keeps the whole text. Escapes are not decoded here,
  // and "/api/v1/imports/" with its final slash does not match.
  path = path.substr(0, path.find('?'));
  return path == "/api/v1/imports/preview" || path == "/api/v1/imports";
}

namespace {

// Forwarding headers, then the Host (or the host of an absolute URL),
// lower-cased, against the loopback hosts of the port.
std::optional<httpError> enforceHost(const Request& r,
                                     const internal::target& t,
                                     const std::vector<std::string>& allowed) {
  for (std::string_view name : kForwardedHeaders) {
    for (std::string_view value : r.Values(name)) {
      if (!value.empty()) {
        return errorOf("malformed_request",
                       "Forwarded host headers are not accepted.");
      }
    }
  }
  // Stays empty when there is no Host header or more than one. The empty string is not in the
  // list, so such a request is refused below.
  std::string host;
  // The host of an absolute URL decides alone; the Host header is then not looked at.
  if (t.Absolute) {
    host = lower(t.Host);
  } else if (const auto hosts = r.Values("Host"); hosts.size() == 1) {
    // Two Host headers name no one host.
    host = lower(hosts[0]);
  }
  if (!contains(allowed, host)) {
    return errorOf("malformed_request", "The Host header is not allowed.");
  }
  return std::nullopt;
}

// Writes may come only from the engine's own origins, or from clients that
// send no Origin at all.
std::optional<httpError> enforceOrigin(
    const Request& r, const std::vector<std::string>& allowed) {
  // Other methods pass without a look at Origin. Methods compare exactly, as they do in match, so
  // "post" passes here but finds no route.
  const std::string_view m = r.Method;
  if (m != "PUT" && m != "POST" && m != "PATCH" && m != "DELETE") {
    return std::nullopt;
  }
  // One unlisted value among several is enough to refuse. The text "null" is a value like any
  // other and is refused too.
  for (std::string_view origin : r.Values("Origin")) {
    if (!origin.empty() && !contains(allowed, origin)) {
      return errorOf("forbidden_origin");
    }
  }
  return std::nullopt;
}

routeResult notImplemented() { return fail(errorOf("not_implemented")); }

// Runs the handler of a matched route.
routeResult run(const Server& server, const Request& request,
                const internal::routeCall& call, std::string_view request_id) {
  using internal::handlerName;
  // There is no default case, so a compiler can warn when a new handlerName is left out. Not every
  // call.ID was tested by the router: those for restoreArchived and changeFollowups arrive as
  // sent.
  switch (call.Handler) {
    case handlerName::health:
      return internal::health(request);
    case handlerName::readiness:
      return internal::readiness(server, request);
    case handlerName::meta:
      return internal::meta(server, request);
    case handlerName::parseDate:
      return internal::parseDate(server, request);
    case handlerName::explainLead:
      return internal::explainLead(request);
    case handlerName::explainRecurrence:
      return internal::explainRecurrence(server, request);
    case handlerName::snapshot:
      return internal::snapshot(server, request);
    case handlerName::sections:
      return internal::sections(server, request);
    case handlerName::listTasks:
      return internal::listTasks(server, request);
    case handlerName::getTask:
      return internal::getTask(server, request, call.ID);
    case handlerName::listProjects:
      return internal::listProjects(server, request);
    case handlerName::getProject:
      return internal::getProject(server, request, call.ID);
    // For the view routes call.ID holds the view's name, such as "today", not a task or project
    // id.
    case handlerName::view:
      return internal::view(server, request, call.ID);
    case handlerName::updateTask:
      return internal::updateTask(server, request, call.ID, request_id);
    case handlerName::decideProposal:
      return internal::decideProposal(server, request, call.ID, call.Word,
                                      request_id);
    case handlerName::decideProposals:
      return internal::decideProposals(server, request, request_id);
    case handlerName::delegationAction:
      return internal::delegationAction(server, request, call.ID, call.Word,
                                        request_id);
    case handlerName::putWorkRef:
      return internal::putWorkRef(server, request, call.ID, request_id);
    case handlerName::putDelegationNote:
      return internal::putDelegationNote(server, request, call.ID, request_id);
    case handlerName::orderView:
      return internal::orderView(server, request, call.ID, request_id);
    case handlerName::clearViewOrder:
      return internal::clearViewOrder(server, request, call.ID, request_id);
    case handlerName::createProject:
      return internal::createProject(server, request, request_id);
    case handlerName::renameProject:
      return internal::renameProject(server, request, call.ID, request_id);
    case handlerName::removeProject:
      return internal::removeProject(server, request, call.ID, request_id);
    case handlerName::completeProject:
      return internal::completeProject(server, request, call.ID, request_id);
    case handlerName::dropProject:
      return internal::dropProject(server, request, call.ID, request_id);
    case handlerName::reopenProject:
      return internal::reopenProject(server, request, call.ID, request_id);
    case handlerName::archiveProject:
      return internal::archiveProject(server, request, call.ID, request_id);
    case handlerName::moveProject:
      return internal::moveProject(server, request, call.ID, request_id);
    case handlerName::placeProject:
      return internal::placeProject(server, request, call.ID, request_id);
    case handlerName::placeAllInArea:
      return internal::placeAllInArea(server, request, call.ID, request_id);
    // Both import routes end here; Apply is true for /api/v1/imports and false for its preview.
    case handlerName::importTasks:
      return internal::importTasks(server, request, call.Apply);
    case handlerName::activateTask:
      return internal::activateTask(server, request, call.ID, request_id);
    case handlerName::changeFollowups:
      return internal::changeFollowups(server, request, call.ID);
    case handlerName::changeChain:
      return internal::changeChain(server, request, call.ID);
    case handlerName::createTask:
      return internal::createTask(server, request, request_id);
    case handlerName::archivePreview:
      return internal::archivePreview(server, request, request_id);
    case handlerName::archiveSweep:
      return internal::archiveSweep(server, request, request_id);
    case handlerName::deleteTask:
      return internal::deleteTask(server, request, call.ID, request_id);
    case handlerName::archiveSections:
      return internal::archiveSections(server, request);
    case handlerName::restoreArchived:
      return internal::restoreArchived(server, request, call.ID);
    case handlerName::getHistory:
      return internal::getHistory(server, request);
    // One handler serves undo and redo: Step carries the direction, -1 or +1, and Word the step's
    // label.
    case handlerName::historyStep:
      return internal::historyStep(server, request, call.Step, call.Word);
    case handlerName::runMigration:
      return internal::runMigration(server, request, request_id,
                                    internal::migrationNamed(call.Word));
  }
  // Only a handler name outside the enumeration gets here.
  return notImplemented();
}

routeResult dispatch(const Server& server, const Request& request,
                     std::string_view path, std::string_view request_id) {
  // Not const, so that the error can be moved out of it. Once that case has returned, std::get
  // below finds the route.
  std::variant<internal::routeCall, httpError> m =
      internal::match(request.Method, path);
  if (httpError* e = std::get_if<httpError>(&m)) return fail(std::move(*e));
  return run(server, request, std::get<internal::routeCall>(m), request_id);
}

}  // namespace

Response Server::Handle(const Request& request) {
  // Comes before an id is drawn, because ServeEvents draws its own id and writes its own log line;
  // testing later would use up two ids for one request.
  if (IsEventsRequest(request)) {
    recordingSink sink;
    ServeEvents(request, sink);
    // response() returns a reference, so without the move the whole answer would be copied.
    return std::move(sink.response());
  }
  // Taken before any check, so that a refused request also has an id and a duration.
  const std::string id = options_.RequestIDs();
  const absl::Time start = options_.Clock();
  const std::optional<internal::target> t =
      internal::parseTarget(request.Method, request.Target);
  const std::string route = t ? internal::routeName(t->Path) : "unmatched";

  routeResult result;
  // The first failing check decides the answer, and no handler runs after one. This branch must
  // stay first, since the later ones dereference t. A request with both a wrong host and a wrong
  // origin is answered for its host.
  if (!t) {
    result = fail(errorOf("malformed_request"));
  } else if (std::optional<httpError> e =
                 enforceHost(request, *t, allowedHosts_)) {
    result = fail(std::move(*e));
  } else if (std::optional<httpError> e =
                 enforceOrigin(request, allowedOrigins_)) {
    result = fail(std::move(*e));
  } else {
    result = dispatch(*this, request, t->Path, id);
  }
  // The same id goes into the response builder and the log line, and the logged status is read
  // from the finished response.
  Response response = internal::buildResponse(std::move(result), id);
  logRequest(id, request.Method, route, response.Status, start);
  return response;
}

// Defined here because the header only declares eventStreams and importSlots, and a unique_ptr
// needs the complete type to delete its object.
Server::~Server() = default;

// Holds the calling thread until the stream is over. The origin check is not run, as it would let
// a GET pass in any case.
void Server::ServeEvents(const Request& request, EventSink& sink) {
  const std::string id = options_.RequestIDs();
  const absl::Time start = options_.Clock();
  const std::optional<internal::target> t =
      internal::parseTarget(request.Method, request.Target);
  std::optional<httpError> refused;
  if (!t) {
    refused = errorOf("malformed_request");
  } else {
    refused = enforceHost(request, *t, allowedHosts_);
  }
  int status;
  if (refused) {
    const Response response = internal::buildResponse(fail(*refused), id);
    status = response.Status;
    // The result is ignored: with the client gone there is nothing more to send, and the log line
    // is written either way.
    sink.Send(response);
  } else {
    status = internal::serveEvents(*this, *streams_, request, id, sink);
  }
  // Logged when the stream has ended, with the whole time it was open.
  logRequest(id, request.Method, "/api/v1/events", status, start);
}

void Server::CloseStreams() { streams_->close(); }

// Runs no host, origin or route check, since the error is already decided. The clock starts here,
// so the logged duration leaves out the time spent reading the request. A target that does not
// parse is logged as "unmatched".
Response Server::refuse(const Request& request, internal::httpError error) {
  const std::string id = options_.RequestIDs();
  const absl::Time start = options_.Clock();
  const std::optional<internal::target> t =
      internal::parseTarget(request.Method, request.Target);
  const std::string route = t ? internal::routeName(t->Path) : "unmatched";
  Response response = internal::buildResponse(fail(std::move(error)), id);
  logRequest(id, request.Method, route, response.Status, start);
  return response;
}

void Server::logRequest(std::string_view request_id, std::string_view method,
                        std::string_view route, int status, absl::Time start) {
  // Returns before the clock is read or any JSON is built when there is no log.
  if (!options_.Logger) return;
  const double ms = absl::ToDoubleMilliseconds(options_.Clock() - start);
  // Rounds to two decimals, halves up: 1.236 ms becomes 123.6, then 124.1, is cut to 124 and gives
  // 1.24.
  const double rounded = std::trunc(ms * 100 + 0.5) / 100;
  jsonout::Writer w;
  w.BeginObject();
  w.KeyStr("event", "http_request");
  w.KeyStr("request_id", request_id);
  w.KeyStr("method", method);
  w.KeyStr("route", route);
  w.KeyInt("status", status);
  w.Key("duration_ms");
  // Written raw to keep floatLiteral's form, so a duration of 3 ms appears as 3.0 and not as an
  // integer.
  w.Raw(floatLiteral(rounded));
  w.EndObject();
  std::string line = w.Take();
  line.push_back('\n');
  logLine(std::move(line));
}

// The mutex is held while Logger runs, so lines from concurrent requests reach it one at a time.
// It is not recursive: a Logger must not log through the same server, or it would block on itself.
void Server::logLine(std::string line) {
  if (!options_.Logger) return;
  std::lock_guard<std::mutex> lock(logMutex_);
  options_.Logger(line);
}

}  // namespace zorvil::api
