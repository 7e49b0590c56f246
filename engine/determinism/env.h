// The process environment, read once, and passed to every settings lookup so
// tests can hand in a fixed one.
#ifndef ZORVIL_DETERMINISM_ENV_H_
#define ZORVIL_DETERMINISM_ENV_H_

#include <map>
#include <string>
#include <string_view>

namespace zorvil::determinism {

class Env {
 public:
  Env() = default;
  explicit Env(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  // The value, or "" when the name is absent.
  std::string Get(std::string_view name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  }
  bool Has(std::string_view name) const { return vars_.count(name) != 0; }
  void Set(std::string name, std::string value) {
    vars_[std::move(name)] = std::move(value);
  }
  const std::map<std::string, std::string, std::less<>>& vars() const {
    return vars_;
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// The environment of this process. Entries without "=" or with an empty name
// are skipped; a later entry for a name replaces an earlier one.
Env OSEnv();

// `text` without surrounding Unicode white space, as every setting is read.
std::string_view TrimSpace(std::string_view text);

}  // namespace zorvil::determinism

#endif  // ZORVIL_DETERMINISM_ENV_H_
