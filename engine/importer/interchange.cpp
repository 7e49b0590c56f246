/*
 * Reads the interchange JSON document into the importer's tree of nodes, or refuses it whole at
 * the first fault. jsonTokens walks the text token by token and keeps the fault it met. xReader
 * collects the members of an item into an xItem and hands it to parser::interchangeItem, which
 * checks them against one another and builds the node. Children are built before their parent, so
 * a parent receives finished nodes. What outlasts a single item is held by the parser: the
 * counters with their limits, and the empty items, which are reported in one warning at the end.
 */
#include "importer/interchange.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "checklist/checklist.h"
#include "importer/internal.h"
#include "json/json.h"
#include "json/number.h"
#include "json/quote.h"
#include "json/text.h"
#include "temporal/date.h"

namespace zorvil::importer::internal {
namespace {

// The larger array limit is for checklists, where going past it is reported as too many items and
// not as a malformed array. kMaxRuleBytes is measured on the raw text of one repeat rule, inner
// spaces included.
constexpr int kMaxEntries = 1000;
constexpr int kMaxChecklistEntries = 10000;
constexpr size_t kMaxRuleBytes = 4096;
constexpr int kMaxNesting = 64;
constexpr size_t kSavedEmptyPaths = 5;

const MappingNote kMappingNotes[] = {
    {"list", "projects",
     "top-level tasks naming the same list are filed under one project with "
     "that name"},
    {"kind project", "projects",
     "a project item becomes a project; its children are filed in it"},
    {"children", "subtasks", "children become subtasks"},
    {"checklist", "checklist",
     "entries, with completed and note, and headings become the task's own "
     "checklist"},
    {"priority", "priority",
     "the iCalendar scale: 1\xE2\x80\x93"
     "4 \xE2\x86\x92 A, 5 \xE2\x86\x92 B, 6\xE2\x80\x93"
     "9 \xE2\x86\x92 C, 0 or absent \xE2\x86\x92 no priority"},
    {"due", "deadline",
     "kept as the deadline, with its time and zone when it has them"},
    {"start", "start date", "kept as the date the task becomes available"},
    {"recurrence", "repeat",
     "a fixed schedule keeps its dates and lands on the next one still ahead; "
     "from_completion counts from completion"},
    {"url and links", "links",
     "http and https addresses become links; any other address is kept in "
     "the notes"},
};

// Areas may not take the names of the built-in lists.
constexpr std::string_view kReservedAreas[] = {
    "next",         "inbox",         "someday",
    "waiting",      "projects",      "waiting for",
    "next actions", "someday/maybe", "someday / maybe"};

// Maps the full lower-case name used in the document to the short form that ruleDay holds.
// WeekStart is made from the first two letters of the short form, so "monday" leads to "mon" in
// one place and to "MO" in the other.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7>
    kWeekdays = {{{"monday", "mon"},
                  {"tuesday", "tue"},
                  {"wednesday", "wed"},
                  {"thursday", "thu"},
                  {"friday", "fri"},
                  {"saturday", "sat"},
                  {"sunday", "sun"}}};

// The match is exact: "Monday" and "mon" both give nullopt, and rule() words the problem for the
// field at hand.
std::optional<std::string_view> shortWeekday(std::string_view name) {
  for (const auto& [day, short_name] : kWeekdays) {
    if (day == name) return short_name;
  }
  return std::nullopt;
}

// The members of an item, in the order of the document's table.
enum member {
  kID,
  kKind,
  kTitle,
  kNotes,
  kURL,
  kLinks,
  kList,
  kPriority,
  kFlagged,
  kTags,
  kStart,
  kDue,
  kCompleted,
  kCompletedAt,
  kCancelled,
  kSomeday,
  kUnfiled,
  kCreatedAt,
  kModifiedAt,
  kLocation,
  kRecurAnchor,
  kRecurrence,
  kAlarms,
  kChecklist,
  kChildren,
  kMemberCount
};
// The index in this table is the member's enum value, so both must be changed together and in the
// same order. The value is also a bit number in the 32-bit mask of xReader::item, which leaves
// room for 32 members.
constexpr std::array<std::string_view, kMemberCount> kMemberNames = {
    "id",           "kind",       "title",      "notes",        "url",
    "links",        "list",       "priority",   "flagged",      "tags",
    "start",        "due",        "completed",  "completed_at", "cancelled",
    "someday",      "unfiled",    "created_at", "modified_at",  "location",
    "recur_anchor", "recurrence", "alarms",     "checklist",    "children"};

std::optional<member> memberOf(std::string_view name) {
  for (size_t i = 0; i < kMemberNames.size(); ++i) {
    if (kMemberNames[i] == name) return static_cast<member>(i);
  }
  return std::nullopt;
}

Refusal malformed(std::string message) {
  return Refusal{std::string(kMalformedSource), std::move(message), 0};
}

// Serves broken JSON, and also unknown fields, checklist complaints and the reading faults of a
// repeat rule, which are reported in the same words.
Refusal invalidJSON(std::string_view description) {
  return malformed(absl::StrFormat("the document is not valid %s JSON: %s",
                                   Av(kInterchangeFormat), Av(description)));
}

// A name for a message: shortened, in double quotes with escapes.
std::string named(std::string_view name) { return json::GoQuote(quoted(name)); }

bool blank(std::string_view s) { return json::TrimUnicodeSpace(s).empty(); }

bool digit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM" on a 24-hour clock.
bool clockTime(std::string_view s) {
  // The size test comes first, so the indexes are in range. "23:59" passes; "24:00" fails because
  // 24 is not below 24, "12:60" because its fourth character is not below '6', and "9:30" because
  // it has four characters.
  return s.size() == 5 && digit(s[0]) && digit(s[1]) && s[2] == ':' &&
         digit(s[3]) && digit(s[4]) && (s[0] - '0') * 10 + (s[1] - '0') < 24 &&
         s[3] < '6';
}

// Seconds as hours, minutes and seconds: 1h0m0s, 15m0s, 45s.
std::string hms(uint64_t seconds) {
  // For 5400 this gives h = 1, m = 1800 / 60 = 30 and s = 0, so "1h30m0s". Zero units below the
  // largest one are written; those above it are left out.
  const uint64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (h > 0) return absl::StrCat(h, "h", m, "m", s, "s");
  if (m > 0) return absl::StrCat(m, "m", s, "s");
  return absl::StrCat(s, "s");
}

// The shortest decimal that reads back as the number, without exponent.
std::string shortestDecimal(double v) {
  // A double in fixed notation takes fewer than 400 characters, the largest and the smallest ones
  // included.
  char buf[400];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  if (ec != std::errc()) return json::FormatNumber(v);
  return std::string(buf, end);
}

// ---- Decoding nested objects ----

// Reads an object, or null, member by member: `each(name)` reads the value
// of a known name and answers false with a fault.
template <typename Each>
bool object(jsonTokens& t, std::string_view what, bool& isNull, Each each) {
  // Null returns before enter() with isNull set and without a call of `each`, so the target keeps
  // its defaults and the caller decides what null means. `each` has to consume the value, because
  // the next more() expects a comma or the closing brace. A repeated key is not refused here; with
  // the readers below the later value replaces the earlier one.
  isNull = false;
  if (t.null(isNull) && isNull) return true;
  if (t.peek() != '{') return t.wrongType("an object", what);
  if (!t.enter()) return false;
  std::string name;
  for (;;) {
    switch (t.more()) {
      case jsonTokens::step::kFault:
        return false;
      case jsonTokens::step::kEnd:
        return true;
      case jsonTokens::step::kItem:
        break;
    }
    if (!t.key(name) || !each(name)) return false;
  }
}

// Reads an array, or null, element by element.
template <typename Each>
bool array(jsonTokens& t, std::string_view what, Each each) {
  // Null returns true without a call of `each`, so a list that the caller has cleared stays empty.
  bool isNull = false;
  if (t.null(isNull) && isNull) return true;
  if (t.peek() != '[') return t.wrongType("an array", what);
  if (!t.enter()) return false;
  for (;;) {
    switch (t.more()) {
      case jsonTokens::step::kFault:
        return false;
      case jsonTokens::step::kEnd:
        return true;
      case jsonTokens::step::kItem:
        break;
    }
    if (!each()) return false;
  }
}

bool unknown(jsonTokens& t, std::string_view name) {
  return t.invalid(absl::StrCat("unknown field ", named(name)));
}

// The parts are gathered in a local value, so `out` changes only once the object has been read to
// its end. Null leaves no date, while {} leaves one with an empty Date, which interchangeFields
// puts to its date check.
bool readWhen(jsonTokens& t, std::optional<xWhen>& out) {
  xWhen w;
  bool isNull = false;
  if (!object(t, "", isNull, [&](const std::string& name) {
        if (name == "date") return t.text(w.Date, nullptr, "date");
        if (name == "time") return t.text(w.Time, nullptr, "time");
        if (name == "timezone") return t.text(w.Timezone, nullptr, "timezone");
        return unknown(t, name);
      })) {
    return false;
  }
  if (isNull) {
    out.reset();
  } else {
    out = std::move(w);
  }
  return true;
}

bool readSource(jsonTokens& t, xSource& out) {
  bool isNull = false;
  return object(t, "", isNull, [&](const std::string& name) {
    if (name == "app") return t.text(out.App, nullptr, "app");
    if (name == "exported_at") {
      return t.text(out.ExportedAt, nullptr, "exported_at");
    }
    return unknown(t, name);
  });
}

// A null entry reads as a link without an address; interchangeFields refuses a task's link whose
// address is blank.
bool readLink(jsonTokens& t, xLink& out) {
  bool isNull = false;
  return object(t, "", isNull, [&](const std::string& name) {
    if (name == "url") return t.text(out.URL, nullptr, "url");
    if (name == "label") return t.text(out.Label, nullptr, "label");
    return unknown(t, name);
  });
}

// An optional number member: null leaves it absent.
bool optionalNumber(jsonTokens& t, std::optional<double>& out,
                    std::string_view what) {
  double v = 0;
  bool isNull = false;
  if (!t.number(v, &isNull, what)) return false;
  if (isNull) {
    out.reset();
  } else {
    out = v;
  }
  return true;
}

bool optionalWhole(jsonTokens& t, std::optional<int64_t>& out,
                   std::string_view what) {
  // whole() stores 0 for null, so isNull is what keeps an absent number apart from a written zero.
  int64_t v = 0;
  bool isNull = false;
  if (!t.whole(v, &isNull, what)) return false;
  if (isNull) {
    out.reset();
  } else {
    out = v;
  }
  return true;
}

bool readAlarm(jsonTokens& t, xAlarm& out) {
  bool isNull = false;
  return object(t, "", isNull, [&](const std::string& name) {
    if (name == "offset_seconds") {
      return optionalWhole(t, out.OffsetSeconds, "offset_seconds");
    }
    if (name == "at") return t.text(out.At, nullptr, "at");
    if (name == "proximity") return t.text(out.Proximity, nullptr, "proximity");
    if (name != "location") return unknown(t, name);
    // Read into a local value first. Null leaves the alarm without a location, so it does not
    // count as the one trigger describe() asks for; {} does count, and is then refused there for
    // having neither a title nor coordinates.
    xLocation place;
    bool none = false;
    if (!object(t, "location", none, [&](const std::string& inner) {
          if (inner == "title") {
            return t.text(place.Title, nullptr, "location.title");
          }
          if (inner == "latitude") {
            return optionalNumber(t, place.Latitude, "location.latitude");
          }
          if (inner == "longitude") {
            return optionalNumber(t, place.Longitude, "location.longitude");
          }
          if (inner == "radius") {
            return optionalNumber(t, place.Radius, "location.radius");
          }
          return unknown(t, inner);
        })) {
      return false;
    }
    if (none) {
      out.Location.reset();
    } else {
      out.Location = std::move(place);
    }
    return true;
  });
}

// Clearing first makes a repeated member replace the earlier list and makes null an empty one. A
// null element comes back from whole() as 0, which rule() refuses in days_of_month, months_of_year
// and set_positions.
bool wholes(jsonTokens& t, std::vector<int64_t>& out, std::string_view what) {
  out.clear();
  return array(t, what, [&] {
    int64_t v = 0;
    if (!t.whole(v, nullptr, what)) return false;
    out.push_back(v);
    return true;
  });
}

bool readRule(jsonTokens& t, xRule& out) {
  bool isNull = false;
  return object(t, "", isNull, [&](const std::string& name) {
    if (name == "frequency") {
      return t.text(out.Frequency, nullptr, "frequency");
    }
    if (name == "interval") {
      return optionalWhole(t, out.Interval, "interval");
    }
    if (name == "days_of_week") {
      out.DaysOfWeek.clear();
      return array(t, "days_of_week", [&] {
        xWeekday day;
        bool none = false;
        if (!object(t, "days_of_week", none, [&](const std::string& inner) {
              if (inner == "day") {
                return t.text(day.Day, nullptr, "days_of_week.day");
              }
              if (inner == "week") {
                return t.whole(day.Week, nullptr, "days_of_week.week");
              }
              return unknown(t, inner);
            })) {
          return false;
        }
        out.DaysOfWeek.push_back(std::move(day));
        return true;
      });
    }
    if (name == "days_of_month") return wholes(t, out.DaysOfMonth, name);
    if (name == "months_of_year") return wholes(t, out.MonthsOfYear, name);
    if (name == "weeks_of_year") return wholes(t, out.WeeksOfYear, name);
    if (name == "days_of_year") return wholes(t, out.DaysOfYear, name);
    if (name == "set_positions") return wholes(t, out.SetPositions, name);
    if (name == "first_day_of_week") {
      return t.text(out.FirstDayOfWeek, nullptr, "first_day_of_week");
    }
    if (name == "from_completion") {
      return t.boolean(out.FromCompletion, nullptr, "from_completion");
    }
    if (name != "end") return unknown(t, name);
    // Null resets the optional, so the rule has no end. An object is passed on as it was read, and
    // rule() checks that it holds exactly one of a count and a date.
    xRuleEnd end;
    bool none = false;
    if (!object(t, "end", none, [&](const std::string& inner) {
          if (inner == "count") return t.whole(end.Count, nullptr, "end.count");
          if (inner == "until") return t.text(end.Until, nullptr, "end.until");
          return unknown(t, inner);
        })) {
      return false;
    }
    if (none) {
      out.End.reset();
    } else {
      out.End = std::move(end);
    }
    return true;
  });
}

// A checklist entry; its complaints become the reader's fault.
bool readCheck(jsonTokens& t, xCheck& out) {
  // kind() scans the value, so broken JSON keeps its own fault, while a well-formed value of
  // another type, null included, gets the plain complaint.
  if (t.peek() != '{') {
    std::string found;
    if (!t.kind(found)) return false;
    return t.invalid("must be an object");
  }
  if (!t.enter()) return false;
  std::string name;
  for (;;) {
    switch (t.more()) {
      case jsonTokens::step::kFault:
        return false;
      case jsonTokens::step::kEnd:
        return true;
      case jsonTokens::step::kItem:
        break;
    }
    if (!t.key(name)) return false;
    // A known name picks a bit and one target, a text or a flag, and the shared code below reads
    // the value. The bit is set for an empty or null text too; interchangeItem relies on that to
    // refuse a heading that comes with other members of an entry.
    unsigned bit = 0;
    std::string* text = nullptr;
    bool* flag = nullptr;
    if (name == "title") {
      bit = xCheck::kTitle;
      text = &out.Title;
    } else if (name == "note") {
      bit = xCheck::kNote;
      text = &out.Note;
    } else if (name == "heading") {
      bit = xCheck::kHeading;
      text = &out.Heading;
    } else if (name == "completed") {
      bit = xCheck::kCompleted;
      flag = &out.Completed;
    } else if (name == "cancelled") {
      bit = xCheck::kCancelled;
      flag = &out.Cancelled;
    } else {
      return unknown(t, name);
    }
    if (out.Present & bit) {
      return t.invalid(absl::StrCat("names ", named(name), " twice"));
    }
    out.Present |= bit;
    if (text != nullptr) {
      // A fault of type is reworded as a complaint about the member, and a fault in the JSON
      // itself is passed on as it is.
      if (!t.text(*text, nullptr, name)) {
        return t.problem().Type ? t.invalid(name + " must be text") : false;
      }
    } else {
      bool isNull = false;
      // boolean() accepts null and reads it as false, so null has to be tested for here: a
      // checklist flag must be written out as true or false.
      if (!t.boolean(*flag, &isNull, name) || isNull) {
        if (!isNull && !t.problem().Type) return false;
        return t.invalid(name + " must be true or false");
      }
    }
  }
}

// ---- The reader of one document ----

struct itemRead {
  node* Node = nullptr;  // none for an empty item
  // Handed back beside the node because filing under a list is done in read(), where the projects
  // made for lists are kept.
  std::string List;
  std::optional<importer::Refusal> Refusal;
};

// Runs one token reader over `data`, which must stay alive during the read. list() and item()
// start with the reader in front of their value and, on success, leave it just behind, which is
// what lets them nest.
class xReader {
 public:
  xReader(parser& p, std::string_view data) : p_(p), t_(data) {}

