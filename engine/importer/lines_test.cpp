#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using Rows = std::vector<std::vector<std::string>>;

struct Read {
  Rows rows;
  std::vector<int> lines;
  std::optional<Refusal> refusal;
};

Read ReadAll(std::string_view data, char delimiter = ',') {
  Read out;
  newRowsResult made = newRows(data, delimiter);
  if (made.refusal) {
    out.refusal = made.refusal;
    return out;
  }
  for (;;) {
    rowReader::row r = made.rows->next();
    if (!r.ok) {
      out.refusal = r.refusal;
      // Nothing more after the end or a refusal.
      EXPECT_FALSE(made.rows->next().ok);
      return out;
    }
    out.rows.emplace_back(r.fields->begin(), r.fields->end());
    out.lines.push_back(r.line);
  }
}

TEST(Rows, ReadsRFC4180) {
  const Read got = ReadAll(
      "title,notes\r\n"
      "\r\n"
      " lead,\"quoted, with \"\"quotes\"\"\"\n"
      "\"three\r\nline\nfield\",x\n"
      "wide,a,b,c\n"
      "\n"
      "last,\n"
      "\"\"");
  ASSERT_FALSE(got.refusal) << got.refusal->Message;
  EXPECT_EQ(got.rows, (Rows{{"title", "notes"},
                            {" lead", "quoted, with \"quotes\""},
                            {"three\nline\nfield", "x"},
                            {"wide", "a", "b", "c"},
                            {"last", ""},
                            {""}}));
  EXPECT_THAT(got.lines, ElementsAre(1, 3, 4, 7, 9, 10));
}

TEST(Rows, LoneCarriageReturnsEndLines) {
  const Read got = ReadAll("a;b\rc;\"d\re\"\r\rf", ';');
  ASSERT_FALSE(got.refusal);
  EXPECT_EQ(got.rows, (Rows{{"a", "b"}, {"c", "d\ne"}, {"f"}}));
  EXPECT_THAT(got.lines, ElementsAre(1, 2, 5));
}

TEST(Rows, EmptyData) {
  EXPECT_TRUE(ReadAll("").rows.empty());
  EXPECT_TRUE(ReadAll("\n\r\n\r").rows.empty());
}

// Broken inputs and the reader's own error texts: 1-based byte columns, and
// the starting line first when the row began earlier.
TEST(Rows, BrokenInputs) {
  struct Case {
    std::string data;
    std::string error;
    int line;
  } cases[] = {
      {"title\nab\"c\n",
       "parse error on line 2, column 3: bare \" in non-quoted-field", 2},
      {"a,b\"\n",
       "parse error on line 1, column 4: bare \" in non-quoted-field", 1},
      {"x,\"ab\"c,d\n",
       "parse error on line 1, column 6: extraneous or missing \" in "
       "quoted-field",
       1},
      {"\"abc",
       "parse error on line 1, column 5: extraneous or missing \" in "
       "quoted-field",
       1},
      {"ok\n\"open\nstill\n",
       "record on line 2; parse error on line 3, column 7: extraneous or "
       "missing \" in quoted-field",
       2},
      {"\"a\nb\" c\n",
       "record on line 1; parse error on line 2, column 2: extraneous or "
       "missing \" in quoted-field",
       1},
      {"\"a\r\nb\",c\"d\n",
       "record on line 1; parse error on line 2, column 5: bare \" in "
       "non-quoted-field",
       1},
      {"\xC3\xA9\xC3\xA9,\"x\"y",
       "parse error on line 1, column 8: extraneous or "
       "missing \" in quoted-field",
       1},
      {" \"lead\"\n",
       "parse error on line 1, column 2: bare \" in "
       "non-quoted-field",
       1},
  };
  for (const Case& c : cases) {
    const Read got = ReadAll(c.data);
    ASSERT_TRUE(got.refusal) << c.data;
    EXPECT_EQ(got.refusal->Reason, "malformed_source");
    EXPECT_EQ(got.refusal->Message,
              "the file is not readable as delimited text: " + c.error)
        << c.data;
    EXPECT_EQ(got.refusal->Line, c.line) << c.data;
  }
}

TEST(Rows, RowsBeforeARefusalAreRead) {
  const Read got = ReadAll("title\nab\"c\nnever\n");
  EXPECT_EQ(got.rows, (Rows{{"title"}}));
  ASSERT_TRUE(got.refusal);
}

TEST(RowLimits, RowLength) {
  const std::string row(kMaxRowBytes, 'x');
  EXPECT_FALSE(rowLimits(row + "\r\nnext", ','));
  EXPECT_FALSE(rowLimits("a\n" + row, ','));
  const std::optional<Refusal> refused =
      rowLimits("a\n\n" + row + "x\r\n", ',');
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            (Refusal{"malformed_source",
                     "the row starting on line 3 is longer than 1048576 bytes "
                     "(1 MiB); that is not a row of a task list",
                     3}));
  // The last row, without a line end.
  ASSERT_TRUE(rowLimits(row + "x", ','));
  // A quoted field spanning lines is one row, line ends counted.
  const std::string half(kMaxRowBytes / 2, 'y');
  const std::optional<Refusal> spanning =
      rowLimits("a\n\"" + half + "\n" + half + "\"\nb", ',');
  ASSERT_TRUE(spanning);
  EXPECT_EQ(spanning->Line, 2);
}

TEST(RowLimits, FirstRowThroughNewRows) {
  const std::string row(kMaxRowBytes, 'x');
  const Read fits = ReadAll(row + "\r\n");
  ASSERT_FALSE(fits.refusal);
  EXPECT_EQ(fits.rows.size(), 1u);
  const Read refused = ReadAll(row + "x\r\n");
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->Message,
            "the row starting on line 1 is longer than 1048576 bytes (1 MiB); "
            "that is not a row of a task list");
  EXPECT_EQ(refused.refusal->Line, 1);
}

TEST(RowLimits, Columns) {
  std::string ok_row;
  for (int i = 1; i < kMaxColumns; ++i) ok_row += "a,";
  ok_row += "a";  // 1000 columns
  EXPECT_FALSE(rowLimits(ok_row + "\n" + ok_row, ','));
  // Delimiters inside quotes do not count.
  EXPECT_FALSE(rowLimits("\"" + std::string(2000, ',') + "\"", ','));
  const std::optional<Refusal> refused =
      rowLimits("h\n\"q\nq\"," + ok_row + "\n", ',');
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            (Refusal{"malformed_source",
                     "line 2 has more than 1000 columns; that is not a task "
                     "list",
                     2}));
  // Only the delimiter given counts.
  EXPECT_FALSE(rowLimits(ok_row + "," + ok_row, ';'));
}

}  // namespace
}  // namespace zorvil::importer::internal
