/*
 * Checks the row and end-strip drop targets by calling them as a view would, with pointer
 * positions, dragged ids and payloads, and comparing what they return, keep as hovered or hand to
 * `receive`. The fixture holds one library snapshot, from which rows, strips and payloads are
 * built, and a list in which the callbacks record each drag and move. Tests that replace the
 * snapshot build new rows afterwards. Tree cases lean on nesting depths written into the fixture
 * document, and the last test checks where end lines go among the plain list lines.
 */
#include "ordering/drop_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ordering/order_groups.h"
#include "ordering/ordering_fixture.h"

namespace orvanta::ordering {
namespace {

using engine::Item;
using engine::LibrarySnapshot;
using ::testing::ElementsAre;
using Kind = TaskLanding::Kind;

// Rows, strips and payloads share this scope; a payload with a different one is refused by a row's
// `operation`.
constexpr char kScope[] = "workspace-drop";

// The ordering library with the nesting depths the engine reports.
LibrarySnapshot dropLibrary() {
  // The depths go into the JSON before the snapshot is built. The feedback test depends on them:
  // depth 1 gives an inset of 26 and depth 2 gives 46, while t5, left alone here, gives 6.
  nlohmann::json document = testing::orderingDocument();
  for (nlohmann::json& task : document["tasks"]) {
    if (task["id"] == "c1") task["depth"] = 1;
    if (task["id"] == "c2") task["depth"] = 2;
  }
  return testing::orderingLibrary("s1.R", document);
}

// One call of a `receive` callback. Rows and strips share the type, so a strip's position is
// wrapped in a TaskMove.
struct Received {
  TaskDrag drag;
  TaskMove move;
};

class DropTargetsTest : public ::testing::Test {
 protected:
  // The id must exist in the library, since the pointer is dereferenced unchecked. Unknown ids
  // such as "zz" are passed to `hover` as plain strings instead.
  const Item& task(std::string_view id) const { return *library.item(id); }

  TaskDrag dragOf(std::string_view id) const {
    // `make` gives an optional, dereferenced unchecked, so call this only for a task that can be
    // dragged and while the library has a usable revision.
    return *TaskDrag::make(task(id), kScope, library);
  }

  TaskOrderRow treeRow(std::string_view id, double width = 400,
                       double height = 40) {
    TaskOrderRow row(inputs(id, TreeArrangement{}));
    // Until the size is set, width and height are 0 and no point lands inside, so the helpers
    // measure each row before returning it.
    row.setSize(width, height);
    return row;
  }

  // A flat "today" order over `ids`.
  TaskOrderRow listRow(std::string_view id, std::vector<std::string> ids) {
    list::Rows rows;
    // The order of `ids` is the list order that moves are worked out from. The row's own task need
    // not be among them, which the action test uses for r1.
    for (const std::string& each : ids) rows.push_back(&task(each));
    TaskOrderRow row(inputs(id, ListArrangement{"today", std::move(rows)}));
    row.setSize(400, 40);
    return row;
  }

  TaskOrderRowInputs inputs(std::string_view id, Arrangement arrangement) {
    // The values are positional: after the arrangement come `enabled`, `showClosed` and `inbox`.
    // Three neighbouring bools would still compile if the struct's fields were reordered.
    return {&task(id),
            &library,
            kScope,
            std::move(arrangement),
            true,
            false,
            false,
            [this](const TaskDrag& drag, TaskMove move) {
              // Captures the fixture, so a row must not outlive the test. The call happens within
              // `drop` or `perform`, and tests read `received` right after either.
              received.push_back({drag, std::move(move)});
            }};
  }

  TaskContainerTarget strip(std::string parent, bool enabled = true) {
    return TaskContainerTarget(
        {std::move(parent), "Move to end", &library, kScope, enabled,
         [this](const TaskDrag& drag, TaskPosition position) {
           received.push_back({drag, TaskMove(std::move(position))});
         }});
  }

