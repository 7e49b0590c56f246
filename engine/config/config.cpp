/*
 * Works out the program's settings from environment variables, a configuration file and defaults,
 * and records under Sources where values came from. Resolve reads the file once through parseFile,
 * which keeps the values that assign accepts, and then settles each setting in turn, mostly with
 * pick: variable first, file second, default last. Some settings build on earlier ones, so the
 * order in Resolve matters: the directory comes before the task and archive files, and the task
 * file before the memory file. An unusable value is passed over rather than stopping the program;
 * time zone and delegation candidates refused while picking leave a warning.
 */
#include "config/config.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "atomic/path.h"
#include "determinism/clock.h"
#include "files/files.h"
#include "json/quote.h"
#include "re2/re2.h"
#include "timezones/timezones.h"

namespace zorvil::config {
namespace {

using determinism::Env;
using determinism::TrimSpace;

// A setting and where it came from.
template <typename T>
struct Picked {
  T Value;
  // Also steers the code: Resolve compares it with "default" to see that neither the variable nor
  // the file gave a value, so that word must match the one pick returns.
  std::string Source;
};

// The configuration file's values; absent when not given or invalid.
struct fileConfig {
  // An absent value is what lets pick go on to the default, so a refused value must stay absent
  // and not become zero or empty.
  std::optional<std::string> Dir, File, Archive, Memory;
  std::optional<int64_t> UrgentDays, MaxDepth;
  std::optional<int> TimeFormat;
  std::optional<std::string> Theme;
  std::optional<bool> Mouse;
  std::optional<std::string> Timezone, DateOrder;
  // Kept as raw text, unlike the numbers and switches, so that pickList can parse it later and
  // report why it was refused.
  std::optional<std::string> DelegationModes, DelegationAgents;
  std::optional<std::string> DocLinkPatterns;
  std::map<std::string, std::string> Colors, Links, Systems, HostContexts;
  std::map<std::string, bool> Prompts;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  absl::AsciiStrToLower(&out);
  return out;
}

// Unicode white space, read rune by rune.
bool SpaceAt(std::string_view text, size_t i, int* len) {
  char32_t r;
  *len = json::NextRune(text, i, &r);
  // Bytes that form no character count as one non-space byte. The length is thus at least 1, which
  // the loops in CutComment and Fields need in order to advance.
  if (*len == 0) {
    *len = 1;
    return false;
  }
  return json::IsUnicodeSpace(r);
}

std::optional<bool> parseOnOff(std::string_view text) {
  const std::string v = Lower(TrimSpace(text));
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return std::nullopt;
}

// Narrower than parseOnOff: "yes" and "no" are not accepted here.
std::optional<bool> parsePromptToggle(std::string_view text) {
  const std::string v = Lower(TrimSpace(text));
  if (v == "1" || v == "on" || v == "true") return true;
  if (v == "0" || v == "off" || v == "false") return false;
  return std::nullopt;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  std::string digits;
  for (char c : TrimSpace(text)) {
    // Underscores are dropped wherever they stand, so "1_000" reads as 1000.
    if (c != '_') digits.push_back(c);
  }
  // The comparison gives 0 or 1, the number of sign characters to step over. An empty text, "_" or
  // a lone "+" then has no digits left and is refused.
  size_t start = !digits.empty() && (digits[0] == '+' || digits[0] == '-');
  if (start == digits.size()) return std::nullopt;
  for (size_t i = start; i < digits.size(); ++i) {
    if (!absl::ascii_isdigit(digits[i])) return std::nullopt;
  }
  int64_t v;
  // The text is known to be a sign and digits by now, so a failure here means the number does not
  // fit in 64 bits.
  if (!absl::SimpleAtoi(digits, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> normalizeContext(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  // Adds the "@" when it is missing: "home" and "@home" both give "@home". A bare "@" or a name
  // with white space inside is refused.
  std::string ctx =
      absl::StrCat(trimmed.substr(0, 1) == "@" ? "" : "@",
                   absl::string_view(trimmed.data(), trimmed.size()));
  if (ctx == "@" || ctx.find_first_of(" \t\n\v\f\r") != std::string::npos) {
    return std::nullopt;
  }
  return ctx;
}

// The text is compared untrimmed. File values arrive trimmed, but a variable set to " 24" does not
// match and falls through to the next source.
std::optional<std::string> timeFormatWord(std::string_view text) {
  if (text == "12" || text == "24") return std::string(text);
  return std::nullopt;
}

std::optional<std::string> dateOrderWord(std::string_view text) {
  std::string v = Lower(text);
  if (v == "mdy" || v == "dmy") return v;
  return std::nullopt;
}

const RE2& NamePattern() {
  // Built on first use and deliberately left allocated, so the reference stays valid until the
  // process ends.
  static const RE2* re = new RE2(R"(\A[a-z][a-z0-9_-]*\z)");
  return *re;
}

const RE2& HostPattern() {
  static const RE2* re = new RE2(R"(\A[A-Za-z0-9][A-Za-z0-9._-]*\z)");
  return *re;
}

bool ValidName(std::string_view name) {
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()),
                        NamePattern());
}

// The text after `prefix` when `key` starts with it.
std::optional<std::string_view> After(std::string_view key,
                                      std::string_view prefix) {
  // A key equal to the prefix gives an empty rest, not an absent one, so callers must refuse the
  // empty name themselves.
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  return key.substr(prefix.size());
}

// Stores one line of the file. An unknown key or a refused value changes nothing, so with
// "max_depth = 3" followed by "max_depth = 0" the 3 stands, while a later valid line replaces an
// earlier one.
void assign(fileConfig& f, std::string_view key, const std::string& value,
            const Env& env) {
  if (key == "dir") {
    f.Dir = ExpandPath(value, env);
  } else if (key == "file") {
    f.File = ExpandPath(value, env);
  } else if (key == "archive") {
    f.Archive = ExpandPath(value, env);
  } else if (key == "memory") {
    f.Memory = ExpandPath(value, env);
  } else if (key == "urgent_days") {
    if (auto v = parseInteger(value); v && *v >= 0) f.UrgentDays = v;
  } else if (key == "max_depth") {
    if (auto v = parseInteger(value); v && *v >= 1) f.MaxDepth = v;
  } else if (key == "time_format") {
    if (auto v = timeFormatWord(value)) f.TimeFormat = (*v == "24" ? 24 : 12);
  } else if (key == "theme") {
    f.Theme = value;
  } else if (key == "mouse") {
    if (auto v = parseOnOff(value)) f.Mouse = v;
  } else if (key == "timezone") {
    // What the lookup returns is stored, not the spelling in the file.
    if (absl::StatusOr<std::string> zone = timezones::Get(value); zone.ok()) {
      f.Timezone = *zone;
    }
  } else if (key == "date_order") {
    if (auto v = dateOrderWord(value)) f.DateOrder = v;
  } else if (key == "delegation_modes") {
    f.DelegationModes = value;
  } else if (key == "delegation_agents") {
    f.DelegationAgents = value;
  } else if (key == "doc_link_patterns") {
    f.DocLinkPatterns = value;
  } else if (auto name = After(key, "color."); name && !name->empty()) {
    // Any non-empty name will do for a colour; links, systems and prompts must match NamePattern.
    f.Colors[std::string(*name)] = value;
  } else if (auto name = After(key, "link."); name && ValidName(*name)) {
    f.Links[std::string(*name)] = value;
  } else if (auto name = After(key, "system."); name && ValidName(*name)) {
    f.Systems[std::string(*name)] = value;
  } else if (auto name = After(key, "prompt."); name && ValidName(*name)) {
    if (auto v = parsePromptToggle(value)) f.Prompts[std::string(*name)] = *v;
  } else if (auto host = After(key, "host_context.");
             host &&
             RE2::FullMatch(re2::StringPiece(host->data(), host->size()),
                            HostPattern())) {
    // The host name is stored in lower case because pickHostContext looks it up that way.
    if (auto ctx = normalizeContext(value)) f.HostContexts[Lower(*host)] = *ctx;
  }
}

// Cuts a trailing comment: from the first white space followed by "#".
std::string_view CutComment(std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    int len;
    // The "#" must follow white space directly: "a # b" becomes "a", while "a#b" stays whole.
    if (SpaceAt(value, i, &len) && i + len < value.size() &&
        value[i + len] == '#') {
      return TrimSpace(value.substr(0, i));
    }
    i += len;
  }
  return value;
}

fileConfig parseFile(std::string_view text, const Env& env) {
  fileConfig f;
  size_t start = 0;
  // The bound includes text.size(), and setting `start` one past the line's end is what finishes
  // the loop after a last line without a line break.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The first "=" splits the line, so a value may contain further ones.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimSpace(line.substr(0, eq));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // Colour values may have "#" after a space as part of the value, so they are not cut. The bare
    // key "color." names no colour and gets no exception.
    if (!(key.substr(0, 6) == "color." && key.size() > 6)) {
      value = CutComment(value);
    }
    // An empty value counts as not given, also when it became empty by cutting a comment.
    if (value.empty()) continue;
    assign(f, key, std::string(value), env);
  }
  return f;
}

std::string ReadConfig(const std::string& path) {
  absl::StatusOr<std::string> bytes = files::ReadFile(path);
  // A file that is missing or cannot be read gives an empty text and so the same result as an
  // empty file, without a warning.
  return bytes.ok() ? *std::move(bytes) : std::string();
}

std::string EnvLabel(std::string_view name) {
  return absl::StrCat(absl::string_view(name.data(), name.size()), " env");
}

// The first of: the variable parsed by `parse`, the file's value, the default.
template <typename T, typename Parse>
Picked<T> pick(const Env& env, std::string_view var, Parse parse,
               const std::optional<T>& file_value, T fallback) {
  const std::string raw = env.Get(var);
  // An empty variable counts as unset. One that `parse` refuses is passed over silently: with
  // ZORVIL_MAX_DEPTH=0 the depth comes from the file, or is 4.
  if (!raw.empty()) {
    if (std::optional<T> v = parse(raw)) return {*v, EnvLabel(var)};
  }
  if (file_value.has_value()) return {*file_value, "config file"};
  return {std::move(fallback), "default"};
}

// Accepts any text, so that pick can serve settings that have no rule of their own.
std::optional<std::string> Raw(const std::string& text) { return text; }

// Candidate lists of the delegation settings: the variable, then the file,
// each only when not blank.
std::vector<std::pair<std::string, std::string>> ListCandidates(
    const Env& env, std::string_view var,
    const std::optional<std::string>& file_value) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string raw = env.Get(var);
  if (!TrimSpace(raw).empty()) out.emplace_back(raw, EnvLabel(var));
  if (file_value.has_value() && !TrimSpace(*file_value).empty()) {
    out.emplace_back(*file_value, "config file");
  }
  return out;
}

