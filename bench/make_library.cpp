// Writes a generated library for whole-process runs: `make_library N DIR`
// puts DIR/tasks.jsonl and DIR/archive.jsonl of N live tasks (and about as
// many archived) and prints the ids of the open leaves, one a line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "library_gen.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_library TASKS DIR\n";
    return 2;
  }
  const int tasks = std::atoi(argv[1]);
  if (tasks < 1) {
    std::cerr << "make_library: TASKS must be a positive number\n";
    return 2;
  }
  const std::string dir = argv[2];
  const zorvil::bench::GeneratedLibrary lib = zorvil::bench::MakeLibrary(tasks);
  if (!writeFile(dir + "/tasks.jsonl", lib.Live) ||
      !writeFile(dir + "/archive.jsonl", lib.Archive)) {
    std::cerr << "make_library: cannot write into " << dir << "\n";
    return 1;
  }
  std::string ids;
  for (const std::string& id : lib.OpenLeafIDs) ids += id + "\n";
  std::fwrite(ids.data(), 1, ids.size(), stdout);
  return 0;
}
