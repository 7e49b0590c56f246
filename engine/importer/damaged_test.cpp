// Damaged input, made at random from a fixed seed: every routine that reads
// a file's text must end, keep its invariants and never read out of bounds,
// and a whole read answers a source or a refusal.
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "importer/importer.h"
#include "importer/internal.h"
#include "importer/plan.h"
#include "importer/runes.h"
#include "json/text.h"
#include "jsonout/writer.h"
#include "record/record.h"
#include "recur/rule.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::importer::internal {
namespace {

// Bytes biased towards what the readers treat specially.
std::string Damaged(std::mt19937& random, size_t max_length) {
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  "0",
                                                  "9",
                                                  ",",
                                                  ";",
                                                  "\"",
                                                  "\"\"",
                                                  "\n",
                                                  "\r",
                                                  "\r\n",
                                                  " ",
                                                  "\t",
                                                  "\x00",
                                                  "\x07",
                                                  "\x7F",
                                                  "\xC2\x85",
                                                  "\xC3\xA9",
                                                  "\xE2\x80\x8B",
                                                  "\xE2\x80\xA8",
                                                  "\xEF\xBB\xBF",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xFF",
                                                  "\xC3",
                                                  "\xE2\x80",
                                                  "\x80",
                                                  "#",
                                                  "@",
                                                  "-",
                                                  "/",
                                                  ".",
                                                  ":",
                                                  "T",
                                                  "Z",
                                                  "+"};
  // Both bounds of the distribution are inclusive, so the length can be 0 and the last index must
  // be size() - 1. The length counts pieces, not bytes: with a maximum of 64 and a longest piece
  // of four bytes, the text can reach 256 bytes.
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  // The distribution is over int because the standard does not define uniform_int_distribution for
  // character types; the cast below narrows the value.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  const size_t n = length(random);
  for (size_t i = 0; i < n; ++i) {
    // About one step in eight adds a raw byte, which reaches values the table lacks and can break
    // a multi-byte sequence in the middle.
    if (random() % 8 == 0) {
      out.push_back(static_cast<char>(byte(random)));
    } else {
      out += pieces[pick(random)];
    }
  }
  return out;
}

// Decodes code points instead of testing bytes, since bytes from 0x80 to 0x9F also occur as
// continuation bytes. "\xE2\x80\x8B" holds two of them but is U+200B and passes, while "\xC2\x85"
// is U+0085 and counts as a control.
bool HasControl(std::string_view s) {
  while (!s.empty()) {
    const rune r = nextRune(s);
    if (r.Value < 0x20 || (r.Value >= 0x7F && r.Value <= 0x9F)) return true;
    // The loop ends only if nextRune gives a size of at least one for every non-empty input,
    // broken sequences included.
    s.remove_prefix(r.Size);
  }
  return false;
}

TEST(Damaged, Rows) {
  // Each test seeds its own generator, so a failing round comes back on the next run and does not
  // depend on which other tests ran. Adding or removing a draw shifts all the input after it.
  std::mt19937 random(38);
  for (int round = 0; round < 20000; ++round) {
    const std::string data = Damaged(random, 64);
    const char delimiter = round % 3 == 0 ? ';' : ',';
    newRowsResult made = newRows(data, delimiter);
    // A refusal while the reader is being made leaves no rows to walk, so Rows is touched only
    // past this point.
    if (made.Refusal) continue;
    int last_line = 0;
    // The input is at most 256 bytes, so a reader that consumes something for each row stays far
    // below 1000. One that stops advancing fails here instead of hanging the test.
    for (int guard = 0;; ++guard) {
      ASSERT_LT(guard, 1000) << "no end";
      rowReader::row r = made.Rows->next();
      if (!r.OK) {
        // A row that is not OK means either the plain end or a refusal. A refusal must name a line
        // after the last good row, not repeat that row's line.
        if (r.Refusal) {
          EXPECT_EQ(r.Refusal->Reason, "malformed_source");
          EXPECT_GT(r.Refusal->Line, last_line);
        }
        // The end must be lasting: asking again after the end or a refusal still gives no row.
        EXPECT_FALSE(made.Rows->next().OK);
        break;
      }
      EXPECT_GT(r.Line, last_line);
      last_line = r.Line;
      // Fields may lose quotes and separators but never gain text, so together they cannot be
      // larger than the input.
      size_t bytes = 0;
      for (std::string_view f : *r.Fields) bytes += f.size();
      EXPECT_LE(bytes, data.size());
    }
  }
}

TEST(Damaged, RowLimitsOnLongInput) {
  std::mt19937 random(381);
  for (int round = 0; round < 200; ++round) {
    // The answer is dropped because nothing is expected of it for random text; the test is that
    // the call returns, on inputs of up to 4000 pieces.
    const std::string data = Damaged(random, 4000);
    (void)rowLimits(data, ',');
  }
}

TEST(Damaged, Cleaning) {
  std::mt19937 random(3801);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = Damaged(random, 40);
    const std::string title = cleanTitle(text);
    EXPECT_TRUE(json::ValidUTF8(title)) << text;
    EXPECT_FALSE(HasControl(title)) << text;
    // A cleaned title is already trimmed, so trimming it again must change nothing.
    EXPECT_EQ(title, json::TrimUnicodeSpace(title));
    const std::string normal = normalTitle(text);
    EXPECT_TRUE(json::ValidUTF8(normal)) << text;
    EXPECT_FALSE(HasControl(normal)) << text;

    // This node is made without a parser or its counts, unlike the nodes in the tests below.
    node item;
    item.setTitle(text);
    // Holds even when the text is empty or cleans down to nothing, so setTitle has to put
    // something in its place.
    EXPECT_FALSE(item.Title.empty());
    item.addNotes(text);
    for (const std::string& note : item.Notes) {
      EXPECT_TRUE(json::ValidUTF8(note));
      // Notes may keep line feeds but no other byte below 0x20. The cast matters where char is
      // signed: a UTF-8 byte such as 0xC3 would otherwise be negative and fail the comparison.
      for (char c : note) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
      }
    }
    // The text is split at any of the three separators and each part goes to addTag, which has to
    // drop parts that clean to nothing, or the check for empty tags fails.
    eachPart(text, ",;|",
             [&](std::string_view part) { item.addTag("tags", part); });
    for (const std::string& tag : item.Tags) {
      EXPECT_FALSE(tag.empty());
      EXPECT_NE(tag, "defer");
      EXPECT_FALSE(HasControl(tag));
    }
    // The text serves once as the tail of a well-formed address and once as the whole address, so
    // both a good and a damaged start are met.
    item.addLink("url", "https://x.example/" + text, text);
    item.addLink("url", text, text);
    for (const Loss& loss : item.Losses) {
      // The text can be 160 bytes long and the address longer still; what a loss quotes from it
      // must stay within the notice limit plus 40 bytes.
      EXPECT_LE(loss.Value.size(), kMaxNoticeBytes + 40);
    }
  }
}

