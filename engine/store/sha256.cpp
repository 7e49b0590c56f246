// The plain SHA-256 functions are deprecated in favour of the provider
// interface; see Sha256. Suppressed before any OpenSSL header is read.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "store/sha256.h"

#include <openssl/sha.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvil::store::internal {
namespace {

std::string finalHex(SHA256_CTX& ctx) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_Final(md, &ctx);
  return lowerHex(std::string_view(reinterpret_cast<const char*>(md),
                                   SHA256_DIGEST_LENGTH));
}

}  // namespace

Sha256::Sha256() { SHA256_Init(&ctx_); }

void Sha256::Update(std::string_view bytes) {
  SHA256_Update(&ctx_, bytes.data(), bytes.size());
}

std::string Sha256::Hex() { return finalHex(ctx_); }

std::string Sha256::HexAfter(std::string_view tail) const {
  SHA256_CTX ctx = ctx_;
  SHA256_Update(&ctx, tail.data(), tail.size());
  return finalHex(ctx);
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.Hex();
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 0xF];
  }
  return out;
}

}  // namespace zorvil::store::internal