  // Rows and strips keep this member's address, and a row also points at an item in it. After
  // assigning a new snapshot, build rows again rather than reuse earlier ones.
  LibrarySnapshot library = dropLibrary();
  std::vector<Received> received;
};

TEST_F(DropTargetsTest, ZoneAndLandings) {
  // The expected zones are the smaller of 0.44 × width and 136 × zoom: width 300 gives 132, and
  // zoom 0.7 at width 400 gives 95.2. Left to right, the zone starts at width minus zone, edge
  // included, so 400 - 136 = 264 is inside and 167 in a 300 point row is not.
  const struct {
    const char* row;
    double width;
    double zoom;
    LayoutDirection direction;
    DropPoint at;
    double zone;
    Kind kind;
  } cases[] = {
      // 0.44 × 400 = 176 is more than 136.
      {"t5",
       400,
       1,
       LayoutDirection::kLeftToRight,
       {300, 10},
       136,
       Kind::kInside},
      {"t5",
       400,
       1,
       LayoutDirection::kLeftToRight,
       {264, 39},
       136,
       Kind::kInside},
      {"t5",
       400,
       1,
       LayoutDirection::kLeftToRight,
       {250, 19.9},
       136,
       Kind::kBefore},
      // Exactly half the height lands after.
      {"t5",
       400,
       1,
       LayoutDirection::kLeftToRight,
       {250, 20},
       136,
       Kind::kAfter},
      {"t5",
       300,
       1,
       LayoutDirection::kLeftToRight,
       {168, 5},
       132,
       Kind::kInside},
      {"t5",
       300,
       1,
       LayoutDirection::kLeftToRight,
       {167, 5},
       132,
       Kind::kBefore},
      // 88 points is below 95: no inside landing.
      {"t5",
       200,
       1,
       LayoutDirection::kLeftToRight,
       {190, 5},
       88,
       Kind::kBefore},
      {"t5",
       400,
       0.69,
       LayoutDirection::kLeftToRight,
       {390, 30},
       93.84,
       Kind::kAfter},
      {"t5",
       400,
       0.7,
       LayoutDirection::kLeftToRight,
       {390, 30},
       95.2,
       Kind::kInside},
      // Right to left: the zone runs along the left edge.
      {"t5",
       400,
       1,
       LayoutDirection::kRightToLeft,
       {100, 30},
       136,
       Kind::kInside},
      {"t5",
       400,
       1,
       LayoutDirection::kRightToLeft,
       {300, 30},
       136,
       Kind::kAfter},
      // Past the trailing edge is outside the zone.
      {"t5",
       400,
       1,
       LayoutDirection::kLeftToRight,
       {401, 5},
       136,
       Kind::kBefore},
      // f1 has a flow and c1 lies inside the dragged t3.
      {"f1",
       400,
       1,
       LayoutDirection::kLeftToRight,
       {350, 5},
       136,
       Kind::kBefore},
  };
  for (const auto& c : cases) {
    TaskOrderRow row = treeRow(c.row, c.width);
    row.setZoom(c.zoom);
    row.setDirection(c.direction);
    // Products such as 136 × 0.69 are not exact in binary, so the zone is compared with a few
    // units of rounding allowed.
    EXPECT_DOUBLE_EQ(row.zone(), c.zone) << c.width << " " << c.zoom;
    EXPECT_EQ(row.landing(task("t1"), c.at), (TaskLanding{c.kind, c.row}))
        << c.row << " " << c.width << " at " << c.at.x << "," << c.at.y;
  }
  // x 350 is within the zone, but c1 cannot take its own ancestor as a subtask. The landing falls
  // back to the height: 5 is under half of 40, so before.
  EXPECT_EQ(treeRow("c1").landing(task("t3"), {350, 5}).kind, Kind::kBefore);

  // Unmeasured, every point is the lower half.
  TaskOrderRow fresh(inputs("t5", TreeArrangement{}));
  // With width 0 the zone is 0, below the 95 point minimum, and y 0 is not less than half of
  // height 0, which gives after.
  EXPECT_EQ(fresh.landing(task("t1"), {0, 0}), TaskLanding::after("t5"));
  // A flat list never lands inside.
  EXPECT_EQ(listRow("t5", {"t1", "t5"}).landing(task("t1"), {350, 5}),
            TaskLanding::before("t5"));
}

TEST_F(DropTargetsTest, MovesAndStaleMoves) {
  TaskOrderRow row = treeRow("t5");
  const std::optional<TaskMove> inside =
      row.move(task("t1"), TaskLanding::inside("t5"));
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(std::get<TaskPosition>(*inside).parent, "t5");
  // Placing t5 before itself changes nothing, so there is no move at all rather than a position
  // equal to the present one.
  EXPECT_EQ(row.move(task("t5"), TaskLanding::before("t5")), std::nullopt);
  // The stale move needs no dragged item: it is made from the row's container L, the row's task
  // and the snapshot's revision. For r1 the container is "root".
  EXPECT_EQ(row.staleDropMove(),
            TaskMove(TaskPosition{"L", "t5", "s1.R", false}));
  EXPECT_EQ(treeRow("r1").staleDropMove(),
            TaskMove(TaskPosition{"root", "r1", "s1.R", false}));

  TaskOrderRow flat = listRow("t5", {"t1", "t3", "t5"});
  const std::optional<TaskMove> order =
      flat.move(task("t1"), TaskLanding::after("t5"));
  ASSERT_TRUE(order.has_value());
  // A list move carries the whole new order: t1 is taken out of t1, t3, t5 and put back behind t5.
  EXPECT_THAT(std::get<ListMove>(*order).ids, ElementsAre("t3", "t5", "t1"));
  EXPECT_EQ(flat.staleDropMove(), TaskMove(RefusedMove{}));
}

TEST_F(DropTargetsTest, HoverOperationAndDrop) {
  const TaskDrag t1 = dragOf("t1");
  const std::vector<std::string> one = {"t1"};
  const std::vector<std::string> two = {"t1", "t3"};
  const std::vector<std::string> gone = {"zz"};
  TaskOrderRow row = treeRow("t5");

  row.hover(HoverPhase::kOver, one, {300, 10});
  EXPECT_EQ(row.hovered(), TaskLanding::inside("t5"));
  row.hover(HoverPhase::kOther, one, {300, 10});
  EXPECT_EQ(row.hovered(), std::nullopt);
  for (const auto* ids : {&two, &gone}) {
    // A valid hover comes first in each round, so that the none after the bad one shows the
    // landing was cleared and not merely left unset.
    row.hover(HoverPhase::kOver, one, {10, 30});
    ASSERT_EQ(row.hovered(), TaskLanding::after("t5"));
    row.hover(HoverPhase::kOver, *ids, {10, 30});
    EXPECT_EQ(row.hovered(), std::nullopt);
  }
  // A landing without a move: t5 beside itself.
  row.hover(HoverPhase::kOver, std::vector<std::string>{"t5"}, {10, 5});
  EXPECT_EQ(row.hovered(), std::nullopt);

  // y 5 is in the upper half, a landing before t5 that has a move for t1. Each refusal below
  // changes one condition of this call.
  EXPECT_EQ(row.operation(true, t1, {10, 5}), DropOperation::kMove);
  EXPECT_EQ(row.operation(false, t1, {10, 5}), DropOperation::kForbidden);
  EXPECT_EQ(row.operation(true, std::nullopt, {10, 5}),
            DropOperation::kForbidden);
  TaskDrag otherScope = t1;
  otherScope.scope = "workspace-else";
  EXPECT_EQ(row.operation(true, otherScope, {10, 5}),
            DropOperation::kForbidden);
  // This payload resolves, but t5 beside itself has no move, and that alone forbids the drop.
  EXPECT_EQ(row.operation(true, dragOf("t5"), {10, 5}),
            DropOperation::kForbidden);

  // Ignored: from elsewhere, several items, several payloads.
  const std::vector<TaskDrag> payloads = {t1};
  const std::vector<TaskDrag> both = {t1, dragOf("t3")};
  // Sets a landing so the check after the refused drop can show that even an ignored drop clears
  // the hover.
  row.hover(HoverPhase::kOver, one, {10, 30});
  EXPECT_FALSE(row.drop(false, 1, payloads, {10, 30}));
  EXPECT_EQ(row.hovered(), std::nullopt);
  EXPECT_FALSE(row.drop(true, 2, payloads, {10, 30}));
  EXPECT_FALSE(row.drop(true, 1, both, {10, 30}));
  // The item count alone is not enough: one item with no payload is ignored too.
  EXPECT_FALSE(row.drop(true, 1, {}, {10, 30}));
  EXPECT_TRUE(received.empty());

  ASSERT_TRUE(row.drop(true, 1, payloads, {10, 30}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].drag, t1);
  // The hover was cleared above, so the landing comes from the drop's own point: x 10 is left of
  // the zone at 264 and y 30 is past 20, hence after t5.
  EXPECT_EQ(received[0].move,
            TaskMove(*row.move(task("t1"), TaskLanding::after("t5"))));

  // A payload that no longer resolves goes on with the stale move.
  TaskDrag edited = t1;
  // A changed revision stops the payload from resolving against the snapshot, though the task
  // itself is still there.
  edited.revision = "v1.z.b.c";
  received.clear();
  ASSERT_TRUE(row.drop(true, 1, std::vector<TaskDrag>{edited}, {10, 30}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].move, row.staleDropMove());
  received.clear();
  TaskOrderRow flat = listRow("t5", {"t1", "t5"});
  // The result is true even for a refused move: it says the drop was handed on, not that the task
  // will move.
  ASSERT_TRUE(flat.drop(true, 1, std::vector<TaskDrag>{edited}, {10, 30}));
  EXPECT_EQ(received.at(0).move, TaskMove(RefusedMove{}));
}

TEST_F(DropTargetsTest, WhichRowsTakeDrops) {
  EXPECT_TRUE(treeRow("t5").takesDrops());
  EXPECT_TRUE(treeRow("t2").takesDrops());  // done
  EXPECT_FALSE(treeRow("p1").takesDrops());
  nlohmann::json document = testing::orderingDocument();
  // Index 0 has to be t1, the row checked below, so reordering the fixture's tasks would break
  // this test.
  document["tasks"][0]["archived"] = true;
  library = testing::orderingLibrary("s1.R", document);
  EXPECT_FALSE(treeRow("t1").takesDrops());
  TaskOrderRowInputs off = inputs("t5", TreeArrangement{});
  // Only this flag differs from the t5 row accepted above. It also switches off hovering and
  // inside landings.
  off.enabled = false;
  TaskOrderRow disabled(std::move(off));
  disabled.setSize(400, 40);
  EXPECT_FALSE(disabled.takesDrops());
  disabled.hover(HoverPhase::kOver, std::vector<std::string>{"t1"}, {10, 5});
  EXPECT_EQ(disabled.hovered(), std::nullopt);
  EXPECT_FALSE(disabled.canDropInside(task("t1")));
}

TEST_F(DropTargetsTest, FeedbackLines) {
  // In a tree the expected inset is 6 + 20 × depth, so c2 at depth 2 gets 46, and the subtask
  // suffix appears from depth 1. A flat list ignores depth: c1 there gets 6 and no suffix.
  const struct {
    const char* row;
    bool tree;
    TaskLanding hovered;
    std::optional<InsertionFeedback> expected;
  } cases[] = {
      {"c1", true, TaskLanding::before("c1"),
       InsertionFeedback{true, true, true, 26, "Before · as subtask"}},
      {"c2", true, TaskLanding::after("c2"),
       InsertionFeedback{false, true, false, 46, "After · as subtask"}},
      {"t5", true, TaskLanding::before("t5"),
       InsertionFeedback{true, true, true, 6, "Before"}},
      {"c1", false, TaskLanding::before("c1"),
       InsertionFeedback{true, false, true, 6, "Before"}},
      {"t5", false, TaskLanding::end("L"),
       InsertionFeedback{false, false, false, 6, "After"}},
      // Before another row's task is drawn as the line after this one.
      {"t5", false, TaskLanding::before("t1"),
       InsertionFeedback{false, false, false, 6, "After"}},
      {"t5", true, TaskLanding::inside("t5"), std::nullopt},
  };
  for (const auto& c : cases) {
    TaskOrderRow row = c.tree ? treeRow(c.row) : listRow(c.row, {"t1", "t5"});
    // Set directly rather than through `hover`, so the table can use landings that name a
    // container or another row's task.
    row.setHovered(c.hovered);
    EXPECT_EQ(row.feedback(), c.expected) << c.row;
  }
  EXPECT_EQ(treeRow("t5").feedback(), std::nullopt);
}

TEST_F(DropTargetsTest, InsideBadge) {
  const TaskDrag t1 = dragOf("t1");
  TaskOrderRow row = treeRow("t5");
  // The badge is offered before any hover: its width is the zone and its name quotes the title of
  // t5. Only a pointer inside the zone fills it, as x 300 does next.
  EXPECT_EQ(row.badge(t1),
            (InsideBadge{false, 136, "Move into \u201cT\u201d as a subtask"}));
  row.hover(HoverPhase::kOver, std::vector<std::string>{"t1"}, {300, 10});
  EXPECT_TRUE(row.badge(t1)->filled);
  EXPECT_EQ(row.badge(std::nullopt), std::nullopt);
  // 0.44 × 200 = 88 is under the 95 point minimum, so the badge goes away together with the inside
  // landing.
  EXPECT_EQ(treeRow("t5", 200).badge(t1), std::nullopt);
  EXPECT_EQ(treeRow("f1").badge(t1), std::nullopt);
  EXPECT_EQ(listRow("t5", {"t1", "t5"}).badge(t1), std::nullopt);
  TaskDrag stale = t1;
  stale.process = "earlier";
  EXPECT_EQ(row.badge(stale), std::nullopt);
}

std::vector<std::string> titles(const std::vector<OrderMove>& moves) {
  std::vector<std::string> names;
  for (const OrderMove& move : moves) names.push_back(move.title);
  return names;
}

TEST_F(DropTargetsTest, ReorderActions) {
  const std::vector<std::string> rows = {"t1", "t3", "t5"};
  // Moves that would change nothing are left out: the first row has no "Move Up", and the last has
  // neither "Move Down" nor "Move to End".
  EXPECT_THAT(titles(listRow("t1", rows).actions()),
              ElementsAre("Move Down", "Move to End"));
  EXPECT_THAT(titles(listRow("t3", rows).actions()),
              ElementsAre("Move Up", "Move Down", "Move to End"));
  EXPECT_THAT(titles(listRow("t5", rows).actions()), ElementsAre("Move Up"));
  EXPECT_TRUE(listRow("r1", rows).actions().empty());  // not among the rows
  EXPECT_TRUE(listRow("t2", {"t1", "t2", "t5"}).actions().empty());  // done
  EXPECT_TRUE(treeRow("p1").actions().empty());

  // In the tree the moves are the keyboard positions.
  EXPECT_THAT(titles(treeRow("t3").actions()),
              ElementsAre("Move Up", "Move Down", "Indent", "Move to End"));
  EXPECT_THAT(titles(treeRow("c1").actions()), ElementsAre("Outdent"));

  // Without a store revision no payload, so no action.
  library = testing::orderingLibrary("  ");
  EXPECT_TRUE(treeRow("t3").actions().empty());
  // The rows and `dragOf` below read this member, and `dragOf` needs a payload, so the usable
  // revision has to be back first.
  library = dropLibrary();

  TaskOrderRow row = listRow("t1", rows);
  // t1 is already first, so the title finds no action and nothing is sent; the count of one after
  // the next call confirms it.
  EXPECT_FALSE(row.perform("Move Up"));
  ASSERT_TRUE(row.perform("Move to End"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].drag, dragOf("t1"));
  EXPECT_THAT(std::get<ListMove>(received[0].move).ids,
              ElementsAre("t3", "t5", "t1"));
  received.clear();
  ASSERT_TRUE(treeRow("t3").perform("Indent"));
  // Indent makes t3 a child of t1, sent as a place move and not as a list order.
  EXPECT_EQ(std::get<TaskPosition>(received.at(0).move).parent, "t1");
}

TEST_F(DropTargetsTest, EndStrip) {
  const TaskDrag t1 = dragOf("t1");
  const std::vector<std::string> one = {"t1"};
  TaskContainerTarget target = strip("L2");
  target.hover(HoverPhase::kOver, one);
  EXPECT_TRUE(target.targeted());
  target.hover(HoverPhase::kOther, one);
  EXPECT_FALSE(target.targeted());
  // Exactly one dragged id is needed; t1 alone would be taken, but not together with t3.
  target.hover(HoverPhase::kOver, std::vector<std::string>{"t1", "t3"});
  EXPECT_FALSE(target.targeted());
  EXPECT_EQ(target.operation(true, t1), DropOperation::kMove);
  EXPECT_EQ(target.operation(false, t1), DropOperation::kForbidden);
  EXPECT_EQ(target.operation(true, std::nullopt), DropOperation::kForbidden);

  // A closed list takes nothing; a disabled strip neither.
  TaskContainerTarget closed = strip("X");
  closed.hover(HoverPhase::kOver, one);
  EXPECT_FALSE(closed.targeted());
  EXPECT_EQ(closed.operation(true, t1), DropOperation::kForbidden);
  TaskContainerTarget busy = strip("L2", false);
  busy.hover(HoverPhase::kOver, one);
  EXPECT_FALSE(busy.targeted());
  EXPECT_EQ(busy.operation(true, t1), DropOperation::kForbidden);
  EXPECT_FALSE(busy.drop(true, 1, std::vector<TaskDrag>{t1}));

  target.hover(HoverPhase::kOver, one);
  // As with rows, an ignored drop still ends the highlight, which the hover just before had
  // switched on.
  EXPECT_FALSE(target.drop(false, 1, std::vector<TaskDrag>{t1}));
  EXPECT_FALSE(target.targeted());
  // Two payloads are refused even when they are equal and the item count says one.
  EXPECT_FALSE(target.drop(true, 1, std::vector<TaskDrag>{t1, t1}));
  EXPECT_TRUE(received.empty());
  // The strip hands the payload on unresolved.
  TaskDrag stale = t1;
  // A row would fall back to its stale move here. The strip's move depends only on its own parent,
  // so it sends the same position and leaves resolving the payload to the receiver.
  stale.scope = "elsewhere";
  ASSERT_TRUE(target.drop(true, 1, std::vector<TaskDrag>{stale}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].drag, stale);
  // No neighbour is named, which is how the position means the end of L2.
  EXPECT_EQ(received[0].move,
            TaskMove(TaskPosition{"L2", std::nullopt, "s1.R", false}));
}

TEST_F(DropTargetsTest, EndLinesDuringADrag) {
  using LineKind = list::TaskListLine::Kind;
  const list::Groups groups = {
      {"L", "List", {&task("t1"), &task("t5")}, std::nullopt},
      {"Inner", "Inner", {}, std::nullopt},
      {"Unfiled", "Unfiled", {&task("r1")}, std::nullopt},
  };
  // Inner is folded, so its plain lines stay but it gets no end strips.
  const absl::flat_hash_set<std::string> collapsed = {"Inner"};
  // `withEndLines` takes the lines by value, so this copy remains the plain baseline that the
  // expected order is built from.
  list::Lines lines = list::makeLines(groups, "outline", collapsed);
  const list::Lines with =
      withEndLines(lines, groups, library, "outline", collapsed);

  // The plain lines keep their order; end lines follow each open group's
  // tasks, and the extra destinations stand before the last group.
  std::vector<std::string> expected;
  std::vector<std::string> ends;
  const std::size_t endCount = endDropGroupCount(library, groups);
  // The loop below adds the extra destinations only on reaching this index, so it must be less
  // than the three groups or they would be missing from `expected`.
  ASSERT_EQ(endCount, 2u);
  for (std::size_t i = 0, at = 0; i < groups.size(); ++i) {
    if (i == endCount) {
      for (const OrderDestination& d :
           orderDestinations(library, "outline", groups)) {
        // The group part of the id is empty, since these destinations belong to no group: "end::"
        // and the id, against "end:L:L" for a strip within L.
        expected.push_back("end::" + d.id);
        ends.push_back(d.id);
      }
    }
    // `at` runs on across groups, so this relies on the plain lines being in group order.
    for (; at < lines.size() && lines[at].group == i; ++at) {
      expected.push_back(lines[at].id);
    }
    if (groups[i].id == "Inner") continue;
    for (const std::string& parent : orderParents(library, groups[i])) {
      expected.push_back("end:" + groups[i].id + ":" + parent);
      ends.push_back(parent);
    }
  }
  std::vector<std::string> ids;
  std::vector<std::string> parents;
  for (const list::TaskListLine& line : with) {
    ids.push_back(line.id);
    if (line.kind == LineKind::kEnd) {
      // The parent is looked up with the same groups the lines were made from, as a line refers to
      // its group by index.
      parents.emplace_back(endLineParent(line, groups));
    }
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(parents, ends);
  // `expected` is built with the helpers the code itself may rely on, so these fixed ids also pin
  // down strips that must exist.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "end:L:L"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "end:Unfiled:root"), ids.end());
  EXPECT_EQ(ids.back(), "end:Unfiled:root");
  // With no lines and no groups, only the route's extra destinations remain, one line each.
  EXPECT_TRUE(withEndLines({}, {}, library, "outline", {}).size() ==
              orderDestinations(library, "outline", {}).size());
}

}  // namespace
}  // namespace orvanta::ordering
