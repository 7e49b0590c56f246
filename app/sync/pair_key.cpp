/*
 * Turns one master key into what sync needs: a pairing code to carry it to another device, an
 * access token for the service and a separate key that encrypts the library. The token and the
 * blob key both come from derive, told apart by their labels. seal writes a LibraryVersion as JSON
 * and encrypts it with AES-256-GCM; open reverses this and returns a version only after the tag,
 * the JSON and the generation have passed. entityTag hashes the sealed bytes, so tags can be
 * compared without the key.
 */
#include "sync/pair_key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <ostream>

#include "core/errors.h"
#include "core/json.h"
#include "sync/link_failure.h"

namespace orvanta::sync {
namespace {

// A sealed blob is the nonce, then ciphertext as long as the plaintext, then the tag.
// kSealOverhead has to equal 12 + 16 = 28, since seal sizes its buffer and open finds the tag by
// it.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kCodePrefix[] = "OV1-";
// Four prefix characters and 43 of base64: 32 bytes are 256 bits, which at 6 bits a character need
// 43 characters once the trailing "=" is dropped.
constexpr std::size_t kCodeSize = 47;

[[noreturn]] void fail(LinkFailure::Case failure) {
  throw LinkFailure(failure);
}

// Wipes a derived key on every way out.
struct Wiped {
  std::array<unsigned char, PairKey::kSize> bytes{};
  // A plain memset on an object about to end may be optimized away; OPENSSL_cleanse is made not to
  // be.
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The JSON library parses whole numbers from zero up as unsigned; the signed branch serves values
// built in code. Negative numbers, fractions, 1.0 and strings are refused. The field must exist,
// which fromJson checks first.
std::uint64_t generationOf(const nlohmann::json& object) {
  const nlohmann::json& value = object.at("generation");
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  throw core::DecodingError(
      "generation", core::DecodingError::Problem::kWrongKind, "a whole number");
}

}  // namespace

RandomSource systemRandom() {
  return [](unsigned char* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
      throw core::Error(QStringLiteral("The system's random source failed."));
    }
  };
}

nlohmann::ordered_json LibraryPair::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["live"] = live;
  // A library without an archive is written as null, not left out, because fromJson refuses an
  // object that lacks the field.
  out["archive"] = archive.has_value() ? nlohmann::ordered_json(*archive)
                                       : nlohmann::ordered_json(nullptr);
  out["revision"] = revision;
  return out;
}

LibraryPair LibraryPair::fromJson(const nlohmann::json& value) {
  LibraryPair pair;
  pair.live = core::required<std::string>(value, "live");
  // Null means there is no archive, while a missing field means a malformed document, so presence
  // is tested before the value is read as optional.
  if (!value.contains("archive")) {
    throw core::DecodingError("archive",
                              core::DecodingError::Problem::kMissing);
  }
  pair.archive = core::optional<std::string>(value, "archive");
  pair.revision = core::required<std::string>(value, "revision");
  return pair;
}

nlohmann::ordered_json LibraryVersion::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["generation"] = generation;
  out["pair"] = pair.toJson();
  return out;
}

LibraryVersion LibraryVersion::fromJson(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("generation")) {
    throw core::DecodingError("generation",
                              core::DecodingError::Problem::kMissing);
  }
  LibraryVersion version;
  version.generation = generationOf(value);
  version.pair = core::required<LibraryPair>(value, "pair");
  return version;
}

PairKey PairKey::generate(const RandomSource& random) {
  PairKey key;
  // If the source throws, the partly filled key is still wiped by its destructor.
  random(key.master_.data(), key.master_.size());
  return key;
}

PairKey PairKey::fromMaster(QByteArrayView master) {
  if (static_cast<std::size_t>(master.size()) != kSize) {
    fail(LinkFailure::Case::invalidCode);
  }
  PairKey key;
  std::copy(master.begin(), master.end(), key.master_.begin());
  return key;
}

