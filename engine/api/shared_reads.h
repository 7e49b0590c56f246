// Read answers made once for every request that asks the same of the same
// kept read. Many clients reading a library that changes only at each
// write mostly ask what another one is already working out: the first
// makes the answer, those asking meanwhile wait for it, and it is kept with
// the read for those that come later.
#ifndef ZORVIL_API_SHARED_READS_H_
#define ZORVIL_API_SHARED_READS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/time/time.h"
#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"

namespace zorvil::api::internal {

// A route's successful result as it can be handed to more than one
// request: the body's bytes in place of its writer. The request id is
// added only when the response is built, so it holds nothing of one
// request.
struct sharedResult {
  int Status = 200;
  headerMap Headers;
  std::optional<std::string> Body;

  // None for an error, or a body whose writer failed: such answers are
  // made by each request for itself.
  [[nodiscard]] static std::optional<sharedResult> Of(routeResult& result);
  // The result with a copy of the body, or with the body itself.
  [[nodiscard]] routeResult Result() const;
  [[nodiscard]] routeResult Take();
};

// Everything an answer over one kept read is made of besides the read: the
// server, the request's method and whole target, and the context's zone,
// time format and date. The instant itself is not part of it: the answer
// carries the span of instants its read model compared now with.
struct answerKey {
  uint64_t Server = 0;
  std::string Method;
  std::string Target;
  std::string Revision;
  std::string TimezoneID;
  std::string Zone;  // "" without a zone
  int TimeFormat = 0;
  std::string Today;

  bool operator==(const answerKey&) const = default;
};

// The answers made over one kept read, hung on its snapshot so that they
// go with it. A few are kept, the latest made last.
class answerShelf {
 public:
  struct made {
    sharedResult Result;
    // The instants at which the answer is the one its maker would give.
    absl::Time From = absl::InfinitePast();
    absl::Time Until = absl::InfiniteFuture();
    size_t Bytes = 0;
  };
  static constexpr size_t kKept = 8;
  static constexpr size_t kKeptBytes = size_t{64} << 20;

  // The answer kept for `key` at `now`; else the one being made, once it
  // is; else `make`'s, made here while others asking the same wait. An
  // answer made for another instant than `now` is made again. Null when
  // `make` gave none, or when the one waited for could not be shared: the
  // caller answers alone. An answer is kept once its key was asked before
  // or waited for; `handed_on` tells the maker whether anyone but it has
  // or may get the answer it made.
  [[nodiscard]] std::shared_ptr<const made> Answer(
      const answerKey& key, absl::Time now,
      absl::FunctionRef<std::shared_ptr<const made>()> make,
      bool* handed_on = nullptr);

  // Whether `key` was asked before: the answer made for it now is kept.
  [[nodiscard]] bool Asked(const answerKey& key);

  // How many requests wait for an answer being made; tests look.
  [[nodiscard]] int64_t Waiting();

 private:
  struct flight {
    std::shared_ptr<const made> Answer;  // null: it could not be shared
    bool Done = false;
    int64_t Waiters = 0;
  };
  struct entry {
    answerKey Key;
    std::shared_ptr<flight> Making;    // null: none being made
    std::shared_ptr<const made> Kept;  // null: none kept
  };
  // Drops the oldest entries until the bounds hold; those being made
  // stay, and those waiting for a dropped answer still get it.
  void trim();

  std::mutex mu_;
  std::condition_variable done_;
  std::vector<entry> entries_;  // oldest first
  int64_t waiting_ = 0;
};

// A read route's answer over one checked read, shared with every request
// that asks the same of the same kept read: `answer` is run with the read
// and its model only when no other request's answer serves. Without a
// model maker on the server, every request reads and answers alone.
[[nodiscard]] routeResult sharedRead(
    const Server& server, const Request& request,
    absl::FunctionRef<routeResult(CheckedRead& read)> answer);
// The same for an answer that may go out in `pieces`: given the request's
// Pieces, or none when the answer is to be kept for requests after it.
[[nodiscard]] routeResult sharedRead(
    const Server& server, const Request& request,
    absl::FunctionRef<routeResult(CheckedRead& read, jsonout::Spill* pieces)>
        answer);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_SHARED_READS_H_
