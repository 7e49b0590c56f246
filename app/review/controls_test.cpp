/*
 * Runs the review menus against a real Workspace with a fake transport, clock and clipboard. Each
 * test loads a small library, builds a menu and compares it as text through outline, or looks up
 * an entry with find and runs its action. The menu bar's proposalCommands are checked beside the
 * menus, because both have to agree on what can be decided. Menus are snapshots, so the tests
 * build a new one after each change of library, selection or busy state.
 */
#include "review/controls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "list/list_test_snapshot.h"
#include "review/proposal_commands.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"

namespace orvanta::review {
namespace {

using core::MenuEntry;
using list::testing::taskJson;
using ::testing::ElementsAre;
using Json = nlohmann::json;

// The extra members are merged last, so they can add a parent_id or replace the state and the
// revision. By default the revision follows the id: "p1" gets "r-p1".
Json proposal(const std::string& id, Json members = Json::object()) {
  Json task = taskJson(id, {{"state", "PROPOSED"}, {"revision", "r-" + id}});
  task.update(members);
  return task;
}

// One line per entry: "[x] " for a disabled one, sections indented.
std::vector<std::string> outline(const std::vector<MenuEntry>& entries,
                                 const std::string& indent = "") {
  std::vector<std::string> lines;
  for (const MenuEntry& entry : entries) {
    // Only items print this mark. A section prints without it whatever its flag says, so its state
    // has to be read from its children.
    const std::string off = entry.enabled ? "" : "[x] ";
    switch (entry.kind) {
      case MenuEntry::Kind::kDivider:
        lines.push_back(indent + "---");
        break;
      case MenuEntry::Kind::kText:
        lines.push_back(indent + "text: " + entry.title);
        break;
      case MenuEntry::Kind::kSection: {
        lines.push_back(indent + "section: " + entry.title);
        for (std::string& line : outline(entry.children, indent + "  ")) {
          lines.push_back(std::move(line));
        }
        break;
      }
      case MenuEntry::Kind::kItem:
        lines.push_back(indent + off + entry.title);
        break;
    }
  }
  return lines;
}

// Searches depth first and returns the first entry with the title, or null. The pointer leads into
// `entries`, so the menu must be kept in a variable while the entry is used; on a temporary menu
// only the comparison with null is sound.
const MenuEntry* find(const std::vector<MenuEntry>& entries,
                      const std::string& title) {
  for (const MenuEntry& entry : entries) {
    if (entry.title == title) return &entry;
    if (const MenuEntry* inner = find(entry.children, title)) return inner;
  }
  return nullptr;
}

// The workspace is built on the members declared above it. Being declared last, it is destroyed
// first, while the defaults, the clock and the transport still exist.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::LibraryLocation location;
    // With the data and home directories both pointing into the temporary directory, paths derived
    // from this environment stay out of the user's own data.
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    core::Clipboard::install(&clipboard);
  }
  // Uninstalls the clipboard while the fixture still owns it, so no pointer to a destroyed object
  // stays behind for a later test.
  void TearDown() override { core::Clipboard::install(nullptr); }

