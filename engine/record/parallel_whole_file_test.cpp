// Large files are read, written and copied on several threads; what comes
// out must be exactly what one thread gives, line numbers and the choice of
// error included.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "json/json.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// One line per kind the reader treats differently.
std::string Line(std::mt19937& rng, int n) {
  const auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  // Titles of varied length move the places where a file is cut.
  std::string title(pick(300), 'x');
  title += " caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x85";
  std::string good = "{\"type\":\"task\",\"id\":\"t" + std::to_string(n) +
                     "\",\"title\":\"" + title +
                     "\",\"tags\":[\"a\", \"b\"],\"n\":" + std::to_string(n) +
                     ",\"id\":\"again\"}";
  switch (pick(24)) {
    case 0:
      return "";
    case 1:
      return " \t\v\f\r";
    case 2:
      return good + "\r";
    case 3:
      return std::string(kBOM) + good;  // a mark that is not the file's first
    case 4:
      return good.substr(0, good.size() - 1);  // unclosed object
    case 5:
      return "{\"a\" 1}";
    case 6:
      return "[1,2]";
    case 7:
      return "\"just a string\"";
    case 8:
      return "{\"a\":\"\\ud800\"}";
    case 9:
      return good + "}";
    case 10:
      return "{\"a\":tru}";
    case 11:
      return "{\"a\":\"bad \\q escape\"}";
    case 12:
      return "  " + good + "\t";
    default:
      return good;
  }
}

// A file of `lines` lines of every kind, over the size that is split.
std::string File(uint32_t seed, int lines, bool bom, bool final_feed) {
  std::mt19937 rng(seed);
  std::string text = bom ? std::string(kBOM) : "";
  for (int n = 1; n <= lines; ++n) {
    text += Line(rng, n);
    if (n < lines || final_feed) text += '\n';
  }
  return text;
}

// The reader's answer built one line at a time: each line is read after a
// line of its own, so a mark at its start is not taken for the file's.
Result LineByLine(std::string_view text) {
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  Result out;
  int64_t number = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    Result one =
        Parse("{}\n" + std::string(text.substr(pos, end - pos)) + "\n");
    for (Record& r : one.Records) {
      if (r.Line != 2) continue;
      r.Line = number;
      out.Records.push_back(std::move(r));
    }
    for (ParseError& e : one.Errors) {
      e.Line = number;
      out.Errors.push_back(std::move(e));
    }
    pos = end + 1;
  }
  return out;
}

void ExpectSameRecords(const std::vector<Record>& got,
                       const std::vector<Record>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].Line, want[i].Line) << i;
    ASSERT_EQ(got[i].Fields.size(), want[i].Fields.size()) << i;
    for (size_t f = 0; f < got[i].Fields.size(); ++f) {
      ASSERT_EQ(got[i].Fields[f].Key, want[i].Fields[f].Key) << i;
      ASSERT_EQ(got[i].Fields[f].Value, want[i].Fields[f].Value) << i;
    }
  }
}

void ExpectSameResult(const Result& got, const Result& want) {
  ExpectSameRecords(got.Records, want.Records);
  EXPECT_EQ(got.Errors, want.Errors);
}

TEST(ParallelParseTest, SameAsOneLineAtATime) {
  const struct {
    uint32_t Seed;
    int Lines;
    bool BOM;
    bool FinalFeed;
  } cases[] = {
      {1, 4000, false, true}, {2, 4001, true, true},  {3, 5000, false, false},
      {4, 9000, true, false}, {5, 1800, false, true}, {6, 20000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seed);
    std::string text = File(c.Seed, c.Lines, c.BOM, c.FinalFeed);
    ASSERT_GT(text.size(), 256u << 10);
    const Result want = LineByLine(text);
    ASSERT_FALSE(want.Errors.empty());
    ASSERT_GT(want.Records.size(), want.Errors.size());
    ExpectSameResult(Parse(text), want);
    ExpectSameResult(ParseOnOneThread(text), want);
    // Trailing empty lines are blank lines of their own.
    text += "\n\n";
    ExpectSameResult(Parse(text), LineByLine(text));
  }
}

TEST(ParallelParseTest, LongLinesAndFewFeeds) {
  // Lines longer than the pieces a file is cut into, and a file with no
  // line feed at all.
  std::string big = "{\"a\":\"" + std::string(600 << 10, 'y') + "\"}";
  for (const std::string& text :
       {big + "\n" + big + "\n\n{\"b\":1}", big, "\n\n" + big + "\n",
        std::string(400 << 10, '\n')}) {
    ExpectSameResult(Parse(text), LineByLine(text));
  }
}

