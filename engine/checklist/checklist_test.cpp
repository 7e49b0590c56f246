/*
 * Tests reading, writing and converting checklists, mostly through tables of literal JSON with the
 * exact errors or text expected. The Canonical tests compare it with Parse followed by Encode,
 * first on chosen cases and then on randomly edited text. They check that an accepted text comes
 * back byte for byte, while a refusal makes no claim about whether Parse would take the text. Each
 * test builds its own input, so the tests can run in any order.
 */
#include "checklist/checklist.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::checklist {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Parse of a one-element checklist gives these errors and nothing else.
TEST(ChecklistTest, ItemErrors) {
  // The rows pair a text with its full error list. The last one is valid and expects none: a note
  // may hold a line break where a title may not.
  const struct {
    const char* Text;
    std::vector<std::string> Errors;
  } cases[] = {
      {R"([{"heading":"Phase 1","done":false}])",
       {"checklist[0] is a heading or an entry, not both"}},
      {R"([{"title":"A","done":true,"cancelled":true}])",
       {"checklist[0] is done or cancelled, not both"}},
      {R"([{"title":"A","title":"B"}])", {"checklist[0] names title twice"}},
      {R"([{"title":null}])", {"checklist[0] title must not be blank"}},
      {R"([{"title":" \t"}])", {"checklist[0] title must not be blank"}},
      {R"([{"title":5}])", {"checklist[0] title must be text"}},
      {R"([{"title":"a\nb"}])", {"checklist[0] title must be one line"}},
      {R"([{"heading":"a\rb"}])", {"checklist[0] heading must be one line"}},
      {R"([{"note":"x"}])", {"checklist[0] needs a title or a heading"}},
      {R"([{"done":"yes","title":"A"}])",
       {"checklist[0] done must be true or false"}},
      {R"([{"cancelled":1,"title":"A"}])",
       {"checklist[0] cancelled must be true or false"}},
      {R"([{"title":"A","note":""}])", {"checklist[0] note must not be blank"}},
      {R"(["x"])", {"checklist[0] must be an object"}},
      {R"([{"title":"A"}, 3])", {"checklist[1] must be an object"}},
      {R"({})", {"checklist must be an array"}},
      {R"("x")", {"checklist must be an array"}},
      {R"([{"title":"A"})", {"checklist must be an array"}},
      {R"([{"title":"A","note":"x\ny"},{"heading":"H"}])", {}},
  };
  for (const auto& c : cases) {
    // Whole lists are compared, so a second error for the same item fails the row too. This pins
    // the rule that {"title":null} is blank and not also missing.
    EXPECT_EQ(Parse(c.Text).Errors, c.Errors) << c.Text;
  }
}

TEST(ChecklistTest, NothingIsNoChecklist) {
  // The spaces around null and inside the brackets show that white space does not turn nothing
  // into something.
  for (const char* text : {"", " null ", "[]", "[ ]"}) {
    const Parsed p = Parse(text);
    EXPECT_THAT(p.Items, IsEmpty()) << text;
    EXPECT_THAT(p.Errors, IsEmpty()) << text;
    EXPECT_EQ(Encode(p.Items), "") << text;
  }
}

TEST(ChecklistTest, EncodeIsCanonical) {
  const struct {
    const char* Text;
    const char* Want;
  } cases[] = {
      {R"([{"title":"Buy milk","done":false}])", R"([{"title":"Buy milk"}])"},
      {R"([{"done":true,"title":"A"}])", R"([{"title":"A","done":true}])"},
      {R"([ {"note":"n", "cancelled":true, "title":"A"} , {"heading":"H"} ])",
       R"([{"title":"A","cancelled":true,"note":"n"},{"heading":"H"}])"},
      {R"([{"title":"A","colour":"red","z":[1, 2]}])",
       R"([{"title":"A","colour":"red","z":[1, 2]}])"},
      {R"([{"title":"a\"<b>&\u00e9"}])", "[{\"title\":\"a\\\"<b>&\xc3\xa9\"}]"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.Text);
    EXPECT_THAT(p.Errors, IsEmpty()) << c.Text;
    EXPECT_EQ(Encode(p.Items), c.Want) << c.Text;
  }
}

TEST(ChecklistTest, UnknownKeysWarnAndStay) {
  const Parsed p = Parse(R"([{"title":"A","colour":"red"}])");
  EXPECT_THAT(p.Errors, IsEmpty());
  EXPECT_THAT(p.Warnings,
              ElementsAre("checklist[0] has unknown key \"colour\""));
  // An assertion is needed here because the next line indexes the first item.
  ASSERT_EQ(p.Items.size(), 1u);
  EXPECT_EQ(p.Items[0].Extra.size(), 1u);
}

