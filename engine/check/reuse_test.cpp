#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "check/check.h"
#include "check/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::check {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The check of `after` that takes what the check of `before` found on
// every record read from the same bytes, wherever the line stands.
Result Reusing(const std::string& before, const std::string& after) {
  const record::Result was = record::Parse(before);
  Reuse keep;
  keep.Keep = true;
  std::shared_ptr<const RecordMemo> memo;
  CheckParsedReusing(was.Records, was.Errors, nullptr, keep, &memo);
  EXPECT_NE(memo, nullptr);
  const std::vector<std::string> was_lines = LinesOf(before);
  const record::Result now = record::Parse(after);
  const std::vector<std::string> lines = LinesOf(after);
  Reuse reuse;
  reuse.Prior = memo;
  for (const record::Record& r : now.Records) {
    size_t from = Reuse::kNone;
    for (size_t k = 0; k < was.Records.size() && from == Reuse::kNone; ++k) {
      const size_t line = static_cast<size_t>(was.Records[k].Line - 1);
      if (was_lines[line] == lines[static_cast<size_t>(r.Line - 1)]) from = k;
    }
    reuse.From.push_back(from);
  }
  return CheckParsedReusing(now.Records, now.Errors, nullptr, reuse, nullptr);
}

void ExpectSameAsFresh(const std::string& before, const std::string& after) {
  const Result fresh = CheckText(after);
  const Result reused = Reusing(before, after);
  EXPECT_EQ(reused.Errors, fresh.Errors) << before << "--\n" << after;
  EXPECT_EQ(reused.Warnings, fresh.Warnings) << before << "--\n" << after;
}

constexpr char kSection[] =
    R"({"type":"section","id":"0000000a","title":"Yard"})";
constexpr char kDig[] =
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Dig"})";
constexpr char kRake[] =
    R"({"type":"task","id":"0000000c","parent":"0000000a","state":"TODO","title":"Rake"})";
constexpr char kBadDate[] =
    R"({"type":"task","id":"0000000d","state":"TODO","title":"Mow","scheduled":"2025-02-30"})";
constexpr char kOdd[] =
    R"({"type":"task","id":"0000000e","state":"TODO","title":"Sow","colour":"red"})";
constexpr char kMetaLine[] = R"({"type":"meta","version":2})";

TEST(CheckReuseTest, FindingsOfMovedAndCopiedLinesAreThoseOfAFreshCheck) {
  const std::string base = Library({kSection, kDig, kRake, kBadDate, kOdd});
  struct Case {
    const char* What;
    std::string After;
  } cases[] = {
      {"unchanged", base},
      {"a line dropped, so findings move up",
       Library({kSection, kRake, kBadDate, kOdd})},
      {"lines with findings moved down",
       Library({kSection, kDig, kRake, kRake, kBadDate, kOdd})},
      {"a copied line gives a duplicate id and title",
       Library({kSection, kDig, kDig, kRake, kBadDate, kOdd})},
      {"the parent line dropped", Library({kDig, kRake, kBadDate})},
      {"children before their parent", Library({kDig, kSection, kRake})},
      {"the meta line elsewhere",
       absl::StrCat(kSection, "\n", kMetaLine, "\n", kDig, "\n")},
      {"a task on the first line", absl::StrCat(kOdd, "\n", kMetaLine, "\n")},
      {"lines that do not parse", Library({kSection, "{\"type\":", kDig})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectSameAsFresh(base, c.After);
  }
}

// Random edits of a library with damaged lines: deleting, copying, moving
// and replacing lines, each result checked both ways.
TEST(CheckReuseTest, RandomEditsOfDamagedLibraries) {
  const std::vector<std::string> pool = {
      kMetaLine,
      kSection,
      kDig,
      kRake,
      kBadDate,
      kOdd,
      R"({"type":"task","id":"0000000f","parent":"0000000b","state":"DONE","title":"Edge","closed":"2025-01-02"})",
      R"({"type":"task","id":"00000010","parent":"00000099","state":"TODO","title":"Lost"})",
      R"({"type":"task","id":"0000000b","state":"WAIT","title":"dig"})",
      R"({"type":"section","id":"00000011","title":" "})",
      R"({"type":"task","id":"00000012","state":"TODO","title":"Chain","chain":"x"})",
      R"({"type":"task","id":"XYZ","state":"TODO","title":"Bad id"})",
      R"({"type":"note","id":"00000013"})",
      R"({"type":"task","id":"00000014","state":"TODO"})",
      R"({"type":"task","id":"00000015","state":"TODO","title":"Flow","flow":"after"})",
      "not json",
      "",
  };
  std::mt19937 rng(20251218);
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> before = {kMetaLine};
    const size_t n = 1 + pick(12);
    for (size_t i = 0; i < n; ++i) before.push_back(pool[pick(pool.size())]);
    std::vector<std::string> after = before;
    const size_t edits = 1 + pick(4);
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = pick(after.size());
      switch (pick(4)) {
        case 0:
          after.erase(after.begin() + static_cast<ptrdiff_t>(at));
          break;
        case 1:
          after.insert(
              after.begin() + static_cast<ptrdiff_t>(pick(after.size() + 1)),
              after[at]);
          break;
        case 2:
          std::swap(after[at], after[pick(after.size())]);
          break;
        default:
          after[at] = pool[pick(pool.size())];
      }
      if (after.empty()) after.push_back(kMetaLine);
    }
    ExpectSameAsFresh(absl::StrJoin(before, "\n") + "\n",
                      absl::StrJoin(after, "\n") + "\n");
    if (HasFailure()) break;
  }
}

