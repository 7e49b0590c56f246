/*
 * Pins the formats of the pairing key and of the sealed blob against fixed values, then checks by
 * round trips and deliberate damage what opens and what is refused. The helpers feed the tests:
 * countingBytes() gives a known key, fixedRandom() makes a nonce or key predictable, version()
 * builds a small plaintext, and failure() turns a thrown LinkFailure into its case for comparison.
 * Each test builds its own keys and blobs, so they can run in any order.
 */
#include "sync/pair_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "core/errors.h"
#include "sync/link_failure.h"

namespace orvanta::sync {
namespace {

using Case = LinkFailure::Case;

// The bytes 0x00 to 0x1f in order: all differ, so a swapped or dropped byte changes the expected
// code and token.
QByteArray countingBytes() {
  QByteArray bytes;
  for (int i = 0; i < 32; ++i) bytes.append(static_cast<char>(i));
  return bytes;
}

// Fills with one byte value, so that nonces are pinned.
RandomSource fixedRandom(unsigned char value) {
  // The value is captured by copy, so the source still works after fixedRandom() has returned.
  return [value](unsigned char* out, std::size_t size) {
    std::fill(out, out + size, value);
  };
}

// Runs `call` and returns the case of the LinkFailure it throws. An exception of another type
// passes through and fails the test by itself.
template <typename F>
Case failure(F&& call) {
  try {
    call();
  } catch (const LinkFailure& e) {
    return e.failureCase();
  }
  ADD_FAILURE() << "no LinkFailure";
  // Reached only when nothing was thrown. No test here expects `interrupted`, so the caller's
  // comparison fails as well.
  return Case::interrupted;
}

LibraryVersion version(std::string live, std::uint64_t generation = 1) {
  return {.generation = generation,
          .pair = {.live = std::move(live),
                   .archive = std::nullopt,
                   .revision = "rev/1"}};
}

TEST(PairKey, CodeAndAccessTokenOfAKnownKey) {
  const PairKey key = PairKey::fromMaster(countingBytes());
  // 32 bytes are 256 bits, which take 43 characters of 6 bits; with the four of "OV1-" the code
  // has 47.
  EXPECT_EQ(key.code(), "OV1-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(PairKey::fromCode(QString::fromStdString(key.code())).master(),
            countingBytes());
  // A literal token notices a changed label or derivation, which a round trip through the same
  // code would not.
  EXPECT_EQ(key.accessToken(),
            "76a9e514733b38799afee892d0dc9496d1ed83450c868ad5a8aa373b63d8c1f8");
  EXPECT_EQ(kLibraryLabel.size(), 18u);
  EXPECT_EQ(kKeySaltLabel.size(), 18u);
  EXPECT_EQ(kBlobLabel.size(), 10u);
  EXPECT_EQ(kAccessLabel.size(), 6u);
}

TEST(PairKey, OnlyTheCanonicalCodeOfThirtyTwoBytesIsRead) {
  const std::string code = "OV1-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  for (const std::string& accepted :
       {code, "  " + code + "\n", std::string("\t") + code}) {
    EXPECT_EQ(PairKey::fromCode(QString::fromStdString(accepted)).master(),
              countingBytes())
        << accepted;
  }
  // "+" and "/" in the places of "-" and "_" read as the same key.
  const PairKey sixtyTwo = PairKey::fromMaster(QByteArray(32, '\xfb'));
  // 0xfb repeated splits into the 6-bit values 62, 63, 47 and 59, written "-_v7", so this code
  // holds both characters that differ between the two alphabets.
  std::string urlCode = sixtyTwo.code();
  ASSERT_NE(urlCode.find('-'), std::string::npos);
  std::string standard = urlCode;
  // The replacement starts at index 4 to leave the hyphen of the "OV1-" prefix alone.
  std::replace(standard.begin() + 4, standard.end(), '-', '+');
  std::replace(standard.begin() + 4, standard.end(), '_', '/');
  EXPECT_EQ(PairKey::fromCode(QString::fromStdString(standard)), sixtyTwo);