  readResult read();

 private:
  // The refusal for the reader's fault in a member at `path`.
  Refusal fault(std::string_view path) const {
    // A fault of type names the path, as in "items[0].due has the wrong type: expected a string
    // for date, found an array". A fault in the JSON is reported without it.
    const jsonTokens::fault& f = t_.problem();
    if (f.Type) {
      return malformed(
          absl::StrFormat("%s has the wrong type: %s", Av(path), f.Text));
    }
    return invalidJSON(f.Text);
  }
  // Reads an array member entry by entry, at most `limit` of them.
  template <typename Entry>
  std::optional<Refusal> list(const std::string& path, int limit,
                              bool checklist, Entry entry);
  itemRead item(const std::string& path, int depth, bool top);

  parser& p_;
  jsonTokens t_;
};

template <typename Entry>
std::optional<Refusal> xReader::list(const std::string& path, int limit,
                                     bool checklist, Entry entry) {
  // Null counts as an empty list and adds nothing.
  bool isNull = false;
  if (t_.null(isNull) && isNull) return std::nullopt;
  if (t_.peek() != '[') {
    std::string found;
    if (!t_.kind(found)) return fault(path);
    return malformed(absl::StrFormat("%s must be an array", path));
  }
  if (!t_.enter()) return fault(path);
  for (int position = 0;; ++position) {
    const jsonTokens::step s = t_.more();
    if (s == jsonTokens::step::kFault) return fault(path);
    if (s == jsonTokens::step::kEnd) return std::nullopt;
    // Positions start at 0, so with a limit of 1000 the entries 0 to 999 are read and the next one
    // is refused before it is parsed. An array of exactly 1000 entries ends above with kEnd.
    if (position >= limit) {
      if (checklist) {
        return Refusal{std::string(kTooManyItems),
                       absl::StrFormat("the file has more than %d tasks and "
                                       "projects, the largest import. Split "
                                       "it and import the parts.",
                                       kMaxChecklistEntries),
                       0};
      }
      return malformed(
          absl::StrFormat("%s holds more than %d entries", path, limit));
    }
    if (std::optional<Refusal> refused = entry(position)) return refused;
  }
}

// Gathers the members first and leaves the checks between them to interchangeItem after the
// closing brace, so these do not depend on the order of members in the text. Children are read and
// built by recursion as they are met, and their nodes wait in `children` until the item itself is
// made.
itemRead xReader::item(const std::string& path, int depth, bool top) {
  itemRead out;
  auto refuse = [&](Refusal r) {
    out.Refusal = std::move(r);
    out.Node = nullptr;
    return std::move(out);
  };
  if (t_.peek() != '{') {
    std::string found;
    if (!t_.kind(found)) return refuse(fault(path));
    if (found == "null") return refuse(malformed(path + ": must be an object"));
    return refuse(
        malformed(absl::StrFormat("%s must be %s", path, "an object")));
  }
  if (!t_.enter()) return refuse(fault(path));

  xItem x;
  uint32_t seen = 0;
  std::vector<xChild> children;
  std::string name;
  for (;;) {
    const jsonTokens::step s = t_.more();
    if (s == jsonTokens::step::kFault) return refuse(fault(path));
    if (s == jsonTokens::step::kEnd) break;
    if (!t_.key(name)) return refuse(fault(path));
    const std::optional<member> m = memberOf(name);
    if (!m) {
      return refuse(
          invalidJSON(absl::StrCat(path, ": unknown field ", named(name))));
    }
    // A name met before is refused, unlike in a date, link or alarm. Without this a repeated tags
    // or children member would add to the first one instead of replacing it.
    if (seen & (1u << *m)) {
      return refuse(
          malformed(absl::StrCat(path, ": names ", named(name), " twice")));
    }
    seen |= 1u << *m;
    const std::string at = absl::StrCat(path, ".", name);
    bool ok = true;
    std::optional<Refusal> refused;
    switch (*m) {
      case kID:
        ok = t_.text(x.ID, nullptr);
        break;
      case kKind:
        ok = t_.text(x.Kind, nullptr);
        break;
      case kTitle:
        ok = t_.text(x.Title, nullptr);
        break;
      case kNotes:
        ok = t_.text(x.Notes, nullptr);
        break;
      case kURL:
        ok = t_.text(x.URL, nullptr);
        break;
      case kList:
        ok = t_.text(x.List, nullptr);
        break;
      case kCompletedAt:
        ok = t_.text(x.CompletedAt, nullptr);
        break;
      case kCreatedAt:
        ok = t_.text(x.CreatedAt, nullptr);
        break;
      case kModifiedAt:
        ok = t_.text(x.ModifiedAt, nullptr);
        break;
      case kLocation:
        ok = t_.text(x.Location, nullptr);
        break;
      case kRecurAnchor:
        ok = t_.text(x.RecurAnchor, nullptr);
        // Null reads as an empty text, so it is refused here as well.
        if (ok && x.RecurAnchor != "scheduled") {
          return refuse(malformed(path + ": recur_anchor must be scheduled"));
        }
        break;
      case kPriority:
        ok = optionalWhole(t_, x.Priority, "");
        break;
      case kFlagged:
        // Null counts as false for flagged and completed, while cancelled, someday and unfiled
        // refuse it.
        ok = t_.boolean(x.Flagged, nullptr);
        break;
      case kCompleted:
        ok = t_.boolean(x.Completed, nullptr);
        break;
      case kCancelled:
      case kSomeday:
      case kUnfiled: {
        bool& flag = *m == kCancelled ? x.Cancelled
                     : *m == kSomeday ? x.Someday
                                      : x.Unfiled;
        bool isNull = false;
        ok = t_.boolean(flag, &isNull);
        if (ok && isNull) {
          return refuse(malformed(at + " must be true or false"));
        }
        break;
      }
      case kStart:
        ok = readWhen(t_, x.Start);
        break;
      case kDue:
        ok = readWhen(t_, x.Due);
        break;
      case kTags:
        refused = list(at, kMaxEntries, false, [&](int) {
          std::string tag;
          if (!t_.text(tag, nullptr)) return std::optional<Refusal>(fault(at));
          x.Tags.push_back(std::move(tag));
          return std::optional<Refusal>();
        });
        break;
      case kLinks:
        refused = list(at, kMaxEntries, false, [&](int) {
          xLink link;
          if (!readLink(t_, link)) return std::optional<Refusal>(fault(at));
          x.Links.push_back(std::move(link));
          return std::optional<Refusal>();
        });
        break;
      case kAlarms:
        refused = list(at, kMaxEntries, false, [&](int) {
          xAlarm alarm;
          if (!readAlarm(t_, alarm)) return std::optional<Refusal>(fault(at));
          x.Alarms.push_back(std::move(alarm));
          return std::optional<Refusal>();
        });
        break;
      case kRecurrence:
        refused = list(at, kMaxEntries, false, [&](int position) {
          // raw() steps over the whole rule without entering it. Its size can thus be checked
          // before it is parsed, and t_ already stands behind the rule when the second reader runs
          // over the same text.
          std::string_view raw;
          if (!t_.raw(raw)) return std::optional<Refusal>(fault(at));
          if (raw.size() > kMaxRuleBytes) {
            return std::optional<Refusal>(malformed(absl::StrFormat(
                "%s[%d] is %d bytes; a repeat rule is far smaller", at,
                position, raw.size())));
          }
          // A reader of its own: every fault of the rule is a JSON one.
          jsonTokens own(raw);
          // A null entry gives a rule with no frequency, which reads without a fault here and is
          // refused for a task when rule() converts it.
          xRule r;
          if (!readRule(own, r)) {
            return std::optional<Refusal>(invalidJSON(own.problem().Text));
          }
          x.Recurrence.push_back(std::move(r));
          return std::optional<Refusal>();
        });
        break;
      case kChecklist:
        refused = list(at, kMaxChecklistEntries, true, [&](int) {
          xCheck entry;
          // readCheck leaves no fault of type behind, so its text is passed on as it stands,
          // without the path of the entry.
          if (!readCheck(t_, entry)) {
            return std::optional<Refusal>(invalidJSON(t_.problem().Text));
          }
          x.Checklist.push_back(std::move(entry));
          return std::optional<Refusal>();
        });
        break;
      case kChildren: {
        bool isNull = false;
        if (t_.null(isNull) && isNull) break;
        if (t_.peek() != '[') {
          std::string found;
          if (!t_.kind(found)) return refuse(fault(at));
          return refuse(malformed(at + " must be an array"));
        }
        // Top-level items have depth 0. Items down to depth 64 are accepted, and one at depth 64
        // may not open a children array, not even an empty one. The limit also bounds the
        // recursion of this method.
        if (depth + 1 > kMaxNesting) {
          return refuse(malformed(
              absl::StrFormat("%s: items are nested more than %d levels deep",
                              path, kMaxNesting)));
        }
        if (!t_.enter()) return refuse(fault(at));
        for (int position = 0;; ++position) {
          const jsonTokens::step s = t_.more();
          if (s == jsonTokens::step::kFault) return refuse(fault(at));
          if (s == jsonTokens::step::kEnd) break;
          itemRead child = item(absl::StrCat(path, ".children[", position, "]"),
                                depth + 1, false);
          // A refused child refuses its parent too. The counters are looked at after each child as
          // well, so a file past a limit is given up here and not read to its end.
          if (child.Refusal) return refuse(*std::move(child.Refusal));
          if (p_.Counts->Refusal) return refuse(*p_.Counts->Refusal);
          // An empty child leaves no node but uses up its position. The position is therefore
          // stored with the node, since the index in `children` may be lower than the one in the
          // source.
          if (child.Node) {
            children.push_back(xChild{position, child.Node});
          }
        }
        break;
      }
      case kMemberCount:
        break;
    }
    // Two kinds of failure meet here: a false `ok` means that t_ holds a fault, which still has to
    // be worded for this member, while `refused` is already a complete refusal.
    if (!ok) return refuse(fault(at));
    if (refused) return refuse(*std::move(refused));
  }
  interchangeResult made =
      p_.interchangeItem(x, path, top, std::move(children));
  if (made.Refusal) return refuse(*std::move(made.Refusal));
  out.Node = made.Node;
  out.List = std::move(x.List);
  return out;
}

readResult xReader::read() {
  readResult out;
  document& doc = out.Doc;
  doc = p_.newDocument();
  doc.Mapping.assign(std::begin(kMappingNotes), std::end(kMappingNotes));
  auto refuse = [&](Refusal r) {
    out.Refusal = std::move(r);
    return std::move(out);
  };
  if (t_.peek() != '{')
    return refuse(malformed("the document must be an object"));
  if (!t_.enter()) return refuse(invalidJSON(t_.problem().Text));

  std::string format;
  xSource source;
  bool items = false;
  unsigned seen = 0;
  // Projects made for list names, by normalized title, so that spellings which normalize alike
  // share one project. Its title is taken from the first item that names the list.
  absl::flat_hash_map<std::string, node*> lists;
  std::string name;
  for (;;) {
    const jsonTokens::step s = t_.more();
    if (s == jsonTokens::step::kFault)
      return refuse(invalidJSON(t_.problem().Text));
    if (s == jsonTokens::step::kEnd) break;
    if (!t_.key(name)) return refuse(invalidJSON(t_.problem().Text));
    // The values 1, 2 and 4 are bits in `seen`; 0 stands for a name the document may not have.
    const unsigned bit = name == "format"   ? 1
                         : name == "source" ? 2
                         : name == "items"  ? 4
                                            : 0;
    if (bit == 0) {
      return refuse(invalidJSON(absl::StrCat("unknown field ", named(name))));
    }
    if (seen & bit) {
      return refuse(malformed(
          absl::StrCat("the document names ", named(name), " twice")));
    }
    seen |= bit;
    if (bit == 1) {
      if (!t_.text(format, nullptr)) return refuse(fault("format"));
      continue;
    }
    if (bit == 2) {
      if (!readSource(t_, source)) return refuse(fault("source"));
      source.App = std::string(json::TrimUnicodeSpace(source.App));
      // An empty or absent timestamp passes. A given one is checked for its form and then not used
      // further here.
      if (!source.ExportedAt.empty() && !rfc3339(source.ExportedAt)) {
        return refuse(
            malformed("source.exported_at must be an RFC 3339 timestamp"));
      }
      continue;
    }
    bool isNull = false;
    // With null, `items` stays false and the document is refused below for having no items array.
    // An empty array passes that check.
    if (t_.null(isNull) && isNull) continue;
    if (t_.peek() != '[') {
      std::string found;
      if (!t_.kind(found)) return refuse(fault("items"));
      return refuse(malformed("items must be an array"));
    }
    if (!t_.enter()) return refuse(fault("items"));
    items = true;
    for (int position = 0;; ++position) {
      const jsonTokens::step next = t_.more();
      if (next == jsonTokens::step::kFault) return refuse(fault("items"));
      if (next == jsonTokens::step::kEnd) break;
      itemRead got = item(absl::StrCat("items[", position, "]"), 0, true);
      if (got.Refusal) return refuse(*std::move(got.Refusal));
      if (got.Node) {
        const std::string list = cleanTitle(got.List);
        if (list.empty()) {
          p_.place(doc, nullptr, got.Node);
        } else {
          // The reference points into the map and stays valid because nothing else is inserted
          // before its last use. A null pointer marks a list met for the first time; the project
          // made for it is counted like an item of the file.
          node*& container = lists[normalTitle(list)];
          if (container == nullptr) {
            p_.Counts->item();
            node* made = p_.newNode(position + 1);
            made->Project = true;
            made->Title = list;
            container = &p_.place(doc, nullptr, made);
          }
          p_.place(doc, container, got.Node);
        }
      }
      // Stands after the filing, because a project made for a list may reach the limit as well as
      // the item itself.
      if (p_.Counts->Refusal) return refuse(*p_.Counts->Refusal);
    }
  }
  if (!t_.atEnd()) {
    return refuse(invalidJSON("unexpected content after the document"));
  }
  // Compared after the whole document was read, because its members may come in any order. A fault
  // in the items is therefore reported before a wrong format. An absent or null format is an empty
  // text and is refused here too.
  if (format != kInterchangeFormat) {
    return refuse(Refusal{
        std::string(kUnsupportedFormat),
        absl::StrFormat("the document declares format %s; this build reads %s",
                        json::GoQuote(format),
                        json::GoQuote(kInterchangeFormat)),
        0});
  }
  if (!items) return refuse(malformed("the document has no items array"));

  if (!source.App.empty()) {
    // Goes in front of the fixed notes that were copied in at the start.
    doc.Mapping.insert(doc.Mapping.begin(),
                       MappingNote{"source.app", "none",
                                   absl::StrCat("exported by ", source.App)});
  }
  if (p_.EmptyItems > 0) {
    std::string message =
        p_.EmptyItems == 1
            ? "1 item has nothing in it and is not imported: "
            : absl::StrCat(
                  p_.EmptyItems,
                  " items have nothing in them and are not imported: ");
    absl::StrAppend(&message, absl::StrJoin(p_.EmptyPaths, ", "));
    // With seven empty items five paths were saved, so the message lists those and ends in " and 2
    // more".
    if (p_.EmptyItems > static_cast<int64_t>(p_.EmptyPaths.size())) {
      absl::StrAppend(
          &message, " and ",
          p_.EmptyItems - static_cast<int64_t>(p_.EmptyPaths.size()), " more");
    }
    doc.warn("empty_item_skipped", "", absl::StrCat(p_.EmptyItems), message, 0);
    // The count has 64 bits; it is capped before the cast so that it fits the int.
    doc.Empty = static_cast<int>(std::min<int64_t>(p_.EmptyItems, INT32_MAX));
  }
  // Takes over a refusal that the counters raised after the last check in the loop. Without one,
  // the result carries no refusal.
  out.Refusal = p_.Counts->Refusal;
  return out;
}

}  // namespace

// ---- Tokens ----

namespace {

// The JSON scanner's words for a fault at a place.
std::string scanned(std::string_view text, const json::ScanError& err) {
  return std::string(json::ScanStatus(text, err).message());
}

}  // namespace

// Skips white space and leaves i_ on the next token, which the other methods count on. The end of
// the text gives a zero character, so a caller that must tell it from a real one compares i_ with
// the size as well.
char jsonTokens::peek() {
  i_ = json::SkipSpace(s_, i_);
  return i_ < s_.size() ? s_[i_] : '\0';
}

bool jsonTokens::atEnd() {
  peek();
  return i_ >= s_.size();
}

// The caller has already found a bracket with peek(), so s_[i_] is the opening one. Which kind it
// is gets stored, and more() then accepts the matching closing bracket alone.
bool jsonTokens::enter() {
  if (stack_.size() >= kMaxDepth) return invalid("exceeded max depth");
  stack_.push_back(level{s_[i_] == '{', true});
  ++i_;
  return true;
}

jsonTokens::step jsonTokens::more() {
  // Valid between enter() and the kEnd that closes the same bracket: it reads the top of the
  // stack, which must not be empty.
  level& top = stack_.back();
  const char close = top.Object ? '}' : ']';
  const char c = peek();
  const bool here = i_ < s_.size();
  if (here && c == close) {
    ++i_;
    stack_.pop_back();
    return step::kEnd;
  }
  // No comma is expected before the first element. What follows is not examined here, so in "[1,]"
  // the comma is answered with kItem, and the fault comes from the attempt to read an element at
  // the closing bracket.
  if (top.First) {
    top.First = false;
    return step::kItem;
  }
  if (here && c == ',') {
    ++i_;
    return step::kItem;
  }
  invalid(
      scanned(s_, json::ScanError{i_, top.Object ? "expected ',' or '}' after "
                                                   "object value"
                                                 : "expected ',' or ']' after "
                                                   "array value"}));
  return step::kFault;
}

bool jsonTokens::key(std::string& name) {
  if (peek() != '"' || i_ >= s_.size()) {
    return invalid(scanned(s_, json::ScanError{i_, "expected object key"}));
  }
  json::ScanError err;
  bool escaped = false;
  const size_t end = json::ScanString(s_, i_, &err, &escaped);
  if (end == std::string_view::npos) {
    return invalid(scanned(s_, err));
  }
  // `end` is one past the closing quote. For "id" with its opening quote at i_ = 1, end is 5 and
  // the body is 5 - 1 - 2 = 2 characters from position 2.
  const std::string_view body = s_.substr(i_ + 1, end - i_ - 2);
  name.clear();
  if (escaped) {
    json::DecodeStringBody(body, name);
  } else {
    name.assign(body);
  }
  i_ = json::SkipSpace(s_, end);
  if (i_ >= s_.size() || s_[i_] != ':') {
    return invalid(
        scanned(s_, json::ScanError{i_, "expected ':' after object key"}));
  }
  ++i_;
  return true;
}

// Describes the next value for a message without moving past it. A scalar is scanned to its end,
// so broken text gives a JSON fault and false; an object or array is named by its opening bracket
// and not looked into.
bool jsonTokens::kind(std::string& out) {
  const char c = peek();
  if (i_ < s_.size() && c == '{') {
    out = "an object";
    return true;
  }
  if (i_ < s_.size() && c == '[') {
    out = "an array";
    return true;
  }
  json::ScanError err;
  const size_t end = json::ScanValue(s_, i_, &err);
  if (end == std::string_view::npos) {
    return invalid(scanned(s_, err));
  }
  const std::string_view value = s_.substr(i_, end - i_);
  if (c == '"') {
    out = "a string";
  } else if (c == 't' || c == 'f' || c == 'n') {
    out = std::string(value);
  } else {
    out = absl::StrCat("the number ", quoted(value));
  }
  return true;
}

// Returns false on both paths, so a reader can return its result directly. When the value is not
// valid JSON, kind() has already stored that fault, and it is kept in place of the complaint about
// the type.
bool jsonTokens::wrongType(std::string_view expected, std::string_view what) {
  std::string found;
  if (!kind(found)) return false;
  fault_ = fault{
      true, absl::StrCat("expected ", Av(expected), what.empty() ? "" : " for ",
                         Av(what), ", found ", found)};
  return false;
}

bool jsonTokens::invalid(std::string text) {
  fault_ = fault{false, std::move(text)};
  return false;
}

// Returns true whether or not null was found; the answer is in isNull. Four characters are
// compared, so in "nullx" the null is taken and the x is left for the next more() to refuse.
bool jsonTokens::null(bool& isNull) {
  isNull = false;
  if (peek() != 'n' || s_.substr(i_, 4) != "null") return true;
  i_ += 4;
  isNull = true;
  return true;
}

// Null gives an empty string and true. A caller that has to tell null from "" passes isNull.
bool jsonTokens::text(std::string& out, bool* isNull, std::string_view what) {
  if (tookNull(isNull)) {
    out.clear();
    return true;
  }
  if (peek() != '"') return wrongType("a string", what);
  json::ScanError err;
  bool escaped = false;
  const size_t end = json::ScanString(s_, i_, &err, &escaped);
  if (end == std::string_view::npos) {
    return invalid(scanned(s_, err));
  }
  const std::string_view body = s_.substr(i_ + 1, end - i_ - 2);
  out.clear();
  if (escaped) {
    json::DecodeStringBody(body, out);
  } else {
    out.assign(body);
  }
  i_ = end;
  return true;
}

bool jsonTokens::boolean(bool& out, bool* isNull, std::string_view what) {
  if (tookNull(isNull)) {
    out = false;
    return true;
  }
  // tookNull() has called peek(), so i_ already stands on the token and the comparison needs no
  // further skipping.
  if (s_.substr(i_, 4) == "true") {
    out = true;
    i_ += 4;
    return true;
  }
  if (s_.substr(i_, 5) == "false") {
    out = false;
    i_ += 5;
    return true;
  }
  return wrongType("true or false", what);
}

bool jsonTokens::tookNull(bool* isNull) {
  bool none = false;
  null(none);
  if (isNull != nullptr) *isNull = none;
  return none;
}

std::optional<std::string_view> jsonTokens::numberLexeme(
    std::string_view expected, std::string_view what) {
  // Does not move i_. The callers step past the number once they have accepted its value, so a
  // number they turn down is still the next token when wrongType() describes it.
  const char c = peek();
  if (c != '-' && !digit(c)) {
    wrongType(expected, what);
    return std::nullopt;
  }
  json::ScanError err;
  const size_t end = json::ScanValue(s_, i_, &err);
  if (end == std::string_view::npos) {
    invalid(scanned(s_, err));
    return std::nullopt;
  }
  return s_.substr(i_, end - i_);
}

bool jsonTokens::whole(int64_t& out, bool* isNull, std::string_view what) {
  if (tookNull(isNull)) {
    out = 0;
    return true;
  }
  const std::optional<std::string_view> written =
      numberLexeme("a whole number", what);
  if (!written) return false;
  const std::optional<int64_t> v = parseInteger(*written);
  if (!v) return wrongType("a whole number", what);
  out = *v;
  i_ += written->size();
  return true;
}

bool jsonTokens::number(double& out, bool* isNull, std::string_view what) {
  if (tookNull(isNull)) {
    out = 0;
    return true;
  }
  const std::optional<std::string_view> written =
      numberLexeme("a number", what);
  if (!written) return false;
  // The text is a well-formed JSON number by now; what fails here is turning it into a double.
  if (json::ReadNumber(*written, &out) != json::NumberRead::kOK) {
    return wrongType("a number within range", what);
  }
  i_ += written->size();
  return true;
}

// The result is a view into the reader's own text and holds one complete value. Nothing is pushed
// on the stack, so brackets inside the value do not count towards this reader's depth.
bool jsonTokens::raw(std::string_view& out) {
  peek();
  json::ScanError err;
  const size_t end = json::ScanValue(s_, i_, &err);
  if (end == std::string_view::npos) {
    return invalid(scanned(s_, err));
  }
  out = s_.substr(i_, end - i_);
  i_ = end;
  return true;
}

// ---- Records ----

std::optional<absl::Time> rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or an offset.
  auto digits = [&](size_t at, size_t n) {
    if (at + n > text.size()) return false;
    for (size_t k = at; k < at + n; ++k) {
      if (!digit(text[k])) return false;
    }
    return true;
  };
  // digits() checks its own bounds, and the size test stands before the first plain index, so
  // nothing is read past the end. The shortest text accepted has 20 characters, such as
  // 2024-01-15T10:00:00Z, where index 19 is the Z.
  if (!digits(0, 4) || text.size() < 20 || text[4] != '-' || !digits(5, 2) ||
      text[7] != '-' || !digits(8, 2) || text[10] != 'T' || !digits(11, 2) ||
      text[13] != ':' || !digits(14, 2) || text[16] != ':' || !digits(17, 2)) {
    return std::nullopt;
  }
  size_t at = 19;
  if (text[at] == '.') {
    // At least one digit has to follow the point, so a text ending in "00.Z" is refused.
    const size_t from = ++at;
    while (at < text.size() && digit(text[at])) ++at;
    if (at == from) return std::nullopt;
  }
  const std::string_view zone = text.substr(at);
  if (zone != "Z" &&
      !(zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
        digits(at + 1, 2) && zone[3] == ':' && digits(at + 4, 2))) {
    return std::nullopt;
  }
  // ParseTime checks the values, such as a month of 13. By itself it would also take
  // "infinite-future" or spaces around the text, so the shape is checked first.
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, Av(text), &t, &err)) {
    return std::nullopt;
  }
  return t;
}

