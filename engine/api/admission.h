// Turns for reads beside writes. Every read answer is worked out on a copy
// of the files, and sixteen of them at once take the processors and the
// allocator from the write they wait for; a write's turn on the library
// lock then lasts many times as long. While a write is in flight, at most
// a few reads are in at once, and they go in in the order they came; a
// write never waits here.
#ifndef ZORVIL_API_ADMISSION_H_
#define ZORVIL_API_ADMISSION_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvil::api::internal {

class admission {
 public:
  // `bound`: how many reads may be in beside a write (at least one).
  explicit admission(int64_t bound) : bound_(bound < 1 ? 1 : bound) {}
  admission(const admission&) = delete;
  admission& operator=(const admission&) = delete;

  // Held for one request; lets its turn go when it ends.
  class turn {
   public:
    turn(turn&& other) noexcept : of_(other.of_), write_(other.write_) {
      other.of_ = nullptr;
    }
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;
    turn& operator=(turn&&) = delete;
    ~turn();

   private:
    friend class admission;
    turn(admission* of, bool write) : of_(of), write_(write) {}
    admission* of_;
    bool write_;
  };

  // Waits while a write is in flight and the bound of reads is in, and
  // behind every read that came earlier.
  [[nodiscard]] turn read();
  // At once; reads that come while it is held go in within the bound.
  [[nodiscard]] turn write();

  // Reads waiting for their turn now.
  [[nodiscard]] int64_t waiting();

 private:
  void leave(bool write);

  const int64_t bound_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t reading_ = 0;
  int64_t writing_ = 0;
  uint64_t issued_ = 0;   // tickets handed to reads
  uint64_t entered_ = 0;  // reads gone in, in ticket order
};

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ADMISSION_H_
