// Test output for temporal values: gtest prints a Date as its ISO day.
#ifndef ZORVIL_TEMPORAL_TEST_UTIL_H_
#define ZORVIL_TEMPORAL_TEST_UTIL_H_

#include <ostream>

#include "temporal/date.h"

namespace zorvil::temporal {

inline void PrintTo(const Date& d, std::ostream* os) { *os << d.ISO(); }

}  // namespace zorvil::temporal

#endif  // ZORVIL_TEMPORAL_TEST_UTIL_H_