// An id, a kind, a list or a mark such as completed does not keep an item from being empty, and a
// priority of 0 counts as none. The checklist and the children are not looked at here;
// interchangeItem adds them to the test.
bool xItem::nothing() const {
  return blank(Title) && blank(Notes) && blank(URL) && Links.empty() &&
         (!Priority || *Priority == 0) && !Flagged && Tags.empty() && !Start &&
         !Due && blank(Location) && Recurrence.empty() && Alarms.empty();
}

xAlarm::description xAlarm::describe() const {
  // Each trigger that is present adds 1, and the sum must be exactly 1. The branches below can
  // therefore take the first trigger they find without looking for a second.
  const int given =
      (OffsetSeconds ? 1 : 0) + (At.empty() ? 0 : 1) + (Location ? 1 : 0);
  if (given != 1) {
    return {"", "give exactly one of offset_seconds, at or location"};
  }
  if (Location) {
    std::string_view verb;
    if (Proximity.empty()) {
      verb = "at";
    } else if (Proximity == "enter") {
      verb = "arriving at";
    } else if (Proximity == "leave") {
      verb = "leaving";
    } else {
      return {"", "proximity must be \"enter\" or \"leave\""};
    }
    std::string place(json::TrimUnicodeSpace(Location->Title));
    // Coordinates stand in for a blank title when both are given: 52.5 and 13.25 with the
    // proximity "leave" become "leaving 52.5,13.25".
    if (place.empty() && Location->Latitude && Location->Longitude) {
      place = absl::StrCat(shortestDecimal(*Location->Latitude), ",",
                           shortestDecimal(*Location->Longitude));
    }
    if (place.empty()) {
      return {"", "a location alarm needs a title or a latitude and longitude"};
    }
    return {absl::StrCat(Av(verb), " ", place), ""};
  }
  if (!Proximity.empty()) return {"", "proximity belongs to a location alarm"};
  if (!At.empty()) {
    if (!rfc3339(At)) return {"", "at must be an RFC 3339 timestamp"};
    return {absl::StrCat("at ", At), ""};
  }
  const int64_t offset = *OffsetSeconds;
  if (offset == 0) return {"at the due time", ""};
  // The magnitude without overflow, the smallest value included.
  const uint64_t magnitude = offset < 0 ? 0 - static_cast<uint64_t>(offset)
                                        : static_cast<uint64_t>(offset);
  // An offset of -900 has the magnitude 900 and becomes "15m0s before".
  return {absl::StrCat(hms(magnitude), offset < 0 ? " before" : " after"), ""};
}

