/*
 * Splits delimited text into rows in two stages: one pass over the raw bytes refuses a row that is
 * too long or too wide, then a pull reader hands out one row per call. newRows joins the two and
 * builds the reader only when the limits hold. The reader takes lines from lineEndings, gathers a
 * row's field bytes in one buffer and returns views into it, so a row must be used before the next
 * is asked for. A quoting error ends the reading for good.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"
#include "importer/internal.h"
#include "json/text.h"

namespace zorvil::importer::internal {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

Refusal malformed(std::string message, int line) {
  return Refusal{std::string(kMalformedSource), std::move(message), line};
}

// Bytes a scan must stop at: quotes, line ends and the delimiter.
std::array<bool, 256> stops(char delimiter) {
  std::array<bool, 256> table{};
  // The casts keep bytes above 127 from becoming negative indexes where char is signed.
  table[static_cast<unsigned char>('"')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>(delimiter)] = true;
  return table;
}

}  // namespace

// Quotes are only toggled here, not checked: a doubled quote flips the state twice and so leaves
// it as it was. Strict quoting is left to rowReader.
std::optional<Refusal> rowLimits(std::string_view data, char delimiter) {
  const std::array<bool, 256> stop = stops(delimiter);
  const size_t n = data.size();
  int line = 1;
  int row_line = 1;
  int columns = 1;
  size_t row_start = 0;
  bool quoted = false;
  auto too_long = [&](size_t end) -> std::optional<Refusal> {
    // The length leaves out the row's own line end but counts those inside quotes; a row of
    // exactly kMaxRowBytes passes.
    if (end - row_start <= kMaxRowBytes) return std::nullopt;
    return malformed(
        absl::StrFormat("the row starting on line %d is longer than %d bytes "
                        "(1 MiB); that is not a row of a task list",
                        row_line, kMaxRowBytes),
        row_line);
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (!stop[static_cast<unsigned char>(c)]) continue;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' || c == '\r') {
      // The CR of a CR LF is left to the LF that follows, so the pair counts as one line.
      if (c == '\r' && i + 1 < n && data[i + 1] == '\n') continue;
      ++line;
      // A line end inside quotes advances the line count but not the row, so row_line still names
      // the row's first line.
      if (quoted) continue;
      const size_t end =
          c == '\n' && i > row_start && data[i - 1] == '\r' ? i - 1 : i;
      if (auto refusal = too_long(end)) return refusal;
      row_start = i + 1;
      row_line = line;
      columns = 1;
    } else if (!quoted && ++columns > kMaxColumns) {
      // Counting starts at one column, so the 1000th delimiter outside quotes makes column 1001
      // and refuses.
      return malformed(absl::StrFormat("line %d has more than %d columns; "
                                       "that is not a task list",
                                       row_line, kMaxColumns),
                       row_line);
    }
  }
  // Measures a last row without a line end; an unclosed quote makes all the rest of the data that
  // row.
  return too_long(n);
}

std::optional<lineEndings::line> lineEndings::next() {
  const size_t n = Source.size();
  // A line end that closes the data starts no further line: "a\n" gives one line, not two.
  if (Offset >= n) return std::nullopt;
  const size_t start = Offset;
  size_t i = start;
  while (i < n && Source[i] != '\n' && Source[i] != '\r') ++i;
  line out{Source.substr(start, i - start), i < n};
  if (i == n) {
    Offset = n;
  } else if (Source[i] == '\r' && i + 1 < n && Source[i + 1] == '\n') {
    Offset = i + 2;
  } else {
    Offset = i + 1;
  }
  return out;
}

rowReader::rowReader(std::string_view data, char delimiter)
    : lines_{data, 0}, delimiter_(delimiter) {}

std::optional<lineEndings::line> rowReader::readLine() {
  std::optional<lineEndings::line> line = lines_.next();
  // Lines skipped as empty or lying inside quoted fields count too, so the numbers match the
  // source.
  if (line) ++numLine_;
  return line;
}

rowReader::row rowReader::next() {
  row out;
  // After a refusal, further calls look like the end of the data.
  if (failed_) return out;
  std::optional<lineEndings::line> first;
  do {
    first = readLine();
    if (!first) return out;
  } while (first->Text.empty());  // an empty line, skipped

  const int record_line = numLine_;
  record_.clear();
  ends_.clear();
  std::string_view text = first->Text;
  bool newline = first->Ended;  // a line feed follows text
  int pos_line = numLine_;
  int pos_col = 1;
  std::optional<parseError> error;

  for (bool more = true; more;) {
    // Only a quote as the field's first byte opens a quoted field; after a leading space it is an
    // error. Text left empty by a trailing delimiter comes here too, so "a," gives two fields.
    if (text.empty() || text.front() != '"') {
      // Unquoted: up to the delimiter or the line's end.
      const size_t comma = text.find(delimiter_);
      const std::string_view field =
          comma == std::string_view::npos ? text : text.substr(0, comma);
      if (const size_t quote = field.find('"');
          quote != std::string_view::npos) {
        error = parseError{record_line, numLine_,
                           pos_col + static_cast<int>(quote), kBareQuote};
        break;
      }
      record_.append(field);
      ends_.push_back(record_.size());
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
      pos_col += static_cast<int>(comma) + 1;
      continue;
    }
    // Quoted: up to a closing quote, across lines.
    text.remove_prefix(1);
    pos_col += 1;
    for (;;) {
      if (const size_t quote = text.find('"');
          quote != std::string_view::npos) {
        record_.append(text.substr(0, quote));
        text.remove_prefix(quote + 1);
        pos_col += static_cast<int>(quote) + 1;
        if (!text.empty() && text.front() == '"') {
          record_.push_back('"');  // a doubled quote
          text.remove_prefix(1);
          pos_col += 1;
        } else if (!text.empty() && text.front() == delimiter_) {
          text.remove_prefix(1);
          pos_col += 1;
          ends_.push_back(record_.size());
          break;  // the next field
        } else if (text.empty()) {
          ends_.push_back(record_.size());
          more = false;
          break;
        } else {
          // pos_col is already past the quote, so one less points at it: for "a"b with its quotes,
          // column 3.
          error = parseError{record_line, numLine_, pos_col - 1, kQuote};
          more = false;
          break;
        }
      } else if (!text.empty() || newline) {
        // The field goes on over the line end.
        record_.append(text);
        // Whatever line end the source had, the field keeps a single LF.
        if (newline) record_.push_back('\n');
        pos_col += static_cast<int>(text.size()) + (newline ? 1 : 0);
        std::optional<lineEndings::line> following = readLine();
        if (following) {
          text = following->Text;
          newline = following->Ended;
          ++pos_line;
          pos_col = 1;
        } else {
          // With no text and no line end left, the next turn reports the missing quote, at the
          // position where the last line stopped.
          text = {};
          newline = false;
        }
      } else {
        // The data ends inside the quotes.
        error = parseError{record_line, pos_line, pos_col, kQuote};
        more = false;
        break;
      }
    }
  }

  if (error) {
    failed_ = true;
    std::string text_of =
        error->StartLine != error->Line
            ? absl::StrFormat(
                  "record on line %d; parse error on line %d, column %d: %s",
                  error->StartLine, error->Line, error->Column,
                  Av(error->Cause))
            : absl::StrFormat("parse error on line %d, column %d: %s",
                              error->Line, error->Column, Av(error->Cause));
    out.Refusal =
        malformed("the file is not readable as delimited text: " + text_of,
                  error->StartLine);
    return out;
  }
  // Views are cut only now, because record_ may move while it grows. For the row ab,c it holds
  // "abc" and ends_ holds 2 and 3, giving "ab" and "c".
  fields_.clear();
  size_t from = 0;
  for (size_t end : ends_) {
    fields_.emplace_back(record_.data() + from, end - from);
    from = end;
  }
  out.Fields = &fields_;
  out.Line = record_line;
  out.OK = true;
  return out;
}

// The reader keeps a view of data, so the bytes must outlive it.
newRowsResult newRows(std::string_view data, char delimiter) {
  newRowsResult out;
  out.Refusal = rowLimits(data, delimiter);
  if (!out.Refusal) out.Rows.emplace(data, delimiter);
  return out;
}

bool blankRow(const std::vector<std::string_view>& cells) {
  for (std::string_view c : cells) {
    if (!json::TrimUnicodeSpace(c).empty()) return false;
  }
  return true;
}

}  // namespace zorvil::importer::internal