PairKey PairKey::fromCode(const QString& code) {
  QByteArray text = code.trimmed().toUtf8();
  if (static_cast<std::size_t>(text.size()) != kCodeSize ||
      !text.startsWith(kCodePrefix)) {
    fail(LinkFailure::Case::invalidCode);
  }
  QByteArray standard = text.mid(4);
  // Undoes what code() did: back to the standard alphabet, with the dropped "=" restored, so 43 +
  // 1 = 44 characters form whole groups of four.
  standard.replace('-', '+').replace('_', '/').append('=');
  // 43 characters carry 258 bits, two more than a key has. Encoding the result again and comparing
  // refuses a last character whose spare bits are not zero, which decoding alone could let
  // through.
  auto decoded = QByteArray::fromBase64Encoding(
      standard,
      QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // Only the canonical text of a key is its code.
  const bool canonical =
      decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
      decoded.decoded.toBase64(QByteArray::Base64Encoding) == standard;
  // Both buffers hold the key in text form, so this runs on the failing path as well as the good
  // one.
  const auto wipe = [&] {
    OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.size()));
    OPENSSL_cleanse(standard.data(), static_cast<std::size_t>(standard.size()));
  };
  if (!canonical) {
    wipe();
    fail(LinkFailure::Case::invalidCode);
  }
  wipe();
  // Moving hands over the decoded buffer without a second copy. fromMaster copies the bytes into
  // the key, so this buffer is wiped whether it returns or throws.
  QByteArray master = std::move(decoded.decoded);
  try {
    PairKey key = fromMaster(master);
    OPENSSL_cleanse(master.data(), static_cast<std::size_t>(master.size()));
    return key;
  } catch (...) {
    OPENSSL_cleanse(master.data(), static_cast<std::size_t>(master.size()));
    throw;
  }
}

PairKey::~PairKey() { OPENSSL_cleanse(master_.data(), master_.size()); }

std::string PairKey::code() const {
  QByteArray encoded = master().toBase64(QByteArray::Base64UrlEncoding |
                                         QByteArray::OmitTrailingEquals);
  std::string out = kCodePrefix + encoded.toStdString();
  OPENSSL_cleanse(encoded.data(), static_cast<std::size_t>(encoded.size()));
  return out;
}

QByteArray PairKey::master() const {
  return QByteArray(reinterpret_cast<const char*>(master_.data()),
                    static_cast<qsizetype>(master_.size()));
}

// Runs HKDF with SHA-256 over the master key, with a fixed salt label and `info` naming the
// purpose. The same label gives the same bytes on every device that holds the key; another label
// gives an unrelated key.
void PairKey::derive(std::string_view info,
                     std::array<unsigned char, kSize>& out) const {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(
      EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!kdf) throw core::Error(QStringLiteral("HKDF is not available."));
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  // The parameters point at their data and don't copy it, so `digest`, the labels and the master
  // key must outlive the derive call. The size 0 after `digest` tells OpenSSL to measure the
  // string itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(master_.data()),
          master_.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT,
          const_cast<unsigned char*>(bytesOf(kKeySaltLabel)),
          kKeySaltLabel.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytesOf(info)),
          info.size()),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    throw core::Error(QStringLiteral("The key couldn’t be derived."));
  }
}

// Gives 64 lowercase hex digits. The token has its own label, so sending it to the service does
// not reveal the blob key.
std::string PairKey::accessToken() const {
  Wiped key;
  derive(kAccessLabel, key.bytes);
  return hexString(QByteArrayView(key.bytes.data(),
                                  static_cast<qsizetype>(key.bytes.size())));
}

