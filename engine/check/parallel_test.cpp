// A file large enough for the per-record rules to run on several threads
// must get exactly the findings, in the same order, that the same records
// get in a small file checked on one thread.
#include <ostream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "check/check.h"
#include "gtest/gtest.h"

namespace zorvil::check {

// Readable entries in failure messages.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.Line << ": " << e.Message;
}

namespace {

constexpr char kMeta[] = "{\"type\":\"meta\",\"version\":2}\n";

// Records with findings of most kinds, each on its own or against the
// records before it. "%s" stands for the first six digits of the ids and
// marks the titles, so that copies of the block do not repeat each other
// (findings of repeats name their lines, which would differ).
const std::vector<std::string>& Block() {
  static const auto* const lines = new std::vector<std::string>{
      R"({"type":"section","id":"%s01","title":"Area","bogus":1})",
      R"({"type":"task","id":"%s02","parent":"%s01","title":"Plan %s","state":"todo","priority":"D"})",
      R"({"type":"task","id":"%s03","parent":"%s02","title":"Do %s","state":"NEXT","scheduled":"2024-02-30","scheduled_time":{"local":"9:00"}})",
      R"({"type":"task","id":"%s09","parent":"%s01","title":"Ask %s","state":"TODO","delegation":{"kind":"agent","status":"ready","at":"x","zz":1}})",
      R"({"type":"meta","version":2})",
      R"({"type":"note","id":"%s04"})",
      R"({"type":"task","id":"%s05","parent":"%s09","title":"Deep %s","state":"WAITING","links":[{"url":"ftp://x"},1]})",
      R"({"type":"task","id":"%s06","parent":"ffffffff","title":"Lost %s","state":"INBOX","checklist":[{"title":""}]})",
      R"({"type":"section","id":"%s07","title":" ","state":"TODO","tags":["x"],"archived_parent":"root"})",
      R"({"type":"task","id":"bad","parent":"%s07","title":"  ","state":"DONE","closed":"2024-01-01","proposed_by":{"name":"a","q":1}})",
      R"({"type":"task","id":"%s08","parent":"%s07","title":"Late %s","state":"PROPOSED","recur":"+1w","lead":"3d"})",
  };
  return *lines;
}

std::string BlockCopy(int copy) {
  const std::string prefix = absl::StrFormat("%06x", copy);
  std::string out;
  for (std::string line : Block()) {
    for (size_t at; (at = line.find("%s")) != std::string::npos;) {
      line.replace(at, 2, prefix);
    }
    absl::StrAppend(&out, line, "\n");
  }
  return out;
}

TEST(ParallelCheck, LargeFileGetsTheFindingsOfItsPartsInOrder) {
  const Result small = CheckText(std::string(kMeta) + BlockCopy(0));
  ASSERT_GT(small.Errors.size(), 15u);
  ASSERT_GT(small.Warnings.size(), 2u);

  // Copies of the block between runs of valid filler, each run under a
  // root of its own: every copy must get the findings of the block alone,
  // at its own lines.
  std::string text = kMeta;
  int64_t line = 1;
  Result expected;
  for (int copy = 0; copy < 12; ++copy) {
    absl::StrAppend(&text, R"({"type":"section","id":")",
                    absl::StrFormat("f%07x", copy), R"(","title":"Filler"})",
                    "\n");
    ++line;
    for (int i = 0; i < 200 + 37 * copy; ++i, ++line) {
      absl::StrAppend(&text, R"({"type":"task","id":")",
                      absl::StrFormat("e%03x%04x", copy, i), R"(","parent":")",
                      absl::StrFormat("f%07x", copy), R"(","title":"Filler )",
                      copy, ".", i, R"(","state":"TODO"})", "\n");
    }
    text += BlockCopy(copy + 1);
    for (const auto& [from, to] :
         {std::pair{&small.Errors, &expected.Errors},
          std::pair{&small.Warnings, &expected.Warnings}}) {
      for (Entry e : *from) {
        e.Line += line - 1;
        to->push_back(std::move(e));
      }
    }
    line += static_cast<int64_t>(Block().size());
  }
  const Result large = CheckText(text);
  EXPECT_EQ(large.Errors, expected.Errors);
  EXPECT_EQ(large.Warnings, expected.Warnings);
}

}  // namespace
}  // namespace zorvil::check