TEST(ChecklistTest, Limits) {
  // The title goes into the JSON unescaped, so it must not contain quotes, backslashes or control
  // characters.
  const auto entry = [](const std::string& title) {
    return "{\"title\":\"" + title + "\"}";
  };
  EXPECT_THAT(Parse("[" + entry(std::string(1000, 'a')) + "]").Errors,
              IsEmpty());
  EXPECT_THAT(Parse("[" + entry(std::string(1001, 'a')) + "]").Errors,
              ElementsAre("checklist[0] title exceeds 1000 bytes"));
  std::string note;
  // Each round adds nine characters and an escaped line break: 11 bytes of JSON but 10 decoded.
  // The spelling is thus 11000 bytes and still passes, which shows that the limit applies after
  // decoding; one more "x" makes 10001 and fails.
  for (int i = 0; i < 1000; ++i) note += "line word\\n";  // 10000 bytes decoded
  EXPECT_THAT(Parse("[{\"title\":\"A\",\"note\":\"" + note + "\"}]").Errors,
              IsEmpty());
  EXPECT_THAT(Parse("[{\"title\":\"A\",\"note\":\"x" + note + "\"}]").Errors,
              ElementsAre("checklist[0] note exceeds 10000 bytes"));

  std::string many = "[";
  // Item 0 gets no comma in front. 501 items is the smallest count over the limit.
  for (int i = 0; i < 501; ++i) many += (i ? "," : "") + entry("t");
  many += "]";
  const Parsed p = Parse(many);
  EXPECT_THAT(p.Errors, ElementsAre("checklist has 501 items (maximum 500)"));
  // The items beyond the limit are reported, not cut off.
  EXPECT_EQ(p.Items.size(), 501u);
}

TEST(ChecklistTest, FromBody) {
  FromBodyResult r = FromBody("Intro\n- [ ] a\n- [x] b\nOutro");
  ASSERT_TRUE(r.OK);
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(r.Items[0].Title, "a");
  EXPECT_FALSE(r.Items[0].Done);
  EXPECT_EQ(r.Items[1].Title, "b");
  EXPECT_TRUE(r.Items[1].Done);
  EXPECT_EQ(r.Body, "Intro\nOutro");

  // CR LF bodies: titles lose their CR, the rest keeps the body's last CR
  // only when the body had one.
  r = FromBody("Intro\r\n- [X] c\r\n");
  ASSERT_TRUE(r.OK);
  ASSERT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0].Title, "c");
  EXPECT_TRUE(r.Items[0].Done);
  // The line after the final break is empty and kept, so "Intro\r" is joined to it with a line
  // break and the body ends in CR LF as before.
  EXPECT_EQ(r.Body, "Intro\r\n");
  r = FromBody("Intro\r\n- [ ] c");
  EXPECT_EQ(r.Body, "Intro");

  // None of these holds a check line. The first and third contain "- [" and so get past the quick
  // search in FromBody; the second returns there.
  for (const char* body : {"- [] a", "no checks", "- [y] a\n-[ ] b"}) {
    r = FromBody(body);
    EXPECT_TRUE(r.OK) << body;
    EXPECT_THAT(r.Items, IsEmpty()) << body;
    EXPECT_EQ(r.Body, body);
  }
  // The first check line has a single space as its title, which is blank. The valid "ok" beside it
  // is not moved either, and the body comes back whole.
  r = FromBody("x\n- [ ]  \n- [ ] ok");
  EXPECT_FALSE(r.OK);
  EXPECT_THAT(r.Items, IsEmpty());
  EXPECT_EQ(r.Body, "x\n- [ ]  \n- [ ] ok");
  // One byte over the title limit refuses the move; FromBody does not shorten as FromTitles does.
  r = FromBody("- [ ] " + std::string(1001, 'a'));
  EXPECT_FALSE(r.OK);
}

TEST(ChecklistTest, FromTitles) {
  std::vector<std::string> titles = {" ", "", "a "};
  for (int i = 0; i < 600; ++i) titles.push_back("t");
  std::vector<Item> items = FromTitles(titles);
  // Of the 603 titles two are blank, which leaves 601 usable ones, and the first 500 are kept.
  // Blank titles do not use up places.
  ASSERT_EQ(items.size(), 500u);
  // The trailing space shows that trimming decides what is blank but does not change the title.
  EXPECT_EQ(items[0].Title, "a ");
  EXPECT_FALSE(items[0].Done);

  // 999 ASCII bytes then é: the cut leaves half a character, which goes.
  items = FromTitles({std::string(999, 'a') + "\xc3\xa9" + "zzz"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Title, std::string(999, 'a'));
  items = FromTitles({std::string(1200, 'b')});
  EXPECT_EQ(items[0].Title, std::string(1000, 'b'));
}

}  // namespace
}  // namespace zorvil::checklist

