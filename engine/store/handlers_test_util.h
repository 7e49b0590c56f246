// Records and a patch context for tests of the field operations.
#ifndef ZORVIL_STORE_HANDLERS_TEST_UTIL_H_
#define ZORVIL_STORE_HANDLERS_TEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/outcome_test_util.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store::testing {

// One record per line of `text`.
inline internal::Records RecordsOf(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return parsed.Records;
}

inline std::string Line(const record::Record& r) {
  absl::StatusOr<std::string> line = record::DumpRecord(r);
  EXPECT_TRUE(line.ok()) << line.status();
  return line.ok() ? *line : "";
}

inline size_t IndexOf(const internal::Records& records, std::string_view id) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].String("id") == id) return i;
  }
  ADD_FAILURE() << "no record " << id;
  return 0;
}

// "id<parent" for each record in order, "id" for a top-level one.
inline std::vector<std::string> Outline(const internal::Records& records) {
  std::vector<std::string> out;
  for (const record::Record& r : records) {
    std::string entry = r.String("id");
    if (r.Has("parent")) entry += "<" + r.String("parent");
    out.push_back(entry);
  }
  return out;
}

// Noon UTC of `today`, stamped 10:00:00Z of that day.
inline internal::PatchContext ContextOn(std::string_view today) {
  internal::PatchContext context;
  context.Today = *temporal::ParseDate(today);
  const absl::Time noon =
      absl::FromCivil(absl::CivilSecond(context.Today.Year, context.Today.Month,
                                        context.Today.Day, 12, 0, 0),
                      absl::UTCTimeZone());
  context.Context = *temporal::NewContext(noon, "Etc/UTC", 24);
  context.Stamp = std::string(today) + "T10:00:00Z";
  return context;
}

}  // namespace zorvil::store::testing

#endif  // ZORVIL_STORE_HANDLERS_TEST_UTIL_H_
