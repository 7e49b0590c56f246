// The engine's one request handler. Both transports, the loopback HTTP port
// and the JSON-lines bridge, hand it every request, so they share the same
// checks, routes, envelopes and errors.
#ifndef ZORVIL_API_SERVER_H_
#define ZORVIL_API_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/errors.h"
#include "api/http.h"
#include "application/application.h"
#include "store/changeset.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::api {

// One validated read of the library.
struct CheckedRead {
  std::unique_ptr<taskquery::Queries> Queries;  // only with "ok"
  // The read itself, only with "ok"; also when no read model was made.
  std::shared_ptr<const store::Snapshot> Snapshot;
  std::string Revision;
  // "ok", "store_invalid", "unsupported_schema" or "unavailable".
  std::string Status;
  std::vector<store::Entry> Errors;

  bool OK() const {
    return Status == store::StatusText(store::ReadStatus::kOK);
  }
};

// One validated read, and the error that kept it from being made (OK when
// none; the read's status is then "unavailable").
using Reader = std::function<std::pair<CheckedRead, absl::Status>()>;

// The read model over a checked snapshot (not null) in a context.
using ModelMaker = std::function<std::unique_ptr<taskquery::Queries>(
    std::shared_ptr<const store::Snapshot>, temporal::Context)>;
// taskquery::New with these options, as NewStoreReader makes it.
ModelMaker NewReadModel(std::vector<taskquery::Option> query_options);

// Makes a new store for one read; nothing is opened until it is read.
using StoreFactory = std::function<store::Store()>;

// Every call: a fresh store read under its shared lock and checked, and the
// read model over it in a context taken now.
Reader NewStoreReader(StoreFactory factory,
                      application::TemporalContextSource temporal_context,
                      std::vector<taskquery::Option> query_options);
// The same read without the read model, for a write's readiness check.
Reader NewStoreChecker(StoreFactory factory);
// Its outcome alone, for a write's readiness check: the snapshot may be
// none when the outcome of the same bytes is known.
Reader NewStoreReadiness(StoreFactory factory);
// The same without the store revision, which a write's readiness check
// does not look at.
Reader NewWriteReadiness(StoreFactory factory);

// Applies a store changeset, for the routes that write one directly.
class Changesets {
 public:
  virtual ~Changesets() = default;
  virtual store::MutationResult ApplyChangeset(
      const store::Changeset& changeset) = 0;
};

// Receives one whole request log line, newline included.
using Logger = std::function<void(std::string_view line)>;

struct Options {
  std::shared_ptr<const application::Application> App;  // required
  Reader Read;                                          // required
  // The same checked read for a write's readiness check and for a write
  // that reads only the snapshot, which need no read model (Queries may
  // stay null); none: Read.
  Reader Check;
  // The outcome of that read alone, for a write's readiness check; none:
  // Check.
  Reader Ready;
  // The same without the store revision; none: Ready.
  Reader WriteReady;
  // With it, the read routes make their model themselves over Check's
  // read, in a context from TemporalContext, and requests that ask the
  // same of the same kept read share one answer; it must make what Read
  // does. None: each request reads through Read and answers alone.
  ModelMaker Model;
  std::function<std::unique_ptr<api::Changesets>()> Changesets;
  // Default: the current time in Timezone, else UTC.
  application::TemporalContextSource TemporalContext;
  int Port = 0;  // 0: 4747
  int64_t MaxDepth = 0;
  std::string Timezone;   // "": "Etc/UTC"
  int TimeFormat = 0;     // 0: 12
  std::string DateOrder;  // normalised to "dmy" or "mdy"
  std::vector<taskquery::Option> QueryOptions;
  api::Logger Logger;                       // none: no request log
  std::function<std::string()> RequestIDs;  // default: "req_" + 16 hex
  std::function<absl::Time()> Clock;        // default: the system clock
  int64_t EventStreamLimit = 0;             // 0 or less: 8
  absl::Duration EventPollInterval;         // 0 or less: 1 s
  absl::Duration EventHeartbeat;            // 0 or less: 15 s
  int64_t ImportLimit = 0;                  // 0 or less: 2
};

// Where the answer of an event-stream request goes: one whole answer, or a
// head and a body sent piece by piece as it is made.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends a whole answer; false when the client is gone.
  virtual bool Send(const Response& response) = 0;

  // Whether pieces of a body reach the client as soon as they are sent;
  // a sink that cannot do so cannot stream.
  virtual bool CanFlush() const { return false; }
  // Sends the status and headers of a streamed answer.
  virtual bool Begin(const Response& head);
  // Sends one piece of the body at once; false when the client is gone.
  virtual bool Chunk(std::string_view bytes);
  enum class Woken { kTimeout, kSignal, kGone };
  // Waits up to `timeout` for the client to go away or for `signal` (a
  // descriptor) to become readable.
  virtual Woken Wait(absl::Duration timeout, int signal);
};

class HTTPServer;
namespace internal {
struct transport;
class eventStreams;
class importSlots;
}  // namespace internal

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Handles one request completely: checks, route, error answer, log line.
  Response Handle(const Request& request);
  // GET /api/v1/events, which streams rather than answers once; Handle
  // passes such a request here with a sink that cannot stream.
  void ServeEvents(const Request& request, EventSink& sink);
  // Ends every open event stream; run when the HTTP server shuts down.
  void CloseStreams();

  const Options& options() const { return options_; }
  int64_t UrgentDays() const { return urgentDays_; }
  // The slots that bound how many import bodies are read at once.
  internal::importSlots& ImportSlots() const { return *importSlots_; }
  // A number no other server of this process has had: what answers keep
  // over a snapshot for this server's settings is told apart by it.
  uint64_t Instance() const { return instance_; }

 private:
  friend absl::StatusOr<std::unique_ptr<Server>> New(Options options);
  friend struct internal::transport;
  explicit Server(Options options);

  // A request the transport could not read whole: logged and answered
  // with the error.
  Response refuse(const Request& request, internal::httpError error);
  // The request log line of one answer.
  void logRequest(std::string_view request_id, std::string_view method,
                  std::string_view route, int status, absl::Time start);
  // One line on the request log, written whole.
  void logLine(std::string line);

  Options options_;
  std::vector<std::string> allowedHosts_;
  std::vector<std::string> allowedOrigins_;
  std::mutex logMutex_;
  std::unique_ptr<internal::eventStreams> streams_;
  std::unique_ptr<internal::importSlots> importSlots_;
  int64_t urgentDays_ = 3;
  uint64_t instance_ = 0;
};

// Fails with "api: an application is required" or "api: a checked reader
// is required".
absl::StatusOr<std::unique_ptr<Server>> New(Options options);

// True for GET of exactly /api/v1/events, which the HTTP transport hands to
// ServeEvents.
bool IsEventsRequest(const Request& request);

// True for the import routes, whose bodies may be larger than any other:
// the path, cut at the first "?", is /api/v1/imports/preview or
// /api/v1/imports.
bool ImportPath(std::string_view path);

}  // namespace zorvil::api

#endif  // ZORVIL_API_SERVER_H_
