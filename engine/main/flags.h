// The command line of zorvil-api: flags with one or two dashes, a value
// after "=" or as the next argument (switches only after "="), parsing
// stopping at the first argument that is not a flag or after "--".
#ifndef ZORVIL_MAIN_FLAGS_H_
#define ZORVIL_MAIN_FLAGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zorvil::main {

struct Flags {
  std::string Bind = "127.0.0.1";
  int64_t Port = 4747;
  bool PathsJSON = false;
  bool Stdio = false;
  bool Version = false;
  std::vector<std::string> Positional;  // what is left after the flags
};

struct ParsedFlags {
  enum class Outcome { kOK, kHelp, kError };
  Outcome Result = Outcome::kOK;
  Flags Values;
  std::string Error;  // the parser's error line
};

[[nodiscard]] ParsedFlags ParseFlags(const std::vector<std::string>& args);

// The usage line and the listing of the flags, ending in a newline.
std::string Usage();

}  // namespace zorvil::main

#endif  // ZORVIL_MAIN_FLAGS_H_