TEST(Damaged, Dates) {
  std::mt19937 random(3802);
  Options options;
  Environment env;
  // A fixed day stands for today, so that "tomorrow at 9" and "in 2 weeks" give the same dates on
  // every run.
  env.Today = temporal::Date{2025, 1, 31};
  env.Timezone = "Europe/Berlin";
  for (int round = 0; round < 20000; ++round) {
    // Alternates between a declared day-first order and none, which matters for cores such as
    // "03/04/24" that read as two different days.
    options.DateOrder = round % 2 == 0 ? "dmy" : "";
    parser p(options, env);
    // The node is given a raw pointer to the parser's counts. Declared after the parser, it is
    // destroyed first, so the pointer does not outlive what it points to.
    node item(p.Counts.get(), 1);
    // Damaged text around date-like cores.
    static const char* const cores[] = {"2024-03-05T14:30:15+05:30",
                                        "31.12.2024",
                                        "March 4, 2025 3 PM",
                                        "03/04/24",
                                        "tomorrow at 9",
                                        "in 2 weeks",
                                        "2024-02-29 23:59:60Z"};
    std::string text = Damaged(random, 6);
    text += cores[random() % std::size(cores)];
    text += Damaged(random, 6);
    // Half the rounds throw the date core away and use damage alone, so both nearly valid and
    // hopeless text is read.
    if (random() % 2 == 0) text = Damaged(random, 30);
    // The three calls follow one order: readDate finds a date, zone brings in a damaged time zone
    // name, and settle gives the final value. Only what settle answers is checked, so the
    // invariants below may not hold before it.
    std::optional<When> when = p.readDate(item, "due", text);
    p.zone(item, "tz", when, Damaged(random, 8));
    when = p.settle(item, "due", text, when);
    if (when) {
      const std::optional<temporal::Date> date =
          temporal::ParseDate(when->Date);
      // Fatal, because the year is read through the optional on the next line.
      ASSERT_TRUE(date) << text;
      EXPECT_GE(date->Year, 1900) << text;
      // A date may come without a time, and a time without a zone, but the next check rules out a
      // zone without a time.
      EXPECT_TRUE(when->Time.empty() || temporal::ValidLocal(when->Time))
          << text;
      EXPECT_TRUE(when->Timezone.empty() || !when->Time.empty()) << text;
    }
    // Run for its ending alone: the same text, often no date at all, is given as a completion date
    // and no result is expected.
    p.closeOn(item, "done", text, text);
  }
}

TEST(Damaged, RepeatRules) {
  std::mt19937 random(3803);
  static const char* const parts[] = {"FREQ=DAILY",
                                      "FREQ=WEEKLY",
                                      "FREQ=MONTHLY",
                                      "FREQ=YEARLY",
                                      "FREQ=",
                                      "INTERVAL=",
                                      "COUNT=",
                                      "UNTIL=",
                                      "BYDAY=",
                                      "BYMONTHDAY=",
                                      "BYMONTH=",
                                      "BYSETPOS=",
                                      "WKST=",
                                      "MO",
                                      "-1FR",
                                      "+2TH",
                                      "99999999999999999999",
                                      "9223372036854775807",
                                      "-9223372036854775808",
                                      "0",
                                      "1",
                                      "31",
                                      "-2",
                                      "20250131",
                                      "2025013",
                                      ",",
                                      ";",
                                      "=",
                                      " "};
  Environment env;
  env.Today = temporal::Date{2025, 1, 31};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Between 0 and 11 fragments are joined with nothing between them. Valid rules arise only when
    // the draw happens to place ";" and values well, as in "FREQ=DAILY", ";", "INTERVAL=", "1";
    // with 0 the text is empty.
    const size_t n = random() % 12;
    for (size_t i = 0; i < n; ++i) {
      text += random() % 6 == 0 ? Damaged(random, 3)
                                : parts[random() % std::size(parts)];
    }
    absl::StatusOr<rule> parsed = parseRRule(text);
    // Most garbage ends here: a rule that cannot be parsed must say why.
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.status().message().empty());
      continue;
    }
    const rule::conversion c = parsed->cookie();
    // Compares two booleans, so exactly one of the two is empty: a rule either converts to text or
    // gives a reason why it does not.
    EXPECT_NE(c.Text.empty(), c.Reason.empty()) << text;
    parser p(Options{}, env);
    node item(p.Counts.get(), 1);
    // The due date is either today itself, the 31st of a month, or a day 35 years back, so repeats
    // are worked out from a near and a very distant start. Time and zone are left empty.
    item.Due = When{random() % 2 ? "2025-01-31" : "1990-02-28", "", ""};
    std::vector<rule> rules{*parsed};
    // One round in four passes the same rule twice, so applyRules also meets more than one rule.
    if (random() % 4 == 0) rules.push_back(*parsed);
    p.applyRules(item, "RRULE", rules, static_cast<int>(random() % 2));
    // Applying a rule must leave a trace: either a valid repeat with exactly three coming dates,
    // or at least one loss. A rule dropped in silence fails the test.
    if (item.Recur) {
      EXPECT_TRUE(recur::Cookie(item.Recur->Cookie)) << text;
      EXPECT_EQ(item.Recur->Next.size(), 3u) << text;
    } else {
      EXPECT_FALSE(item.Losses.empty()) << text;
    }
  }
}

