// Snapshot documents come from another process: damaged ones must fail with
// a DecodingError or decode into a consistent snapshot, never anything else.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"
#include "engine/snapshot.h"
#include "testing/json_damage.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

std::string fixtureText() {
  // A file that cannot be opened leaves the text empty, which Json::parse then rejects by
  // throwing, so neither test can pass without its fixture.
  std::ifstream in(ORVANTA_TESTDATA "/snapshot.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Near misses of the snapshot's own values, and nesting deeper than any
// document holds.
std::vector<Json> nearMisses() {
  Json nested = Json::array();
  // Each pass wraps the value in one more array, so the result is 51 arrays deep: the empty one
  // and the 50 around it.
  for (int i = 0; i < 50; ++i) nested = Json::array({nested});
  return {"DONE", Json::array({"5e000000", nullptr}), nested};
}

// What must hold of every snapshot that decodes.
void checkConsistent(const LibrarySnapshot& s) {
  for (const Item& item : s.items()) {
    const Item* indexed = s.item(item.id);
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->id, item.id);
    std::string written;
    try {
      written = core::writeJson(item.toJson());
    } catch (const core::Error&) {
      continue;  // a number too large for a double (1e999) cannot be written
    }
    EXPECT_EQ(Item::fromJson(Json::parse(written)), item);
  }
  for (const auto& [id, share] : s.progress()) {
    EXPECT_GE(share, 0.0) << id;
    EXPECT_LE(share, 1.0) << id;
  }
  for (const auto& [id, slot] : s.siblings().taskSlots) {
    // at() throws std::out_of_range for a container without a list. The tests do not catch that,
    // so a slot that points nowhere fails them.
    const auto& list = s.siblings().all.at(slot.container);
    ASSERT_LT(static_cast<std::size_t>(slot.all), list.size());
    EXPECT_EQ(list[static_cast<std::size_t>(slot.all)], id);
  }
}

TEST(SnapshotDamage, DamagedDocumentsFailCleanlyOrStayConsistent) {
  const Json original = Json::parse(fixtureText());
  // The seed is fixed and the standard sets mt19937's sequence, so a failing round comes back on
  // the next run.
  std::mt19937 random(20260305);
  const std::vector<Json> extras = nearMisses();
  int decoded = 0;
  for (int round = 0; round < 2000; ++round) {
    Json document = original;
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < damages; ++i) {
      testing::damageJson(document, random, extras);
    }
    try {
      checkConsistent(decodeSnapshot(document));
      ++decoded;
    } catch (const core::DecodingError&) {
    }
  }
  // Both outcomes are exercised.
  EXPECT_GT(decoded, 100);
  EXPECT_LT(decoded, 1900);
}

TEST(SnapshotDamage, DamagedTextFailsCleanlyOrStaysConsistent) {
  // Parsing and dumping drops the whitespace between tokens, so no damage is spent on it.
  const std::string original = Json::parse(fixtureText()).dump();
  std::mt19937 random(5);
  const char* tokens[] = {"null",     "0", "\"\"",  "[",       "{",   "}", ",",
                          "\"x\":1,", "-", "1e999", "\\u0000", "\xff"};
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = original;
    const int damages = 1 + static_cast<int>(random() % 4);
    // Truncating at 0 empties the text; the check ends the loop before random() % text.size()
    // would divide by zero.
    for (int i = 0; i < damages && !text.empty(); ++i) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          // erase stops at the end of the text, so the 1 to 16 characters may reach past it.
          text.erase(at, 1 + random() % 16);
          break;
        case 2:
          text.insert(at, tokens[random() % std::size(tokens)]);
          break;
        default:
          text.resize(at);
      }
    }
    // With exceptions off, text that is not JSON comes back as a discarded value; such rounds
    // never reach the decoder.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) continue;
    ++parsed;
    try {
      checkConsistent(decodeSnapshot(document));
    } catch (const core::DecodingError&) {
    }
  }
  // If nearly all texts failed to parse, the loop would pass without testing decodeSnapshot, hence
  // this floor.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace orvanta::engine
