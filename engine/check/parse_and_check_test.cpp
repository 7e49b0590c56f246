#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "check/test_util.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::check {
namespace {

void ExpectSamePacRecords(const record::Result& got,
                          const record::Result& want) {
  EXPECT_EQ(got.Errors, want.Errors);
  ASSERT_EQ(got.Records.size(), want.Records.size());
  for (size_t i = 0; i < got.Records.size(); ++i) {
    EXPECT_EQ(got.Records[i].Line, want.Records[i].Line);
    const std::vector<json::Field>& a = got.Records[i].Fields;
    const std::vector<json::Field>& b = want.Records[i].Fields;
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].Key, b[k].Key);
      EXPECT_EQ(a[k].Value, b[k].Value);
    }
  }
}

// ParseAndCheck against the parse and the check apart, and what it kept
// against what the check apart kept, as a later check takes it over.
void ExpectPacSameAsApart(const std::string& text) {
  SCOPED_TRACE(text);
  Reuse keep;
  keep.Keep = true;
  std::shared_ptr<const RecordMemo> kept;
  const auto [parsed, found] = ParseAndCheck(text, nullptr, keep, &kept);
  const record::Result apart = record::Parse(text);
  ExpectSamePacRecords(parsed, apart);
  if (!apart.Errors.empty() && apart.Errors.front().Line == 0) {
    EXPECT_EQ(found.Errors, Entries({{0, apart.Errors.front().Message}}));
    EXPECT_TRUE(found.Warnings.empty());
    EXPECT_EQ(kept, nullptr);
    return;
  }
  std::shared_ptr<const RecordMemo> kept_apart;
  const Result want = CheckParsedReusing(apart.Records, apart.Errors, nullptr,
                                         keep, &kept_apart);
  EXPECT_EQ(found.Errors, want.Errors);
  EXPECT_EQ(found.Warnings, want.Warnings);
  ASSERT_NE(kept, nullptr);
  // The same records once more, every finding taken from what was kept.
  Reuse again;
  again.Prior = kept;
  for (size_t i = 0; i < apart.Records.size(); ++i) again.From.push_back(i);
  const Result retaken =
      CheckParsedReusing(apart.Records, apart.Errors, nullptr, again, nullptr);
  EXPECT_EQ(retaken.Errors, want.Errors);
  EXPECT_EQ(retaken.Warnings, want.Warnings);
}

constexpr char kPacSection[] =
    R"({"type":"section","id":"0000000a","title":"Yard"})";
constexpr char kPacTask[] =
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig","tags":["a","b"],"scheduled":"2025-03-01"})";
constexpr char kPacBadDate[] =
    R"({"type":"task","id":"0000000d","state":"TODO","title":"Mow","scheduled":"2025-02-30"})";

// A section and `n` tasks under it, one in `bad_every` with an impossible
// date.
std::string PacManyTasks(size_t n, size_t bad_every) {
  std::vector<std::string> lines = {kPacSection};
  for (size_t i = 0; i < n; ++i) {
    lines.push_back(absl::StrCat(
        R"({"type":"task","id":")", absl::Hex(0x100 + i, absl::kZeroPad8),
        R"(","parent":"0000000a","state":"TODO","title":"Task )", i,
        R"(","scheduled":")", i % bad_every == 0 ? "2025-02-30" : "2025-03-01",
        R"("})"));
  }
  return Library(lines);
}

TEST(ParseAndCheckTest, SameAsParsingThenChecking) {
  const std::string many = PacManyTasks(300, 37);
  struct Case {
    const char* What;
    std::string Text;
  } cases[] = {
      {"empty", ""},
      {"the meta line alone", Library({})},
      {"a few good and bad lines",
       Library({kPacSection, kPacTask, kPacBadDate, "not json", ""})},
      {"no line feed at the end", absl::StrCat(kMeta, "\n", kPacTask)},
      {"carriage returns", absl::StrCat(kMeta, "\r\n", kPacTask, "\r\n")},
      {"a byte order mark", absl::StrCat("\xEF\xBB\xBF", Library({kPacTask}))},
      {"not UTF-8", Library({kPacTask, "{\"title\":\"\xC3\x28\"}"})},
      {"runs of lines, the last one short", many},
      {"a duplicate id across runs",
       absl::StrCat(
           many,
           R"({"type":"task","id":"00000100","state":"TODO","title":"Again"})",
           "\n")},
      {"only blank lines after the first run",
       absl::StrCat(PacManyTasks(70, 1000), std::string(80, '\n'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectPacSameAsApart(c.Text);
  }
}

// Libraries of up to a few hundred lines, each line good, damaged or
// blank, some with bytes cut or changed.
TEST(ParseAndCheckTest, RandomDamagedLibraries) {
  const std::vector<std::string> pool = {
      kMeta,
      kPacSection,
      kPacTask,
      kPacBadDate,
      R"({"type":"task","id":"0000000f","parent":"0000000b","state":"DONE","title":"Edge","closed":"2025-01-02"})",
      R"({"type":"task","id":"00000010","parent":"00000099","state":"TODO","title":"Lost"})",
      R"({"type":"task","id":"XYZ","state":"TODO","title":"Bad id","colour":"red"})",
      R"({"type":"task","id":"00000012","state":"TODO","title":"Chain","chain":"x"})",
      R"({"type":"task","id":"00000014","state":"TODO","title":"N\u00e9e \ud83d\ude00","n":1e999})",
      R"([1,2])",
      "not json",
      "",
      " ",
  };
  std::mt19937 rng(20261221);
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 200; ++round) {
    std::string text = round % 2 == 0 ? absl::StrCat(kMeta, "\n") : "";
    const size_t lines = pick(260);
    for (size_t i = 0; i < lines; ++i) {
      std::string line = pool[pick(pool.size())];
      if (!line.empty() && pick(8) == 0) {
        const size_t at = pick(line.size());
        if (pick(2) == 0) {
          line.resize(at);
        } else {
          line[at] = "{}[]\",:\\\x80\xff a1"[pick(14)];
        }
      }
      text += line;
      if (i + 1 < lines || pick(4) != 0) text += '\n';
    }
    ExpectPacSameAsApart(text);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace zorvil::check
