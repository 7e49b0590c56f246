// Work that others wait for goes first on the pool.
#ifndef ZORVIL_POOL_AHEAD_H_
#define ZORVIL_POOL_AHEAD_H_

namespace zorvil::pool {

// While one is alive on a thread, the work that thread offers the pool,
// and the work offered from inside that work, is taken before work
// offered without one: a writer holding the library lock gets the pool
// threads before the readers that wait for it.
class Ahead {
 public:
  Ahead();
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
};

}  // namespace zorvil::pool

#endif  // ZORVIL_POOL_AHEAD_H_
