// The library index, the import-stamp lines and the small tests shared by
// planning, building and filling.
#include "importer/plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "journal/journal.h"
#include "outline/outline.h"

namespace zorvil::importer {
namespace {

// Bounds the walks up through parents, so that a loop of parents ends as well.
constexpr int kMaxChain = 1000;
// These pieces both write and read the stamp lines. Changing one would stop lines already in a
// library from being recognised.
constexpr std::string_view kImported = "Imported [";
constexpr std::string_view kFrom = "] from ";
constexpr std::string_view kSource = " (source ";
constexpr std::string_view kContainerWords =
    " as a container, with its title only";

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lowerHex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }
bool lowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// A missing parent and one that reads null or false count alike as top level.
bool topLevel(const record::Record& r) {
  auto parent = r.Get("parent");
  return !parent || *parent == "null" || *parent == "false";
}

// "Imported [YYYY-MM-DD] from " and the format name; what follows it is
// left in rest.
std::optional<std::string> stampHead(std::string_view line,
                                     std::string_view& rest) {
  // rest is set on success alone. For "Imported [2025-01-31] from csv." the result is "csv" and
  // rest is ".".
  if (!line.starts_with(kImported)) return std::nullopt;
  line.remove_prefix(kImported.size());
  if (line.size() < 10) return std::nullopt;
  // Checks the shape of the date and not its value, so 2025-99-99 passes.
  for (int i = 0; i < 10; ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? line[i] != '-' : !digit(line[i])) return std::nullopt;
  }
  line.remove_prefix(10);
  if (!line.starts_with(kFrom)) return std::nullopt;
  line.remove_prefix(kFrom.size());
  size_t n = 0;
  while (n < line.size() && lowerLetter(line[n])) ++n;
  // The name is a run of small letters; a digit or space ends it and stays in rest.
  if (n == 0) return std::nullopt;
  std::string format(line.substr(0, n));
  rest = line.substr(n);
  return format;
}

// " (source " and 16 hex digits and ")"; what follows it is left in rest.
std::optional<std::string> sourcePart(std::string_view& rest) {
  // rest moves on when the whole part matches and is otherwise left as it was.
  if (!rest.starts_with(kSource)) return std::nullopt;
  std::string_view s = rest.substr(kSource.size());
  // Sixteen digits and the closing bracket, checked before they are indexed.
  if (s.size() < 17) return std::nullopt;
  for (int i = 0; i < 16; ++i) {
    if (!lowerHex(s[i])) return std::nullopt;
  }
  if (s[16] != ')') return std::nullopt;
  std::string key(s.substr(0, 16));
  rest = s.substr(17);
  return key;
}

std::string timeObject(const When& value) {
  std::string out = "{\"local\":" + record::RawString(value.Time);
  // Without a timezone the key is left out, not written as an empty text.
  if (!value.Timezone.empty()) {
    out += ",\"timezone\":" + record::RawString(value.Timezone);
  }
  out.push_back('}');
  return out;
}

}  // namespace

// ---- The library index ----

std::string titleKey(bool section, std::string_view title) {
  std::string key;
  normalTitleKey(section, internal::normalTitle(title), key);
  return key;
}

// The zero byte parts the kind from the title, so a task and a section of the same name get
// different keys. The title must already be normalised and must not be a view into out, which is
// overwritten first. Callers can reuse out as a buffer.
void normalTitleKey(bool section, std::string_view normal, std::string& out) {
  out.assign(section ? "section" : "task");
  out.push_back('\0');
  out.append(normal);
}

// Uses try_emplace throughout, so the first record with a given id, title or source key wins over
// later ones. ByID points into live, which has to stay in place for as long as the index is used.
library indexLibrary(const std::vector<record::Record>& live,
                     const std::vector<record::Record>& archive) {
  library index;
  const std::string root = outline::RootID(live);
  const outline::KindMap kinds = outline::Kinds(live, root);
  for (const record::Record& r : live) {
    const std::string type = r.String("type");
    if (type != "task" && type != "section") continue;
    const std::string id = r.String("id");
    if (id.empty()) continue;
    index.ByID.try_emplace(id, &r);
    const bool section = type == "section";
    // A closed section can still be found by id, but not by title. Closed tasks are still entered
    // under their parent.
    if (section && closedRecord(r)) continue;
    index.Children[r.String("parent")].try_emplace(
        titleKey(section, r.String("title")), id);
    // What follows collects sections that can be found by name anywhere: those at top level and
    // those of the project kind, but not the root.
    if (!section || id == root) continue;
    auto kind = kinds.find(id);
    if (topLevel(r) ||
        (kind != kinds.end() && kind->second == outline::kProject)) {
      index.Namespace.try_emplace(internal::normalTitle(r.String("title")), id);
    }
  }
  auto sources = [&index](const std::vector<record::Record>& records,
                          std::string_view file) {
    for (const record::Record& r : records) {
      if (r.String("type") != "task") continue;
      // A stamp counts when it is the first line of a task's notes.
      auto found = readStamp(firstNotesLine(r));
      if (!found) continue;
      index.Sources.try_emplace(
          found->SourceKey,
          sourceMatch{r.String("id"), std::string(file), found->Container});
    }
  };
  // Live comes first, so a source key found in both files leads to the live task.
  sources(live, "live");
  sources(archive, "archive");
  return index;
}