// ---- Readers ----

constexpr int kRounds = 4000;

// Opened as binary so that line ends and byte order marks arrive unchanged on every platform. A
// file that cannot be opened gives an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZORVIL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file damaged the ways files get damaged: cut short, bytes flipped,
// stray quotes, separators and line ends, slices repeated.
std::string Mutated(std::mt19937& random, std::string data,
                    const std::vector<std::string>& extras, int maxEdits = 6) {
  static const std::vector<std::string> strays = {
      "\"", ",",  ";",    "\t",   "\n", "\r", "\r\n",         "@",    "#",
      ":",  "- ", "[x] ", "    ", "(",  ")",  "\xEF\xBB\xBF", "\xFF", "\x00"};
  // At least one edit is made and at most maxEdits, which must be 1 or more because it is used as
  // a modulus.
  const int edits = 1 + static_cast<int>(random() % maxEdits);
  for (int e = 0; e < edits; ++e) {
    // The position can equal the size, which lets the insertions append at the very end. The bit
    // flip below therefore has to check that there is a byte at that position.
    const size_t at = data.empty() ? 0 : random() % (data.size() + 1);
    switch (random() % 6) {
      case 0:
        // Drops everything from the position on; at position 0 the file becomes empty, and later
        // edits then work on nothing.
        data.resize(at);
        break;
      case 1:
        // Flips a single bit, which can turn a separator into a letter or an ASCII byte into a
        // stray UTF-8 byte.
        if (at < data.size())
          data[at] = static_cast<char>(data[at] ^ (1u << (random() % 8)));
        break;
      case 2:
        data.insert(at, strays[random() % strays.size()]);
        break;
      case 3:
        // The extras must not be empty, since their size is used as a modulus.
        data.insert(at, extras[random() % extras.size()]);
        break;
      case 4: {
        // The position never exceeds the size, so the subtraction cannot wrap. The slice, at most
        // 199 bytes, is repeated directly before itself.
        const size_t n = std::min<size_t>(random() % 200, data.size() - at);
        const std::string slice = data.substr(at, n);
        data.insert(at, slice);
        break;
      }
      default:
        data.insert(at, Damaged(random, 8));
        break;
    }
  }
  return data;
}

// The reasons a refusal may give, shared by the checks of single readers, of whole reads and of
// plans. A reason newly added to the importer fails these tests until it is listed here.
const std::set<std::string>& RefusalCodes() {
  static const std::set<std::string> codes = {
      "too_large",          "malformed_source",   "invalid_options",
      "unsupported_format", "too_many_items",     "too_many_losses",
      "too_deep",           "unknown_destination"};
  return codes;
}

// A read answers a document or one refusal, and a document keeps the
// model's invariants. Counts the documents with items. Items of a document
// without lines have line 0, and their list containers a position.
void CheckRead(const readResult& r, const Environment& env,
               std::string_view data, int* read = nullptr,
               bool lineless = false) {
  if (r.Refusal) {
    EXPECT_EQ(RefusalCodes().count(r.Refusal->Reason), 1u) << r.Refusal->Reason;
    EXPECT_FALSE(r.Refusal->Message.empty());
    EXPECT_GE(r.Refusal->Line, 0);
    return;
  }
  // Fatal, because the counts are dereferenced at the end. A fatal check leaves only this helper,
  // and the calling test goes on with its next round.
  ASSERT_TRUE(r.Doc.Counts);
  // An upper bound that suits every style of line end: "a\r\nb" has two lines but gives 3, since
  // both characters are counted.
  const int lines =
      1 + static_cast<int>(std::count(data.begin(), data.end(), '\n') +
                           std::count(data.begin(), data.end(), '\r'));
  // The tree is walked with an explicit stack, so a document nested thousands deep cannot exhaust
  // the call stack in the test itself.
  std::vector<const node*> pending;
  for (const node* root : r.Doc.Roots) pending.push_back(root);
  int seen = 0;
  while (!pending.empty()) {
    const node* n = pending.back();
    pending.pop_back();
    ++seen;
    ASSERT_FALSE(n->Title.empty());
    EXPECT_TRUE(json::ValidUTF8(n->Title));
    EXPECT_FALSE(HasControl(n->Title));
    if (lineless) {
      EXPECT_GE(n->Line, 0);
    } else {
      EXPECT_GE(n->Line, 1);
      EXPECT_LE(n->Line, lines);
    }
    // Projects are exempt from the depth limit, and so is a node at depth 1 or less.
    if (!n->Project && n->Depth > 1) {
      EXPECT_LE(n->Depth, env.MaxDepth);
    }
    EXPECT_LE(n->Tags.size(), kMaxTags);
    for (const std::string& tag : n->Tags) EXPECT_FALSE(tag.empty());
    if (n->Recur) {
      EXPECT_TRUE(recur::Cookie(n->Recur->Cookie));
    }
    // An absent date becomes a null pointer and is skipped, which lets one loop body check both
    // dates.
    for (const When* w :
         {n->Start ? &*n->Start : nullptr, n->Due ? &*n->Due : nullptr}) {
      if (w == nullptr) continue;
      EXPECT_TRUE(temporal::ParseDate(w->Date)) << w->Date;
      EXPECT_TRUE(w->Timezone.empty() || !w->Time.empty());
    }
    for (const node* child : n->Children) pending.push_back(child);
  }
  // The counts may include items that the walk does not reach, but never fewer than it does. A
  // node hanging in two places is seen twice and can break this.
  EXPECT_LE(seen, r.Doc.Counts->Items);
  EXPECT_LE(r.Doc.Counts->Reports, kMaxReports);
  // A document without nodes does not count as read, so the floors set by the tests cannot be met
  // with empty documents.
  if (read != nullptr && seen > 0) ++*read;
}

