// JSON lines on standard input/output: one request object per line in, one
// reply object per line out. Each request line is replayed as an HTTP
// request through the engine's one request handler, so both transports
// share routes, checks, envelopes and errors; the bridge adds only its own
// checks of the line.
#ifndef ZORVIL_MAIN_STDIO_H_
#define ZORVIL_MAIN_STDIO_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/http.h"
#include "jsonout/writer.h"
#include "main/run.h"

namespace zorvil::main {

// Lines that fit this buffer, newline included, are handed on from it.
inline constexpr size_t kLineBuffer = 1 << 20;
// No line may be longer, newline included.
inline constexpr size_t kLongestLine = 32 << 20;

// Where request lines come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Up to `max` bytes into `buf`; 0 at the end of the input.
  virtual absl::StatusOr<size_t> Read(char* buf, size_t max) = 0;
  // Whether the next Read would give 0 at once, when the source can tell
  // without reading; false when it cannot.
  virtual bool EndsWithoutWaiting() { return false; }
};

// Where reply lines go; each write is whole and flushed, unless the sink
// takes a line in pieces: then a line is whole once its newline is written.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual absl::Status Write(std::string_view line) = 0;
  virtual bool TakesPieces() const { return false; }
};

// Standard input and output, or any other descriptors.
class FDSource final : public LineSource {
 public:
  explicit FDSource(int fd) : fd_(fd) {}
  absl::StatusOr<size_t> Read(char* buf, size_t max) override;
  bool EndsWithoutWaiting() override;

 private:
  int fd_;
};
class FDSink final : public ReplySink {
 public:
  explicit FDSink(int fd) : fd_(fd) {}
  absl::Status Write(std::string_view line) override;
  bool TakesPieces() const override { return true; }

 private:
  int fd_;
};

// What one line is answered with.
struct Reply {
  int Status = 200;
  std::string ETag;                 // without its double quotes; "" for none
  std::optional<std::string> Body;  // JSON text; none is written as null
  // The line up to part of the body went out already; Body is the rest of
  // a 200 answer. Any other status: the answer broke off after it.
  bool Pieces = false;
};

// The members of a sync line; the raw values are views into the line.
struct SyncCall {
  std::string Sync;
  std::string Method;
  std::string Path;
  std::optional<std::string_view> IfMatch;  // raw JSON, as written
  std::string IfNoneMatch;
  std::optional<std::string_view> Body;  // raw JSON, as written
};

// Answers every line of `input` in order until the input ends (OK), or
// until reading the input or writing a reply fails (that error). `address`
// is "127.0.0.1:" and the port.
absl::Status serveStdio(LineSource& input, ReplySink& output,
                        std::string_view address, Engine& engine);

// One line, its newline included when it has one, to its reply. A long
// answer's line goes to `pieces` as it is written, when given.
Reply dispatchFrame(std::string_view line, std::string_view address,
                    Engine& engine, jsonout::Spill* pieces = nullptr);

// Sets a precondition header: nothing for "", "*" as it is, anything else
// in double quotes, unchanged inside them.
void setCondition(std::vector<api::Header>& headers, std::string_view name,
                  std::string_view value);

namespace internal {

// The request a line is replayed as, with the body it reads.
struct replayed {
  api::Request Request;
  std::unique_ptr<api::TextBody> Body;
};

// The request of a line, the sync frame it carries, or the bridge's own
// answer when the line is refused. The line must stay alive as long as the
// request's body or the frame.
std::variant<replayed, Reply, SyncCall> requestOf(std::string_view line,
                                                  std::string_view address);

// {"status":..,"etag":..,"body":..} and a newline; an error when the body
// is not one JSON value.
absl::StatusOr<std::string> replyLine(const Reply& reply);
// The same, made in the body's own buffer when it is compact and has room.
absl::StatusOr<std::string> replyLine(Reply&& reply);

}  // namespace internal

}  // namespace zorvil::main

#endif  // ZORVIL_MAIN_STDIO_H_
