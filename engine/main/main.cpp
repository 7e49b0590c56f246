#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/run.h"

int main(int argc, char** argv) {
  const int code =
      zorvil::main::run(std::vector<std::string>(argv + 1, argv + argc));
  // Threads still serving at the end of a shutdown are not waited for.
  std::fflush(nullptr);
  std::_Exit(code);
}
