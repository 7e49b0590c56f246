// Work done ahead for later calls, which a process that is about to end
// can leave undone.
#ifndef ZORVIL_POOL_SPARE_H_
#define ZORVIL_POOL_SPARE_H_

#include <functional>

namespace zorvil::pool {

// Detach for work that only later calls gain from, such as working out
// ahead what the next write will ask; dropped once SkipSpareWork was
// called.
void DetachSpare(std::function<void()> job);
// From now on no later call will ask for spare work: a process that knows
// it ends after its current task says so.
void SkipSpareWork();
// Whether SkipSpareWork was called: what is kept only for later calls need
// not be kept either.
bool SpareWorkSkipped();

}  // namespace zorvil::pool

#endif  // ZORVIL_POOL_SPARE_H_
