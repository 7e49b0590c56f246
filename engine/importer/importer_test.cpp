/*
 * Feeds whole files to the reader from outside and checks what comes back: the exact words of a
 * refusal, the format that was chosen, the tree of nodes or the proposal token. The cases share a
 * fixed environment and small helpers that build options and pick a refusal out of a result. Half
 * of the tests run a table of cases through one loop. Detection and the tree are looked at through
 * the internal types, since the public header declares the document without its contents.
 */
#include "importer/importer.h"

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer {
namespace {

using ::testing::ElementsAre;

// A fixed date, zone and depth keep the results apart from the machine's clock and settings. The
// token test leans on this: tokens built by separate calls can be compared because their
// environments are equal field by field.
Environment Env() {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  env.MaxDepth = 4;
  return env;
}

// The other options stay empty, so a test can change one of them at a time and see what that
// change does.
Options Declared(std::string format) {
  Options options;
  options.Format = std::move(format);
  return options;
}

// The pointer points into the variant that was passed, so the result of Read has to be kept in a
// named variable while it is used. It is null for a file that was read.
const Refusal* Refused(const std::variant<Source, Refusal>& read) {
  return std::get_if<Refusal>(&read);
}

// Expected for an empty file, a byte order mark alone, white space alone and plain words.
constexpr char kCouldNotTell[] =
    "could not tell which format this file is in. Declare one of: todoist, "
    "json, ics, csv, text.";

// Several cases carry two faults, so the expected reason also fixes the order of the checks. The
// oversized file is made of bytes that are not UTF-8 and must still be refused for its size; a
// column mapping with the unknown format "xml" is refused for the mapping.
TEST(Read, FileChecksComeFirst) {
  struct Case {
    std::string data;
    Options options;
    std::string reason, message;
  } cases[] = {
      {std::string(8388609, '\xFF'), Options{}, "too_large",
       "the file is 8388609 bytes; the largest import is 8388608 bytes (8 "
       "MiB). Split it and import the parts."},
      {"\xFF\xFE-\0a\0", Options{}, "malformed_source",
       "the file is UTF-16 text and an import reads UTF-8. Convert it to "
       "UTF-8, or export or save it as UTF-8, and try again."},
      {"\xFE\xFF\0-\0a", Declared("csv"), "malformed_source",
       "the file is UTF-16 text and an import reads UTF-8. Convert it to "
       "UTF-8, or export or save it as UTF-8, and try again."},
      {"- [ ] caf\xE9", Options{}, "malformed_source",
       "the file is not valid UTF-8. Export or save it as UTF-8 and try "
       "again."},
      {"- [ ] a", Options{"", "", {}, " mdy"}, "invalid_options",
       "date_order must be mdy or dmy"},
      {"- [ ] a", Options{"", "", {}, "MDY"}, "invalid_options",
       "date_order must be mdy or dmy"},
      {"", Options{}, "unsupported_format", kCouldNotTell},
      {"\xEF\xBB\xBF", Options{}, "unsupported_format", kCouldNotTell},
      {" \n\t\xE2\x80\x83", Options{}, "unsupported_format", kCouldNotTell},
      {"just some words", Options{}, "unsupported_format", kCouldNotTell},
      {"", Declared("csv"), "malformed_source", "the file is empty"},
      {"- [ ] a", Declared("xml"), "unsupported_format",
       "unknown format \"xml\". Supported formats: todoist, json, ics, csv, "
       "text."},
      {"- [ ] a", Declared("CSV"), "unsupported_format",
       "unknown format \"CSV\". Supported formats: todoist, json, ics, csv, "
       "text."},
      {"TYPE,CONTENT\ntask,a\n", Options{"", "", {{"title", "CONTENT"}}, ""},
       "invalid_options", "a column mapping applies only to the csv format"},
      {"- [ ] a", Options{"xml", "", {{"title", "x"}}, ""}, "invalid_options",
       "a column mapping applies only to the csv format"},
      {R"({"format":"zorvil-import/1","items":[]})", Options{},
       "malformed_source", "the file contains no tasks"},
      {R"({"format":"zorvil-import/1","items":[{}]})", Options{},
       "malformed_source",
       "the file contains no tasks: every item in it is empty"},
      {"BEGIN:VCALENDAR\nEND:VCALENDAR\n", Options{}, "malformed_source",
       "the file contains no tasks"},
  };
  for (const Case& c : cases) {
    const auto read = Read(c.data, Env(), c.options);
    const Refusal* r = Refused(read);
    ASSERT_NE(r, nullptr) << c.message;
    EXPECT_EQ(r->Reason, c.reason);
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Line, 0);
  }
}

TEST(Read, SizeLimitIsInclusive) {
  std::string data = "- [ ] a\n";
  // Pads the eight characters with spaces to 8 * 1024 * 1024 = 8388608 bytes. One byte more is the
  // first refusal of FileChecksComeFirst.
  data.resize(8388608, ' ');
  const auto read = Read(data, Env(), Options{});
  ASSERT_EQ(Refused(read), nullptr);
  const Source& source = std::get<Source>(read);
  EXPECT_EQ(source.Format(), "text");
  EXPECT_TRUE(source.Detected);
}

TEST(Read, Detection) {
  struct Case {
    std::string data, format;
  } cases[] = {
      {"  {\"format\":\"zorvil-import/1\",\"items\":[{\"title\":\"a\"}]}",
       "json"},
      {"\xEF\xBB\xBF\n begin:vcalendar\nBEGIN:VTODO\nSUMMARY:a\nEND:VTODO\n"
       "END:VCALENDAR\n",
       "ics"},
      {"Begin:VTodo\nSUMMARY:a\nEND:VTODO\n", "ics"},
      {" type , Content\ntask,a\n", "todoist"},
      {"TYPE;CONTENT\ntask;a\n", "csv"},
      {"Task Name,Due;Date\nPay,2024-01-01;x\n", "csv"},
      {"\"a,b\";Title;Notes\nx;y;z\n", "csv"},
      {"notes\n- [x] done thing\n", "text"},
      {"Title\"x,Due\n- a\n", "text"},
  };
  for (const Case& c : cases) {
    const auto read = Read(c.data, Env(), Options{});
    const Refusal* r = Refused(read);
    // The streamed text is evaluated only when the assertion fails, and then r is not null, so
    // reading r->Message does not touch a null pointer.
    ASSERT_EQ(r, nullptr) << c.data << ": " << r->Message;
    EXPECT_EQ(std::get<Source>(read).Format(), c.format) << c.data;
    EXPECT_TRUE(std::get<Source>(read).Detected);
  }
  // A file beginning with "[" is never taken for JSON.
  EXPECT_EQ(internal::detect("[{\"title\":\"a\"}]").Format, "");
  // A first line past the row limits refuses only when nothing else fits.
  const std::string wide = std::string(1001, ',') + "\n";
  // 1001 commas make 1002 columns, past the limit of 1000.
  EXPECT_EQ(internal::detect(wide).Refusal->Message,
            "line 1 has more than 1000 columns; that is not a task list");
  EXPECT_FALSE(internal::detect(wide + "- [ ] a\n").Refusal);
}

TEST(Read, ContainerStampLosesItsFullStop) {
  const std::string stamp =
      "Imported [2024-01-15] from csv as a container, with its title only.";
  // Inside the raw strings \n is two characters, so it reaches the reader as a JSON escape and
  // becomes a line break there. P has the stamp as its first line, its child task T has it too, Q
  // has it on the second line, and R has a space behind it.
  const std::string data =
      R"({"format":"zorvil-import/1","items":[
        {"kind":"project","title":"P","notes":")" +
      stamp + R"(\nmore","children":[{"title":"T","notes":")" + stamp +
      R"("}]},
        {"kind":"project","title":"Q","notes":"first\n)" +
      stamp +
      R"("},
        {"kind":"project","title":"R","notes":")" +
      stamp + R"( "}]})";
  const auto read = Read(data, Env(), Options{});
  ASSERT_EQ(Refused(read), nullptr);
  const internal::document& doc = *std::get<Source>(read).Doc;
  ASSERT_EQ(doc.Roots.size(), 3u);
  const internal::node& p = *doc.Roots[0];
  // P loses the last character of the stamp and keeps the line after it.
  EXPECT_THAT(p.Notes,
              ElementsAre(stamp.substr(0, stamp.size() - 1) + "\nmore"));
  EXPECT_THAT(p.Losses,
              ElementsAre(Loss{"container_line", "notes", stamp, "changed",
                               "the line is the one an import writes on a "
                               "project it brought along as a container; its "
                               "full stop was removed so a later import does "
                               "not take this project for one",
                               0}));
  // In a task's notes, or not the first line, it stays.
  EXPECT_EQ(p.Children.at(0)->Notes.at(0), stamp);
  EXPECT_EQ(doc.Roots[1]->Notes.at(0), "first\n" + stamp);
  EXPECT_EQ(doc.Roots[2]->Notes.at(0), stamp + " ");
  EXPECT_TRUE(doc.Roots[2]->Losses.empty());
}