void pickTimezone(const Env& env, const fileConfig& f, Paths& p) {
  std::vector<std::pair<std::string, std::string>> candidates;
  const std::string raw = env.Get("ZORVIL_TIMEZONE");
  if (!raw.empty()) candidates.emplace_back(raw, "ZORVIL_TIMEZONE env");
  if (f.Timezone.has_value())
    candidates.emplace_back(*f.Timezone, "config file");
  for (const auto& [value, label] : candidates) {
    // The first candidate that names a known zone wins, and each one refused before it leaves a
    // warning. When none is left, the system's zone is detected below.
    absl::StatusOr<std::string> zone = timezones::Get(value);
    if (zone.ok()) {
      p.Timezone = *zone;
      p.Sources["timezone"] = label;
      return;
    }
    p.Warnings.push_back(
        absl::StrFormat("zorvil: ignoring invalid time zone %s from %s",
                        json::GoQuote(value), label));
  }
  timezones::Detection d = timezones::Detect(env.Get("TZ"), "/etc/localtime");
  p.Timezone = d.ID;
  p.Sources["timezone"] = d.Source;
  p.TimezoneFallbackWarning = d.Fallback;
}

// The first candidate list that `parse` accepts, and the refused ones before
// it with their reasons.
struct ListPick {
  std::vector<std::string> Names;
  std::string Source = "default";
  // Holds just the candidates tried before the accepted one; later ones are not parsed.
  std::vector<std::pair<std::string, std::string>> Refused;  // label, reason
};

