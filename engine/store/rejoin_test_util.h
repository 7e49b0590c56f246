// Libraries for the rejoin's tests: records read from text, and a project
// "Garden" under Projects, live or archived, of which two can be made.
#ifndef ZORVIL_STORE_REJOIN_TEST_UTIL_H_
#define ZORVIL_STORE_REJOIN_TEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::store::testing {

inline std::vector<record::Record> ParsedRecords(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return std::move(parsed.Records);
}

inline constexpr char kProjectsRoot[] =
    "{\"type\":\"section\",\"id\":\"00000002\",\"title\":\"Projects\"}\n";

inline std::string Garden(const std::string& id) {
  return absl::StrCat(R"({"type":"section","id":")", id,
                      R"(","parent":"00000002","title":"Garden",)",
                      R"("role":"project"})", "\n");
}

inline std::string ArchivedGarden(const std::string& id) {
  return absl::StrCat(
      R"({"type":"section","id":")", id,
      R"(","title":"Garden","role":"project",)",
      R"("state":"DONE","closed":"2025-02-20",)",
      R"("archived":"2025-02-21","archived_parent":"00000002"})", "\n");
}

}  // namespace zorvil::store::testing

#endif  // ZORVIL_STORE_REJOIN_TEST_UTIL_H_
