// Finding many keys of one record in a single pass over its fields, for the
// read paths that look at most fields of every record of a file.
#ifndef ZORVIL_STORE_KEY_INDEX_H_
#define ZORVIL_STORE_KEY_INDEX_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace zorvil::store::internal {

// A fixed list of keys, bucketed by length so that a lookup compares a
// field's key with a handful of candidates.
template <size_t N>
class KeyTable {
 public:
  explicit KeyTable(const std::array<std::string_view, N>& names)
      : names_(names) {
    for (size_t k = 0; k < N; ++k) {
      if (names[k].size() < kBuckets) {
        buckets_[names[k].size()].push_back(static_cast<uint8_t>(k));
      }
    }
  }

  // The key's position in the list, or -1.
  int Find(std::string_view key) const {
    if (key.empty() || key.size() >= kBuckets) return -1;
    for (uint8_t k : buckets_[key.size()]) {
      // The first byte tells most keys of one length apart.
      if (names_[k][0] == key[0] && names_[k] == key) return k;
    }
    return -1;
  }
  std::string_view Name(size_t k) const { return names_[k]; }

 private:
  static constexpr size_t kBuckets = 24;
  static_assert(N < 256);
  std::array<std::string_view, N> names_;
  std::array<std::vector<uint8_t>, kBuckets> buckets_;
};

// The first field with each key of a table, as a scan of the field list
// from the front finds it. Refers to the record and the table.
template <size_t N>
class FieldIndex {
 public:
  FieldIndex(const record::Record& record, const KeyTable<N>& table)
      : record_(&record) {
    // A missing key has no data; an empty value still points somewhere.
    values_.fill(std::string_view());
    for (const json::Field& field : record.Fields) {
      const int k = table.Find(field.Key);
      if (k >= 0 && values_[k].data() == nullptr) {
        values_[k] = std::string_view(field.Value.data(), field.Value.size());
      }
    }
  }

  // The raw value; none when the record lacks the key.
  std::optional<std::string_view> operator[](size_t k) const {
    if (values_[k].data() == nullptr) return std::nullopt;
    return values_[k];
  }
  const record::Record& record() const { return *record_; }

 private:
  const record::Record* record_;
  std::array<std::string_view, N> values_;
};

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_KEY_INDEX_H_