TEST(ParallelParseTest, InvalidUTF8AnywhereFailsTheWholeFile) {
  const std::string text = File(7, 6000, true, true);
  const std::vector<ParseError> whole = {{0, "file is not valid UTF-8"}};
  for (const std::string_view bad :
       {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F\x93",
        "\xC3\n\xA9", "\xF0\x9F\n\x93\x85", "\x80"}) {
    for (const size_t at : {size_t{3}, text.size() / 3, text.size() / 2 + 17,
                            text.size() - 1, text.size()}) {
      std::string broken = text;
      broken.insert(at, bad);
      const Result got = Parse(broken);
      EXPECT_EQ(got.Errors, whole) << at;
      EXPECT_TRUE(got.Records.empty()) << at;
    }
  }
  // A mark cut short is not one.
  const Result cut = Parse("\xEF\xBB" + text.substr(3));
  EXPECT_EQ(cut.Errors, whole);
}

TEST(ParallelParseTest, OnlyTheFirstMarkIsTheFiles) {
  for (const std::string& rest :
       {std::string("{\"a\":1}\n"), File(8, 3000, false, true)}) {
    const std::string text = std::string(kBOM) + std::string(kBOM) + rest;
    const Result got = Parse(text);
    ASSERT_FALSE(got.Errors.empty());
    EXPECT_EQ(got.Errors[0].Line, 1);
    ExpectSameResult(got, LineByLine(text));
    ExpectSameResult(ParseOnOneThread(text), LineByLine(text));
  }
}

// `count` records cycled from the good lines of a file.
std::vector<Record> ManyRecords(size_t count) {
  std::mt19937 rng(11);
  std::string text;
  for (size_t n = 0; text.size() < (1u << 20);) {
    const std::string line = Line(rng, static_cast<int>(++n));
    if (!line.empty() && line[0] == '{' && line.back() == '}') {
      text += line + "\n";
    }
  }
  Result parsed = Parse(text);
  std::vector<Record> out;
  for (size_t i = 0; out.size() < count; ++i) {
    out.push_back(parsed.Records[i % parsed.Records.size()]);
  }
  return out;
}

std::string OneAtATime(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    absl::StatusOr<std::string> line = DumpRecord(r);
    EXPECT_TRUE(line.ok()) << line.status();
    if (line.ok()) out += *line + "\n";
  }
  return out;
}

TEST(ParallelDumpTest, SameBytesAsOneRecordAtATime) {
  for (const size_t count : {999u, 1000u, 1001u, 4321u, 20000u}) {
    const std::vector<Record> records = ManyRecords(count);
    const absl::StatusOr<std::string> got = Dump(records);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, OneAtATime(records)) << count;
    EXPECT_EQ(*got, *DumpOnOneThread(records)) << count;
  }
}

TEST(ParallelDumpTest, TheFirstRefusedRecordGivesTheError) {
  const std::vector<Record> good = ManyRecords(12000);
  const auto refused = [](std::string key) {
    Record r;
    r.Set("type", "\"task\"");
    r.Set(key, "1e999");
    return r;
  };
  const struct {
    std::vector<size_t> At;  // indexes of refused records, first first
  } cases[] = {{{0}},          {{11999}},      {{5000, 5001}},
               {{300, 11000}}, {{7000, 7500}}, {{1, 6000, 11999}}};
  for (const auto& c : cases) {
    std::vector<Record> records = good;
    for (size_t k = 0; k < c.At.size(); ++k) {
      records[c.At[k]] = refused("k" + std::to_string(k));
    }
    const absl::StatusOr<std::string> got = Dump(records);
    ASSERT_FALSE(got.ok()) << c.At[0];
    EXPECT_EQ(got.status().message(),
              "Infinity not allowed in JSON at key \"k0\"")
        << c.At[0];
    EXPECT_EQ(got.status(), DumpOnOneThread(records).status());
  }
}

TEST(ParallelCloneTest, CopiesEveryRecordIndependently) {
  for (const size_t count : {5u, 999u, 1000u, 15000u}) {
    const std::vector<Record> records = ManyRecords(count);
    std::vector<Record> copy = CloneAll(records);
    ExpectSameRecords(copy, records);
    copy.back().Set("title", "\"changed\"");
    EXPECT_NE(records.back().String("title"), "changed");
  }
}

}  // namespace
}  // namespace zorvil::record