// Checks and converts in one pass and stops at the first problem. The result then holds a
// half-filled rule beside the problem, so a caller must look at Problem before using Rule.
xRule::conversion xRule::rule() const {
  conversion out;
  internal::rule& r = out.Rule;
  auto problem = [&](std::string text) {
    out.Problem = std::move(text);
    return out;
  };
  if (Frequency != "daily" && Frequency != "weekly" && Frequency != "monthly" &&
      Frequency != "yearly") {
    return problem("frequency must be daily, weekly, monthly or yearly");
  }
  r.Frequency = Frequency;
  if (Interval && *Interval < 1) return problem("interval must be 1 or more");
  r.Interval = Interval.value_or(1);
  r.FromCompletion = FromCompletion;
  for (const xWeekday& d : DaysOfWeek) {
    const std::optional<std::string_view> day = shortWeekday(d.Day);
    if (!day) {
      return problem(
          "days_of_week.day must be a lowercase English weekday such as "
          "\"monday\"");
    }
    // Zero is accepted here, while the lists below refuse it.
    if (d.Week < -53 || d.Week > 53) {
      return problem("days_of_week.week must be between -53 and 53");
    }
    r.ByDay.push_back(ruleDay{d.Week, std::string(*day)});
  }
  struct bounded {
    std::string_view Name;
    const std::vector<int64_t>& Values;
    int64_t Low, High;
    std::vector<int64_t>& Into;
  };
  // A row ties a source list to its range and to its target inside r, so one loop serves three
  // members. Zero needs a test of its own because it lies between the negative and positive ends:
  // days_of_month with 0 gives "days_of_month holds 0, outside -31 to 31".
  const bounded lists[] = {
      {"days_of_month", DaysOfMonth, -31, 31, r.ByMonthDay},
      {"months_of_year", MonthsOfYear, 1, 12, r.ByMonth},
      {"set_positions", SetPositions, -366, 366, r.BySetPos},
  };
  for (const bounded& b : lists) {
    for (int64_t v : b.Values) {
      if (v == 0 || v < b.Low || v > b.High) {
        return problem(absl::StrFormat("%s holds %d, outside %d to %d",
                                       Av(b.Name), v, b.Low, b.High));
      }
      b.Into.push_back(v);
    }
  }
  // These two are handed on as text, for example "weeks_of_year=1,20", and not as lists of numbers
  // like the three above.
  if (!WeeksOfYear.empty()) {
    r.Other.push_back(
        absl::StrCat("weeks_of_year=", absl::StrJoin(WeeksOfYear, ",")));
  }
  if (!DaysOfYear.empty()) {
    r.Other.push_back(
        absl::StrCat("days_of_year=", absl::StrJoin(DaysOfYear, ",")));
  }
  if (!FirstDayOfWeek.empty()) {
    const std::optional<std::string_view> day = shortWeekday(FirstDayOfWeek);
    if (!day) {
      return problem("first_day_of_week must be a lowercase English weekday");
    }
    r.WeekStart = absl::AsciiStrToUpper(Av(day->substr(0, 2)));
  }
  if (End) {
    // Accepted are a positive count without a date and a date with a count of 0. Both together,
    // neither, or a negative count end in the problem below. The date is stored in the form ISO()
    // writes.
    if (End->Count >= 1 && End->Until.empty()) {
      r.Count = End->Count;
    } else if (End->Count == 0 && !End->Until.empty()) {
      const std::optional<temporal::Date> until =
          temporal::ParseDate(End->Until);
      if (!until) return problem("end.until must be a real YYYY-MM-DD date");
      r.Until = until->ISO();
    } else {
      return problem(
          "end needs exactly one of a positive count or an until "
          "date");
    }
  }
  return out;
}

