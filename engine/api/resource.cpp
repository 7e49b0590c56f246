/*
 * Turns tasks, projects, sections and delegations into the JSON objects of the API. treeIndex
 * works out where a record stands among its relatives, writeWhole puts a full task object together
 * from that and the query model, and keptTaskParts holds the bytes of objects already written so
 * that later answers can repeat them. An answer that keeps parts calls keepParts first, then
 * writes its tasks, then calls finishKeepingParts. writeTask tries the kept bytes before it writes
 * anew; availability and agent_ready are worked out afresh and are not among the kept bytes.
 */
#include "api/resource.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "json/json.h"
#include "lead/lead.h"
#include "pool/pool.h"
#include "record/delegation.h"
#include "record/proposer.h"
#include "recur/humanize.h"
#include "taskquery/tree.h"

namespace zorvil::api::internal {
namespace {

// Stands for "no entry" or "no group" in the index arrays; in section_ it means that the answer
// has not been worked out yet.
constexpr int32_t kNone = -1;
// Lists this long reserve room for their answer before they write it.
constexpr size_t kLongList = 512;
// The task objects a long list writes before it sizes its answer by them.
constexpr size_t kSampleTasks = 64;
// Marks a depth or a count not worked out yet. This and kOnWay are negative, so a test for >= 0 is
// enough to tell a finished answer.
constexpr int64_t kUnknown = -1;
// Marks what the running walk has entered but not finished. Meeting it again means that the
// parents form a loop.
constexpr int64_t kOnWay = -2;
// A finished answer, "in no section". section_ can hold this beside kNone and kOnWay, so the three
// values must differ.
constexpr int32_t kNoSection = -3;

// The delegation keys that come first, in this order.
constexpr std::string_view kDelegationKeys[] = {
    "kind", "mode", "status", "assignee", "at", "work_ref", "note", "agent"};

// A count without a leading zero and one unit letter.
bool canonicalLead(std::string_view lead) {
  // At least one digit and the unit are needed: "3w" passes, "w" and "03w" do not. The loop below
  // stops before the last character, which is the unit.
  if (lead.size() < 2 || lead[0] < '1' || lead[0] > '9') return false;
  for (size_t i = 1; i + 1 < lead.size(); ++i) {
    if (lead[i] < '0' || lead[i] > '9') return false;
  }
  const char unit = lead.back();
  return unit == 'd' || unit == 'w' || unit == 'm' || unit == 'y' ||
         unit == 'h';
}

// The shortest digits that read back as the same double: plain from 1e-6
// up to below 1e21, with an exponent outside that range.
std::string numberText(double v) {
  // Room for both forms: below 1e21 the fixed form has at most 21 digits before the point, and
  // from 1e-6 up few zeros after it. For example 1.5e-7 becomes "1.5e-07". Zero would take the
  // exponent form, but delegationText, the caller, writes whole numbers itself.
  char buf[64];
  const double magnitude = std::fabs(v);
  const std::chars_format form = magnitude >= 1e-6 && magnitude < 1e21
                                     ? std::chars_format::fixed
                                     : std::chars_format::scientific;
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, form);
  // An empty text tells the caller to fall back on the raw JSON.
  if (ec != std::errc()) return "";
  return std::string(buf, end);
}

// The text when present (also when empty), else null.
void keyStrWhen(jsonout::Writer& w, std::string_view key, bool present,
                std::string_view text) {
  if (present) {
    w.KeyStr(key, text);
  } else {
    w.KeyNull(key);
  }
}

}  // namespace

// Gives the instant in UTC to the second, dropping any fraction. For 1970-01-01: 719528 days since
// year 0 less 60 is 719468, which is era 4 and day 135080 of it, year 369 of the era and day 306
// of that year; mp is 10, so January, day 1, and the year is 369 + 1600 + 1 = 1970.
std::string utcInstant(absl::Time t) {
  // Years 0 to 9999 by plain arithmetic on the days since year 0 (a task
  // object holds several of these); anything else through the formatter.
  constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  const int64_t secs = absl::ToUnixSeconds(t);
  // Infinite times end up here too, as their seconds lie at the ends of the 64-bit range.
  if (secs < kFirst || secs > kLast) return record::DelegationStamp(t);
  const int64_t since_first = secs - kFirst;
  const int64_t of_day = since_first % 86400;
  // Days counted from 0000-03-01 (year 0 leaps), so a leap day ends a year.
  const int64_t days = since_first / 86400 - 60;
  // Division must round down, not toward zero: January and February of year 0 have negative days
  // (-60 to -1) and belong to era -1. An era is 400 years, or 146097 days.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  // Takes out the leap days passed so far, one in 1460 days, except one in 36524, and again one at
  // the end of the era, so that dividing by 365 gives a year from 0 to 399.
  const int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t of_year =
      of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months are counted from March as 0; five months in a row from there take 153 days. January and
  // February come out as 10 and 11 and belong to the next calendar year, which the last term of
  // year adds.
  const int64_t mp = (5 * of_year + 2) / 153;
  const int64_t day = of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  std::string out = "0000-00-00T00:00:00Z";
  // Writes the digits from the right, so shorter numbers keep leading zeros. The punctuation of
  // the template stays untouched.
  const auto put = [&out](size_t at, int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) {
      out[at + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    }
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, of_day / 3600, 2);
  put(14, of_day / 60 % 60, 2);
  put(17, of_day % 60, 2);
  return out;
}

void writeAPITimeValue(jsonout::Writer& w, const taskquery::APITime& t) {
  w.BeginObject();
  w.KeyStr("local", t.Local);
  w.KeyStrOrNull("timezone", t.Timezone);
  w.KeyInt("fold", t.Fold);
  w.KeyStr("effective_timezone", t.EffectiveTimezone);
  w.KeyStr("instant", t.Instant);
  w.EndObject();
}

// Writes members without braces, so an object must be open already; a caller may add members of
// its own to the same object.
void writeSectionMembers(jsonout::Writer& w, const taskquery::SectionInfo& s) {
  w.KeyStrOrNull("id", s.ID);
  w.KeyStr("title", s.Title);
  w.KeyStrOrNull("parent_id", s.ParentID);
  w.KeyStr("kind", s.Kind);
  keyStrWhen(w, "body", s.HasBody, s.Body);
  w.KeyStrOrNull("state", s.State);
  keyStrWhen(w, "closed", s.HasClosed, s.Closed);
}

void writeSection(jsonout::Writer& w, const taskquery::SectionInfo& s) {
  w.BeginObject();
  writeSectionMembers(w, s);
  w.EndObject();
}

