/*
 * One process-wide flag gates spare jobs: once it is set, DetachSpare returns and the job is
 * destroyed unrun, otherwise it goes to Detach.
 */
#include "pool/spare.h"

#include <atomic>
#include <functional>
#include <utility>

#include "pool/pool.h"

namespace zorvil::pool {
namespace {

std::atomic<bool> skip_spare{false};

}  // namespace

void DetachSpare(std::function<void()> job) {
  if (skip_spare.load(std::memory_order_relaxed)) return;
  Detach(std::move(job));
}

void SkipSpareWork() { skip_spare.store(true, std::memory_order_relaxed); }

bool SpareWorkSkipped() { return skip_spare.load(std::memory_order_relaxed); }

}  // namespace zorvil::pool