Environment ReaderEnv(std::mt19937& random) {
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  // A limit from 1 to 6 makes ordinary nesting in the base files exceed it often. The draw comes
  // from the test's own generator, so each call also moves on the data of later rounds.
  env.MaxDepth = 1 + static_cast<int>(random() % 6);
  return env;
}

// Rows and lines past the limits, and very deep nesting, once each.
std::vector<std::string> Outsized(std::string_view header, char separator) {
  std::string long_row = std::string(header) + "\n";
  // The row is 1048577 bytes long, one more than 1048576.
  long_row += "t" + std::string(1048576, 'x') + "\n";
  // One quoted field runs over a line feed. Each of its lines stays under 1048576 bytes, but the
  // row as a whole is over 1200000, so a limit checked line by line would miss it.
  std::string long_quoted = std::string(header) + "\n\"" +
                            std::string(600000, 'a') + "\n" +
                            std::string(600000, 'b') + "\"\n";
  std::string wide = std::string(header) + "\n";
  // 1000 separators make a row of 1001 empty fields.
  for (int i = 0; i < 1000; ++i) wide.push_back(separator);
  wide += "\n";
  std::string widest = wide;
  // Puts one more separator before the closing line feed, so the last row has 1002 fields, one
  // more than the row above.
  widest.insert(widest.size() - 1, 1, separator);
  return {long_row, long_quoted, wide, widest};
}

TEST(Damaged, CSVReader) {
  std::mt19937 random(3901);
  // The adjacent literals join, so the due field of the first row reads "05/06/2024 3 PM". That
  // row's quoted notes hold two line feeds, so it covers three lines and later rows start further
  // down than their row number.
  const std::string base =
      "Title,Notes,Project,Tags,Priority,Start,Due,Completed,URL,ID,Owner\n"
      "Pay rent,\"bank\n\ntransfer\",Home,\"a, b;c\",1,2024-05-01,05/06/2024 "
      "3 PM,x,https://x.example,7,me\n"
      "Call,,home ,#d e,P9,tomorrow,,2024-05-02,ftp://x,,\n"
      ",,,,,,,,,,\n"
      "Dig,n,Garden,,high,31.12.2024,every day,maybe,,8,you\n";
  const std::vector<std::string> extras = {"Title",
                                           "Due Date",
                                           "Project",
                                           "2024-02-30",
                                           "2024-06-01T10:00+0530",
                                           "\"\"\"",
                                           ",,,,",
                                           ";;;;",
                                           "p1",
                                           "\xE2\x9C\x93",
                                           "99999999999999999999",
                                           "1899-01-01"};
  int read = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string data = Mutated(random, base, extras);
    Options options;
    // Overrides the column mapping in every fifth round. In rounds divisible by both 5 and 7, such
    // as 0 and 35, the next line replaces this mapping with the one for "bogus".
    if (round % 5 == 0) options.Columns = {{"title", "Notes"}, {"due", "-"}};
    if (round % 7 == 0) options.Columns = {{"bogus", "x"}};
    const Environment env = ReaderEnv(random);
    parser p(options, env);
    CheckRead(p.parseCSV(data), env, data, &read);
  }
  EXPECT_GT(read, kRounds / 10);  // the damage leaves much readable
  for (const std::string& data : Outsized("Title,Due", ',')) {
    const Environment env = ReaderEnv(random);
    parser p(Options{}, env);
    const readResult r = p.parseCSV(data);
    // No counter is passed, because a refusal is as good an answer as a document for input of this
    // size.
    CheckRead(r, env, data);
  }
}

TEST(Damaged, TodoistReader) {
  std::mt19937 random(3902);
  const std::vector<std::string> bases = {Fixture("todoist_old.csv"),
                                          Fixture("todoist_current.csv")};
  const std::vector<std::string> extras = {"task,",
                                           "section,",
                                           "note,",
                                           "meta,",
                                           "every! monday",
                                           "every day at 9 starting ",
                                           "ev 3 weeks until 2024-01-01",
                                           "after 2 days",
                                           "every other workday",
                                           "99999999999999999999",
                                           "0",
                                           "-1",
                                           "Europe/Berlin",
                                           "Mars/Olympus",
                                           "@a@b @",
                                           "4 Jan",
                                           "2024-06-01 14:00",
                                           "de",
                                           "TRUE",
                                           "None"};
  int read = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The rounds alternate between the two fixtures, so both column layouts are damaged equally
    // often.
    const std::string data =
        Mutated(random, bases[round % bases.size()], extras);
    const Environment env = ReaderEnv(random);
    parser p(Options{}, env);
    CheckRead(p.parseTodoist(data), env, data, &read);
  }
  // CheckRead also accepts refusals, so without this floor of 400 a reader that refused everything
  // would pass.
  EXPECT_GT(read, kRounds / 10);
  // A long run of labels, deep nesting, and the row limits.
  std::string labels = "TYPE,CONTENT\ntask,";
  // A single row carries 20000 different labels, about 149000 bytes, while the item made from it
  // must still hold at most kMaxTags tags.
  for (int i = 0; i < 20000; ++i) labels += "@l" + std::to_string(i) + " ";
  std::string deep = "TYPE,CONTENT,INDENT\n";
  // Each row is indented one step further than the last, which makes a chain of 9000 levels.
  for (int i = 1; i <= 9000; ++i) deep += "task,t," + std::to_string(i) + "\n";
  std::vector<std::string> outsized = Outsized("TYPE,CONTENT", ',');
  outsized.push_back(labels);
  outsized.push_back(deep);
  for (const std::string& data : outsized) {
    Environment env = ReaderEnv(random);
    // Lifts the depth setting far above the 9000 levels, so that it is not what cuts the nesting
    // short.
    env.MaxDepth = 100000;
    parser p(Options{}, env);
    CheckRead(p.parseTodoist(data), env, data);
  }
}

