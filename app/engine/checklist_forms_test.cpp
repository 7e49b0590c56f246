/*
 * Pins the exact JSON and text that the checklist forms give for small hand-written items. Items
 * are parsed from JSON through ChecklistItem::fromJson, so absent, false and empty members reach
 * the forms just as a stored item brings them, and a helper wraps them in a task with fixed id,
 * title and state. Each result is then compared with a literal, spaces and line breaks included.
 */
#include "engine/checklist_forms.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// A key that is not modelled lands in `extra`, so a case sets up an extra member just by naming
// it.
ChecklistItem read(const char* json) {
  return ChecklistItem::fromJson(Json::parse(json));
}

// The checklist is present even when it is empty; a test that needs a task without one resets the
// optional itself.
Item task(std::vector<ChecklistItem> checklist,
          std::vector<std::string> body = {}) {
  Item item;
  item.id = "0a1b2c3d";
  item.title = "T";
  item.state = "TODO";
  item.body = std::move(body);
  item.checklist = std::move(checklist);
  return item;
}

TEST(ChecklistForms, EngineFormKeepsExtrasAndDropsWhatTheEngineRefuses) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: a detour through
  // double would give ...992.
  const ChecklistItem entry =
      read(R"({"title":"a","done":true,"cancelled":true,"n":9007199254740993,)"
           R"("x":null,"extra":{"y":[1,{"z":false}]}})");
  const nlohmann::ordered_json form = jsonDictionary(entry);
  // Compared as plain Json, which sorts its keys, so the order of the members is not checked here.
  EXPECT_EQ(Json(form), Json::parse(R"({"title":"a","done":true,)"
                                    R"("n":9007199254740993,"x":null,)"
                                    R"("y":[1,{"z":false}]})"));
  // Json compares an integer with a floating number as doubles, so the check above would pass a
  // rounded value; the written text shows every digit.
  EXPECT_NE(core::writeJson(form).find("9007199254740993"), std::string::npos);

  // In the last case the item has no modelled "done", so the extra one stays while the extra
  // "title" gives way.
  const struct {
    const char* item;
    const char* form;
  } cases[] = {
      {R"({"heading":"H","title":"t","done":true,"note":"n"})",
       R"({"heading":"H"})"},
      {R"({"heading":"","k":1})", R"({"heading":"","k":1})"},
      {R"({})", R"({"title":""})"},
      {R"({"title":"t","done":false,"cancelled":true,"note":""})",
       R"({"title":"t","cancelled":true})"},
      {R"({"title":"t","note":" a\n"})", R"({"title":"t","note":" a\n"})"},
      // The modelled keys win over extra members of the same name.
      {R"({"extra":{"title":"old","done":"x"},"title":"new"})",
       R"({"title":"new","done":"x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(jsonDictionary(read(c.item))), Json::parse(c.form))
        << c.item;
  }
  EXPECT_EQ(
      Json(jsonObjects({read(R"({"title":"a"})"), read(R"({"heading":"b"})")})),
      Json::parse(R"([{"title":"a"},{"heading":"b"}])"));
  // No items must give [], not null.
  EXPECT_EQ(Json(jsonObjects({})), Json::array());
}

TEST(ChecklistForms, MarkdownOfATaskAndItsChecklist) {
  // The capture line goes because its stamp equals `created`. The note of "t" sits four spaces in,
  // two for the checklist and two for the note, and its blank line keeps them.
  Item cancelled = task({read(R"({"heading":"H","note":"hidden"})"),
                         read(R"({"title":"t","note":"a\n\nb"})")},
                        {"Captured [2026-03-01T09:00:00Z].", "line"});
  // Only a done task is ticked, so a cancelled one still starts with "- [ ] ".
  cancelled.state = "CANCELLED";
  cancelled.created = "2026-03-01T09:00:00Z";
  EXPECT_EQ(markdownText(cancelled),
            "- [ ] T\nline\n  ## H\n  - [ ] t\n    a\n    \n    b");

  Item done = task({});
  done.state = "DONE";
  done.checklist.reset();
  EXPECT_EQ(markdownText(done), "- [x] T");

  EXPECT_EQ(markdownLines({read(R"({"done":true,"cancelled":true})"),
                           read(R"({"title":"c","cancelled":true,"note":""})"),
                           read(R"({"title":"d","done":false})")}),
            (std::vector<std::string>{"- [x] ", "- [-] c", "- [ ] d"}));
}

