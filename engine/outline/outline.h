// What each section of a library is, worked out from its title, its parent
// and its role (never stored), and the structural problems of an outline: a
// project that lost its place, two projects or areas with one title.
#ifndef ZORVIL_OUTLINE_OUTLINE_H_
#define ZORVIL_OUTLINE_OUTLINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "record/record.h"

namespace zorvil::outline {

// Section kinds.
inline constexpr std::string_view kInbox = "inbox";
inline constexpr std::string_view kProjectsRoot = "projects_root";
inline constexpr std::string_view kList = "list";
inline constexpr std::string_view kArea = "area";
inline constexpr std::string_view kProject = "project";
inline constexpr std::string_view kSubsection = "subsection";

// Section id to kind; the kinds are the constants above.
using KindMap = absl::flat_hash_map<std::string, std::string_view>;

// The title without Unicode white space around it, lower-cased character
// by character.
[[nodiscard]] std::string norm(std::string_view title);

[[nodiscard]] bool InboxTitle(std::string_view title);
[[nodiscard]] bool ProjectsTitle(std::string_view title);
// One of the built-in starter lists (Inbox, Next Actions, Waiting For,
// Someday / Maybe and their short forms).
[[nodiscard]] bool ReservedList(std::string_view title);
// The section's role is exactly "project".
[[nodiscard]] bool Marked(const record::Record& section);

// The kind of a top-level section; its parent is not looked at.
[[nodiscard]] std::string_view TopKind(const record::Record& section,
                                       std::string_view root_id);
// The kind of a section given its parent section; a null parent (none
// found) classifies it as top-level.
[[nodiscard]] std::string_view Kind(const record::Record& section,
                                    const record::Record* parent,
                                    std::string_view root_id);
// The id of the first top-level section titled Projects; "" when none.
[[nodiscard]] std::string RootID(const std::vector<record::Record>& records);
[[nodiscard]] KindMap Kinds(const std::vector<record::Record>& records);
// As above, with the root id the caller already has.
[[nodiscard]] KindMap Kinds(const std::vector<record::Record>& records,
                            std::string_view root_id);

// Problem key ("placement:<id>" or "title:<normalised title>") to message;
// empty for an archive list.
[[nodiscard]] std::map<std::string, std::string> Problems(
    const std::vector<record::Record>& records);
// The messages of the merged list's problems that neither the base nor
// both sides had, in byte order.
[[nodiscard]] std::vector<std::string> NewProblems(
    const std::vector<record::Record>& merged,
    const std::vector<record::Record>& base,
    const std::vector<record::Record>& ours,
    const std::vector<record::Record>& theirs);

}  // namespace zorvil::outline

#endif  // ZORVIL_OUTLINE_OUTLINE_H_
