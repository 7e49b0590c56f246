/*
 * Exercises how a requested move of a task becomes a concrete place, and which message a refused
 * move gives, in the tree of tasks and folders and then in the manual orders of flat views. The
 * tree tests start from a shared sample library: a landing or keyboard command goes to position(),
 * the result is compared with one built by at(), and refusals are caught and compared by their
 * text. A randomized test rebuilds the keyboard positions from sibling lists and landings and
 * demands agreement on damaged libraries. The list tests build their own ranked tasks and rows,
 * and compare the ids a move would send. Items and rows point into a snapshot, so that snapshot
 * has to outlive them.
 */
#include "ordering/task_position.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/backend_error.h"
#include "ordering/list_move.h"
#include "ordering/ordering_fixture.h"

namespace orvanta::ordering {
namespace {

using engine::BackendError;
using engine::Item;
using engine::LibrarySnapshot;
using testing::orderingDocument;
using testing::orderingLibrary;

// Carries the store revision "s1.R", which the sample library must also hold: validatePosition
// refuses a position whose revision differs, and comparisons of whole positions would fail too.
TaskPosition at(std::string parent, std::optional<std::string> before) {
  return {std::move(parent), std::move(before), "s1.R", false};
}

// An empty result means the landing was accepted, so a test can expect "" for success. The status
// check is a non-fatal expectation: a wrong status fails the test and the message is still
// returned for comparison.
std::string refusal(const LibrarySnapshot& library, const Item& item,
                    const TaskLanding& landing) {
  try {
    (void)position(library, item, landing);
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status(), 0);
    return error.message().toStdString();
  }
  return "";
}

// Skips the landing step, so a test can hand in positions that position() might not produce, such
// as one with an old store revision or an insertion point from another container.
std::string refusal(const LibrarySnapshot& library,
                    const TaskPosition& position, const Item& item) {
  try {
    validatePosition(library, position, item);
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status(), 0);
    return error.message().toStdString();
  }
  return "";
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// snapshot. The id given to task() must exist in the library, because the looked-up pointer is
// dereferenced directly.
class TaskPositionTest : public ::testing::Test {
 protected:
  const Item& task(std::string_view id) const { return *library.item(id); }
  LibrarySnapshot library = orderingLibrary();
};

// The neighbor to pass is picked from the visible list, but `before` names the next child in the
// full order t1, t3, t2, f1, t5. With closed tasks shown, t3 moves past t2 and so lands before f1.
// Outdent lands right after the parent task: c1 leaves t3 and comes before t2, while c2 leaves c1,
// the last child of t3, and gets no `before`. A task directly in a folder or at the root has no
// parent task to move out of.
TEST_F(TaskPositionTest, ReorderCommands) {
  const struct {
    const char* id;
    Reorder command;
    bool showClosed;
    std::optional<TaskPosition> expected;
  } cases[] = {
      // Past t3 lands in front of the hidden done t2.
      {"t1", Reorder::kLater, false, at("L", "t2")},
      {"t1", Reorder::kLater, true, at("L", "t2")},
      {"t3", Reorder::kLater, true, at("L", "f1")},
      {"t3", Reorder::kEarlier, false, at("L", "t1")},
      {"t1", Reorder::kEarlier, false, std::nullopt},
      {"t5", Reorder::kLater, false, std::nullopt},
      {"t3", Reorder::kIndent, false, at("t1", std::nullopt)},
      {"t1", Reorder::kIndent, false, std::nullopt},
      // f1 has a flow, so it cannot take t5.
      {"t5", Reorder::kIndent, false, std::nullopt},
      {"t1", Reorder::kOutdent, false, std::nullopt},
      {"r1", Reorder::kOutdent, false, std::nullopt},
      {"c1", Reorder::kOutdent, false, at("L", "t2")},
      {"c2", Reorder::kOutdent, false, at("t3", std::nullopt)},
      {"t2", Reorder::kEarlier, true, std::nullopt},
      {"p1", Reorder::kEarlier, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(position(library, task(c.id), c.command, c.showClosed, false),
              c.expected)
        << c.id << " " << rawValue(c.command) << " " << c.showClosed;
  }
}

// "Last" is judged among the visible siblings. t5 and c1 already stand there, and the done t2 has
// no slot in the list while closed tasks are hidden, so all three give none.
TEST_F(TaskPositionTest, MoveToEnd) {
  EXPECT_EQ(endPosition(library, task("t1"), false, false),
            at("L", std::nullopt));
  EXPECT_EQ(endPosition(library, task("t5"), false, false), std::nullopt);
  EXPECT_EQ(endPosition(library, task("t2"), false, false), std::nullopt);
  EXPECT_EQ(endPosition(library, task("c1"), false, false), std::nullopt);
}

TEST_F(TaskPositionTest, Landings) {
  // The moved task is skipped when the child after the target is looked up. After t1 comes t3
  // itself, so the position names t2; naming t3 would place the task relative to itself.
  EXPECT_EQ(position(library, task("t3"), TaskLanding::after("t1")),
            at("L", "t2"));
  // Nothing follows t5 in the folder, so the position has no `before` and means the end of the
  // container.
  EXPECT_EQ(position(library, task("t1"), TaskLanding::after("t5")),
            at("L", std::nullopt));
  EXPECT_EQ(position(library, task("t5"), TaskLanding::after("t1")),
            at("L", "t3"));
  // A landing may name a closed row directly: t2 is done and still serves as the insertion point.
  EXPECT_EQ(position(library, task("t5"), TaskLanding::before("t2")),
            at("L", "t2"));
  EXPECT_EQ(position(library, task("t1"), TaskLanding::end("root")),
            at("root", std::nullopt));
  // The last of its list, dropped below the one above it.
  EXPECT_EQ(position(library, task("t5"), TaskLanding::after("f1")),
            at("L", std::nullopt));

  // The same message covers a task dropped on its own row, a target without a slot among its
  // siblings (p1) and an id the library does not know.
  const char* gone = "This insertion point is no longer available.";
  EXPECT_EQ(refusal(library, task("t1"), TaskLanding::after("t1")), gone);
  EXPECT_EQ(refusal(library, task("t1"), TaskLanding::before("t1")), gone);
  EXPECT_EQ(refusal(library, task("t1"), TaskLanding::before("p1")), gone);
  EXPECT_EQ(refusal(library, task("t1"), TaskLanding::after("nope")), gone);
  EXPECT_EQ(refusal(library, task("t5"), TaskLanding::inside("f1")),
            "This task cannot contain subtasks.");
  // c2 lies under c1, which lies under t3, so this landing would hang t3 below itself. The check
  // has to follow the whole parent chain, not just the direct children.
  EXPECT_EQ(refusal(library, task("t3"), TaskLanding::inside("c2")),
            "A task cannot move inside its own subtasks.");
}

TEST_F(TaskPositionTest, ChecksRunInOrderWithTheirMessages) {
  // A copy that differs from the library's t1 in its revision alone, standing for a caller that
  // still holds an older reading of the task.
  Item edited = task("t1");
  edited.revision = "v1.a.x.c";
  TaskPosition stale = at("L", std::nullopt);
  stale.storeRevision = "s0.R";
  // The cases hold pointers to items, so `edited` and the fixture's library must live until the
  // loop ends. Moving t3 to parent c1 before c2 breaks two rules at once, and the message about
  // the insertion point wins, which fixes the order of those two checks. An insertion point must
  // also be a child of the named parent: c1 exists but lies under t3, so it is refused for L.
  const struct {
    TaskPosition position;
    const Item* item;
    const char* message;
  } cases[] = {
      {stale, &task("t1"), "Your list changed. Start the move again."},
      {at("L", std::nullopt), &edited,
       "This task changed. Start the move again."},
      {at("L", std::nullopt), &task("t2"),
       "This task changed. Start the move again."},
      {at("f1", std::nullopt), &task("t1"),
       "This task cannot contain subtasks."},
      {at("t2", std::nullopt), &task("t1"),
       "This task cannot contain subtasks."},
      {at("gone", std::nullopt), &task("t1"),
       "This destination is no longer available."},
      {at("X", std::nullopt), &task("t1"),
       "This destination is no longer available."},
      {at("L", "c1"), &task("t1"),
       "This insertion point changed. Start the move again."},
      {at("L", "p1"), &task("t1"),
       "This insertion point changed. Start the move again."},
      {at("L", "gone"), &task("t1"),
       "This insertion point changed. Start the move again."},
      {at("c1", "c2"), &task("t3"),
       "A task cannot move relative to its own subtree."},
      {at("c1", std::nullopt), &task("t3"),
       "A task cannot move inside its own subtasks."},
      {at("t3", std::nullopt), &task("t3"),
       "A task cannot move inside its own subtasks."},
      // A closed sibling keeps its place and may be the insertion point.
      {at("L", "t2"), &task("t1"), ""},
      {at("P", std::nullopt), &task("t1"), ""},
      {at("root", std::nullopt), &task("t1"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(library, c.position, *c.item), c.message)
        << c.position.parent << " " << c.position.before.value_or("-");
  }
}

TEST(TaskPosition, BlankStoreRevisionRefusesEveryMove) {
  // The last value is an em space, so blankness covers Unicode white space and not just the ASCII
  // characters. A test for spaces, tabs and newlines alone would let it through as a revision.
  for (const char* blank : {"  ", "", " \n\t", "\u2003"}) {
    const LibrarySnapshot library = orderingLibrary(blank);
    const Item& t1 = *library.item("t1");
    EXPECT_EQ(currentStoreRevision(library), std::nullopt);
    // All four kinds of landing give the same message, so the missing revision is reported
    // whichever kind was asked for.
    for (const TaskLanding& landing :
         {TaskLanding::before("t3"), TaskLanding::after("t3"),
          TaskLanding::inside("t3"), TaskLanding::end("L")}) {
      EXPECT_EQ(refusal(library, t1, landing),
                "Refresh your list before moving tasks.");
    }
    // Validating a ready-made position takes another path: its "s1.R" does not match the blank
    // revision of the library, so the user is told that the list changed instead of being asked to
    // refresh.
    EXPECT_EQ(refusal(library, at("L", std::nullopt), t1),
              "Your list changed. Start the move again.");
    // The keyboard form turns the refusal into none, so the command is simply not offered and no
    // exception reaches the caller.
    EXPECT_EQ(position(library, t1, Reorder::kLater, false, false),
              std::nullopt);
  }
  // The history itself is optional. Without one there is no revision to read, which has to give
  // none just as a blank one does.
  LibrarySnapshot noHistory = orderingLibrary();
  noHistory.history.reset();
  EXPECT_EQ(currentStoreRevision(noHistory), std::nullopt);
  // White space around a revision that is not blank is kept. Trimming it would send a token other
  // than the one the library was read with.
  EXPECT_EQ(currentStoreRevision(orderingLibrary(" s1 ")), " s1 ");
}

// The comparison is on the dumped text, so key order matters: ordered_json keeps the order of
// insertion, while plain nlohmann::json would sort before_id ahead of parent_id. A missing
// `before` is written as an explicit null, and the "state" key appears only with makeTodo.
TEST(TaskPosition, PlacementBody) {
  EXPECT_EQ(placementBody({"P2", "t9", "s1.R", true}).dump(),
            R"({"placement":{"parent_id":"P2","before_id":"t9",)"
            R"("store_revision":"s1.R"},"state":"TODO"})");
  EXPECT_EQ(placementBody({"root", std::nullopt, "s1.R", false}).dump(),
            R"({"placement":{"parent_id":"root","before_id":null,)"
            R"("store_revision":"s1.R"}})");
}

// Going through kReorders checks that both conversions agree for each command listed there.
// Matching is exact and case-sensitive, so "move up" is no command although "Move Up" is.
TEST(TaskPosition, ReorderRawValues) {
  for (const Reorder command : kReorders) {
    EXPECT_EQ(reorder(rawValue(command)), command);
  }
  EXPECT_EQ(rawValue(Reorder::kLater), "Move Down");
  EXPECT_EQ(reorder("move up"), std::nullopt);
  EXPECT_EQ(reorder(""), std::nullopt);
}

TEST(TaskPosition, SiblingLookups) {
  // Adds a second task with the id t1, in folder P, to see how a repeated id is treated when the
  // sibling lists are built.
  nlohmann::json document = orderingDocument();
  document["tasks"].push_back(
      list::testing::taskJson("t1", {{"section_id", "P"}}));
  // Two groups in the inbox view, of which just the one with block "inbox" feeds the inbox
  // siblings. t1 is listed under "approvals" and so has no inbox slot, as the lookup further down
  // expects.
  document["views"] =
      nlohmann::json::parse(R"({"inbox":{"task_ids":[],"groups":[
      {"block":"inbox","key":"inbox","label":"Inbox",
       "task_ids":["t3","t5","t2"]},
      {"block":"approvals","key":"approvals","label":"Proposals",
       "task_ids":["t1"]}]}})");
  const LibrarySnapshot library = orderingLibrary("s1.R", document);
  const engine::SiblingOrder& order = library.siblings();
  // Copies the ids out of the string views, so that the result can be compared with plain vectors
  // of strings and printed when an expectation fails.
  const auto lookup = [&](const Item& item, bool showClosed, bool inbox)
      -> std::optional<std::pair<std::vector<std::string>, std::size_t>> {
    const auto found = siblings(item, showClosed, inbox, order);
    if (!found.has_value()) return std::nullopt;
    return std::pair{
        std::vector<std::string>(found->ids.begin(), found->ids.end()),
        found->index};
  };
  using Ids = std::vector<std::string>;
  const Item& t5 = *library.item("t5");
  // The done t2 stands between t3 and f1. Hidden, it leaves t5 at index 3; shown, it pushes t5 to
  // index 4.
  EXPECT_EQ(lookup(t5, false, false),
            std::pair(Ids{"t1", "t3", "f1", "t5"}, std::size_t{3}));
  EXPECT_EQ(lookup(t5, true, false),
            std::pair(Ids{"t1", "t3", "t2", "f1", "t5"}, std::size_t{4}));
  // The inbox flag wins over showClosed; only open inbox tasks count.
  EXPECT_EQ(lookup(t5, true, true), std::pair(Ids{"t3", "t5"}, std::size_t{1}));
  EXPECT_EQ(lookup(*library.item("t1"), true, true), std::nullopt);
  EXPECT_EQ(lookup(*library.item("t2"), false, false), std::nullopt);
  EXPECT_EQ(lookup(*library.item("p1"), true, false), std::nullopt);
  // Moved since the index was built.
  Item moved = t5;
  // The slot was recorded for folder L, but this copy now says P. Returning the old slot would
  // describe neighbors the task no longer has, so the lookup gives none.
  moved.sectionId = "P";
  EXPECT_EQ(lookup(moved, true, false), std::nullopt);
  // The second t1 (in P) shares the first one's slot and so has none.
  EXPECT_EQ(order.all.count("P"), 0u);
  // In the inbox t5 is the last of t3 and t5, so it cannot go later, although the outcome is still
  // expressed in the tree: going earlier means before t3 in folder L.
  EXPECT_EQ(position(library, t5, Reorder::kLater, true, true), std::nullopt);
  EXPECT_EQ(position(library, t5, Reorder::kEarlier, true, true),
            at("L", "t3"));
}

