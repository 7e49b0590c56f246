// Linked into every benchmark of the engine's packages: the allocator is set
// as zorvil-api's entry sets it (engine/main/main.cpp), before any benchmark
// allocates, so that the figures are the program's.
#include <malloc.h>

namespace {

const bool engineAllocator = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  return true;
}();

}  // namespace
