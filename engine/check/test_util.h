// Helpers for the validation tests.
#ifndef ZORVIL_CHECK_TEST_UTIL_H_
#define ZORVIL_CHECK_TEST_UTIL_H_

#include <ostream>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "check/check.h"

namespace zorvil::check {

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.Line << ", \"" << e.Message << "\"}";
}

inline constexpr char kMeta[] = R"({"type":"meta","version":2})";

// The meta line followed by the given lines.
inline std::string Library(const std::vector<std::string>& lines) {
  return absl::StrCat(kMeta, "\n", absl::StrJoin(lines, "\n"), "\n");
}

using Entries = std::vector<Entry>;

}  // namespace zorvil::check

#endif  // ZORVIL_CHECK_TEST_UTIL_H_
