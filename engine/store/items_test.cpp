// How items read values that the writer would not have stored: repeated
// and escaped member names, escapes in texts, values with space around
// them (records built in memory) and malformed arrays and objects.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/read_frame.h"
#include "store/task_revision.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// A task of the given fields, values as raw JSON texts, kept as given.
Item TaskOf(std::vector<json::Field> fields) {
  // The type goes in first because the first of a repeated key is the one read, so a `type` among
  // the passed fields could not turn the record into something other than a task.
  record::Record r;
  r.Fields.push_back({"type", "\"task\""});
  for (json::Field& f : fields) r.Fields.push_back(std::move(f));
  return internal::buildItem(r, kSourceLive);
}

Item TaskWith(std::string key, std::string raw) {
  return TaskOf({{std::move(key), std::move(raw)}});
}

TEST(ItemTexts, DecodeEscapesAndTakeTheFirstOfARepeatedKey) {
  struct Case {
    std::string Raw;
    std::string Text;
    // Whether the value counts as a string at all: `null` does and reads as "", while a number, a
    // broken string or an empty raw text gives "" with false.
    bool Has;
  } cases[] = {
      {R"("caf\u00e9 \"x\" \ud83d\ude00")",
       "caf\xC3\xA9 \"x\" \xF0\x9F\x98\x80", true},
      {R"("lone \ud800")", "lone \xEF\xBF\xBD", true},
      {" \"spaced\"\n", "spaced", true},
      {"null", "", true},
      {" null ", "", true},
      {"7", "", false},
      {R"("open)", "", false},
      {R"("a" "b")", "", false},
      {R"("bad \q")", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    // The second `id` must not be used as a fallback: even where the first value is unusable, as
    // with 7, the expected id is "" and not "later".
    Item item = TaskOf({{"id", c.Raw}, {"title", c.Raw}, {"id", "\"later\""}});
    EXPECT_EQ(item.ID, c.Text) << c.Raw;
    EXPECT_EQ(item.HasID, c.Has) << c.Raw;
    EXPECT_EQ(item.Title, c.Text) << c.Raw;
  }
  EXPECT_EQ(TaskWith("scheduled", R"("2024\u002d02-29")").Scheduled,
            "2024-02-29");
  // The form is right and the spaces around the value are harmless, but February has no 30th, so
  // the field reads as empty.
  EXPECT_EQ(TaskWith("scheduled", " \"2024-02-30\" ").Scheduled, "");
}

TEST(ItemTags, ReadStringElementsAndDropAMalformedArray) {
  Item item = TaskWith("tags", R"( [ "a" , "\u0040b", null, 1, ["c"], "@" ] )");
  EXPECT_THAT(item.AllTags, ElementsAre("a", "@b", "", "@"));
  EXPECT_THAT(item.Tags, ElementsAre("a", ""));
  EXPECT_THAT(item.Contexts, ElementsAre("@b", "@"));
  // In turn: an unclosed array, a trailing comma, text after the closing bracket, and a string in
  // place of an array. The good "a" at the front is not salvaged from any of them.
  for (const char* raw : {R"(["a",)", R"(["a",])", R"(["a"] "b")", R"("a")"}) {
    Item bad = TaskWith("tags", raw);
    EXPECT_THAT(bad.AllTags, IsEmpty()) << raw;
    EXPECT_THAT(bad.Tags, IsEmpty()) << raw;
    EXPECT_THAT(bad.Contexts, IsEmpty()) << raw;
  }
}

