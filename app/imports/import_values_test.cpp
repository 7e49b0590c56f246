/*
 * Feeds JSON to the readers of the import values and checks the fields, the error paths and the
 * JSON written back. The tests take a fixture document that reads without error, change a few
 * members and read it again, so a failure points at the change. Documents mostly use snake-case
 * keys while fields and error paths use the converted camel-case names. No state is shared between
 * tests.
 */
#include "imports/import_values.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "imports/answer_reader.h"
#include "imports/import_fixtures.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;

// Only underscores between words separate them; leading and trailing ones stay, so
// "__two__words__" gives "__twoWords__". With a separator inside, the first word is lowered and
// later ones keep just a leading capital ("URL_Path" gives "urlPath"). Without one the text is
// untouched, which is how "formatDetected" keeps its capital.
TEST(CamelCaseName, ConvertsSnakeCaseAndLeavesOneWordAlone) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"will_show_in_inbox", "willShowInInbox"},
      {"next_assumption", "nextAssumption"},
      {"formatDetected", "formatDetected"},
      {"format", "format"},
      {"", ""},
      {"___", "___"},
      {"_private", "_private"},
      {"trailing_", "trailing_"},
      {"__two__words__", "__twoWords__"},
      {"a__b", "aB"},
      {"URL_Path", "urlPath"},
      {"store_REVISION", "storeRevision"},
      {"a_1b", "a1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(camelCaseName(c.in), c.out) << c.in;
  }
}

TEST(ImportProposal, ReadsEveryMemberUnderItsConvertedName) {
  json p = fixtures::proposal(json::array({fixtures::item("a")}));
  p["counts"]["will_create"] = 1;
  p["counts"]["will_show_in_inbox"] = 1;
  // An inner list of string-led pairs becomes a JSON object, and the extra outer braces make an
  // array of such objects.
  p["columns"] = {{{"column", "Title"}, {"field", "title"}},
                  {{"column", "X"}, {"field", nullptr}}};
  p["mapping"] = {{{"source", "Due"}, {"target", "deadline"}, {"rule", "r"}}};
  p["warnings"] = {{{"code", "structure"}, {"message", "m"}}};
  p["file_losses"] = {{{"code", "c"},
                       {"field", "f"},
                       {"value", "v"},
                       {"kind", "dropped"},
                       {"reason", "why"}}};
  const ImportProposal proposal = ImportProposal::fromJson(p);
  EXPECT_EQ(proposal.token, "t1");
  EXPECT_TRUE(proposal.formatDetected);
  EXPECT_TRUE(proposal.destination.isDefault);
  EXPECT_EQ(proposal.destination.tasks.title, "Inbox");
  EXPECT_EQ(proposal.destination.tasks.id, std::nullopt);
  EXPECT_EQ(proposal.selection, ImportChoice{});
  EXPECT_EQ(proposal.counts.willCreate, 1);
  EXPECT_EQ(proposal.counts.willShowInInbox, 1);
  EXPECT_EQ(proposal.limits.maxBytes, 8388608);
  ASSERT_EQ(proposal.columns.size(), 2u);
  // An explicit null reads as none here; the warning's field and the loss's line below are left
  // out altogether and read the same way.
  EXPECT_EQ(proposal.columns[1].field, std::nullopt);
  EXPECT_EQ(proposal.mapping[0].target, "deadline");
  EXPECT_EQ(proposal.warnings[0].field, std::nullopt);
  EXPECT_EQ(proposal.fileLosses[0].line, std::nullopt);
  ASSERT_EQ(proposal.items.size(), 1u);
  const ImportItem& item = proposal.items[0];
  EXPECT_EQ(item.id(), "a");
  EXPECT_EQ(item.parentRef, std::nullopt);
  EXPECT_EQ(item.outcome.action, "create");
  EXPECT_EQ(item.outcome.state, "TODO");
  EXPECT_TRUE(item.outcome.extras.empty());

  // The same document written in lower camel case reads the same.
  json camel = p;
  // The old key has to go first, because a document holding both spellings is refused.
  camel.erase("format_detected");
  camel["formatDetected"] = true;
  EXPECT_EQ(ImportProposal::fromJson(camel), proposal);
}

