#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Who calls the agent tools, as a client describes itself. Texts are UTF-8;
// nothing here fails: an unusable text counts as absent. Any thread.
namespace orvanta::agent {

// Lower-case client names ("claude-code") to the names shown for them
// ("Claude Code"). Built once.
[[nodiscard]] const std::map<std::string, std::string, std::less<>>&
knownClients();

// Whether `text` holds a scalar below U+0020, one of U+007F to U+009F, or a
// line or paragraph separator.
[[nodiscard]] bool containsControlCharacters(std::string_view text);

// `text` without Unicode white space at its ends; none when that leaves
// nothing, more than 200 scalars or a control character.
[[nodiscard]] std::optional<std::string> cleanedClientText(
    std::optional<std::string_view> text);

// The identity of a client with this name and title: the known client's
// name, else the cleaned title, else the cleaned name, else none.
[[nodiscard]] std::optional<std::string> clientIdentity(
    std::optional<std::string_view> name,
    std::optional<std::string_view> title);

}  // namespace orvanta::agent
