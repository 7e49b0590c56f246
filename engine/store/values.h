// Reading a record's raw JSON values: strings, dates, tags and checklists,
// and the canonical and revision texts of a value. The append forms write
// into a text being built, so a revision's texts need no temporaries.
#ifndef ZORVIL_STORE_VALUES_H_
#define ZORVIL_STORE_VALUES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "record/record.h"

namespace zorvil::store::internal {

// A raw JSON value as stored; nullopt for an absent key.
using Raw = std::optional<std::string_view>;
Raw rawField(const record::Record& record, std::string_view key);

// The text of a JSON string (null reads as ""); none for anything else,
// absent included.
[[nodiscard]] std::optional<std::string> decodeString(Raw raw);
std::string stringField(const record::Record& record, std::string_view key);
// stringField(record, key) == text, mostly without decoding or a copy.
bool stringFieldIs(const record::Record& record, std::string_view key,
                   std::string_view text);
// The record's date field when it is a valid date, else "".
std::string isoDate(Raw raw);
// The checklist re-written canonically; none when it has no items.
std::optional<std::string> canonicalChecklist(Raw raw);
// The string elements of `tags` in order (null elements as "").
std::vector<std::string> semanticTags(const record::Record& record);
// The same of a raw `tags` value.
std::vector<std::string> tagsOf(Raw raw);
// Empty, null or false once trimmed: no id, no parent.
bool unset(Raw raw);

// The canonical text of a value (absent or blank: null), or the writer's
// error.
absl::StatusOr<std::string> canonical(Raw raw);
// Canonical, but with object keys sorted (as [key, value] pairs), so that
// key order does not matter.
absl::StatusOr<std::string> revisionValue(Raw raw);
// revisionValue, with null and absent as [].
absl::StatusOr<std::string> linksRevisionValue(Raw raw);
// The date as a JSON string when valid, else null.
std::string dateValue(Raw raw);
// canonical() of a value when it can be written.
std::optional<std::string> canonicalIfAny(Raw raw);

// Appending forms of the above.
absl::Status appendCanonical(std::string& out, Raw raw);
absl::Status appendRevisionValue(std::string& out, Raw raw);
absl::Status appendLinksRevisionValue(std::string& out, Raw raw);
void appendDateValue(std::string& out, Raw raw);
// Appends the JSON string of the text decodeString reads.
void appendText(std::string& out, Raw raw);
// The text as a JSON string, or null when it is empty.
void appendStringOrNull(std::string& out, const std::string& text);
// The texts joined by commas inside brackets.
std::string jsonArray(const std::vector<std::string>& texts);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_VALUES_H_