namespace zorvil::checklist {
namespace {

// Canonical() may only say yes where the long way gives back the same
// text, and should say yes for what Encode writes.
TEST(ChecklistTest, CanonicalAgreesWithParseAndEncode) {
  const std::string long_title(kMaxTextBytes, 'x');
  const std::string long_note(kMaxNoteBytes, 'n');
  struct Case {
    std::string Text;
    bool Canonical;
  };
  const std::vector<Case> cases = {
      {R"([{"heading":"Steps"},{"title":"one","done":true},{"title":"two","note":"a\nb"}])",
       true},
      {R"([{"title":"both","done":true,"cancelled":true}])", true},
      {R"([{"title":"caf\u00e9 \" \\ é"}])",
       false},  // \u00e9 is not written so
      {R"([{"title":"café \" \\"}])", true},
      {R"([{"title":"\""}])", true},
      {"[{\"title\":\"" + long_title + "\"}]", true},
      {"[{\"title\":\"" + long_title + "x\"}]", false},
      {"[{\"title\":\"t\",\"note\":\"" + long_note + "\"}]", true},
      {"[{\"title\":\"t\",\"note\":\"" + long_note + "n\"}]", false},
      // Blank, multi-line or missing texts, and anything out of order.
      {R"([{"title":"   "}])", false},
      {R"([{"title":"é"}])", false},  // not judged: the long way decides
      {R"([{"title":"\t"}])", false},
      {R"([{"title":"a\nb"}])", false},
      {R"([{"heading":"a\rb"}])", false},
      {R"([{"title":"t","note":" "}])", false},
      {R"([{"title":"t","done":false}])", false},
      {R"([{"done":true,"title":"t"}])", false},
      {R"([{"title":"t","note":"n","done":true}])", false},
      {R"([{"title":"t","extra":1}])", false},
      {R"([{"heading":"h","title":"t"}])", false},
      {R"([{"title":null}])", false},
      {R"([{"title":"t"} ])", false},
      {R"( [{"title":"t"}])", false},
      {R"([{"title":"t"},])", false},
      {R"([{"title":"t"}{"title":"u"}])", false},
      {R"([{"title":"t\u0001"}])", true},
      {R"([{"title":"t\u000a"}])", false},
      {R"([{"title":"t\/"}])", false},
      {"[]", false},
      {"null", false},
      {"", false},
      {"[{\"title\":\"\xff\"}]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Canonical(c.Text), c.Canonical);
    // Rows expecting false stop here, because Parse may well accept them: a title of "é" is valid
    // but goes the long way.
    if (c.Canonical) {
      const Parsed parsed = Parse(c.Text);
      EXPECT_FALSE(parsed.Items.empty());
      EXPECT_EQ(Encode(parsed.Items), c.Text);
    }
  }
}

// Random edits of written checklists: whatever Canonical() accepts, the
// long way gives back unchanged.
TEST(ChecklistTest, CanonicalNeverAcceptsWhatEncodeWouldChange) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(11);
  const std::string seeds[] = {
      R"([{"heading":"Steps"},{"title":"one","done":true},{"title":"two","cancelled":true,"note":"a\nb"}])",
      R"([{"title":"x \" y","done":true,"cancelled":true,"note":"\\"}])",
  };
  // Edits pick single bytes, so in UTF-8 source é counts as two and an edit may insert half a
  // character. The rest is JSON syntax and letters that can form escapes or literals.
  const std::string alphabet = "\"\\ ,:{}[]nrtu0aeé\t";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 2];
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      // The position may equal the size, which suits an insertion at the end; erasing and
      // replacing check for it and then do nothing.
      const size_t at = random() % (text.size() + 1);
      const std::string piece(1, alphabet[random() % alphabet.size()]);
      switch (random() % 3) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text.replace(at, 1, piece);
      }
    }
    size_t items = 0;
    // A refusal is no failure here, since it leaves the decision to Parse.
    if (!Canonical(text, &items)) continue;
    ++accepted;
    const Parsed parsed = Parse(text);
    ASSERT_FALSE(parsed.Items.empty()) << text;
    ASSERT_EQ(items, parsed.Items.size()) << text;
    ASSERT_EQ(Encode(parsed.Items), text);
  }
  // Without this the test would also pass if Canonical refused everything, because no assertion in
  // the loop would run.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace zorvil::checklist
