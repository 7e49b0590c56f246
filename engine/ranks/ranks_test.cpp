/*
 * Checks the rank arithmetic against worked values and then against its rules: a result lies
 * strictly between its bounds and is a valid rank, and Assign starts over when one would be too
 * long. Parse, Encode and Canonical are tested alone and against each other, with a loop of random
 * edits that looks for a text Canonical accepts but the other two would change.
 */
#include "ranks/ranks.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::ranks {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ranks = std::vector<std::string>;

// An empty result is the refusal of unusable bounds: out of order, equal, ending in 0 or with a
// character outside the digits.
TEST(RanksTest, Between) {
  const struct {
    const char* A;
    const char* B;
    const char* Want;
  } cases[] = {
      {"", "", "V"},       {"V", "", "l"},
      {"", "V", "G"},      {"A", "B", "AV"},
      {"A", "A1", "A0V"},  {"z", "", "zV"},
      {"", "1", "0V"},     {"49", "5", "4a"},
      {"b", "a", ""},      {"a", "a0", ""},
      {"x0", "", ""},      {"a", "a", ""},
      {"", "0", ""},       {"a!", "", ""},
      {"zzz", "", "zzzV"}, {"0001", "0002", "0001V"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Between(c.A, c.B), c.Want) << c.A << " " << c.B;
  }
}

// Whatever the bounds, the result sorts strictly between them and is a rank.
TEST(RanksTest, BetweenStaysBetween) {
  const Ranks bounds = {"",  "0V", "1", "4a", "A",  "A0V", "AV",
                        "V", "Vz", "W", "z",  "zz", "zzV"};
  for (const std::string& a : bounds) {
    for (const std::string& b : bounds) {
      // An empty b is no upper bound, so it is paired with every a; other pairs must be in order.
      if (!b.empty() && a >= b) continue;
      const std::string m = Between(a, b);
      EXPECT_TRUE(ValidRank(m)) << a << " " << b << " -> " << m;
      EXPECT_LT(a, m);
      if (!b.empty()) {
        EXPECT_LT(m, b);
      }
    }
  }
}

TEST(RanksTest, Spread) {
  EXPECT_THAT(Spread("", "", 3), ElementsAre("G", "V", "l"));
  // V is made first, then G and l as the middles of its two sides, and from those 8, O, d and t.
  EXPECT_THAT(Spread("", "", 7),
              ElementsAre("8", "G", "O", "V", "d", "l", "t"));
  EXPECT_THAT(Spread("A", "B", 0), IsEmpty());
  const Ranks many = Spread("A", "B", 200);
  ASSERT_EQ(many.size(), 200u);
  for (size_t i = 1; i < many.size(); ++i) EXPECT_LT(many[i - 1], many[i]);
}