  std::string lastBits = code;
  // 43 characters carry 258 bits, two more than the key. The true last character '8' is 60, binary
  // 111100, with both spare bits zero; 'h' is 33, binary 100001, with one set. Accepting it would
  // give one key several codes.
  lastBits.back() = 'h';  // 'h' carries low bits the key does not have
  for (const std::string& refused :
       {std::string("ov1-") + code.substr(4), code + "=", code.substr(0, 46),
        code + "A", code.substr(0, 20) + " " + code.substr(21), lastBits,
        std::string(""), code.substr(0, 45) + "*"}) {
    EXPECT_EQ(failure([&] {
                (void)PairKey::fromCode(QString::fromStdString(refused));
              }),
              Case::invalidCode)
        << refused;
  }
  // One byte below the key size, one above, and empty.
  for (const int size : {31, 33, 0}) {
    EXPECT_EQ(
        failure([&] { (void)PairKey::fromMaster(QByteArray(size, 'k')); }),
        Case::invalidCode)
        << size;
  }
}

TEST(PairKey, GeneratedKeysDifferAndCompareByValue) {
  const PairKey a = PairKey::generate();
  const PairKey b = PairKey::generate();
  // Two random 256-bit keys are equal with a chance of 1 in 2^256, so equality here means the
  // source is not random.
  EXPECT_FALSE(a == b);
  const PairKey copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_EQ(PairKey::generate(fixedRandom(7)).master(), QByteArray(32, '\7'));
  EXPECT_EQ(::testing::PrintToString(a), "PairKey");
}

TEST(PairKey, SealedBlobsOpenOnlyWithTheirKey) {
  const PairKey key = PairKey::fromMaster(countingBytes());
  LibraryVersion stored = version("{\"type\":\"meta\"}\n", 41);
  // An empty archive is not the same as none: the round trip must bring back an empty string and
  // not nullopt.
  stored.pair.archive = "";
  const QByteArray blob = key.seal(stored, fixedRandom(1));
  EXPECT_TRUE(blob.startsWith(QByteArray(12, '\1')));
  EXPECT_EQ(key.open(blob), stored);
  // The same key and version under a random nonce give different bytes, and so another entity tag.
  const QByteArray again = key.seal(stored);
  EXPECT_NE(entityTag(again), entityTag(blob));
  // 64 hex digits and the two quotes.
  EXPECT_EQ(entityTag(blob).size(), 66u);
  EXPECT_EQ(entityTag(""),
            "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
            "\"");

  const PairKey other = PairKey::fromMaster(QByteArray(32, 'x'));
  // A wrong key is reported just like damage; the caller can't tell the two apart.
  EXPECT_EQ(failure([&] { (void)other.open(blob); }), Case::auth);
  EXPECT_EQ(failure([&] { (void)key.open(QByteArray(10, 'b')); }), Case::auth);
  EXPECT_EQ(failure([&] { (void)key.open(QByteArray()); }), Case::auth);
  // One flipped bit anywhere: nonce, ciphertext or tag.
  for (const qsizetype at :
       {qsizetype{0}, qsizetype{11}, qsizetype{12}, blob.size() / 2,
        blob.size() - 17, blob.size() - 16, blob.size() - 1}) {
    // The lowest and the highest bit of each chosen byte. The positions are the edges of the
    // parts: the nonce is bytes 0 to 11, the tag the last 16, the ciphertext what lies between.
    for (const int bit : {0, 7}) {
      QByteArray flipped = blob;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_EQ(failure([&] { (void)key.open(flipped); }), Case::auth)
          << at << " bit " << bit;
    }
  }
  // 9,000,000 bytes exceed the limit of 8,388,608, so the size decides the case and not the failed
  // authentication.
  EXPECT_EQ(failure([&] { (void)key.open(QByteArray(9'000'000, 'b')); }),
            Case::limit);
}

TEST(PairKey, ThePlaintextIsCompactJsonWithArchiveAlwaysWritten) {
  const LibraryVersion v = version("a/b");
  // The text is compared literally because key order and the written null are part of the format.
  EXPECT_EQ(v.toJson().dump(),
            R"({"generation":1,"pair":{"live":"a/b","archive":null,)"
            R"("revision":"rev/1"}})");
  const PairKey key = PairKey::fromMaster(countingBytes());
  const auto read = [](const std::string& text) {
    return LibraryVersion::fromJson(nlohmann::json::parse(text));
  };
  // Reading is looser than writing: keys may come in any order and unknown ones are ignored.
  EXPECT_EQ(read(R"({"pair":{"revision":"r","live":"l","archive":null},)"
                 R"("generation":3,"extra":1})")
                .generation,
            3u);
  // A missing "archive" is an error, unlike a null one.
  EXPECT_THROW((void)read(R"({"generation":3,"pair":{"live":"l",)"
                          R"("revision":"r"}})"),
               core::DecodingError);
  EXPECT_THROW((void)read(R"({"generation":-1,"pair":{"live":"l",)"
                          R"("archive":null,"revision":"r"}})"),
               core::DecodingError);
  for (const std::uint64_t generation :
       {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
    // seal() accepts both forbidden generations; it is open() that refuses them, although the blob
    // is authentic.
    const QByteArray blob = key.seal(version("x", generation));
    EXPECT_EQ(failure([&] { (void)key.open(blob); }), Case::auth) << generation;
  }
  // 2^64 - 2 is the highest generation that opens.
  const QByteArray last =
      key.seal(version("x", std::numeric_limits<std::uint64_t>::max() - 1));
  EXPECT_EQ(key.open(last).generation,
            std::numeric_limits<std::uint64_t>::max() - 1);
}

TEST(PairKey, TheSealedLimitIsEightMebibytesInclusive) {
  const PairKey key = PairKey::fromMaster(countingBytes());
  // The JSON around an empty `live` takes 69 bytes. Each 'a' adds exactly one, as it needs no
  // escaping, so `live` can have 8,388,580 - 69 = 8,388,511 characters.
  const std::size_t overhead = version("").toJson().dump().size();
  const std::size_t largest = kSealedLimit - kSealOverhead;  // 8,388,580
  EXPECT_EQ(largest, 8'388'580u);
  const LibraryVersion fits = version(std::string(largest - overhead, 'a'));
  const QByteArray blob = key.seal(fits);
  EXPECT_EQ(static_cast<std::size_t>(blob.size()), kSealedLimit);
  EXPECT_EQ(key.open(blob), fits);
  // One character more gives a blob of 8,388,609 bytes, which is refused at sealing.
  EXPECT_EQ(failure([&] {
              (void)key.seal(version(std::string(largest - overhead + 1, 'a')));
            }),
            Case::limit);
}

TEST(PairKey, DamagedBlobsOpenOrFailWithAuthOrLimit) {
  const PairKey key = PairKey::fromMaster(countingBytes());
  const QByteArray blob = key.seal(version("{\"type\":\"meta\"}\n", 5));
  // A fixed seed, so a failing round comes back on the next run.
  std::mt19937 random(118);
  for (int round = 0; round < 500; ++round) {
    QByteArray damaged = blob;
    switch (random() % 4) {
      case 0:
        damaged.truncate(static_cast<qsizetype>(random() % blob.size()));
        break;
      case 1:
        // The new byte may happen to equal the old one, which leaves the blob intact.
        damaged[random() % damaged.size()] = static_cast<char>(random());
        break;
      case 2:
        damaged.insert(static_cast<qsizetype>(random() % damaged.size()),
                       static_cast<char>(random()));
        break;
      default:
        damaged = QByteArray(static_cast<qsizetype>(random() % 64), 'z');
        break;
    }
    try {
      (void)key.open(damaged);
      // Opening is right only if the round changed nothing; a damaged blob that opens fails here.
      EXPECT_EQ(damaged, blob);
    } catch (const LinkFailure& e) {
      // These blobs stay far below the size limit, so `auth` is the one case expected.
      EXPECT_EQ(e.failureCase(), Case::auth);
    }
  }
}

}  // namespace
}  // namespace orvanta::sync
