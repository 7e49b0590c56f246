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

constexpr char kHexDigits[] = "0123456789abcdef";

// SHA256_Final uses up the context: after this it can take no more bytes unless it is initialised
// again.
Digest finalBytes(SHA256_CTX& ctx) {
  Digest md;
  SHA256_Final(md.data(), &ctx);
  return md;
}

std::string finalHex(SHA256_CTX& ctx) {
  std::string out;
  // Room for all 64 digits at once, so appendHex does not have to grow the string.
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  appendHex(out, finalBytes(ctx));
  return out;
}

}  // namespace

Sha256::Sha256() { SHA256_Init(&ctx_); }

void Sha256::Update(std::string_view bytes) {
  SHA256_Update(&ctx_, bytes.data(), bytes.size());
}

std::string Sha256::Hex() { return finalHex(ctx_); }

std::string Sha256::HexAfter(std::string_view tail) const {
  // Works on a copy of the state, so one common prefix can be hashed once and finished with many
  // different tails.
  SHA256_CTX ctx = ctx_;
  SHA256_Update(&ctx, tail.data(), tail.size());
  return finalHex(ctx);
}

Digest Sha256::Bytes() { return finalBytes(ctx_); }

Digest Sha256::BytesAfter(std::string_view tail) const {
  SHA256_CTX ctx = ctx_;
  SHA256_Update(&ctx, tail.data(), tail.size());
  return finalBytes(ctx);
}

Digest sha256Bytes(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.Bytes();
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.Hex();
}

std::string lowerHex(std::string_view bytes) {
  std::string out(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside the digits.
    // With the cast, 0xAF gives 10 and 15, written "af".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 0xF];
  }
  return out;
}

void appendHex(std::string& out, const Digest& digest) {
  // The old length is noted before the resize, and the pointer taken only after it, because
  // growing the string may move its buffer. Text already in `out` stays in front.
  const size_t at = out.size();
  out.resize(at + 2 * digest.size());
  char* to = out.data() + at;
  for (const unsigned char b : digest) {
    *to++ = kHexDigits[b >> 4];
    *to++ = kHexDigits[b & 0xF];
  }
}

}  // namespace zorvil::store::internal