// Works out what lies above a record once and keeps it in chains_, along with the same for each
// record passed on the way. Returns null for a loop or an over-long path, which callers then walk
// step by step. The id must be in ByID, as hosts and taskDepth check beforehand; otherwise nothing
// is stored for the last lookup to find.
const library::chain* library::chainOf(const std::string& id) const {
  if (auto known = chains_.find(id); known != chains_.end()) {
    return &known->second;
  }
  // The records from id up to where the chain ends or is already known.
  std::vector<const record::Record*> path;
  std::vector<std::string> ids;
  absl::flat_hash_set<std::string> onPath;
  std::string current = id;
  chain tail;  // of what follows the path: nothing, a missing id or a known
               // chain
  while (true) {
    if (current.empty()) break;
    if (auto known = chains_.find(current); known != chains_.end()) {
      // The rest is known already, so its counts are continued. Length can therefore pass
      // kMaxChain, which the callers test for.
      tail = known->second;
      break;
    }
    auto found = ByID.find(current);
    if (found == ByID.end()) {
      tail.Bad = 1;  // the missing id stands right after the path
      break;
    }
    // A loop or an over-long chain never ends: left to the plain walk.
    if (!onPath.insert(current).second || path.size() > kMaxChain) {
      return nullptr;
    }
    path.push_back(found->second);
    ids.push_back(current);
    current = found->second->String("parent");
  }
  // Goes from the topmost record down, since each entry builds on the one above. For a section
  // holding a task with a subtask, Tasks becomes 0, 1, 2 and Length 1, 2, 3.
  for (size_t k = path.size(); k-- > 0;) {
    const record::Record& r = *path[k];
    const bool bad = closedRecord(r) || r.String("state") == "PROPOSED" ||
                     r.Has("chain") || r.Has("flow") || r.Has("weather_hold");
    chain here;
    here.Length = tail.Length + 1;
    here.Tasks = tail.Tasks + (r.String("type") == "task" ? 1 : 0);
    // Bad is the distance to the nearest record that rules out hosting, with this one as 1, and 0
    // when there is none. If the grandparent is closed, it has 1, the parent 2 and this record 3.
    // A missing parent counts as such a record, so its child has 2.
    here.Bad = bad ? 1 : (tail.Bad == 0 ? 0 : tail.Bad + 1);
    tail = here;
    chains_[ids[k]] = here;
  }
  return &chains_.find(id)->second;
}

// True if new items can go under this id: it and the records above it must exist, be open and
// carry none of the tested fields. An empty id means the top level and passes.
bool library::hosts(std::string_view id) const {
  if (id.empty()) return true;
  const std::string key(id);
  if (!ByID.contains(key)) return false;
  if (const chain* known = chainOf(key)) {
    // The walk below looks at no more than kMaxChain records, so an obstacle further up is ignored
    // here too and both ways agree.
    return known->Bad == 0 || known->Bad > kMaxChain;
  }
  std::string current = key;
  for (int looked = 0; !current.empty() && looked < kMaxChain; ++looked) {
    auto found = ByID.find(current);
    if (found == ByID.end()) return false;
    const record::Record& r = *found->second;
    if (closedRecord(r) || r.String("state") == "PROPOSED" || r.Has("chain") ||
        r.Has("flow") || r.Has("weather_hold")) {
      return false;
    }
    current = r.String("parent");
  }
  // Reached at the top of the chain or after kMaxChain records, so a loop without obstacles also
  // passes.
  return true;
}

// Counts the tasks from this record upwards, itself included; sections add nothing and an unknown
// id gives 0. Longer chains and loops take the walk, which stops after kMaxChain records: a task
// that is its own parent gives 1000.
int library::taskDepth(std::string_view id) const {
  const std::string key(id);
  if (!ByID.contains(key)) return 0;
  if (const chain* known = chainOf(key); known && known->Length <= kMaxChain) {
    return known->Tasks;
  }
  int tasks = 0;
  std::string current = key;
  for (int looked = 0; !current.empty() && looked < kMaxChain; ++looked) {
    auto found = ByID.find(current);
    if (found == ByID.end()) break;
    if (found->second->String("type") == "task") ++tasks;
    current = found->second->String("parent");
  }
  return tasks;
}

// ---- Import-stamp lines ----