TEST(ImportProposal, TwoMembersOfOneConvertedNameAreAnError) {
  json p = fixtures::proposal();
  // The fixture already holds "format_detected", so this adds a second key that converts to the
  // same name.
  p["formatDetected"] = true;
  try {
    (void)ImportProposal::fromJson(p);
    FAIL() << "read a proposal with two names of one field";
  } catch (const core::DecodingError& e) {
    // The path carries the converted name, while the description quotes the key as the document
    // spelled it.
    EXPECT_EQ(e.path(), "formatDetected");
    EXPECT_TRUE(e.description().contains("“format_detected”"))
        << e.description().toStdString();
  }
  json nested = fixtures::proposal();
  nested["counts"]["willCreate"] = 0;
  try {
    (void)ImportProposal::fromJson(nested);
    FAIL() << "read counts with two names of one field";
  } catch (const core::DecodingError& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the error must lie inside counts, whatever the rest of the path.
    EXPECT_EQ(e.path().rfind("counts.", 0), 0u) << e.path();
  }
}

TEST(ImportProposal, OptionalCountsMayBeMissingButRequiredOnesNot) {
  json p = fixtures::proposal();
  for (const char* name :
       {"will_fill", "will_show_in_inbox", "will_show_by_date",
        "duplicate_tasks", "duplicate_projects", "untitled_skipped"}) {
    p["counts"].erase(name);
  }
  const ImportProposal proposal = ImportProposal::fromJson(p);
  EXPECT_EQ(proposal.counts.willFill, std::nullopt);
  EXPECT_EQ(proposal.counts.willShowInInbox, std::nullopt);
  EXPECT_EQ(proposal.counts.untitledSkipped, std::nullopt);

  // The optional counts are still absent here and were just shown to be harmless, so the error can
  // come only from this one.
  p["counts"].erase("will_create");
  try {
    (void)ImportProposal::fromJson(p);
    FAIL() << "read counts without will_create";
  } catch (const core::DecodingError& e) {
    EXPECT_EQ(e.path(), "counts.willCreate");
    EXPECT_EQ(e.problem(), core::DecodingError::Problem::kMissing);
  }
}

// One bad member deep in an item makes the whole read throw, with no partial proposal. The path
// must lead to the exact member, including the array index, and for an absent child it names the
// child: a scheduled object with only a time fails at "items[1].scheduled.date".
TEST(ImportProposal, AnyUnreadableRequiredOrTypedMemberFailsTheWhole) {
  const auto withItem = [](const char* member, json value) {
    json it = fixtures::item("a");
    // A discarded value stands for "remove this member". Null can't play that part, since a null
    // "tags" is itself one of the cases.
    if (value.is_discarded()) {
      it.erase(member);
    } else {
      it[member] = std::move(value);
    }
    // The sound item "z" comes first, so the broken one sits at index 1 and a reader that reported
    // index 0 for everything would be caught.
    return fixtures::proposal(json::array({fixtures::item("z"), it}));
  };
  const json discarded = json(json::value_t::discarded);
  const struct {
    json proposal;
    const char* path;
  } cases[] = {
      {withItem("tags", nullptr), "items[1].tags"},
      {withItem("outcome", discarded), "items[1].outcome"},
      {withItem("line", 1.5), "items[1].line"},
      {withItem("priority", 3), "items[1].priority"},
      {withItem("scheduled", json{{"time", "09:00"}}),
       "items[1].scheduled.date"},
      {withItem("links", json::array({json{{"label", "x"}}})),
       "items[1].links[0].url"},
      {withItem("outcome", json{{"state", "TODO"}}), "items[1].outcome.action"},
      {withItem("outcome", json{{"action", "create"}, {"reason", 5}}),
       "items[1].outcome.reason"},
  };
  for (const auto& c : cases) {
    try {
      (void)ImportProposal::fromJson(c.proposal);
      // Records the failure and goes on, so the remaining cases still run; FAIL() would leave the
      // test here.
      ADD_FAILURE() << "read " << c.path;
    } catch (const core::DecodingError& e) {
      EXPECT_EQ(e.path(), c.path);
    }
  }
  // The top level must be an object; even an empty array is refused.
  EXPECT_THROW((void)ImportProposal::fromJson(json::array()),
               core::DecodingError);
}

