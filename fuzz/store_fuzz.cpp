// The store on damaged library files. The input is the ops to run (see
// store_ops.h), a line "@live" (or "@nolive" for no live file), the live
// file, and optionally a line "@archive" followed by the archive file:
//
//   x0 title=Renamed
//   @live
//   {"type":"meta","version":2}
//   ...
//   @archive
//   ...
//
// Without an "@live" line the whole input is the live file and the op is a
// retitle of its first task. Every op runs between the store checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"
#include "store/store.h"
#include "store_checks.h"
#include "store_ops.h"

namespace {

constexpr size_t kMaxOps = 8;

struct Input {
  std::vector<std::string_view> Ops;
  zorvil::fuzz::Texts Texts;
};

// The position of `marker` at the start of a line of `text`, or npos.
size_t LineStart(std::string_view text, std::string_view marker) {
  if (text.substr(0, marker.size()) == marker) return 0;
  const std::string line = "\n" + std::string(marker);
  const size_t at = text.find(line);
  return at == std::string_view::npos ? at : at + 1;
}

Input Split(std::string_view data) {
  Input in;
  std::string_view files = data;
  bool live_file = true;
  size_t at = LineStart(data, "@live\n");
  size_t marker = 6;
  if (at == std::string_view::npos) {
    at = LineStart(data, "@nolive\n");
    marker = 8;
    live_file = false;
  }
  if (at == std::string_view::npos) {
    in.Ops.push_back("x0 title=Renamed");
  } else {
    std::string_view ops = data.substr(0, at);
    files = data.substr(at + marker);
    while (!ops.empty() && in.Ops.size() < kMaxOps) {
      const size_t end = ops.find('\n');
      in.Ops.push_back(ops.substr(0, end));
      if (end == std::string_view::npos) break;
      ops.remove_prefix(end + 1);
    }
  }
  const size_t archive = LineStart(files, "@archive\n");
  if (archive != std::string_view::npos) {
    in.Texts.Archive = std::string(files.substr(archive + 9));
    files = files.substr(0, archive);
  }
  if (live_file) in.Texts.Org = std::string(files);
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in =
      Split(std::string_view(reinterpret_cast<const char*>(data), size));
  zorvil::fuzz::Sandbox& sandbox = zorvil::fuzz::SharedSandbox();
  sandbox.Reset(in.Texts);
  const zorvil::store::Store store = sandbox.MakeStore();
  (void)zorvil::fuzz::CheckedRead(store);
  for (std::string_view op : in.Ops) {
    zorvil::fuzz::RunOp(sandbox, store, op);
  }
  return 0;
}
