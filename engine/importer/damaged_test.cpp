// Damaged input, made at random from a fixed seed: every routine that reads
// a file's text must end, keep its invariants and never read out of bounds.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "json/text.h"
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
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  const size_t n = length(random);
  for (size_t i = 0; i < n; ++i) {
    if (random() % 8 == 0) {
      out.push_back(static_cast<char>(byte(random)));
    } else {
      out += pieces[pick(random)];
    }
  }
  return out;
}

bool HasControl(std::string_view s) {
  while (!s.empty()) {
    const rune r = nextRune(s);
    if (r.value < 0x20 || (r.value >= 0x7F && r.value <= 0x9F)) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

TEST(Damaged, Rows) {
  std::mt19937 random(38);
  for (int round = 0; round < 20000; ++round) {
    const std::string data = Damaged(random, 64);
    const char delimiter = round % 3 == 0 ? ';' : ',';
    newRowsResult made = newRows(data, delimiter);
    if (made.refusal) continue;
    int last_line = 0;
    for (int guard = 0;; ++guard) {
      ASSERT_LT(guard, 1000) << "no end";
      rowReader::row r = made.rows->next();
      if (!r.ok) {
        if (r.refusal) {
          EXPECT_EQ(r.refusal->Reason, "malformed_source");
          EXPECT_GT(r.refusal->Line, last_line);
        }
        EXPECT_FALSE(made.rows->next().ok);
        break;
      }
      EXPECT_GT(r.line, last_line);
      last_line = r.line;
      size_t bytes = 0;
      for (std::string_view f : *r.fields) bytes += f.size();
      EXPECT_LE(bytes, data.size());
    }
  }
}

TEST(Damaged, RowLimitsOnLongInput) {
  std::mt19937 random(381);
  for (int round = 0; round < 200; ++round) {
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
    EXPECT_EQ(title, json::TrimUnicodeSpace(title));
    const std::string normal = normalTitle(text);
    EXPECT_TRUE(json::ValidUTF8(normal)) << text;
    EXPECT_FALSE(HasControl(normal)) << text;

    node item;
    item.setTitle(text);
    EXPECT_FALSE(item.title.empty());
    item.addNotes(text);
    for (const std::string& note : item.notes) {
      EXPECT_TRUE(json::ValidUTF8(note));
      for (char c : note) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
      }
    }
    eachPart(text, ",;|",
             [&](std::string_view part) { item.addTag("tags", part); });
    for (const std::string& tag : item.tags) {
      EXPECT_FALSE(tag.empty());
      EXPECT_NE(tag, "defer");
      EXPECT_FALSE(HasControl(tag));
    }
    item.addLink("url", "https://x.example/" + text, text);
    item.addLink("url", text, text);
    for (const Loss& loss : item.losses) {
      EXPECT_LE(loss.Value.size(), kMaxNoticeBytes + 40);
    }
  }
}

TEST(Damaged, Dates) {
  std::mt19937 random(3802);
  Options options;
  Environment env;
  env.Today = temporal::Date{2025, 1, 31};
  env.Timezone = "Europe/Berlin";
  for (int round = 0; round < 20000; ++round) {
    options.DateOrder = round % 2 == 0 ? "dmy" : "";
    parser p(options, env);
    node item(p.counts.get(), 1);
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
    if (random() % 2 == 0) text = Damaged(random, 30);
    std::optional<When> when = p.readDate(item, "due", text);
    p.zone(item, "tz", when, Damaged(random, 8));
    when = p.settle(item, "due", text, when);
    if (when) {
      const std::optional<temporal::Date> date =
          temporal::ParseDate(when->Date);
      ASSERT_TRUE(date) << text;
      EXPECT_GE(date->Year, 1900) << text;
      EXPECT_TRUE(when->Time.empty() || temporal::ValidLocal(when->Time))
          << text;
      EXPECT_TRUE(when->Timezone.empty() || !when->Time.empty()) << text;
    }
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
    const size_t n = random() % 12;
    for (size_t i = 0; i < n; ++i) {
      text += random() % 6 == 0 ? Damaged(random, 3)
                                : parts[random() % std::size(parts)];
    }
    absl::StatusOr<rule> parsed = parseRRule(text);
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.status().message().empty());
      continue;
    }
    const rule::conversion c = parsed->cookie();
    EXPECT_NE(c.text.empty(), c.reason.empty()) << text;
    parser p(Options{}, env);
    node item(p.counts.get(), 1);
    item.due = When{random() % 2 ? "2025-01-31" : "1990-02-28", "", ""};
    std::vector<rule> rules{*parsed};
    if (random() % 4 == 0) rules.push_back(*parsed);
    p.applyRules(item, "RRULE", rules, static_cast<int>(random() % 2));
    if (item.recur) {
      EXPECT_TRUE(recur::Cookie(item.recur->cookie)) << text;
      EXPECT_EQ(item.recur->next.size(), 3u) << text;
    } else {
      EXPECT_FALSE(item.losses.empty()) << text;
    }
  }
}

}  // namespace
}  // namespace zorvil::importer::internal
