// Tables and small readers shared by the validation rules. Raw values are the
// raw JSON texts a record keeps; an absent value is std::nullopt.
#ifndef ZORVIL_CHECK_INTERNAL_H_
#define ZORVIL_CHECK_INTERNAL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "check/check.h"
#include "json/json.h"
#include "record/delegation.h"
#include "record/record.h"
#include "record/schema.h"

namespace zorvil::check::internal {

using Raw = std::optional<std::string_view>;

// This Abseil has its own string_view type.
inline absl::string_view Av(std::string_view s) { return {s.data(), s.size()}; }

inline constexpr std::array<std::string_view, 3> kPriorities = {"A", "B", "C"};
inline constexpr std::array<std::string_view, 3> kRecordTypes = {
    "meta", "section", "task"};
// Keys are named by the record vocabulary.
using Key = record::Key;
using enum record::Key;
inline constexpr std::array<std::string_view, 8> kDelegationKeys = {
    "kind", "mode", "status", "assignee", "at", "work_ref", "note", "agent"};
inline constexpr std::array<Key, 16> kSectionForbiddenKeys = {
    kPriority,     kScheduled,  kScheduledTime, kDeadline,
    kDeadlineTime, kRecur,      kRecurAnchor,   kLead,
    kLeadSkip,     kDelegation, kProposedBy,    kRejected,
    kTags,         kLinks,      kChecklist,     kRanks};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list,
              std::string_view text) {
  for (std::string_view entry : list) {
    if (entry == text) return true;
  }
  return false;
}

template <typename List>
std::string Join(const List& list, std::string_view separator) {
  std::string out;
  bool first = true;
  for (std::string_view item : list) {
    if (!first) out.append(separator);
    first = false;
    out.append(item);
  }
  return out;
}

// ASCII JSON white space around raw values.
using json::TrimJSONSpace;
// The members of a JSON object (a repeated name once, at its first place,
// with its last value) or the elements of a JSON array; none for any other
// value.

// One member of a JSON object: its decoded name and its raw value.
struct Member {
  std::string_view Key;
  std::string_view Value;
};

// Most objects and arrays in a record are small: held in place.
using Members = absl::InlinedVector<Member, 8>;
using Elements = absl::InlinedVector<std::string_view, 8>;

// The members of a JSON object as views into its text (a name with escapes
// is decoded and kept here). One reader serves many objects in turn; a read
// ends the previous one's members.
class ObjectReader {
 public:
  // The members of `raw`, or none when it is not one well-formed object.
  const Members* read(std::string_view raw);
  // The value of `key` among the members last read.
  Raw get(std::string_view key) const;

 private:
  Members members_;
  std::forward_list<std::string> names_;
  absl::flat_hash_map<std::string_view, size_t> index_;
};

// The elements of `raw` as views into the array's text, into `out`; false
// when it is not one well-formed array.
bool readArray(std::string_view raw, Elements& out);
// Unicode white space.
using json::TrimUnicodeSpace;
bool IsBlank(std::string_view text);

// Comparison form of ids and parents.
struct Identity {
  std::string Key;
  bool Present = false;
};

Raw rawField(const std::vector<json::Field>& fields, std::string_view key);
// Present and, trimmed, neither null nor false.
bool truthy(Raw raw);
// True when the raw text, trimmed, is exactly `null`.
bool isNull(Raw raw);
// Decoded text of a JSON string; `null` gives "". None for any other value.
[[nodiscard]] std::optional<std::string> decodeString(Raw raw);
// decodeString as a view: into the raw text when the string holds no escape,
// else into `scratch`.
[[nodiscard]] std::optional<std::string_view> decodeStringView(
    Raw raw, std::string& scratch);
// A JSON string whose text starts with an ASCII letter or digit, and so is
// not blank, told without decoding it.
bool startsWithAlnum(Raw raw);
// Decoded text of a JSON string; none for null and for any other value.
std::optional<std::string> stringValue(Raw raw);
// stringValue as a view: into the raw text when the string holds no escape
// (the common case, read without a copy), else into `scratch`.
std::optional<std::string_view> stringView(Raw raw, std::string& scratch);
// A view of `text` that stays valid: `text` itself, or when it lies in
// `scratch` (a decoded string) a copy moved into `kept`.
std::string_view keep(std::string_view text, std::string& scratch,
                      std::forward_list<std::string>& kept);
std::string stringField(const std::vector<json::Field>& fields,
                        std::string_view key);
// A JSON number written as an integer within int64; `null` gives 0.
[[nodiscard]] std::optional<int64_t> integerField(
    const std::vector<json::Field>& fields, std::string_view key);
