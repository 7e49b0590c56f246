// The standard input/output bridge: each line of the input is one request
// line, answered in order by the engine over a small library. Every reply
// has a status a client can read and a body that is one JSON value in
// valid UTF-8, whatever the line holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine_checks.h"
#include "main/stdio.h"

namespace {

constexpr int kMaxLines = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zorvil::main::Engine& engine = zorvil::fuzz::SharedEngine();
  zorvil::fuzz::ResetLibrary();
  for (int k = 0; k < kMaxLines && !input.empty(); ++k) {
    const size_t end = input.find('\n');
    const std::string_view line =
        end == std::string_view::npos ? input : input.substr(0, end + 1);
    input.remove_prefix(line.size());
    const zorvil::main::Reply r =
        zorvil::main::dispatchFrame(line, "127.0.0.1:4747", engine);
    zorvil::fuzz::CheckAnswer(r.Status, r.Body, line);
  }
  return 0;
}
