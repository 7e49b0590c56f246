// Whole-file validation of library files: line-numbered errors (the file is
// invalid and must not be written over) and warnings (reported only).
#ifndef ZORVIL_CHECK_CHECK_H_
#define ZORVIL_CHECK_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/delegation.h"
#include "record/record.h"

namespace zorvil::check {

// One finding. Line is 1-based; 0 is the file as a whole.
// Serialised with the keys "line" and "message".
struct Entry {
  int64_t Line = 0;
  std::string Message;
  bool operator==(const Entry&) const = default;
};

// Both lists are sorted by line; entries of one line keep discovery order.
struct Result {
  std::vector<Entry> Errors;
  std::vector<Entry> Warnings;
  bool OK() const { return Errors.empty(); }
};

// The schema version this engine reads and writes.
inline constexpr int64_t kVersion = 2;

// A null vocabulary means the default delegation modes.
Result CheckWith(const std::string& path,
                 const record::ModeVocabulary* vocabulary);
Result CheckText(std::string_view bytes);
Result CheckTextWith(std::string_view bytes,
                     const record::ModeVocabulary* vocabulary);
Result CheckParsedWith(const std::vector<record::Record>& records,
                       const std::vector<record::ParseError>& parse_errors,
                       const record::ModeVocabulary* vocabulary);
// What the rules that look at one record alone found on each record of one
// check, kept for a later check of records read from the same line bytes.
struct RecordMemo;
// An earlier check to take findings from, and whether to keep this one's.
struct Reuse {
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::shared_ptr<const RecordMemo> Prior;
  // For each record, the index of the record of the earlier check that was
  // read from the same bytes; kNone where there is none.
  std::vector<size_t> From;
  bool Keep = false;
};
// CheckParsedWith, the same findings, with the per-record rules taken from
// `reuse.Prior` where they cannot differ; `kept` receives this check's
// per-record findings when `reuse.Keep`.
Result CheckParsedReusing(const std::vector<record::Record>& records,
                          const std::vector<record::ParseError>& parse_errors,
                          const record::ModeVocabulary* vocabulary,
                          const Reuse& reuse,
                          std::shared_ptr<const RecordMemo>* kept);
// record::Parse(bytes) and CheckParsedReusing of its records and errors
// with `reuse.Keep` (no earlier check is taken from), in one pass: each
// run of records meets the per-record rules as soon as it is read. For
// bytes that are not UTF-8, CheckTextWith's one finding.
std::pair<record::Result, Result> ParseAndCheck(
    std::string_view bytes, const record::ModeVocabulary* vocabulary,
    const Reuse& reuse, std::shared_ptr<const RecordMemo>* kept);
// Checks against the version an older library declares (merge).
Result CheckParsedVersion(const std::vector<record::Record>& records,
                          const std::vector<record::ParseError>& parse_errors,
                          int64_t version);

// When the first record is a meta record with an integer version other than
// the supported one: that version's raw text.
[[nodiscard]] std::optional<std::string> UnsupportedVersion(
    const std::vector<record::Record>& records);
std::string UnsupportedVersionMessage(std::string_view raw_version);

// The first chain problem, or the first follow-up / weather-hold problem.
std::optional<Entry> ChainProblem(const std::vector<record::Record>& records);
std::optional<Entry> FlowProblem(const std::vector<record::Record>& records);
// FlowProblem, else ChainProblem, of `before` with the records `added` put
// in at `at`, where `before` alone has neither problem.
std::optional<Entry> InsertionProblem(const std::vector<record::Record>& before,
                                      size_t at,
                                      const std::vector<record::Record>& added);
// The same of `before` with its record `at` replaced by `replaced`.
std::optional<Entry> ReplacementProblem(
    const std::vector<record::Record>& before, size_t at,
    const record::Record& replaced);

// Values of `recur` and `lead` written by a newer version: kept as written,
// never changed or acted on by this engine.
bool NewerValue(std::string_view field, std::string_view raw);
std::vector<std::string> RecordNewerFields(
    const std::vector<json::Field>& fields);
// The first write that would change or complete a newer value, at the line of
// the record after the change.
std::optional<Entry> NewerValueProblem(
    const std::vector<record::Record>& before,
    const std::vector<record::Record>& after);
std::string NewerValueRefusal(std::string_view field, std::string_view raw,
                              std::string_view title, std::string_view action);

}  // namespace zorvil::check

#endif  // ZORVIL_CHECK_CHECK_H_