TEST_F(TaskPositionTest, Predicates) {
  EXPECT_TRUE(canHoldSubtasks(task("t1")));
  for (const char* id : {"t2", "p1", "f1"}) {
    EXPECT_FALSE(canHoldSubtasks(task(id))) << id;
  }
  // Copies of t1, which can hold subtasks, each changed in one field, so that a false result is
  // due to that field alone. An empty Chain or FlowWeather is enough: its presence counts,
  // whatever it contains.
  Item archived = task("t1");
  archived.archived = true;
  EXPECT_FALSE(canHoldSubtasks(archived));
  Item chained = task("t1");
  chained.chain = engine::Chain{};
  EXPECT_FALSE(canHoldSubtasks(chained));
  Item held = task("t1");
  held.weatherHold = engine::FlowWeather{};
  EXPECT_FALSE(canHoldSubtasks(held));

  // Tasks and folders share one id space here: t1 is a task and L a folder, and "root" is accepted
  // without being either.
  for (const char* id : {"root", "t1", "L", "PR", "H"}) {
    EXPECT_TRUE(acceptsTasks(library, id)) << id;
  }
  for (const char* id : {"f1", "t2", "X", "gone", ""}) {
    EXPECT_FALSE(acceptsTasks(library, id)) << id;
  }

  // Being in a project follows the folder's own ancestry. An unknown folder id gives false and
  // does not throw.
  EXPECT_TRUE(isInProject(library, "L2"));
  EXPECT_TRUE(isInProject(library, "P"));
  EXPECT_FALSE(isInProject(library, "L"));
  EXPECT_FALSE(isInProject(library, "PR"));
  EXPECT_FALSE(isInProject(library, "gone"));

  // The walk goes upward from the id through parent tasks: c2, c1, t3. It starts with the id
  // itself, so a task is within its own subtree, and a folder id such as L is under no task.
  EXPECT_TRUE(isWithinSubtree(library, "c2", task("t3")));
  EXPECT_TRUE(isWithinSubtree(library, "t3", task("t3")));
  EXPECT_FALSE(isWithinSubtree(library, "c2", task("t1")));
  EXPECT_FALSE(isWithinSubtree(library, "L", task("t1")));

  using list::Ordering;
  // A list can be arranged only in natural order and unfiltered, since otherwise the rows shown
  // would not tell where a task lands. A "folder:" route may also name a task, and then needs one
  // that can hold subtasks. "smart:outline" shows that the route is matched as a whole and not by
  // its ending.
  const struct {
    const char* route;
    Ordering sort;
    bool filtered;
    bool expected;
  } routes[] = {
      {"outline", Ordering::kNatural, false, true},
      {"inbox", Ordering::kNatural, false, true},
      {"inbox", Ordering::kTitle, false, false},
      {"inbox", Ordering::kNatural, true, false},
      {"folder:L", Ordering::kNatural, false, true},
      {"folder:X", Ordering::kNatural, false, false},
      {"folder:t1", Ordering::kNatural, false, true},
      {"folder:f1", Ordering::kNatural, false, false},
      {"folder:gone", Ordering::kNatural, false, false},
      {"smart:outline", Ordering::kNatural, false, false},
      {"today", Ordering::kNatural, false, false},
  };
  for (const auto& r : routes) {
    EXPECT_EQ(canArrange(library, r.route, r.sort, r.filtered), r.expected)
        << r.route;
  }
}

