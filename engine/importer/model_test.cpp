/*
 * Checks the shortening of long texts, the limits on items and notices, the placing of items in a
 * tree and the storage behind them. Most tests make a parser with a chosen depth limit, take nodes
 * from it and then look at p.Counts, the budget that the parser's nodes and documents share. The
 * limits are reached by calling the counters directly, not by reading a file. Nodes are plain
 * pointers owned by the store, so std::move on one merely copies the pointer.
 */
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;

parser NewParser(int max_depth) {
  Environment env;
  env.Today = temporal::Date{2025, 1, 31};
  env.Timezone = "Europe/Berlin";
  env.MaxDepth = max_depth;
  return parser(Options{}, env);
}

TEST(Quoted, ShortensLongTextAtACharacterBoundary) {
  // Exactly 240 bytes is still within the limit and comes back unchanged.
  EXPECT_EQ(quoted(std::string(240, 'a')), std::string(240, 'a'));
  EXPECT_EQ(quoted(std::string(300, 'a')),
            std::string(240, 'a') + "\xE2\x80\xA6 (300 bytes in all)");
  // One byte too many is enough for the note, even though the result is then longer than the
  // input.
  EXPECT_EQ(quoted(std::string(241, 'a')),
            std::string(240, 'a') + "\xE2\x80\xA6 (241 bytes in all)");
  // "é" is two bytes; the one on bytes 240-241 (1-based) goes whole.
  const std::string spanning = std::string(239, 'a') + "\xC3\xA9" + "bc";
  // Both bytes of the split character go, leaving 239, while the count gives the full 239 + 2 + 2
  // = 243.
  EXPECT_EQ(quoted(spanning),
            std::string(239, 'a') + "\xE2\x80\xA6 (243 bytes in all)");
  // A four-byte character ending exactly on byte 240 is kept.
  const std::string ending = std::string(236, 'a') + "\xF0\x9F\x98\x80" + "z";
  EXPECT_EQ(quoted(ending), std::string(236, 'a') + "\xF0\x9F\x98\x80" +
                                "\xE2\x80\xA6 (241 bytes in all)");
  // One that starts on byte 239 is cut before it.
  const std::string four = std::string(238, 'a') + "\xF0\x9F\x98\x80";
  // Byte 240 is a continuation byte and byte 239 the lead of a four-byte character, so the cut
  // falls back to 238.
  EXPECT_EQ(quoted(four),
            std::string(238, 'a') + "\xE2\x80\xA6 (242 bytes in all)");
}

TEST(Budget, ItemLimitRefusesTheNextAndStopsReports) {
  parser p = NewParser(4);
  document doc = p.newDocument();
  // Uses up the item limit exactly, without a refusal.
  for (int i = 0; i < kMaxItems; ++i) ASSERT_TRUE(p.Counts->item());
  // Making a node does not count as an item, so the loss below is still recorded.
  auto item = p.newNode(3);
  item->lose("a", "f", "v", kDropped, "r");
  EXPECT_EQ(item->Losses.size(), 1u);
  EXPECT_FALSE(p.Counts->item());  // the 10001st
  ASSERT_TRUE(p.Counts->Refusal);
  EXPECT_EQ(p.Counts->Refusal->Reason, "too_many_items");
  EXPECT_EQ(p.Counts->Refusal->Message,
            "the file has more than 10000 tasks and projects, the largest "
            "import. Split it and import the parts.");
  EXPECT_EQ(p.Counts->Refusal->Line, 0);
  // Nothing more is recorded, on items or the document.
  item->lose("a", "f", "v", kDropped, "r");
  item->warn("w", "f", "v", "m");
  doc.warn("w", "f", "v", "m", 2);
  EXPECT_EQ(item->Losses.size(), 1u);
  EXPECT_TRUE(item->Warnings.empty());
  EXPECT_TRUE(doc.Warnings.empty());
}

