/*
 * Starts the engine from its command line and keeps it serving, over HTTP on loopback or over
 * stdin and stdout, until it is told to stop or fails. Control runs from flag checks to path
 * resolution, then to building one engine from those paths, and last to the chosen transport. Both
 * transports use the same built engine, whose parts reach task data through a shared store
 * factory. Order matters: signals are blocked before the engine is built, and the port is opened
 * only once the build has succeeded. Failures become one line on stderr and exit code 1.
 */
#include "main/run.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "absl/time/time.h"
#include "api/http_server.h"
#include "api/store_changesets.h"
#include "buildinfo/buildinfo.h"
#include "determinism/clock.h"
#include "determinism/ids.h"
#include "heap/heap.h"
#include "journal/journal.h"
#include "json/json.h"
#include "main/flags.h"
#include "main/stdio.h"
#include "record/delegation.h"
#include "store/forget.h"
#include "store/store.h"
#include "taskquery/queries.h"
#include "updatestamp/updatestamp.h"

namespace zorvil::main {
namespace {

// A checked read unused this long is let go at the idle thread's next
// tick, so that ten idle seconds leave it nothing of the last read.
constexpr absl::Duration kKeptReadFor = absl::Seconds(8);

// Loops because write may take only part of the text: if 10 of 25 bytes go out, the next round
// sends the remaining 15. An interrupted call is retried; any other error, or a zero return, drops
// the rest silently, so callers never learn of a lost message.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void errLine(std::string_view line) {
  writeAll(STDERR_FILENO, std::string(line) + "\n");
}

// A key with no recorded source reads as "default", which pathsDocument relies on to tell a set
// path from an unset one.
std::string sourceOf(const config::Paths& paths, const std::string& key) {
  const auto it = paths.Sources.find(key);
  return it == paths.Sources.end() ? "default" : it->second;
}

// Serves until SIGINT or SIGTERM (both blocked in every thread by then and
// read here) or until serving fails.
int serveUntil(api::Listener listener, api::Server& server) {
  // The process ends right after; what still runs then is not waited for.
  auto* http = new api::HTTPServer(server, std::move(listener));
  // Must name the same signals that run blocks: signalfd receives a signal only while it is
  // blocked from ordinary delivery.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  // Lets the serving thread wake the poll below when Serve returns by itself, with no signal sent.
  const int done_fd = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd < 0 || done_fd < 0) {
    errLine(std::string("zorvil-api: ") + std::strerror(errno));
    return 1;
  }
  // Written by the serving thread and read here only after join, which is what makes it usable
  // without a lock.
  absl::Status served;
  std::thread serving([&] {
    served = http->Serve();
    const uint64_t one = 1;
    (void)!::write(done_fd, &one, sizeof one);
  });
  pollfd waits[2] = {{signal_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
  }
  // The signal is looked at first, so if serving ends at the same moment the exit code is still 0
  // and the serving status is not reported.
  if ((waits[0].revents & POLLIN) != 0) {
    // Later signals stay blocked and are absorbed.
    http->Shutdown(absl::Seconds(5));
    serving.join();
    return 0;
  }
  serving.join();
  if (!served.ok()) {
    errLine("zorvil-api: " + std::string(served.message()));
    return 1;
  }
  return 0;
}

}  // namespace

// Builds one JSON object ended by a newline. With nothing configured but a source recorded for
// "org", the result is {"configured":false,"partial":true}; the path fields appear only when
// configured and not empty.
std::string pathsDocument(const config::Paths& paths) {
  std::string out = "{\"configured\":";
  out += paths.Configured ? "true" : "false";
  // Partial means that one of the two paths was given a source, yet the configuration as a whole
  // did not count as complete.
  const bool partial =
      !paths.Configured && (sourceOf(paths, "org") != "default" ||
                            sourceOf(paths, "archive") != "default");
  out += ",\"partial\":";
  out += partial ? "true" : "false";
  if (paths.Configured && !paths.Org.empty()) {
    out += ",\"file\":";
    json::EncodeStandardString(out, paths.Org, json::StandardForm::kHTMLSafe);
  }
  if (paths.Configured && !paths.Archive.empty()) {
    out += ",\"archive\":";
    json::EncodeStandardString(out, paths.Archive,
                               json::StandardForm::kHTMLSafe);
  }
  out += "}\n";
  return out;
}