TEST(RanksTest, Assign) {
  // The text bad is itself a valid rank but sorts after V, so the longest run has length one and
  // the later V is kept. x0 is never considered.
  const struct {
    Ranks Current;
    Ranks Want;
  } cases[] = {
      {{"V", "F", "k"}, {"8", "F", "k"}},
      {{"k", "V", "F"}, {"4", "8", "F"}},
      {{"V", "V", "V"}, {"8", "G", "V"}},
      {{"F", "V", "k", ""}, {"F", "V", "k", "s"}},
      {{"", "", ""}, {"G", "V", "l"}},
      {{"bad", "x0", "V"}, {"8", "G", "V"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Assign(c.Current), c.Want) << testing::PrintToString(c.Current);
  }
}

// Close neighbours of maximal length leave no room for a short enough rank
// in between, so the whole list is ranked afresh.
TEST(RanksTest, AssignFallsBackWhenRanksGrowTooLong) {
  // The two share 63 digits and differ by one in the last, so the middle is 63 times A, then AV:
  // 65 digits, one over the limit.
  const std::string low(64, 'A');
  std::string high = low;
  high.back() = 'B';
  EXPECT_THAT(Assign({low, "", high}), ElementsAre("G", "V", "l"));
}

TEST(RanksTest, ValidRankAndView) {
  EXPECT_TRUE(ValidRank("V"));
  EXPECT_TRUE(ValidRank(std::string(64, 'z')));
  EXPECT_FALSE(ValidRank(std::string(65, 'z')));
  EXPECT_FALSE(ValidRank(""));
  EXPECT_FALSE(ValidRank("A0"));
  EXPECT_FALSE(ValidRank("A-"));
  EXPECT_TRUE(ValidView("inbox"));
  EXPECT_TRUE(ValidView("project:42-a"));
  EXPECT_TRUE(ValidView("9" + std::string(99, 'a')));
  EXPECT_FALSE(ValidView("9" + std::string(100, 'a')));
  EXPECT_FALSE(ValidView(":inbox"));
  EXPECT_FALSE(ValidView("Inbox"));
  EXPECT_FALSE(ValidView("in box"));
  EXPECT_FALSE(ValidView("inbox\n"));
}

TEST(RanksTest, Parse) {
  // One good entry is kept beside two bad ones, and the problems come in byte order of the keys,
  // capitals first.
  Parsed p = Parse(R"({"inbox":"V","Bad Key":"G","next":"A0"})");
  EXPECT_EQ(p.Ranks, (Map{{"inbox", "V"}}));
  EXPECT_THAT(
      p.Problems,
      ElementsAre("ranks view \"Bad Key\" must be 1 to 100 lowercase "
                  "letters, digits, colons or hyphens, starting with a "
                  "letter or digit",
                  "ranks[\"next\"] must be 1 to 64 base-62 digits not ending "
                  "in 0"));

  for (const char* raw : {"[]", "\"V\"", "{\"a\":1", "5"}) {
    p = Parse(raw);
    EXPECT_THAT(p.Ranks, IsEmpty()) << raw;
    EXPECT_THAT(p.Problems,
                ElementsAre("ranks must be an object of view keys to ranks"))
        << raw;
  }
  for (const char* raw : {"{}", "", " null ", "{ }"}) {
    p = Parse(raw);
    EXPECT_THAT(p.Ranks, IsEmpty()) << raw;
    EXPECT_THAT(p.Problems, IsEmpty()) << raw;
  }

  // Bad values of every kind; a repeated key takes its last value.
  p = Parse(R"({"b":1,"c":null,"d":"","e":"V","e":"W","a":"x\n"})");
  EXPECT_EQ(p.Ranks, (Map{{"e", "W"}}));
  EXPECT_EQ(p.Problems.size(), 4u);
  // The bad a stands last in the text yet is reported first, because Parse sorts the keys.
  EXPECT_EQ(p.Problems[0],
            "ranks[\"a\"] must be 1 to 64 base-62 digits not ending in 0");
  p = Parse("{\"x\\ty\":\"V\"}");
  EXPECT_THAT(p.Problems,
              ElementsAre(testing::StartsWith("ranks view \"x\\ty\" must")));
}

TEST(RanksTest, Encode) {
  EXPECT_EQ(Encode({{"zeta", "1"}, {"alpha", "2"}}),
            R"({"alpha":"2","zeta":"1"})");
  EXPECT_EQ(Encode({}), "");
  EXPECT_EQ(Encode(Parse(R"( { "b" : "G" , "a":"V" } )").Ranks),
            R"({"a":"V","b":"G"})");
}

// Canonical() says yes for what Encode writes and, on random edits of
// such texts, only where Parse finds no problem and Encode gives the text
// back.
TEST(RanksTest, CanonicalAgreesWithParseAndEncode) {
  EXPECT_TRUE(Canonical(R"({"inbox":"V2","today":"k2"})"));
  EXPECT_TRUE(Canonical(R"({"a":"1"})"));
  // Parse takes some of these, such as the unsorted views or the inner space; Canonical must
  // refuse them since Encode would write them differently.
  for (const char* not_canonical :
       {R"({"today":"k2","inbox":"V2"})", R"({"a":"1","a":"2"})",
        R"({"a":"10"})", R"({"A":"1"})", R"({"a":1})", R"({ "a":"1"})",
        R"({"a":"1",})", "{}", "null", "", R"({"a\u0062":"1"})"}) {
    EXPECT_FALSE(Canonical(not_canonical)) << not_canonical;
  }
  // A fixed seed and plain remainders make each run edit the same texts.
  std::mt19937 random(3);
  const std::string alphabet = "\"\\{}:,a0zZ-: 1";
  const std::string seed = R"({"inbox":"V2","next:a":"k","today":"k2"})";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    for (int edits = 1 + random() % 2; edits > 0; --edits) {
      // Two erasures at most leave the seed far from empty, so the remainder never divides by
      // zero.
      const size_t at = random() % text.size();
      if (random() % 2 == 0) {
        text.insert(at, 1, alphabet[random() % alphabet.size()]);
      } else {
        text.erase(at, 1);
      }
    }
    if (!Canonical(text)) continue;
    ++accepted;
    const Parsed parsed = Parse(text);
    ASSERT_TRUE(parsed.Problems.empty()) << text;
    ASSERT_EQ(Encode(parsed.Ranks), text);
  }
  // Guards against a loop that passes because nearly every edited text was skipped.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace zorvil::ranks
