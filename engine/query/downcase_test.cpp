#include "query/downcase.h"

#include <string>

#include "gtest/gtest.h"

namespace zorvil::query {
namespace {

struct Case {
  std::string In;
  std::string Want;
};

TEST(Downcase, SimpleLowerCaseMapping) {
  const Case cases[] = {
      {"", ""},
      {"Buy MILK @Home #42", "buy milk @home #42"},
      {"ÀÉÎ Ÿ ǅ", "àéî ÿ ǆ"},
      // Character by character: no final sigma, one character for ẞ.
      {"ΟΔΟΣ ẞ", "οδοσ ß"},
      // Compatibility capitals lower-case to ASCII and Greek letters.
      {"\u212A\u2126", "kω"},
      {"日本語 😀 ⅧⅨ", "日本語 😀 ⅷⅸ"},
  };
  for (const auto& c : cases) EXPECT_EQ(Downcase(c.In), c.Want) << c.In;
}

TEST(Downcase, DottedCapitalIKeepsItsDot) {
  EXPECT_EQ(Downcase("İstanbul"), "i\u0307stanbul");
  EXPECT_EQ(Downcase("DİYARBAKIR"), "di\u0307yarbakir");
  // The dotless small i is already lower case; a plain I is just i.
  EXPECT_EQ(Downcase("ıI"), "ıi");
}

TEST(Downcase, CapitalsNewerThanTheCaseTables) {
  const Case cases[] = {
      {"\u1C89", "\u1C8A"},
      {"\uA7CB", "\u0264"},
      {"\uA7CC", "\uA7CD"},
      {"\uA7CE", "\uA7CF"},
      {"\uA7D2", "\uA7D3"},
      {"\uA7D4", "\uA7D5"},
      {"\uA7DA", "\uA7DB"},
      {"\uA7DC", "\u019B"},
      {"\U00010D50", "\U00010D70"},
      {"\U00010D5A", "\U00010D7A"},
      {"\U00010D65", "\U00010D85"},
      {"\U00016EA0", "\U00016EBB"},
      {"\U00016EAC", "\U00016EC7"},
      {"\U00016EB8", "\U00016ED3"},
      // Their small partners stay as they are.
      {"\u1C8A\uA7CD\U00010D70\U00016EBB", "\u1C8A\uA7CD\U00010D70\U00016EBB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Downcase(c.In), c.Want) << c.Want;
}

TEST(Downcase, KeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(Downcase("A\xff"
                     "B\xc3"),
            "a\xff"
            "b\xc3");
  EXPECT_EQ(Downcase("\xe2\x82Z\xc0\x80"), "\xe2\x82z\xc0\x80");
}

}  // namespace
}  // namespace zorvil::query