[[nodiscard]] std::optional<int64_t> strictInteger(Raw raw);
std::optional<json::Decoded> decodeAny(Raw raw);
std::string textOf(Raw raw);
std::optional<Identity> identityOf(Raw raw);
std::string joinLines(const std::vector<int64_t>& lines);

// The first field of each known key of one record, found in one pass, so
// the rules look fields up without scanning the record again.
class KnownFields {
 public:
  explicit KnownFields(const std::vector<json::Field>& fields)
      : index_(fields) {}
  Raw operator[](Key key) const { return index_[key]; }
  bool set(Key key) const { return truthy((*this)[key]); }
  // stringValue of the key, as a view that lives as long as this index (a
  // string with escapes is decoded once and kept).
  std::optional<std::string_view> string(Key key) const;
  // stringField of the key: "" when absent, null or no string.
  std::string_view text(Key key) const { return string(key).value_or(""); }
  bool hasUnknownKeys() const { return index_.HasUnknownKeys(); }

 private:
  record::FieldIndex index_;
  // The decoded texts of strings with escapes, by key.
  mutable std::array<const std::string*, record::kKeyCount> decoded_{};
  mutable std::forward_list<std::string> storage_;
};

// query::Downcase, with the runs of ASCII bytes lower-cased here, in bulk.
std::string lowerCase(std::string_view text);

// Main message notation; absent gives nil.
std::string quoteValue(Raw raw);
std::string quoteString(std::string_view text);

// Ids (or titles) and the lines they stand on, in first-seen order.
template <typename Key = std::string>
class DuplicateIndex {
 public:
  void add(Key key, int64_t line) {
    const auto order = static_cast<uint32_t>(index_.size());
    auto [it, inserted] = index_.try_emplace(std::move(key));
    if (inserted) {
      it->second.Order = order;
      it->second.First = line;
      return;
    }
    if (it->second.More == 0) {
      more_.emplace_back();
      it->second.More = static_cast<uint32_t>(more_.size());
    }
    more_[it->second.More - 1].push_back(line);
  }
  void reserve(size_t n) { index_.reserve(n); }
  // Calls fn(key, lines) for each key on more than one line, in first-seen
  // order.
  template <typename Fn>
  void forEachRepeated(Fn fn) const {
    std::vector<std::pair<uint32_t, const Key*>> repeated;
    for (const auto& [key, slot] : index_) {
      if (slot.More != 0) repeated.emplace_back(slot.Order, &key);
    }
    std::sort(repeated.begin(), repeated.end());
    for (const auto& [order, key] : repeated) {
      const Slot& slot = index_.find(*key)->second;
      const std::vector<int64_t>& more = more_[slot.More - 1];
      std::vector<int64_t> lines = {slot.First};
      lines.insert(lines.end(), more.begin(), more.end());
      fn(*key, lines);
    }
  }

 private:
  // Most keys stand on one line, so only the repeats get a list; the slot
  // of every other key stays small, as there is one for each record.
  struct Slot {
    int64_t First = 0;
    uint32_t Order = 0;
    uint32_t More = 0;  // 1 + the index of its further lines in more_
  };
  absl::flat_hash_map<Key, Slot> index_;
  std::vector<std::vector<int64_t>> more_;
};

// Rules for the fields of one task; findings go to the task's line.
void checkTask(const KnownFields& fields, int64_t line,
               std::vector<Entry>& errors, std::vector<Entry>& warnings,
               const record::ModeVocabulary* vocabulary);
// The date rule on one field (also used for sections).
void checkDate(const KnownFields& fields, Key key, int64_t line,
               std::vector<Entry>& errors);

// NewerValue for the decoded text of a value and whether this engine reads
// that text (a trimmed, valid value), which the caller has worked out. A
// text of the newer shape is always trimmed, so `known` then is just
// whether the text parses.
bool newerText(std::optional<std::string_view> text, bool known);
// ChainProblem and FlowProblem over the records that carry `chain` (steps)
// or any of `flow`, `weather_hold` and `flow_origin` (flows), in file order.
std::optional<Entry> chainProblem(const std::vector<record::Record>& records,
                                  const std::vector<size_t>& steps);
std::optional<Entry> flowProblem(const std::vector<record::Record>& records,
                                 const std::vector<size_t>& flows);

// The validation warning for a newer `recur` or `lead` value.
std::string newerValueWarning(std::string_view field, std::string_view raw);

}  // namespace zorvil::check::internal

#endif  // ZORVIL_CHECK_INTERNAL_H_