ListPick pickList(const Env& env, std::string_view var,
                  const std::optional<std::string>& file_value,
                  record::NameList (*parse)(std::string_view)) {
  ListPick pick;
  for (const auto& [text, label] : ListCandidates(env, var, file_value)) {
    record::NameList list = parse(text);
    // An empty message is the sign of success, so a parser must give a reason whenever it refuses
    // a list.
    if (list.Message.empty()) {
      pick.Names = std::move(list.Names);
      pick.Source = label;
      break;
    }
    pick.Refused.emplace_back(label, std::move(list.Message));
  }
  return pick;
}

void pickDelegationModes(const Env& env, const fileConfig& f, Paths& p) {
  ListPick pick = pickList(env, "ZORVIL_DELEGATION_MODES", f.DelegationModes,
                           record::ParseModeList);
  // The default modes come in when no candidate was accepted, which the untouched "default" label
  // shows. Moving Names out leaves Source and Refused intact for the lines below.
  p.DelegationModes = pick.Source == "default"
                          ? record::DefaultModeSet().Modes()
                          : std::move(pick.Names);
  p.Sources["delegation_modes"] = pick.Source;
  // Joined after the choice is made, so the warnings name the modes really in force.
  const std::string used = absl::StrJoin(p.DelegationModes, "/");
  for (const auto& [label, reason] : pick.Refused) {
    p.Warnings.push_back(absl::StrFormat(
        "zorvil: ignoring delegation_modes from %s (%s); using %s", label,
        reason, used));
  }
}

