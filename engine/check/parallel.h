// Spreading the per-record work of a whole-file pass over a few threads.
// The work of one record must not touch that of another.
#ifndef ZORVIL_CHECK_PARALLEL_H_
#define ZORVIL_CHECK_PARALLEL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zorvil::check {

// Runs body(k) exactly once for every k below n, on up to eight threads
// when n is large enough to pay for them, else on the calling thread.
template <typename Body>
void ParallelFor(size_t n, Body body) {
  constexpr size_t kPerThread = 512;
  constexpr size_t kChunk = 64;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, 8, n / kPerThread});
  if (threads < 2) {
    for (size_t k = 0; k < n; ++k) body(k);
    return;
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (;;) {
      const size_t from = next.fetch_add(kChunk);
      if (from >= n) return;
      for (size_t k = from; k < std::min(n, from + kChunk); ++k) body(k);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    // Chunks are taken, not assigned: without another thread the work is
    // done by fewer.
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace zorvil::check

#endif  // ZORVIL_CHECK_PARALLEL_H_