TEST(ItemLinks, ReadTheLastOfARepeatedMemberAndEscapedNames) {
  // Inside a link the last of a repeated member decides, unlike the fields of a record, where the
  // first does. So the first object gives the https address, the second ends on the number 5 and
  // yields no link, and the third finds its `url` through the escaped name but loses label "C" to
  // the 7 after it.
  Item item = TaskWith(
      "links", R"([{"url":"ftp://x","url":"https://a.example"},)"
               R"({"url":"https://b.example","url":5},)"
               R"({"u\u0072l":"https://c.example","label":"C","label":7},)"
               R"({ "url" : "https://d.example" , "l\u0061bel" : "D" }])");
  EXPECT_THAT(
      item.FormalLinks,
      Optional(ElementsAre(links::FormalLink{"https://a.example", ""},
                           links::FormalLink{"https://c.example", ""},
                           links::FormalLink{"https://d.example", "D"})));
  // An array that is never closed gives no list at all, not the one link that could be read before
  // the end.
  EXPECT_FALSE(TaskWith("links", R"([{"url":"https://a.example"},)")
                   .FormalLinks.has_value());
  // Space before the array makes the links absent, while space after it is accepted and gives a
  // list that is present but empty. Callers can tell these two results apart.
  EXPECT_FALSE(TaskWith("links", " []").FormalLinks.has_value());
  EXPECT_THAT(TaskWith("links", "[] ").FormalLinks, Optional(IsEmpty()));
}

TEST(ItemLinks, LongListsKeepTheFirstOfEachURL) {
  std::string raw = "[";
  std::vector<links::FormalLink> want;
  // Forty links share 13 addresses: i = 13 repeats the address of i = 0 with label "L13", and the
  // link expected for it keeps "L0".
  for (int i = 0; i < 40; ++i) {
    const std::string url = "https://e.example/" + std::to_string(i % 13);
    const std::string label = "L" + std::to_string(i);
    raw += (i ? "," : "") + std::string(R"({"url":")") + url +
           R"(","label":")" + label + "\"}";
    // Only the first round, i from 0 to 12, brings new addresses, so these 13 links in this order
    // are the whole expected result.
    if (i < 13) want.push_back({url, label});
  }
  raw += "]";
  EXPECT_THAT(TaskWith("links", raw).FormalLinks, Optional(want));
}

TEST(ItemRanks, TheLastValueOfAViewDecides) {
  struct Case {
    std::string Raw;
    // The ranks as rewritten JSON text, or nullopt when no usable entry is left. Names come out
    // decoded and sorted: in the third case "ab" precedes "inbox" although it was stored last, and
    // the "Bad" and "today" entries are gone.
    std::optional<std::string> Want;
  } cases[] = {
      {R"({"inbox":"V1","inbox":5})", std::nullopt},
      {R"({"inbox":5,"inbox":"V1"})", R"({"inbox":"V1"})"},
      {R"({"inbox":"V1","Bad":"x","today":"k0","a\u0062":"\u0056"})",
       R"({"ab":"V","inbox":"V1"})"},
      {" {\"inbox\":\"V1\"} ", R"({"inbox":"V1"})"},
      {R"({"inbox":"V1"} {})", std::nullopt},
      {R"({"inbox":"V1")", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    // `toOptional` turns the boxed field into a plain optional, so one comparison covers both the
    // text and its absence.
    EXPECT_EQ(TaskWith("ranks", c.Raw).Ranks.toOptional(), c.Want) << c.Raw;
  }
}

TEST(Items, AreBuiltForTasksOnly) {
  std::vector<record::Record> records(4);
  records[0].Fields = {{"type", R"("t\u0061sk")"}, {"title", "\"one\""}};
  records[1].Fields = {{"type", "\"section\""}, {"type", "\"task\""}};
  records[2].Fields = {{"title", "\"untyped\""}};
  records[3].Fields = {{"type", " \"task\" "}, {"title", "\"two\""}};
  std::vector<Item> items = internal::buildItems(records, kSourceArchive);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Title, "one");
  EXPECT_EQ(items[1].Title, "two");
  EXPECT_EQ(items[1].Source, kSourceArchive);
}

// The items a snapshot made reach the snapshot of the records a write put
// in their place, which keeps those of task records left as they were:
// every item must be what a fresh build of the new records gives.
TEST(ItemsAfterAWrite, AreThoseOfTheNewRecords) {
  // The line is set by the caller because an item carries it: a task that only moves in the file
  // gives a different item.
  const auto record = [](int64_t line, std::string type, std::string id,
                         std::string title) {
    record::Record r;
    r.Line = line;
    r.Fields = {{"type", "\"" + type + "\""},
                {"id", "\"" + id + "\""},
                {"title", "\"" + title + "\""}};
    return r;
  };
  // One section and three tasks give three items, so a filled `Kept` list has three flags, indexed
  // by task and not by record.
  const std::vector<record::Record> was = {
      record(1, "section", "s", "Inbox"), record(2, "task", "a", "A"),
      record(3, "task", "b", "B"), record(4, "task", "c", "C")};
  // With which items were taken over: none listed when all were made
  // afresh.
  const struct {
    const char* What;
    std::vector<record::Record> Now;
    // One flag per new item, 1 where the old item was taken over. A changed title clears just its
    // own flag; moving each task a line down clears all three but still lists them, unlike the
    // cases where the number of tasks changes, which list nothing.
    std::vector<char> Kept;
  } cases[] = {
      {"unchanged", was, {1, 1, 1}},
      {"a title changed",
       {was[0], was[1], record(3, "task", "b", "B2"), was[3]},
       {1, 0, 1}},
      {"a task added",
       {was[0], was[1], was[2], was[3], record(5, "task", "d", "D")},
       {}},
      {"a task removed", {was[0], was[1], was[3]}, {}},
      {"the same tasks a line lower",
       {record(1, "section", "t", "Top"), record(2, "section", "s", "Inbox"),
        record(3, "task", "a", "A"), record(4, "task", "b", "B"),
        record(5, "task", "c", "C")},
       {0, 0, 0}},
      {"a section turned task",
       {record(1, "task", "s", "Inbox"), was[1], was[2], was[3]},
       {}},
  };
  // Reduces each item to its line, id, title and source, so that a stale item taken over by
  // mistake shows up as a readable difference.
  const auto shown = [](const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items) {
      out.push_back(std::to_string(item.Line) + " " + item.ID + " " +
                    item.Title + " " + item.Source);
    }
    return out;
  };
  for (const auto& c : cases) {
    // Filled by hand to stand for what a former snapshot leaves behind: its items, the records
    // they were built from, the mark that they are there, and a serial number that is easy to
    // recognise.
    internal::LeftItems left;
    left.Items = internal::buildItems(was, kSourceLive);
    left.Records = std::make_shared<const std::vector<record::Record>>(was);
    left.Left = true;
    left.From = 42;
    std::vector<char> kept;
    uint64_t from = 0;
    EXPECT_EQ(shown(internal::itemsAfter(left, c.Now, &kept, &from)),
              shown(internal::buildItems(c.Now, kSourceLive)))
        << c.What;
    EXPECT_EQ(kept, c.Kept) << c.What;
    // The origin is checked whenever flags are listed, even if all of them are 0, as when the
    // tasks moved a line lower.
    if (!c.Kept.empty()) {
      EXPECT_EQ(from, 42u) << c.What;
    }
    // Taking the items clears the mark even when none of them could be kept, so a second taker
    // would find nothing.
    EXPECT_FALSE(left.Left) << c.What << ": taken once";
  }
  // Nothing left yet: made afresh.
  internal::LeftItems none;
  EXPECT_EQ(shown(internal::itemsAfter(none, was)),
            shown(internal::buildItems(was, kSourceLive)));
}

// A snapshot names the snapshot whose items it took over and which it
// took: what a caller made of those items is reused for them alone.
TEST(ItemsAfterAWrite, TheSnapshotNamesWhereEachItemCameFrom) {
  const auto records = [](std::vector<std::string> titles) {
    auto out = std::make_shared<std::vector<record::Record>>();
    for (size_t i = 0; i < titles.size(); ++i) {
      record::Record r;
      r.Line = static_cast<int64_t>(i) + 1;
      r.Fields = {{"type", "\"task\""},
                  {"id", "\"t" + std::to_string(i) + "\""},
                  {"title", "\"" + titles[i] + "\""}};
      out->push_back(std::move(r));
    }
    return std::shared_ptr<const std::vector<record::Record>>(std::move(out));
  };
  auto archive = std::make_shared<internal::ArchivePart>();
  archive->Records = std::make_shared<const std::vector<record::Record>>();
  // `left` is the holder through which an earlier snapshot hands over its items; null means there
  // is no earlier one.
  const auto after = [&](std::shared_ptr<const std::vector<record::Record>> r,
                         std::shared_ptr<internal::LeftItems> left) {
    return std::make_shared<const Snapshot>(
        Snapshot::RevisionsWhenAsked(), Snapshot::ItemsWhenAsked(),
        std::move(r), archive, true, nullptr, std::move(left));
  };
  std::shared_ptr<const Snapshot> first =
      after(records({"A", "B", "C"}), nullptr);
  // The items are made only when asked for, so this call also makes sure that `first` has some to
  // leave.
  ASSERT_EQ(first->items().size(), 3u);
  const uint64_t first_serial = first->Serial();
  for (size_t at = 0; at < 3; ++at) {
    EXPECT_FALSE(first->LiveItemKeptFrom(at, first_serial)) << "made afresh";
  }
  // The holder must be fetched while `first` still exists. The reset below then drops the only
  // reference to the snapshot, and the holder outlives it.
  std::shared_ptr<internal::LeftItems> left = first->itemsToLeave();
  first.reset();  // leaves its items

  std::shared_ptr<const Snapshot> second =
      after(records({"A", "B2", "C"}), left);
  // `items()` is not called on `second` before these questions, so the answers must not depend on
  // the caller having asked for the items first.
  EXPECT_NE(second->Serial(), first_serial);
  EXPECT_TRUE(second->LiveItemKeptFrom(0, first_serial));
  EXPECT_FALSE(second->LiveItemKeptFrom(1, first_serial)) << "changed";
  EXPECT_TRUE(second->LiveItemKeptFrom(2, first_serial));
  EXPECT_FALSE(second->LiveItemKeptFrom(3, first_serial)) << "no such item";
  // Item 0 came from `first`, so the snapshot's own serial is no origin for it, and neither is 0.
  EXPECT_FALSE(second->LiveItemKeptFrom(0, second->Serial()));
  EXPECT_FALSE(second->LiveItemKeptFrom(0, 0));

  left = second->itemsToLeave();
  // Saved before the reset, since the serial cannot be read from a snapshot that is gone.
  const uint64_t second_serial = second->Serial();
  second.reset();
  std::shared_ptr<const Snapshot> third =
      after(records({"A", "B2", "C"}), left);
  for (size_t at = 0; at < 3; ++at) {
    // Index 1 counts as kept here too: "B2" was new in `second` but has not changed since. Item 0
    // went through all three snapshots untouched, yet only the direct predecessor is named as its
    // origin.
    EXPECT_TRUE(third->LiveItemKeptFrom(at, second_serial)) << at;
    EXPECT_FALSE(third->LiveItemKeptFrom(at, first_serial))
        << at << ": not from the snapshot before the one that left them";
  }
}

// Items are copied out of a snapshot: a copy owns its boxed fields, and an
// empty optional or nullopt empties a box.
TEST(ItemBoxes, CopiesOwnTheirValuesAndEmptyValuesEmptyThem) {
  Item item = TaskOf({{"flow", R"("f1")"}, {"delegation", R"({"k":1})"}});
  // Stops the test here if the box is empty, because the copy's value is dereferenced just below.
  ASSERT_TRUE(item.Flow.has_value());
  Item copy = item;
  *copy.Flow = "changed";
  copy.Delegation = std::optional<std::string>();
  // Both fields hold the raw JSON text, quotes included, and must be untouched by the changes made
  // to the copy.
  EXPECT_EQ(item.Flow, "\"f1\"");
  EXPECT_EQ(item.Delegation, R"({"k":1})");
  EXPECT_EQ(copy.Flow, "changed");
  EXPECT_FALSE(copy.Delegation.has_value());
  EXPECT_FALSE(copy.Chain.has_value());

  // Assigns over one box that was changed and one that was emptied; both must end up with the
  // values of `item` again.
  copy = item;
  EXPECT_EQ(copy.Flow, item.Flow);
  EXPECT_EQ(copy.Delegation, item.Delegation);
  copy.Flow = std::nullopt;
  EXPECT_EQ(copy.Flow, std::nullopt);
  EXPECT_FALSE(copy.Flow == item.Flow);
  EXPECT_EQ(copy.Checklist, item.Checklist);  // both empty
}

// A request about one task finds the item items() would hold for it, the
// first task of that id, whether or not the items are made yet.
TEST(LiveTask, IsTheFirstItemOfTheIDWithOrWithoutTheItems) {
  auto records = std::make_shared<std::vector<record::Record>>();
  const std::vector<std::vector<json::Field>> lines = {
      {{"type", "\"meta\""}, {"version", "1"}},
      {{"type", "\"section\""}, {"id", "\"s1\""}, {"title", "\"Work\""}},
      {{"type", "\"task\""}, {"id", "\"t1\""}, {"title", "\"First\""}},
      {{"type", "\"task\""}, {"id", "\"t\\u0032\""}, {"title", "\"Escaped\""}},
      {{"type", "\"task\""}, {"id", "\"t1\""}, {"title", "\"Again\""}},
      {{"type", "\"task\""}, {"title", "\"No id\""}},
      {{"type", " \"task\" "},
       {"id", "\"t3\""},
       {"id", "\"t4\""},
       {"parent", "\"s1\""}},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    record::Record r;
    r.Line = static_cast<int64_t>(i) + 1;
    r.Fields = lines[i];
    records->push_back(std::move(r));
  }
  const std::shared_ptr<const std::vector<record::Record>> shared(records);
  auto archive = std::make_shared<internal::ArchivePart>();
  archive->Records = std::make_shared<const std::vector<record::Record>>();
  const auto snapshot = [&] {
    return std::make_shared<const Snapshot>(Snapshot::RevisionsWhenAsked(),
                                            Snapshot::ItemsWhenAsked(), shared,
                                            archive, true);
  };
  const std::shared_ptr<const Snapshot> whole = snapshot();
  // The plain definition to check against: the first match in item order. For "" it finds the task
  // without an id, so `LiveTask` has to return that one as well.
  const auto expected = [&](std::string_view id) -> const Item* {
    for (const Item& item : whole->items()) {
      if (item.ID == id) return &item;
    }
    return nullptr;
  };
  // Kept apart from `whole`, whose items are made as soon as `expected` runs; this one must reach
  // the first pass without items.
  const std::shared_ptr<const Snapshot> fresh = snapshot();
  // The order matters: once the items are made they stay, so the pass without them has to come
  // first.
  for (bool made : {false, true}) {
    if (made) {
      ASSERT_EQ(fresh->items().size(), 5u);
    }
    for (std::string_view id : {"t1", "t2", "t3", "t4", "", "s1", "t9"}) {
      const std::optional<Item> got = fresh->LiveTask(id);
      const Item* want = expected(id);
      // An assertion rather than an expectation, because the lines below dereference both results.
      // For "t4", "s1" and "t9" both must be absent.
      ASSERT_EQ(got.has_value(), want != nullptr) << id << " made " << made;
      if (!got) continue;
      EXPECT_EQ(got->Line, want->Line) << id;
      EXPECT_EQ(got->ID, want->ID) << id;
      EXPECT_EQ(got->HasID, want->HasID) << id;
      EXPECT_EQ(got->Title, want->Title) << id;
      EXPECT_EQ(got->Parent, want->Parent) << id;
      EXPECT_EQ(got->Source, want->Source) << id;
    }
  }
  EXPECT_EQ(fresh->LiveTask("t1")->Title, "First");
  EXPECT_EQ(fresh->LiveTask("t2")->Line, 4);
  EXPECT_FALSE(fresh->LiveTask("s1")) << "a section is no task";
}
}  // namespace
}  // namespace zorvil::store
