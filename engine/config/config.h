// Where the library lives and how the engine behaves, from three layers:
// environment variables, the configuration file and built-in defaults.
// Resolved once at start; bad values never stop the engine.
#ifndef ZORVIL_CONFIG_CONFIG_H_
#define ZORVIL_CONFIG_CONFIG_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "determinism/env.h"
#include "record/delegation.h"

namespace zorvil::config {

struct Paths {
  bool Configured = false;
  std::string Org;
  std::string Archive;
  std::string Memory;
  int64_t UrgentDays = 3;
  int64_t MaxDepth = 4;
  std::string Theme = "default";
  std::map<std::string, std::string> Colors;
  bool Mouse = true;
  std::string Timezone;
  int TimeFormat = 12;
  bool TimezoneFallbackWarning = false;
  std::string DateOrder = "mdy";
  std::vector<std::string> DelegationModes;
  std::vector<std::string> DelegationAgents;
  std::map<std::string, std::string> Links;
  std::map<std::string, std::string> LinkSystems;
  std::vector<std::string> DocLinkPatterns;
  std::string Hostname;
  std::string HostContext;
  std::string HostContextSource;
  std::map<std::string, std::string> HostContexts;
  std::map<std::string, bool> PromptFacts;
  // Where each main value came from ("ZORVIL_DIR env", "config file", ...).
  std::map<std::string, std::string> Sources;
  std::string ConfigFile;
  // Lines for the caller to print.
  std::vector<std::string> Warnings;

  // The delegation mode vocabulary (the default one when the list is empty).
  record::ModeSet Modes() const;
};

Paths Resolve(const determinism::Env& env);

// The configuration file: $XDG_CONFIG_HOME/zorvil/config, by default
// ~/.config/zorvil/config.
std::string ConfigFile(const determinism::Env& env);

// The variable's value, or the home directory joined with `fallback`; either
// way expanded.
std::string XDGBase(const determinism::Env& env, std::string_view variable,
                    const std::vector<std::string>& fallback);

// "~" and "~/..." under the home directory, relative paths under the working
// directory, then cleaned.
std::string ExpandPath(std::string_view path, const determinism::Env& env);

}  // namespace zorvil::config

#endif  // ZORVIL_CONFIG_CONFIG_H_
