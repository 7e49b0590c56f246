/*
 * Turns the bytes of an import file into a Source, or into a Refusal that says why not. Read
 * checks size, encoding and options, takes the declared format or lets detect guess one, and
 * passes the text to the matching parser method. The parsed document then goes through
 * ownFirstLines and is frozen behind a shared const pointer. Tokens are digests over the file's
 * digest, the options, the environment and a revision, so a change in one of these gives another
 * token.
 */
#include "importer/importer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "journal/journal.h"
#include "json/json.h"
#include "json/quote.h"
#include "json/text.h"
#include "re2/re2.h"

namespace zorvil::importer {
namespace {

using internal::Av;
using internal::document;
using internal::node;

// 8 × 1024 × 1024 bytes. The refusal message spells out "8 MiB" by hand, so change both together.
constexpr size_t kMaxFileBytes = 8388608;
// Shown to the user in two refusals; keep it in step with the format branches in Read.
constexpr char kFormats[] = "todoist, json, ics, csv, text";
// Goes into the digested text and is also the visible prefix, so a new value changes every token.
constexpr char kTokenVersion[] = "i3";

// The line stays 0, because these refusals concern the file or the options as a whole.
Refusal refusal(std::string_view reason, std::string message) {
  return Refusal{std::string(reason), std::move(message), 0};
}

}  // namespace

namespace internal {

// Tries the most distinctive signs first and the loosest, structured text, last. An empty Format
// without a refusal means that nothing matched, which Read reports as an unsupported format.
detection detect(std::string_view text) {
  detection out;
  text = json::TrimUnicodeSpace(text);
  if (text.empty()) return out;
  if (text[0] == '{') {
    out.Format = "json";
    return out;
  }
  // 15 is the length of "BEGIN:VCALENDAR", the longer of the two openings. A shorter text is no
  // problem, as substr stops at its end.
  const std::string head = upperText(text.substr(0, 15));
  if (head.starts_with("BEGIN:VCALENDAR") || head.starts_with("BEGIN:VTODO")) {
    out.Format = "ics";
    return out;
  }
  if (const std::optional<char> delimiter = firstLineDelimiter(text)) {
    const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    headerCells header = splitHeader(line, *delimiter);
    bool type = false, content = false;
    for (const std::string& cell : header.Cells) {
      const std::string key = upperText(json::TrimUnicodeSpace(cell));
      type = type || key == "TYPE";
      content = content || key == "CONTENT";
    }
    // Both columns and a comma are needed. The same columns with another delimiter can still pass
    // as csv below.
    if (*delimiter == ',' && type && content) {
      out.Format = "todoist";
      return out;
    }
    if (suggestColumn(header.Cells, "title", {})) {
      out.Format = "csv";
      return out;
    }
    // Held back rather than returned, since the text may still be structured text, which clears it
    // again. If not, Read shows this reason instead of the general "could not tell".
    out.Refusal = std::move(header.Refusal);
  }
  if (textStructured(text)) {
    out.Format = "text";
    out.Refusal.reset();
  }
  return out;
}

// Walks the tree with its own stack instead of recursion, so deep nesting does not use up the call
// stack. Roots and children are pushed in reverse, so nodes are visited in document order.
void parser::ownFirstLines(document& doc) const {
  static const RE2 kStamp(
      R"(Imported \[\d{4}-\d{2}-\d{2}\] from [a-z]+ as a container, with its )"
      R"(title only\.)");
  std::vector<node*> pending;
  for (auto root = doc.Roots.rbegin(); root != doc.Roots.rend(); ++root) {
    pending.push_back(*root);
  }
  while (!pending.empty()) {
    node& n = *pending.back();
    pending.pop_back();
    for (auto child = n.Children.rbegin(); child != n.Children.rend();
         ++child) {
      pending.push_back(*child);
    }
    // The children are already on the stack at this point, so skipping a node does not skip what
    // is below it.
    if (!n.Project || n.Notes.empty()) continue;
    std::string& paragraph = n.Notes.front();
    // Without a line break, find gives npos and min turns it into the length of the paragraph.
    const size_t end = std::min(paragraph.find('\n'), paragraph.size());
    const std::string_view line = std::string_view(paragraph).substr(0, end);
    if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), kStamp)) {
      continue;
    }
    // Must come before the erase: line is a view into paragraph, and the loss should show the text
    // with its full stop.
    n.lose("container_line", "notes", line, kChanged,
           "the line is the one an import writes on a project it brought "
           "along as a container; its full stop was removed so a later import "
           "does not take this project for one");
    // A match means the line ends in a full stop, so end is at least 1 and end - 1 is its
    // position. Without it the pattern no longer matches.
    paragraph.erase(end - 1, 1);
  }
}

