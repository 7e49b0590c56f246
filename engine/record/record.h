// One line of a library file, kept as an ordered list of keys with the raw
// JSON text of their values, so that unknown keys survive a read-modify-write.
#ifndef ZORVIL_RECORD_RECORD_H_
#define ZORVIL_RECORD_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "json/json.h"

namespace zorvil::record {

using Field = json::Field;

struct Record {
  std::vector<Field> Fields;
  int64_t Line = 0;  // 1-based source line; 0 when built in memory

  // Raw value of the first field with `key`; none when no field has it.
  [[nodiscard]] std::optional<std::string_view> Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  // The value decoded as a JSON string; "" when absent or not a string.
  std::string String(std::string_view key) const;
  // String(key) == text, mostly without decoding.
  [[nodiscard]] bool StringIs(std::string_view key,
                              std::string_view text) const;
  // Present with a raw value other than exactly `null` or `false`.
  bool Truthy(std::string_view key) const;

  void Set(std::string_view key, std::string raw);
  void SetString(std::string_view key, std::string_view text);
  void SetDefault(std::string_view key, std::string raw);
  void SetOptional(std::string_view key, std::string raw);
  void Delete(std::string_view key);
};

struct ParseError {
  int64_t Line = 0;  // 0 for the whole file
  std::string Message;
  bool operator==(const ParseError&) const = default;
};

struct Result {
  std::vector<Record> Records;
  std::vector<ParseError> Errors;
  bool OK() const { return Errors.empty(); }
};

// Empty, or exactly one of null, "", [], {} (no trimming).
bool Absent(std::string_view raw);
Record Clone(const Record& r);
std::vector<Record> CloneAll(const std::vector<Record>& records);

// Library string escaping.
std::string RawString(std::string_view text);
std::string RawStrings(const std::vector<std::string>& texts);
std::string RawInt(int64_t v);
// Only the string elements of a JSON array; anything else gives {}.
std::vector<std::string> DecodeStrings(std::string_view raw);

// ---- Line parser ----
Result Parse(std::string_view text);
// Parse and Dump on the calling thread alone. Parse always takes this
// path; Dump takes it for small inputs and spreads larger ones over the
// pool with the same results; these stay callable to measure and check the
// two against each other.
Result ParseOnOneThread(std::string_view text);
// Parse on the calling thread, handing the records over a run of `run`
// lines at a time while they are still in cache: `each_run(so_far, first)`
// sees every record from index `first` on for the first time. Not called
// for a text that is not UTF-8.
Result ParseInRuns(
    std::string_view text, size_t run,
    absl::FunctionRef<void(const Result& so_far, size_t first)> each_run);
absl::StatusOr<std::string> DumpOnOneThread(const std::vector<Record>& records);

// ---- Canonical writer ----
absl::StatusOr<std::string> Dump(const std::vector<Record>& records);
absl::StatusOr<std::string> DumpRecord(const Record& r);
// The same appended to `out`, without its line feed; on an error `out` may
// hold part of the line.
absl::Status AppendRecord(std::string& out, const Record& r);
// The same with its line feed, as the line stands in a file.
absl::Status AppendRecordLine(std::string& out, const Record& r);
absl::StatusOr<std::string> NestedCanonical(std::string_view key,
                                            std::string_view raw);
absl::Status EncodeJSON(std::string& out, std::string_view raw);
bool HasNestedOrder(std::string_view key);
// The writer's message for the first value of the record it would refuse,
// found without writing: a number beyond a double's range, or a value
// nested deeper than json::kMaxDecodeDepth counted from the field's own
// value. Every value but `line` counts, also those the writer leaves out,
// as revisions read them all. nullopt when there is none.
std::optional<std::string> UnwritableValue(const Record& r);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_RECORD_H_
