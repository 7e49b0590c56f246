#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"

// Tables keyed by views of task ids, section ids and container texts, which
// every snapshot builds by the ten thousand. Abseil's hash of a standard
// view goes through the standard library's byte hash, out of line, and its
// equality through a call to memcmp; keys of 4 to 16 bytes, as ids are, are
// hashed and compared here as two words in place.
namespace orvanta::engine {

namespace text_keys {

inline std::uint64_t word8(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

inline std::uint64_t word4(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high and low halves of the full product, mixed.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^
         static_cast<std::uint64_t>(product >> 64);
}

}  // namespace text_keys

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    const std::size_t size = text.size();
    if (size < 4 || size > 16) {
      return absl::Hash<absl::string_view>{}(
          absl::string_view(text.data(), size));
    }
    // The same words TextEq compares, folded by two wide multiplications.
    const std::uint64_t first = size >= 8 ? text_keys::word8(text.data())
                                          : text_keys::word4(text.data());
    const std::uint64_t last = size >= 8
                                   ? text_keys::word8(text.data() + size - 8)
                                   : text_keys::word4(text.data() + size - 4);
    return text_keys::fold(text_keys::fold(first ^ 0x9e3779b97f4a7c15,
                                           last ^ 0xe7037ed1a0b428db ^ size),
                           0x8ebc6af09c88c6e3);
  }
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    // Keys of 4 to 16 bytes are compared as their first and last words,
    // which overlap for keys shorter than two words.
    if (size >= 8 && size <= 16) {
      return text_keys::word8(a.data()) == text_keys::word8(b.data()) &&
             text_keys::word8(a.data() + size - 8) ==
                 text_keys::word8(b.data() + size - 8);
    }
    if (size >= 4 && size < 8) {
      return text_keys::word4(a.data()) == text_keys::word4(b.data()) &&
             text_keys::word4(a.data() + size - 4) ==
                 text_keys::word4(b.data() + size - 4);
    }
    return a == b;
  }
};

template <typename V>
using TextMap = absl::flat_hash_map<std::string_view, V, TextHash, TextEq>;
using TextSet = absl::flat_hash_set<std::string_view, TextHash, TextEq>;

}  // namespace orvanta::engine