void writeProject(jsonout::Writer& w, const taskquery::ProjectView& p) {
  w.BeginObject();
  w.KeyStr("id", p.ID);
  w.KeyStr("title", p.Title);
  keyStrWhen(w, "parent_id", p.HasParentID, p.ParentID);
  w.KeyStr("kind", p.Kind);
  w.KeyInt("open_count", p.OpenCount);
  w.KeyInt("next_count", p.NextCount);
  // The argument is evaluated even when HasNextDate is false, so NextDate must be fit for ISO() in
  // either case. The same goes for NextAt below.
  keyStrWhen(w, "next_date", p.HasNextDate, p.NextDate.ISO());
  w.Key("next_time");
  if (p.HasNextTime) {
    writeAPITimeValue(w, p.NextTime);
  } else {
    w.Null();
  }
  keyStrWhen(w, "next_at", p.HasNextAt, utcInstant(p.NextAt));
  w.KeyBool("stuck", p.Stuck);
  w.KeyInt("held_count", p.HeldCount);
  keyStrWhen(w, "body", p.HasBody, p.Body);
  w.KeyStrOrNull("state", p.State);
  keyStrWhen(w, "closed", p.HasClosed, p.Closed);
  w.Key("task_ids");
  w.Strings(p.TaskIDs);
  w.EndObject();
}

// Shows a JSON value as plain text: a string without its quotes, 3.0 as "3", null as "". Lists,
// objects and anything that does not decode are returned as the raw JSON.
std::string delegationText(std::string_view raw) {
  absl::StatusOr<json::Decoded> value = json::Decode(raw);
  if (!value.ok()) return std::string(raw);
  switch (value->Kind) {
    case json::ValueKind::kString:
      return std::move(value->Text);
    case json::ValueKind::kBool:
      return value->Boolean ? "true" : "false";
    case json::ValueKind::kNull:
      return "";
    case json::ValueKind::kNumber: {
      const double v = value->Number;
      if (!std::isfinite(v)) return std::string(raw);
      // Whole numbers in the signed 64-bit range: their digits.
      if (v == std::trunc(v) && v >= -9223372036854775808.0 &&
          v < 9223372036854775808.0) {
        return std::to_string(static_cast<int64_t>(v));
      }
      std::string text = numberText(v);
      return text.empty() ? std::string(raw) : text;
    }
    case json::ValueKind::kList:
    case json::ValueKind::kMap:
      break;
  }
  return std::string(raw);
}

// Writes null for empty text, for text whose fields cannot be read and for an object without
// fields. An object whose values all count as absent still becomes {}.
void writeDelegation(jsonout::Writer& w, std::string_view raw) {
  if (raw.empty()) {
    w.Null();
    return;
  }
  absl::StatusOr<std::vector<json::Field>> fields = json::Fields(raw);
  if (!fields.ok() || fields->empty()) {
    w.Null();
    return;
  }
  const auto known = [](std::string_view key) {
    for (std::string_view k : kDelegationKeys) {
      if (k == key) return true;
    }
    return false;
  };
  const auto member = [&](const json::Field& f) {
    // An absent value drops the member altogether instead of writing null.
    if (record::Absent(f.Value)) return;
    w.KeyStr(f.Key, delegationText(f.Value));
  };
  w.BeginObject();
  // The outer loop runs over the known keys, so they come out in the order of kDelegationKeys
  // however the record has them. The loop after it adds the other keys in the record's own order.
  for (std::string_view key : kDelegationKeys) {
    for (const json::Field& f : *fields) {
      if (f.Key == key) member(f);
    }
  }
  for (const json::Field& f : *fields) {
    if (!known(f.Key)) member(f);
  }
  w.EndObject();
}

// ---- treeIndex ----

treeIndex::treeIndex(const std::vector<record::Record>& records) {
  // Entries point at the records handed in, so the records must outlive the index and must not
  // move.
  build(records.size(),
        [&](size_t i) -> const record::Record& { return records[i]; });
}

treeIndex::treeIndex(const std::vector<const record::Record*>& records) {
  build(records.size(),
        [&](size_t i) -> const record::Record& { return *records[i]; });
}

// Collects the entries first, then lays out the children of each parent as one run in members_,
// and last links entries to parents and groups. The links need the finished maps, because a parent
// may stand later in the file than its children.
void treeIndex::build(
    size_t count, absl::FunctionRef<const record::Record&(size_t)> at_place) {
  entries_.reserve(count);
  // Most records have an id and a parent; a map grown a record at a time
  // would be rebuilt a dozen times over a large file.
  byID_.reserve(count);
  groups_.reserve(count / 2);
  std::vector<std::string_view> parents;
  parents.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const record::Record& r = at_place(i);
    entry e;
    e.Record = &r;
    e.ID = taskquery::StringOf(r, "id", texts_);
    const std::string_view type = taskquery::StringOf(r, "type", texts_);
    e.Task = type == "task";
    e.Section = type == "section";
    const std::string_view parent = taskquery::StringOf(r, "parent", texts_);
    if (e.ID.empty() && parent.empty()) continue;  // the meta record
    const int32_t at = static_cast<int32_t>(entries_.size());
    // With a repeated id the last record wins the lookup; the earlier ones stay in entries_ and
    // still count as children of their parents.
    if (!e.ID.empty()) byID_.insert_or_assign(e.ID, at);
    entries_.push_back(e);
    // Kept in step with entries_: both grow just for the records not skipped above, so parents[i]
    // belongs to entries_[i].
    parents.push_back(parent);
  }
  // Group the records by parent id, each group in file order.
  std::vector<int32_t> group_of(entries_.size(), kNone);
  std::vector<int32_t> sizes;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (parents[i].empty()) continue;
    // Groups are numbered in the order their parent ids are first met. A parent id that no record
    // has gets a group as well.
    const auto [it, fresh] =
        groups_.try_emplace(parents[i], static_cast<int32_t>(sizes.size()));
    if (fresh) sizes.push_back(0);
    group_of[i] = it->second;
    ++sizes[static_cast<size_t>(it->second)];
  }
  // Running totals: sizes 2, 1 and 3 give offsets 0, 2, 3 and 6, so group 1 is the run of members_
  // from 2 up to but not including 3. The extra entry at the end closes the last group.
  offsets_.assign(sizes.size() + 1, 0);
  for (size_t g = 0; g < sizes.size(); ++g) {
    offsets_[g + 1] = offsets_[g] + sizes[g];
  }
  members_.resize(static_cast<size_t>(offsets_.back()));
  taskChildren_.assign(sizes.size(), 0);
  // A copy of the starts that moves on as each run fills; offsets_ itself must stay as it is for
  // descendantsOf.
  std::vector<int32_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int32_t g = group_of[i];
    if (g == kNone) continue;
    members_[static_cast<size_t>(fill[static_cast<size_t>(g)]++)] =
        static_cast<int32_t>(i);
    if (entries_[i].Task) ++taskChildren_[static_cast<size_t>(g)];
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!parents[i].empty()) entries_[i].Up = find(parents[i]);
    if (!entries_[i].ID.empty()) entries_[i].Children = groupOf(entries_[i].ID);
  }
  depth_.assign(entries_.size(), kUnknown);
  section_.assign(entries_.size(), kNone);
  descendants_.assign(sizes.size(), kUnknown);
}

