// Internals of the merge shared between its files.
#ifndef ZORVIL_MERGE_INTERNAL_H_
#define ZORVIL_MERGE_INTERNAL_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "json/json.h"
#include "merge/merge.h"
#include "record/record.h"

namespace zorvil::merge::internal {

// A record while it is merged: its keys in order of first appearance with
// their raw values ("line" never among them), and the line it came from.
using entry = record::Record;

// The value of `key`, or "" when absent.
std::string_view value(const entry* e, std::string_view key);
bool has(const entry* e, std::string_view key);
// Sets the value, or removes the key when the value is empty.
void assign(entry& e, std::string_view key, std::string_view raw);
// The key's value decoded as a JSON string; "" otherwise.
std::string str(const entry* e, std::string_view key);
std::string id(const entry& e);

// ---- Values ----
std::optional<std::string> decodeString(std::string_view raw);
bool nilValue(std::string_view raw);
bool emptyValue(std::string_view raw);
// The comparison text: equal for equal JSON values.
std::string canonical(std::string_view raw);
void writeCanonical(std::string& out, const json::Decoded& v);
bool sameValue(std::string_view a, std::string_view b);
bool sameEntry(const entry* a, const entry* b);
// Shortest round-trip digits, exponent form below 1e-4 and from 1e6.
std::string numberText(double d);

// The records of one side by id; points into the side's list. Each id has
// a slot: its place in order of first appearance.
struct index {
  static constexpr size_t npos = static_cast<size_t>(-1);
  std::span<const entry> records;       // the side's list
  std::vector<std::string_view> order;  // the id of each slot
  std::vector<const entry*> last;       // the last record of each
  // Short ids are held in the table itself, so a look-up reads no record.
  absl::flat_hash_map<std::string, size_t> slots;
  std::deque<std::string> keys;  // decoded ids that were written escaped
  size_t slot(std::string_view key) const {
    auto it = slots.find(absl::string_view(key.data(), key.size()));
    return it == slots.end() ? npos : it->second;
  }
  const entry* at(size_t slot) const {
    return slot == npos ? nullptr : last[slot];
  }
  const entry* find(std::string_view key) const { return at(slot(key)); }
  // Where `e`, one of this side's records, stands in its list.
  size_t position(const entry* e) const {
    return static_cast<size_t>(e - records.data());
  }
};
index indexByID(const std::vector<entry>& entries);

// One id of any side, looked up once, with its slot and record on each
// side (npos and null where the side lacks it).
struct row {
  std::string_view id;
  size_t baseSlot, oursSlot, theirsSlot;
  const entry* base;
  const entry* ours;
  const entry* theirs;
  // The lines the records were read from.
  std::string_view baseLine, oursLine, theirsLine;
  bool kept = false;  // entered the result as decided
};

// Records read from lines equal byte for byte are equal.
inline bool sameLine(std::string_view a, std::string_view b) {
  return !a.empty() && a == b;
}

// The merged records by id; owns the ones the merge built or restored.
struct merged {
  std::vector<std::string> order;
  std::vector<const entry*> records;  // the record of each id in order
  absl::flat_hash_map<std::string, const entry*> entries;
  std::deque<entry> owned;
  const entry* find(std::string_view key) const {
    auto it = entries.find(std::string(key));
    return it == entries.end() ? nullptr : it->second;
  }
  void add(std::string key, const entry* e) {
    order.push_back(key);
    records.push_back(e);
    entries.emplace(std::move(key), e);
  }
};

// ---- Field rules ----
entry mergeRecord(std::string_view id, const entry* base, const entry& ours,
                  const entry& theirs, std::vector<Event>& events,
                  std::string_view decision);
std::string mergeScalar(std::string_view field, std::string_view b,
                        std::string_view o, const entry& ours,
                        std::string_view t, const entry& theirs, Event& event);
// 1 ours, 2 theirs.
int lwwSide(const entry& ours, const entry& theirs, Event& event,
            std::string_view field);
std::string mergeTags(std::string_view b, std::string_view o,
                      std::string_view t);

// ---- Delegation ----
void mergeDelegation(entry& result, const entry* base, const entry& ours,
                     const entry& theirs, Event& event);
void settleDelegationState(entry& result, Event& event);
bool delegationClaimed(std::string_view v);
bool delegationReady(std::string_view v);
std::string delegationString(std::string_view v, std::string_view member);
std::string_view delegationMax(std::string_view x, std::string_view y);

// ---- Checklist and ranks ----
bool rolled(const entry* base, const entry* side);
std::string mergeChecklist(std::string_view b, std::string_view o,
                           std::string_view t, const entry& ours,
                           const entry& theirs, Event& event);
std::string mergeRanks(std::string_view b, std::string_view o,
                       std::string_view t, const entry& ours,
                       const entry& theirs, Event& event);

// ---- Order repair ----
inline constexpr std::string_view kRootKey{"\0root", 5};
std::string parentKey(const entry* e);
void logOrderConflicts(const std::vector<row>& rows,
                       std::vector<Event>& events);
void restoreRequiredAncestors(merged& m, const index& base, const index& ours,
                              const index& theirs, std::vector<Event>& events);
// The ordered records, or the failure text.
std::pair<std::vector<const entry*>, std::string> orderRecords(
    const merged& m, const index& ours, const index& theirs, const index& base);

}  // namespace zorvil::merge::internal

#endif  // ZORVIL_MERGE_INTERNAL_H_
