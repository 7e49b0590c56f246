// The answer of a read through the command layer: the read's status, the
// query's value when there is one, and what the checked read reported.
#ifndef ZORVIL_APPLICATION_READ_H_
#define ZORVIL_APPLICATION_READ_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/snapshot.h"

namespace zorvil::application {

enum class ReadStatus {
  kOK,
  kNotFound,
  kStoreInvalid,
  kUnsupportedSchema,
  kUnavailable,
};
// "ok", "not_found", "store_invalid", "unsupported_schema", "unavailable".
[[nodiscard]] std::string_view StatusText(ReadStatus status);

template <typename T>
struct [[nodiscard]] ReadResult {
  ReadStatus Status = ReadStatus::kUnavailable;
  std::optional<T> Data;  // only with "ok"
  std::string StoreRevision;
  std::vector<store::Entry> Errors;
  std::vector<store::Entry> Warnings;

  bool OK() const { return Status == ReadStatus::kOK; }
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_READ_H_