// Fills the depth, section and descendant answers ahead of use, so that later questions by id find
// them ready. The texts of sections are not included: factsOf still reads those on first use.
void treeIndex::workOutAll() {
  for (const entry& e : entries_) {
    if (e.ID.empty()) continue;
    (void)section(e.ID);
    (void)taskDepth(e.ID);
    (void)descendantCount(e.ID);
  }
  workedOut_ = true;
}

int32_t treeIndex::find(std::string_view id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? kNone : it->second;
}

int32_t treeIndex::groupOf(std::string_view id) const {
  const auto it = groups_.find(id);
  return it == groups_.end() ? kNone : it->second;
}

const record::Record* treeIndex::byID(std::string_view id) const {
  const int32_t at = find(id);
  return at == kNone ? nullptr : entries_[static_cast<size_t>(at)].Record;
}

int64_t treeIndex::taskDepth(std::string_view id) {
  const int32_t start = find(id);
  return start == kNone ? 0 : depthOf(start);
}

// Section S holding task A, which holds B, which holds C: from C the climb passes B and A and ends
// at S with depth 0. On the way back A gets 0, as S is no task, B gets 1 and C gets 2. Each record
// passed keeps its answer, so later climbs stop early.
int64_t treeIndex::depthOf(int32_t start) {
  // Climb until a record whose depth is known, the top, or a record already
  // on the way; the last record climbed then has a known depth, and each
  // one below it one task more when the record above it is a task.
  std::vector<int32_t> way;
  int32_t at = start;
  for (;;) {
    const int64_t known = depth_[static_cast<size_t>(at)];
    if (known >= 0) break;
    // way is not empty here, since a record is marked and pushed together. With A and B as each
    // other's parent, asking for A sets B to 0 and A to 1 if both are tasks; asking for B first
    // turns that around.
    if (known == kOnWay) {
      // A loop: what lies above was passed already and counts no more.
      at = way.back();
      way.pop_back();
      depth_[static_cast<size_t>(at)] = 0;
      break;
    }
    depth_[static_cast<size_t>(at)] = kOnWay;
    way.push_back(at);
    const int32_t up = entries_[static_cast<size_t>(at)].Up;
    if (up == kNone) {
      way.pop_back();
      depth_[static_cast<size_t>(at)] = 0;
      break;
    }
    at = up;
  }
  int64_t depth = depth_[static_cast<size_t>(at)];
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    depth += entries_[static_cast<size_t>(at)].Task ? 1 : 0;
    at = *it;
    depth_[static_cast<size_t>(at)] = depth;
  }
  return depth_[static_cast<size_t>(start)];
}

const record::Record* treeIndex::section(std::string_view id) {
  const int32_t start = find(id);
  if (start == kNone) return nullptr;
  const int32_t s = sectionOf(start);
  return s < 0 ? nullptr : entries_[static_cast<size_t>(s)].Record;
}

// Climbs through tasks until the first record that is not one. A section there is the answer, and
// a section asked about itself is its own; any other kind, a missing parent or a loop gives
// kNoSection.
int32_t treeIndex::sectionOf(int32_t start) {
  std::vector<int32_t> way;
  int32_t at = start;
  int32_t found = kNoSection;
  for (;;) {
    int32_t& known = section_[static_cast<size_t>(at)];
    if (known != kNone && known != static_cast<int32_t>(kOnWay)) {
      found = known;
      break;
    }
    if (known == static_cast<int32_t>(kOnWay)) break;  // a loop of tasks
    const entry& e = entries_[static_cast<size_t>(at)];
    if (!e.Task) {
      found = e.Section ? at : kNoSection;
      known = found;
      break;
    }
    known = static_cast<int32_t>(kOnWay);
    way.push_back(at);
    if (e.Up == kNone) break;
    at = e.Up;
  }
  // All tasks passed share the answer, and this also clears their kOnWay marks. Leaving one behind
  // would make a later climb take it for a loop.
  for (int32_t w : way) section_[static_cast<size_t>(w)] = found;
  return section_[static_cast<size_t>(start)];
}

// Counts direct children that are tasks. It needs no record with this id, since groups go by the
// parent named in the children.
int64_t treeIndex::childCount(std::string_view id) const {
  const int32_t g = groupOf(id);
  return g == kNone ? 0 : taskChildren_[static_cast<size_t>(g)];
}

int64_t treeIndex::descendantCount(std::string_view id) {
  if (id.empty()) return 0;
  return descendantsOf(groupOf(id));
}

// Gathers what a task object shows of its place with a single lookup of the id. Without an entry,
// depth and section keep the defaults of placeFacts.
treeIndex::placeFacts treeIndex::factsOf(std::string_view id) {
  placeFacts facts;
  const int32_t at = find(id);
  // An id no entry has may still name a group, as a missing parent does.
  const int32_t group =
      at != kNone ? entries_[static_cast<size_t>(at)].Children : groupOf(id);
  if (group != kNone) {
    facts.Children = taskChildren_[static_cast<size_t>(group)];
    if (!id.empty()) facts.Descendants = descendantsOf(group);
  }
  if (at == kNone) return facts;
  facts.Depth = depthOf(at);
  const int32_t s = sectionOf(at);
  if (s < 0) return facts;
  const size_t place = static_cast<size_t>(s);
  facts.Section = entries_[place].Record;
  if (sectionTextAt_.empty()) sectionTextAt_.assign(entries_.size(), kNone);
  // The id and title of a section are read from its record once and shared by its tasks;
  // sectionTextAt_ maps the entry to its place in sectionTexts_.
  if (sectionTextAt_[place] == kNone) {
    sectionTextAt_[place] = static_cast<int32_t>(sectionTexts_.size());
    sectionTexts_.emplace_back(facts.Section->String("id"),
                               facts.Section->String("title"));
  }
  const auto& [section_id, title] =
      sectionTexts_[static_cast<size_t>(sectionTextAt_[place])];
  facts.SectionID = section_id;
  facts.SectionTitle = title;
  return facts;
}