TEST(Budget, ReportLimitKeepsTheFirstRefusal) {
  parser p = NewParser(4);
  auto item = p.newNode(1);
  // Fills the notice limit exactly; the warning after the loop is dropped and sets the refusal.
  for (int i = 0; i < kMaxReports; ++i) item->warn("w", "", "", "m");
  EXPECT_EQ(item->Warnings.size(), size_t{kMaxReports});
  item->warn("w", "", "", "m");
  EXPECT_EQ(item->Warnings.size(), size_t{kMaxReports});
  ASSERT_TRUE(p.Counts->Refusal);
  EXPECT_EQ(p.Counts->Refusal->Reason, "too_many_losses");
  EXPECT_EQ(p.Counts->Refusal->Message,
            "the file has more than 100000 values that cannot be kept or had "
            "to be assumed, so it does not look like a task list. Check the "
            "format, or split the file and import the parts.");
  // Runs 10001 times and so passes the item limit too, but the refusal already set is not
  // replaced.
  for (int i = 0; i <= kMaxItems; ++i) p.Counts->item();
  EXPECT_EQ(p.Counts->Refusal->Reason, "too_many_losses");
}

TEST(Recording, NoticesCarryQuotedFieldsAndTheirLines) {
  parser p = NewParser(4);
  document doc = p.newDocument();
  auto item = p.newNode(7);
  const std::string long_value(300, 'x');
  item->lose("c", "field", long_value, kChanged, "why");
  item->warn("w", "field", "v", "said");
  doc.lose("d", "", "v", kDropped, "r", 3);
  doc.warn("e", "", "", "m", 0);
  EXPECT_THAT(item->Losses, ElementsAre(Loss{"c", "field", quoted(long_value),
                                             "changed", "why", 0}));
  EXPECT_THAT(item->Warnings,
              ElementsAre(Warning{"w", "said", "field", "v", 7}));
  EXPECT_THAT(doc.Losses, ElementsAre(Loss{"d", "", "v", "dropped", "r", 3}));
  EXPECT_THAT(doc.Warnings, ElementsAre(Warning{"e", "m", "", "", 0}));
  // Two notices on the item and two on the document add up in the one budget.
  EXPECT_EQ(p.Counts->Reports, 4);
  // A scratch item counts nothing.
  node scratch;
  // A node made without a parser has no budget, so it keeps its warning and the total stays at 4.
  scratch.warn("w", "", "", "m");
  EXPECT_EQ(p.Counts->Reports, 4);
  EXPECT_EQ(scratch.Warnings.size(), 1u);
}

TEST(Placement, ContainersAddNoDepth) {
  parser p = NewParser(0);
  document doc = p.newDocument();
  auto project = p.newNode(1);
  // Has to be set before placing, because the depth is worked out then.
  project->Project = true;
  node& top = p.place(doc, nullptr, std::move(project));
  node& task = p.place(doc, &top, p.newNode(2));
  EXPECT_EQ(top.Depth, 0);
  EXPECT_EQ(task.Depth, 1);
  EXPECT_FALSE(p.Counts->Refusal);  // depth 1 always fits, even MaxDepth 0
  auto sub = p.newNode(3);
  sub->Title = "Sub";
  // The subtask gets depth 2, above both 1 and the limit of 0, so it is refused with its own line.
  p.place(doc, &task, std::move(sub));
  ASSERT_TRUE(p.Counts->Refusal);
  EXPECT_EQ(p.Counts->Refusal->Reason, "too_deep");
  EXPECT_EQ(p.Counts->Refusal->Line, 3);
}

TEST(Placement, ChildrenPlacedBeforeTheirParentAreDeepenedWithIt) {
  parser p = NewParser(2);
  document doc = p.newDocument();
  auto a = p.newNode(1);
  a->Title = "a";
  auto b = p.newNode(2);
  b->Title = "b";
  auto c = p.newNode(3);
  c->Title = "c";
  auto d = p.newNode(4);
  d->Title = "d";
  // The links are made by hand, so no depth is set until a is placed. Then a gets 1, b and d get
  // 2, and c gets 3, one over the limit.
  b->Children.push_back(std::move(c));
  a->Children.push_back(std::move(b));
  a->Children.push_back(std::move(d));
  node& root = p.place(doc, nullptr, std::move(a));
  EXPECT_EQ(root.Depth, 1);
  EXPECT_EQ(root.Children[0]->Depth, 2);
  EXPECT_EQ(root.Children[0]->Children[0]->Depth, 3);
  EXPECT_EQ(root.Children[1]->Depth, 2);
  ASSERT_TRUE(p.Counts->Refusal);
  EXPECT_EQ(p.Counts->Refusal->Line, 3);  // c, the first too deep
}