// A long run of writes, each check taking the findings the one before kept
// (which took them from the one before it, and so on): every result is a
// fresh check's, however long the chain of earlier checks grows.
TEST(CheckReuseTest, LongRunOfChecksEachOverTheLast) {
  const std::vector<std::string> lines_pool = {
      kSection,
      kDig,
      kRake,
      kBadDate,
      kOdd,
      R"({"type":"task","id":"00000021","parent":"0000000a","state":"TODO","title":"Paint"})",
      R"({"type":"task","id":"00000022","parent":"0000000a","state":"TODO","title":"paint"})",
      R"({"type":"task","id":"00000023","parent":"00000021","state":"DONE","title":"Sand","closed":"2025-01-02"})",
      "not json",
  };
  std::mt19937 rng(20261220);
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  std::vector<std::string> lines = {kMetaLine};
  for (int i = 0; i < 20; ++i) {
    lines.push_back(lines_pool[pick(lines_pool.size())]);
  }
  record::Result was = record::Parse(absl::StrJoin(lines, "\n") + "\n");
  std::vector<std::string> was_lines = lines;
  Reuse first;
  first.Keep = true;
  std::shared_ptr<const RecordMemo> memo;
  CheckParsedReusing(was.Records, was.Errors, nullptr, first, &memo);
  for (int round = 0; round < 200; ++round) {
    // One write: a line replaced, added or taken away.
    const size_t at = 1 + pick(lines.size());
    switch (pick(3)) {
      case 0:
        if (at < lines.size()) lines[at] = lines_pool[pick(lines_pool.size())];
        break;
      case 1:
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at),
                     lines_pool[pick(lines_pool.size())]);
        break;
      default:
        if (at < lines.size() && lines.size() > 2) {
          lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
        }
    }
    const std::string text = absl::StrJoin(lines, "\n") + "\n";
    record::Result now = record::Parse(text);
    Reuse reuse;
    reuse.Prior = memo;
    reuse.Keep = true;
    for (const record::Record& r : now.Records) {
      size_t from = Reuse::kNone;
      for (size_t k = 0; k < was.Records.size() && from == Reuse::kNone; ++k) {
        const size_t line = static_cast<size_t>(was.Records[k].Line - 1);
        if (was_lines[line] == lines[static_cast<size_t>(r.Line - 1)]) {
          from = k;
        }
      }
      reuse.From.push_back(from);
    }
    std::shared_ptr<const RecordMemo> kept;
    const Result reused =
        CheckParsedReusing(now.Records, now.Errors, nullptr, reuse, &kept);
    const Result fresh = CheckText(text);
    EXPECT_EQ(reused.Errors, fresh.Errors) << text;
    EXPECT_EQ(reused.Warnings, fresh.Warnings) << text;
    if (HasFailure()) break;
    memo = std::move(kept);
    was = std::move(now);
    was_lines = lines;
  }
}

}  // namespace
}  // namespace zorvil::check
