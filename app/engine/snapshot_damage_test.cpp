// Snapshot documents come from another process: damaged ones must fail with
// a DecodingError or decode into a consistent snapshot, never anything else.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"
#include "engine/snapshot.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

std::string fixtureText() {
  std::ifstream in(ORVANTA_TESTDATA "/snapshot.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void collectPointers(const Json& value, const Json::json_pointer& at,
                     std::vector<Json::json_pointer>& out) {
  out.push_back(at);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      collectPointers(member, at / key, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collectPointers(value[i], at / i, out);
    }
  }
}

Json randomValue(std::mt19937& random) {
  switch (random() % 12) {
    case 0:
      return nullptr;
    case 1:
      return true;
    case 2:
      return 0;
    case 3:
      return -1;
    case 4:
      return 1.5;
    case 5:
      return std::numeric_limits<std::uint64_t>::max();
    case 6:
      return "";
    case 7:
      return "DONE";
    case 8:
      return Json::array();
    case 9:
      return Json::object();
    case 10:
      return Json::array({"5e000000", nullptr});
    default: {
      Json nested = Json::array();
      for (int i = 0; i < 50; ++i) nested = Json::array({nested});
      return nested;
    }
  }
}

void damage(Json& document, std::mt19937& random) {
  std::vector<Json::json_pointer> pointers;
  collectPointers(document, Json::json_pointer(), pointers);
  const Json::json_pointer at = pointers[random() % pointers.size()];
  if (at.empty()) return;
  Json& parent = document[at.parent_pointer()];
  switch (random() % 4) {
    case 0:  // remove the member or element
      if (parent.is_object()) {
        parent.erase(at.back());
      } else {
        parent.erase(static_cast<std::size_t>(std::stoul(at.back())));
      }
      break;
    case 1:  // copy it next to itself
      if (parent.is_array()) {
        parent.push_back(document[at]);
        break;
      }
      [[fallthrough]];
    default:
      document[at] = randomValue(random);
  }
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
    const auto& list = s.siblings().all.at(slot.container);
    ASSERT_LT(static_cast<std::size_t>(slot.all), list.size());
    EXPECT_EQ(list[static_cast<std::size_t>(slot.all)], id);
  }
}

TEST(SnapshotDamage, DamagedDocumentsFailCleanlyOrStayConsistent) {
  const Json original = Json::parse(fixtureText());
  std::mt19937 random(20260305);
  int decoded = 0;
  for (int round = 0; round < 2000; ++round) {
    Json document = original;
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < damages; ++i) damage(document, random);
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
  const std::string original = Json::parse(fixtureText()).dump();
  std::mt19937 random(5);
  const char* tokens[] = {"null",     "0", "\"\"",  "[",       "{",   "}", ",",
                          "\"x\":1,", "-", "1e999", "\\u0000", "\xff"};
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = original;
    const int damages = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < damages && !text.empty(); ++i) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1 + random() % 16);
          break;
        case 2:
          text.insert(at, tokens[random() % std::size(tokens)]);
          break;
        default:
          text.resize(at);
      }
    }
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) continue;
    ++parsed;
    try {
      checkConsistent(decodeSnapshot(document));
    } catch (const core::DecodingError&) {
    }
  }
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace orvanta::engine
