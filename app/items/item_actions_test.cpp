// The item and When menus over a scripted library: which entries a task
// gets, the requests and sheets they start, and what they copy.
#include "items/item_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "list/list_test_snapshot.h"
#include "review/controls.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"

namespace orvanta::items {
namespace {

using core::MenuEntry;
using list::testing::sectionJson;
using list::testing::taskJson;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using workspace::Workspace;
using Json = nlohmann::json;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// The titles in order, "—" for a divider.
std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
  // Dividers keep their place in the result, so comparing it checks the grouping as well as the
  // order.
  std::vector<std::string> out;
  for (const MenuEntry& entry : entries) {
    out.push_back(entry.kind == MenuEntry::Kind::kDivider ? "—" : entry.title);
  }
  return out;
}

// The entry reached through `path` of titles, submenus first; null when
// there is none.
const MenuEntry* find(const std::vector<MenuEntry>& entries,
                      std::initializer_list<std::string_view> path) {
  // The result points into `entries`. With a temporary menu it is valid until the end of the full
  // expression, so it may be used at once but not stored.
  const std::vector<MenuEntry>* level = &entries;
  const MenuEntry* found = nullptr;
  for (std::string_view title : path) {
    // Reset for each title, so that a miss deeper down does not return the submenu found one level
    // up.
    found = nullptr;
    for (const MenuEntry& entry : *level) {
      // Submenus pass this test too, which is what lets a path lead through them. The first of
      // several equal titles wins.
      if (entry.kind == MenuEntry::Kind::kItem && entry.title == title) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    level = &found->children;
  }
  return found;
}

// Gives each task the revision "r-<id>", by which the expected if_match can be told from the id,
// and puts it in Errands. `members` replaces whole top-level keys, so a task can also undo the
// section with a null.
Json task(const std::string& id, Json members = Json::object()) {
  Json object = taskJson(id, {{"revision", "r-" + id}, {"section_id", "e"}});
  object.update(members);
  return object;
}

// The menus differ by `active` alone, so the rest is the same for both steps.
Json chain(bool active) {
  return {{"next_id", ""}, {"delay_days", 0}, {"active", active}};
}

class ItemActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    // The installed clipboard is shared by the whole process, so TearDown must take this member
    // out again before it is destroyed.
    core::Clipboard::install(&clipboard);
    // A project that is closed but otherwise like Kitchen, to show that the state alone keeps it
    // out of "Move to".
    Json closed = sectionJson("old", "Old Project", "project", "h");
    closed["state"] = "DONE";
    library.sections =
        Json::array({sectionJson("r", "Projects", "projects_root"),
                     sectionJson("h", "Home", "area"),
                     sectionJson("k", "Kitchen", "project", "h"), closed,
                     sectionJson("e", "Errands", "list")});
    // The last day of a year, so that "Tomorrow" and "In a Week" have to cross into the next one.
    library.today = "2026-12-31";
    // Each write makes a new store revision, as the engine's would.
    library.write = [this](const Json&) {
      library.revision = "s" + std::to_string(++revisions);
      return orvanta::testing::writtenReply(Json::object(), library.revision);
    };
    // Mostly one task for each condition the menus test, so that a missing entry can be traced to
    // one cause. "st" is the subtask that the child_count of "0a1b2c3d" speaks of.
    library.tasks = Json::array({
        task("0a1b2c3d", {{"title", "Call the plumber"},
                          {"body", {"Ask about the sink."}},
                          {"child_count", 1}}),
        task("st", {{"parent_id", "0a1b2c3d"}, {"depth", 1}}),
        task("plain"),
        task("inbox", {{"state", "INBOX"}, {"section_id", nullptr}}),
        task("waiting", {{"chain", chain(false)}, {"available", false}}),
        task("active", {{"chain", chain(true)}}),
        task("held",
             {{"weather_hold", {{"city", "2950159"}, {"condition", "rain"}}}}),
        task("flow",
             {{"flow",
               {{"current_id", "a"},
                {"steps",
                 {{{"id", "a"}, {"title", "A"}, {"next", Json::array()}}}}}}}),
        task("rejected", {{"rejected", "2026-12-30T09:00:00Z"}}),
        task("deadline", {{"deadline", "2027-01-05"}}),
        task("someday", {{"deferred", true}}),
        task("done", {{"state", "DONE"}}),
        task("proposal", {{"state", "PROPOSED"}}),
    });
  }

