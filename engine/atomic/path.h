// Lexical path helpers shared by everything that places library files.
#ifndef ZORVIL_ATOMIC_PATH_H_
#define ZORVIL_ATOMIC_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace zorvil::atomic {

// Shortest lexically equal path: repeated separators, "." and ".." elements
// removed; "" becomes ".".
std::string Clean(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::string_view a, std::string_view b);
// All but the last element, cleaned ("." when there is no separator).
std::string Dir(std::string_view path);
// The last element without trailing separators ("." for "", "/" for "/").
std::string Base(std::string_view path);
// Joined to the working directory when relative, then cleaned; only cleaned
// when the working directory cannot be read.
std::string Absolute(std::string_view path);
// Every symbolic link resolved (the path must exist); nullopt on failure.
std::optional<std::string> RealPath(std::string_view path);

}  // namespace zorvil::atomic

#endif  // ZORVIL_ATOMIC_PATH_H_
