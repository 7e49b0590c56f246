// The interchange document as its reader holds it: one item's members at a
// time, the nested objects field for field, and the strict token reader
// beneath.
#ifndef ZORVIL_IMPORTER_INTERCHANGE_H_
#define ZORVIL_IMPORTER_INTERCHANGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {

inline constexpr std::string_view kInterchangeFormat = "zorvil-import/1";

struct xWhen {
  std::string Date;
  std::string Time;
  std::string Timezone;
};

struct xLink {
  std::string URL;
  std::string Label;
};

struct xLocation {
  std::string Title;
  std::optional<double> Latitude;
  std::optional<double> Longitude;
  std::optional<double> Radius;  // accepted, not used
};

struct xAlarm {
  std::optional<int64_t> OffsetSeconds;
  std::string At;
  std::optional<xLocation> Location;
  std::string Proximity;

  // What the alarm was, or the problem that refuses it; exactly one is set.
  struct description {
    std::string Text;
    std::string Problem;
  };
  description describe() const;
};

struct xWeekday {
  std::string Day;
  int64_t Week = 0;
};

struct xRuleEnd {
  int64_t Count = 0;
  std::string Until;
};

struct xRule {
  std::string Frequency;
  std::optional<int64_t> Interval;
  std::vector<xWeekday> DaysOfWeek;
  std::vector<int64_t> DaysOfMonth;
  std::vector<int64_t> MonthsOfYear;
  std::vector<int64_t> WeeksOfYear;
  std::vector<int64_t> DaysOfYear;
  std::vector<int64_t> SetPositions;
  std::string FirstDayOfWeek;
  std::optional<xRuleEnd> End;
  bool FromCompletion = false;

  // The repeat rule, or the problem that refuses it.
  struct conversion {
    internal::rule Rule;
    std::string Problem;
  };
  conversion rule() const;
};

struct xCheck {
  std::string Title;
  bool Completed = false;
  std::string Note;
  std::string Heading;
  bool Cancelled = false;
  // The members the entry named, whatever their values.
  enum member : unsigned {
    kTitle = 1,
    kCompleted = 2,
    kNote = 4,
    kHeading = 8,
    kCancelled = 16
  };
  unsigned Present = 0;
};

struct xSource {
  std::string App;
  std::string ExportedAt;
};

// One item as read; its children are read into nodes directly.
struct xItem {
  std::string ID;
  std::string Kind;
  std::string Title;
  std::string Notes;
  std::string URL;
  std::vector<xLink> Links;
  std::string List;
  std::optional<int64_t> Priority;
  bool Flagged = false;
  std::vector<std::string> Tags;
  std::optional<xWhen> Start;
  std::optional<xWhen> Due;
  bool Completed = false;
  std::string CompletedAt;
  bool Cancelled = false;
  bool Someday = false;
  bool Unfiled = false;
  std::string CreatedAt;
  std::string ModifiedAt;
  std::string Location;
  std::string RecurAnchor;
  std::vector<xRule> Recurrence;
  std::vector<xAlarm> Alarms;
  std::vector<xCheck> Checklist;

  // Nothing in it that a task would keep.
  bool nothing() const;
};

// A kept child of an item with its position in the document's array.
struct xChild {
  int Position = 0;
  node* Node = nullptr;
};

// An RFC 3339 timestamp: the shape first, then the calendar.
std::optional<absl::Time> rfc3339(std::string_view text);

// A strict JSON token stream over one text: values are taken in the order
// the reader expects them, and containers are tracked on a stack of its
// own.
class jsonTokens {
 public:
  explicit jsonTokens(std::string_view text) : s_(text) {}

  // Why the last operation failed: broken JSON (or a member the record has
  // not), or a value of another JSON type than expected.
  struct fault {
    bool Type = false;
    std::string Text;
  };
  const fault& problem() const { return fault_; }

  // Containers are refused past this depth.
  static constexpr size_t kMaxDepth = 512;

  // The first byte of the next value after white space; 0 at the end.
  char peek();
  bool atEnd();
  // Enters the object or array whose opening byte is next.
  bool enter();
  // Whether the innermost container has another member or element; at its
  // end it is left. kFault on broken JSON.
  enum class step { kItem, kEnd, kFault };
  step more();
  // A member name and the colon after it.
  bool key(std::string& name);

  // Typed values; `what` names a member inside the value for messages.
  // Each answers false with a fault, or true with `*isNull` set for null.
  bool text(std::string& out, bool* isNull, std::string_view what = "");
  bool boolean(bool& out, bool* isNull, std::string_view what = "");
  bool whole(int64_t& out, bool* isNull, std::string_view what = "");
  bool number(double& out, bool* isNull, std::string_view what = "");
  // Null here, read and consumed.
  bool null(bool& isNull);
  // The next value as raw text, consumed.
  bool raw(std::string_view& out);

  // What the next value is, for messages: "an object", "a string", "null"
  // ...; false with a fault when it is not JSON at all.
  bool kind(std::string& out);

  // Faults made by the callers.
  bool wrongType(std::string_view expected, std::string_view what = "");
  bool invalid(std::string text);

 private:
  // Consumes a null and tells the caller through isNull when it asked.
  bool tookNull(bool* isNull);
  // The number at the cursor, not yet consumed; nullopt with a fault.
  std::optional<std::string_view> numberLexeme(std::string_view expected,
                                               std::string_view what);

  struct level {
    bool Object = false;
    bool First = true;
  };
  std::string_view s_;
  size_t i_ = 0;
  std::vector<level> stack_;
  fault fault_;
};

}  // namespace zorvil::importer::internal

#endif  // ZORVIL_IMPORTER_INTERCHANGE_H_