// Uses a stack of its own, so deep nesting does not deepen the call stack. If a section holds A
// and B, and A holds C, the section's frame counts A as 1, the frame of A's group gives 1 for C,
// and B makes the sum 3. Finished groups keep their sum.
int64_t treeIndex::descendantsOf(int32_t root) {
  if (root == kNone) return 0;
  // Depth first over groups, summing each one's tasks and their groups.
  struct frame {
    int32_t Group;
    int32_t Next;  // position in members_
    int64_t Sum;
  };
  std::vector<frame> stack;
  const auto push = [&](int32_t g) {
    descendants_[static_cast<size_t>(g)] = kOnWay;
    stack.push_back({g, offsets_[static_cast<size_t>(g)], 0});
  };
  if (descendants_[static_cast<size_t>(root)] >= 0) {
    return descendants_[static_cast<size_t>(root)];
  }
  push(root);
  while (!stack.empty()) {
    // This reference ends with a push or pop, because the vector may move or drop its frames. That
    // is why the sum is copied before pop_back, and why push is the last step of a round.
    frame& f = stack.back();
    if (f.Next == offsets_[static_cast<size_t>(f.Group) + 1]) {
      const int64_t sum = f.Sum;
      descendants_[static_cast<size_t>(f.Group)] = sum;
      stack.pop_back();
      if (!stack.empty()) stack.back().Sum += sum;
      continue;
    }
    const entry& child =
        entries_[static_cast<size_t>(members_[static_cast<size_t>(f.Next++)])];
    // A child that is no task is not counted, and the tasks below it are not looked at either.
    if (!child.Task) continue;
    f.Sum += 1;
    if (child.Children == kNone) continue;
    const int64_t known = descendants_[static_cast<size_t>(child.Children)];
    if (known >= 0) {
      f.Sum += known;
    } else if (known == kUnknown) {
      push(child.Children);
    }
    // On the way already: a loop, which adds nothing more.
  }
  return descendants_[static_cast<size_t>(root)];
}

// ---- keptTaskParts ----

