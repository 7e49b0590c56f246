/*
 * Feeds small texts held in memory to the row reader and to the row limits, and compares what
 * comes back. A helper makes a reader, pulls rows until it stops, and returns the rows, their line
 * numbers and any refusal together, so that a test can also see what was read before a refusal.
 * The limit tests call rowLimits directly, and one of them goes through the reader as well. Line
 * numbers count physical lines from 1, blank ones included.
 */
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

// Lines runs parallel to Rows: entry i is the line reported for row i. The types are written with
// their namespaces because the members carry the same names.
struct Read {
  internal::Rows Rows;
  std::vector<int> Lines;
  std::optional<importer::Refusal> Refusal;
};

Read ReadAll(std::string_view data, char delimiter = ',') {
  Read out;
  newRowsResult made = newRows(data, delimiter);
  // A refusal at this point ends the read before made.Rows is dereferenced.
  if (made.Refusal) {
    out.Refusal = made.Refusal;
    return out;
  }
  for (;;) {
    rowReader::row r = made.Rows->next();
    if (!r.OK) {
      // At a plain end this copies an empty refusal, so an unset Refusal in the result means the
      // data was read through.
      out.Refusal = r.Refusal;
      // Nothing more after the end or a refusal.
      EXPECT_FALSE(made.Rows->next().OK);
      return out;
    }
    // The fields become strings of the result's own, so later calls to next() cannot change them.
    out.Rows.emplace_back(r.Fields->begin(), r.Fields->end());
    out.Lines.push_back(r.Line);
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
  ASSERT_FALSE(got.Refusal) << got.Refusal->Message;
  EXPECT_EQ(got.Rows, (Rows{{"title", "notes"},
                            {" lead", "quoted, with \"quotes\""},
                            {"three\nline\nfield", "x"},
                            {"wide", "a", "b", "c"},
                            {"last", ""},
                            {""}}));
  EXPECT_THAT(got.Lines, ElementsAre(1, 3, 4, 7, 9, 10));
}

TEST(Rows, LoneCarriageReturnsEndLines) {
  const Read got = ReadAll("a;b\rc;\"d\re\"\r\rf", ';');
  ASSERT_FALSE(got.Refusal);
  EXPECT_EQ(got.Rows, (Rows{{"a", "b"}, {"c", "d\ne"}, {"f"}}));
  EXPECT_THAT(got.Lines, ElementsAre(1, 2, 5));
}

TEST(Rows, EmptyData) {
  EXPECT_TRUE(ReadAll("").Rows.empty());
  // The three line ends here are LF, CRLF and CR, and none makes a row.
  EXPECT_TRUE(ReadAll("\n\r\n\r").Rows.empty());
}

// Broken inputs and the reader's own error texts: 1-based byte columns, and
// the starting line first when the row began earlier.
TEST(Rows, BrokenInputs) {
  struct Case {
    std::string Data;
    std::string Error;
    int Line;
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
    const Read got = ReadAll(c.Data);
    ASSERT_TRUE(got.Refusal) << c.Data;
    EXPECT_EQ(got.Refusal->Reason, "malformed_source");
    EXPECT_EQ(got.Refusal->Message,
              "the file is not readable as delimited text: " + c.Error)
        << c.Data;
    EXPECT_EQ(got.Refusal->Line, c.Line) << c.Data;
  }
}

TEST(Rows, RowsBeforeARefusalAreRead) {
  // The row before the broken one is kept, and the one after it is not reached.
  const Read got = ReadAll("title\nab\"c\nnever\n");
  EXPECT_EQ(got.Rows, (Rows{{"title"}}));
  ASSERT_TRUE(got.Refusal);
}

TEST(RowLimits, RowLength) {
  // A row of exactly the limit fits, because its own line end is not counted. One more byte is
  // refused.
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
  // The two halves make 1048576 bytes, so the two quotes and the inner line feed take the row over
  // the limit.
  const std::optional<Refusal> spanning =
      rowLimits("a\n\"" + half + "\n" + half + "\"\nb", ',');
  ASSERT_TRUE(spanning);
  EXPECT_EQ(spanning->Line, 2);
}

TEST(RowLimits, FirstRowThroughNewRows) {
  const std::string row(kMaxRowBytes, 'x');
  const Read fits = ReadAll(row + "\r\n");
  ASSERT_FALSE(fits.Refusal);
  EXPECT_EQ(fits.Rows.size(), 1u);
  const Read refused = ReadAll(row + "x\r\n");
  ASSERT_TRUE(refused.Refusal);
  EXPECT_EQ(refused.Refusal->Message,
            "the row starting on line 1 is longer than 1048576 bytes (1 MiB); "
            "that is not a row of a task list");
  EXPECT_EQ(refused.Refusal->Line, 1);
}

TEST(RowLimits, Columns) {
  std::string ok_row;
  // This adds 999 delimiters, and the last "a" makes the thousandth column.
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