TEST(TaskPosition, DamagedTreesRefuseTheMove) {
  using list::testing::taskJson;
  nlohmann::json document = orderingDocument();
  // x and y are each other's parent, so walking up from either one comes back to it and never
  // reaches the top.
  document["tasks"].push_back(taskJson("x", {{"parent_id", "y"}}));
  document["tasks"].push_back(taskJson("y", {{"parent_id", "x"}}));
  // A deep but sound tree.
  document["tasks"].push_back(taskJson("d0"));
  // Makes a chain of 100 tasks, d0 to d99, each the parent of the next. Going from d99 up to d0
  // takes 99 steps, so a guard against cycles that gave up after fewer would mistake this sound
  // tree for a damaged one.
  for (int i = 1; i < 100; ++i) {
    document["tasks"].push_back(taskJson(
        "d" + std::to_string(i), {{"parent_id", "d" + std::to_string(i - 1)}}));
  }
  const LibrarySnapshot library = orderingLibrary("s1.R", document);
  EXPECT_TRUE(isWithinSubtree(library, "d99", *library.item("d0")));
  // The walk passes all 100 tasks and ends at the top without meeting t1, which must give false.
  // The loop of x and y below gives true for the same t1, so the two outcomes are told apart.
  EXPECT_FALSE(isWithinSubtree(library, "d99", *library.item("t1")));
  EXPECT_FALSE(isWithinSubtree(library, "d0", *library.item("d99")));
  EXPECT_TRUE(isWithinSubtree(library, "x", *library.item("t1")));
  EXPECT_EQ(refusal(library, at("x", std::nullopt), *library.item("t1")),
            "A task cannot move inside its own subtasks.");
}