// ---- Turning items into nodes ----

interchangeResult parser::interchangeItem(const xItem& x,
                                          const std::string& path, bool top,
                                          std::vector<xChild> children) {
  // Turns a fully read item into a node. The kind is settled first, because it decides which
  // members are allowed. interchangeFields then runs for tasks alone, and interchangeClose for the
  // other kinds too, since a project may be closed; a heading or area with such a mark has been
  // refused by then.
  interchangeResult out;
  auto refuse = [&](std::string_view text) {
    out.Node = nullptr;
    out.Refusal = malformed(absl::StrCat(path, ": ", Av(text)));
    return std::move(out);
  };
  // Empty children were left out while reading, so {"children":[{}]} has no children here and is
  // empty itself: two empty items are counted for it. A checklist keeps an item when one of its
  // entries has a title or a heading.
  bool empty = x.nothing() && children.empty();
  for (const xCheck& c : x.Checklist) {
    empty = empty && blank(c.Title) && blank(c.Heading);
  }
  if (!x.RecurAnchor.empty() && x.Recurrence.empty()) {
    return refuse("recur_anchor requires recurrence");
  }
  // Counted before an empty item is given up, so empty items use up the limit as well.
  Counts->item();
  out.Node = newNode(0);
  node& n = *out.Node;
  if (x.RecurAnchor == "scheduled") n.RepeatsFrom = "start";
  n.NativeID = std::string(json::TrimUnicodeSpace(x.ID));
  if (!empty) n.setTitle(x.Title);
  n.addNotes(x.Notes);

  const bool task = x.Kind.empty() || x.Kind == "task";
  if (!task) {
    if (x.Kind != "project" && x.Kind != "heading" && x.Kind != "area") {
      return refuse(
          "kind must be \"task\", \"project\", \"heading\" or \"area\"");
    }
    if (x.Kind == "heading" && top) {
      return refuse("a heading belongs inside a project");
    }
    if (x.Kind == "area" && !top) return refuse("an area is a top-level item");
    if (x.Kind == "area") {
      // The title is compared after normalTitle, so the names in kReservedAreas have to be written
      // in the form it returns.
      const std::string normal = normalTitle(x.Title);
      for (std::string_view reserved : kReservedAreas) {
        if (normal == reserved) {
          return refuse(absl::StrFormat(
              "an area can't be called %s: that name is one of the built-in "
              "lists",
              named(json::TrimUnicodeSpace(x.Title))));
        }
      }
    }
    n.Project = true;
    n.ExplicitProject = x.Kind == "project";
    n.Heading = x.Kind == "heading";
    n.Area = x.Kind == "area";
    // Priority, start and due are tested for being present, so "priority": 0 is refused on a
    // project too. Texts and lists are tested for content, so an empty one passes.
    if (!x.URL.empty() || !x.Links.empty() || !x.List.empty() || x.Priority ||
        x.Flagged || !x.Tags.empty() || x.Start || x.Due || x.Someday ||
        x.Unfiled || !x.Location.empty() || !x.Recurrence.empty() ||
        !x.Alarms.empty() || !x.Checklist.empty()) {
      return refuse(
          "a project, heading or area carries only id, title, notes, "
          "created_at, modified_at and children, and a project may be "
          "completed or cancelled");
    }
    if (!n.ExplicitProject &&
        (x.Completed || !x.CompletedAt.empty() || x.Cancelled)) {
      return refuse("only a task or a project can be completed or cancelled");
    }
  }
  if (!x.List.empty() && !top) {
    return refuse("list is only valid on a top-level item");
  }
  if (x.Unfiled && (!top || !x.List.empty())) {
    return refuse("unfiled is for a top-level item without a list");
  }
  // Both stamps must be well formed even though they are dropped with a loss afterwards; a
  // malformed one refuses the import.
  const std::pair<std::string_view, const std::string*> stamps[] = {
      {"created_at", &x.CreatedAt}, {"modified_at", &x.ModifiedAt}};
  for (const auto& [name, value] : stamps) {
    if (!value->empty() && !rfc3339(*value)) {
      return refuse(
          absl::StrFormat("%s must be an RFC 3339 timestamp", Av(name)));
    }
  }
  if (!x.CreatedAt.empty()) {
    n.lose("created_date", "created_at", x.CreatedAt, kDropped,
           "the creation date is not imported; the notes record the day of "
           "the import");
  }
  if (!x.ModifiedAt.empty()) {
    n.lose("modified_date", "modified_at", x.ModifiedAt, kDropped,
           "the modification date is not imported");
  }
  if (task) {
    if (std::optional<Refusal> r = interchangeFields(n, path, x)) {
      out.Node = nullptr;
      out.Refusal = std::move(r);
      return out;
    }
  }
  if (std::optional<Refusal> r = interchangeClose(n, path, x)) {
    out.Node = nullptr;
    out.Refusal = std::move(r);
    return out;
  }

  for (size_t i = 0; i < x.Checklist.size(); ++i) {
    const xCheck& c = x.Checklist[i];
    if (c.Completed && c.Cancelled) {
      return refuse(absl::StrFormat(
          "checklist[%d] is completed or cancelled, not both", i));
    }
    const bool heading = !blank(c.Heading);
    // The bits tell which members were written, not what they hold: {"heading":"H","note":""} is
    // refused although the note is empty. A blank heading beside a title is passed over.
    if (heading && (c.Present & (xCheck::kTitle | xCheck::kCompleted |
                                 xCheck::kCancelled | xCheck::kNote))) {
      return refuse(absl::StrFormat(
          "checklist[%d] is a heading or an entry, not both", i));
    }
    checklist::Item entry;
    if (heading) {
      entry.Heading = collapseSpace(c.Heading);
    } else if (!blank(c.Title)) {
      entry.Title = collapseSpace(c.Title);
      entry.Done = c.Completed;
      entry.Cancelled = c.Cancelled;
      entry.Note = std::string(json::TrimUnicodeSpace(c.Note));
    } else {
      // An entry with neither title nor heading counts as empty even when it has a note.
      countEmpty(absl::StrCat(path, ".checklist[", i, "]"));
      continue;
    }
    // Encoding the entry alone and parsing it back shows whether the stored form can hold it, and
    // an error or warning then belongs to this entry and no other. Such an entry is left out with
    // a loss, and the import goes on.
    const checklist::Parsed back = checklist::Parse(checklist::Encode({entry}));
    if (!back.Errors.empty() || !back.Warnings.empty()) {
      if (heading) {
        n.lose("checklist", "checklist", c.Heading, kDropped,
               "a checklist heading this long can't be kept; it is left out");
      } else {
        n.lose("checklist", "checklist", c.Title, kDropped,
               "a checklist entry this long can't be kept; it is left out");
      }
      continue;
    }
    n.Checklist.push_back(std::move(entry));
  }
  if (n.Checklist.size() > static_cast<size_t>(checklist::kMaxItems)) {
    // The loss is recorded before the cut, because its value gives the number of entries before
    // any are removed. Blank entries and those dropped above are not part of that number.
    n.lose("checklist", "checklist",
           absl::StrCat(n.Checklist.size(), " entries"), kDropped,
           absl::StrCat("a checklist keeps at most ", checklist::kMaxItems,
                        " entries; the rest are left out"));
    n.Checklist.resize(checklist::kMaxItems);
  }

  // Messages use the stored position: for a children array of {} and a heading, `children` has one
  // entry and its position is 1.
  for (const xChild& child : children) {
    if (child.Node->Heading && x.Kind != "project") {
      return refuse(absl::StrFormat(
          "children[%d]: a heading belongs directly inside a project",
          child.Position));
    }
  }
  // The order of these loops decides the message. A heading under a task was refused by the loop
  // above, a project under a task is refused here, and a project under a project or heading by the
  // loop below.
  if (task) {
    for (const xChild& child : children) {
      if (child.Node->Project) {
        return refuse(absl::StrFormat(
            "children[%d]: a project cannot be nested under a task",
            child.Position));
      }
    }
  }
  for (const xChild& child : children) {
    if (child.Node->ExplicitProject && x.Kind != "area") {
      return refuse(absl::StrFormat(
          "children[%d]: a project belongs at the top level or directly "
          "inside an area",
          child.Position));
    }
  }
  n.Children.reserve(children.size());
  for (const xChild& child : children) n.Children.push_back(child.Node);
  // Stands at the end, so an empty item with an unknown kind or a malformed stamp is still refused
  // and not skipped.
  if (empty) {
    countEmpty(path);
    out.Node = nullptr;
  }
  return out;
}

