// Spreading whole-file work over a few threads: a per-record loop, or one
// job run beside the caller. The threads are started once and kept, so a
// write that runs a dozen such loops pays no thread start-up each time.
#ifndef ZORVIL_POOL_POOL_H_
#define ZORVIL_POOL_POOL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorvil::pool {

namespace internal {

// One piece of work offered to the pool `tickets` times; each ticket a
// worker claims runs `work` once. The owner cancels the tickets nobody has
// claimed yet and waits for the running ones, so nothing can wait on a
// queue that is busy with its own caller.
class Batch {
 public:
  Batch(std::function<void()> work, size_t tickets);
  ~Batch();
  // Offers the tickets to the pool.
  static void Offer(const std::shared_ptr<Batch>& batch);
  // Runs the work on this thread when a ticket is still unclaimed.
  bool RunOneHere();
  // Withdraws the unclaimed tickets and waits until no worker runs the
  // work.
  void Finish();
  // Called by a worker for one ticket.
  void RunTicket();

 private:
  bool Claim();
  void Release();

  std::function<void()> work_;
  size_t unclaimed_;
  int running_ = 0;
  struct Sync;
  std::unique_ptr<Sync> sync_;
};

}  // namespace internal

// Threads the pool keeps besides the caller's: one fewer than the cores,
// at most 15.
size_t PoolWorkers();

// Lowers the calling thread's priority by `by` (its nice value, up to 19),
// once and for good. The work it offers the pool from then on, and the
// work offered from inside that, runs on pool threads of that same lower
// priority, which take no other work: what a yielding thread hands on
// yields too, and never waits behind the others' work nor holds up theirs.
void LowerThisThread(int by);

// Runs body(k) exactly once for every k below n, on the calling thread and
// up to one pool thread per `per_thread` indexes. Indexes are taken in
// chunks of `chunk`, not assigned, so the loop ends even when no pool
// thread is free. The work of one index must not touch that of another.
template <typename Body>
void ParallelFor(size_t n, Body body, size_t per_thread = 512,
                 size_t chunk = 64) {
  const size_t helpers =
      std::min(PoolWorkers(), n / std::max<size_t>(per_thread, 1));
  if (helpers == 0) {
    for (size_t k = 0; k < n; ++k) body(k);
    return;
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (;;) {
      const size_t from = next.fetch_add(chunk);
      if (from >= n) return;
      for (size_t k = from; k < std::min(n, from + chunk); ++k) body(k);
    }
  };
  auto batch = std::make_shared<internal::Batch>(work, helpers);
  internal::Batch::Offer(batch);
  work();
  batch->Finish();
}

// Runs `job` on a pool thread, or here when the pool has none; nobody
// waits for it. For work the caller need not wait for, such as freeing a
// large structure.
void Detach(std::function<void()> job);

// Frees `value` on a pool thread: a large structure takes a while to free.
template <typename T>
void FreeLater(T&& value) {
  Detach([held = std::make_shared<std::decay_t<T>>(
              std::forward<T>(value))]() mutable { held.reset(); });
}

// A job started beside the caller; Get runs it on the calling thread when
// no pool thread has taken it yet.
template <typename T>
class Background {
 public:
  explicit Background(std::function<T()> job)
      : job_(std::make_unique<std::function<T()>>(std::move(job))),
        value_(std::make_unique<std::optional<T>>()) {
    std::function<T()>* f = job_.get();
    std::optional<T>* out = value_.get();
    batch_ = std::make_shared<internal::Batch>(
        [f, out] { out->emplace((*f)()); }, 1);
    internal::Batch::Offer(batch_);
  }
  Background(Background&&) = default;
  Background& operator=(Background&&) = default;
  ~Background() {
    if (batch_) Wait();
  }

  T& Get() {
    Wait();
    return **value_;
  }

 private:
  void Wait() {
    batch_->RunOneHere();
    batch_->Finish();
  }

  std::unique_ptr<std::function<T()>> job_;
  std::unique_ptr<std::optional<T>> value_;
  std::shared_ptr<internal::Batch> batch_;
};

}  // namespace zorvil::pool

#endif  // ZORVIL_POOL_POOL_H_