// What the keyboard commands and Move to End give, worked out through the
// landings and the snapshot's sibling lists.
std::optional<TaskPosition> positionByLanding(const LibrarySnapshot& library,
                                              const Item& item,
                                              std::optional<Reorder> command,
                                              bool showClosed, bool inbox) {
  // No command stands for Move to End, for which the state is not tested here; a task that may not
  // move is then stopped by the sibling lookup or by a refusal from position().
  if (command.has_value() &&
      (item.state == "DONE" || item.state == "CANCELLED" ||
       item.state == "PROPOSED")) {
    return std::nullopt;
  }
  const auto visible = siblings(item, showClosed, inbox, library.siblings());
  if (!visible.has_value()) return std::nullopt;
  const std::size_t index = visible->index;
  // Written as index + 1 >= size because the values are unsigned: size - 1 would wrap around for
  // an empty list. With four ids, index 3 is the last.
  const bool last = index + 1 >= visible->ids.size();
  std::optional<TaskLanding> landing;
  if (!command.has_value()) {
    // Being last is read from the visible list, but the landing names the container, so the task
    // goes after the hidden closed children as well.
    if (!last) landing = TaskLanding::end(std::string(containerOf(item)));
  } else if (*command == Reorder::kEarlier && index > 0) {
    landing = TaskLanding::before(std::string(visible->ids[index - 1]));
  } else if (*command == Reorder::kLater && !last) {
    landing = TaskLanding::after(std::string(visible->ids[index + 1]));
  } else if (*command == Reorder::kIndent && index > 0) {
    // Indenting makes the task the last subtask of the visible sibling above it. Whether that
    // sibling can hold subtasks is left to position(), whose refusal becomes none below.
    landing = TaskLanding::inside(std::string(visible->ids[index - 1]));
  } else if (*command == Reorder::kOutdent &&
             library.item(containerOf(item)) != nullptr) {
    // The container must be found as a task, which rules out "root" and plain folders. In the
    // random libraries a section named t1 can also match a task t1, and the landing is then beside
    // that task.
    landing = TaskLanding::after(std::string(containerOf(item)));
  }
  if (!landing.has_value()) return std::nullopt;
  try {
    return position(library, item, *landing);
  } catch (const BackendError&) {
    return std::nullopt;
  }
}