// Writes the inputs as one JSON array and digests that. Quoting keeps the fields apart, so a comma
// or bracket inside a value cannot make two different inputs look alike. The order of the fields
// is part of the token.
std::string tokenFor(std::string_view hexDigest, const Environment& env,
                     const Options& options, std::string_view revision) {
  std::vector<std::string> columns;
  columns.reserve(options.Columns.size());
  for (const auto& [field, header] : options.Columns) {
    columns.push_back(absl::StrCat(field, "=", header));
  }
  // Sorting makes the token independent of the order in which the column mapping is iterated. A
  // mapping from title to Task becomes "title=Task".
  std::sort(columns.begin(), columns.end());
  std::string text = "[";
  json::EncodeString(text, kTokenVersion);
  text += ',';
  json::EncodeString(text, options.Format);
  text += ',';
  json::EncodeString(text, options.Into);
  text += ",[";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ',';
    json::EncodeString(text, columns[i]);
  }
  text += "],";
  json::EncodeString(text, options.DateOrder);
  text += ',';
  // The date is included, so the same file and options give a different token on the next day.
  json::EncodeString(text, absl::StrFormat("%04d-%02d-%02d", env.Today.Year,
                                           env.Today.Month, env.Today.Day));
  text += ',';
  json::EncodeString(text, env.Timezone);
  absl::StrAppend(&text, ",", env.MaxDepth, ",");
  json::EncodeString(text, revision);
  text += ',';
  json::EncodeString(text, hexDigest);
  text += ']';
  return absl::StrCat(kTokenVersion, ".", journal::Digest(text));
}

}  // namespace internal

std::string Source::Format() const { return Doc ? Doc->Format : ""; }

// Uses the digest and options kept by Read. A detected format is not written back to Options, so
// this equals the free Token function called with the same arguments.
std::string Source::Token(std::string_view revision) const {
  return internal::tokenFor(Digest, Env, Options, revision);
}

// Gives the token without parsing. The digest covers the data as received, including a byte order
// mark, just as in Read.
std::string Token(std::string_view data, const Environment& env,
                  const Options& options, std::string_view revision) {
  return internal::tokenFor(journal::Digest(data), env, options, revision);
}

std::variant<Source, Refusal> Read(std::string_view data,
                                   const Environment& env,
                                   const Options& options) {
  // Done first, so an oversized file is neither digested nor scanned. Exactly 8388608 bytes still
  // pass.
  if (data.size() > kMaxFileBytes) {
    return refusal(kTooLarge,
                   absl::StrFormat("the file is %d bytes; the largest import "
                                   "is %d bytes (8 MiB). Split it and import "
                                   "the parts.",
                                   data.size(), kMaxFileBytes));
  }
  Source source;
  source.Digest = journal::Digest(data);
  source.Options = options;
  source.Env = env;
  if (!json::ValidUTF8(data)) {
    // Neither 0xFE nor 0xFF can occur in valid UTF-8, so looking for the UTF-16 marks only after
    // the check has failed misses none.
    if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
      return refusal(kMalformedSource,
                     "the file is UTF-16 text and an import reads UTF-8. "
                     "Convert it to UTF-8, or export or save it as UTF-8, and "
                     "try again.");
    }
    return refusal(kMalformedSource,
                   "the file is not valid UTF-8. Export or save it as UTF-8 "
                   "and try again.");
  }
  std::string_view text = data;
  // Drops the UTF-8 byte order mark, which would otherwise stand before the first character that
  // detect and the parsers look at.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!options.DateOrder.empty() && options.DateOrder != "mdy" &&
      options.DateOrder != "dmy") {
    return refusal(kInvalidOptions, "date_order must be mdy or dmy");
  }
  std::string format = options.Format;
  if (format.empty()) {
    internal::detection found = internal::detect(text);
    if (found.Refusal) return *std::move(found.Refusal);
    if (found.Format.empty()) {
      return refusal(kUnsupportedFormat,
                     absl::StrFormat("could not tell which format this file "
                                     "is in. Declare one of: %s.",
                                     kFormats));
    }
    format = std::move(found.Format);
    source.Detected = true;
  }
  if (!options.Columns.empty() && format != "csv") {
    return refusal(kInvalidOptions,
                   "a column mapping applies only to the csv format");
  }
  // A new parser for each call, since its Counts gather the state of this one read.
  internal::parser p(options, env);
  internal::readResult read;
  if (format == "csv") {
    read = p.parseCSV(text);
  } else if (format == "ics") {
    read = p.parseICS(text);
  } else if (format == "todoist") {
    read = p.parseTodoist(text);
  } else if (format == "json") {
    read = p.parseInterchange(text);
  } else if (format == "text") {
    read = p.parseText(text);
  } else {
    // Reached only with a declared format, as each name that detect can return has a branch above.
    return refusal(kUnsupportedFormat,
                   absl::StrFormat("unknown format %s. Supported formats: %s.",
                                   json::GoQuote(format), kFormats));
  }
  if (!read.Refusal) {
    p.ownFirstLines(read.Doc);
    // Read after ownFirstLines, so a refusal recorded in Counts at any point up to here still
    // stops the import.
    read.Refusal = p.Counts->Refusal;
  }
  if (read.Refusal) return *std::move(read.Refusal);
  // A successful Source thus has at least one item and one root. Doc.Empty only picks the wording.
  if (p.Counts->Items < 1 || read.Doc.Roots.empty()) {
    return refusal(kMalformedSource,
                   read.Doc.Empty > 0
                       ? "the file contains no tasks: every item in it is empty"
                       : "the file contains no tasks");
  }
  read.Doc.Format = format;
  // The document is moved and becomes const, so copies of the Source share one tree that they
  // cannot change through this pointer.
  source.Doc = std::make_shared<const document>(std::move(read.Doc));
  return source;
}

}  // namespace zorvil::importer