namespace {

// Parts are kept in blocks of this size, or of one object's parts when
// larger, so that keeping more never moves what was kept.
constexpr size_t kPartsBlock = size_t{1} << 20;
// Marks a live id met more than once. LiveFrom then gives nothing, as the id does not tell which
// of the items is meant.
constexpr uint32_t kNoPlace = std::numeric_limits<uint32_t>::max();

// The length in front keeps neighbours apart: "ab" with "c" would otherwise give the same bytes as
// "a" with "bc". The bytes are in the machine's own order, which is enough for comparing within
// one process.
void appendSized(std::string& out, std::string_view text) {
  const uint64_t size = text.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void appendCount(std::string& out, int64_t n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

}  // namespace

keptTaskParts::keptTaskParts(key k, const store::Snapshot& snapshot,
                             const keptTaskParts* earlier)
    : key_(std::move(k)),
      serial_(snapshot.Serial()),
      archiveOf_(snapshot.archivePart()) {
  const std::shared_ptr<const void> archive = snapshot.archivePart();
  // Archive parts are taken over whole when both snapshots share the same archive part. Holding a
  // weak pointer and locking it, rather than keeping an address, rules out a match with a new
  // object at a reused address.
  if (earlier != nullptr && archive != nullptr &&
      earlier->archiveOf_.lock() == archive && earlier->archive_ != nullptr &&
      !earlier->archive_->Places.empty()) {
    archive_ = earlier->archive_;
    // The side is now shared with the earlier object, so Keep must not add to it.
    archiveTaken_ = true;
  } else {
    archive_ = std::make_shared<side>();
  }
}

// Finds an item's position from its address, so the item must be an element of this snapshot's own
// lists; a copy gives nullptr. std::less is used because comparing pointers into different arrays
// with < has no specified result. at is set just when a side is found.
const keptTaskParts::side* keptTaskParts::sideOf(
    const store::Snapshot& snapshot, const store::Item& item,
    size_t& at) const {
  const auto within = [&item, &at](const std::vector<store::Item>& items) {
    const std::less<const store::Item*> before;
    if (items.empty() || before(&item, items.data()) ||
        !before(&item, items.data() + items.size())) {
      return false;
    }
    at = static_cast<size_t>(&item - items.data());
    return true;
  };
  if (item.Source == store::kSourceLive && within(snapshot.items())) {
    return &live_;
  }
  if (item.Source == store::kSourceArchive &&
      within(snapshot.archive_items())) {
    return archive_.get();
  }
  return nullptr;
}

// One object lies in its block as head, middle, tail and inputs without gaps. The views point into
// the block and last as long as it does.
keptTaskParts::object keptTaskParts::partsAt(const side& s,
                                             const place& p) const {
  const std::string_view block = *s.Blocks[p.Block];
  return object{block.substr(p.At, p.Head),
                block.substr(p.At + p.Head, p.Middle),
                block.substr(p.At + p.Head + p.Middle, p.Tail)};
}

std::optional<keptTaskParts::object> keptTaskParts::Of(
    const store::Snapshot& snapshot, const store::Item& item) const {
  size_t at = 0;
  const side* s = sideOf(snapshot, item, at);
  if (s == nullptr || at >= s->Places.size()) return std::nullopt;
  const place& p = s->Places[at];
  // A head of length 0 marks a place with nothing kept; Keep turns empty heads away for that
  // reason.
  if (p.Head == 0) return std::nullopt;
  return partsAt(*s, p);
}

// Finds parts by id and accepts them when the inputs match byte for byte. This serves an object
// whose position or record storage changed while its content did not.
std::optional<keptTaskParts::liveParts> keptTaskParts::LiveFrom(
    std::string_view id, std::string_view inputs) const {
  const auto it = liveIDs_.find(absl::string_view(id.data(), id.size()));
  if (it == liveIDs_.end() || it->second == kNoPlace) return std::nullopt;
  const place& p = live_.Places[it->second];
  const std::string_view block = *live_.Blocks[p.Block];
  if (p.Head == 0 ||
      block.substr(p.At + p.Head + p.Middle + p.Tail, p.Inputs) != inputs) {
    return std::nullopt;
  }
  return liveParts{partsAt(live_, p), it->second};
}

// The cheaper test of the two: if the snapshot says that the live item at this position was kept
// from the one these parts belong to, its record need not be compared, just the facts at the front
// of the inputs. The position must be the same in both snapshots.
std::optional<keptTaskParts::liveParts> keptTaskParts::LiveKept(
    const store::Snapshot& snapshot, const store::Item& item,
    std::string_view facts) const {
  size_t at = 0;
  if (sideOf(snapshot, item, at) != &live_ || at >= live_.Places.size() ||
      !snapshot.LiveItemKeptFrom(at, serial_)) {
    return std::nullopt;
  }
  const place& p = live_.Places[at];
  const std::string_view block = *live_.Blocks[p.Block];
  if (p.Head == 0 || p.Facts != facts.size() ||
      block.substr(p.At + p.Head + p.Middle + p.Tail, p.Facts) != facts) {
    return std::nullopt;
  }
  return liveParts{partsAt(live_, p), static_cast<uint32_t>(at)};
}

void keptTaskParts::append(side& s, place& p, const object& parts,
                           std::string_view inputs, size_t facts) {
  const size_t size = parts.Head.size() + parts.Middle.size() +
                      parts.Tail.size() + inputs.size();
  std::string* block =
      s.Open >= 0 ? s.Blocks[static_cast<size_t>(s.Open)].get() : nullptr;
  // A block is filled up to its reserved room and no further. Growing the string would move its
  // bytes and break the views given out before.
  if (block == nullptr || block->capacity() - block->size() < size) {
    auto fresh = std::make_shared<std::string>();
    fresh->reserve(std::max(kPartsBlock, size));
    block = fresh.get();
    s.Open = static_cast<int32_t>(s.Blocks.size());
    s.Blocks.push_back(std::move(fresh));
  }
  p.Block = static_cast<uint32_t>(s.Open);
  p.At = static_cast<uint32_t>(block->size());
  p.Head = static_cast<uint32_t>(parts.Head.size());
  p.Middle = static_cast<uint32_t>(parts.Middle.size());
  p.Tail = static_cast<uint32_t>(parts.Tail.size());
  p.Inputs = static_cast<uint32_t>(inputs.size());
  // Keep may have dropped the inputs, so the length of the facts is cut to what is really stored.
  p.Facts = static_cast<uint32_t>(std::min(facts, inputs.size()));
  block->append(parts.Head);
  block->append(parts.Middle);
  block->append(parts.Tail);
  block->append(inputs);
}

// Stores the bytes of an object just written. The first object kept for an item stays; a second
// call for it changes nothing.
void keptTaskParts::Keep(const store::Snapshot& snapshot,
                         const store::Item& item, const object& parts,
                         std::string_view inputs, size_t facts) {
  size_t at = 0;
  side* s = const_cast<side*>(sideOf(snapshot, item, at));
  const bool live = s == &live_;
  // Inputs serve to compare live objects with those of the next snapshot. Archive parts are
  // carried as a whole instead and need none.
  if (!live) inputs = {};
  const size_t size = parts.Head.size() + parts.Middle.size() +
                      parts.Tail.size() + inputs.size();
  // Nothing is kept for an item outside the snapshot, for archive parts taken over from another
  // object, or for an empty head. The size limit keeps the lengths within the 32-bit fields of a
  // place.
  if (s == nullptr || (!live && archiveTaken_) || parts.Head.empty() ||
      size > std::numeric_limits<uint32_t>::max()) {
    return;
  }
  if (s->Places.empty()) {
    s->Places.resize(live ? snapshot.items().size()
                          : snapshot.archive_items().size());
    if (live) liveIDs_.reserve(s->Places.size());
  }
  place& p = s->Places[at];
  if (p.Head != 0) return;
  append(*s, p, parts, inputs, facts);
  if (live && !inputs.empty() && !item.ID.empty()) {
    const auto [it, fresh] =
        liveIDs_.try_emplace(item.ID, static_cast<uint32_t>(at));
    if (!fresh) it->second = kNoPlace;
  }
}

// Takes over one live object without copying: the block is shared and the place is copied under a
// new block number. The caller must have checked against the same earlier object that the parts
// still hold, as nothing is compared here.
void keptTaskParts::Carry(const store::Snapshot& snapshot,
                          const store::Item& item, const keptTaskParts& earlier,
                          uint32_t from) {
  size_t at = 0;
  if (sideOf(snapshot, item, at) != &live_ || item.ID.empty() ||
      from >= earlier.live_.Places.size()) {
    return;
  }
  if (live_.Places.empty()) {
    live_.Places.resize(snapshot.items().size());
    liveIDs_.reserve(live_.Places.size());
  }
  place& p = live_.Places[at];
  const place& was = earlier.live_.Places[from];
  if (p.Head != 0 || was.Head == 0) return;
  // blockFrom_ translates block numbers of one earlier object into numbers here, so it starts over
  // when the parts come from another. Thanks to it, a block carried for many items is added once.
  if (carriedFrom_ != &earlier) {
    carriedFrom_ = &earlier;
    blockFrom_.assign(earlier.live_.Blocks.size(), -1);
  }
  int32_t& block = blockFrom_[was.Block];
  if (block < 0) {
    block = static_cast<int32_t>(live_.Blocks.size());
    live_.Blocks.push_back(earlier.live_.Blocks[was.Block]);
  }
  if (carriedBytes_.size() < live_.Blocks.size()) {
    carriedBytes_.resize(live_.Blocks.size());
  }
  // Counts the bytes still used in a carried block. Blocks filled here by append have no value, so
  // Finish does not take them for sparse ones.
  std::optional<uint64_t>& carried = carriedBytes_[static_cast<size_t>(block)];
  carried = carried.value_or(0) + was.Head + was.Middle + was.Tail + was.Inputs;
  p = was;
  p.Block = static_cast<uint32_t>(block);
  const auto [it, fresh] =
      liveIDs_.try_emplace(item.ID, static_cast<uint32_t>(at));
  if (!fresh) it->second = kNoPlace;
}

// Call once the last object is kept or carried. A carried block used to less than half would hold
// its full memory for little, so its objects are copied out and the block is let go. With a
// capacity of 1048576 bytes, 500000 carried bytes are copied, while 600000 stay shared.
void keptTaskParts::Finish() {
  carriedFrom_ = nullptr;
  blockFrom_ = {};
  std::vector<char> sparse(live_.Blocks.size(), 0);
  bool any = false;
  for (size_t b = 0; b < carriedBytes_.size(); ++b) {
    if (carriedBytes_[b] &&
        *carriedBytes_[b] * 2 < live_.Blocks[b]->capacity()) {
      sparse[b] = 1;
      any = true;
    }
  }
  carriedBytes_ = {};
  if (!any) return;
  for (place& p : live_.Places) {
    if (p.Head == 0 || !sparse[p.Block]) continue;
    // The views below point into this block while append may add blocks to the list and overwrites
    // p, so both views are taken before the call.
    const std::shared_ptr<std::string> held = live_.Blocks[p.Block];
    const object parts = partsAt(live_, p);
    const std::string_view inputs = std::string_view(*held).substr(
        p.At + p.Head + p.Middle + p.Tail, p.Inputs);
    append(live_, p, parts, inputs, p.Facts);
  }
  for (size_t b = 0; b < sparse.size(); ++b) {
    // The slot is emptied, not removed, since removing it would shift the block numbers stored in
    // the places.
    if (sparse[b]) live_.Blocks[b].reset();
  }
}

// Returns finished parts for this key, or says through record whether the caller should make them.
// The first answer over a snapshot records if parts with the same key were left from before;
// otherwise recording starts with the second answer, so a snapshot asked once costs no copies.
// Another key drops what was there and starts the count again.
std::shared_ptr<const keptTaskParts> keptTaskPartsSlot::For(
    const keptTaskParts::key& key, const store::Snapshot& snapshot,
    bool& record, std::shared_ptr<const keptTaskParts>& earlier) {
  std::lock_guard<std::mutex> lock(mu_);
  record = false;
  earlier.reset();
  if (!(key_ == key)) {
    key_ = key;
    answers_ = 0;
    parts_.reset();
  }
  if (parts_ != nullptr) return parts_;
  // Parts left behind are asked for at the first answer alone, and are used when their key
  // matches.
  if (answers_++ == 0) {
    std::shared_ptr<const keptTaskParts> left =
        snapshot.TakeLeft<keptTaskParts>();
    if (left != nullptr && left->Key() == key) earlier = std::move(left);
  }
  record = earlier != nullptr || answers_ >= 2;
  return nullptr;
}

// Several answers may record at the same time: the first to finish is kept and the rest are turned
// away, as are parts whose key the slot has since replaced.
bool keptTaskPartsSlot::Keep(std::shared_ptr<const keptTaskParts> parts) {
  std::lock_guard<std::mutex> lock(mu_);
  if (parts == nullptr || parts_ != nullptr || !(parts->Key() == key_)) {
    return false;
  }
  parts_ = std::move(parts);
  return true;
}

// ---- resourceContext ----

resourceContext::resourceContext(taskquery::Queries& queries)
    : queries_(queries) {}

// Starts building the indexes in the background, each at most once and not if there is one
// already. live() and archive() pick up the results.
void resourceContext::buildIndexesAside(bool archive) {
  const std::shared_ptr<const store::Snapshot> snapshot = queries_.Snapshot();
  if (!live_ && !liveJob_) {
    // The job holds the snapshot by shared pointer, so the records it reads stay alive until it
    // ends. The answers are worked out there too, and not while the objects are written.
    liveJob_.emplace([snapshot] {
      auto index = std::make_unique<treeIndex>(snapshot->live_records());
      index->workOutAll();
      return index;
    });
  }
  if (archive && !archive_ && !archiveJob_) {
    archiveJob_.emplace([snapshot] {
      auto index = std::make_unique<treeIndex>(snapshot->archive_records());
      index->workOutAll();
      return index;
    });
  }
}

void resourceContext::takeLiveIndex(
    pool::Background<std::unique_ptr<treeIndex>> job) {
  // An index or job already present wins, and the one handed in is dropped.
  if (!live_ && !liveJob_) liveJob_.emplace(std::move(job));
}

void resourceContext::takeLiveIndex(std::unique_ptr<treeIndex> index) {
  if (!live_ && !liveJob_) live_ = std::move(index);
}

// Makes factsOf take revisions from this snapshot instead of the model's. Call it before
// keepParts, which then keeps nothing.
void resourceContext::revisionsFrom(
    std::shared_ptr<const store::Snapshot> library) {
  revisions_ = std::move(library);
}

// Takes the result of the background job if one was started, else builds the index here. An index
// built here works out its answers as they are asked for.
treeIndex& resourceContext::live() {
  if (!live_) {
    live_ =
        liveJob_
            ? std::move(liveJob_->Get())
            : std::make_unique<treeIndex>(queries_.Snapshot()->live_records());
  }
  return *live_;
}

treeIndex& resourceContext::archive() {
  if (!archive_) {
    archive_ = archiveJob_ ? std::move(archiveJob_->Get())
                           : std::make_unique<treeIndex>(
                                 queries_.Snapshot()->archive_records());
  }
  return *archive_;
}

treeIndex& resourceContext::indexFor(const store::Item& item) {
  return item.Source == store::kSourceArchive ? archive() : live();
}

// Null covers two cases: no value at all, and a value for which the model gives no API time.
void resourceContext::writeAPITime(
    jsonout::Writer& w, const std::optional<temporal::Value>& value) {
  std::optional<taskquery::APITime> t;
  if (value) t = queries_.APITimeFor(*value, true);
  if (t) {
    writeAPITimeValue(w, *t);
  } else {
    w.Null();
  }
}

void resourceContext::prepareToWrite(const taskquery::ItemRefs& items) {
  // Has the model work out ahead of the writing what writeTask will ask of it.
  for (const store::Item* item : items) prepareModel(*item);
}

void resourceContext::prepareModel(const store::Item& item) {
  (void)queries_.AvailabilityFor(item);
  // ArchivedOn builds its map of archive ids on first use and only reads
  // after that.
  if (item.Source == store::kSourceArchive && !archivedOnReady_) {
    archivedOnReady_ = true;
    (void)queries_.ArchivedOn(item);
  }
}

void resourceContext::writeTasks(jsonout::Writer& w,
                                 const taskquery::ItemRefs& items) {
  // Straight into the answer: written in parts first, a long list was held
  // twice, as parts and as the answer they were copied into. Most task
  // objects take one or two kilobytes; room never written to is never
  // faulted in.
  if (items.size() >= kLongList) w.Reserve(items.size() * kTaskBytes);
  w.BeginArray();
  // Taken after the opening bracket, so the average below covers the objects and their commas.
  const size_t start = w.Size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == kSampleTasks && items.size() >= kLongList) {
      // Where the first objects are larger than guessed, the rest is given
      // room now, by their size and a quarter more: growing a long answer
      // copies it, and holds it twice while it does.
      const size_t each = (w.Size() - start) / kSampleTasks;
      // With 600 items and 128000 bytes after the first 64, an object averages 2000 bytes, so room
      // is made for 536 times 2500, or 1340000 bytes.
      w.Reserve((items.size() - i) * (each + each / 4));
    }
    writeTask(w, *items[i]);
    // Nothing written of an earlier object is read back.
    w.MaySpill();
  }
  w.EndArray();
}

