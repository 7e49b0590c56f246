// The engine's use of the C library's allocator. Every request allocates
// and frees blocks the size of a library file, tens or hundreds of
// megabytes for a large library. Kept in the heap, the freed memory serves
// the next request without being faulted in page by page again; once the
// engine has been idle for a while it is handed back to the system.
#ifndef ZORVIL_HEAP_HEAP_H_
#define ZORVIL_HEAP_HEAP_H_

#include <cstdint>
#include <functional>

#include "absl/time/time.h"

namespace zorvil::heap {

// With glibc's allocator: large blocks and the memory freed at the top of
// the heap stay in the heap, and the threads share one arena (unless
// MALLOC_ARENA_MAX is set). jemalloc, where the engine links it, is set up
// before the first allocation. Call before anything allocates much.
void KeepFreedMemory();

// Hands the blocks the calling thread keeps cached for its next
// allocations back to the heap, where going back to the system when idle
// can reach their pages. For a thread that worked and is now waiting long;
// nothing to do with glibc's allocator, whose thread caches are small.
void LetThreadCacheGo();

// For a process that ends after the work in hand: from now on the calling
// thread and every thread that calls JoinSharedArena allocate from one
// arena, so that what one thread frees another's next allocation reuses
// instead of faulting in pages of its own arena. Nothing to do with glibc's
// allocator, whose threads share one arena already.
void ShareOneArena();

// Moves the calling thread to the shared arena once ShareOneArena was
// called; cheap when it was not. For threads that run others' work.
void JoinSharedArena();

// While it lives, the calling thread allocates from an arena kept apart
// from the others (one per process, made at the first use), then goes back
// to the one it had. For work whose memory is let go of together while
// what other threads allocate beside it stays: its pages go back to the
// system whole instead of staying as holes between theirs. Nothing to do
// with glibc's allocator, whose threads share one arena.
class ArenaApart {
 public:
  ArenaApart();
  ~ArenaApart();
  ArenaApart(const ArenaApart&) = delete;
  ArenaApart& operator=(const ArenaApart&) = delete;

 private:
  unsigned before_ = 0;
  bool moved_ = false;
};

// Hands the memory freed so far back to the system now. For a process that
// ends after its request, once it let go of a large part of what it read:
// kept, those pages would stay under everything the answer allocates next.
void ReturnFreedNow();

// The same of what the arena apart freed alone, when there is one: what
// the other arenas freed stays for their next allocations.
void ReturnFreedApart();

// Tells from the CPU time the process used in each tick when the memory
// kept after a burst of work should go back: after `quiet_ticks` quiet
// ticks in a row (each using less than `busy`) that follow a busy one.
class IdleWatch {
 public:
  IdleWatch(int quiet_ticks, absl::Duration busy)
      : quietTicks_(quiet_ticks), busy_(busy) {}

  // The CPU time of one tick; true when the memory should go back now.
  [[nodiscard]] bool Tick(absl::Duration cpu);

 private:
  int quietTicks_;
  absl::Duration busy_;
  int quiet_ = 0;
  bool worked_ = false;  // busy since the memory last went back
};

struct IdleOptions {
  absl::Duration Tick = absl::Seconds(1);
  int QuietTicks = 10;
  // A fifth of one core: an event stream's poll of a large library stays
  // under it, a read or write of one does not.
  absl::Duration Busy = absl::Milliseconds(200);
};

// Starts, once per process, a thread that hands the kept memory back to
// the system whenever an IdleWatch over those ticks says so.
void ReturnWhenIdle(IdleOptions options = {});

// Runs `forget` on every tick of that thread. It lets go of what the engine
// keeps between requests once that has gone unused long enough, and
// answers whether it let go of anything: the memory then goes back to the
// system at once, busy or not.
void OnEveryTick(std::function<bool()> forget);

// How many times that thread has handed memory back.
[[nodiscard]] int64_t Returns();

}  // namespace zorvil::heap

#endif  // ZORVIL_HEAP_HEAP_H_
