// The vocabulary of library records: the keys a record may carry, the task
// states, and the shapes of ids and dates. Every package names keys and
// states through this one table, so they cannot drift apart.
#ifndef ZORVIL_RECORD_SCHEMA_H_
#define ZORVIL_RECORD_SCHEMA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace zorvil::record {

// The known keys. The first kCanonicalKeyCount are the keys the writer puts
// first, in this order; `line` and `version` are known but outside that
// order (the writer never writes `line` and writes `version` among the
// unknown keys, in stored order).
enum class Key : uint8_t {
  kType,
  kID,
  kParent,
  kRole,
  kState,
  kPriority,
  kTitle,
  kTags,
  kScheduled,
  kScheduledTime,
  kDeadline,
  kDeadlineTime,
  kRecur,
  kRecurAnchor,
  kLead,
  kLeadSkip,
  kDelegation,
  kProposedBy,
  kChain,
  kFlow,
  kFlowOrigin,
  kWeatherHold,
  kClosed,
  kRejected,
  kArchived,
  kArchivedParent,
  kLinks,
  kChecklist,
  kRanks,
  kBody,
  kUpdated,
  kLine,
  kVersion,
};
inline constexpr size_t kCanonicalKeyCount =
    static_cast<size_t>(Key::kUpdated) + 1;
inline constexpr size_t kKeyCount = static_cast<size_t>(Key::kVersion) + 1;

inline constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "type",        "id",
    "parent",      "role",
    "state",       "priority",
    "title",       "tags",
    "scheduled",   "scheduled_time",
    "deadline",    "deadline_time",
    "recur",       "recur_anchor",
    "lead",        "lead_skip",
    "delegation",  "proposed_by",
    "chain",       "flow",
    "flow_origin", "weather_hold",
    "closed",      "rejected",
    "archived",    "archived_parent",
    "links",       "checklist",
    "ranks",       "body",
    "updated",     "line",
    "version"};

constexpr size_t KeyIndex(Key key) { return static_cast<size_t>(key); }
constexpr std::string_view KeyName(Key key) { return kKeyNames[KeyIndex(key)]; }
// The key's place in the writer's order; only for keys inside it.
constexpr bool IsCanonicalKey(Key key) {
  return KeyIndex(key) < kCanonicalKeyCount;
}

namespace schema_detail {

// Names are looked up in a table of 64 slots picked by length, first and
// last byte. The factors are chosen so that no two known keys share a slot
// (checked below): a lookup is one load and one comparison.
inline constexpr size_t kSlots = 64;
inline constexpr uint8_t kEmpty = 0xff;

constexpr size_t Slot(size_t size, char front, char back) {
  return (size * 35 + static_cast<unsigned char>(front) * 28 +
          static_cast<unsigned char>(back)) &
         (kSlots - 1);
}

constexpr bool SlotsDistinct() {
  std::array<bool, kSlots> taken{};
  for (std::string_view name : kKeyNames) {
    bool& t = taken[Slot(name.size(), name.front(), name.back())];
    if (t) return false;
    t = true;
  }
  return true;
}
static_assert(SlotsDistinct(),
              "two known keys share a slot: pick other factors in Slot");

constexpr std::array<uint8_t, kSlots> MakeSlots() {
  std::array<uint8_t, kSlots> slots{};
  for (uint8_t& s : slots) s = kEmpty;
  for (size_t k = 0; k < kKeyCount; ++k) {
    const std::string_view name = kKeyNames[k];
    slots[Slot(name.size(), name.front(), name.back())] =
        static_cast<uint8_t>(k);
  }
  return slots;
}

inline constexpr std::array<uint8_t, kSlots> kKeySlots = MakeSlots();

}  // namespace schema_detail

// The known key of that name, exactly (no decoding, no case folding).
constexpr std::optional<Key> KeyOf(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const uint8_t k = schema_detail::kKeySlots[schema_detail::Slot(
      name.size(), name.front(), name.back())];
  if (k == schema_detail::kEmpty || kKeyNames[k] != name) return std::nullopt;
  return static_cast<Key>(k);
}

static_assert(KeyName(Key::kArchivedParent) == "archived_parent" &&
              KeyName(Key::kUpdated) == "updated" &&
              KeyOf("version") == Key::kVersion && !KeyOf("versio") &&
              !KeyOf("") && KeyOf("id") == Key::kID);

// The raw value of the first field with each known key of one record, found
// in one pass over its fields. Refers to the fields; they must outlive it.
class FieldIndex {
 public:
  explicit FieldIndex(const std::vector<json::Field>& fields);

  // The raw value; none when the record lacks the key.
  std::optional<std::string_view> operator[](Key key) const {
    const std::string* value = values_[KeyIndex(key)];
    if (value == nullptr) return std::nullopt;
    return std::string_view(*value);
  }
  // Whether some field has a key outside the known ones.
  bool HasUnknownKeys() const { return hasUnknown_; }

 private:
  std::array<const std::string*, kKeyCount> values_{};
  bool hasUnknown_ = false;
};

// ---- Task states ----

enum class State : uint8_t {
  kProposed,
  kInbox,
  kTodo,
  kNext,
  kWaiting,
  kDone,
  kCancelled,
};
inline constexpr std::array<std::string_view, 7> kStateNames = {
    "PROPOSED", "INBOX", "TODO", "NEXT", "WAITING", "DONE", "CANCELLED"};

constexpr std::string_view StateName(State state) {
  return kStateNames[static_cast<size_t>(state)];
}
// The state of that exact name; none for any other text.
constexpr std::optional<State> StateOf(std::string_view text) {
  for (size_t s = 0; s < kStateNames.size(); ++s) {
    if (kStateNames[s] == text) return static_cast<State>(s);
  }
  return std::nullopt;
}

// Open work: INBOX, TODO, NEXT, WAITING.
constexpr bool IsOpen(State state) {
  return state >= State::kInbox && state <= State::kWaiting;
}
// Finished: DONE, CANCELLED.
constexpr bool IsClosed(State state) { return state >= State::kDone; }

constexpr bool IsTaskState(std::string_view text) {
  return StateOf(text).has_value();
}
constexpr bool IsOpenState(std::string_view text) {
  const std::optional<State> state = StateOf(text);
  return state && IsOpen(*state);
}
constexpr bool IsClosedState(std::string_view text) {
  const std::optional<State> state = StateOf(text);
  return state && IsClosed(*state);
}

// ---- Ids and dates ----

// `\A[0-9a-f]{8}\z`: the form of a record id.
constexpr bool IsRecordID(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// `\A\d{4}-\d{2}-\d{2}\z`: the form of a stored date, whether or not the
// day exists.
constexpr bool IsDateShape(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && !(text[i] >= '0' && text[i] <= '9')) return false;
  }
  return true;
}

// A stored date: IsDateShape, and a day of the Gregorian calendar.
constexpr bool IsDate(std::string_view text) {
  if (!IsDateShape(text)) return false;
  const auto number = [text](size_t at, size_t digits) {
    int n = 0;
    for (size_t i = at; i < at + digits; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_SCHEMA_H_