  void TearDown() override {
    // The workspace is missing when a test ends before calling make.
    if (ws) settle();
    core::Clipboard::install(nullptr);
  }

  // Not part of SetUp, because each test chooses its route; it must come before item, menu and
  // chosen, which use the workspace. A failed assertion here returns from this helper only, and
  // the test goes on.
  void make(const std::string& route) {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute(route);
    ASSERT_TRUE(orvanta::testing::runTask(ws->refresh(false, false)))
        << ws->error().value_or("");
  }

  [[nodiscard]] const engine::Item& item(const std::string& id) const {
    const engine::Item* found = ws->library().item(id);
    // Throwing fails the test with the id in the message, where dereferencing a null would end the
    // whole run.
    if (found == nullptr) throw std::runtime_error("no task " + id);
    return *found;
  }
  [[nodiscard]] std::vector<MenuEntry> menu(const std::string& id) const {
    return itemActionEntries(*ws, item(id));
  }

  void settle() {
    ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !ws->busy(); }));
    // Being no longer busy does not mean the event queue is empty; these rounds run what was
    // queued behind the write before the caller looks at the result.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }

  // Runs `entry` and answers the one request it wrote, once its notice
  // shows; null when it wrote none.
  Json chosen(const MenuEntry* entry, const std::string& notice) {
    if (entry == nullptr) {
      // A fatal assertion needs a function returning void, so this records the failure and returns
      // null instead.
      ADD_FAILURE() << "no such entry";
      return nullptr;
    }
    // Two choices in a row may give the same notice, and the old one would end the wait below too
    // early.
    ws->showNotice(std::nullopt, std::nullopt);
    const std::size_t before = library.writes.size();
    entry->action();
    EXPECT_TRUE(orvanta::testing::waitUntil([&] {
      return ws->notice() == notice;
    })) << notice
        << " / " << ws->notice().value_or("none") << " / "
        << ws->error().value_or("");
    settle();
    // Checked after settling, so that a second, late write is noticed as well.
    if (library.writes.size() != before + 1) {
      ADD_FAILURE() << library.writes.size() - before << " writes";
      return nullptr;
    }
    return library.writes.back();
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock{absl::FromUnixSeconds(1798718400)};  // 12-31 noon
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  int revisions = 1;
  orvanta::testing::FakeClipboard clipboard;
  // Declared last and so destroyed first, while the clock, defaults and transport it was built on
  // still exist.
  std::unique_ptr<Workspace> ws;
};