TEST(Read, Tokens) {
  const std::string data = "Title,Due\nPay,2024-01-01\n";
  const auto read = Read(data, Env(), Declared("csv"));
  ASSERT_EQ(Refused(read), nullptr);
  const Source& source = std::get<Source>(read);
  const std::string token = source.Token("s1.abc");
  // A token taken from a read file must equal the one made from the raw inputs, so that either can
  // be checked against the other.
  EXPECT_EQ(token, Token(data, Env(), Declared("csv"), "s1.abc"));
  // A prefix of three characters and 64 hex digits make 67.
  ASSERT_EQ(token.size(), 67u);
  EXPECT_EQ(token.substr(0, 3), "i3.");
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 3), std::string::npos);

  // Every input the token covers changes it.
  Environment later = Env();
  later.Today = temporal::Date{2024, 5, 16};
  Environment zone = Env();
  zone.Timezone = "UTC";
  Environment deeper = Env();
  deeper.MaxDepth = 5;
  Options mapped = Declared("csv");
  mapped.Columns = {{"title", "Title"}};
  Options into = Declared("csv");
  into.Into = "inbox";
  Options dmy = Declared("csv");
  dmy.DateOrder = "dmy";
  // A set drops duplicates, so ten tokens are left only when none of the nine changes gives the
  // first token or that of another change. The last entry adds a byte order mark, which shows that
  // the token depends on the bytes as received.
  const std::set<std::string> tokens = {
      token,
      Token(data, later, Declared("csv"), "s1.abc"),
      Token(data, zone, Declared("csv"), "s1.abc"),
      Token(data, deeper, Declared("csv"), "s1.abc"),
      Token(data, Env(), mapped, "s1.abc"),
      Token(data, Env(), into, "s1.abc"),
      Token(data, Env(), dmy, "s1.abc"),
      Token(data, Env(), Options{}, "s1.abc"),
      Token(data, Env(), Declared("csv"), "s1.abd"),
      Token("\xEF\xBB\xBF" + data, Env(), Declared("csv"), "s1.abc"),
  };
  EXPECT_EQ(tokens.size(), 10u);
  // Column order in the request does not matter; a refused file has one.
  Options ab = Declared("csv"), ba = Declared("csv");
  // The map sorts its keys, so ab and ba hold the same content whatever order they were written
  // in.
  ab.Columns = {{"title", "A"}, {"due", "B"}};
  ba.Columns = {{"due", "B"}, {"title", "A"}};
  EXPECT_EQ(Token(data, Env(), ab, "r"), Token(data, Env(), ba, "r"));
  EXPECT_EQ(Token("\xFF", Env(), ab, "r").size(), 67u);
}

TEST(Read, EachFormatReads) {
  struct Case {
    std::string format, data;
  } cases[] = {
      {"csv", "Title\nPay\n"},
      {"todoist", "TYPE,CONTENT\ntask,Pay\n"},
      {"ics", "BEGIN:VTODO\nSUMMARY:Pay\nEND:VTODO\n"},
      {"json", R"({"format":"zorvil-import/1","items":[{"title":"Pay"}]})"},
      {"text", "Pay\n"},
  };
  // One title written in five notations must come out the same. The "text" case needs its declared
  // format, since plain words alone are not detected.
  for (const Case& c : cases) {
    const auto read = Read(c.data, Env(), Declared(c.format));
    ASSERT_EQ(Refused(read), nullptr) << c.format;
    const Source& source = std::get<Source>(read);
    EXPECT_EQ(source.Format(), c.format);
    EXPECT_FALSE(source.Detected);
    EXPECT_EQ(source.Doc->Roots.at(0)->Title, "Pay");
  }
}

}  // namespace
}  // namespace zorvil::importer