TEST(Damaged, TextReader) {
  std::mt19937 random(3903);
  // The second text mixes heading levels, check boxes, a line ending in a colon, a numbered entry,
  // and spaces with tabs. Its completion date has month 13, which no calendar has.
  const std::vector<std::string> bases = {
      Fixture("taskpaper.txt"),
      "# Home\n## Garden ##\n- [ ] Dig @due(friday)\n  - [x] Rake\n    note\n"
      "Errands:\n\t1. Milk @tags(a, b) @done(2024-13-01)\n\tloose\n"};
  const std::vector<std::string> extras = {
      "@due(",
      "@repeat-rule(FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29)",
      "@repeat-method(start-after-completion)",
      "@done",
      ")",
      "######## ",
      "Project:",
      "http://x:",
      "\t\t\t\t",
      "\xE2\x80\xA2 ",
      "@@@@@@@@",
      "@defer(31.12.1899)"};
  int read = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string data =
        Mutated(random, bases[round % bases.size()], extras);
    const Environment env = ReaderEnv(random);
    parser p(Options{}, env);
    CheckRead(p.parseText(data), env, data, &read);
  }
  EXPECT_GT(read, kRounds / 10);
  // Deep indentation, long "@" runs, a long line.
  std::string deep;
  // Line i is indented by i spaces, which adds up to about 4.5 million bytes, still below the
  // 8388608 used as the size limit further down.
  for (int i = 0; i < 3000; ++i) deep += std::string(i, ' ') + "- t\n";
  // 1048576 "@" in a row, each a possible start of a tag, show whether the scan restarts from
  // every one of them.
  std::string ats = "- " + std::string(1 << 20, '@') + "\n";
  std::string params = "- x";
  // Opens 380 parentheses on one line and closes none, so each search for a closing one runs to
  // the end of the line.
  for (int i = 0; i < 190; ++i) params += " @due(2024-01-01 @a(";
  std::string lines;
  for (int i = 0; i < 12000; ++i) lines += "- t @tags(a,b) @due(2024-01-01)\n";
  for (const std::string& data : {deep, ats, params, lines}) {
    Environment env = ReaderEnv(random);
    env.MaxDepth = 100000;
    parser p(Options{}, env);
    CheckRead(p.parseText(data), env, data);
  }
}

const std::string& CalendarBase() {
  // The three to-dos form a chain, c under b and b under a. The first summary is folded: unfolding
  // removes the line end and one space, which leaves "Plan the trip\, soon" with its escaped
  // comma.
  static const std::string base =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\n"
      "TZOFFSETFROM:+0200\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:Plan the\r\n  trip\\, soon\r\n"
      "DESCRIPTION:Line\\none\\\\two\r\nDUE;TZID=Europe/Berlin:20240601T0930"
      "45\r\nDTSTART;VALUE=DATE:20240520\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,FR\r\n"
      "PRIORITY:2\r\nCATEGORIES:home,work\\,play\r\nURL:https://x.example\r\n"
      "STATUS:IN-PROCESS\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:b\r\nRELATED-TO;RELTYPE=PARENT:a\r\nSUMMARY:Book\r\n"
      "COMPLETED:20240514T230000Z\r\nSTATUS:COMPLETED\r\nEND:VTODO\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:not a to-do\r\nEND:VEVENT\r\n"
      "BEGIN:VTODO\r\nUID:c\r\nRELATED-TO:b\r\nSUMMARY:Pack\r\n"
      "DUE:20240229\r\nRRULE:FREQ=YEARLY\r\nLOCATION:Home\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n";
  return base;
}

const std::vector<std::string>& CalendarExtras() {
  // "RELATED-TO:c" inserted into the first to-do closes the chain into a ring. 2024-03-31 at 02:30
  // does not exist in Berlin, where clocks jump from 02:00 to 03:00 that night.
  static const std::vector<std::string> extras = {
      "BEGIN:VTODO\r\n",
      "END:VTODO\r\n",
      "BEGIN:VALARM\r\n",
      "END:VEVENT\r\n",
      "BEGIN:VCALENDAR\n",
      "\r\n ",
      "\n\t",
      "RELATED-TO:a\r\n",
      "RELATED-TO:c\r\n",
      "UID:a\r\n",
      "DUE;TZID=Europe/Berlin:20240331T023000\r\n",
      "DTSTART:18991231T120000Z\r\n",
      "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\r\n",
      "PRIORITY:99999999999999999999\r\n",
      "COMPLETED:20241301T000000Z\r\n",
      "STATUS:CANCELLED\r\n",
      "X-A;B=\"c:d\":e\r\n",
      "\\",
      "\\,",
      ";",
      "\""};
  return extras;
}

const std::string& InterchangeBase() {
  static const std::string base = R"({"format":"zorvil-import/1",
  "source":{"app":"Things","exported_at":"2024-05-01T10:00:00Z"},
  "items":[
    {"id":"1","title":"Milk","list":"Groceries","tags":["a","b c"],
     "due":{"date":"2024-06-01","time":"09:30","timezone":"Europe/Berlin"},
     "alarms":[{"offset_seconds":-900},{"location":{"latitude":52.5,"longitude":13.4},"proximity":"leave"}],
     "recurrence":[{"frequency":"weekly","days_of_week":[{"day":"monday","week":0}],"end":{"count":3}}]},
    {"kind":"area","title":"Work","children":[
      {"kind":"project","title":"Launch","completed":true,"completed_at":"2024-05-01T23:30:00-05:00","children":[
        {"kind":"heading","title":"Prep"},
        {"title":"Ship","priority":5,"flagged":true,"someday":true,
         "checklist":[{"title":"a","completed":true,"note":"n"},{"heading":"h"},{"note":"x"}],
         "links":[{"url":"https://x.example","label":"X"},{"url":"mailto:a@b"}],
         "start":{"date":"2024-05-20"},"recur_anchor":"scheduled",
         "recurrence":[{"frequency":"yearly","months_of_year":[2],"days_of_month":[29]}]}]}]},
    {}, {"title":"x\u0000\ud800y","created_at":"2024-01-01T00:00:00Z","location":" here "}
  ]})";
  return base;
}

