// The checklist editor over a scripted library: each change sends the whole
// list, the add text lives in the defaults until it was added.
#include "items/checklist_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"

namespace orvanta::items {
namespace {

using list::testing::taskJson;
using workspace::Workspace;
using Json = nlohmann::json;

// Serves both as the library's namespace and as the prefix of the defaults keys, so the keys these
// tests read are the ones the editor writes.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

class ChecklistEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // Reads `refuse` at each write, so a test can switch between failure and success midway. A
    // refused write leaves the revision alone; an accepted one raises it first, so the first
    // answers "s2".
    library.write = [this](const Json&) {
      if (refuse) {
        return QByteArray(
            R"({"status":422,"body":{"error":"checklist is too long"}})");
      }
      library.revision = "s" + std::to_string(++revisions);
      // A task save answers the task's id.
      return orvanta::testing::writtenReply({{"id", "empty"}},
                                            library.revision);
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    // "list" holds one item of each sort: a heading, a cancelled entry, a done entry with a note
    // and an open one. The open one also has a member `x` that the editor has no control for,
    // which must survive each rewrite of the list.
    library.tasks = Json::array({
        taskJson("empty", {{"revision", "r-empty"}}),
        taskJson("list", {{"revision", "r-list"}, {"checklist", Json::parse(R"([
                            {"heading":"Shop"},
                            {"title":"Milk","cancelled":true},
                            {"title":"Bread","done":true,"note":"brown"},
                            {"title":"Jam","x":1}])")}}),
        taskJson("done", {{"state", "DONE"},
                          {"checklist", Json::parse(R"([{"title":"a"}])")}}),
        taskJson("archived",
                 {{"archived", true},
                  {"checklist", Json::parse(R"([{"title":"a"}])")}}),
        taskJson("headings", {{"checklist", Json::parse(
                                                R"([{"heading":"A"},
                                                    {"heading":"B"}])")}}),
    });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("anytime");
    // Runs the first load to its end, since editorOf takes its tasks from the snapshot this fills.
    ASSERT_TRUE(orvanta::testing::runTask(ws->refresh(false, false)));
  }

  void TearDown() override {
    // A write still in flight uses the workspace and is answered from this fixture, so it has to
    // finish before the members go.
    ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !ws->busy(); }));
  }

  // The id must be one of the tasks in SetUp, as the lookup is dereferenced unchecked. The editor
  // gets its own copy of the item.
  std::unique_ptr<ChecklistEditor> editorOf(const std::string& id) {
    return std::make_unique<ChecklistEditor>(*ws, *ws->library().item(id));
  }

  // Runs `change` and answers "<path> <if_match> " and the body of the one
  // write it made, parsed (keys sorted), once the notice shows.
  Json written(const std::function<void()>& change, const std::string& notice) {
    // Several cases in a row expect the same notice. Without this reset the one left by the
    // previous case would end the wait before the new write was made.
    ws->showNotice(std::nullopt, std::nullopt);
    const std::size_t before = library.writes.size();
    change();
    EXPECT_TRUE(orvanta::testing::waitUntil([&] {
      return ws->notice() == notice && !ws->busy();
    })) << ws->notice().value_or("none")
        << " " << ws->error().value_or("");
    // Null stands for no write as well as for more than one; it equals none of the expected
    // strings, so the comparison in the test fails.
    if (library.writes.size() != before + 1) return nullptr;
    const Json& line = library.writes.back();
    EXPECT_EQ(line.at("method"), "PATCH");
    return line.at("path").get<std::string>() + " " +
           line.value("if_match", "") + " " + line.at("body").dump();
  }
  // Parsing and dumping again gives the expected body the key order and spacing that `written`
  // produces: {"x":1,"title":"Jam"} becomes {"title":"Jam","x":1}. The order of array elements
  // still counts.
  static std::string sorted(const std::string& prefix, const char* body) {
    return prefix + Json::parse(body).dump();
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  int revisions = 1;
  bool refuse = false;
  // Declared last and so destroyed first, before the defaults, clock and transport it was built
  // on.
  std::unique_ptr<Workspace> ws;
};

TEST_F(ChecklistEditorTest, WhatTheTaskOffers) {
  // In "list" the cancelled Milk and the done Bread count as finished and Jam does not, giving "2
  // of 3", while items() also counts the heading and gives 4. The two flags are independent: a
  // closed task is read-only with its rows enabled, an archived one the reverse.
  const struct {
    const char* id;
    bool readOnly;
    bool rowsEnabled;
    const char* progress;
    std::size_t items;
  } cases[] = {
      {"empty", false, true, "0 of 0", 0},
      {"list", false, true, "2 of 3", 4},
      {"done", true, true, "0 of 1", 1},
      {"archived", false, false, "0 of 1", 1},
      {"headings", false, true, "0 of 0", 2},
  };
  for (const auto& c : cases) {
    const auto editor = editorOf(c.id);
    EXPECT_EQ(editor->readOnly(), c.readOnly) << c.id;
    EXPECT_EQ(editor->rowsEnabled(), c.rowsEnabled) << c.id;
    EXPECT_EQ(editor->progress(), c.progress) << c.id;
    EXPECT_EQ(editor->items().size(), c.items) << c.id;
  }
}

TEST_F(ChecklistEditorTest, EachChangeSendsTheWholeList) {
  const auto editor = editorOf("list");
  const std::string path = "/api/v1/tasks/list r-list ";
  // The editor isn't handed the task again between cases, so each body is one change away from the
  // list in SetUp and carries the same r-list. Ticking a cancelled entry drops its `cancelled`,
  // and cancelling a done one drops its `done`: an entry ends with one mark at most.
  const struct {
    const char* name;
    std::function<void()> change;
    const char* notice;
    const char* body;
  } cases[] = {
      {"tick the cancelled", [&] { editor->toggleDone(1); },
       "Checklist updated",
       R"({"checklist":[{"heading":"Shop"},{"title":"Milk","done":true},{"title":"Bread","done":true,"note":"brown"},{"x":1,"title":"Jam"}]})"},
      {"untick the done", [&] { editor->toggleDone(2); }, "Checklist updated",
       R"({"checklist":[{"heading":"Shop"},{"title":"Milk","cancelled":true},{"title":"Bread","note":"brown"},{"x":1,"title":"Jam"}]})"},
      {"cancel the done", [&] { editor->toggleCancelled(2); },
       "Checklist updated",
       R"({"checklist":[{"heading":"Shop"},{"title":"Milk","cancelled":true},{"title":"Bread","cancelled":true,"note":"brown"},{"x":1,"title":"Jam"}]})"},
      {"restore the cancelled", [&] { editor->toggleCancelled(1); },
       "Checklist updated",
       R"({"checklist":[{"heading":"Shop"},{"title":"Milk"},{"title":"Bread","done":true,"note":"brown"},{"x":1,"title":"Jam"}]})"},
      {"remove the heading", [&] { editor->removeItem(0); },
       "Checklist item removed",
       R"({"checklist":[{"title":"Milk","cancelled":true},{"title":"Bread","done":true,"note":"brown"},{"x":1,"title":"Jam"}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.change, c.notice), sorted(path, c.body)) << c.name;
  }

  // The sheet: a note of blanks goes, a note with text stays untrimmed.
  editor->beginEdit(2);
  EXPECT_EQ(editor->editTitle(), "Bread");
  EXPECT_EQ(editor->editNote(), "brown");
  // The title, unlike the note, is trimmed when saved: "  Rye bread " is sent as "Rye bread".
  editor->setEditTitle(QStringLiteral("  Rye bread "));
  editor->setEditNote(QStringLiteral(" \n "));
  EXPECT_TRUE(editor->canSave());
  EXPECT_EQ(
      written([&] { editor->saveEdit(); }, "Checklist updated"),
      sorted(
          path,
          R"({"checklist":[{"heading":"Shop"},{"title":"Milk","cancelled":true},{"title":"Rye bread","done":true},{"x":1,"title":"Jam"}]})"));
  EXPECT_FALSE(editor->editing().has_value());
  // Bread is still "Bread" in the body expected here, because the editor goes on showing the task
  // it was given and not the list it sent before.
  editor->beginEdit(3);
  editor->setEditNote(QStringLiteral(" two words "));
  EXPECT_EQ(
      written([&] { editor->saveEdit(); }, "Checklist updated"),
      sorted(
          path,
          R"({"checklist":[{"heading":"Shop"},{"title":"Milk","cancelled":true},{"title":"Bread","done":true,"note":"brown"},{"x":1,"title":"Jam","note":" two words "}]})"));
  // A heading's text is edited through the title field too.
  editor->beginEdit(0);
  EXPECT_EQ(editor->editTitle(), "Shop");
  editor->setEditTitle(QStringLiteral("   "));
  EXPECT_FALSE(editor->canSave());

  // A position the list no longer has changes nothing.
  const std::size_t writes = library.writes.size();
  editor->beginEdit(3);
  // The "done" task has one entry, so position 3 from the open sheet now lies past the end. Saving
  // must close the sheet without sending.
  editor->setItem(*ws->library().item("done"));
  EXPECT_EQ(editor->editedItem(), nullptr);
  editor->saveEdit();
  // Gives a write that was wrongly spawned the chance to run and be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(library.writes.size(), writes);
  EXPECT_FALSE(editor->editing().has_value());
}

TEST_F(ChecklistEditorTest, TheAddTextStaysUntilItWasAdded) {
  auto editor = editorOf("empty");
  const QString key = kNamespace + ".checklist.empty";
  EXPECT_EQ(editor->draftKey(), key);
  EXPECT_FALSE(editor->adding());
  editor->startAdding(false);
  // The trailing blank stays in the field and in the defaults, as trimming waits until the text is
  // added.
  editor->setDraft(QStringLiteral("Buy eggs "));
  EXPECT_EQ(defaults.textValue(key), "Buy eggs ");

  // A new view of the task opens the field with the text.
  editor = editorOf("empty");
  EXPECT_TRUE(editor->adding());
  EXPECT_EQ(editor->draft(), "Buy eggs ");

  // Blank or while saving: nothing.
  const std::size_t writes = library.writes.size();
  editor->setDraft(QStringLiteral("  "));
  editor->submitDraft();
  editor->setDraft(QStringLiteral("Buy eggs"));
  // Stands in for a write in flight without making one.
  ws->setBusy(true);
  editor->submitDraft();
  // Cleared before the events run, so that a submit which had been queued instead of dropped would
  // go out and raise the count.
  ws->setBusy(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(library.writes.size(), writes);

  // A failed add keeps the text and its stored copy.
  refuse = true;
  editor->submitDraft();
  // Both conditions matter: the next submit would be ignored while the workspace is still busy.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return ws->error().has_value() && !ws->busy(); }));
  EXPECT_EQ(editor->draft(), "Buy eggs");
  EXPECT_EQ(defaults.textValue(key), "Buy eggs");
  refuse = false;
  ws->setError(std::nullopt);

  EXPECT_EQ(written([&] { editor->submitDraft(); }, "Changes saved"),
            sorted("/api/v1/tasks/empty r-empty ",
                   R"({"checklist":[{"title":"Buy eggs"}]})"));
  // The text is emptied after the write is done, so the notice may show first; this needs a wait
  // of its own.
  ASSERT_TRUE(
      orvanta::testing::waitUntil([&] { return editor->draft().isEmpty(); }));
  EXPECT_FALSE(defaults.textValue(key).has_value());
  EXPECT_TRUE(editor->adding());

  // Heading mode lasts: two Returns add two headings.
  editor->setItem(*ws->library().item("empty"));
  editor->startAdding(true);
  editor->setDraft(QStringLiteral("Later"));
  // If there was not exactly one write this is null, and the get below throws, which fails the
  // test.
  const Json first = written([&] { editor->submitDraft(); }, "Changes saved");
  // Looks for the heading alone, so whatever else the list holds does not matter.
  EXPECT_NE(first.get<std::string>().find(R"({"heading":"Later"})"),
            std::string::npos)
      << first;
  EXPECT_TRUE(editor->addingHeading());
}

}  // namespace
}  // namespace orvanta::items