TEST_F(ItemActionsTest, TheEntriesFollowWhatTheTaskIs) {
  // The lists below name no order commands, so on this route orderMenuEntries must contribute
  // nothing.
  make("logbook");
  const std::vector<std::string> copies = {"Copy Task Link", "Copy as Markdown",
                                           "Copy ID"};
  // Puts the part common to all tasks behind `head`: {"Reopen", "Edit…"} becomes Reopen, Edit…, a
  // divider, the three copies, a divider and Delete…. An empty `tail` stands for tasks that cannot
  // be deleted.
  const auto with = [&](std::vector<std::string> head,
                        std::vector<std::string> tail = {"—", "Delete…"}) {
    head.push_back("—");
    head.insert(head.end(), copies.begin(), copies.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Taken from the review controls themselves, so this checks that the decisions come first and
  // not how they are worded.
  std::vector<std::string> proposal =
      titles(review::decisionMenuItems(*ws, {"proposal"}));
  // With no decisions at all, "Edit…" would be the first title and the case would pass without
  // testing them.
  ASSERT_FALSE(proposal.empty());
  proposal.push_back("Edit…");
  const struct {
    const char* id;
    std::vector<std::string> titles;
  } cases[] = {
      // Subtasks keep it from follow-ups and a new sequence.
      {"0a1b2c3d", with({"Complete", "Edit…", "Add Subtask…", "State", "When",
                         "Priority", "Move to", "Delegate…"})},
      {"plain",
       with({"Complete", "Edit…", "Add Subtask…", "State", "When", "Priority",
             "Move to", "Delegate…", "Add Follow-ups…", "Create Sequence…"})},
      {"deadline",
       with({"Complete", "Edit…", "Add Subtask…", "State", "When", "Priority",
             "Move to", "Delegate…", "Add Follow-ups…"})},
      {"someday",
       with({"Complete", "Edit…", "Add Subtask…", "State", "When", "Priority",
             "Move to", "Delegate…", "Add Follow-ups…"})},
      {"waiting", with({"Complete", "Edit…", "Move to", "Edit Sequence…"}, {})},
      {"active", with({"Complete", "Edit…", "When", "Priority", "Move to",
                       "Edit Sequence…"},
                      {})},
      {"held", with({"Complete", "Edit…", "Move to", "Delegate…"}, {})},
      {"flow", with({"Complete", "Edit…", "When", "Priority", "Move to",
                     "Delegate…", "Edit Follow-ups…"},
                    {})},
      {"rejected", with({"Return to Review", "Edit…", "Add Subtask…", "State",
                         "When", "Priority", "Move to", "Delegate…",
                         "Add Follow-ups…", "Create Sequence…"})},
      {"done", with({"Reopen", "Edit…"})},
      {"proposal", with(proposal)},
  };
  for (const auto& c : cases) {
    const std::vector<MenuEntry> entries = menu(c.id);
    EXPECT_THAT(titles(entries), ElementsAreArray(c.titles)) << c.id;
    // The first expected title is the primary entry, whatever it is called for this task.
    const MenuEntry* primary = find(entries, {c.titles.front()});
    ASSERT_NE(primary, nullptr) << c.id;
    // A step not yet active and a weather-held task cannot be completed.
    const bool stuck =
        std::string_view(c.id) == "waiting" || std::string_view(c.id) == "held";
    EXPECT_EQ(primary->enabled, !stuck) << c.id;
    // Tasks in a sequence, with a flow or held have no such entry; that it is missing was settled
    // by the titles above.
    if (const MenuEntry* remove = find(entries, {"Delete…"})) {
      EXPECT_TRUE(remove->destructive);
    }
  }
  EXPECT_EQ(find(menu("flow"), {"Edit Follow-ups…"})->symbol,
            "arrow.triangle.branch");

  // An archived task: restoring and copying only.
  engine::Item archived = item("plain");
  // Changes a copy, not the library: the menu goes by the item it is given and does not look the
  // id up again.
  archived.archived = true;
  const std::vector<MenuEntry> entries = itemActionEntries(*ws, archived);
  EXPECT_THAT(titles(entries), ElementsAre("Restore…", "Copy Task Link",
                                           "Copy as Markdown", "Copy ID"));
  EXPECT_EQ(entries.front().symbol, "arrow.uturn.backward");
}

TEST_F(ItemActionsTest, StatePriorityAndReviewSendTheirRequests) {
  make("anytime");
  const std::vector<MenuEntry> entries = menu("0a1b2c3d");
  const MenuEntry* state = find(entries, {"State"});
  ASSERT_NE(state, nullptr);
  EXPECT_THAT(titles(state->children),
              ElementsAre("Inbox", "To Do", "Next Action", "Waiting", "—",
                          "Cancel Task"));
  for (const MenuEntry& entry : state->children) {
    if (entry.kind == MenuEntry::Kind::kItem) {
      EXPECT_EQ(entry.enabled, entry.title != "To Do") << entry.title;
    }
  }
  const MenuEntry* priority = find(entries, {"Priority"});
  ASSERT_NE(priority, nullptr);
  EXPECT_THAT(titles(priority->children), ElementsAre("A", "B", "C", "None"));

  // Builds the whole recorded request, so a surplus or missing member fails the comparison as much
  // as a wrong value; key order does not matter.
  const auto patch = [](const std::string& id, const char* body) {
    return Json{{"path", "/api/v1/tasks/" + id},
                {"method", "PATCH"},
                {"body", Json::parse(body)},
                {"if_match", "r-" + id}};
  };
  // These four choices come from one menu. Its actions hold the task as it was when the menu was
  // built, so each request carries r-0a1b2c3d, though the store has moved on in between.
  EXPECT_EQ(chosen(find(entries, {"Priority", "None"}), "Task updated"),
            patch("0a1b2c3d", R"({"priority":null})"));
  EXPECT_EQ(chosen(find(entries, {"Priority", "B"}), "Task updated"),
            patch("0a1b2c3d", R"({"priority":"B"})"));
  EXPECT_EQ(chosen(find(entries, {"State", "Inbox"}), "Task updated"),
            patch("0a1b2c3d", R"({"state":"INBOX"})"));
  EXPECT_EQ(chosen(find(entries, {"State", "Cancel Task"}), "Task cancelled"),
            patch("0a1b2c3d", R"({"state":"CANCELLED"})"));
  // The expected request has no body: the action is named by the path alone.
  EXPECT_EQ(
      chosen(find(menu("rejected"), {"Return to Review"}), "Proposal restored"),
      Json::parse(R"({"path":"/api/v1/tasks/rejected/unreject",
                            "method":"POST","if_match":"r-rejected"})"));

  // A refused write becomes the workspace's error.
  library.write = [](const Json&) {
    return QByteArray(R"({"status":412,"body":{"error":"stale revision"}})");
  };
  // Run directly and not through `chosen`, which would wait for a success notice.
  find(menu("plain"), {"Priority", "A"})->action();
  EXPECT_TRUE(
      orvanta::testing::waitUntil([&] { return ws->error().has_value(); }));
}

TEST_F(ItemActionsTest, MoveToListsTheOpenFoldersAndMovesFromAnyList) {
  make("today");
  const std::vector<MenuEntry> entries = menu("0a1b2c3d");
  const MenuEntry* move = find(entries, {"Move to"});
  ASSERT_NE(move, nullptr);
  // Neither the projects root nor the closed project; Errands holds it.
  EXPECT_THAT(titles(move->children),
              ElementsAre("Home", "Kitchen", "Errands"));
  // The move's place is worked out while the menu is built, so a folder that offers none already
  // shows here as disabled.
  EXPECT_FALSE(find(move->children, {"Errands"})->enabled);
  EXPECT_TRUE(find(move->children, {"Kitchen"})->enabled);
  // Two revisions guard a move: if_match is the task's own, and store_revision is that of the
  // whole library the place was worked out from, "s1" before the first write.
  EXPECT_EQ(chosen(find(move->children, {"Kitchen"}), "Task moved"),
            Json::parse(R"({"path":"/api/v1/tasks/0a1b2c3d","method":"PATCH",
              "body":{"placement":{"parent_id":"k","before_id":null,
                                   "store_revision":"s1"}},
              "if_match":"r-0a1b2c3d"})"));

  // A subtask may also leave its parent for the end of its section.
  const std::vector<MenuEntry> subtask = menu("st");
  const MenuEntry* sub = find(subtask, {"Move to"});
  ASSERT_NE(sub, nullptr);
  // The move above raised the counter from 1 to 2. The next placement must therefore carry "s2",
  // which shows that the menu was built from the snapshot read after that write.
  ASSERT_EQ(library.revision, "s2");
  EXPECT_THAT(titles(sub->children), ElementsAre("Home", "Kitchen", "Errands",
                                                 "—", "Move to Top Level"));
  // The new parent is "e", the section `task` gives to each task unless told otherwise.
  EXPECT_EQ(chosen(find(sub->children, {"Move to Top Level"}), "Task moved"),
            Json::parse(R"({"path":"/api/v1/tasks/st","method":"PATCH",
              "body":{"placement":{"parent_id":"e","before_id":null,
                                   "store_revision":"s2"}},
              "if_match":"r-st"})"));

  // While a write is in flight every destination waits.
  ws->setBusy(true);
  const std::vector<MenuEntry> busy = menu("st");
  // The menu is kept in a variable since the loop runs over children inside it; a temporary could
  // be gone before the first round.
  for (const MenuEntry& entry : find(busy, {"Move to"})->children) {
    if (entry.kind == MenuEntry::Kind::kItem) {
      EXPECT_FALSE(entry.enabled) << entry.title;
    }
  }
  // Without this TearDown would wait in vain for the workspace to become idle.
  ws->setBusy(false);
}

TEST_F(ItemActionsTest, WhenCountsFromTheLibrarysToday) {
  make("anytime");
  EXPECT_THAT(titles(whenEntries(*ws, item("plain"))),
              ElementsAre("Today", "This Evening", "Tomorrow", "In a Week",
                          "Someday", "—", "Choose Dates…"));
  const std::vector<MenuEntry> when = whenEntries(*ws, item("plain"));
  // The entries are read by position, which the order checked just above makes valid.
  EXPECT_THAT(
      (std::vector<std::string>{when[0].symbol, when[1].symbol, when[2].symbol,
                                when[3].symbol, when[4].symbol}),
      ElementsAre("sun.max", "sunset", "sunrise", "calendar", "moon.stars"));
  // No Someday for a task already there or for a step of a sequence; only
  // a held task can be made available.
  EXPECT_EQ(find(whenEntries(*ws, item("someday")), {"Someday"}), nullptr);
  EXPECT_EQ(find(whenEntries(*ws, item("active")), {"Someday"}), nullptr);
  EXPECT_EQ(find(whenEntries(*ws, item("plain")), {"Make Available Now"}),
            nullptr);
  // The item menu's When is the same menu.
  EXPECT_THAT(titles(find(menu("plain"), {"When"})->children),
              ElementsAreArray(titles(when)));

  const auto sent = [](const std::string& id, const char* body) {
    return Json{{"path", "/api/v1/tasks/" + id},
                {"method", "PATCH"},
                {"body", Json::parse(body)},
                {"if_match", "r-" + id}};
  };
  EXPECT_EQ(chosen(find(whenEntries(*ws, item("inbox")), {"Tomorrow"}),
                   "Scheduled for Tomorrow"),
            sent("inbox", R"({"scheduled":"2027-01-01","scheduled_time":null,
                              "deferred":false,"state":"TODO"})"));
  // The evening is today's date with a local time of 18:00, and the notice speaks of today in both
  // cases.
  EXPECT_EQ(chosen(find(whenEntries(*ws, item("plain")), {"This Evening"}),
                   "Scheduled for Today"),
            sent("plain", R"({"scheduled":"2026-12-31",
                              "scheduled_time":{"local":"18:00"},
                              "deferred":false})"));
  // Seven days after 2026-12-31 is 2027-01-07; the notice names the date, where nearer days get a
  // word.
  EXPECT_EQ(chosen(find(whenEntries(*ws, item("plain")), {"In a Week"}),
                   "Scheduled for Jan 7, 2027"),
            sent("plain", R"({"scheduled":"2027-01-07","scheduled_time":null,
                              "deferred":false})"));
  // Sends `deferred` alone: this entry is a plain change of one field and does not go through
  // scheduleItem, so no date is sent with it.
  EXPECT_EQ(chosen(find(whenEntries(*ws, item("plain")), {"Someday"}),
                   "Moved to Someday"),
            sent("plain", R"({"deferred":true})"));
  // Built with whenEntries directly, because the item menu of a waiting step has no When submenu
  // to find this in.
  EXPECT_EQ(
      chosen(find(whenEntries(*ws, item("waiting")), {"Make Available Now"}),
             "Activated"),
      Json::parse(R"({"path":"/api/v1/tasks/waiting/activate",
                      "method":"POST","if_match":"r-waiting"})"));
}

TEST_F(ItemActionsTest, SheetsConfirmationAndCopies) {
  make("anytime");
  const std::vector<MenuEntry> entries = menu("plain");
  using workspace::Presentation;
  const struct {
    const char* title;
    std::function<bool(const Presentation&)> matches;
  } cases[] = {
      {"Edit…",
       [](const Presentation& p) {
         // get_if answers null when another kind of sheet is open, so the pointer is tested before
         // the members are read.
         const auto* editor = std::get_if<workspace::sheet::Editor>(&p);
         return editor != nullptr && editor->task.has_value() &&
                editor->task->id == "plain" && !editor->parentId &&
                !editor->state;
       }},
      {"Add Subtask…",
       [](const Presentation& p) {
         const auto* editor = std::get_if<workspace::sheet::Editor>(&p);
         return editor != nullptr && !editor->task &&
                editor->parentId == "plain" && editor->state == "TODO";
       }},
      {"Delegate…",
       [](const Presentation& p) {
         const auto* sheet = std::get_if<workspace::sheet::Delegate>(&p);
         return sheet != nullptr && sheet->task.id == "plain";
       }},
      {"Add Follow-ups…",
       [](const Presentation& p) {
         const auto* sheet = std::get_if<workspace::sheet::Flow>(&p);
         return sheet != nullptr && sheet->task.id == "plain";
       }},
      {"Create Sequence…",
       [](const Presentation& p) {
         const auto* sheet = std::get_if<workspace::sheet::Sequence>(&p);
         return sheet != nullptr && sheet->task && sheet->task->id == "plain";
       }},
  };
  for (const auto& c : cases) {
    // Closes the sheet of the previous case, which would otherwise satisfy the check below even if
    // this entry opened nothing.
    ws->setSheet(std::nullopt);
    const MenuEntry* entry = find(entries, {c.title});
    ASSERT_NE(entry, nullptr) << c.title;
    // Opening a sheet makes no request and takes effect at once, so nothing is waited for.
    entry->action();
    ASSERT_TRUE(ws->sheet().has_value()) << c.title;
    EXPECT_TRUE(c.matches(*ws->sheet())) << c.title;
  }
  ws->setSheet(std::nullopt);
  find(whenEntries(*ws, item("plain")), {"Choose Dates…"})->action();
  ASSERT_TRUE(ws->sheet().has_value());
  // The id shows that this is the editor for an existing task, the same sheet that "Edit…" opens.
  EXPECT_EQ(workspace::presentationID(*ws->sheet()), "edit-plain");

  engine::Item archived = item("plain");
  archived.archived = true;
  ws->setSheet(std::nullopt);
  // "Restore…" is the first entry of an archived task's menu; the temporary list lives until its
  // action has returned.
  itemActionEntries(*ws, archived).front().action();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* restore = std::get_if<workspace::sheet::Restore>(&*ws->sheet());
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->id, "plain");
  ws->setSheet(std::nullopt);

  // Deleting asks first and sends nothing yet.
  const std::size_t writes = library.writes.size();
  find(entries, {"Delete…"})->action();
  EXPECT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(library.writes.size(), writes);
  // Dropped unanswered, so that nothing is deleted and the copies below start without an open
  // question.
  ws->setConfirmation(std::nullopt);

  // Each copy replaces what the clipboard held (an image here) with one
  // plain text.
  const std::vector<MenuEntry> own = menu("0a1b2c3d");
  const struct {
    const char* title;
    QString text;
  } copies[] = {
      {"Copy Task Link", QStringLiteral("orvanta://task/0a1b2c3d")},
      {"Copy as Markdown",
       QStringLiteral("- [ ] Call the plumber\nAsk about the sink.")},
      {"Copy ID", QStringLiteral("0a1b2c3d")},
  };
  for (const auto& c : copies) {
    clipboard.writeImage(QByteArray("\x89PNG"));
    // Forgets the event of placing the image, so that the count below covers the copy alone.
    clipboard.events.clear();
    find(own, {c.title})->action();
    EXPECT_EQ(clipboard.events.size(), 1U) << c.title;
    // Compares the whole content with one that has nothing but the text set, so an image left over
    // from before fails as well.
    EXPECT_EQ(clipboard.held, core::ClipboardContent{.text = c.text})
        << c.title;
  }
}

}  // namespace
}  // namespace orvanta::items