const std::vector<std::string>& InterchangeExtras() {
  // The large numbers sit at the edges: -9223372036854775808 is the smallest 64-bit integer and
  // cannot be negated within 64 bits, the one ending in 809 does not fit at all, and 1e999 is
  // beyond a double.
  static const std::vector<std::string> extras = {
      "{",
      "}",
      "[",
      "]",
      ",",
      ":",
      "null",
      "true",
      "\"children\":[",
      "\"kind\":\"heading\",",
      "\"title\":\"t\",",
      "{\"title\":\"t\"},",
      "\"recurrence\":[{\"frequency\":\"yearly\"}],",
      "\\u0000",
      "\\ud800",
      "1e999",
      "-9223372036854775809",
      "-9223372036854775808",
      "\"alarms\":[{\"offset_seconds\":-9223372036854775808}],",
      "\"checklist\":[{\"title\":\"c\"}],",
      "0.5",
      "\"\\"};
  return extras;
}

TEST(Damaged, ICSReader) {
  std::mt19937 random(3904);
  int read = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds make at most two edits and odd rounds up to six, so that enough calendars remain
    // readable for the floor below.
    const std::string data = Mutated(random, CalendarBase(), CalendarExtras(),
                                     round % 2 == 0 ? 2 : 6);
    const Environment env = ReaderEnv(random);
    parser p(Options{}, env);
    CheckRead(p.parseICS(data), env, data, &read);
  }
  EXPECT_GT(read, kRounds / 10);
  // A long fold, a deep stack of components, rings of parents, many to-dos.
  std::string fold = "BEGIN:VTODO\nSUMMARY:a";
  // Every fold adds a line end and one space that unfolding removes, so the summary becomes "a"
  // and 100000 "b" from 100000 pieces.
  for (int i = 0; i < 100000; ++i) fold += "\n b";
  fold += "\nEND:VTODO\n";
  std::string stack;
  // Opens 100000 components inside one another and closes them all, then puts one to-do after them
  // at the top level.
  for (int i = 0; i < 100000; ++i) stack += "BEGIN:X\n";
  for (int i = 0; i < 100000; ++i) stack += "END:X\n";
  stack += "BEGIN:VTODO\nSUMMARY:a\nEND:VTODO\n";
  std::string chain;
  // To-do i names i + 1 as its parent and 4999 names 0, so all 5000 form a single ring in which
  // none is without a parent.
  for (int i = 0; i < 5000; ++i) {
    chain += "BEGIN:VTODO\nUID:" + std::to_string(i) +
             "\nRELATED-TO:" + std::to_string((i + 1) % 5000) +
             "\nSUMMARY:t\nEND:VTODO\n";
  }
  std::string many;
  // These to-dos have no summary, yet CheckRead still demands a title for each one that is read.
  for (int i = 0; i < 12000; ++i) many += "BEGIN:VTODO\nX:1\nEND:VTODO\n";
  for (const std::string& data : {fold, stack, chain, many}) {
    Environment env = ReaderEnv(random);
    env.MaxDepth = 100000;
    parser p(Options{}, env);
    CheckRead(p.parseICS(data), env, data);
  }
}

TEST(Damaged, InterchangeReader) {
  std::mt19937 random(3905);
  int read = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Strict JSON rarely survives many edits: most rounds make one.
    const std::string data = Mutated(random, InterchangeBase(),
                                     InterchangeExtras(), round % 4 ? 1 : 6);
    const Environment env = ReaderEnv(random);
    parser p(Options{}, env);
    CheckRead(p.parseInterchange(data), env, data, &read, true);
  }
  EXPECT_GT(read, kRounds / 20);
  // Deep arrays and objects where items, members and rules are expected,
  // long runs of items, and children at the nesting limit.
  const std::string head = R"({"format":"zorvil-import/1","items":[)";
  std::string items = head;
  for (int i = 0; i < 12000; ++i) items += R"({"title":"t"},)";
  // Each item before ends in a comma, so an empty object is needed as the last element to keep the
  // array valid JSON.
  items += "{}]}";
  std::string nested = R"({"title":"t"})";
  // Wraps the innermost item 70 times, which gives 71 levels of items, with an array and an object
  // for each level.
  for (int i = 0; i < 70; ++i) {
    nested = R"({"title":"t","children":[)" + nested + "]}";
  }
  // Most of these stop with their brackets open, so the reader must give up on them in good order;
  // the run of 500000 opening brackets is closed again by as many.
  const std::vector<std::string> outsized = {
      head + std::string(1000000, '['),
      head + R"({"title":)" + std::string(1000000, '{'),
      head + R"({"title":"t","recurrence":[)" + std::string(500000, '[') +
          std::string(500000, ']') + "]}]}",
      head + R"({"title":"t","recurrence":[{"end":)" + std::string(2000, '[') +
          "]}]}",
      head + R"({"title":"t","checklist":[)" + std::string(100000, '[') +
          "]}]}",
      items,
      head + nested + "]}"};
  for (const std::string& data : outsized) {
    Environment env = ReaderEnv(random);
    env.MaxDepth = 100000;
    parser p(Options{}, env);
    CheckRead(p.parseInterchange(data), env, data, nullptr, true);
  }
}

// A file in UTF-16 with its byte order mark.
std::string Utf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  // Each byte becomes one 16-bit unit with a zero half. ASCII text is carried over exactly, while
  // a multi-byte UTF-8 character turns into one unit per byte.
  for (char c : text) {
    if (little) {
      out.push_back(c);
      out.push_back('\0');
    } else {
      out.push_back('\0');
      out.push_back(c);
    }
  }
  return out;
}

