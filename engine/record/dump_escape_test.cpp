// Strings already in canonical form are copied as they are; every other
// spelling of the same text is written anew. Both must give the canonical
// bytes.
#include <string>

#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

TEST(DumpEscapes, EveryStringComesOutCanonical) {
  struct Case {
    std::string Raw;
    std::string Canonical;
  };
  const Case cases[] = {
      // Canonical already.
      {R"("plain text")", R"("plain text")"},
      {R"("line\nbreak\ttab\r\f\b")", R"("line\nbreak\ttab\r\f\b")"},
      {R"("quote \" and backslash \\")", R"("quote \" and backslash \\")"},
      {R"("\u0000\u0001\u001f\u000b")", R"("\u0000\u0001\u001f\u000b")"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Other spellings of the same text.
      {R"("\/")", R"("/")"},
      {R"("\u0041")", R"("A")"},
      {R"("\u00e9")", "\"\xC3\xA9\""},
      {R"("\u001F")", R"("\u001f")"},
      {R"("\u0008\u0009\u000a\u000c\u000d")", R"("\b\t\n\f\r")"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u007f")", "\"\x7F\""},
      {R"("\u2028")", "\"\xE2\x80\xA8\""},
  };
  for (const Case& c : cases) {
    Record r;
    r.Fields = {{"type", "\"task\""}, {"title", c.Raw}};
    absl::StatusOr<std::string> line = DumpRecord(r);
    ASSERT_TRUE(line.ok()) << c.Raw << ": " << line.status();
    EXPECT_EQ(*line, "{\"type\":\"task\",\"title\":" + c.Canonical + "}")
        << c.Raw;
  }
}

}  // namespace
}  // namespace zorvil::record
