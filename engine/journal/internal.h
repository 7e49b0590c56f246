// File and JSON helpers shared by the journal and the rejoin record.
#ifndef ZORVIL_JOURNAL_INTERNAL_H_
#define ZORVIL_JOURNAL_INTERNAL_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace zorvil::journal::internal {

// The bytes of a regular file (a link at the path is not followed).
std::optional<std::string> ReadRegular(const std::string& path);
// Removes whatever is at the path unless it is a regular file.
void discardNonRegular(const std::string& path);
// The journal keeps copies of the library: its files are the owner's alone.
inline constexpr mode_t kPrivateMode = 0600;

// Makes sure a directory (0700, with parents) stands at the path.
bool ensureDirectory(const std::string& path);

// A regular, valid UTF-8 file holding one JSON object.
std::optional<json::Decoded> LoadObject(const std::string& path);
// The member, when present and not null.
const json::Decoded* Present(const json::Decoded& object, std::string_view key);
// A JSON number written as a plain integer.
std::optional<int64_t> IntOf(const json::Decoded& value);
// An optional digest member: absent or null gives nullopt in `out`; false
// when present with anything but a valid digest.
bool OptionalDigest(const json::Decoded& object, std::string_view key,
                    std::optional<std::string>* out);

}  // namespace zorvil::journal::internal

#endif  // ZORVIL_JOURNAL_INTERNAL_H_