void parser::countEmpty(std::string path) {
  // The count goes on after five paths are saved, so the warning can name the first ones and give
  // the rest as a number.
  ++EmptyItems;
  if (EmptyPaths.size() < kSavedEmptyPaths) {
    EmptyPaths.push_back(std::move(path));
  }
}

// Fills the node from a task's members; nullopt means that nothing was refused. A value with no
// place in the library is reported with lose() and the import goes on, while a value that breaks
// the rules of the format ends it.
std::optional<Refusal> parser::interchangeFields(node& item,
                                                 const std::string& path,
                                                 const xItem& x) {
  auto refuse = [&](std::string_view text) {
    return std::optional<Refusal>(
        malformed(absl::StrCat(path, ": ", Av(text))));
  };
  if (x.Priority) {
    const int64_t p = *x.Priority;
    if (p < 0 || p > 9) {
      return refuse("priority must be a whole number from 0 to 9");
    }
    // For example 3 gives "A", 5 gives "B" and 7 gives "C"; 0 leaves the priority empty.
    item.Priority = p == 0 ? "" : p <= 4 ? "A" : p == 5 ? "B" : "C";
  }
  if (x.Flagged) {
    item.lose("flag", "flagged", "true", kDropped,
              "a flag is not imported; use a priority or a tag after "
              "importing");
  }
  for (const std::string& tag : x.Tags) item.addTag("tags", tag);
  // Runs both dates through the same checks. The name becomes the prefix in messages and notices,
  // and the last pointer is the field of the node that takes the result.
  const std::tuple<std::string_view, const std::optional<xWhen>*,
                   std::optional<When>*>
      dates[] = {{"start", &x.Start, &item.Start}, {"due", &x.Due, &item.Due}};
  for (const auto& [name, given, into] : dates) {
    if (!*given) continue;
    const xWhen& w = **given;
    if (!temporal::ParseDate(w.Date)) {
      return refuse(
          absl::StrFormat("%s.date must be a real YYYY-MM-DD date", Av(name)));
    }
    if (!w.Time.empty() && !clockTime(w.Time)) {
      return refuse(absl::StrFormat("%s.time must be HH:MM on a 24-hour clock",
                                    Av(name)));
    }
    if (!w.Timezone.empty() && w.Time.empty()) {
      return refuse(absl::StrFormat("%s.timezone needs a time", Av(name)));
    }
    // The zone starts out empty and is given to zone() separately, together with the date it
    // belongs to and the name of the field for its notices.
    std::optional<When> when = When{w.Date, w.Time, ""};
    zone(item, absl::StrCat(Av(name), ".timezone"), when, w.Timezone);
    // Joins the parts as they were written, for use as the source value. Without a time and zone
    // the text ends in two spaces, which the trim below removes.
    const std::string value =
        absl::StrCat(w.Date, " ", w.Time, " ", w.Timezone);
    *into = settle(item, name, json::TrimUnicodeSpace(value), std::move(when));
  }
  if (x.Someday && (x.Completed || x.Cancelled)) {
    return refuse("someday is for open items");
  }
  item.Someday = x.Someday;
  item.Unfiled = x.Unfiled;
  if (!x.URL.empty()) item.addLink("url", x.URL, "");
  for (size_t i = 0; i < x.Links.size(); ++i) {
    // A blank address in a links entry refuses the task, while an empty url member above just
    // means that there is none.
    if (blank(x.Links[i].URL)) {
      return refuse(absl::StrFormat("links[%d].url is required", i));
    }
    item.addLink("links", x.Links[i].URL, x.Links[i].Label);
  }
  if (const std::string_view place = json::TrimUnicodeSpace(x.Location);
      !place.empty()) {
    item.addNotes(absl::StrCat("Location: ", Av(place)));
    item.lose("location", "location", place, kChanged,
              "a location is not imported as a field; it is kept as a line in "
              "the notes");
  }
  for (size_t i = 0; i < x.Alarms.size(); ++i) {
    // describe() is the check as well as the wording: its problem refuses the task, and its text
    // becomes the value of the loss.
    const xAlarm::description d = x.Alarms[i].describe();
    if (!d.Problem.empty()) {
      return refuse(absl::StrFormat("alarms[%d]: %s", i, d.Problem));
    }
    item.lose("alarm", "alarm", d.Text, kDropped,
              "alarms are not imported; set a reminder after importing");
  }
  // The rules are converted as a complete set first, because mergedYearly and applyRules look at
  // them together.
  std::vector<rule> rules;
  rules.reserve(x.Recurrence.size());
  for (size_t i = 0; i < x.Recurrence.size(); ++i) {
    xRule::conversion c = x.Recurrence[i].rule();
    if (!c.Problem.empty()) {
      return refuse(absl::StrFormat("recurrence[%d]: %s", i, c.Problem));
    }
    rules.push_back(std::move(c.Rule));
  }
  int further = 0;
  // Two rules or fewer are passed on as they are. From three on mergedYearly is tried; if it
  // answers false, the first two are kept and the others are handed over as a number, so five
  // rules give further = 3.
  if (rules.size() >= 3 && !mergedYearly(rules)) {
    further = static_cast<int>(rules.size()) - 2;
    rules.resize(2);
  }
  applyRules(item, "recurrence", rules, further);
  return std::nullopt;
}

