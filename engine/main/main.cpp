#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/run.h"

int main(int argc, char** argv) {
  // Every write allocates and frees blocks the size of a library file, tens
  // of megabytes for a large library. Past glibc's mapping threshold each is
  // mapped afresh and faulted in page by page; kept in the heap, freed blocks
  // are reused. Measured with bench_store at 100,000 tasks: a changeset takes
  // about a fifth less CPU time, an undo a seventh less, and a commit's peak
  // resident memory is no higher (4.3 against 4.9 times the files' bytes).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  const int code =
      zorvil::main::run(std::vector<std::string>(argv + 1, argv + argc));
  // Threads still serving at the end of a shutdown are not waited for.
  std::fflush(nullptr);
  std::_Exit(code);
}
