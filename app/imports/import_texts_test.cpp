/*
 * Pins the exact wording and number formats of the import flow's text functions. Two helpers build
 * the input: one takes a fixture item and swaps its action, reason and kind, the other puts chosen
 * items into a fixture proposal. Several tests change one object step by step and check the
 * sentence after each change, so the order of statements matters and later expectations inherit
 * earlier edits. The expected grouping commas and English dates depend on the process's default
 * ICU locale, which the tests leave as they find it.
 */
#include "imports/import_texts.h"

#include <gtest/gtest.h>

#include "imports/import_fixtures.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;

// The reason is overwritten even when none is given, so a reason in the fixture cannot leak into a
// test. Items built here share the ref "a", and their other members stay as the fixture sets them.
ImportItem itemWith(const char* action, std::optional<std::string> reason = {},
                    const char* kind = "task") {
  ImportItem item = ImportItem::fromJson(fixtures::item("a"));
  item.kind = kind;
  item.outcome.action = action;
  item.outcome.reason = std::move(reason);
  return item;
}

// Only the items are replaced. Counts, losses and destination stay the fixture's and do not follow
// the items, so a test that depends on a count has to set it itself.
ImportProposal proposalOf(std::vector<ImportItem> items) {
  ImportProposal p = ImportProposal::fromJson(fixtures::proposal());
  p.items = std::move(items);
  return p;
}

