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
    if (key.size() >= kBuckets) return -1;
    for (uint8_t k : buckets_[key.size()]) {
      if (names_[k] == key) return k;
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
      : record_(&record), table_(&table) {
    at_.fill(kNone);
    const size_t n = std::min<size_t>(record.Fields.size(), kNone);
    for (size_t i = 0; i < n; ++i) {
      const int k = table.Find(record.Fields[i].Key);
      if (k >= 0 && at_[k] == kNone) at_[k] = static_cast<uint16_t>(i);
    }
  }

  // The raw value; none when the record lacks the key.
  std::optional<std::string_view> operator[](size_t k) const {
    const std::vector<record::Field>& fields = record_->Fields;
    if (at_[k] != kNone) return std::string_view(fields[at_[k]].Value);
    // Past the index's reach (a record of 65,535 fields or more).
    for (size_t i = kNone; i < fields.size(); ++i) {
      if (fields[i].Key == table_->Name(k)) {
        return std::string_view(fields[i].Value);
      }
    }
    return std::nullopt;
  }
  const record::Record& record() const { return *record_; }

 private:
  static constexpr uint16_t kNone = 0xFFFF;
  const record::Record* record_;
  const KeyTable<N>* table_;
  std::array<uint16_t, N> at_;
};

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_KEY_INDEX_H_