TEST(ChecklistForms, SplitsTickedAndOpenLinesOutOfText) {
  // The "- [-] " mark that markdownLines writes is not read back: such a line stays in the text.
  const ChecklistSplit split = splitChecklistLines("- [-] x\n## h\n- [X] y\nz");
  ASSERT_EQ(split.entries.size(), 1u);
  EXPECT_EQ(split.entries[0].title, "y");
  EXPECT_EQ(split.entries[0].done, true);
  EXPECT_EQ(split.rest, "- [-] x\n## h\nz");

  // The mark needs its trailing space, so the last line stays. The empty first line stays too and
  // gives `rest` its leading "\n".
  const ChecklistSplit open = splitChecklistLines("\n- [ ]  a \n- [x] \n- [ ]");
  ASSERT_EQ(open.entries.size(), 2u);
  // An open line leaves `done` absent rather than false, and the two compare unequal.
  EXPECT_EQ(open.entries[0], read(R"({"title":" a "})"));
  EXPECT_EQ(open.entries[1], read(R"({"title":"","done":true})"));
  EXPECT_EQ(open.rest, "\n- [ ]");
  EXPECT_EQ(splitChecklistLines("").rest, "");
}

TEST(ChecklistForms, EntriesAndBlankItems) {
  const Item item =
      task({read(R"({"heading":"H"})"), read(R"({"title":"a"})"),
            read(R"({"heading":""})"), read(R"({"done":false})")});
  const std::vector<const ChecklistItem*> entries = checklistEntries(item);
  ASSERT_EQ(entries.size(), 2u);
  // Comparing addresses shows that the entries are not copies.
  EXPECT_EQ(entries[0], &(*item.checklist)[1]);
  EXPECT_EQ(entries[1], &(*item.checklist)[3]);

  const std::vector<ChecklistItem> items = {
      read(R"({"title":" \n\u3000"})"),                   // blank
      read(R"({"title":"  ","note":" "})"),               // a note of one space
      read(R"({"title":"  ","k":0})"),                    // an extra member
      read(R"({"title":"  ","cancelled":true})"),         // a true flag
      read(R"({"heading":" ","done":false,"note":""})"),  // blank
      read(R"({"heading":"","title":"x"})"),  // the heading's text counts
      read(R"({"title":"y"})"),
  };
  const std::vector<ChecklistItem> kept = withoutBlankItems(items);
  // items[5] goes although it has a title: its heading is present, so the empty heading is its
  // text.
  EXPECT_EQ(kept, (std::vector<ChecklistItem>{items[1], items[2], items[3],
                                              items[6]}));
}

TEST(ChecklistForms, SearchAndNoteTexts) {
  // Four parts, "H", "", "t" and "", joined by three spaces.
  EXPECT_EQ(checklistSearchText(
                task({read(R"({"heading":"H"})"), read(R"({"title":"t"})")})),
            "H  t ");
  EXPECT_EQ(checklistSearchText(
                task({read(R"({"heading":"H","title":"x","note":"n"})")})),
            "H n");
  EXPECT_EQ(checklistSearchText(task({})), "");

  // Without a creation stamp the line looked for is "Captured [].", so only the first one goes.
  Item captured = task({}, {"Captured [].", "keep", "Captured [2026-03-01]."});
  EXPECT_EQ(notesWithoutCaptureLine(captured), "keep\nCaptured [2026-03-01].");
  captured.created = "2026-03-01";
  EXPECT_EQ(notesWithoutCaptureLine(captured), "Captured [].\nkeep");

  EXPECT_EQ(noteParagraphs(task({}, {"  a  ", "", "\tb "})), "a\n\nb");
  // A line break inside one body element splits it into two paragraphs, and a no-break space is
  // not trimmed.
  EXPECT_EQ(noteParagraphs(task({}, {" \t", "x\ny ", "\u00a0"})),
            "x\n\ny\n\n\u00a0");
  EXPECT_EQ(noteParagraphs(task({})), "");
}

}  // namespace
}  // namespace orvanta::engine