std::string stampDay(const temporal::Date& day) {
  // The zero padding matters, because stampHead expects exactly ten characters.
  return absl::StrFormat("%04d-%02d-%02d", day.Year, day.Month, day.Day);
}

// Gives a line such as "Imported [2025-01-31] from csv (source 0123456789abcdef)." For readStamp
// to accept it, the format must be small letters and the key 16 lowercase hex digits.
std::string importStamp(std::string_view day, std::string_view format,
                        std::string_view sourceKey) {
  std::string out(kImported);
  (((out += day) += kFrom) += format) += kSource;
  (out += sourceKey) += ").";
  return out;
}

std::string taskContainerStamp(std::string_view day, std::string_view format,
                               std::string_view sourceKey) {
  std::string out(kImported);
  (((out += day) += kFrom) += format) += kSource;
  ((out += sourceKey) += ")") += kContainerWords;
  return out += ".";
}

// Has no source key, so readStamp turns this line down; projectContainer is its reader.
std::string projectContainerStamp(std::string_view day,
                                  std::string_view format) {
  std::string out(kImported);
  (((out += day) += kFrom) += format) += kContainerWords;
  return out += ".";
}

std::optional<stamp> readStamp(std::string_view line) {
  std::string_view rest;
  auto format = stampHead(line, rest);
  if (!format) return std::nullopt;
  auto key = sourcePart(rest);
  if (!key) return std::nullopt;
  stamp found{*format, *key, false};
  if (rest.starts_with(kContainerWords)) {
    rest.remove_prefix(kContainerWords.size());
    found.Container = true;
  }
  // The full stop must end the line, so a stamp with text added after it is not read.
  if (rest != ".") return std::nullopt;
  return found;
}

// Ignores what follows the source part, so a stamp still counts here after its end has been
// edited.
std::optional<std::string> stampPrefix(std::string_view line) {
  std::string_view rest;
  auto format = stampHead(line, rest);
  if (!format || !sourcePart(rest)) return std::nullopt;
  return format;
}

std::string firstNotesLine(const record::Record& r) {
  std::string body = r.String("body");
  if (size_t lf = body.find('\n'); lf != std::string::npos) body.resize(lf);
  return body;
}

// Empty means that the record is not a section or that its first notes line is not exactly this
// stamp.
std::string projectContainer(const record::Record& r) {
  if (r.String("type") != "section") return "";
  const std::string line = firstNotesLine(r);
  std::string_view rest;
  auto format = stampHead(line, rest);
  if (!format || !rest.starts_with(kContainerWords) ||
      rest.substr(kContainerWords.size()) != ".") {
    return "";
  }
  return *format;
}

// ---- Small tests ----

std::string hashKey(const std::vector<std::string>& texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Without the zero byte, the texts "ab", "c" and "a", "bc" would join to the same key.
    if (i > 0) joined.push_back('\0');
    joined += texts[i];
  }
  return hashJoined(joined);
}

std::string hashJoined(std::string_view joined) {
  std::string key = journal::Digest(joined);
  // Cut to the length that sourcePart reads back.
  key.resize(16);
  return key;
}

bool closedRecord(const record::Record& r) {
  // A closed field that is false does not settle it; the state can still close the record.
  if (r.Has("closed") && r.Truthy("closed")) return true;
  const std::string state = r.String("state");
  return state == "DONE" || state == "CANCELLED";
}

bool distinctOccurrence(const node& item, std::string_view format,
                        const record::Record& r) {
  // Applies to a finished or cancelled task with an id of its own, and holds when the record is a
  // task stamped by the same format.
  if (item.Project || item.NativeID.empty()) return false;
  if (!item.Completed && !item.Cancelled) return false;
  if (r.String("type") != "task") return false;
  auto found = stampPrefix(firstNotesLine(r));
  return found && *found == format;
}

void writeWhen(record::Record& r, std::string_view key,
               const std::optional<When>& value) {
  // Without a value the record is left untouched; what it holds is not cleared.
  if (!value) return;
  r.SetString(key, value->Date);
  if (!value->Time.empty()) {
    // The time goes in a field of its own, so the key "due" would get "due_time" beside it.
    r.Set(std::string(key) + "_time", timeObject(*value));
  }
}

// ---- Plan records ----

void fill::set(std::string_view name) { Sets.emplace_back(name); }

// Notes the field as kept and reports the incoming value as dropped. The loss is added directly,
// without going through a budget.
void fill::keep(std::string_view name, std::string_view value,
                std::string_view reason) {
  Kept.emplace_back(name);
  Losses.push_back(Loss{"kept_on_task", std::string(name),
                        internal::quoted(value), std::string(kDropped),
                        std::string(reason), 0});
}

std::string Plan::closed(const node& item) const {
  // The item's own closing day comes first; today stands in when it has none.
  if (!item.ClosedOn.empty()) return item.ClosedOn;
  return stampDay(Env.Today);
}

}  // namespace zorvil::importer