  void load(Json tasks, bool approveDelegate) {
    Json document = list::testing::documentOf(std::move(tasks));
    document["delegation_agents"] = Json::array({"codex"});
    engine::LibrarySnapshot library = engine::decodeSnapshot(document);
    // The capability is set on the decoded snapshot, so one JSON document can serve for both
    // cases.
    library.approveDelegate = approveDelegate;
    ws->setLibrary(std::move(library));
  }
  // The first id in the container's order also becomes the single selected task. `ids` must not be
  // empty, since its first element is dereferenced.
  void selectAll(const workspace::Workspace::Ids& ids) {
    ws->setSelection(ids);
    ws->setSelected(*ids.begin());
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  orvanta::testing::FakeClipboard clipboard;
  std::unique_ptr<workspace::Workspace> ws;
};

TEST_F(ControlsTest, TheSelectionMenuOfThreeProposalsAndATask) {
  const Json tasks =
      Json::array({proposal("p1"), proposal("p2"), proposal("p3"),
                   taskJson("t1", {{"title", "Call Bob"}})});
  load(tasks, true);
  selectAll({"p1", "p2", "p3", "t1"});
  const std::vector<MenuEntry> menu = selectionActions(*ws);
  // The titles count the three proposals, while the copy item counts all four selected ids. The
  // note about the plain task stands between dividers, apart from the decisions.
  EXPECT_THAT(outline(menu),
              ElementsAre("Approve 3 Proposals", "Approve and Complete 3",
                          "section: Approve 3 and Delegate To", "  Codex",
                          "  Choose…", "---", "Reject 3 Proposals", "---",
                          "text: “Call Bob” is not a proposal.",
                          "text: These decisions leave it as it is.", "---",
                          "Copy 4 Task Links"));
  const MenuEntry* target = find(menu, "Codex");
  ASSERT_NE(target, nullptr);
  // The accessible name joins the section's header and the target's title, as "Codex" alone would
  // not say what choosing it does.
  EXPECT_EQ(target->accessibleName, "Approve 3 and Delegate To Codex");
  EXPECT_TRUE(find(menu, "Reject 3 Proposals")->destructive);

  // "Choose…" opens the delegation sheet over the ids.
  find(menu, "Choose…")->action();
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_NE(std::get_if<workspace::sheet::ApproveDelegate>(&*ws->sheet()),
            nullptr);
  ws->setSheet(std::nullopt);

  // Copying replaces what the clipboard held.
  clipboard.writeText(QStringLiteral("before"));
  // The links come out in the order p1, p2, p3, t1, with the plain task included.
  find(menu, "Copy 4 Task Links")->action();
  EXPECT_EQ(clipboard.text(),
            QStringLiteral("orvanta://task/p1\norvanta://task/p2\n"
                           "orvanta://task/p3\norvanta://task/t1"));
  ASSERT_TRUE(clipboard.held.has_value());
  EXPECT_TRUE(clipboard.held->image.isEmpty());
  EXPECT_TRUE(clipboard.held->extra.empty());

  // Without the capability: no section, and no Ctrl+D in the menu bar.
  load(tasks, false);
  EXPECT_EQ(find(selectionActions(*ws), "Choose…"), nullptr);
  EXPECT_EQ(find(selectionActions(*ws), "Approve 3 and Delegate To"), nullptr);
  for (const workspace::MenuCommand& command : proposalCommands(*ws)) {
    // Presence must be the opposite of having a shortcut: the command with one is gone, and those
    // without one remain.
    EXPECT_EQ(command.present, command.shortcut.empty()) << command.id;
  }
  EXPECT_EQ(decisionMenuHelp(ws->library()), "Approve and Complete, or Reject");

  // Without a proposal only the copy item is left.
  selectAll({"t1", "zz"});
  EXPECT_THAT(outline(selectionActions(*ws)), ElementsAre("Copy 2 Task Links"));
  for (const workspace::MenuCommand& command : proposalCommands(*ws)) {
    EXPECT_FALSE(command.present) << command.id;
  }
  EXPECT_TRUE(decisionMenuItems(*ws, {"t1"}).empty());
}

TEST_F(ControlsTest, TooManyProposalsOrABusyWorkspaceDisableTheDecisions) {
  // One proposal with 200 proposed subtasks: 201 proposals in all.
  Json tasks = Json::array({proposal("p0")});
  // The subtasks name p0 as their parent. Passing p0 alone to the menu therefore brings in 200
  // more proposals, one above the limit of 200.
  for (int i = 0; i < 200; ++i) {
    tasks.push_back(proposal("c" + std::to_string(i), {{"parent_id", "p0"}}));
  }
  load(tasks, true);
  EXPECT_THAT(
      outline(decisionMenuItems(*ws, {"p0"})),
      ElementsAre("[x] Approve 201 Proposals", "[x] Approve and Complete 201",
                  "section: Approve 201 and Delegate To", "  [x] Codex",
                  "  [x] Choose…", "---", "[x] Reject 201 Proposals", "---",
                  "text: Decide at most 200 proposals at once.",
                  "text: This selection holds 201.", "---",
                  "text: Includes 200 proposed subtasks."));
  // c1 is already covered by p0, so selecting both still exceeds the limit, and the menu bar has
  // to disable its commands as well.
  selectAll({"p0", "c1"});
  for (const workspace::MenuCommand& command : proposalCommands(*ws)) {
    EXPECT_FALSE(command.enabled) << command.id;
  }

  // Busy: disabled, without the problem's lines.
  load(Json::array({proposal("p1")}), false);
  // The flag is set before the menu is built, because the entries take their enabled state at that
  // moment.
  ws->setBusy(true);
  EXPECT_THAT(outline(decisionMenuItems(*ws, {"p1"})),
              ElementsAre("[x] Approve", "[x] Approve and Complete", "---",
                          "[x] Reject"));
  ws->setBusy(false);
}

TEST_F(ControlsTest, TheMenuOfOneProposalAsksBeforeCompletingItsSubtasks) {
  // p1 has an open subtask: approving and completing asks first.
  load(Json::array({proposal("p1"), proposal("p2"),
                    taskJson("o1", {{"parent_id", "p1"}})}),
       true);
  ws->setSelected("p1");
  EXPECT_THAT(outline(decisionMenuItems(*ws, {"p1"})),
              ElementsAre("Approve", "Approve and Complete…",
                          "section: Approve and Delegate To", "  Codex",
                          "  Choose…", "---", "Reject"));
  // The library was loaded with the delegation capability, so the help text names all three ways
  // to decide.
  EXPECT_EQ(decisionMenuHelp(ws->library()),
            "Approve and Complete, Approve and Delegate, or Reject");
  // A proposal without open subtasks does not ask.
  EXPECT_EQ(decisionMenuItems(*ws, {"p2"})[1].title, "Approve and Complete");
}

TEST(TaskLinks, OneLinePerIdInOrderWithoutATrailingLineFeed) {
  EXPECT_EQ(taskLinks({}), QString());
  EXPECT_EQ(taskLinks({"b0000002"}), QStringLiteral("orvanta://task/b0000002"));
  // The ids are deliberately not in sorted order, which shows that the links follow the caller's
  // order.
  EXPECT_EQ(taskLinks({"b0000002", "a0000001"}),
            QStringLiteral("orvanta://task/b0000002\norvanta://task/a0000001"));
}

}  // namespace
}  // namespace orvanta::review
