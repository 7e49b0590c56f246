/*
 * Works out absolute paths from an Env: XDGBase picks the variable or the home fallback,
 * ExpandPath resolves the result, and ConfigFile appends its fixed names to that.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "atomic/path.h"
#include "config/config.h"

namespace zorvil::config {
namespace {

// HOME, else the user's home directory from the system, else "".
std::string home(const determinism::Env& env) {
  std::string h = env.Get("HOME");
  if (!h.empty()) return h;
  // The strings in `pw` point into this buffer, so it must live until pw_dir is copied into the
  // returned string.
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A user without an entry gives a zero return with `found` still null, so both are checked.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

std::string ExpandPath(std::string_view path, const determinism::Env& env) {
  std::string p(path);
  if (path == "~") {
    p = home(env);
  } else if (path.substr(0, 2) == "~/") {
    p = atomic::Join(home(env), path.substr(2));
  }
  return atomic::Absolute(p);
}

std::string XDGBase(const determinism::Env& env, std::string_view variable,
                    const std::vector<std::string>& fallback) {
  std::string value = env.Get(variable);
  if (value.empty()) {
    value = home(env);
    for (const std::string& element : fallback) {
      value = atomic::Join(value, element);
    }
  }
  return ExpandPath(value, env);
}

std::string ConfigFile(const determinism::Env& env) {
  return atomic::Join(
      atomic::Join(XDGBase(env, "XDG_CONFIG_HOME", {".config"}), "zorvil"),
      "config");
}

}  // namespace zorvil::config
