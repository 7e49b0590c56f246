// The `chain` object: a task's link to the next step of a fixed sequence.
#ifndef ZORVIL_RECORD_CHAIN_H_
#define ZORVIL_RECORD_CHAIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "record/record.h"

namespace zorvil::record {

struct ChainLink {
  std::string NextID;  // "" for a final step
  int64_t DelayDays = 0;
  bool Active = false;
  bool Repeating = true;  // an absent key reads as true

  // {"next_id":...,"delay_days":...,"active":...,"repeating":...}
  std::string JSON() const;
};

// The link stored under the record's first `chain` field; none when the key
// is missing, has foreign or null members, lacks delay_days or active, or a
// member has the wrong type. Ranges are the validator's concern.
std::optional<ChainLink> RecordChain(const Record& record);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_CHAIN_H_