TEST(ImportTexts, CountsAndSizes) {
  EXPECT_EQ(countText(1234567), "1,234,567");
  EXPECT_EQ(countText(-5), "-5");
  EXPECT_EQ(plural(1, "task"), "task");
  EXPECT_EQ(plural(0, "task"), "tasks");
  // 8,388,608 is 8 times 1,048,576, a whole number of MiB, so it reads "8 MB" and not "8.39 MB".
  // Zero takes the same path and gives "0 MB" rather than "0 bytes".
  EXPECT_EQ(fileSizeText(8388608), "8 MB");
  EXPECT_EQ(fileSizeText(0), "0 MB");
  EXPECT_EQ(fileSizeText(1'500'000), "1.5 MB");
  EXPECT_EQ(fileSizeText(1'000'000), "1 MB");
  EXPECT_EQ(fileSizeText(12'000), "12 KB");
  EXPECT_EQ(fileSizeText(999), "999 bytes");
  EXPECT_EQ(fileSizeText(1), "1 byte");
  EXPECT_EQ(fileSizeText(2'345'678'901), "2.35 GB");
  // 999.999 KB would round to 1,000 KB, so the text has to move up to the next unit.
  EXPECT_EQ(fileSizeText(999'999), "1 MB");
}

TEST(ImportTexts, HumanizedAndTables) {
  EXPECT_EQ(humanized("unknown_column"), "Unknown column");
  EXPECT_EQ(humanized("matchedIn"), "Matched in");
  EXPECT_EQ(humanized("URLs-here"), "URLs here");
  EXPECT_EQ(humanized(""), "");
  // Uppercasing the first letter can lengthen the text: ß becomes SS, so one character cannot
  // simply be swapped in place.
  EXPECT_EQ(humanized("ßx"), "SSx");
  EXPECT_EQ(warningTitle("ambiguous_date"),
            "Dates that could be read two ways");
  EXPECT_EQ(warningTitle("brand_new_code"), "Brand new code");
  EXPECT_EQ(formatName("ics"), "iCalendar");
  EXPECT_EQ(formatName("some_format"), "Some format");
  // The first two names have their own word in the table; dueAt has none and falls back to its
  // humanized name in lower case.
  EXPECT_EQ(fieldList({"state", "scheduled", "dueAt"}),
            "status, start date, due at");
  EXPECT_EQ(lossNote("alarm"),
            "Alarms are not imported. You can set a reminder in Orvanta after "
            "importing.");
  // Unlike titles and format names, an unknown loss code gives no text instead of a humanized one.
  EXPECT_EQ(lossNote("other"), std::nullopt);
  EXPECT_EQ(lossKindWord("dropped"), "not imported");
  EXPECT_EQ(lossKindWord("changed"), "imported differently");
  EXPECT_EQ(lossKindWord("Moved_away"), "moved away");
  EXPECT_EQ(sourceLine("tasks.csv", "todoist"), "tasks.csv · Todoist CSV");
}

TEST(ImportTexts, RefusalAdvice) {
  EXPECT_EQ(refusalAdvice("malformed_source", 1234, kDefaultImportLimit),
            "Check line 1,234 of the file, or export it again.");
  EXPECT_EQ(refusalAdvice("malformed_source", std::nullopt, 0),
            "Export the file again, then choose it here.");
  EXPECT_EQ(refusalAdvice("too_large", std::nullopt, kDefaultImportLimit),
            "Orvanta imports files up to 8 MB. Export one project or list at a "
            "time.");
  EXPECT_EQ(refusalAdvice("too_large", std::nullopt, 1'500'000),
            "Orvanta imports files up to 1.5 MB. Export one project or list at "
            "a time.");
  EXPECT_EQ(refusalAdvice("invalid_options", 3, 0),
            "Change the options above and try again.");
  EXPECT_EQ(refusalAdvice("unreadable", std::nullopt, 0),
            "Choose another file, or export this one again.");
}

TEST(ImportTexts, ImportButtonTitle) {
  EXPECT_EQ(importButtonTitle(proposalOf({itemWith("skip", "duplicate"),
                                          itemWith("skip", "completed")})),
            (ImportButtonTitle{"Nothing to Import", false}));
  EXPECT_EQ(importButtonTitle(proposalOf({})),
            (ImportButtonTitle{"Nothing to Import", false}));
  // A project enables the button but is no task, so the title carries no number. In the next case
  // the fill counts as one task and the skip as none.
  EXPECT_EQ(importButtonTitle(proposalOf({itemWith("create", {}, "project")})),
            (ImportButtonTitle{"Import", true}));
  EXPECT_EQ(importButtonTitle(proposalOf({itemWith("fill"), itemWith("skip")})),
            (ImportButtonTitle{"Import 1 Task", true}));
  // The copies share one ref, so the title counts items and not distinct refs.
  std::vector<ImportItem> many(1200, itemWith("create"));
  EXPECT_EQ(importButtonTitle(proposalOf(many)),
            (ImportButtonTitle{"Import 1,200 Tasks", true}));
}

TEST(ImportTexts, ResultMessage) {
  ImportEngine::Applied applied;
  EXPECT_EQ(resultMessage(applied), "Nothing was imported");
  applied.changed = true;
  EXPECT_EQ(resultMessage(applied), "Import finished");
  applied.result.filled =
      std::vector<ImportResult::Filled>{{"a", "x", "project", {}, {}}};
  EXPECT_EQ(resultMessage(applied), "Import finished");
  applied.result.counts.createdProjects = 2;
  EXPECT_EQ(resultMessage(applied), "Imported 2 projects");
  // The filled list now holds one project and one task. That single task takes the place of "2
  // projects" in the message, and with two created tasks the total becomes 2 + 1 = 3.
  applied.result.filled->push_back({"b", "y", "task", {}, {}});
  EXPECT_EQ(resultMessage(applied), "Imported 1 task");
  applied.result.counts.createdTasks = 2;
  EXPECT_EQ(resultMessage(applied), "Imported 3 tasks");
}

TEST(ImportTexts, StaleReviewMessage) {
  const ImportProposal old = proposalOf({itemWith("create")});
  ImportProposal fresh = old;
  const QString start = QStringLiteral(
      "Your library changed while you were reviewing, so nothing was "
      "imported. ");
  const QString end = QStringLiteral(" Check it and import again.");
  EXPECT_EQ(staleReviewMessage(old, fresh),
            start + "The import itself is the same." + end);
  fresh.destination.tasks.title = "Home";
  EXPECT_EQ(staleReviewMessage(old, fresh),
            start + "Where the tasks are filed changed." + end);
  // The destination still differs from the old one, yet the message now speaks of the numbers
  // alone. The tasks to add fall from 1 to 0 through the item's action, since willCreate is not
  // touched.
  fresh.counts.duplicates = 1;
  fresh.items[0].outcome.action = "skip";
  EXPECT_EQ(staleReviewMessage(old, fresh),
            start +
                "1 task is now already in Orvanta, not 0. This import would "
                "now add 0 tasks, not 1." +
                end);
}

TEST(ImportTexts, SummaryDestinationAndNotes) {
  ImportProposal p = proposalOf({});
  p.counts.tasks = 12;
  p.counts.projects = 3;
  p.counts.duplicates = 5;
  // When present, this count is the one shown: the line says 2, not 5.
  p.counts.duplicateTasks = 2;
  // Four empty groups are enough, because the headline counts the groups and not the losses inside
  // them.
  p.losses.resize(4);
  EXPECT_EQ(summaryLine(p),
            "12 tasks in 3 projects · 2 already in Orvanta · 4 changes to "
            "review");
  p.counts.tasks = 1;
  p.counts.projects = 0;
  p.counts.duplicateTasks.reset();
  p.counts.duplicates = 0;
  p.losses.clear();
  EXPECT_EQ(summaryLine(p), "1 task");

  EXPECT_EQ(destinationSentence(p), "Tasks go to Inbox.");
  p.counts.projects = 2;
  EXPECT_EQ(destinationSentence(p),
            "Tasks without a list go to Inbox. Each list becomes a project.");
  p.destination.isDefault = false;
  p.destination.tasks.title = "Home";
  EXPECT_EQ(destinationSentence(p), "Everything goes into Home.");

  // An absent willShowInInbox suppresses the whole sentence even with 3 items showing by date,
  // while a present 0 drops just the Inbox part.
  p.counts.willShowInInbox.reset();
  p.counts.willShowByDate = 3;
  EXPECT_EQ(afterImportSentence(p), std::nullopt);
  p.counts.willShowInInbox = 0;
  EXPECT_EQ(afterImportSentence(p),
            "After importing, 3 show by their dates in Today or Upcoming.");
  p.counts.willShowInInbox = 2;
  EXPECT_EQ(afterImportSentence(p),
            "After importing, 2 show in Inbox and 3 by their dates in Today or "
            "Upcoming.");
  p.counts.willShowByDate = 0;
  EXPECT_EQ(afterImportSentence(p), "After importing, 2 show in Inbox.");
  p.counts.willShowInInbox = 0;
  EXPECT_EQ(afterImportSentence(p), std::nullopt);

  p.counts.untitledSkipped = 1;
  EXPECT_EQ(leftOutNote(p), "1 item with no title was left out.");
  p.counts.untitledSkipped = 4;
  EXPECT_EQ(leftOutNote(p), "4 items with no title were left out.");
  p.counts.untitledSkipped = 0;
  EXPECT_EQ(leftOutNote(p), std::nullopt);
}

TEST(ImportTexts, OutcomeText) {
  ImportItem detached = itemWith("create");
  EXPECT_EQ(outcomeText(detached, true), std::nullopt);
  detached.outcome.detached = true;
  EXPECT_EQ(outcomeText(detached, true), "Moved out of its parent");
  EXPECT_EQ(outcomeText(itemWith("carry"), false),
            "Kept as an open container, title only");

  ImportItem fill = itemWith("fill");
  EXPECT_EQ(outcomeText(fill, true), "Fills in the one an earlier import left");
  fill.fills = ImportItem::Fills{"x", {"deadline", "tags"}, {"scheduled"}};
  EXPECT_EQ(outcomeText(fill, true),
            "Fills in the one an earlier import left: sets deadline, tags. "
            "Keeps your start date");

  ImportItem duplicate = itemWith("skip", "duplicate");
  EXPECT_EQ(outcomeText(duplicate, true), "Already in Orvanta");
  // The closed container outranks the archive match. Once it is reset the archive decides, and a
  // live match falls back to the plain wording.
  duplicate.duplicate =
      ImportItem::Duplicate{"library", "title", {}, "archive", {}, "closed"};
  EXPECT_EQ(outcomeText(duplicate, true),
            "Already in Orvanta, and finished there");
  duplicate.duplicate->container.reset();
  EXPECT_EQ(outcomeText(duplicate, true), "Already in your archive");
  duplicate.duplicate->matchedIn = "live";
  EXPECT_EQ(outcomeText(duplicate, true), "Already in Orvanta");

  EXPECT_EQ(outcomeText(itemWith("skip", "completed"), false),
            "Completed, left out");
  EXPECT_EQ(outcomeText(itemWith("skip", "not_selected"), true),
            "Not imported");
  EXPECT_EQ(outcomeText(itemWith("skip", "not_selected"), false), std::nullopt);
  EXPECT_EQ(outcomeText(itemWith("skip", "merged_into_existing_project"), true),
            "Joins the project you already have");
  EXPECT_EQ(outcomeText(itemWith("skip", "empty_project"), true),
            "Nothing in it to import");
  EXPECT_EQ(outcomeText(itemWith("skip"), true), "Skip");

  // An unfamiliar action is spelled out from its parts: the humanized action, the reason in lower
  // case after a comma, then the extras as name and text, joined by semicolons.
  ImportItem other = itemWith("merge_later", "Too_Odd");
  other.outcome.extras = {{"matchedId", "abc"}, {"count", "3"}};
  EXPECT_EQ(outcomeText(other, true),
            "Merge later, too odd: matched id abc; count 3");
}

TEST(ImportTexts, DayText) {
  EXPECT_EQ(dayText("2024-05-09"), "May 9, 2024");
  // A month or day of one digit is accepted, but a date without a day is not and comes back as it
  // was.
  EXPECT_EQ(dayText("2024-5-9"), "May 9, 2024");
  EXPECT_EQ(dayText("2024-05"), "2024-05");
  EXPECT_EQ(dayText("someday"), "someday");
  EXPECT_EQ(dayText("2024-05-09", icu::Locale("de_DE")), "9. Mai 2024");
}

}  // namespace
}  // namespace orvanta::imports
