#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heap/heap.h"
#include "main/run.h"

int main(int argc, char** argv) {
  // Measured at 100,000 tasks: with the library-sized blocks kept in the
  // heap a changeset takes about a fifth less CPU time, an undo a seventh
  // less, and a commit's peak resident memory is no higher; with the freed
  // memory kept too, a snapshot answer takes about a third less time at
  // 10,000 tasks and a fifth less at 100,000, for a peak about a seventh
  // higher; what is kept goes back once the engine is idle.
  zorvil::heap::KeepFreedMemory();
  zorvil::heap::ReturnWhenIdle();
  const int code =
      zorvil::main::run(std::vector<std::string>(argv + 1, argv + argc));
  // Threads still serving at the end of a shutdown are not waited for.
  std::fflush(nullptr);
  std::_Exit(code);
}