// Read answers exactly one of a source and a refusal; a source holds a read
// document of its format.
void CheckWhole(const std::variant<Source, Refusal>& read,
                const Options& options, int* sources) {
  ASSERT_FALSE(read.valueless_by_exception());
  // Once a refusal is ruled out, and a valueless variant before it, the std::get below cannot
  // throw.
  if (const Refusal* r = std::get_if<Refusal>(&read)) {
    EXPECT_EQ(RefusalCodes().count(r->Reason), 1u) << r->Reason;
    EXPECT_FALSE(r->Message.empty());
    return;
  }
  const Source& source = std::get<Source>(read);
  ASSERT_TRUE(source.Doc);
  // A file in which nothing was found must come back as a refusal, not as a source without items.
  EXPECT_FALSE(source.Doc->Roots.empty());
  EXPECT_GE(source.Doc->Counts->Items, 1);
  const std::string format = source.Format();
  EXPECT_TRUE(format == "csv" || format == "todoist" || format == "ics" ||
              format == "json" || format == "text")
      << format;
  // The format counts as detected exactly when the options left it empty; a declared format must
  // be kept as it was given.
  EXPECT_EQ(source.Detected, options.Format.empty());
  if (!options.Format.empty()) {
    EXPECT_EQ(format, options.Format);
  }
  // The token has the same length for every file, format and set of options.
  EXPECT_EQ(source.Token("s1.x").size(), 67u);
  // Reached only when no fatal check has returned earlier, so a source without a document is not
  // counted.
  ++*sources;
}

// One file of each format and the pieces its damage is made of.
struct base {
  std::string Format;
  std::string Data;
  std::vector<std::string> Extras;
};

const std::vector<base>& Bases() {
  // Built on first use, when the fixtures are read, and never freed, so no destructor runs at exit
  // while something might still refer to it.
  static const std::vector<base>* bases = new std::vector<base>{
      {"csv",
       "Title,Notes,Due,Tags\nPay rent,\"bank\ntransfer\",05/06/2024,\"a,b\"\n"
       "Call,,tomorrow,x\n",
       {"Title", "\"\"\"", ",,,,", "2024-02-30"}},
      {"todoist",
       Fixture("todoist_current.csv"),
       {"task,", "section,", "every! monday", "99999999999999999999"}},
      {"ics", CalendarBase(), CalendarExtras()},
      {"json", InterchangeBase(), InterchangeExtras()},
      {"text",
       Fixture("taskpaper.txt"),
       {"- [ ] ", "@due(", "@repeat-rule(FREQ=DAILY)", "# "}},
  };
  return *bases;
}

TEST(Damaged, Read) {
  std::mt19937 random(3906);
  const std::vector<base>& bases = Bases();
  // The empty format appears twice, so two draws in seven leave detection to Read. A declared
  // format often does not match the data, which sends each reader files of another kind.
  const char* const declared[] = {"",    "",     "csv", "todoist",
                                  "ics", "json", "text"};
  int sources = 0;
  for (int round = 0; round < 3000; ++round) {
    const base& b = bases[round % bases.size()];
    std::string data = Mutated(random, b.Data, b.Extras);
    switch (random() % 8) {
      case 0:
        // Applied after the edits, so the whole damaged text is converted and the byte order mark
        // itself stays intact.
        data = Utf16(data, random() % 2 == 0);
        break;
      case 1:
        // A lone lead byte makes the text invalid UTF-8 unless a continuation byte happens to
        // follow it.
        data.insert(random() % (data.size() + 1), "\xC3");
        break;
      case 2:
        data.insert(0, "\xEF\xBB\xBF");
        break;
      default:
        break;
    }
    Options options;
    options.Format = declared[random() % std::size(declared)];
    // Every fourth round overrides the draw with the true format, so declared and matching reads
    // are well represented.
    if (round % 4 == 0) options.Format = b.Format;
    if (round % 11 == 0) options.DateOrder = "dmy";
    if (round % 13 == 0) options.Columns = {{"title", "Title"}};
    const Environment env = ReaderEnv(random);
    CheckWhole(Read(data, env, options), options, &sources);
  }
  // Checked before the part on sizes, which adds to the same counter and would hide a fall in
  // ordinary reads.
  EXPECT_GT(sources, 300);

  // At the size limit: padded, and the content repeated up to it, one byte
  // either side.
  for (const base& b : bases) {
    std::string padded = b.Data;
    padded.resize(8388608, '\n');
    // Whole copies are added until the limit is reached or passed, and the resize below cuts the
    // excess, often in the middle of an item. The loop needs non-empty data to end.
    std::string repeated;
    while (repeated.size() < 8388608) repeated += b.Data;
    for (std::string data : {padded, repeated}) {
      for (size_t size : {size_t{8388608}, size_t{8388609}}) {
        // The same string goes through both sizes: it is first cut or kept at 8388608 bytes and
        // then gains one line feed.
        data.resize(size, '\n');
        // Every size is read once with the format detected and once with it declared.
        for (const char* format : {"", b.Format.c_str()}) {
          Options options;
          options.Format = format;
          Environment env = ReaderEnv(random);
          CheckWhole(Read(data, env, options), options, &sources);
        }
      }
    }
  }
}

// Library records as damaged as a planning may meet them: parents missing
// or looping, closed and chained sections, proposals, import stamps of
// other files and containers.
std::vector<record::Record> DamagedLibrary(std::mt19937& random) {
  static const char* const titles[] = {
      "Inbox",  "Projects",          "Home", "Pay rent", "Call",   "inbox ",
      "Garden", "\xC3\xA9t\xC3\xA9", "Work", "Someday",  "- [ ] a"};
  static const char* const extras[] = {
      "",
      ",\"state\":\"DONE\",\"closed\":\"2024-01-01\"",
      ",\"state\":\"PROPOSED\"",
      ",\"chain\":null",
      ",\"flow\":{}",
      ",\"role\":\"project\"",
      ",\"body\":\"Imported [2024-01-01] from csv (source 0123456789abcdef) as "
      "a container, with its title only.\"",
      ",\"body\":\"Imported [2024-01-01] from text as a container, with its "
      "title only.\"",
      ",\"body\":\"Imported [2024-01-01] from json (source fedcba9876543210)."
      "\\nnotes\"",
      ",\"parent\":null",
      ",\"scheduled\":\"2024-02-02\"",
  };
  // Only twelve ids exist, "00000000" to "0000000b", so records with the same id, parents that are
  // missing and records under themselves or in loops come up often.
  auto id = [&random] { return absl::StrFormat("%08x", random() % 12); };
  std::string text =
      random() % 4 == 0 ? "" : "{\"type\":\"meta\",\"version\":2}\n";
  const int n = static_cast<int>(random() % 14);
  for (int i = 0; i < n; ++i) {
    const bool section = random() % 2 == 0;
    absl::StrAppend(&text, "{\"type\":\"", section ? "section" : "task",
                    "\",\"id\":\"", id(), "\"");
    if (random() % 3 != 0) absl::StrAppend(&text, ",\"parent\":\"", id(), "\"");
    absl::StrAppend(&text, ",\"title\":",
                    record::RawString(titles[random() % std::size(titles)]));
    if (!section) text += ",\"state\":\"TODO\"";
    // The extra can repeat a key written before it, such as a second "state" on a task or a null
    // "parent" after a real one.
    text += extras[random() % std::size(extras)];
    text += "}\n";
  }
  return record::Parse(text).Records;
}