// Call before the first task is written. At most one of three things follows: replay_ is set and
// kept objects are repeated, recording_ is set and objects are kept as they are written, or none_
// is made. The slot hangs on the snapshot, so answers over the same snapshot share it.
void resourceContext::keepParts(const keptTaskParts::key& key) {
  // Revisions from another snapshot than the model's are not this
  // snapshot's alone.
  if (revisions_ != nullptr) return;
  const store::Snapshot& snapshot = *queries_.Snapshot();
  partsSlot_ = snapshot.Attached<keptTaskPartsSlot>();
  bool record = false;
  replay_ = partsSlot_->For(key, snapshot, record, earlier_);
  if (record) {
    recording_ = std::make_shared<keptTaskParts>(key, snapshot, earlier_.get());
  } else if (replay_ == nullptr) {
    // The first answer over a snapshot of its own leaves parts with
    // nothing in them: should a write follow, the answer after it keeps
    // its parts for the answers after the next write.
    none_ = std::make_shared<const keptTaskParts>(key, snapshot);
  }
}

// Call after the last task is written, to hand over what this answer recorded. earlier_ can go
// first, because carried blocks are shared and do not depend on it.
void resourceContext::finishKeepingParts() {
  earlier_.reset();
  if (none_ != nullptr) {
    queries_.Snapshot()->Leave<keptTaskParts>(std::move(none_));
    none_.reset();
  }
  if (recording_ == nullptr) return;
  recording_->Finish();
  std::shared_ptr<const keptTaskParts> kept = std::move(recording_);
  recording_.reset();
  // Parts are left for the next snapshot just when the slot took them, so of several recordings
  // one is passed on.
  if (partsSlot_->Keep(kept)) {
    queries_.Snapshot()->Leave<keptTaskParts>(std::move(kept));
  }
}

