// Linked into every benchmark of the engine's packages: the allocator is set
// as zorvil-api's entry sets it (engine/main/main.cpp), before any benchmark
// allocates, so that the figures are the program's.
#include "heap/heap.h"

namespace {

const bool engineAllocator = [] {
  zorvil::heap::KeepFreedMemory();
  zorvil::heap::ReturnWhenIdle();
  return true;
}();

}  // namespace
