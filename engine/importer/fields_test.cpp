/*
 * Checks how imported text is cleaned and how a node's setters store it. The first tests call the
 * text functions directly with a scratch buffer; the later ones feed a node through its title,
 * note, tag and link setters and then compare the stored fields. What a setter alters or leaves
 * out is expected in the node's Losses or, for a title with nothing visible, also in Warnings, and
 * several tests expect an empty Losses to show that harmless changes go unreported. Order matters
 * within a test, since calls on one node add to the same lists.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kZWSP[] = "\xE2\x80\x8B";  // U+200B, hidden
const char kZWJ[] = "\xE2\x80\x8D";   // U+200D, kept in titles
const char kNBSP[] = "\xC2\xA0";

// Reduces losses to their codes, so a test can check which ones were recorded, and in what order,
// without repeating their texts.
std::vector<std::string> Codes(const std::vector<Loss>& losses) {
  std::vector<std::string> out;
  for (const Loss& l : losses) out.push_back(l.Code);
  return out;
}

// In the byte strings a literal is split where a hex escape is followed by a letter such as b,
// because the escape would otherwise take that letter in as a further hex digit. Line breaks and
// tabs become spaces without setting a flag; with KeepNewlines, U+2028 becomes a line feed, but a
// tab or CR still becomes a space. An invalid byte turns into U+FFFD and sets no flag either.
TEST(Clean, MapsCharacterByCharacter) {
  struct Case {
    std::string In;
    bool KeepNewlines, KeepHidden;
    std::string Want;
    bool Control, Hidden;
  } cases[] = {
      {"plain text", false, false, "plain text", false, false},
      {"a\tb\nc\rd", false, false, "a b c d", false, false},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       false, false, "a b c", false, false},
      {"a\xE2\x80\xA8"
       "b\nc",
       true, false, "a\nb\nc", false, false},
      {"a\tb\rc", true, false, "a b c", false, false},
      {"a\x07"
       "b\x0B"
       "c\x7F"
       "d\xC2\x85",
       false, false, "abcd", true, false},
      {std::string("a") + kZWSP + "b" + kZWJ, false, false,
       std::string("ab") + kZWJ, false, true},
      {std::string("a") + kZWSP + "b", false, true,
       std::string("a") + kZWSP + "b", false, false},
      {"\xEF\xBB\xBF"
       "x\xE2\x80\xAE",
       false, false, "x", false, true},
      {"a\xFF"
       "b",
       false, false,
       "a\xEF\xBF\xBD"
       "b",
       false, false},
  };
  for (const Case& c : cases) {
    // The returned text may be a view of c.In or of scratch, so both have to outlive the checks
    // below.
    std::string scratch;
    const cleaned got = clean(c.In, c.KeepNewlines, c.KeepHidden, scratch);
    EXPECT_EQ(got.Text, c.Want) << c.In;
    EXPECT_EQ(got.HadControl, c.Control) << c.In;
    EXPECT_EQ(got.HadHidden, c.Hidden) << c.In;
  }
}

// Comparing data pointers shows that the result is a view of the input itself and not an equal
// copy in scratch. The accented letter at the end shows that non-ASCII text alone does not force a
// copy.
TEST(Clean, UnchangedTextIsNotCopied) {
  const std::string text = "nothing to change here \xC3\xA9";
  std::string scratch;
  EXPECT_EQ(clean(text, false, false, scratch).Text.data(), text.data());
  EXPECT_EQ(oneLine(text, scratch).data(), text.data());
  EXPECT_EQ(matchable(text, scratch).data(), text.data());
}

TEST(OneLine, TrimsAndJoinsRuns) {
  std::string scratch;
  // No-break spaces are trimmed at the ends, a mixed run of space, tab and line feed shrinks to
  // one space, and a form feed separates words just as a space does.
  EXPECT_EQ(oneLine(std::string(kNBSP) + " a \t\n b\fc\r  d " + kNBSP, scratch),
            "a b c d");
  // A vertical tab is no line white space; U+3000 inside stays.
  EXPECT_EQ(oneLine("a\vb\xE3\x80\x80"
                    "c",
                    scratch),
            "a\vb\xE3\x80\x80"
            "c");
}

TEST(NormalTitle, MatchingForm) {
  // The tab and the joiner vanish without leaving a space, so the first two words run together,
  // while the two spaces before the last word shrink to one.
  EXPECT_EQ(normalTitle(std::string("  Buy\tMILK") + kZWJ + "  Now "),
            "buymilk now");
  EXPECT_EQ(normalTitle("\xC3\x89T\xC3\x89 \xE1\xBA\x9E"),
            "\xC3\xA9t\xC3\xA9 \xC3\x9F");  // ÉTÉ ẞ -> été ß
}

TEST(SetTitle, CleansAndReports) {
  node item(nullptr, 4);
  item.setTitle("  Call\tthe\nbank  ");
  EXPECT_EQ(item.Title, "Call the bank");
  EXPECT_THAT(item.Losses, IsEmpty());

  node bell(nullptr, 4);
  // The reported value is trimmed but still holds the control character, so it shows what was
  // removed.
  bell.setTitle(" Ring\x07 bell ");
  EXPECT_EQ(bell.Title, "Ring bell");
  EXPECT_THAT(bell.Losses,
              ElementsAre(Loss{"control_characters", "title", "Ring\x07 bell",
                               "changed",
                               "control characters were removed from the "
                               "title",
                               0}));

  // The joiner stays in the stored title but is dropped from the matching form, so titles that
  // differ in it alone still match.
  node joined(nullptr, 4);
  joined.setTitle(std::string("a") + kZWJ + "b");
  EXPECT_EQ(joined.Title, std::string("a") + kZWJ + "b");
  EXPECT_THAT(joined.Losses, IsEmpty());
  EXPECT_EQ(normalTitle(joined.Title), "ab");

  node both(nullptr, 2);
  // One title can give two losses, the control characters first. The invalid byte adds none of its
  // own and is absent from the reported value.
  both.setTitle(std::string("x\x01") + kZWSP + "\xFF");
  EXPECT_THAT(Codes(both.Losses),
              ElementsAre("control_characters", "hidden_characters"));
  EXPECT_EQ(both.Losses[0].Value, std::string("x\x01") + kZWSP);
  EXPECT_EQ(both.Losses[1].Reason,
            "characters that cannot be seen (zero-width, or setting the "
            "direction of text) were removed from the title");
}

TEST(SetTitle, NothingVisibleIsUntitled) {
  node item(nullptr, 6);
  // Removing the two zero-width spaces leaves nothing, so the item gets both a loss for the
  // removal and a warning for the substituted title. The 6 given to the constructor comes back as
  // the warning's last field.
  item.setTitle(std::string(kZWSP) + kZWSP);
  EXPECT_EQ(item.Title, "Untitled");
  EXPECT_THAT(Codes(item.Losses), ElementsAre("hidden_characters"));
  EXPECT_THAT(item.Warnings,
              ElementsAre(Warning{"untitled",
                                  "the source has no title for this item; it "
                                  "is imported as \"Untitled\"",
                                  "title", "", 6}));
}

TEST(AddNotes, LineEndsTabsAndControls) {
  node item;
  // Outer line feeds go, and CRLF and a lone CR become LF. The tab becomes a fixed four spaces:
  // after the five letters before it, a tab stop at column 8 would have given three. Zero-width
  // characters stay in notes.
  item.addNotes("\n\none\r\ntwo\rthree\tx" + std::string(kZWSP) + "\n\n");
  EXPECT_THAT(item.Notes,
              ElementsAre("one\ntwo\nthree    x" + std::string(kZWSP)));
  EXPECT_THAT(item.Losses, IsEmpty());

  // Indentation of the first line survives. The form feed and the vertical tab are dropped without
  // leaving a space, and the loss carries a fixed phrase instead of the note's text.
  item.addNotes("  indented\fpage\v\n");
  EXPECT_EQ(item.Notes.back(), "  indentedpage");
  EXPECT_THAT(item.Losses,
              ElementsAre(Loss{"control_characters", "notes",
                               "control characters", "changed",
                               "control characters were removed from the "
                               "notes",
                               0}));

  // Blank or empty notes add no entry, so the two from above remain.
  item.addNotes("\r\n  \t \n");
  item.addNotes("");
  EXPECT_EQ(item.Notes.size(), 2u);
}

TEST(EachPart, EveryPieceInOrder) {
  std::vector<std::string> got;
  // Each character of the second argument is a separator by itself. Empty pieces are delivered
  // too: the double semicolon gives one, the final bar another, and empty input gives a single
  // empty piece.
  eachPart("a,b;;c|", ",;|", [&](std::string_view p) { got.emplace_back(p); });
  EXPECT_THAT(got, ElementsAre("a", "b", "", "c", ""));
  got.clear();
  eachPart("", ",", [&](std::string_view p) { got.emplace_back(p); });
  EXPECT_THAT(got, ElementsAre(""));
}

// Nine calls leave four tags and three losses. The reserved word is matched with its case, so
// "Defer" passes and "defer" is dropped. A lone @ or #, a blank and a repeated tag vanish without
// a loss.
TEST(AddTag, Rules) {
  node item;
  item.addTag("tags", " #two  words ");
  item.addTag("tags", "plain");
  item.addTag("tags", "Defer");
  item.addTag("tags", "defer");
  item.addTag("tags", "@");
  item.addTag("tags", "#");
  item.addTag("tags", "  ");
  item.addTag("tags", "plain");
  item.addTag("tags", std::string("in") + kZWSP + "visible");
  EXPECT_THAT(item.Tags,
              ElementsAre("two-words", "plain", "Defer", "invisible"));
  ASSERT_EQ(item.Losses.size(), 3u);
  EXPECT_EQ(item.Losses[0],
            (Loss{"tag_changed", "tags", " #two  words ", "changed",
                  "a tag is one word: spaces become hyphens, and a leading # "
                  "and characters that cannot be seen are removed",
                  0}));
  EXPECT_EQ(item.Losses[1],
            (Loss{"reserved_tag", "tags", "defer", "dropped",
                  "\"defer\" is the tag that puts a task on hold; importing "
                  "it would hide the task",
                  0}));
  EXPECT_EQ(item.Losses[2].Code, "tag_changed");
}

TEST(AddTag, FiftyAtMost) {
  node item;
  for (int i = 0; i < 50; ++i)
    item.addTag("CATEGORIES", "t" + std::to_string(i));
  item.addTag("CATEGORIES", "t7");  // held: nothing
  EXPECT_THAT(item.Losses, IsEmpty());
  // The limit applies to distinct tags, so this 51st one is the first to be dropped and reported.
  item.addTag("CATEGORIES", "t50");
  EXPECT_EQ(item.Tags.size(), 50u);
  EXPECT_THAT(item.Losses,
              ElementsAre(Loss{"too_many_tags", "CATEGORIES", "t50", "dropped",
                               "an imported task keeps at most 50 tags", 0}));
}

TEST(AddTag, NothingOnceTheReadIsRefused) {
  budget counts;
  // A refusal in the shared budget turns the setter into a no-op, so a reader can finish its
  // current line before it looks at the refusal.
  counts.Refusal = Refusal{"too_deep", "m", 1};
  node item(&counts, 1);
  item.addTag("tags", "a");
  EXPECT_THAT(item.Tags, IsEmpty());
}

TEST(AddLink, Rules) {
  node item;
  item.addLink("URL", "  https://a.example/x ", "  Site\tname ");
  item.addLink("URL", "https://a.example/x", "other");  // same address
  item.addLink("URL", "HTTPS://b.example", "");
  // A label of 201 characters is dropped without a loss, while its address stays as a link.
  item.addLink("URL", "https://c.example", std::string(201, 'l'));
  item.addLink("URL", "   ", "x");
  // An address that cannot be a link moves to the notes, and its label is not carried along.
  item.addLink("URL", "ftp://files.example/f", "label");
  // The scheme is accepted but there is no host before the port, so this one ends up as a note as
  // well.
  item.addLink("URL", "http://:8080/", "");
  EXPECT_THAT(item.Links,
              ElementsAre(links::FormalLink{"https://a.example/x", "Site name"},
                          links::FormalLink{"HTTPS://b.example", ""},
                          links::FormalLink{"https://c.example", ""}));
  EXPECT_THAT(item.Notes,
              ElementsAre("ftp://files.example/f", "http://:8080/"));
  ASSERT_EQ(item.Losses.size(), 2u);
  EXPECT_EQ(item.Losses[0],
            (Loss{"link_as_text", "URL", "ftp://files.example/f", "changed",
                  "only http and https addresses are kept as links; this one "
                  "is kept in the notes as text",
                  0}));
}

TEST(AddLink, FiftyAtMost) {
  node item;
  for (int i = 0; i < 50; ++i) {
    item.addLink("links", "https://e.example/" + std::to_string(i), "");
  }
  // The address beyond the limit is kept as a note, again without its label, and the list of links
  // stays at 50.
  item.addLink("links", "https://e.example/50", "fifty");
  EXPECT_EQ(item.Links.size(), 50u);
  EXPECT_THAT(item.Notes, ElementsAre("https://e.example/50"));
  EXPECT_THAT(item.Losses,
              ElementsAre(Loss{"too_many_links", "links",
                               "https://e.example/50", "changed",
                               "a task holds at most 50 links; this one is "
                               "kept in the notes as text",
                               0}));
}

}  // namespace
}  // namespace zorvil::importer::internal
