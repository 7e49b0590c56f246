#include "heap/heap.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "absl/time/clock.h"

namespace zorvil::heap {
namespace {

std::atomic<int64_t> returns{0};

constexpr int kArenas = 1;

std::mutex hooksMu;
std::vector<std::function<bool()>>& hooks() {
  static auto* all = new std::vector<std::function<bool()>>();
  return *all;
}

// Runs every hook; whether any let go of something.
bool forgetUnused() {
  std::vector<std::function<bool()>> now;
  {
    std::lock_guard<std::mutex> lock(hooksMu);
    now = hooks();
  }
  bool forgot = false;
  for (const std::function<bool()>& forget : now) forgot |= forget();
  return forgot;
}

absl::Duration processCPU() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return {};
  return absl::DurationFromTimespec(ts);
}

}  // namespace

void KeepFreedMemory() {
  // Past glibc's mapping threshold each block is mapped afresh; and with
  // its trim threshold the top of the heap goes back to the system at every
  // free, so the next request faults the same pages in again.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // An arena per thread (each HTTP connection has one) keeps its own freed
  // memory and its own holes. With one arena an idle engine keeps 4 MiB of
  // heap after 50 snapshots of a 9 MB library (two: 27 MiB, one per thread:
  // 200 MiB), for the same processor time: a request's work is on its own
  // thread. A cap set in the environment stands.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
    mallopt(M_ARENA_MAX, kArenas);
  }
}

bool IdleWatch::Tick(absl::Duration cpu) {
  if (cpu >= busy_) {
    worked_ = true;
    quiet_ = 0;
    return false;
  }
  if (!worked_ || ++quiet_ < quietTicks_) return false;
  worked_ = false;
  quiet_ = 0;
  return true;
}

void ReturnWhenIdle(IdleOptions options) {
  static std::once_flag started;
  std::call_once(started, [options] {
    // The thread takes no signals: the engine waits for its own where it
    // chooses, and a signal delivered here would end it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread([options] {
      IdleWatch watch(options.QuietTicks, options.Busy);
      absl::Duration last = processCPU();
      bool again = false;
      for (;;) {
        absl::SleepFor(options.Tick);
        const absl::Duration now = processCPU();
        const bool idle = watch.Tick(now - last);
        const bool forgot = forgetUnused();
        const bool trim = idle || forgot || again;
        if (trim) {
          malloc_trim(0);
          returns.fetch_add(1, std::memory_order_relaxed);
        }
        // Large parts of what a hook let go of are freed on the pool, after
        // this tick's trim: the next tick trims again.
        again = forgot;
        // The trim's own time is not the engine's work.
        last = trim ? processCPU() : now;
      }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  });
}

void OnEveryTick(std::function<bool()> forget) {
  std::lock_guard<std::mutex> lock(hooksMu);
  hooks().push_back(std::move(forget));
}

int64_t Returns() { return returns.load(std::memory_order_relaxed); }

}  // namespace zorvil::heap
