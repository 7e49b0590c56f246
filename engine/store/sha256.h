// SHA-256 digests in lower-case hex, whole or in steps.
#ifndef ZORVIL_STORE_SHA256_H_
#define ZORVIL_STORE_SHA256_H_

#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace zorvil::store::internal {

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

 private:
  SHA256_CTX ctx_;
};

// The digest of the bytes in lower-case hex.
std::string sha256Hex(std::string_view bytes);

// Two lower-case hex digits per byte, high nibble first.
std::string lowerHex(std::string_view bytes);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SHA256_H_