// Small damaged libraries: repeated ids, proposals ahead of the task that
// holds their id, parent loops, sections named like tasks, closed and
// stepped tasks. The positions of the snapshot's own tasks, read through
// their places, agree with the landings for every task and flag, and so
// do those of a library built without placings.
TEST(TaskPosition, KeyboardPositionsAgreeWithTheirLandings) {
  const char* const kStates[] = {"TODO", "DONE",      "PROPOSED",
                                 "NEXT", "CANCELLED", "INBOX"};
  // A fixed seed makes every run build the same libraries, so a failing round can be repeated.
  std::uint32_t seed = 76;
  const auto next = [&seed](std::uint32_t below) {
    // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits. The low 8
    // bits are dropped because in such a generator they repeat after short periods, which would
    // show in small remainders such as next(2).
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  // Counts the positions that were expected. If both sides answered none throughout, every
  // comparison would pass without testing anything.
  std::size_t offered = 0;
  for (int round = 0; round < 60; ++round) {
    LibrarySnapshot::Members members;
    // Gives 3 to 12 possible ids for 4 to 19 tasks, drawn with replacement, so repeated ids are
    // common: 19 tasks over 3 ids must share some.
    const std::uint32_t ids = 3 + next(10);
    const auto id = [&](std::uint32_t n) { return "t" + std::to_string(n); };
    for (const char* section : {"S", "T", "Z", "t1"}) {
      engine::Folder folder;
      folder.id = section;
      folder.kind = "list";
      if (next(6) == 0) folder.state = "DONE";
      members.folders.push_back(folder);
    }
    engine::Grouping inbox;
    inbox.block = "inbox";
    const std::uint32_t count = 4 + next(16);
    for (std::uint32_t i = 0; i < count; ++i) {
      Item task;
      task.id = id(next(ids));
      // Two possible revisions let tasks with the same id differ, so picking the wrong one of them
      // can show up as a changed task.
      task.revision = "v1.a.b." + std::to_string(next(2));
      task.state = kStates[next(6)];
      // Values 0 to 3 choose a parent task, which may be the task itself or close a loop; 4 to 6
      // choose section S, T or Z, so 5 gives "T". With 7 the task stays at the root or, half the
      // time, goes into the section named t1.
      const std::uint32_t place = next(8);
      if (place < 4) {
        task.parentId = id(next(ids));
      } else if (place < 7) {
        task.sectionId = std::string(1, "STZ"[place - 4]);
      }
      if (place == 7 && next(2) == 0) task.sectionId = "t1";
      task.archived = next(9) == 0;
      if (next(9) == 0) task.chain = engine::Chain{};
      if (next(9) == 0) task.weatherHold = engine::FlowWeather{};
      if (next(3) == 0) inbox.taskIds.push_back(task.id);
      members.items.push_back(std::move(task));
    }
    members.views["inbox"].groups.push_back(std::move(inbox));
    // As a library too large for placings reads it: by ids.
    LibrarySnapshot unplaced = LibrarySnapshot::fromMembers(members, 0);
    // Without a store revision every position would be refused, so both libraries get the same one
    // before they are compared. The unplaced library is built first, from a copy, because the
    // other one then takes the members by move.
    unplaced.history = engine::UndoLog{std::nullopt, std::nullopt, "s1.R"};
    LibrarySnapshot library = LibrarySnapshot::fromMembers(std::move(members));
    library.history = engine::UndoLog{std::nullopt, std::nullopt, "s1.R"};

    for (std::size_t at = 0; at < library.items().size(); ++at) {
      // The two libraries are paired by index and not by id: with repeated ids, a lookup could
      // return another task than the one under test.
      const Item& item = library.items()[at];
      const Item& unplacedItem = unplaced.items()[at];
      // A copy is no task of the snapshot: it takes the lookups by id.
      const Item copy = item;
      for (const bool showClosed : {false, true}) {
        for (const bool inbox : {false, true}) {
          for (const Reorder command : kReorders) {
            const auto expected =
                positionByLanding(library, item, command, showClosed, inbox);
            offered += expected.has_value();
            EXPECT_EQ(position(library, item, command, showClosed, inbox),
                      expected)
                << round << " " << item.id << " " << rawValue(command);
            EXPECT_EQ(
                position(unplaced, unplacedItem, command, showClosed, inbox),
                expected)
                << round << " " << item.id << " " << rawValue(command);
            // The expected value is worked out from the copy too. Where ids repeat, the lookup by
            // id may find the slot of another task, so the answer for the original need not hold
            // for its copy.
            EXPECT_EQ(
                position(library, copy, command, showClosed, inbox),
                positionByLanding(library, copy, command, showClosed, inbox))
                << round << " " << item.id << " " << rawValue(command);
          }
          const auto expected =
              positionByLanding(library, item, std::nullopt, showClosed, inbox);
          offered += expected.has_value();
          EXPECT_EQ(endPosition(library, item, showClosed, inbox), expected)
              << round << " " << item.id;
          EXPECT_EQ(endPosition(unplaced, unplacedItem, showClosed, inbox),
                    expected)
              << round << " " << item.id;
          EXPECT_EQ(
              endPosition(library, copy, showClosed, inbox),
              positionByLanding(library, copy, std::nullopt, showClosed, inbox))
              << round << " " << item.id;
        }
      }
    }
  }
  // The libraries offer moves, not only refusals.
  EXPECT_GT(offered, 100u);
}

// ---- Manual orders of flat views ----

// Rows A-E of "today" of which only A and B rank there; C ranks elsewhere.
class ListMoveTest : public ::testing::Test {
 protected:
  ListMoveTest() {
    using list::testing::taskJson;
    // F and G are in the library but are left out of the rows below, so they serve as tasks a move
    // cannot use.
    nlohmann::json tasks = {
        taskJson("A", {{"ranks", {{"today", "a"}}}}),
        taskJson("B", {{"ranks", {{"today", "b"}}}}),
        taskJson("C", {{"ranks", {{"next", "a"}}}}),
        taskJson("D"),
        taskJson("E"),
        taskJson("F", {{"state", "DONE"}}),
        taskJson("G", {{"state", "PROPOSED"}}),
    };
    // The library has to be in place before the rows are filled, since they hold pointers to its
    // items. Replacing it later would leave them dangling.
    library = orderingLibrary("s1.R", list::testing::documentOf(tasks));
    for (const char* id : {"A", "B", "C", "D", "E"}) {
      rows.push_back(library.item(id));
    }
  }

  const Item& task(const char* id) const { return *library.item(id); }

  // The ids of the move, or "refused: <message>", or "none".
  std::string moved(const char* id, const TaskLanding& landing,
                    const list::Rows& in) const {
    // Single-letter ids are joined without a separator, so "AEB" reads as A, E, B. The view and
    // the revision are checked here, which keeps them out of each case.
    try {
      const std::optional<ListMove> move =
          listMove(library, task(id), landing, in, "today");
      if (!move.has_value()) return "none";
      EXPECT_EQ(move->view, "today");
      EXPECT_EQ(move->storeRevision, "s1.R");
      std::string ids;
      for (const std::string& moved : move->ids) ids += moved;
      return ids;
    } catch (const BackendError& error) {
      EXPECT_EQ(error.status(), 0);
      return "refused: " + error.message().toStdString();
    }
  }

  LibrarySnapshot library;
  list::Rows rows;
};

TEST_F(ListMoveTest, LandingsGiveTheRankedPrefixOfTheNewOrder) {
  struct Case {
    const char* task;
    TaskLanding landing;
    const char* want;
  };
  // The ids sent run from the top of the new order to the last task that is ranked in the view or
  // was moved. E before B gives A E B C D and stops at B, so "AEB". B after C gives A C B D E,
  // where the unranked C must be sent because it now stands ahead of B. Inside and end landings
  // are refused, as a flat list has no places within a task or container.
  const Case cases[] = {
      {"E", TaskLanding::before("B"), "AEB"},
      {"B", TaskLanding::after("C"), "ACB"},
      {"A", TaskLanding::after("B"), "BA"},
      {"C", TaskLanding::after("B"), "none"},   // where it stands
      {"C", TaskLanding::before("D"), "none"},  // where it stands
      {"A", TaskLanding::after("E"), "BCDEA"},
      {"B", TaskLanding::inside("B"),
       "refused: Drop the task beside another task in this list."},
      {"B", TaskLanding::end("root"),
       "refused: Drop the task beside another task in this list."},
      {"B", TaskLanding::before("B"),
       "refused: This insertion point is no longer available."},
      {"B", TaskLanding::before("F"),
       "refused: This insertion point is no longer available."},
      {"F", TaskLanding::before("A"),
       "refused: This task changed. Start the move again."},
      {"G", TaskLanding::before("A"),
       "refused: This task changed. Start the move again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(moved(c.task, c.landing, rows), c.want)
        << c.task << " " << static_cast<int>(c.landing.kind) << " "
        << c.landing.id;
  }
  // D before A ranks D alone: the unranked rest follows.
  EXPECT_EQ(moved("D", TaskLanding::before("A"), rows), "DAB");
  // A task that is not among the rows, and one the library lost.
  const list::Rows withoutB = {rows[0], rows[2]};
  EXPECT_EQ(moved("B", TaskLanding::before("A"), withoutB),
            "refused: This task changed. Start the move again.");
  // The landing itself is fine, so the refusal can only be about the task, whose id Z the library
  // does not hold.
  Item gone = task("A");
  gone.id = "Z";
  try {
    (void)listMove(library, gone, TaskLanding::before("B"), rows, "today");
    // Without this line the test would pass when nothing is thrown, because the expectation sits
    // in the catch block.
    ADD_FAILURE() << "a missing task moved";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.message(), "This task changed. Start the move again.");
  }
}

TEST_F(ListMoveTest, NoRanksYetSendsTheMovedTaskAlone) {
  LibrarySnapshot plain = orderingLibrary(
      "s2", list::testing::documentOf(nlohmann::json::array(
                {list::testing::taskJson("1"), list::testing::taskJson("2"),
                 list::testing::taskJson("3"), list::testing::taskJson("4"),
                 list::testing::taskJson("5")})));
  list::Rows five;
  for (const char* id : {"1", "2", "3", "4", "5"}) {
    five.push_back(plain.item(id));
  }
  // With nothing ranked, the prefix of the new order 3, 1, 2, 4, 5 ends at the moved task, so just
  // "3" is sent. The view name and the revision of this library are passed on unchanged.
  const std::optional<ListMove> move = listMove(
      plain, *plain.item("3"), TaskLanding::before("1"), five, "smart:x");
  EXPECT_EQ(move, (ListMove{"smart:x", {"3"}, "s2"}));
}

TEST_F(ListMoveTest, ABlankStoreRevisionRefusesFirst) {
  library.history->storeRevision = "  ";
  // This move is wrong in other ways as well, since F is done and an inside landing is not allowed
  // in a list. The message shows that the store revision is checked before either.
  EXPECT_EQ(moved("F", TaskLanding::inside("A"), rows),
            "refused: Refresh your list before moving tasks.");
  EXPECT_EQ(listMoveToEnd(library, task("A"), rows, "today"), std::nullopt);
}

TEST_F(ListMoveTest, MoveToEndAndTheTaskMoveOfALanding) {
  // B becomes the last row, so the prefix that ends with it is the whole list, including C, D and
  // E, which have no rank in this view.
  EXPECT_EQ(listMoveToEnd(library, task("B"), rows, "today"),
            (ListMove{"today", {"A", "C", "D", "E", "B"}, "s1.R"}));
  EXPECT_EQ(listMoveToEnd(library, task("E"), rows, "today"), std::nullopt);
  // With no rows there is no end to move to, which gives none instead of an error.
  EXPECT_EQ(listMoveToEnd(library, task("E"), {}, "today"), std::nullopt);
  // A refusal gives none.
  EXPECT_EQ(listMoveToEnd(library, task("F"), rows, "today"), std::nullopt);

  // With a view, the landing becomes a list move that holds ids. A move that changes nothing and a
  // refused one both come back as none, so a caller cannot tell them apart here.
  EXPECT_EQ(
      taskMove(library, task("E"), TaskLanding::before("B"), "today", rows),
      TaskMove(ListMove{"today", {"A", "E", "B"}, "s1.R"}));
  EXPECT_EQ(
      taskMove(library, task("C"), TaskLanding::after("B"), "today", rows),
      std::nullopt);
  EXPECT_EQ(
      taskMove(library, task("B"), TaskLanding::inside("A"), "today", rows),
      std::nullopt);
  // Without a view the landing is a place in the tree.
  EXPECT_EQ(
      taskMove(library, task("E"), TaskLanding::before("B"), std::nullopt, {}),
      TaskMove(position(library, task("E"), TaskLanding::before("B"))));
  // The tree path also turns a refusal into none: position() throws for a task dropped on its own
  // row, and taskMove does not pass that on.
  EXPECT_EQ(
      taskMove(library, task("E"), TaskLanding::before("E"), std::nullopt, {}),
      std::nullopt);
}

TEST(ListMove, OrderableViews) {
  EXPECT_EQ(orderableViews.size(), 10u);
  for (std::string_view view : orderableViews)
    EXPECT_TRUE(isOrderableView(view));
  // Any name with the "smart:" prefix is accepted by its form. The function gets no library, so it
  // cannot tell whether such a list exists.
  EXPECT_TRUE(isOrderableView("smart:gone"));
  // Names are compared with case, so "Today" is refused. The inbox, the outline and folders are
  // refused too; the route checks above treat those as trees that can be arranged.
  for (const char* view : {"inbox", "outline", "logbook", "archive", "projects",
                           "folder:L", "Today", ""}) {
    EXPECT_FALSE(isOrderableView(view)) << view;
  }
}

}  // namespace
}  // namespace orvanta::ordering
