// The sync frames on their own: the input's first line names the frame,
// the second is the raw if_match value and the rest the raw body (either
// left out as "-"). The frame runs against a small library; its reply has
// a status a client can read and a body that is one JSON value in valid
// UTF-8, and a merge or join that went through leaves a library the next
// read accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine_checks.h"
#include "main/stdio.h"
#include "main/sync_frames.h"
#include "sandbox.h"

namespace {

std::string_view TakeLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest =
      end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view input = rest;
  zorvil::main::SyncCall call;
  call.Sync = std::string(TakeLine(rest));
  const std::string_view if_match = TakeLine(rest);
  if (if_match != "-") call.IfMatch = if_match;
  if (rest != "-") call.Body = rest;

  zorvil::main::Engine& engine = zorvil::fuzz::SharedEngine();
  zorvil::fuzz::ResetLibrary();
  const zorvil::main::Reply r = zorvil::main::syncFrame(engine, call);
  zorvil::fuzz::CheckAnswer(r.Status, r.Body, input);
  if (r.Status == 200) {
    const zorvil::main::Reply read = zorvil::main::dispatchFrame(
        "{\"method\":\"GET\",\"path\":\"/readyz\"}\n", "127.0.0.1:4747",
        engine);
    FUZZ_CHECK(read.Status == 200, zorvil::fuzz::Cat("after ", input, ": ",
                                                     read.Body.value_or("")));
  }
  return 0;
}
