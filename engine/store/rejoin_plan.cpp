/*
 * Provides the parts of a review of two diverged library copies: a token for what was reviewed, a
 * summary of one record and where it belongs, the fields in which two versions differ, and the ids
 * of starter sections. The functions work on records and indexes handed to them and change neither
 * side. The list made by rejoinFields is meant to be readable by rejoinDetail, so both must treat
 * the name source alike.
 */
#include "store/rejoin_plan.h"

#include <algorithm>
#include <set>

#include "absl/container/flat_hash_set.h"
#include "journal/journal.h"
#include "json/json.h"
#include "outline/outline.h"
#include "store/archive_plan.h"
#include "store/sync_merge.h"

namespace zorvil::store::internal {

using record::Record;

// Digests both revisions and the choices, so changing either library or one chosen side changes
// the text behind the token. For a choice of device for a, the last line is a=device.
std::string rejoinToken(std::string_view localRevision,
                        std::string_view libraryRevision,
                        const std::map<std::string, std::string>& chosen) {
  // Changing this prefix or the order below alters every token, and those computed earlier stop
  // matching.
  std::string text = "rejoin/1\n";
  text.append(localRevision);
  text += '\n';
  text.append(libraryRevision);
  text += '\n';
  // std::map orders its keys by byte already.
  for (const auto& [id, side] : chosen) {
    text += id;
    text += '=';
    text += side;
    text += '\n';
  }
  return journal::Digest(text);
}

// Climbs the parents until it meets a project, remembering the nearest titled section as a
// fallback. An id outside the index gives a default version.
RejoinVersion rejoinVersion(const outline::KindMap& kinds,
                            const rejoinIndex& index, const std::string& id) {
  RejoinVersion version;
  const auto at = index.ByID.find(id);
  if (at == index.ByID.end()) return version;
  const Record* current = at->second;
  const Record& start = *current;
  version.Title = start.String("title");
  version.Updated = start.String("updated");
  if (auto source = index.Sources.find(id); source != index.Sources.end()) {
    version.Source = std::string(source->second);
  }
  // The live parent takes precedence over archived_parent. A value of root is looked up like an
  // id, and the walk ends if no record has it.
  auto up = [](const Record& r) {
    std::string next = r.String("parent");
    return next.empty() ? r.String("archived_parent") : next;
  };
  std::string section;
  std::string project;
  // Each id is visited once, so the walk ends within the number of records.
  absl::flat_hash_set<std::string> visited = {id};
  for (std::string next = up(start); !next.empty(); next = up(*current)) {
    if (!visited.insert(next).second) break;
    const auto found = index.ByID.find(next);
    if (found == index.ByID.end()) break;
    const Record& r = *found->second;
    if (r.String("type") == "section") {
      std::string title = r.String("title");
      const auto kind = kinds.find(next);
      if ((kind != kinds.end() && kind->second == outline::kProject) ||
          r.String("role") == "project") {
        project = std::move(title);
        break;
      }
      // Only the nearest title is kept, but the climb goes on because a project higher up still
      // wins.
      if (section.empty()) section = std::move(title);
    }
    current = found->second;
  }
  // A project without a title also ends the walk and leaves this empty, so the section below it is
  // used.
  version.Project = !project.empty() ? project : section;
  return version;
}

// An empty id sorts first, and issues equal in both keys keep their order.
void sortIssues(std::vector<RejoinIssue>& issues) {
  std::stable_sort(issues.begin(), issues.end(),
                   [](const RejoinIssue& a, const RejoinIssue& b) {
                     if (a.ID != b.ID) return a.ID < b.ID;
                     return a.Reason < b.Reason;
                   });
}

// An archived_parent of root equals a live record without a parent. If neither record has the
// field, the result is false.
bool archivedParentMatches(const Record& library, const Record& device) {
  const bool libraryArchived = library.Has("archived_parent");
  const Record& archived = libraryArchived ? library : device;
  const Record& live = libraryArchived ? device : library;
  if (!archived.Has("archived_parent")) return false;
  std::string parent = archived.String("archived_parent");
  if (parent == "root") parent.clear();
  return parent == live.String("parent");
}

// No value means the records cannot be compared; an empty list means they do not differ.
std::optional<std::vector<std::string>> rejoinFields(
    const Record& library, const Record& device, std::string_view librarySource,
    std::string_view deviceSource) {
  ComparableFields lib = comparableFields(library);
  ComparableFields dev = comparableFields(device);
  if (!lib.Comparable || !dev.Comparable) return std::nullopt;
  for (std::map<std::string, std::string>* fields :
       {&lib.Fields, &dev.Fields}) {
    canonicalChecklistField(*fields);
    // Records that differ only in these are treated as equal.
    for (const char* key : {"ranks", "updated", "line"}) fields->erase(key);
  }
  const bool moved = librarySource != deviceSource;
  const bool parentMatches = moved && archivedParentMatches(library, device);

  // The set joins the names of both sides and sorts them, so the output order is stable after
  // source.
  std::set<std::string> names;
  for (const auto& [name, text] : lib.Fields) names.insert(name);
  for (const auto& [name, text] : dev.Fields) names.insert(name);

  std::vector<std::string> out;
  if (moved) out.push_back("source");
  static const std::string kNone;
  for (const std::string& name : names) {
    auto l = lib.Fields.find(name);
    auto d = dev.Fields.find(name);
    // A field absent on one side compares as empty text.
    const std::string& lt = l == lib.Fields.end() ? kNone : l->second;
    const std::string& dt = d == dev.Fields.end() ? kNone : d->second;
    if (lt == dt) continue;
    // A move changes these by itself. If the library archived a task from under b and the device
    // still has it there, only source is listed; with another device parent, parent is listed too.
    if (moved && (name == "archived" || name == "archived_parent" ||
                  (name == "parent" && parentMatches))) {
      continue;
    }
    out.push_back(name);
  }
  return out;
}

std::map<std::string, RejoinFieldValues> rejoinDetail(
    const Record& library, const Record& device, std::string_view librarySource,
    std::string_view deviceSource, const std::vector<std::string>& fields) {
  auto stored = [](const Record& r, std::string_view name) {
    std::optional<std::string_view> raw = r.Get(name);
    return raw ? std::string(*raw) : std::string("null");
  };
  std::map<std::string, RejoinFieldValues> out;
  for (const std::string& name : fields) {
    RejoinFieldValues& values = out[name];
    // This is no stored field, so the side's source is encoded as a JSON string to match the raw
    // JSON of the others.
    if (name == "source") {
      json::EncodeString(values.Library, librarySource);
      json::EncodeString(values.Device, deviceSource);
    } else {
      values.Library = stored(library, name);
      values.Device = stored(device, name);
    }
  }
  return out;
}

// Collects ids of top-level live sections whose normalised title is inbox or projects, each once,
// in the order first met. Archives are not searched.
std::vector<std::string> starterHeadingIDs(
    const std::vector<std::pair<const RejoinRecords*, const RejoinRecords*>>&
        pairs) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [live, archive] : pairs) {
    if (live == nullptr) continue;
    for (const Record& r : *live) {
      if (r.String("type") != "section" || r.Truthy("parent")) continue;
      const std::string title = outline::norm(r.String("title"));
      if (title != "inbox" && title != "projects") continue;
      std::string id = r.String("id");
      // The set takes a copy, so the id can be moved out afterwards.
      if (seen.insert(id).second) out.push_back(std::move(id));
    }
  }
  return out;
}

}  // namespace zorvil::store::internal
