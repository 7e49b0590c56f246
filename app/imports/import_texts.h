#pragma once

#include <unicode/locid.h>

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/import_engine.h"
#include "imports/import_values.h"

// The import flow's sentences, built from the engine's codes and counts.
// Pure functions of their inputs and of the process's ICU locale (numbers
// and dates); any thread may call them. The tables are fixed.
namespace orvanta::imports {

// The engine's own file limit, used while there is no proposal: 8 MiB.
inline constexpr std::int64_t kDefaultImportLimit = 8'388'608;

// The number in the locale's format, with its grouping separators.
[[nodiscard]] QString countText(std::int64_t n);
// `word` when n is 1, else `word` + "s".
[[nodiscard]] QString plural(std::int64_t n, const QString& word);
// A machine code or field name as words: "unknown_column" is
// "Unknown column", "matchedIn" is "Matched in".
[[nodiscard]] QString humanized(std::string_view code);
// Each field's word (or its humanized name in lower case), joined by ", ".
[[nodiscard]] QString fieldList(const std::vector<std::string>& fields);
// A whole number of MiB as "N MB"; anything else as a file size in decimal
// units ("1.5 MB").
[[nodiscard]] QString fileSizeText(std::int64_t bytes);

// The tables, each falling back as its comment says.
[[nodiscard]] QString warningTitle(std::string_view code);  // humanized
[[nodiscard]] QString fieldLabel(std::string_view field);   // humanized, lower
[[nodiscard]] std::optional<QString> lossNote(std::string_view code);
[[nodiscard]] QString formatName(std::string_view format);  // humanized

// What to do about a refusal; `maxBytes` is the limit the "too_large" advice
// names.
[[nodiscard]] QString refusalAdvice(std::string_view reason,
                                    std::optional<std::int64_t> line,
                                    std::int64_t maxBytes);

// The items that are no project and that the import creates, carries or
// fills.
[[nodiscard]] std::int64_t importableTaskCount(const ImportProposal& proposal);

struct ImportButtonTitle {
  QString title;
  bool enabled = false;

  friend bool operator==(const ImportButtonTitle&,
                         const ImportButtonTitle&) = default;
};
[[nodiscard]] ImportButtonTitle importButtonTitle(
    const ImportProposal& proposal);

// The notice of a finished import.
[[nodiscard]] QString resultMessage(const ImportEngine::Applied& applied);
// What changed between the reviewed proposal and a fresh one, after an
// apply found the library changed.
[[nodiscard]] QString staleReviewMessage(const ImportProposal& old,
                                         const ImportProposal& fresh);

// The review's headline, such as "12 tasks in 3 projects · 2 already in
// Orvanta · 4 changes to review".
[[nodiscard]] QString summaryLine(const ImportProposal& proposal);
// The source name, " · " and the format's name.
[[nodiscard]] QString sourceLine(const QString& sourceName,
                                 std::string_view format);
[[nodiscard]] QString destinationSentence(const ImportProposal& proposal);
[[nodiscard]] std::optional<QString> afterImportSentence(
    const ImportProposal& proposal);
[[nodiscard]] std::optional<QString> leftOutNote(
    const ImportProposal& proposal);
// The small line under a proposed item; `chosen` is whether its row is on.
[[nodiscard]] std::optional<QString> outcomeText(const ImportItem& item,
                                                 bool chosen);
// The word beside a group of losses of `kind`.
[[nodiscard]] QString lossKindWord(std::string_view kind);

// A "YYYY-MM-DD" date as the locale's abbreviated date ("May 9, 2024"),
// Gregorian at 12:00 UTC; a text that is no date comes back unchanged.
[[nodiscard]] QString dayText(
    std::string_view date,
    const icu::Locale& locale = icu::Locale::getDefault());

}  // namespace orvanta::imports