// Written anew for kept objects as well, so a repeated object shows the availability and quadrant
// of the present model. available_at has a time just for the two scheduled reasons.
void resourceContext::writeAvailability(jsonout::Writer& w,
                                        const store::Item& item) {
  taskquery::Queries& q = queries_;
  const taskquery::Availability& availability = q.AvailabilityFor(item);
  w.KeyBool("available", availability.Reason == taskquery::kAvailable);
  w.KeyStr("availability_reason", availability.Reason);
  w.KeyStrOrNull("availability_blocker_id", availability.BlockerID);
  if (availability.Reason == taskquery::kScheduled ||
      availability.Reason == taskquery::kAncestorScheduled) {
    w.KeyStr("available_at", utcInstant(availability.AvailableAt));
  } else {
    w.KeyNull("available_at");
  }
  const std::optional<std::string_view> quadrant = q.QuadrantFor(item);
  w.KeyStrOrNull("quadrant", quadrant.value_or(""));
}

resourceContext::taskFacts resourceContext::factsOf(const store::Item& item) {
  taskquery::Queries& q = queries_;
  taskFacts facts;
  // For an archive item this may build the whole archive index, which is why writeTask looks for
  // kept parts before it asks for facts.
  facts.Place = indexFor(item).factsOf(item.ID);
  const store::Snapshot& library = revisions_ ? *revisions_ : *q.Snapshot();
  if (!item.ID.empty()) facts.Revision = library.RevisionFor(item);
  facts.Project = q.Project(item);
  return facts;
}

// Has to put out the same members in the same order as writeWhole. A member that moves across one
// of the cuts there must move here too.
void resourceContext::writeKept(jsonout::Writer& w, const store::Item& item,
                                const keptTaskParts::object& parts) {
  w.BeginObject();
  w.Members(parts.Head);
  writeAvailability(w, item);
  w.Members(parts.Middle);
  w.KeyBool("agent_ready", queries_.AgentReady(item));
  w.Members(parts.Tail);
  w.EndObject();
}

// Tries the cheapest source first: finished parts of this snapshot, archive parts taken over, live
// parts matched by facts, live parts matched by full inputs, and last writeWhole. When replaying,
// an item without kept parts is written whole and not recorded.
void resourceContext::writeTask(jsonout::Writer& w, const store::Item& item) {
  if (replay_ != nullptr) {
    if (const std::optional<keptTaskParts::object> kept =
            replay_->Of(*queries_.Snapshot(), item)) {
      writeKept(w, item, *kept);
      return;
    }
  }
  // An object written after an error is not kept: the error would not be
  // met again.
  const bool record = recording_ != nullptr && w.Err().ok();
  const store::Snapshot& snapshot = *queries_.Snapshot();
  // Archive parts taken over from the snapshot before, which show no facts
  // worked out here: an archive index and revisions for them are not made.
  if (record) {
    if (const std::optional<keptTaskParts::object> kept =
            recording_->Of(snapshot, item)) {
      writeKept(w, item, *kept);
      return;
    }
  }
  const taskFacts facts = factsOf(item);
  if (!record) {
    writeWhole(w, item, facts, nullptr);
    return;
  }
  // What a live object is written from: its record, and what it shows of
  // the records around it.
  const record::Record* r = item.Source == store::kSourceLive
                                ? queries_.Record(item.Source, item.Line)
                                : nullptr;
  inputs_.clear();
  inputFacts_ = 0;
  // Archive items, and live ones without a record, are kept with empty inputs, so LiveFrom cannot
  // find them later.
  if (r == nullptr) {
    writeWhole(w, item, facts, &inputs_);
    return;
  }
  // What it shows of the records around it first: for a task whose record
  // the store took over unchanged, that is all there is to compare.
  appendSized(inputs_, facts.Revision);
  appendSized(inputs_, facts.Place.SectionID);
  appendSized(inputs_, facts.Place.SectionTitle);
  // The count tells a missing project from one with an empty name, which would otherwise leave the
  // same bytes.
  appendCount(inputs_, facts.Project ? 1 : 0);
  appendSized(inputs_, facts.Project.value_or(""));
  appendCount(inputs_, facts.Place.Depth);
  appendCount(inputs_, facts.Place.Children);
  appendCount(inputs_, facts.Place.Descendants);
  // Everything up to here is facts and the rest is the record's own fields. LiveKept compares this
  // front part alone, so the facts must stay in front.
  inputFacts_ = inputs_.size();
  if (earlier_ != nullptr) {
    if (const std::optional<keptTaskParts::liveParts> kept =
            earlier_->LiveKept(snapshot, item, inputs_)) {
      writeKept(w, item, kept->Parts);
      // Carrying the parts into this recording lets the answer after the next write find them
      // again.
      recording_->Carry(snapshot, item, *earlier_, kept->At);
      return;
    }
  }
  appendCount(inputs_, static_cast<int64_t>(r->Fields.size()));
  for (const record::Field& f : r->Fields) {
    appendSized(inputs_, f.Key);
    appendSized(inputs_, f.Value);
  }
  // Reached when the position or the facts did not settle it. The full inputs may still match, for
  // instance for the same record at another position.
  if (earlier_ != nullptr) {
    if (const std::optional<keptTaskParts::liveParts> kept =
            earlier_->LiveFrom(item.ID, inputs_)) {
      writeKept(w, item, kept->Parts);
      recording_->Carry(snapshot, item, *earlier_, kept->At);
      return;
    }
  }
  writeWhole(w, item, facts, &inputs_);
}