QByteArray PairKey::seal(const LibraryVersion& version,
                         const RandomSource& random) const {
  const std::string plaintext =
      core::writeJson(version.toJson(), {.escapeSlashes = false});
  // Compares against the limit less the overhead, so a blob of exactly kSealedLimit bytes still
  // passes. The bound also keeps the sizes within the int that OpenSSL takes.
  if (plaintext.size() > kSealedLimit - kSealOverhead) {
    fail(LinkFailure::Case::limit);
  }
  Wiped key;
  derive(kBlobLabel, key.bytes);
  QByteArray blob(static_cast<qsizetype>(plaintext.size() + kSealOverhead),
                  '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  // GCM breaks if a nonce is used twice with one key, and the blob key never changes, so each seal
  // draws a new one. It sits at the front of the blob, where open reads it.
  random(out, kNonceSize);
  const Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The chain stops at the first step that fails. The update without an output buffer feeds in the
  // library label, which is authenticated but not stored, so open must supply the same label. The
  // tag can be read only after the final step.
  const bool sealed =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         key.bytes.data(), out) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytesOf(kLibraryLabel),
                        static_cast<int>(kLibraryLabel.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &length,
                        bytesOf(plaintext),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + kNonceSize + plaintext.size()) == 1;
  if (!sealed) fail(LinkFailure::Case::limit);
  return blob;
}

LibraryVersion PairKey::open(QByteArrayView blob) const {
  const std::size_t size = static_cast<std::size_t>(blob.size());
  if (size > kSealedLimit) fail(LinkFailure::Case::limit);
  // Guards the subtraction below, which would wrap around for a shorter blob. Exactly the overhead
  // passes as an empty plaintext and then fails as JSON.
  if (size < kSealOverhead) fail(LinkFailure::Case::auth);
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t cipherSize = size - kSealOverhead;
  Wiped key;
  derive(kBlobLabel, key.bytes);
  std::string plaintext(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  unsigned char tag[kTagSize];
  std::copy(in + kNonceSize + cipherSize, in + size, tag);
  const Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The tag is checked only in the final step, so the plaintext must not be used until the whole
  // chain has succeeded. A changed nonce, ciphertext, tag or label ends as auth, just like a wrong
  // key.
  const bool opened =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         key.bytes.data(), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(kLibraryLabel),
                        static_cast<int>(kLibraryLabel.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &length, in + kNonceSize,
                        static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) ==
          1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + length, &length) == 1;
  if (!opened) fail(LinkFailure::Case::auth);
  // With exceptions turned off, bad JSON gives a discarded value, tested on the next line.
  const nlohmann::json document =
      nlohmann::json::parse(plaintext, nullptr, false);
  if (document.is_discarded()) fail(LinkFailure::Case::auth);
  LibraryVersion version;
  try {
    version = LibraryVersion::fromJson(document);
  } catch (const core::DecodingError&) {
    fail(LinkFailure::Case::auth);
  } catch (const nlohmann::json::exception&) {
    fail(LinkFailure::Case::auth);
  }
  // Zero is no valid generation, and one more than the maximum would wrap to zero, so both ends
  // are refused even in a blob that decrypts.
  if (version.generation == 0 ||
      version.generation == std::numeric_limits<std::uint64_t>::max()) {
    fail(LinkFailure::Case::auth);
  }
  return version;
}

bool operator==(const PairKey& a, const PairKey& b) {
  // CRYPTO_memcmp takes the same time wherever the keys differ, so timing does not show how many
  // leading bytes match.
  return CRYPTO_memcmp(a.master_.data(), b.master_.data(), PairKey::kSize) == 0;
}

// googletest calls this to print a key in a failed check; the fixed word keeps the key bytes out
// of test logs.
void PrintTo(const PairKey&, std::ostream* out) { *out << "PairKey"; }

// The quotes belong to the tag, as HTTP entity tags require, so the result goes into a condition
// header unchanged. It is 1 + 64 + 1 = 66 characters long, and an empty blob has a tag too.
std::string entityTag(QByteArrayView blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(blob.data(), static_cast<std::size_t>(blob.size()), digest,
                 &length, EVP_sha256(), nullptr) != 1) {
    throw core::Error(QStringLiteral("SHA-256 is not available."));
  }
  return '"' +
         hexString(QByteArrayView(digest, static_cast<qsizetype>(length))) +
         '"';
}

std::string hexString(QByteArrayView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes.size()) * 2);
  for (const char c : bytes) {
    // char may be signed, and a negative value would index outside the digits. For 0xAF the high
    // half is 10, "a", and the low half 15, "f".
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

}  // namespace orvanta::sync