// The flush is part of the check: stdio may hold the bytes in its buffer, so a full disk or closed
// pipe can show up only there, after fwrite has reported success.
absl::Status printPaths(std::FILE* out, const config::Paths& paths) {
  const std::string doc = pathsDocument(paths);
  if (std::fwrite(doc.data(), 1, doc.size(), out) != doc.size() ||
      std::fflush(out) != 0) {
    return absl::UnavailableError(std::string("write /dev/stdout: ") +
                                  std::strerror(errno));
  }
  return absl::OkStatus();
}

// Wires one store configuration into the application and the server. The first part that fails to
// build ends the work, and its status goes back to the caller.
absl::StatusOr<Engine> buildServer(const determinism::Env& env, int port,
                                   api::Logger logger,
                                   const config::Paths& paths) {
  store::Options options;
  options.JournalDir = journal::DirFor(paths.Org, env);
  options.Device = updatestamp::Device(env);
  options.Modes = std::make_shared<record::ModeSet>(paths.Modes());
  // An empty function leaves options.Now as the store's options set it; only a clock supplied
  // through the environment replaces it.
  if (determinism::ClockFn clock = determinism::Clock(env)) {
    options.Now = std::move(clock);
  }
  // An error and a null sequence are treated alike: IDSource stays unset. Otherwise the lambda
  // holds a shared pointer, so the sequence lives as long as any copy of the options that uses it.
  if (absl::StatusOr<std::shared_ptr<determinism::IDSequence>> ids =
          determinism::SharedIDSource(env);
      ids.ok() && *ids != nullptr) {
    options.IDSource = [seq = *ids] { return seq->Call(); };
  }
  options.CoalesceScope = "";
  options.MaxDepth = paths.MaxDepth;

  // Every call's store is a copy of one, so that all of them share what it
  // keeps of the files between calls; the checked read it keeps goes once
  // unused for a while.
  const store::Store library(paths.Org, paths.Archive, options);
  const api::StoreFactory factory = [library] { return library; };
  heap::OnEveryTick(
      [library] { return store::ForgetUnusedRead(library, kKeptReadFor); });

  const application::TemporalContextSource temporal_context =
      application::ClockTemporalContext(paths.Timezone, paths.TimeFormat);

  const std::vector<taskquery::Option> query_options = {
      taskquery::WithLinkConfig(paths.Links, paths.LinkSystems),
      taskquery::WithDocLinkPatterns(paths.DocLinkPatterns),
      taskquery::WithUrgentDays(paths.UrgentDays),
  };

  absl::StatusOr<std::unique_ptr<application::Application>> app =
      application::New(
          [factory] {
            return std::make_unique<application::StoreHandle>(factory());
          },
          temporal_context, paths.HostContext, nullptr, query_options,
          paths.Links, paths.LinkSystems, paths.DocLinkPatterns,
          paths.DelegationAgents);
  if (!app.ok()) return app.status();

  api::Options o;
  o.App = std::move(*app);
  o.Read = api::NewStoreReader(factory, temporal_context, query_options);
  o.Check = api::NewStoreChecker(factory);
  o.Ready = api::NewStoreReadiness(factory);
  o.WriteReady = api::NewWriteReadiness(factory);
  o.Model = api::NewReadModel(query_options);
  o.Changesets = api::StoreChangesets(factory);
  o.TemporalContext = temporal_context;
  o.Port = port;
  o.MaxDepth = paths.MaxDepth;
  o.Timezone = paths.Timezone;
  o.TimeFormat = paths.TimeFormat;
  o.DateOrder = paths.DateOrder;
  o.QueryOptions = query_options;
  o.Logger = std::move(logger);
  // Taken before o is moved into api::New, since o.App can't be relied on afterwards. The server
  // and the returned Engine thus share one application.
  std::shared_ptr<const application::Application> shared_app = o.App;
  absl::StatusOr<std::unique_ptr<api::Server>> server = api::New(std::move(o));
  if (!server.ok()) return server.status();
  return Engine{std::move(*server), std::move(shared_app)};
}

