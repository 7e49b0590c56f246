#include "heap/heap.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/time/clock.h"

#if defined(ZORVIL_JEMALLOC)
extern "C" {
int mallctl(const char* name, void* old, size_t* old_size, void* value,
            size_t value_size);
// Read by jemalloc at its first allocation. Freed pages go back to the
// system about a second after their last use, from jemalloc's own thread:
// a busy engine reuses them, an idle one does not keep them, and what is
// left when the engine goes idle goes back at once. Two arenas: the threads'
// small caches take most of the traffic off their locks, and each arena
// more keeps its own partly used pages when idle (64, jemalloc's default
// here, keep about 4 MiB more after 50 snapshots than two). The threads'
// caches stay small: each pool and connection thread keeps its own, and an
// idle thread never hands its cache back.
extern const char* malloc_conf;
const char* malloc_conf =
    "narenas:2,background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,"
    "tcache_max:4096,tcache_nslots_small_max:8,tcache_nslots_large:4";
}
#endif

namespace zorvil::heap {
namespace {

std::atomic<int64_t> returns{0};

#if !defined(ZORVIL_JEMALLOC)
constexpr int kArenas = 1;
#endif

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

// Hands the freed memory of every arena back to the system.
void giveBack() {
#if defined(ZORVIL_JEMALLOC)
  // "arena.<MALLCTL_ARENAS_ALL>.purge"
  (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#else
  malloc_trim(0);
#endif
}

}  // namespace

void KeepFreedMemory() {
#if !defined(ZORVIL_JEMALLOC)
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
#endif
}

#if defined(ZORVIL_JEMALLOC)
namespace {
// The shared arena's number plus one; 0 until ShareOneArena.
std::atomic<unsigned> shared_arena{0};
thread_local unsigned joined_arena = 0;

void moveTo(unsigned arena) {
  if (mallctl("thread.arena", nullptr, nullptr, &arena, sizeof(arena)) == 0) {
    joined_arena = arena + 1;
  }
}
}  // namespace
#endif

void ShareOneArena() {
#if defined(ZORVIL_JEMALLOC)
  unsigned arena = 0;
  size_t size = sizeof(arena);
  if (mallctl("thread.arena", &arena, &size, nullptr, 0) != 0) return;
  joined_arena = arena + 1;
  shared_arena.store(arena + 1, std::memory_order_release);
#endif
}

void JoinSharedArena() {
#if defined(ZORVIL_JEMALLOC)
  const unsigned shared = shared_arena.load(std::memory_order_acquire);
  if (shared != 0 && joined_arena != shared) moveTo(shared - 1);
#endif
}

#if defined(ZORVIL_JEMALLOC)
namespace {
// The arena apart's number plus one; 0 while there is none.
std::atomic<unsigned> apart_arena{0};
}  // namespace
#endif

ArenaApart::ArenaApart() {
#if defined(ZORVIL_JEMALLOC)
  // Made once: an arena jemalloc made stays for the process.
  static const unsigned apart = [] {
    unsigned made = 0;
    size_t size = sizeof(made);
    if (mallctl("arenas.create", &made, &size, nullptr, 0) != 0) return 0u;
    apart_arena.store(made + 1, std::memory_order_release);
    return made + 1;
  }();
  if (apart == 0) return;
  // Nor may this work take blocks the thread cached from its own arena.
  (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  unsigned arena = apart - 1;
  size_t size = sizeof(before_);
  if (mallctl("thread.arena", &before_, &size, &arena, sizeof(arena)) == 0) {
    moved_ = true;
  }
#endif
}

ArenaApart::~ArenaApart() {
#if defined(ZORVIL_JEMALLOC)
  if (moved_) {
    // Blocks of the arena apart cached for this thread's next allocations
    // would end up among what stays.
    (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    (void)mallctl("thread.arena", nullptr, nullptr, &before_, sizeof(before_));
  }
#endif
}

void LetThreadCacheGo() {
#if defined(ZORVIL_JEMALLOC)
  (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
#endif
}

void ReturnFreedNow() { giveBack(); }

void ReturnFreedApart() {
#if defined(ZORVIL_JEMALLOC)
  const unsigned apart = apart_arena.load(std::memory_order_acquire);
  if (apart == 0) return;
  const std::string purge = "arena." + std::to_string(apart - 1) + ".purge";
  (void)mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
#endif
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
          giveBack();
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
