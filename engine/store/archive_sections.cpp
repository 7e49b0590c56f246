// The sections of the archive file as the archive views list them: an
// archived project with its own date, the sections inside it with their
// parent and the project's date.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "record/record.h"
#include "store/snapshot.h"
#include "store/values.h"

namespace zorvil::store {
namespace {

using internal::rawField;
using internal::stringField;

// Index just past each record's subtree, as subtreeEnd finds it, in one
// pass: a record is inside while its parent stood at the root or later,
// and a subtree inside is skipped whole. Archives can nest sections deeply;
// one walk per section would be quadratic there.
std::vector<size_t> subtreeEnds(const std::vector<record::Record>& records) {
  const size_t n = records.size();
  std::vector<int64_t> parent_at(n, -1);
  absl::flat_hash_map<std::string, int64_t> last_seen;
  for (size_t i = 0; i < n; ++i) {
    internal::Raw parent = rawField(records[i], "parent");
    if (!internal::unset(parent)) {
      absl::StatusOr<std::string> key = internal::canonical(parent);
      if (key.ok()) {
        auto it = last_seen.find(*key);
        if (it != last_seen.end()) parent_at[i] = it->second;
      }
    }
    absl::StatusOr<std::string> id =
        internal::canonical(rawField(records[i], "id"));
    if (id.ok())
      last_seen.insert_or_assign(*std::move(id), static_cast<int64_t>(i));
  }
  std::vector<size_t> end(n);
  for (size_t i = n; i-- > 0;) {
    size_t j = i + 1;
    while (j < n && parent_at[j] >= static_cast<int64_t>(i)) j = end[j];
    end[i] = j;
  }
  return end;
}

}  // namespace

std::string ArchivedSection::JSON() const {
  std::string out = "{\"id\":";
  out += record::RawString(ID);
  out += ",\"title\":";
  out += record::RawString(Title);
  out += ",\"parent_id\":";
  internal::appendStringOrNull(out, ParentID);
  out += ",\"state\":";
  internal::appendStringOrNull(out, State);
  out += ",\"archived_on\":";
  internal::appendStringOrNull(out, ArchivedOn);
  out += ",\"task_count\":";
  out += record::RawInt(TaskCount);
  out += '}';
  return out;
}

std::vector<ArchivedSection> Snapshot::ArchiveSections() const {
  const std::vector<record::Record>& records = archive_records();
  std::vector<ArchivedSection> out;
  std::vector<int64_t> tasks_before(records.size() + 1, 0);
  bool any_section = false;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string type = stringField(records[i], "type");
    tasks_before[i + 1] = tasks_before[i] + (type == "task" ? 1 : 0);
    any_section = any_section || type == "section";
  }
  if (!any_section) return out;
  const std::vector<size_t> end = subtreeEnds(records);
  absl::flat_hash_map<std::string, std::string> dates;
  for (size_t i = 0; i < records.size(); ++i) {
    const record::Record& r = records[i];
    if (stringField(r, "type") != "section") continue;
    ArchivedSection section;
    section.ID = stringField(r, "id");
    section.Title = stringField(r, "title");
    section.ParentID = stringField(r, "parent");
    section.State = stringField(r, "state");
    section.ArchivedOn = stringField(r, "archived");
    if (section.ArchivedOn.empty() && !section.ParentID.empty()) {
      if (auto it = dates.find(section.ParentID); it != dates.end()) {
        section.ArchivedOn = it->second;
      }
    }
    dates.insert_or_assign(section.ID, section.ArchivedOn);
    section.TaskCount = tasks_before[end[i]] - tasks_before[i];
    out.push_back(std::move(section));
  }
  return out;
}

}  // namespace zorvil::store
