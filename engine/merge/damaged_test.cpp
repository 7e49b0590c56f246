// Damaged sides never crash the merge: each call answers a failure or a
// merge, never both.
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "merge/merge.h"

namespace zorvil::merge {
namespace {

// Runs the merge over 400 triples of randomly thinned and damaged record texts and checks the
// shape of each answer. Each side starts from these lines, loses some of them in Library, and then
// takes at most one kind of harm in Damage before the three go to Merge together. One generator
// with a fixed seed makes all the choices, so the same build repeats the same rounds.
const char* const kLines[] = {
    R"({"type":"meta","version":2})",
    R"({"type":"section","id":"0000000a","title":"Garden","role":"project"})",
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig","tags":["a","b"],"ranks":{"today":"V"}})",
    R"({"type":"task","id":"0000000c","parent":"0000000b","state":"DONE","title":"Seed","closed":"2025-01-01","checklist":[{"title":"x"},{"title":"y","done":true}]})",
    R"({"type":"task","id":"0000000d","state":"WAITING","title":"Ask","delegation":{"kind":"agent","mode":"implement","status":"claimed","assignee":"a1","at":"2025-03-01T10:00:00Z"},"updated":"2025-03-01T10:00:00Z#dev"})",
    R"({"type":"task","id":"0000000e","state":"NEXT","title":"Body","body":"one\ntwo","scheduled":"2025-02-01","scheduled_time":{"local":"09:00","timezone":"Europe/Paris"}})",
};

std::string Library(std::mt19937& rng) {
  std::string out;
  for (const char* line : kLines) {
    // The first line is always kept, because the text is still empty; each later one goes in about
    // one case of five, which can leave a task naming a parent that is gone.
    if (out.empty() || rng() % 5 != 0) out += std::string(line) + "\n";
  }
  return out;
}

std::string Damage(std::string s, std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:  // cut the text somewhere
      s.resize(rng() % (s.size() + 1));
      break;
    case 1:  // flip a few bytes
      for (int k = 0; k < 3 && !s.empty(); ++k) {
        s[rng() % s.size()] ^= static_cast<char>(1 << (rng() % 8));
      }
      break;
    case 2:  // stray bracket
      s.insert(rng() % (s.size() + 1), 1, "[]{}"[rng() % 4]);
      break;
    case 3:  // invalid UTF-8
      // 0xC3 opens a two-byte character that 0x28 cannot continue, and 0xFF occurs nowhere in
      // UTF-8.
      s.insert(rng() % (s.size() + 1), "\xc3\x28\xff");
      break;
    case 4: {  // a value nested 100,000 deep
      const std::string deep =
          std::string(100000, '[') + std::string(100000, ']');
      const size_t at = s.find("\"title\"");
      // Put in front of a key, with its comma, the balanced brackets keep the JSON well formed, so
      // only the depth is unusual.
      if (at != std::string::npos) s.insert(at, "\"x\":" + deep + ",");
      break;
    }
    default:
      break;  // left whole
  }
  return s;
}

TEST(MergeDamaged, AnswersAFailureOrAMerge) {
  std::mt19937 rng(20250301);
  for (int round = 0; round < 400; ++round) {
    std::string sides[3];
    for (auto& side : sides) side = Damage(Library(rng), rng);
    if (round % 7 == 0) sides[0].clear();
    const Result r = Merge(sides[0], sides[1], sides[2]);
    if (r.OK()) {
      EXPECT_FALSE(r.Text.empty());
    } else {
      EXPECT_TRUE(r.Text.empty());
      EXPECT_TRUE(r.Events.empty());
    }
  }
}

}  // namespace
}  // namespace zorvil::merge
