#include "pool/pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "heap/heap.h"
#include "pool/ahead.h"

namespace zorvil::pool {
namespace {

constexpr size_t kMaxWorkers = 15;

// A worker idle this long hands its cached blocks back once: otherwise each
// keeps them, and the pages under them, however long the engine is idle.
constexpr auto kCacheHeld = std::chrono::seconds(1);

// How many Ahead scopes are open on this thread.
thread_local int ahead_depth = 0;

// Whether this thread runs at the lowered priority: what it offers goes to
// the lowered workers.
thread_local bool lowered = false;

// The nice value of the lowered threads, set by the first LowerThisThread;
// the lowered workers take it as it is, whatever they inherit.
std::atomic<int> lowered_nice{0};

void setNice(int nice) {
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, self, nice);
}

// The processors this process may run on: one held to a few of the
// machine's (by taskset or a container's CPU set) gets no more workers than
// those, which would only take turns on them.
size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Workers wait for batches and run one ticket of each they take. The pool
// lives as long as the process; its threads are detached. The work of
// lowered threads has workers of its own, made when it first comes.
class Pool {
 public:
  static Pool& Get() {
    static Pool* const pool = new Pool();
    return *pool;
  }

  size_t workers() const { return workers_; }

  void Push(const std::shared_ptr<internal::Batch>& batch, size_t tickets,
            bool ahead, bool low) {
    if (low) {
      std::call_once(low_started_, [this] { start(true); });
      // Without lowered workers the work goes with the rest.
      low = low_workers_.load(std::memory_order_relaxed) > 0;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto& queue = low ? low_ : ahead ? ahead_ : queue_;
      for (size_t i = 0; i < tickets; ++i) queue.push_back(batch);
    }
    std::condition_variable& cv = low ? low_cv_ : cv_;
    if (tickets == 1) {
      cv.notify_one();
    } else {
      cv.notify_all();
    }
  }

 private:
  Pool() { workers_ = start(false); }

  // Starts as many workers as the usable cores less one, at most
  // kMaxWorkers; the count started.
  size_t start(bool low) {
    const size_t cores = usableCores();
    const size_t want = std::min(kMaxWorkers, cores - 1);
    size_t started = 0;
    for (size_t i = 0; i < want; ++i) {
      try {
        std::thread(&Pool::Loop, this, low).detach();
        ++started;
      } catch (const std::system_error&) {
        break;  // fewer threads: the callers do more of the work
      }
    }
    if (low) low_workers_.store(started, std::memory_order_relaxed);
    return started;
  }

  void Loop(bool low) {
    if (low) {
      setNice(lowered_nice.load(std::memory_order_relaxed));
      lowered = true;
    }
    bool cached = false;  // worked since its cache last went back
    const auto ready = [this, low] {
      return low ? !low_.empty() : !ahead_.empty() || !queue_.empty();
    };
    std::condition_variable& cv = low ? low_cv_ : cv_;
    for (;;) {
      std::shared_ptr<internal::Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (cached && !cv.wait_for(lock, kCacheHeld, ready)) {
          lock.unlock();
          heap::LetThreadCacheGo();
          cached = false;
          continue;
        }
        cv.wait(lock, ready);
        auto& queue = low ? low_ : ahead_.empty() ? queue_ : ahead_;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      heap::JoinSharedArena();
      batch->RunTicket();
      cached = true;
    }
  }

  size_t workers_ = 0;
  std::atomic<size_t> low_workers_{0};
  std::once_flag low_started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable low_cv_;
  // Tickets of work offered inside an Ahead scope, taken first.
  std::deque<std::shared_ptr<internal::Batch>> ahead_;
  std::deque<std::shared_ptr<internal::Batch>> queue_;
  // Tickets of work offered by lowered threads.
  std::deque<std::shared_ptr<internal::Batch>> low_;
};

}  // namespace

size_t PoolWorkers() { return Pool::Get().workers(); }

void LowerThisThread(int by) {
  if (lowered) return;
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int was = ::getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  const int nice = std::min(was + by, 19);
  int none = 0;
  lowered_nice.compare_exchange_strong(none, nice, std::memory_order_relaxed);
  setNice(nice);
  lowered = true;
}

Ahead::Ahead() { ++ahead_depth; }
Ahead::~Ahead() { --ahead_depth; }

void Detach(std::function<void()> job) {
  if (Pool::Get().workers() == 0) {
    job();
    return;
  }
  internal::Batch::Offer(std::make_shared<internal::Batch>(std::move(job), 1));
}

namespace internal {

struct Batch::Sync {
  std::mutex Mu;
  std::condition_variable Idle;
  bool Ahead = ahead_depth > 0;  // offered inside an Ahead scope
  bool Low = lowered;            // offered by a lowered thread
};

Batch::Batch(std::function<void()> work, size_t tickets)
    : work_(std::move(work)),
      unclaimed_(tickets),
      sync_(std::make_unique<Sync>()) {}

Batch::~Batch() = default;

void Batch::Offer(const std::shared_ptr<Batch>& batch) {
  size_t tickets;
  {
    std::lock_guard<std::mutex> lock(batch->sync_->Mu);
    tickets = batch->unclaimed_;
  }
  if (Pool::Get().workers() == 0) return;  // the owner runs it
  Pool::Get().Push(batch, tickets, batch->sync_->Ahead, batch->sync_->Low);
}

bool Batch::Claim() {
  std::lock_guard<std::mutex> lock(sync_->Mu);
  if (unclaimed_ == 0) return false;
  --unclaimed_;
  ++running_;
  return true;
}

void Batch::Release() {
  std::lock_guard<std::mutex> lock(sync_->Mu);
  if (--running_ == 0) sync_->Idle.notify_all();
}

void Batch::RunTicket() {
  if (!Claim()) return;
  // What this work offers in turn goes ahead as it did.
  std::optional<Ahead> ahead;
  if (sync_->Ahead) ahead.emplace();
  work_();
  Release();
}

bool Batch::RunOneHere() {
  if (!Claim()) return false;
  work_();
  Release();
  return true;
}

void Batch::Finish() {
  std::unique_lock<std::mutex> lock(sync_->Mu);
  unclaimed_ = 0;
  sync_->Idle.wait(lock, [this] { return running_ == 0; });
}

}  // namespace internal
}  // namespace zorvil::pool
