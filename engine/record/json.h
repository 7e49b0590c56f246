// Generic JSON decoding for codecs that judge values rather than copy them.
#ifndef ZORVIL_RECORD_JSON_H_
#define ZORVIL_RECORD_JSON_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace zorvil::record {

// A decoded JSON value. Numbers keep their written text beside the double.
struct Decoded {
  enum class Kind { kNull, kBool, kNumber, kString, kList, kMap };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // string value, or the number's written text
  std::vector<Decoded> list;
  std::vector<std::pair<std::string, Decoded>> map;  // members in written order
};

// Decodes exactly one JSON value (white space around allowed).
absl::StatusOr<Decoded> Decode(std::string_view raw);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_JSON_H_