// A parent chain of 10,000 tasks: one refusal naming the fifth, and neither
// placement nor freeing recurses.
TEST(Placement, DeepChainRefusesTheFirstTooDeep) {
  // Top down, each call to place handles one node that has no children yet. Bottom up, a single
  // call walks the whole chain. Both have to give the same refusal.
  for (bool top_down : {true, false}) {
    parser p = NewParser(4);
    document doc = p.newDocument();
    const int n = 10000;
    if (top_down) {
      node* parent = nullptr;
      for (int i = 1; i <= n; ++i) {
        auto item = p.newNode(i);
        item->Title = "task " + std::to_string(i);
        // Placing goes on after the fifth task has been refused, and the deeper ones leave that
        // refusal as it is.
        parent = &p.place(doc, parent, std::move(item));
      }
    } else {
      node* chain = nullptr;
      // Counts down so that each new task takes the chain built so far as its child, which leaves
      // task 1 at the top.
      for (int i = n; i >= 1; --i) {
        auto item = p.newNode(i);
        item->Title = "task " + std::to_string(i);
        if (chain) item->Children.push_back(std::move(chain));
        chain = std::move(item);
      }
      p.place(doc, nullptr, std::move(chain));
    }
    ASSERT_TRUE(p.Counts->Refusal) << top_down;
    EXPECT_EQ(*p.Counts->Refusal,
              (Refusal{"too_deep",
                       "\"task 5\" is nested 5 tasks deep and this library "
                       "allows 4 (max_depth). Raise the limit or flatten the "
                       "file; nothing was imported.",
                       5}));
  }
}

TEST(Placement, TooDeepQuotesTheTitle) {
  // No parser or budget is needed, since tooDeep builds the refusal from the title and line alone.
  // At 250 bytes the title is long enough to be shortened.
  node item;
  item.Title = std::string(250, 't');
  item.Line = 9;
  const Refusal r = tooDeep(item, 6, 5);
  EXPECT_EQ(r.Message, "\"" + quoted(item.Title) +
                           "\" is nested 6 tasks deep and this library allows "
                           "5 (max_depth). Raise the limit or flatten the "
                           "file; nothing was imported.");
  EXPECT_EQ(r.Line, 9);
  EXPECT_EQ(r.Error(), r.Message);
}

TEST(Node, FreesAVeryDeepTreeWithoutRecursion) {
  auto store = std::make_unique<nodeStore>();
  // The null budget leaves these nodes uncounted, so a chain of this length meets no item limit.
  node* tip = store->make(nullptr, 1);
  for (int i = 0; i < 1000000; ++i) {
    node* child = store->make(nullptr, i + 2);
    tip->Children.push_back(child);
    tip = child;
  }
  store.reset();  // would overflow the stack if freed recursively
  SUCCEED();
}

// Items stay where they were made while many more are made after them.
TEST(Node, StoreKeepsItemsInPlace) {
  nodeStore store;
  budget counts;
  std::vector<node*> made;
  // Enough nodes to fill many blocks. The pointers are read back after the last node is made, so a
  // node that had moved would show up here.
  for (int i = 0; i < 5000; ++i) {
    made.push_back(store.make(&counts, i));
    made.back()->Title = "item " + std::to_string(i);
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(made[i]->Line, i);
    ASSERT_EQ(made[i]->Title, "item " + std::to_string(i));
    ASSERT_EQ(made[i]->Counts, &counts);
  }
}

TEST(Parser, DateOrderFromOptions) {
  Options dmy;
  dmy.DateOrder = "dmy";
  // Other values, such as the empty default below, fall back to month first.
  EXPECT_EQ(parser(dmy, Environment{}).Order, temporal::Order::kDayMonthYear);
  EXPECT_EQ(parser(Options{}, Environment{}).Order,
            temporal::Order::kMonthDayYear);
}

}  // namespace
}  // namespace zorvil::importer::internal
