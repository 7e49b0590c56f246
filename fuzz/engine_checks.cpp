/*
 * Builds one engine over the shared sandbox, refills that sandbox with a fixed library, and checks
 * the answers the engine gives. The engine outlives single inputs while the files under it do not,
 * so a target calls ResetLibrary before each input to start from the same texts. CheckAnswer
 * reports a broken property together with the input that led to it.
 */
#include "engine_checks.h"

#include <map>
#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "config/config.h"
#include "determinism/env.h"
#include "json/json.h"
#include "json/text.h"
#include "sandbox.h"

namespace zorvil::fuzz {
namespace {

constexpr std::string_view kLive =
    "{\"type\":\"meta\",\"version\":2}\n"
    "{\"type\":\"section\",\"id\":\"000000f1\",\"title\":\"Inbox\"}\n"
    "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"000000f1\","
    "\"state\":\"TODO\",\"title\":\"Dig\",\"tags\":[\"@home\"]}\n"
    "{\"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"0000000a\","
    "\"state\":\"NEXT\",\"title\":\"Seed\",\"scheduled\":\"2025-03-06\"}\n";
constexpr std::string_view kArchive =
    "{\"type\":\"meta\",\"version\":2}\n"
    "{\"type\":\"task\",\"id\":\"00000009\",\"state\":\"DONE\","
    "\"title\":\"Rake\",\"closed\":\"2025-01-02\",\"archived\":\"2025-01-03\","
    "\"archived_parent\":\"000000f1\"}\n";

// The cut comes before the escaping: 2000 unprintable bytes become four characters each, so a
// report can still reach 8000 characters.
std::string Shown(std::string_view text) {
  const std::string_view shown = text.substr(0, 2000);
  return absl::CEscape(absl::string_view(shown.data(), shown.size()));
}

}  // namespace

main::Engine& SharedEngine() {
  // Built once, on the first call, and held by a pointer that is not deleted, so no engine
  // destructor runs at exit.
  static main::Engine* engine = [] {
    Sandbox& sandbox = SharedSandbox();
    const std::string live = sandbox.LivePath();
    const std::string dir = live.substr(0, live.rfind('/'));
    const determinism::Env env(std::map<std::string, std::string, std::less<>>{
        {"HOME", dir}, {"XDG_STATE_HOME", dir + "/state"}});
    config::Paths paths;
    paths.Configured = true;
    paths.Org = live;
    paths.Archive = sandbox.ArchivePath();
    paths.Timezone = "UTC";
    absl::StatusOr<main::Engine> built =
        main::buildServer(env, 4747, nullptr, paths);
    if (!built.ok()) Fail("engine", built.status().ToString());
    return new main::Engine(*std::move(built));
  }();
  return *engine;
}

void ResetLibrary() {
  SharedSandbox().Reset({std::string(kLive), std::string(kArchive)});
}

void CheckAnswer(int status, const std::optional<std::string>& body,
                 std::string_view input) {
  FUZZ_CHECK(status >= 100 && status <= 599,
             Cat("status ", status, " for ", Shown(input)));
  // An answer without a body has only its status checked.
  if (!body) return;
  FUZZ_CHECK(json::ValidUTF8(*body),
             Cat("answer ", Shown(*body), " for ", Shown(input)));
  FUZZ_CHECK(json::Decode(*body).ok(),
             Cat("answer ", Shown(*body), " for ", Shown(input)));
}

}  // namespace zorvil::fuzz
