/*
 * Copies the process's environ block into an Env and trims setting text with the json library's
 * Unicode trimmer.
 */
#include "determinism/env.h"

#include "json/text.h"

extern char** environ;

namespace zorvil::determinism {

Env OSEnv() {
  Env env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Splits at the first "=", so "A=b=c" gives A the value "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.Set(std::string(entry.substr(0, eq)),
            std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::string_view TrimSpace(std::string_view text) {
  return json::TrimUnicodeSpace(text);
}

}  // namespace zorvil::determinism