void pickDelegationAgents(const Env& env, const fileConfig& f, Paths& p) {
  ListPick pick = pickList(env, "ZORVIL_DELEGATION_AGENTS", f.DelegationAgents,
                           record::ParseAgentList);
  // With no accepted list this stays empty; unlike the modes, agents have no default set to fall
  // back on.
  p.DelegationAgents = std::move(pick.Names);
  p.Sources["delegation_agents"] = pick.Source;
  for (const auto& [label, reason] : pick.Refused) {
    p.Warnings.push_back(absl::StrFormat(
        "zorvil: ignoring delegation_agents from %s (%s)", label, reason));
  }
}

void pickHostContext(const Env& env, const fileConfig& f, Paths& p) {
  const std::string reported = determinism::Hostname(env)();
  const std::string host(TrimSpace(reported));
  // Without a host name there is nothing to look up, and the host fields of `p` keep their initial
  // values.
  if (host.empty()) return;
  p.Hostname = host;
  const std::string full = Lower(host);
  // Without a dot, find gives npos and this is the whole name. For "Box.Lan" the lookups are
  // "box.lan" and then "box", so an entry for the full name beats one for the short name.
  const std::string first = full.substr(0, full.find('.'));
  for (const std::string* candidate : {&full, &first}) {
    // Compares addresses to tell which candidate this is; a name without a dot need not be looked
    // up twice.
    if (candidate == &first && first == full) break;
    auto it = f.HostContexts.find(*candidate);
    if (it != f.HostContexts.end()) {
      p.HostContext = it->second;
      p.HostContextSource = "host_context." + *candidate;
      return;
    }
  }
}

// Split at runs of Unicode white space.
std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> out;
  // npos means that no field is open; otherwise this is where the current one starts. A run of
  // spaces therefore yields no empty fields.
  size_t begin = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    int len;
    const bool space = SpaceAt(text, i, &len);
    if (space && begin != std::string_view::npos) {
      out.emplace_back(text.substr(begin, i - begin));
      begin = std::string_view::npos;
    } else if (!space && begin == std::string_view::npos) {
      begin = i;
    }
    i += len;
  }
  // The last field has no white space after it to close it in the loop.
  if (begin != std::string_view::npos) out.emplace_back(text.substr(begin));
  return out;
}

}  // namespace

record::ModeSet Paths::Modes() const {
  // An empty list stands for the default modes, so a Paths that has not been through Resolve still
  // gives a usable set.
  if (DelegationModes.empty()) return record::DefaultModeSet();
  return record::ModeSet(DelegationModes);
}

