// Importing tasks from other programs' files: what a request asks for, what
// the caller knows about now and the library, and the notices and refusals
// a read answers with.
#ifndef ZORVIL_IMPORTER_IMPORTER_H_
#define ZORVIL_IMPORTER_IMPORTER_H_

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "temporal/date.h"

namespace zorvil::jsonout {
class Writer;
}

namespace zorvil::record {
struct Record;
}

namespace zorvil::importer {

// What the request asks for.
struct Options {
  std::string Format;  // "" to detect, or a format name, compared exactly
  std::string Into;    // the destination
  // Import field name to CSV column header; "-" leaves the field unmapped.
  std::map<std::string, std::string> Columns;
  std::string DateOrder;  // "", "mdy" or "dmy"
};

// What the caller knows about now and the library.
struct Environment {
  temporal::Date Today;  // the caller's local date
  std::string Timezone;  // the caller's IANA zone name
  int MaxDepth = 4;      // the library's max_depth
};

// A date as the library stores it, with an optional time and zone.
struct When {
  std::string Date;      // "YYYY-MM-DD"
  std::string Time;      // "HH:MM" or ""
  std::string Timezone;  // IANA name or "UTC"; only set with a time

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const When&, const When&) = default;
};

// A source value not kept as it was.
struct Loss {
  std::string Code;
  std::string Field;
  std::string Value;
  std::string Kind;  // "dropped" or "changed"
  std::string Reason;
  int Line = 0;  // 0 on an item's own losses

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const Loss&, const Loss&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Loss& l) {
    return os << "{" << l.Code << ", " << l.Field << ", " << l.Value << ", "
              << l.Kind << ", " << l.Reason << ", " << l.Line << "}";
  }
};

inline constexpr std::string_view kDropped = "dropped";
inline constexpr std::string_view kChanged = "changed";

// An assumption made or a notice about a value.
struct Warning {
  std::string Code;
  std::string Message;
  std::string Field;
  std::string Value;
  int Line = 0;

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const Warning&, const Warning&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Warning& w) {
    return os << "{" << w.Code << ", " << w.Message << ", " << w.Field << ", "
              << w.Value << ", " << w.Line << "}";
  }
};

// The whole import is refused; nothing of it is kept.
struct Refusal {
  std::string Reason;  // one of the refusal codes below
  std::string Message;
  int Line = 0;

  const std::string& Error() const { return Message; }
  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A reader's fixed note on how a source field maps.
struct MappingNote {
  std::string Source;
  std::string Target;
  std::string Rule;

  void JSON(jsonout::Writer& w) const;
};

// One CSV header column and the import field it feeds, if any.
struct ColumnMapping {
  std::string Column;  // the trimmed header text
  std::optional<std::string> Field;

  void JSON(jsonout::Writer& w) const;
};

// Refusal codes.
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kMalformedSource = "malformed_source";
inline constexpr std::string_view kInvalidOptions = "invalid_options";
inline constexpr std::string_view kUnsupportedFormat = "unsupported_format";
inline constexpr std::string_view kTooManyItems = "too_many_items";
inline constexpr std::string_view kTooManyLosses = "too_many_losses";
inline constexpr std::string_view kTooDeep = "too_deep";
inline constexpr std::string_view kUnknownDestination = "unknown_destination";

// Limits that hold for every format.
inline constexpr int kMaxItems = 10000;
inline constexpr int kMaxReports = 100000;
inline constexpr size_t kMaxNoticeBytes = 240;

namespace internal {
struct document;
}
struct Plan;
struct Selection;

// A read file: the document and everything its proposal token covers.
struct Source {
  std::shared_ptr<const internal::document> Doc;
  bool Detected = false;  // the format was detected, not declared
  importer::Options Options;
  Environment Env;
  std::string Digest;  // SHA-256 of the file as received, lower-case hex

  // The format name of the document.
  [[nodiscard]] std::string Format() const;
  // The proposal token against the library's store revision.
  [[nodiscard]] std::string Token(std::string_view revision) const;
  // The file planned against the records of both library files, read under
  // the library lock, with its proposal; or the refusal. The records must
  // outlive the plan; they are not changed.
  [[nodiscard]] std::variant<importer::Plan, Refusal> Plan(
      const std::vector<record::Record>& live,
      const std::vector<record::Record>& archive, std::string_view revision,
      const Selection& selection) const;
};

// Reads an import file of at most 8 MiB: checks it and the options, takes
// the declared format or detects one and runs its reader.
[[nodiscard]] std::variant<Source, Refusal> Read(std::string_view data,
                                                 const Environment& env,
                                                 const Options& options);

// The proposal token of a file that may not have been read.
[[nodiscard]] std::string Token(std::string_view data, const Environment& env,
                                const Options& options,
                                std::string_view revision);

}  // namespace zorvil::importer

#endif  // ZORVIL_IMPORTER_IMPORTER_H_