// Settles whether the item is closed and on which day; completed_at serves a cancelled item as
// well. A closed item without a date gets a warning, and a date on an open item refuses the
// import.
std::optional<Refusal> parser::interchangeClose(node& item,
                                                const std::string& path,
                                                const xItem& x) {
  auto refuse = [&](std::string_view text) {
    return std::optional<Refusal>(
        malformed(absl::StrCat(path, ": ", Av(text))));
  };
  if (x.Completed && x.Cancelled) {
    return refuse("an item is completed or cancelled, not both");
  }
  item.Completed = x.Completed;
  item.Cancelled = x.Cancelled;
  const bool closed = x.Completed || x.Cancelled;
  if (x.CompletedAt.empty()) {
    if (closed) {
      item.warn("completion_date_unknown", "completed_at", "",
                "the source does not say when this was closed; it is closed "
                "as of today");
    }
    return std::nullopt;
  }
  if (!closed) {
    return refuse("completed_at needs completed or cancelled to be true");
  }
  std::string day;
  // A plain date is taken as it stands. A timestamp names an instant, which instantDate turns into
  // a day. closeOn receives the text as written along with that day.
  if (temporal::ParseDate(x.CompletedAt)) {
    day = x.CompletedAt;
  } else if (const std::optional<absl::Time> at = rfc3339(x.CompletedAt)) {
    day = instantDate(*at);
  } else {
    return refuse(
        "completed_at must be an RFC 3339 timestamp or a YYYY-MM-DD date");
  }
  closeOn(item, "completed_at", x.CompletedAt, day);
  return std::nullopt;
}

readResult parser::parseInterchange(std::string_view data) {
  // The empty items belong to one document. Without this reset a second read with the same parser
  // would report those of the first as well.
  EmptyItems = 0;
  EmptyPaths.clear();
  return xReader(*this, data).read();
}

}  // namespace zorvil::importer::internal
