#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

// The rules for agent names, shared by every place that reads, compares or
// shows one. Pure functions of UTF-8 bytes, without locale; none fails: an
// unusable input gives none (or false). Safe from any thread.
namespace orvanta::delegation {

// The bytes of `text` with "A"-"Z" turned into "a"-"z"; every other byte,
// those of multi-byte characters included, unchanged. Two agent names
// denote one agent when these forms are equal.
[[nodiscard]] std::string asciiLowercasedBytes(std::string_view text);

// `text` without ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return) at both ends; other white space stays. A view into
// `text`.
[[nodiscard]] std::string_view trimmedASCIIWhitespace(std::string_view text);

// "any", "none", "off" and "pool": the agent filter words of task queries,
// never agent names. Compared with the lower-cased text, exactly. Built once.
[[nodiscard]] const std::set<std::string, std::less<>>& reservedAgentNames();

// The agent name made of free text (a client's title, a typed name): lower
// case, every run of other characters one "-", cut to 64 bytes; none when
// nothing usable is left, when it does not start with a letter or when it
// is reserved.
[[nodiscard]] std::optional<std::string> normalizedAgentName(
    std::string_view text);

// Whether `text`, as it is, is an agent name: 1 to 64 bytes, an ASCII letter
// first, then ASCII letters, digits, "-", "." and "_"; not reserved.
[[nodiscard]] bool isValidAgentName(std::string_view text);

// The agent name (lower case) an agent tool client works under: the part
// before the first "/" when it is a valid name (none when it is not), else
// the whole name, or its normalized form.
[[nodiscard]] std::optional<std::string> agentNameFromClient(
    std::string_view client);

// The text shown for an agent name: the known agent's own spelling ("claude"
// shows as "Claude"), else the name with its first ASCII letter capitalised.
[[nodiscard]] std::string agentDisplayName(std::string_view name);

}  // namespace orvanta::delegation