// A plan keeps its invariants: one item per entry in ref order, one report
// per entry, counts that add up, and a proposal that writes as valid JSON.
void CheckPlan(const Plan& plan) {
  const Proposal& p = plan.Proposal;
  // Every entry of the plan needs its item, so the sizes are compared before anything else and a
  // mismatch ends the check.
  ASSERT_EQ(p.Items.size(), plan.Entries.size());
  int created = 0;
  int filled = 0;
  for (size_t i = 0; i < p.Items.size(); ++i) {
    const Item& item = p.Items[i];
    // Refs are the positions counted from 1 and written as text: the item at index 0 is "1".
    EXPECT_EQ(item.Ref, std::to_string(i + 1));
    const std::string& action = item.Outcome.Action;
    EXPECT_TRUE(action == "create" || action == "carry" || action == "fill" ||
                action == "skip")
        << action;
    // A carried item counts as created too, so WillCreate covers both actions; a skipped item is
    // in neither total.
    if (action == "create" || action == "carry") ++created;
    if (action == "fill") ++filled;
    if (item.Duplicate) {
      EXPECT_TRUE(item.Duplicate->Of == "library" ||
                  item.Duplicate->Of == "file");
    }
  }
  EXPECT_EQ(p.Counts.Items, static_cast<int>(p.Items.size()));
  EXPECT_EQ(p.Counts.WillCreate, created);
  EXPECT_EQ(p.Counts.WillFill, filled);
  EXPECT_EQ(p.Counts.Tasks + p.Counts.Projects, p.Counts.Items);
  jsonout::Writer w;
  p.JSON(w);
  EXPECT_TRUE(w.Err().ok()) << w.Err();
  EXPECT_TRUE(json::ValidUTF8(w.Bytes()));
}

TEST(Damaged, Plan) {
  std::mt19937 random(4213);
  const std::vector<base>& bases = Bases();
  // Each option mostly valid, now and then not.
  auto choose = [&random](const char* a, const char* b) -> std::string {
    switch (random() % 12) {
      case 0:
        return "x";
      case 1:
      case 2:
        return b;
      case 3:
        return a;
      default:
        return "";
    }
  };
  int plans = 0;
  for (int round = 0; round < 1500; ++round) {
    const base& b = bases[round % bases.size()];
    const std::string data = Mutated(random, b.Data, b.Extras);
    Options options;
    if (round % 3 == 0) options.Format = b.Format;
    if (random() % 6 == 0) {
      // Two of the fourteen possible ids, "0000000c" and "0000000d", are never in the damaged
      // library, so an unknown destination is certain to be met.
      options.Into = absl::StrFormat("%08x", random() % 14);
    }
    const std::variant<Source, Refusal> read =
        Read(data, ReaderEnv(random), options);
    const Source* source = std::get_if<Source>(&read);
    if (source == nullptr) continue;
    std::vector<record::Record> live = DamagedLibrary(random);
    const std::vector<record::Record> archive = DamagedLibrary(random);
    Selection selection;
    selection.Duplicates = choose("skip", "keep");
    selection.Completed = choose("include", "exclude");
    selection.Ancestors = choose("carry", "flat");
    if (random() % 3 == 0) {
      // Makes the selection present even if the loop below adds nothing, so an empty list of refs
      // is tried as well as none at all.
      selection.Refs.emplace();
      for (int k = static_cast<int>(random() % 4); k > 0; --k) {
        // Refs run from 1 to 6 and may repeat or go past the last item of a short file.
        selection.Refs->push_back(std::to_string(1 + random() % 6));
      }
    }
    // Planned, applied with fresh ids, and planned again over the result,
    // so that stamps, fills and duplicates of the first import are met.
    for (int pass = 0; pass < 2; ++pass) {
      std::variant<Plan, Refusal> planned =
          source->Plan(live, archive, "s1.x", selection);
      if (auto* refused = std::get_if<Refusal>(&planned)) {
        EXPECT_TRUE(RefusalCodes().contains(refused->Reason))
            << refused->Reason;
        // A refused plan leaves nothing to build, so the second pass is skipped as well.
        break;
      }
      const Plan& plan = std::get<Plan>(planned);
      CheckPlan(plan);
      ++plans;
      // The new ids start at "00000100", clear of the twelve that the damaged library draws from.
      int next = 0x100;
      auto built = plan.Build(
          live,
          [&next]() -> absl::StatusOr<std::string> {
            return absl::StrFormat("%08x", next++);
          },
          selection);
      // A plan that was accepted must also build: neither an error nor a refusal is allowed at
      // this point.
      ASSERT_TRUE(built.ok());
      ASSERT_TRUE(std::holds_alternative<Build>(*built));
      const Build& b2 = std::get<Build>(*built);
      // Each entry ends up in exactly one of the three lists, so none is lost or handled twice.
      EXPECT_EQ(b2.Created.size() + b2.Filled.size() + b2.Skipped.size(),
                plan.Entries.size());
      // The second pass plans the same source over these records, while the archive stays as it
      // was.
      live = b2.Records;
    }
  }
  EXPECT_GT(plans, 300);
}

}  // namespace
}  // namespace zorvil::importer::internal