int run(const std::vector<std::string>& args) {
  // A client that went away is a failed write, never the end of the engine.
  std::signal(SIGPIPE, SIG_IGN);

  const ParsedFlags parsed = ParseFlags(args);
  switch (parsed.Result) {
    case ParsedFlags::Outcome::kHelp:
      writeAll(STDERR_FILENO, Usage());
      return 0;
    case ParsedFlags::Outcome::kError:
      writeAll(STDERR_FILENO, parsed.Error + "\n" + Usage());
      return 1;
    case ParsedFlags::Outcome::kOK:
      break;
  }
  const Flags& flags = parsed.Values;
  // Comes before the version check, so --version with a stray argument is an error and prints no
  // version.
  if (!flags.Positional.empty()) {
    errLine("zorvil-api does not accept positional arguments");
    return 1;
  }
  if (flags.Version) {
    writeAll(STDOUT_FILENO, buildinfo::String("zorvil-api") + "\n");
    return 0;
  }
  // An exact text match: "localhost" is refused too, even where it resolves to the same address.
  if (flags.Bind != "127.0.0.1") {
    errLine("zorvil-api supports only the 127.0.0.1 loopback bind");
    return 1;
  }
  // Checked before the cast to int below. 1 and 65535 pass; 0 is refused, so the system is never
  // asked to pick a free port.
  if (flags.Port < 1 || flags.Port > 65535) {
    errLine("zorvil-api port must be between 1 and 65535");
    return 1;
  }
  const int port = static_cast<int>(flags.Port);

  const determinism::Env env = determinism::OSEnv();
  const config::Paths paths = config::Resolve(env);

  // Handled ahead of the Configured check, so that the document can also describe a setup that is
  // missing or incomplete.
  if (flags.PathsJSON) {
    if (flags.Stdio) {
      errLine("choose either --stdio or --paths-json");
      return 1;
    }
    if (absl::Status s = printPaths(stdout, paths); !s.ok()) {
      errLine(std::string(s.message()));
      return 1;
    }
    return 0;
  }
  if (!paths.Configured) {
    errLine(
        "zorvil is not configured; refusing to choose a task-data directory");
    errLine("create " + paths.ConfigFile +
            " containing: dir = /absolute/path/to/task-data");
    errLine(
        "or set ZORVIL_DIR; per-file configuration requires both ZORVIL_FILE "
        "and ZORVIL_ARCHIVE");
    return 1;
  }
  for (const std::string& warning : paths.Warnings) errLine(warning);

  // In stdio mode the signals are left unblocked, because serveUntil, which would read them, is
  // not run there.
  if (!flags.Stdio) {
    // Signals are read by the serving loop; blocked before any thread
    // starts, so that every thread leaves them to it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }

  // Stays empty in stdio mode, so the server is given no log function there.
  api::Logger logger;
  if (!flags.Stdio) {
    logger = [](std::string_view line) { writeAll(STDERR_FILENO, line); };
  }
  absl::StatusOr<Engine> engine = buildServer(env, port, logger, paths);
  if (!engine.ok()) {
    errLine("zorvil-api: " + std::string(engine.status().message()));
    return 1;
  }

  if (flags.Stdio) {
    FDSource input(STDIN_FILENO);
    FDSink output(STDOUT_FILENO);
    if (absl::Status s = serveStdio(
            input, output, "127.0.0.1:" + std::to_string(port), *engine);
        !s.ok()) {
      errLine("zorvil-api: " + std::string(s.message()));
      return 1;
    }
    return 0;
  }

  absl::StatusOr<api::Listener> listener = api::Listen(port);
  if (!listener.ok()) {
    errLine("zorvil-api: " + std::string(listener.status().message()));
    return 1;
  }
  // Printed only after Listen has succeeded, so whoever waits for this line doesn't see it when
  // the port could not be opened.
  writeAll(STDOUT_FILENO,
           "zorvil-api listening on http://127.0.0.1:" + std::to_string(port) +
               "\ntasks source: " + sourceOf(paths, "org") +
               "; archive source: " + sourceOf(paths, "archive") + "\n");
  // The engine lives as long as the process.
  api::Server* server = engine->Server.release();
  return serveUntil(std::move(*listener), *server);
}

}  // namespace zorvil::main
