// The health, meta and explanation routes and the event stream against
// damaged queries and headers: every answer is whole and either a success
// or a refusal of the request, never a failure of the engine.
#include <random>
#include <string>
#include <vector>

#include "api/events.h"
#include "api/test_client.h"
#include "api/test_library.h"
#include "gtest/gtest.h"

namespace zorvil::api {
namespace {

// Makes one to four random edits, each applied to the result of the one before, so a later edit
// may meet text already cut to nothing. Every choice is drawn from the caller's generator; the
// same generator state and text therefore give the same damage again.
std::string damage(std::string text, std::mt19937& rng) {
  // Draws from 0 to n - 1 inclusive. n must be at least 1, since n - 1 wraps around for an
  // unsigned zero.
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  static const std::vector<std::string> kPieces = {"%",
                                                   "%2",
                                                   "%zz",
                                                   "%00",
                                                   "%FF",
                                                   "%C3%28",
                                                   "&",
                                                   "=",
                                                   "&&",
                                                   "count=",
                                                   "-",
                                                   "--",
                                                   "+",
                                                   "%2B",
                                                   "9223372036854775808",
                                                   "99999999999999999999",
                                                   "input=",
                                                   "anchor=",
                                                   ";",
                                                   "\"",
                                                   "W/",
                                                   ",",
                                                   "*",
                                                   " ",
                                                   "\t",
                                                   "2024-02-29",
                                                   "1582-10-10",
                                                   "0000-01-01",
                                                   "\xff",
                                                   "\xed\xa0\x80",
                                                   "off",
                                                   "every",
                                                   "fold=later",
                                                   "Europe/Paris"};
  for (size_t n = 1 + pick(4); n > 0; --n) {
    // The position may equal the size, which keeps the range valid for empty text and lets an
    // insertion append. For five bytes it runs from 0 to 5.
    const size_t at = pick(text.size() + 1);
    switch (pick(4)) {
      case 0:
        text.insert(at, kPieces[pick(kPieces.size())]);
        break;
      case 1:
        // Cuts the text and cannot lengthen it, because the position is at most the size. At the
        // full size the text stays whole.
        text.resize(at);
        break;
      case 2:
        // An earlier cut may have emptied the text, and an empty range cannot be drawn from.
        // Otherwise one of the eight bits of one byte flips and the length stays the same.
        if (!text.empty()) text[pick(text.size())] ^= 1 << pick(8);
        break;
      default:
        text.insert(at, 1, static_cast<char>(pick(256)));
        break;
    }
  }
  return text;
}

TEST(DamagedInputTest, QueriesAndConditions) {
  testing::TestLibrary lib;
  const auto server = lib.NewServer();
  // Starting from the tag the server really gave lets some conditions still match after damage,
  // which is how the 304 branch gets reached.
  const std::string tag(testing::Get(*server, "/api/v1/meta").Get("ETag"));
  const std::vector<std::string> targets = {
      "/healthz",
      "/readyz",
      "/api/v1/meta",
      "/api/v1/dates/parse?input=2024-03-12%209am%20Europe/Paris",
      "/api/v1/dates/parse?input=next%20friday%20fold=later",
      "/api/v1/lead/explain?input=3d&anchor=2024-03-10",
      "/api/v1/lead/explain?input=a%20fortnight%20before",
      "/api/v1/recurrence/explain?input=every%202%20weeks&count=7&anchor="
      "2024-01-31",
      "/api/v1/recurrence/explain?input=monthly%20on%20the%202nd%20thursday",
  };
  const uint32_t seed = std::random_device{}();
  // The seed differs from run to run, so a failure has to print it; fixing it to the printed value
  // repeats the same draws.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    // The target is damaged before the condition, in separate statements. Both use the same
    // generator, so swapping them would change what a given seed produces.
    const std::string target = damage(targets[rng() % targets.size()], rng);
    const std::string condition = damage(tag, rng);
    const Response r =
        testing::Get(*server, target, {{"If-None-Match", condition}});
    ASSERT_TRUE(r.Status == 200 || r.Status == 304 ||
                (r.Status >= 400 && r.Status < 500))
        << r.Status << " " << target << "\n"
        << r.Body.value_or("");
    // A 304 must have no body, so the checks on JSON and length below do not apply to it.
    if (r.Status == 304) {
      EXPECT_FALSE(r.Body.has_value());
      continue;
    }
    ASSERT_TRUE(r.Body.has_value()) << target;
    EXPECT_TRUE(testing::WholeJSON(*r.Body)) << target << "\n" << *r.Body;
    // The length is counted in bytes of the body, not in characters.
    EXPECT_EQ(r.Get("Content-Length"), std::to_string(r.Body->size()));

    // The comparison alone, in both modes, on damaged headers and tags.
    (void)internal::noneMatch(condition, damage("s1.abc", rng), rng() % 2);
  }
}

}  // namespace
}  // namespace zorvil::api