// Writes all members and, when inputs is given, hands the finished bytes to recording_, which must
// then be set. The object is cut around availability and agent_ready: head, middle and tail are
// kept, and those two are left out.
void resourceContext::writeWhole(jsonout::Writer& w, const store::Item& item,
                                 const taskFacts& facts,
                                 const std::string* inputs) {
  taskquery::Queries& q = queries_;
  const bool record = inputs != nullptr;
  const treeIndex::placeFacts& place = facts.Place;
  const std::string_view section_id = place.SectionID;
  const std::optional<temporal::Value> scheduled =
      q.temporalValue("scheduled", item);
  const std::optional<temporal::Value> deadline =
      q.temporalValue("deadline", item);

  w.BeginObject();
  // Positions are noted instead of views, since the writer's buffer may move while it grows. This
  // one lies just after the opening brace.
  const size_t head_at = w.Bytes().size();
  w.KeyStrOrNull("id", item.ID);
  w.KeyStrOrNull("revision", facts.Revision);
  w.KeyStr("source", item.Source);
  // A task directly under its section has a null parent_id, as section_id already names that
  // parent.
  if (!item.Parent.empty() && item.Parent != section_id) {
    w.KeyStr("parent_id", item.Parent);
  } else {
    w.KeyNull("parent_id");
  }
  w.KeyStrOrNull("section_id", section_id);
  w.KeyInt("depth", place.Depth);
  w.KeyStr("state", item.State);
  w.KeyStrOrNull("priority", item.Priority);
  w.KeyStr("title", item.Title);
  w.Key("contexts");
  w.Strings(item.Contexts);
  w.Key("tags");
  w.BeginArray();
  for (const std::string& tag : item.Tags) {
    // The hold tag and tags that begin with @ are left out of the list. The test for an empty tag
    // comes before the look at its first character.
    if (tag != taskquery::kHoldTag && (tag.empty() || tag[0] != '@')) {
      w.Str(tag);
    }
  }
  w.EndArray();
  // Copies stored JSON as it is. An unset value leaves the member out entirely, unlike the members
  // that become null.
  const auto raw_member = [&w](std::string_view key,
                               const store::Boxed<std::string>& raw) {
    if (!raw) return;
    w.Key(key);
    w.Raw(*raw);
  };
  raw_member("flow", item.Flow);
  raw_member("flow_origin", item.FlowOrigin);
  raw_member("weather_hold", item.WeatherHold);
  if (item.Chain) {
    w.Key("chain");
    w.Raw(item.Chain->JSON());
  }
  w.KeyBool("deferred", q.Deferred(item));
  w.KeyStrOrNull("scheduled", item.Scheduled);
  w.Key("scheduled_time");
  writeAPITime(w, scheduled);
  w.KeyStrOrNull("deadline", item.Deadline);
  w.Key("deadline_time");
  writeAPITime(w, deadline);
  const size_t head_end = w.Bytes().size();
  writeAvailability(w, item);
  // Past the comma that separates the next member.
  const size_t middle_at = w.Bytes().size() + 1;
  w.KeyStrOrNull("recurrence", item.Recur);
  w.KeyStrOrNull("recur_anchor", item.RecurAnchor);
  std::optional<std::string> recurrence_human;
  if (!item.Recur.empty()) recurrence_human = recur::Humanize(item.Recur);
  w.KeyStrOrNull("recurrence_human", recurrence_human.value_or(""));
  w.KeyStrOrNull("lead", item.Lead);
  std::optional<std::string> lead_human;
  // Other spellings of a lead are still shown under "lead", but get no wording of their own.
  if (canonicalLead(item.Lead)) lead_human = lead::Humanize(item.Lead);
  w.KeyStrOrNull("lead_human", lead_human.value_or(""));
  const taskquery::Queries::LeadGate gate = q.leadGate(item);
  if (gate.Outcome == taskquery::Queries::LeadOutcome::kGate) {
    w.KeyStr("lead_opens", gate.Value.Date.ISO());
    w.KeyStr("lead_opens_at", utcInstant(gate.At));
  } else {
    w.KeyNull("lead_opens");
    w.KeyNull("lead_opens_at");
  }
  // The body is read once for itself, its capture date and its links.
  const std::vector<std::string> body = q.Body(item);
  w.Key("body");
  w.Strings(body);
  w.KeyStrOrNull("created", q.CreatedIn(body).value_or(""));
  const std::optional<absl::Time> updated = q.UpdatedAt(item);
  w.KeyStrOrNull("updated", updated ? utcInstant(*updated) : "");
  w.KeyStrOrNull("closed", item.Closed);
  w.KeyStrOrNull("rejected", item.Rejected);
  w.KeyBool("archived", item.Source == store::kSourceArchive);
  w.KeyStrOrNull("archived_on", q.ArchivedOn(item).value_or(""));
  // A project from the model comes first, then the title of the section, then null.
  if (facts.Project) {
    w.KeyStr("project", *facts.Project);
  } else if (!place.SectionTitle.empty()) {
    w.KeyStr("project", place.SectionTitle);
  } else {
    w.KeyNull("project");
  }
  w.KeyInt("child_count", place.Children);
  w.KeyInt("descendant_count", place.Descendants);
  w.Key("checklist");
  // A missing checklist becomes an empty list, whereas missing ranks below are left out.
  if (item.Checklist) {
    w.Raw(*item.Checklist);
  } else {
    w.BeginArray();
    w.EndArray();
  }
  if (item.Ranks) {
    w.Key("ranks");
    w.Raw(*item.Ranks);
  }
  w.Key("formal_links");
  w.BeginArray();
  if (item.FormalLinks) {
    for (const links::FormalLink& link : *item.FormalLinks) {
      w.BeginObject();
      w.KeyStr("url", link.URL);
      if (!link.Label.empty()) w.KeyStr("label", link.Label);
      w.EndObject();
    }
  }
  w.EndArray();
  w.Key("links");
  w.BeginArray();
  for (const links::Link& link : q.Links(item, body)) {
    w.BeginObject();
    w.KeyStr("system", link.System);
    w.KeyStr("url", link.URL);
    if (link.Label) {
      w.KeyStr("label", *link.Label);
    } else {
      w.KeyNull("label");
    }
    w.KeyStr("source", link.Source);
    w.EndObject();
  }
  w.EndArray();
  w.Key("delegation");
  writeDelegation(w, item.Delegation ? std::string_view(*item.Delegation)
                                     : std::string_view());
  // The middle ends before agent_ready, which writeKept asks of the model again.
  const size_t middle_end = w.Bytes().size();
  w.KeyBool("agent_ready", q.AgentReady(item));
  const size_t tail_at = w.Bytes().size() + 1;
  w.Key("proposed_by");
  if (item.ProposedBy) {
    w.Raw(record::ProposerJSON(*item.ProposedBy));
  } else {
    w.Null();
  }
  // Taken before the closing brace, which writeKept writes itself.
  const size_t tail_end = w.Bytes().size();
  w.EndObject();
  // After a write error the bytes may be incomplete, so they are not kept. The positions still fit
  // the buffer, because writeTasks lets it spill between objects and not within one.
  if (record && w.Err().ok()) {
    const std::string_view bytes = w.Bytes();
    recording_->Keep(*q.Snapshot(), item,
                     {bytes.substr(head_at, head_end - head_at),
                      bytes.substr(middle_at, middle_end - middle_at),
                      bytes.substr(tail_at, tail_end - tail_at)},
                     *inputs, inputFacts_);
  }
}

}  // namespace zorvil::api::internal
