// The engine's entry: the command line, the configuration, the wiring of
// its long-lived parts, and the chosen way of serving.
#ifndef ZORVIL_MAIN_RUN_H_
#define ZORVIL_MAIN_RUN_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/server.h"
#include "application/application.h"
#include "config/config.h"
#include "determinism/env.h"

namespace zorvil::main {

// The engine built once per process.
struct Engine {
  std::unique_ptr<api::Server> Server;
  std::shared_ptr<const application::Application> App;
};

// Builds the engine for the resolved library; `logger` receives the
// request log (none: no log).
absl::StatusOr<Engine> buildServer(const determinism::Env& env, int port,
                                   api::Logger logger,
                                   const config::Paths& paths);

// The resolved library locations as one JSON line.
std::string pathsDocument(const config::Paths& paths);
absl::Status printPaths(std::FILE* out, const config::Paths& paths);

// Runs the program with the arguments after its name; the exit code.
int run(const std::vector<std::string>& args);

}  // namespace zorvil::main

#endif  // ZORVIL_MAIN_RUN_H_
