// The two envelopes every JSON answer is wrapped in, and the two ways of
// writing an error's details.
#ifndef ZORVIL_API_ENVELOPE_H_
#define ZORVIL_API_ENVELOPE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/functional/function_ref.h"
#include "jsonout/writer.h"

namespace zorvil::api::internal {

// Writes members into a details object the caller has opened.
using detailWriter = std::function<void(jsonout::Writer&)>;

// Writes exactly one value.
struct valueWriter {
  std::function<void(jsonout::Writer&)> Write;
};

struct fieldError {
  std::string Field;
  std::vector<std::string> Reasons;
};

// A missing value (monostate) is written as null.
using detailValue = std::variant<std::monostate, std::string, int64_t, bool,
                                 detailWriter, valueWriter>;

struct detailPair {
  std::string Key;
  detailValue Value;
};

// {"data":<data>,"meta":{"store_revision":<revision or null>}}
void writeSuccess(jsonout::Writer& w,
                  absl::FunctionRef<void(jsonout::Writer&)> data,
                  std::string_view store_revision);

// {"error":{"code":..,"message":..,"details":{..},"request_id":..}}
void writeError(jsonout::Writer& w, std::string_view code,
                std::string_view message, std::string_view request_id,
                const detailWriter& details);

// "fields": one member per field error, its reasons in order.
detailWriter fieldDetails(std::vector<fieldError> errors);
// One member per pair, in order.
detailWriter pairDetails(std::vector<detailPair> pairs);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ENVELOPE_H_