Paths Resolve(const Env& env) {
  Paths p;
  p.ConfigFile = ConfigFile(env);
  const fileConfig f = parseFile(ReadConfig(p.ConfigFile), env);

  // A directory from the variable is still unexpanded here; libraryFile expands it after joining
  // the file name.
  const Picked<std::string> dir =
      pick<std::string>(env, "ZORVIL_DIR", Raw, f.Dir, ".");
  const auto expanded = [&](const std::string& raw) {
    return std::optional<std::string>(ExpandPath(raw, env));
  };
  auto libraryFile = [&](std::string_view var,
                         const std::optional<std::string>& file_value,
                         std::string_view name, std::string_view key) {
    Picked<std::string> v =
        pick<std::string>(env, var, expanded, file_value, "");
    // When the file has no setting of its own it lies in the directory and takes over the
    // directory's source, so with just ZORVIL_DIR set the label is "ZORVIL_DIR env".
    if (v.Source == "default") {
      v = {ExpandPath(atomic::Join(dir.Value, name), env), dir.Source};
    }
    p.Sources[std::string(key)] = v.Source;
    return v.Value;
  };
  p.Org = libraryFile("ZORVIL_FILE", f.File, "tasks.jsonl", "org");
  p.Archive =
      libraryFile("ZORVIL_ARCHIVE", f.Archive, "archive.jsonl", "archive");

  Picked<std::string> memory =
      pick<std::string>(env, "ZORVIL_MEMORY", expanded, f.Memory, "");
  // The fallback follows the task file and not the directory setting, so p.Org must be settled
  // first. The label is fixed text and does not change when the task file has another name.
  if (memory.Source == "default") {
    memory = {
        ExpandPath(atomic::Join(atomic::Dir(p.Org), "agent-memory.md"), env),
        "beside tasks.jsonl"};
  }
  p.Memory = memory.Value;
  p.Sources["memory"] = memory.Source;

  const auto atLeast = [](int64_t min) {
    return [min](const std::string& raw) -> std::optional<int64_t> {
      std::optional<int64_t> v = parseInteger(raw);
      // A number below the minimum is treated like no number, so pick moves on to the file. The
      // minimums match those in assign, 0 for urgent days and 1 for depth.
      if (v && *v >= min) return v;
      return std::nullopt;
    };
  };
  Picked<int64_t> urgent =
      pick<int64_t>(env, "ZORVIL_URGENT_DAYS", atLeast(0), f.UrgentDays, 3);
  p.UrgentDays = urgent.Value;
  p.Sources["urgent_days"] = urgent.Source;
  Picked<int64_t> depth =
      pick<int64_t>(env, "ZORVIL_MAX_DEPTH", atLeast(1), f.MaxDepth, 4);
  p.MaxDepth = depth.Value;
  p.Sources["max_depth"] = depth.Source;

  Picked<std::string> theme =
      pick<std::string>(env, "ZORVIL_THEME", Raw, f.Theme, "default");
  // NO_COLOR replaces just the default: a theme from the variable or the file wins over it. Any
  // non-empty value counts, even "0".
  if (theme.Source == "default" && !env.Get("NO_COLOR").empty()) {
    theme = {"mono", "NO_COLOR env"};
  }
  p.Theme = theme.Value;
  p.Sources["theme"] = theme.Source;

  Picked<bool> mouse =
      pick<bool>(env, "ZORVIL_MOUSE", parseOnOff, f.Mouse, true);
  p.Mouse = mouse.Value;
  p.Sources["mouse"] = mouse.Source;

  pickTimezone(env, f, p);

  Picked<int> clock = pick<int>(
      env, "ZORVIL_TIME_FORMAT",
      [](const std::string& raw) -> std::optional<int> {
        if (auto v = timeFormatWord(raw)) return *v == "24" ? 24 : 12;
        return std::nullopt;
      },
      f.TimeFormat, 12);
  p.TimeFormat = clock.Value;
  p.Sources["time_format"] = clock.Source;

  Picked<std::string> order = pick<std::string>(
      env, "ZORVIL_DATE_ORDER", dateOrderWord, f.DateOrder, "mdy");
  p.DateOrder = order.Value;
  p.Sources["date_order"] = order.Source;

  pickDelegationModes(env, f, p);
  pickDelegationAgents(env, f, p);
  pickHostContext(env, f, p);

  if (f.DocLinkPatterns.has_value()) {
    // These patterns come from the file alone; there is no variable for them.
    p.DocLinkPatterns = Fields(*f.DocLinkPatterns);
  }
  for (const char* fact : {"datetime", "hostname"}) {
    auto it = f.Prompts.find(fact);
    // A fact is on unless the file turns it off. Only the two names listed here reach the result,
    // whatever other prompt keys the file has.
    p.PromptFacts[fact] = it == f.Prompts.end() || it->second;
  }
  p.Colors = f.Colors;
  p.Links = f.Links;
  p.LinkSystems = f.Systems;
  p.HostContexts = f.HostContexts;

  const bool dir_set = !env.Get("ZORVIL_DIR").empty() || f.Dir.has_value();
  const bool file_set = !env.Get("ZORVIL_FILE").empty() || f.File.has_value();
  const bool archive_set =
      !env.Get("ZORVIL_ARCHIVE").empty() || f.Archive.has_value();
  // A directory is enough by itself; otherwise both files must be named, each by variable or file.
  // This looks at whether a value was given, so ZORVIL_FILE together with an archive line in the
  // file counts.
  p.Configured = dir_set || (file_set && archive_set);
  return p;
}

}  // namespace zorvil::config