TEST(ImportOutcome, FallsBackOnTolerantMembersAndKeepsExtrasInOrder) {
  // Members of the wrong type fall back to false or none instead of throwing, unlike "action" and
  // "reason" in the cases above. They must not turn up among the extras either.
  const ImportOutcome odd =
      ImportOutcome::fromJson({{"action", "create"},
                               {"detached", "yes"},
                               {"dated", 1},
                               {"state", 5},
                               {"under", {{"kind", "item"}}}});
  EXPECT_EQ(odd.action, "create");
  EXPECT_FALSE(odd.detached);
  EXPECT_FALSE(odd.dated);
  EXPECT_EQ(odd.state, std::nullopt);
  EXPECT_EQ(odd.under, std::nullopt);
  EXPECT_TRUE(odd.extras.empty());

  const ImportOutcome extras = ImportOutcome::fromJson(
      {{"action", "skip"},
       {"title", "x"},
       {"next_assumption", "later"},
       {"tags", {"a", "b"}},
       {"count", 3},
       {"flagged", true},
       {"notes", ""},
       {"links", json::array()},
       {"mixed", {"a", 1}},
       {"fraction", 1.5},
       {"under", {{"kind", "existing"}, {"id", "p1"}, {"title", "Home"}}}});
  // Extras come out sorted by name, not in the order written above. Text stays as it is, the
  // integer 3 becomes "3" and a list of strings is joined with ", ". The boolean, the empty text,
  // the empty list, the mixed list and the fraction are left out, and "under" goes to its own
  // field.
  const std::vector<ImportOutcome::Extra> expected = {
      {"count", "3"},
      {"nextAssumption", "later"},
      {"tags", "a, b"},
      {"title", "x"},
  };
  EXPECT_EQ(extras.extras, expected);
  ASSERT_TRUE(extras.under.has_value());
  EXPECT_EQ(extras.under->id, "p1");
  EXPECT_EQ(extras.under->ref, std::nullopt);

  // Two items that differ only in an extra's text differ.
  json a = fixtures::item("a");
  json b = a;
  a["outcome"]["note"] = "one";
  b["outcome"]["note"] = "two";
  EXPECT_NE(ImportItem::fromJson(a), ImportItem::fromJson(b));
}

TEST(ImportChoice, ReadsDefaultsAndWritesRefsOnlyWhenThere) {
  EXPECT_EQ(ImportChoice::fromJson(json::object()), ImportChoice{});
  EXPECT_THROW((void)ImportChoice::fromJson({{"duplicates", 1}}),
               core::DecodingError);
  // A wrong type is an error but an unknown word is not: the text is kept as it came.
  EXPECT_EQ(ImportChoice::fromJson({{"duplicates", "maybe"}}).duplicates,
            "maybe");

  ImportChoice choice;
  // Comparing the dumped text fixes the member order too. It isn't alphabetical, as a plain
  // nlohmann::json object would write it, so toJson() has to keep insertion order.
  EXPECT_EQ(
      choice.toJson().dump(),
      R"({"duplicates":"skip","completed":"include","ancestors":"carry"})");
  // Present but empty is different from absent: it is written as an empty array, not left out.
  choice.refs.emplace();
  EXPECT_EQ(
      choice.toJson().dump(),
      R"({"refs":[],"duplicates":"skip","completed":"include","ancestors":"carry"})");
  choice.refs = {"a", "b"};
  EXPECT_EQ(choice.toJson()["refs"].dump(), R"(["a","b"])");
}

TEST(ImportProposal, LossGroupIdentityIsKindUnitSeparatorField) {
  ImportProposal::LossGroup group;
  group.field = "title";
  group.kind = "dropped";
  // The hex escape ends at "t" because that is no hex digit. A field starting with a to f or a
  // digit would be swallowed by the escape and need a split literal.
  EXPECT_EQ(group.id(), std::string("dropped\x1ftitle"));
}

TEST(ImportResult, FilledIsOptionalAndSkippedRequired) {
  json r = fixtures::result();
  r["created"] = {{{"ref", "a"},
                   {"id", "t1"},
                   {"kind", "task"},
                   {"parent_id", "p1"},
                   {"parent_ref", nullptr},
                   {"carried", false},
                   {"carried_for", "b"},
                   {"detached", false}}};
  const ImportResult without = ImportResult::fromJson(r);
  EXPECT_EQ(without.filled, std::nullopt);
  ASSERT_EQ(without.created.size(), 1u);
  EXPECT_EQ(without.created[0].parentId, "p1");
  EXPECT_EQ(without.counts.filled, std::nullopt);

  // An empty list must stay distinguishable from a missing one, in the value and in equality.
  r["filled"] = json::array();
  const ImportResult empty = ImportResult::fromJson(r);
  ASSERT_TRUE(empty.filled.has_value());
  EXPECT_TRUE(empty.filled->empty());
  EXPECT_NE(empty, without);

  // "filled" is still present, so the missing "skipped" alone causes the error.
  r.erase("skipped");
  EXPECT_THROW((void)ImportResult::fromJson(r), core::DecodingError);
}

}  // namespace
}  // namespace orvanta::imports
