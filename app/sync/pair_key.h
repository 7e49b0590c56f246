#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The end-to-end encryption of sync: the pairing key every device of a link
// holds, its pairing code, the keys derived from it and the sealed library
// blob the service stores. Pure computation over OpenSSL's EVP primitives;
// any thread may call. Failures are LinkFailure.
namespace orvanta::sync {

// Fills `size` bytes at `out`; tests pin it to fix nonces and keys.
using RandomSource = std::function<void(unsigned char* out, std::size_t size)>;
// OpenSSL's RAND_bytes.
[[nodiscard]] RandomSource systemRandom();

// Part of the format, fixed forever: changing one strands every blob.
inline constexpr std::string_view kLibraryLabel = "orvanta-library-v1";
inline constexpr std::string_view kKeySaltLabel = "orvanta-keysalt-v1";
inline constexpr std::string_view kBlobLabel = "blob-key-1";
inline constexpr std::string_view kAccessLabel = "access";

// The largest sealed blob, inclusive.
inline constexpr std::size_t kSealedLimit = 8'388'608;
// Nonce and tag around the ciphertext.
inline constexpr std::size_t kSealOverhead = 28;

// The library as the engine exports it for sync.
struct LibraryPair {
  std::string live;
  std::optional<std::string> archive;
  std::string revision;

  // {"live", "archive" (null when none), "revision"}, in that order.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // All three keys required, "archive" may be null. Throws
  // core::DecodingError.
  [[nodiscard]] static LibraryPair fromJson(const nlohmann::json& value);
  friend bool operator==(const LibraryPair&, const LibraryPair&) = default;
};

// The plaintext of a blob. A valid blob's generation is 1 to 2^64 - 2.
struct LibraryVersion {
  std::uint64_t generation = 1;
  LibraryPair pair;

  [[nodiscard]] nlohmann::ordered_json toJson() const;
  [[nodiscard]] static LibraryVersion fromJson(const nlohmann::json& value);
  friend bool operator==(const LibraryVersion&,
                         const LibraryVersion&) = default;
};

// The 256-bit pairing key. Its bytes, and every key derived from them, are
// wiped when released; keys compare in constant time. It has no text form
// but its pairing code.
class PairKey {
 public:
  static constexpr std::size_t kSize = 32;

  // A new key from `random`.
  [[nodiscard]] static PairKey generate(
      const RandomSource& random = systemRandom());
  // From raw key bytes: exactly 32, else invalidCode.
  [[nodiscard]] static PairKey fromMaster(QByteArrayView master);
  // From a pairing code "OV1-" + 43 characters of base64url, white space
  // around it allowed; any other text is invalidCode.
  [[nodiscard]] static PairKey fromCode(const QString& code);

  PairKey(const PairKey& other) = default;
  PairKey& operator=(const PairKey& other) = default;
  ~PairKey();

  // "OV1-" + the key in base64url without padding: 47 characters.
  [[nodiscard]] std::string code() const;
  // The raw key, for the key store.
  [[nodiscard]] QByteArray master() const;

  // The bearer token of the sync service: 64 lowercase hex digits.
  [[nodiscard]] std::string accessToken() const;

  // The blob of `version`: nonce, ciphertext, tag. Over the limit is limit.
  [[nodiscard]] QByteArray seal(
      const LibraryVersion& version,
      const RandomSource& random = systemRandom()) const;
  // The version a blob holds. Over the limit is limit; every other fault
  // (short, damaged, another key, unreadable, generation 0 or 2^64 - 1) is
  // auth.
  [[nodiscard]] LibraryVersion open(QByteArrayView blob) const;

  friend bool operator==(const PairKey& a, const PairKey& b);
  // Never the bytes.
  friend void PrintTo(const PairKey&, std::ostream* out);

 private:
  PairKey() = default;
  // HKDF-SHA256 of the key with the salt label; wiped by the caller.
  void derive(std::string_view info,
              std::array<unsigned char, kSize>& out) const;

  std::array<unsigned char, kSize> master_{};
};

// A double quote, the SHA-256 of `blob` in lowercase hex, a double quote.
[[nodiscard]] std::string entityTag(QByteArrayView blob);
// Two lowercase hex digits per byte.
[[nodiscard]] std::string hexString(QByteArrayView bytes);

}  // namespace orvanta::sync
