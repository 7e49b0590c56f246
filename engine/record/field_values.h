// One field of every record of a library text, read without the records.
#ifndef ZORVIL_RECORD_FIELD_VALUES_H_
#define ZORVIL_RECORD_FIELD_VALUES_H_

#include <string_view>

#include "absl/functional/function_ref.h"

namespace zorvil::record {

// Calls `each`, in file order, with the raw value of the field `key` of
// every record Parse(text) reads that has one, without making the records:
// a caller after one field does not pay for all of them. False, calling
// nothing, when the text is not UTF-8.
[[nodiscard]] bool ForEachFieldValue(
    std::string_view text, std::string_view key,
    absl::FunctionRef<void(std::string_view)> each);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_FIELD_VALUES_H_
