// SHA-256 digests in lower-case hex, whole or in steps.
#ifndef ZORVIL_STORE_SHA256_H_
#define ZORVIL_STORE_SHA256_H_

#include <openssl/sha.h>

#include <array>
#include <string>
#include <string_view>

namespace zorvil::store::internal {

// A digest's 32 bytes, for digests kept in memory: the hex text is twice
// as long and needs a heap block of its own.
using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// An incremental SHA-256 whose state can be copied part way. The plain
// digest functions are used, not the provider interface: a file's revisions
// take tens of thousands of digests of a few hundred bytes each, and setting
// up a provider digest costs more than hashing such a text.
class Sha256 {
 public:
  Sha256();

  void Update(std::string_view bytes);
  // Ends the digest: 64 lower-case hex digits.
  std::string Hex();
  // The digest of what this one has seen followed by `tail`; this one is
  // left as it was.
  std::string HexAfter(std::string_view tail) const;
  // The same as bytes.
  Digest Bytes();
  Digest BytesAfter(std::string_view tail) const;

 private:
  SHA256_CTX ctx_;
};

// The digest of the bytes in lower-case hex.
std::string sha256Hex(std::string_view bytes);
Digest sha256Bytes(std::string_view bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string lowerHex(std::string_view bytes);
// The digest's hex digits appended to `out`.
void appendHex(std::string& out, const Digest& digest);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SHA256_H_
