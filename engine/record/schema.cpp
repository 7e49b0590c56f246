/*
 * Indexes a record's fields by known key, storing pointers into them; a slot already set is kept,
 * so a later duplicate is ignored.
 */
#include "record/schema.h"

#include <vector>

#include "json/json.h"

namespace zorvil::record {

FieldIndex::FieldIndex(const std::vector<json::Field>& fields) {
  for (const json::Field& field : fields) {
    const std::optional<Key> key = KeyOf(field.Key);
    if (!key) {
      hasUnknown_ = true;
    } else if (values_[KeyIndex(*key)] == nullptr) {
      values_[KeyIndex(*key)] = &field.Value;
    }
  }
}

}  // namespace zorvil::record
