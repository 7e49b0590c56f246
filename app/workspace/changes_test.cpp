// The change path of Workspace: the common write, notices, undo and the task
// operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <functional>
#include <random>

#include "editor/draft_store.h"
#include "editor/editor_draft.h"
#include "engine/backend_error.h"
#include "engine/location.h"
#include "list/list_test_snapshot.h"
#include "ordering/task_drag.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "workspace/change_notice.h"
#include "workspace/links.h"
#include "workspace/menu_commands.h"
#include "workspace/order_commands.h"
#include "workspace/sheet_actions.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

using list::testing::projectJson;
using list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using Motion = Workspace::Motion;
using DrainedWorkspace = orvanta::testing::Drained<Workspace>;

// Part of the settings keys the tests build, such as the namespace followed by .quick.today, and
// the folder name of the sync marker in the undo test. make() hands the workspace the same value
// through LibraryLocation, so both sides meet on the same keys; a different value on one side
// would let the tests look at keys the workspace does not use.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// The day on which SetUp puts the fake clock. The expected texts with Today and Tomorrow rest on
// the two agreeing, so a new start time in SetUp needs a new date here and in kTomorrow.
const char kToday[] = "2026-03-05";
const char kTomorrow[] = "2026-03-06";

// Throws on malformed text, so a broken line ends the test at once. Comparing two parsed values
// ignores the order of object members; tests to which that order matters compare the raw text
// through tailOf instead.
Json parsed(const QByteArray& line) { return Json::parse(line.toStdString()); }

// dump() without an indent puts the whole document on one line, which is the form in which the
// fake transport's replies are written here.
QByteArray lineOf(const Json& reply) {
  return QByteArray::fromStdString(reply.dump());
}

// A reply of the write routes: `data`, the store revision and more of meta.
QByteArray written(const Json& data, const std::string& revision,
                   const Json& meta = Json::object()) {
  Json body = {{"data", data}, {"meta", {{"store_revision", revision}}}};
  // Adds the caller's members beside store_revision; a member of that same name would replace it.
  // With the default empty object the reply has no changed member at all, and writeNotice treats
  // that differently from changed being false.
  body["meta"].update(meta);
  return lineOf({{"status", 200}, {"body", body}});
}

// The library the responder reads from; writes go to `write`, which may
// change it.
struct Library {
  // The rows of the next snapshot, in this order. answer() builds the document anew for each read,
  // so a test may edit the array at any time and the next read shows it.
  Json tasks = Json::array();
  Json sections = Json::array();
  Json projects = Json::array();
  Json capabilities;  // none: the meta document has no capabilities
  Json closedCounts;  // none: no "closed_counts"
  // Sent with the reads and as the history's store_revision. A write handler has to move it on
  // itself: Undo is offered when the revision in the write's reply equals the one read afterwards,
  // so a handler that answers s2 and leaves s1 here gets a notice without Undo.
  std::string revision = "s1";
  // The names of the steps that can be undone and redone. An empty optional goes out as a JSON
  // null, which switches the menu command off and leaves it with its general title.
  std::optional<std::string> undo = "Add task";
  std::optional<std::string> redo;
  // Gets each request that is not a snapshot, history or meta read, and returns the complete reply
  // line. It is called when the request arrives, so replacing it in the middle of a test affects
  // the following writes.
  std::function<QByteArray(const Json& request)> write;
  std::function<void()> onSnapshot;  // run as each snapshot read arrives

  // The pointer leads into the tasks array and holds only until that array is assigned or grows.
  // An unknown id gives nullptr, which callers have to check unless they put the task there
  // themselves.
  Json* task(const std::string& id) {
    for (Json& task : tasks) {
      if (task["id"] == id) return &task;
    }
    return nullptr;
  }

  QByteArray answer(const QByteArray& request) {
    const Json line = parsed(request);
    const std::string path = line.at("path");
    // Compared by prefix because the snapshot path carries a query, for example ?closed=today or
    // ?archive=true. The other two read routes are compared whole, and what remains counts as a
    // write.
    if (path.starts_with("/api/v1/snapshot")) {
      // Runs before the document is built, so the hook sees the workspace as it was when the read
      // went out, and a change it makes to the library would still be part of this reply.
      if (onSnapshot) onSnapshot();
      Json document =
          list::testing::documentOf(tasks, Json::object(), "Europe/Berlin");
      // Derived from the revision so that it changes along with it: s1 gives s1.0123456789ab. A
      // fixed value here would describe two different libraries as the same one.
      document["meta_etag"] = revision + ".0123456789ab";
      document["sections"] = sections;
      document["projects"] = projects;
      // The member is left out unless a test sets it, since an absent count and a count of zero
      // are different answers. The removal test sets it to tell a project with closed tasks from
      // an empty one.
      if (!closedCounts.is_null()) document["closed_counts"] = closedCounts;
      return written(document, revision);
    }
    if (path == "/api/v1/history") {
      // The explicit Json() turns an empty optional into null. The member itself stays in the
      // reply, so the history has the same shape with and without a step.
      return written({{"undo", undo ? Json(*undo) : Json()},
                      {"redo", redo ? Json(*redo) : Json()},
                      {"store_revision", revision}},
                     revision);
    }
    if (path == "/api/v1/meta") {
      Json meta = {{"version", "1.22.0"}};
      if (!capabilities.is_null()) meta["capabilities"] = capabilities;
      return written(meta, revision);
    }
    // A test that sets no handler gets the 404 below for its writes, so a write it did not expect
    // shows up as an error rather than as a success.
    if (write) return write(line);
    return R"({"status":404,"body":{"error":{"message":"No such route."}}})";
  }
};

// Counts the reminder reschedules asked for.
class CountingReminders : public ReminderController {
 public:
  explicit CountingReminders(int* count) : count_(count) {}
  void queueRefresh(bool sync) override {
    // The reschedule after a change must not ask for a sync. The check sits in the controller
    // because the counter alone could not tell the two kinds of call apart.
    EXPECT_FALSE(sync);
    ++*count_;
  }

 private:
  // Points at the fixture's counter, so the fixture has to outlive each workspace that owns such a
  // controller. Workspaces made inside a test body end before it, and the member ws_ is destroyed
  // ahead of the counter.
  int* count_;
};

// Fixture for the change path without a real engine: a fake transport answers from the library
// member, and time stands still until a test moves the clock. A test fills the library first,
// because make() already reads it, then notes the number of requests so far and looks at what its
// own action adds. Replies, revisions and the rows can be changed while the workspace lives.
class WorkspaceChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a workspace exists, and the same zone that answer() passes to the snapshot
    // document. With different zones the local day and the library's day could fall apart around
    // midnight.
    setenv("TZ", "Europe/Berlin", 1);
    // Noon UTC, which is 13:00 in Berlin on 5 March. The tests move the clock by a few seconds at
    // most at a time, so the day stays the same throughout.
    clock = core::FakeClock(absl::FromUnixSeconds(1772712000));  // 03-05
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // Reads the library member when a request arrives, not when the responder is installed. That
    // is why tests can change rows, revision or write handler later without calling respond again.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    // The factories are shared by the whole process, so this has to be in place before a Workspace
    // is constructed; make() constructs it later, in the test body.
    ControllerFactories::shared().reminders = [this](Workspace&) {
      return std::make_unique<CountingReminders>(&reschedules);
    };
  }
  void TearDown() override {
    unsetenv("TZ");
    // The factory installed in SetUp holds a pointer to this fixture. Left in the shared object it
    // would dangle as soon as the next test creates a workspace.
    ControllerFactories::shared() = {};
  }

  // A workspace on `route` that has read the library once.
  DrainedWorkspace make(const std::string& route = "today") {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point into the temporary folder, so files the workspace looks for under the
    // data directory come from the test and not from the account that runs it. The undo test
    // creates its sync marker below this path.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    DrainedWorkspace ws(new Workspace(location, defaults, clock, transport),
                        {&transport});
    // Set ahead of the first read, so the library arrives with the route under test already in
    // place.
    ws->setRoute(route);
    // This read leaves its own requests in the transport's list. Tests therefore take
    // transport.requests().size() after make() and count from there.
    EXPECT_TRUE(runTask(ws->refresh(false, false)));
    return ws;
  }

  // Takes the index of the first request of interest, usually the number of requests noted before
  // an action. The paths keep their query strings and stand in the order sent, so a test can check
  // a whole exchange with one ElementsAre.
  std::vector<std::string> pathsFrom(std::size_t first) const {
    std::vector<std::string> paths;
    for (std::size_t i = first; i < transport.requests().size(); ++i) {
      paths.push_back(parsed(transport.requests()[i].line).at("path"));
    }
    return paths;
  }

  // Counts by prefix, so snapshot reads with different queries count alike. Starting from 0
  // includes the read done by make().
  int snapshotReadsFrom(std::size_t first) const {
    int reads = 0;
    for (const std::string& path : pathsFrom(first)) {
      reads += path.starts_with("/api/v1/snapshot") ? 1 : 0;
    }
    return reads;
  }

  // A task of today's list.
  static Json todayTask(const std::string& id, Json members = Json::object()) {
    Json task = taskJson(id, {{"scheduled", kToday}});
    // Members given by the caller replace those set by taskJson, so a test can override the state
    // or the title, and even the scheduled day, without a second helper.
    task.update(members);
    return task;
  }

  // Answers a completion of any task: it becomes DONE, the store revision
  // moves on, and `meta` joins the reply's.
  void completeWith(Json meta = {{"changed", true}}) {
    // The meta is captured by value because the handler stays in the library long after
    // completeWith has returned. The counter and the library are reached through this, so later
    // calls go on from the current revision.
    library.write = [this, meta](const Json& request) {
      // sizeof counts the terminating zero: the literal has 13 characters and sizeof gives 14,
      // which also skips the slash after it. From /api/v1/tasks/t1 this leaves t1.
      const std::string id =
          request.at("path").get<std::string>().substr(sizeof "/api/v1/tasks");
      Json* task = library.task(id);
      if (task != nullptr) (*task)["state"] = "DONE";
      // The counter starts at 1 to match the library's s1, so the first completion gives s2. The
      // library moves on before the reply is written, hence the reply and the history read after
      // it agree and Undo can be offered.
      library.revision = "s" + std::to_string(++revisions);
      return written(task != nullptr ? *task : Json::object(), library.revision,
                     meta);
    };
  }

  // Lets a completion run to its end, the clock moving on as it waits.
  void finish(Workspace& ws) {
    // A completion sleeps on the fake clock before it reads the library, so plain waiting would
    // not end. Moving the clock inside the polled condition also works when the sleep begins late:
    // a wait of 240 ms is over after three steps of 100 ms. An empty checking set marks the end.
    ASSERT_TRUE(waitUntil([&] {
      clock.advance(absl::Milliseconds(100));
      return ws.checking().empty();
    }));
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
  Library library;
  int reschedules = 0;
  // The number of the latest revision s<n>. Handlers count it up before use, so it has to start at
  // the number in library.revision; tests that run several cases on one fixture set both back
  // together.
  int revisions = 1;
  // Being the last member it is destroyed first, while the clock, the transport and the library it
  // refers to still exist.
  DrainedWorkspace ws_;  // for responders that look at it
};

// ---- The common write ----

TEST_F(WorkspaceChangeTest, ASecondSendIsRefusedWhileTheFirstSaves) {
  library.tasks = Json::array({todayTask("t1")});
  // Reply and library both move to s2. Were the library left at s1, the notice at the end of the
  // test would carry no Undo.
  library.write = [this](const Json&) {
    library.revision = "s2";
    return written(taskJson("t1"), "s2", {{"changed", true}});
  };
  const auto ws = make();
  const std::size_t sent = transport.requests().size();
  // Starts the send without waiting for its end. The request is out and the workspace is busy when
  // this returns, so the second send below meets a write in progress.
  auto first = orvanta::testing::startTask(
      ws->send("/tasks/t1", "PATCH", nlohmann::ordered_json{{"title", "New"}},
               "v1.a.b.c", "Changes saved"));
  EXPECT_TRUE(ws->busy());
  // Written as try and catch instead of EXPECT_THROW, because the error's text and status are
  // compared as well.
  try {
    (void)runTask(ws->send("/tasks/t1", "PATCH", std::nullopt, "v1.a.b.c",
                           "Changes saved"));
    ADD_FAILURE() << "a second send went through";
  } catch (const engine::BackendError& error) {
    // Status 0 stands for a refusal without an answer from the engine; the unchanged request count
    // below confirms that nothing was sent.
    EXPECT_EQ(error,
              engine::BackendError(
                  "A change is still saving. Try again in a moment.", 0));
  }
  EXPECT_EQ(transport.requests().size(), sent + 1);
  // The refused send must leave the flag alone. If it cleared the flag on its way out, a third
  // send could start while the first one still saves.
  EXPECT_TRUE(ws->busy());

  ASSERT_TRUE(waitUntil([&] { return first.done(); }));
  const engine::Packet reply = first.result();
  EXPECT_EQ(reply.revision, "s2");
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/tasks/t1","method":"PATCH",
                "body":{"title":"New"},"if_match":"v1.a.b.c"})"));
  // After the write the library is read again, first the snapshot, then the history and the meta
  // document. The notice needs the history, since Undo depends on the revision found there.
  EXPECT_THAT(pathsFrom(sent + 1),
              ElementsAre("/api/v1/snapshot?closed=today", "/api/v1/history",
                          "/api/v1/meta"));
  EXPECT_EQ(ws->notice(), "Changes saved");
  EXPECT_EQ(ws->noticeUndoRevision(), "s2");
  EXPECT_FALSE(ws->busy());
  // One reschedule for the one change that went through; the refused send adds none.
  EXPECT_EQ(reschedules, 1);
}

TEST_F(WorkspaceChangeTest, AFailingSendReadsTheLibraryBeforeItRethrows) {
  library.tasks = Json::array({todayTask("t1")});
  library.write = [](const Json&) -> QByteArray {
    return R"({"status":412,"body":{"error":{"code":"stale_revision",
        "message":"Stale."}}})";
  };
  std::vector<bool> busyAtReads;
  // ws_ is still null while make() does its first read, so the hook has to test it. Afterwards it
  // records whether the guard is held at the moment a snapshot read arrives.
  library.onSnapshot = [&] {
    if (ws_ != nullptr) busyAtReads.push_back(ws_->busy());
  };
  ws_ = make();
  busyAtReads.clear();
  // A notice that stands before the failure. It has to be unchanged afterwards, because a failed
  // write reports through its exception and not through the notice.
  ws_->showNotice("Earlier", "s1");
  const std::size_t sent = transport.requests().size();
  // No revision: neither `if_match` nor an empty one goes out.
  try {
    (void)runTask(ws_->send("/tasks/t1", "PATCH", std::nullopt, "", "Saved"));
    ADD_FAILURE() << "the send did not fail";
  } catch (const engine::BackendError& error) {
    // The status survives, while the engine's own text, Stale., is replaced by one that tells the
    // user what to do. Compare the undo test, where the message of a 409 passes unchanged.
    EXPECT_EQ(error.status(), 412);
    EXPECT_EQ(error.message(),
              "This item changed elsewhere. Review the latest version before "
              "saving again.");
  }
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/tasks/t1","method":"PATCH"})"));
  // Exactly one read, and it happens while the workspace is still busy. So no other write can
  // start on the old rows before the fresh ones have arrived.
  EXPECT_EQ(snapshotReadsFrom(sent), 1);
  EXPECT_THAT(busyAtReads, ElementsAre(true));
  EXPECT_FALSE(ws_->busy());
  EXPECT_EQ(ws_->notice(), "Earlier");
  EXPECT_EQ(reschedules, 0);

  // Through perform the message becomes the error.
  runTask(ws_->perform([this]() -> QCoro::Task<> {
    (void)co_await ws_->send("/tasks/t1", "PATCH", std::nullopt, "r", "Saved");
  }));
  // perform turns the exception into the workspace's error, so runTask above returns normally.
  // Code that awaits send directly has to catch the exception itself.
  EXPECT_EQ(ws_->error(),
            "This item changed elsewhere. Review the latest version before "
            "saving again.");
  // The snapshot hook captures the local busyAtReads by reference. Ending the workspace here keeps
  // it from outliving that vector, which as a fixture member it otherwise would.
  ws_.reset();
}

TEST_F(WorkspaceChangeTest, TheNoticeAfterAWrite) {
  engine::Packet changed;
  changed.revision = "s2";
  changed.changed = true;
  engine::Packet unchanged = changed;
  unchanged.changed = false;
  // Without the member the notice has to be worked out from the revisions before and after the
  // write. That is a third case beside changed being true and changed being false.
  engine::Packet silent;  // no `changed` member
  silent.revision = "s2";
  engine::Packet rolled = changed;
  rolled.rolledTo = kTomorrow;
  const std::optional<std::string> s1 = "s1", s2 = "s2", s3 = "s3";
  // Undo needs the reply's revision to be the one read after the write: reply s2 and after s2 give
  // Undo s2, while after s3 means that another change came in between, and no Undo is offered. A
  // false changed gives No changes even though the revision moved from s1 to s2. Without the
  // member, equal revisions mean no change; with different ones the listed creations, the sweep
  // and the restore keep Undo, the delete and the project move do not.
  const struct {
    const char* name;
    const char* method;
    const char* path;
    engine::Packet reply;
    // The store revision known before the write and the one read after it. Both are empty in the
    // case without a history, where there is nothing to compare the reply with and so no Undo.
    std::optional<std::string> before, after;
    ChangeNotice notice;
  } cases[] = {
      {"patch", "PATCH", "/tasks/t1", changed, s1, s2, {"Saved", s2}},
      {"another writer", "PATCH", "/tasks/t1", changed, s1, s3, {"Saved", {}}},
      {"no history", "PATCH", "/tasks/t1", changed, {}, {}, {"Saved", {}}},
      {"changed false",
       "PATCH",
       "/tasks/t1",
       unchanged,
       s1,
       s2,
       {"No changes", {}}},
      {"same revision",
       "PATCH",
       "/tasks/t1",
       silent,
       s2,
       s2,
       {"No changes", {}}},
      {"delete",
       "DELETE",
       "/tasks/t1?cascade=false",
       silent,
       s1,
       s2,
       {"Saved", {}}},
      {"task created", "POST", "/tasks", silent, s1, s2, {"Saved", s2}},
      {"project created", "POST", "/projects", silent, s1, s2, {"Saved", s2}},
      {"created unchanged",
       "POST",
       "/tasks",
       silent,
       s2,
       s2,
       {"No changes", {}}},
      {"sweep", "POST", "/archive-sweeps", silent, s1, s2, {"Saved", s2}},
      {"restore", "POST", "/archive/t1/restore", silent, s1, s2, {"Saved", s2}},
      {"project move",
       "POST",
       "/projects/p1/move",
       silent,
       s1,
       s2,
       {"Saved", {}}},
      {"rolled",
       "PATCH",
       "/tasks/t1",
       rolled,
       s1,
       s2,
       {"Next occurrence · Tomorrow", s2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeNotice(c.method, c.path, c.reply, c.before, c.after, kToday,
                          "Saved"),
              c.notice)
        << c.name;
  }
  // Without a text the result is an empty notice, although the same revisions gave texts in the
  // cases above. patchTask relies on this for changes that should pass without a word.
  EXPECT_EQ(
      writeNotice("PATCH", "/tasks/t1", silent, s1, s2, kToday, std::nullopt),
      ChangeNotice{});
}

TEST_F(WorkspaceChangeTest, ANoticeStaysFourSecondsAfterTheLastOne) {
  const auto ws = make();
  std::vector<Motion> motions;
  QObject::connect(ws.get(), &Workspace::noticeChanged,
                   [&](Motion motion) { motions.push_back(motion); });
  ws->showNotice("One", "s1");
  clock.advance(absl::Seconds(1));
  // Replaces the first notice after one second and restarts its four seconds. Without the restart
  // the time of One would run out at 4 s and take Three away.
  ws->showNotice("Two", std::nullopt);
  clock.advance(absl::Seconds(1));
  ws->showNotice("Three", "s3");
  ws->setCelebrating(true);
  // Three was shown at 2 s, so this brings the clock to 5.999 s, one millisecond short of its end.
  clock.advance(absl::Milliseconds(3999));
  // Lets a sleep that has run out do its work before the check. Without this call the notice would
  // still stand merely because nothing had run yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(ws->notice(), "Three");
  clock.advance(absl::Milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return !ws->notice().has_value(); }));
  // The celebration ends together with the notice, by the same timer; the test switched it on by
  // hand for this purpose.
  EXPECT_FALSE(ws->celebrating());
  // The revision outlives the text, so code that asks for it after the notice has gone still gets
  // s3.
  EXPECT_EQ(ws->noticeUndoRevision(), "s3");
  // Three signals for the three notices shown and a fourth for the one that ran out.
  EXPECT_THAT(motions, ElementsAre(Motion::kSpring, Motion::kSpring,
                                   Motion::kSpring, Motion::kSpring));
  // The timers of the replaced notices must be gone too. A sleeper left behind would end some
  // later notice too early.
  EXPECT_EQ(clock.sleepers(), 0u);

  // Under Reduce Motion nothing moves; a dismissed notice stays away.
  motions.clear();
  ws->setReduceMotion(true);
  ws->showNotice("Four", std::nullopt);
  ws->dismissNotice();
  EXPECT_EQ(ws->notice(), std::nullopt);
  // No notice is on show any more, so this call emits nothing: three calls, but two motions in the
  // expectation below.
  ws->showNotice(std::nullopt, std::nullopt);
  EXPECT_THAT(motions, ElementsAre(Motion::kNone, Motion::kNone));
}

// ---- Undo ----

TEST_F(WorkspaceChangeTest, UndoSendsTheRevisionUnlessASyncStepIsLinked) {
  // The step's name is what marks it as a whole-library sync; with the fixture's default name, Add
  // task, the marker file below would not be put to the test.
  library.undo = "sync library";
  library.write = [this](const Json& request) {
    library.revision = "s9";
    return written(Json::object(), "s9");
  };
  const auto ws = make();
  // Linked for sync here: refused before any request.
  const QString folder = dataDir.path() + "/Orvanta/Sync/" + kNamespace;
  ASSERT_TRUE(QDir().mkpath(folder));
  // An empty file of this name counts as being linked for sync. The test needs no sync set up, and
  // removing the file is enough to end that state.
  QFile marker(folder + "/joining");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  std::size_t sent = transport.requests().size();
  ws->undoChange(false, std::nullopt);
  EXPECT_EQ(ws->error(),
            "Disconnect in Settings → Sync before undoing or redoing a "
            "whole-library sync.");
  // Gives a request that was merely queued the chance to go out, so that the count below proves
  // something.
  QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), sent);

  // Not linked: the latest step is undone.
  ASSERT_TRUE(QFile::remove(folder + "/joining"));
  ws->setError(std::nullopt);
  // The undo of another step than the last completion leaves it.
  ws->setLastCompleted(Workspace::LastCompleted("t1", "s0"));
  // Without a revision argument the history's own is sent, which is s1 here. The last completion
  // carries s0, so this undo is not taken for the undo of that completion and lastCompleted stays.
  ws->undoChange(false, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Change undone"; }));
  EXPECT_EQ(ws->lastCompleted(), Workspace::LastCompleted("t1", "s0"));
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/history/undo","method":"POST",
                "body":{"store_revision":"s1"}})"));
  // Undoing offers no Undo of its own, although the reply's revision s9 matches the library's.
  EXPECT_EQ(ws->noticeUndoRevision(), std::nullopt);

  // A refusal reaches the error unchanged.
  library.write = [](const Json&) -> QByteArray {
    return R"({"status":409,"body":{"error":{"code":"conflict",
        "message":"Nothing to redo."}}})";
  };
  // Redo with an explicit revision takes the same path and differs in the route and the notice.
  // The refusal's text comes from the engine and reaches the error word for word.
  ws->undoChange(true, "s9");
  ASSERT_TRUE(waitUntil([&] { return ws->error().has_value(); }));
  EXPECT_EQ(ws->error(), "Nothing to redo.");
  EXPECT_FALSE(ws->busy());

  // Without a history and a revision nothing happens.
  library.write = {};
  // A default snapshot has no history, so with no revision passed either there is nothing to name
  // in the request, and the call returns without sending one.
  ws->setLibrary(engine::LibrarySnapshot());
  sent = transport.requests().size();
  ws->undoChange(false, std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), sent);
}

// ---- Task operations ----

TEST_F(WorkspaceChangeTest, TheCheckMarkSendsOnceAndReadsThriceAfterItsTime) {
  library.tasks = Json::array(
      {todayTask("t1", {{"revision", "r1"}}),
       todayTask("t2", {{"title", "Kids"}, {"descendant_count", 2}}),
       todayTask("t3",
                 {{"descendant_count", 2}, {"recurrence", "FREQ=DAILY"}})});
  completeWith();
  const auto ws = make();
  std::vector<Motion> motions;
  QObject::connect(ws.get(), &Workspace::checkingChanged,
                   [&](Motion motion) { motions.push_back(motion); });
  std::size_t sent = transport.requests().size();
  // A copy, not a pointer, because the reads after the completion bring a new snapshot while t1 is
  // still used below.
  const engine::Item t1 = *ws->library().item("t1");
  ws->toggleCompletion(t1);
  // Sent at the click, the check mark on at once.
  ASSERT_EQ(transport.requests().size(), sent + 1);
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/tasks/t1","method":"PATCH",
                "body":{"state":"DONE"},"if_match":"r1"})"));
  EXPECT_EQ(ws->checking(), Workspace::Ids{"t1"});
  // Both entry points must ignore a task whose check mark is already on. A second request would
  // carry the same revision r1, which is out of date once the first has been applied.
  ws->toggleCompletion(t1);
  ws->completeTask(t1);
  // The clock may move only after the completion has begun to sleep; time that passes earlier
  // would not count towards its wait, and the 239 ms below would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(transport.requests().size(), sent + 1);
  // The write goes out at the click, while the reads wait 240 ms so that the check mark stays
  // visible. At 239 ms no read has been sent; the next millisecond releases them.
  clock.advance(absl::Milliseconds(239));
  QCoreApplication::processEvents();
  EXPECT_EQ(snapshotReadsFrom(sent), 0);
  clock.advance(absl::Milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return ws->checking().empty(); }));
  EXPECT_EQ(snapshotReadsFrom(sent), 3);
  EXPECT_EQ(ws->notice(), "Completed");
  EXPECT_EQ(ws->noticeUndoRevision(), "s2");
  EXPECT_EQ(ws->lastCompleted(), Workspace::LastCompleted("t1", "s2"));
  // The mark goes on with an ease-out and off with a spring. The two ignored clicks add no signal,
  // or there would be more than two entries.
  EXPECT_THAT(motions, ElementsAre(Motion::kEaseOut, Motion::kSpring));
  EXPECT_EQ(reschedules, 1);

  // Nested tasks are asked about first, unless the task repeats.
  sent = transport.requests().size();
  // t2 has two descendants and no recurrence, so the click only sets up a question: nothing is
  // sent and no mark appears until the confirmation's action runs.
  ws->toggleCompletion(*ws->library().item("t2"));
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Complete “Kids”?");
  EXPECT_EQ(ws->confirmation()->detail,
            "All open subtasks will be completed together.");
  EXPECT_EQ(ws->confirmation()->button, "Complete All");
  EXPECT_FALSE(ws->confirmation()->destructive);
  EXPECT_EQ(transport.requests().size(), sent);
  EXPECT_TRUE(ws->checking().empty());
  // Calling the action stands for pressing Complete All. It completes at once and does not ask
  // again.
  ws->confirmation()->action();
  EXPECT_EQ(ws->checking(), Workspace::Ids{"t2"});
  finish(*ws);

  // Under Reduce Motion there is no wait and nothing moves; still three
  // reads.
  ws->setReduceMotion(true);
  motions.clear();
  sent = transport.requests().size();
  ws->setConfirmation(std::nullopt);
  // t3 has two descendants as well, but it repeats, so no question comes up. The clock stands
  // still in the wait below: if a sleep remained under Reduce Motion, the wait would time out.
  ws->toggleCompletion(*ws->library().item("t3"));
  EXPECT_FALSE(ws->confirmation().has_value());
  ASSERT_TRUE(waitUntil([&] { return ws->checking().empty(); }));
  EXPECT_EQ(snapshotReadsFrom(sent), 3);
  EXPECT_THAT(motions, ElementsAre(Motion::kNone, Motion::kNone));
}

TEST_F(WorkspaceChangeTest, TheCheckMarkOfOtherStates) {
  // An inactive chain is what makes the task wait: in the notice test a task with an active chain
  // can be completed.
  Json chain = {{"next_id", "t9"}, {"delay_days", 0}, {"active", false}};
  Json hold = {{"city", "2950159"}, {"condition", "dry"}};
  library.tasks =
      Json::array({todayTask("archived", {{"archived", true}}),
                   todayTask("waiting", {{"chain", chain}}),
                   todayTask("held", {{"weather_hold", hold}}),
                   todayTask("p1", {{"state", "PROPOSED"}}),
                   todayTask("d1", {{"state", "DONE"}, {"revision", "rd"}})});
  std::vector<Json> writes;
  library.write = [&](const Json& request) {
    writes.push_back(request);
    return written(Json::object(), "s2", {{"changed", true}});
  };
  const auto ws = make("logbook");
  // The workspace hands a proposal's id to this hook instead of writing itself, so approvals are
  // seen here and never among the writes.
  std::vector<std::vector<std::string>> approved;
  ws->setApproveHook(
      [&](std::vector<std::string> ids) { approved.push_back(ids); });
  for (const char* id : {"archived", "waiting", "held"}) {
    ws->toggleCompletion(*ws->library().item(id));
  }
  // Busy: neither an approval nor a reopen.
  ws->setBusy(true);
  ws->toggleCompletion(*ws->library().item("p1"));
  ws->toggleCompletion(*ws->library().item("d1"));
  ws->setBusy(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(approved.empty());
  EXPECT_TRUE(ws->checking().empty());

  ws->toggleCompletion(*ws->library().item("p1"));
  EXPECT_THAT(approved, ElementsAre(ElementsAre("p1")));
  ws->toggleCompletion(*ws->library().item("d1"));
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Reopened"; }));
  // A single write shows three things at once: the approval sent none, the archived, waiting and
  // held tasks sent none, and the clicks made while busy were dropped and not kept for later.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0],
            Json::parse(R"({"path":"/api/v1/tasks/d1","method":"PATCH",
                "body":{"state":"TODO"},"if_match":"rd"})"));
}

TEST_F(WorkspaceChangeTest, CompletionNoticesAndWhatIsSelectedNext) {
  const Json flow = Json::parse(
      R"({"current_id":"a","steps":[{"id":"a","title":"A","next":[]}]})");
  const Json chain = {{"next_id", "anna"}, {"delay_days", 1}, {"active", true}};
  // With a chain or follow-ups the notice names what comes next and the selection moves there. In
  // the flow case touched_ids is t1, f1, gone, f2: t1 is the completed task itself and gone is in
  // no snapshot, which leaves two follow-ups, and the one skipped step adds 1 already open. With a
  // single follow-up its title is shown instead of a number.
  const struct {
    const char* name;
    Json tasks;
    Json meta;
    const char* route;
    std::vector<std::string> shown;  // visibleIDs at the click
    const char* completed;
    std::string notice;
    std::optional<std::string> undo;
    std::optional<std::string> selected;
  } cases[] = {
      {"already done",
       Json::array({todayTask("a"), todayTask("b")}),
       {{"changed", false}},
       "today",
       {"a", "b"},
       "a",
       "Already completed",
       std::nullopt,
       "a"},
      {"chain",
       Json::array({taskJson("t1", {{"chain", chain}}),
                    taskJson("anna", {{"title", "Call Anna"},
                                      {"scheduled", kTomorrow}})}),
       {{"changed", true}},
       "anytime",
       {"t1", "anna"},
       "t1",
       "Call Anna starts Tomorrow",
       "s2",
       "anna"},
      {"chain today",
       Json::array({todayTask("t1", {{"chain", chain}}),
                    todayTask("anna", {{"title", "Call Anna"}})}),
       {{"changed", true}},
       "today",
       {"t1", "anna"},
       "t1",
       "Call Anna starts today",
       "s2",
       "anna"},
      {"flow",
       Json::array({todayTask("t1", {{"flow", flow}}),
                    todayTask("f1", {{"title", "First"}}),
                    todayTask("f2", {{"title", "Second"}}), todayTask("z")}),
       {{"changed", true},
        {"effects",
         {{"touched_ids", {"t1", "f1", "gone", "f2"}},
          {"skipped_steps", {"step3"}}}}},
       "today",
       {"z", "t1"},
       "t1",
       "Added 2 follow-ups · 1 already open",
       "s2",
       "f1"},
      {"one follow-up",
       Json::array({todayTask("t1", {{"flow", flow}}),
                    todayTask("f1", {{"title", "First"}})}),
       {{"changed", true}, {"effects", {{"touched_ids", {"f1"}}}}},
       "today",
       {"t1"},
       "t1",
       "Added First",
       "s2",
       "f1"},
      {"rolled",
       Json::array({todayTask("t1"), todayTask("b")}),
       {{"changed", true},
        {"effects", {{"rolled", {{"from", kToday}, {"to", kTomorrow}}}}}},
       "today",
       {"t1", "b"},
       "t1",
       "Next occurrence · Tomorrow",
       "s2",
       "b"},
      {"middle",
       Json::array({todayTask("a"), todayTask("b"), todayTask("c")}),
       {{"changed", true}},
       "today",
       {"a", "b", "c"},
       "b",
       "Completed",
       "s2",
       "c"},
      {"last",
       Json::array({todayTask("a"), todayTask("b"), todayTask("c")}),
       {{"changed", true}},
       "today",
       {"a", "b", "c"},
       "c",
       "Completed",
       "s2",
       "b"},
      {"not in the order shown",
       Json::array({todayTask("a"), todayTask("b")}),
       {{"changed", true}},
       "today",
       {"b"},
       "a",
       "Completed",
       "s2",
       "a"},
      {"no changed member",
       Json::array({todayTask("a"), todayTask("b")}),
       Json::object(),
       "today",
       {"a", "b"},
       "a",
       "Completed",
       std::nullopt,
       "b"},
  };
  // Without a next task to show, the selection goes to the row below in the order shown, or to the
  // row above at the end: completing b of a, b, c selects c, completing c selects b. A task that
  // is not among the shown rows keeps the selection, and so does one that was already done. A
  // reply without changed counts as a completion but offers no Undo.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library.tasks = c.tasks;
    // Revision and counter go back together, so each case starts at s1 and its completion ends at
    // s2, the value the table expects for Undo.
    library.revision = "s1";
    revisions = 1;
    completeWith(c.meta);
    const auto ws = make(c.route);
    // The order on screen is handed in by hand, since no list view runs here. It has to be set
    // before the completion, because the neighbour is looked up in it.
    ws->setVisibleIDs(c.shown);
    ws->setSelected(c.completed);
    ASSERT_NE(ws->library().item(c.completed), nullptr);
    ws->completeTask(*ws->library().item(c.completed));
    finish(*ws);
    EXPECT_EQ(ws->notice(), c.notice);
    EXPECT_EQ(ws->noticeUndoRevision(), c.undo);
    EXPECT_EQ(ws->selected(), c.selected);
    EXPECT_FALSE(ws->celebrating());
    EXPECT_EQ(ws->error(), std::nullopt);
  }
}

TEST_F(WorkspaceChangeTest, AnEmptiedTodayCelebratesUnlessFiltered) {
  for (const bool searching : {false, true}) {
    SCOPED_TRACE(searching);
    library.tasks = Json::array({todayTask("only", {{"title", "Only"}})});
    completeWith();
    const auto ws = make();
    // The search text matches the task's title, so the row is on show in both rounds and the
    // difference lies in the filter alone.
    if (searching) ws->setSearch("only");
    ws->setVisibleIDs({"only"});
    ws->setSelected("only");
    std::vector<Motion> motions;
    QObject::connect(ws.get(), &Workspace::celebratingChanged,
                     [&](Motion motion) { motions.push_back(motion); });
    ws->completeTask(*ws->library().item("only"));
    finish(*ws);
    // Completing the last row of a filtered list says nothing about the rows the filter hides, so
    // the celebration is left out there.
    EXPECT_EQ(ws->celebrating(), !searching);
    // The completed row was the only one shown, so there is no neighbour to move to and the
    // selection is emptied.
    EXPECT_EQ(ws->selected(), std::nullopt);
    if (!searching) {
      EXPECT_THAT(motions, ElementsAre(Motion::kSpring));
      // The undo of the completion ends it and selects the task again.
      library.write = [this](const Json&) {
        // The fake library has to take the completion back itself. The next read then lists the
        // task again and it can be selected.
        library.task("only")->at("state") = "TODO";
        library.revision = "s9";
        return written(Json::object(), "s9");
      };
      // The notice's revision is the one stored with the last completion. That match ends the
      // celebration, selects the task again and clears lastCompleted; an undo with another
      // revision leaves lastCompleted as it is.
      ws->undoChange(false, ws->noticeUndoRevision());
      ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Change undone"; }));
      EXPECT_FALSE(ws->celebrating());
      EXPECT_EQ(ws->selected(), "only");
      EXPECT_EQ(ws->lastCompleted(), std::nullopt);
    }
  }
}

TEST_F(WorkspaceChangeTest, AFailedCompletionShowsItsErrorAfterARead) {
  library.tasks = Json::array({todayTask("t1")});
  library.write = [](const Json&) -> QByteArray {
    // The reply has a code and a status but no message, so the text expected below cannot come
    // from the engine.
    return R"({"status":412,"body":{"error":{"code":"stale_revision"}}})";
  };
  const auto ws = make();
  const std::size_t sent = transport.requests().size();
  ws->setBusy(true);  // a completion takes no part in the guard
  ws->completeTask(*ws->library().item("t1"));
  // The clock is not moved in this wait, so a failed completion must take its check mark off
  // without sitting out the 240 ms.
  ASSERT_TRUE(waitUntil([&] { return ws->checking().empty(); }));
  EXPECT_EQ(ws->error(),
            "This item changed elsewhere. Review the latest version before "
            "saving again.");
  // One read, as for any failed write, against three after a completion that worked.
  EXPECT_EQ(snapshotReadsFrom(sent), 1);
  EXPECT_EQ(ws->notice(), std::nullopt);
  EXPECT_EQ(ws->lastCompleted(), std::nullopt);
}

TEST_F(WorkspaceChangeTest, DeletingAsksFirstAndEscapesTheRevision) {
  const Json chain = {{"next_id", ""}, {"delay_days", 0}, {"active", true}};
  library.tasks = Json::array({todayTask("t1", {{"title", "Big"},
                                                {"descendant_count", 3},
                                                {"revision", "r1"}}),
                               todayTask("t2", {{"title", "Small"}}),
                               todayTask("c1", {{"chain", chain}})});
  // Holds characters with a meaning in a URL, so that an unescaped revision in the query would
  // show at once.
  library.revision = "s1+a/b c";
  std::vector<Json> writes;
  library.write = [&](const Json& request) {
    writes.push_back(request);
    return lineOf(
        {{"status", 200},
         {"body",
          {{"data", Json::object()}, {"meta", {{"store_revision", "s2"}}}}}});
  };
  const auto ws = make();
  // The extra &x=1 shows that a revision cannot add a parameter of its own: & becomes %26 and =
  // becomes %3D. The plus sign has to become %2B, since many servers read a bare plus in a query
  // as a space. Cascade is true because the task has three descendants.
  EXPECT_EQ(Workspace::deletePath(*ws->library().item("t1"), "s1+a/b c&x=1"),
            "/tasks/t1?cascade=true&store_revision=s1%2Ba%2Fb%20c%26x%3D1");
  // Without descendants cascade is false, and a revision of plain letters and digits goes through
  // as it is.
  EXPECT_EQ(Workspace::deletePath(*ws->library().item("t2"), "s1"),
            "/tasks/t2?cascade=false&store_revision=s1");

  // A task with a chain gets no question and so cannot be deleted this way. It is tried first,
  // while no other confirmation exists that could hide the result.
  ws->confirmDelete(*ws->library().item("c1"));
  EXPECT_FALSE(ws->confirmation().has_value());
  ws->confirmDelete(*ws->library().item("t2"));
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->detail,
            "This removes the task from your lists.");
  // The new question replaces the one about Small, which was not answered; the single write
  // counted below shows that Small was left alone.
  ws->confirmDelete(*ws->library().item("t1"));
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Delete “Big”?");
  EXPECT_EQ(ws->confirmation()->detail, "This also removes 3 nested tasks.");
  EXPECT_EQ(ws->confirmation()->button, "Delete");
  EXPECT_TRUE(ws->confirmation()->destructive);
  ws->confirmation()->action();
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Task deleted"; }));
  ASSERT_EQ(writes.size(), 1u);
  // Two revisions travel with a delete: the library's in the query and the task's own, r1, as
  // if_match.
  EXPECT_EQ(writes[0], Json::parse(R"({"path":
                "/api/v1/tasks/t1?cascade=true&store_revision=s1%2Ba%2Fb%20c",
                "method":"DELETE","if_match":"r1"})"));
  // No `changed` in the reply: no Undo.
  EXPECT_EQ(ws->noticeUndoRevision(), std::nullopt);
}

TEST_F(WorkspaceChangeTest, SavingAndTheSingleWrites) {
  library.tasks = Json::array({todayTask("t1", {{"revision", "r1"}})});
  std::vector<Json> writes;
  // Captured by reference in the handler, so the test can choose the id of the next reply between
  // two saves.
  Json data = {{"id", "n1"}, {"title", "New"}};
  library.write = [&](const Json& request) {
    writes.push_back(request);
    library.revision = "s" + std::to_string(++revisions);
    return written(data, library.revision, {{"changed", true}});
  };
  const auto ws = make();
  // A copy that keeps its revision r1 through the saves below. That is why the three later writes
  // carry r1 even though the store has moved on.
  const engine::Item t1 = *ws->library().item("t1");
  // Unchanged: nothing sent.
  EXPECT_EQ(runTask(ws->saveTask(t1, nlohmann::ordered_json::object())), "t1");
  EXPECT_TRUE(writes.empty());

  // Without a task the save becomes a POST with no if_match, and the returned id is read from the
  // reply: n1 is in no snapshot.
  EXPECT_EQ(runTask(ws->saveTask(std::nullopt,
                                 nlohmann::ordered_json{{"title", "New"}})),
            "n1");
  EXPECT_EQ(ws->notice(), "Task added");
  data = {{"id", "t1"}};
  EXPECT_EQ(runTask(ws->saveTask(t1, nlohmann::ordered_json{{"title", "X"}})),
            "t1");
  EXPECT_EQ(ws->notice(), "Changes saved");
  // The action's name becomes the last part of the path. Such a request has no body but still
  // names the task's revision.
  runTask(ws->postTaskAction(t1, "weather_ready", "Weather hold removed"));
  EXPECT_EQ(ws->notice(), "Weather hold removed");
  // Without a notice text the earlier notice is taken away and not kept, as the empty value below
  // shows.
  runTask(ws->patchTask(t1, nlohmann::ordered_json{{"deferred", true}},
                        std::nullopt));
  EXPECT_EQ(ws->notice(), std::nullopt);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], Json::parse(R"({"path":"/api/v1/tasks","method":"POST",
      "body":{"title":"New"}})"));
  EXPECT_EQ(writes[1],
            Json::parse(R"({"path":"/api/v1/tasks/t1","method":"PATCH",
                "body":{"title":"X"},"if_match":"r1"})"));
  EXPECT_EQ(writes[2], Json::parse(R"({"path":
      "/api/v1/tasks/t1/weather_ready","method":"POST","if_match":"r1"})"));
  EXPECT_EQ(writes[3],
            Json::parse(R"({"path":"/api/v1/tasks/t1","method":"PATCH",
                "body":{"deferred":true},"if_match":"r1"})"));
  // One reschedule for each of the four writes; the save without changes adds none.
  EXPECT_EQ(reschedules, 4);
}

// Damaged save replies: an id is taken only as a text, anything else is a
// decoding error, and the workspace is idle afterwards either way.
TEST_F(WorkspaceChangeTest, DamagedSaveRepliesAreRefused) {
  // The fixed seed makes each run go through the same damage, so a failing round can be repeated.
  std::mt19937 random(63);
  Json data = {{"id", "n1"}, {"title", "New"}};
  // Reads data at the time of the request, so each round gets the document it has just damaged.
  library.write = [&](const Json&) { return written(data, "s2"); };
  const auto ws = make();
  for (int round = 0; round < 200; ++round) {
    // Restored in each round, or the damage would pile up and most later rounds would test the
    // same ruined document.
    data = {{"id", "n1"}, {"title", "New"}};
    // Between one and three damages, taken in turn: rounds 0, 1 and 2 get one, two and three.
    for (int i = 0; i < 1 + round % 3; ++i) {
      orvanta::testing::damageJson(data, random, {"n1", 7});
    }
    // The test's own verdict on the reply. It asks for a text id and nothing else, so a damaged
    // title or a changed but textual id still counts as whole. The type is checked first, because
    // looking up id in an array or a number would throw.
    const bool whole =
        data.is_object() && data.contains("id") && data["id"].is_string();
    try {
      const std::string id = runTask(
          ws->saveTask(std::nullopt, nlohmann::ordered_json{{"title", "New"}}));
      EXPECT_TRUE(whole) << data.dump();
      EXPECT_EQ(id, data["id"].get<std::string>());
    } catch (const core::DecodingError&) {
      // Catches this one kind of exception. Another kind leaves the test body and fails it, which
      // is part of what is being tested.
      EXPECT_FALSE(whole) << data.dump();
    }
    // Stops the test at once, because a busy flag left behind would make the following saves fail
    // with an unrelated error.
    ASSERT_FALSE(ws->busy());
  }
}

TEST_F(WorkspaceChangeTest, AddsCompletesAndUndoesOnARealLibrary) {
  orvanta::testing::RealEngine engine;
  // The file has to be written before the workspace reads it for the first time.
  engine.writeLibrary(engine::starterLibrary());
  Workspace ws(engine.location(), defaults, clock, engine.backend());
  ws.setRoute("inbox");
  // The replies come from a running engine here, so each wait gets a generous limit. The fake
  // clock still drives the workspace's own timers.
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait));

  const std::string id = runTask(
      ws.saveTask(std::nullopt, nlohmann::ordered_json{{"title", "Buy milk"}}),
      kWait);
  EXPECT_EQ(ws.error(), std::nullopt);
  EXPECT_EQ(ws.notice(), "Task added");
  ASSERT_TRUE(ws.library().history.has_value());
  // Against a real engine this shows that the revision in the write's reply and the one in the
  // history read afterwards do agree, on which Undo depends.
  EXPECT_EQ(ws.noticeUndoRevision(), ws.library().history->storeRevision);
  const engine::Item* added = ws.library().item(id);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->title, "Buy milk");
  EXPECT_EQ(added->sectionId, "a0000001");  // the Inbox
  // Kept as a string, since the pointer above belongs to a snapshot that the completion replaces.
  // The state is taken from the engine and not assumed, so the check after the undo compares with
  // what was really there.
  const std::string open = added->state;

  ws.toggleCompletion(*added);
  ASSERT_TRUE(waitUntil(
      [&] {
        // The engine works in real time, but the check mark's wait runs on the fake clock, so the
        // clock has to be moved while polling.
        clock.advance(absl::Milliseconds(50));
        return ws.checking().empty();
      },
      kWait));
  EXPECT_EQ(ws.error(), std::nullopt);
  EXPECT_EQ(ws.notice(), "Completed");
  ASSERT_NE(ws.library().item(id), nullptr);
  EXPECT_EQ(ws.library().item(id)->state, "DONE");
  const std::optional<std::string> undo = ws.noticeUndoRevision();
  ASSERT_TRUE(undo.has_value());
  EXPECT_EQ(undo, ws.library().history->storeRevision);

  ws.undoChange(false, undo);
  ASSERT_TRUE(waitUntil([&] { return ws.notice() == "Change undone"; }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);
  ASSERT_NE(ws.library().item(id), nullptr);
  EXPECT_EQ(ws.library().item(id)->state, open);
  // A completion's undo selects its task again.
  EXPECT_EQ(ws.selected(), id);
}

// ---- Moves, view orders and the order commands ----

// "title:enabled" of each order command; empty for none.
std::vector<std::string> commandStates(const Workspace& ws,
                                       const engine::Item& item,
                                       std::optional<bool> enabled = {}) {
  // Keeps the order of the commands, which the tests compare too. Disabled commands stay in the
  // result, so an empty list means that the row offers no commands, not that they are switched
  // off.
  std::vector<std::string> states;
  for (const OrderCommand& command :
       OrderCommands::of(ws, item, enabled).commands) {
    states.push_back(command.title + (command.enabled ? ":on" : ":off"));
  }
  return states;
}

// The result refers into the commands passed in, so they must outlive its use; a temporary as
// argument would leave it dangling. An unknown title throws, which ends the test with the title in
// the message.
const OrderCommand& commandTitled(const OrderCommands& commands,
                                  const std::string& title) {
  for (const OrderCommand& command : commands.commands) {
    if (command.title == title) return command;
  }
  throw std::runtime_error("no command " + title);
}

TEST_F(WorkspaceChangeTest, MoveUpInTheOutlineSendsThePlacement) {
  library.tasks =
      Json::array({taskJson("u"), taskJson("t", {{"revision", "r7"}})});
  std::optional<Json> body;
  library.write = [&](const Json&) -> QByteArray {
    return written(taskJson("t"), "s2", {{"changed", true}});
  };
  const auto ws = make("outline");
  const engine::Item& t = *ws->library().item("t");
  const OrderCommands commands = OrderCommands::of(*ws, t, std::nullopt);
  // The outline shows the real tree, so its commands change a task's parent and place, while a
  // view such as Today gets the flat form, which changes only that view's order.
  EXPECT_EQ(commands.form, OrderCommands::Form::kTree);
  std::size_t sent = transport.requests().size();
  // Moving up means landing in front of the sibling above. For the order u, t the request
  // therefore names u as before_id and keeps root as the parent.
  choose(*ws, t, commandTitled(commands, "Move Up"), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Task moved"; }));
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/tasks/t","method":"PATCH",
                "body":{"placement":{"parent_id":"root","before_id":"u",
                "store_revision":"s1"}},"if_match":"r7"})"));
  EXPECT_EQ(ws->error(), std::nullopt);

  // A stale list: the engine's 412 reads as a list that changed.
  library.write = [](const Json&) -> QByteArray {
    return R"({"status":412,"body":{"error":{"code":"stale_revision",
        "message":"Stale."}}})";
  };
  sent = transport.requests().size();
  // The fake library did not reorder its rows after the first move, so t still stands below u and
  // an earlier position exists; the optional could not be dereferenced otherwise.
  ws->moveTask(*ws->library().item("t"),
               *ordering::position(ws->library(), *ws->library().item("t"),
                                   ordering::Reorder::kEarlier, false, false),
               true);
  ASSERT_TRUE(waitUntil([&] { return ws->error().has_value(); }));
  // The same status and code that give the general text about a changed item elsewhere. Moves
  // replace it, because it is the list that has to be looked at again, not the task.
  EXPECT_EQ(ws->error(), "Your list changed. Start the move again.");
  EXPECT_FALSE(ws->busy());

  // A local refusal is a notice without Undo, and nothing is sent.
  ws->setError(std::nullopt);
  sent = transport.requests().size();
  // The task is named as its own parent, which the workspace can refuse without asking the engine.
  ws->moveTask(*ws->library().item("t"), {"t", std::nullopt, "s1", false},
               true);
  EXPECT_EQ(transport.requests().size(), sent);
  EXPECT_TRUE(ws->notice().has_value());
  EXPECT_NE(ws->notice(), "Task moved");
  EXPECT_EQ(ws->noticeUndoRevision(), std::nullopt);
  // checkRoute in a list without tree moves: nothing at all.
  ws->setSearch("t");
  ws->showNotice(std::nullopt, std::nullopt);
  ws->moveTask(*ws->library().item("t"), {"t", std::nullopt, "s1", false},
               true);
  EXPECT_EQ(ws->notice(), std::nullopt);
  EXPECT_EQ(transport.requests().size(), sent);
}

TEST_F(WorkspaceChangeTest, ViewOrdersAreSavedAndResetForTheListOnShow) {
  library.tasks = Json::array({todayTask("A"), todayTask("B")});
  // The characters + and / show where the revision is escaped: in the query of the reset below,
  // but not in the JSON body of the save.
  library.revision = "s1+/x";
  library.write = [&](const Json&) {
    library.revision = "s" + std::to_string(++revisions) + "+/x";
    return written(Json::object(), library.revision, {{"changed", true}});
  };
  const auto ws = make("today");
  EXPECT_EQ(ws->orderableViewID(), "today");
  EXPECT_FALSE(ws->canArrangeCurrentList());

  std::size_t sent = transport.requests().size();
  // The reset has no body, so the store revision goes into the query: s1+/x becomes s1%2B%2Fx.
  ws->resetViewOrder("today");
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Order reset"; }));
  EXPECT_EQ(parsed(transport.requests()[sent].line), Json::parse(R"({"path":
                "/api/v1/views/today/order?store_revision=s1%2B%2Fx",
                "method":"DELETE"})"));

  const engine::Item& b = *ws->library().item("B");
  const std::optional<ordering::ListArrangement> arrangement =
      ws->arrangement(b);
  ASSERT_TRUE(arrangement.has_value());
  EXPECT_EQ(arrangement->view, "today");
  // Landing B in front of A gives a move with the one id B, as the request below shows: rows that
  // follow the moved one need not be listed.
  const std::optional<ordering::ListMove> move =
      ordering::listMove(ws->library(), b, ordering::TaskLanding::before("A"),
                         arrangement->rows, "today");
  ASSERT_TRUE(move.has_value());
  ws->showNotice(std::nullopt, std::nullopt);
  sent = transport.requests().size();
  // The revision in the body is s2+/x, the one read after the reset. The move was computed after
  // that read, hence it is not out of date.
  ws->saveViewOrder(*move);
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Task moved"; }));
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/views/today/order",
                "method":"POST","body":{"task_ids":["B"],
                "store_revision":"s2+/x"}})"));

  // A move computed before a filter, or for another view, is dropped
  // silently.
  ws->showNotice(std::nullopt, std::nullopt);
  sent = transport.requests().size();
  // Names another view than the one on show, so it is dropped before a request is made.
  ws->saveViewOrder({"upcoming", {"B"}, "s3+/x"});
  // Even a search of one space counts as a filter and takes the order away. The move computed a
  // moment ago is then dropped, as it is below under a sort by title.
  ws->setSearch(" ");
  EXPECT_EQ(ws->orderableViewID(), std::nullopt);
  ws->saveViewOrder(*move);
  ws->setSearch("");
  ws->setSort(list::Ordering::kTitle);
  ws->saveViewOrder(*move);
  QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), sent);
  EXPECT_EQ(ws->notice(), std::nullopt);
  EXPECT_EQ(ws->error(), std::nullopt);

  // A 412 to the reset reads the same as for a move.
  ws->setSort(list::Ordering::kNatural);
  library.write = [](const Json&) -> QByteArray {
    // There is no code in this reply, so the status alone has to be enough for the text about the
    // changed list.
    return R"({"status":412,"body":{"error":{"message":"Stale."}}})";
  };
  ws->resetViewOrder("today");
  ASSERT_TRUE(waitUntil([&] { return ws->error().has_value(); }));
  EXPECT_EQ(ws->error(), "Your list changed. Start the move again.");
}

TEST_F(WorkspaceChangeTest, ABlankStoreRevisionResetsNothing) {
  library.tasks = Json::array({todayTask("A")});
  // Only spaces, which is as good as no revision. The reset must give up before the request, and
  // it must not leave the workspace busy either.
  library.revision = "  ";
  const auto ws = make("today");
  const std::size_t sent = transport.requests().size();
  ws->resetViewOrder("today");
  QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), sent);
  EXPECT_FALSE(ws->busy());
}

TEST_F(WorkspaceChangeTest, OrderCommandsOfEachKindOfList) {
  library.tasks = Json::array({
      todayTask("A"),
      todayTask("B"),
      todayTask("C", {{"tags", {"home"}}}),
      todayTask("D", {{"state", "DONE"}}),
      taskJson("c1", {{"parent_id", "A"}}),
      taskJson("c2", {{"parent_id", "A"}}),
  });
  const auto ws = make("today");
  // These references lead into the current snapshot and are used to the end of the test, so
  // nothing added in between may bring a new one.
  const engine::Item& a = *ws->library().item("A");
  const engine::Item& b = *ws->library().item("B");
  const engine::Item& c = *ws->library().item("C");
  const engine::Item& d = *ws->library().item("D");
  EXPECT_EQ(OrderCommands::of(*ws, a, std::nullopt).form,
            OrderCommands::Form::kFlat);
  // A is the first open row of Today, so it cannot go up. C is the last one and can go neither
  // down nor to the end. The finished D does not count as a row to move past.
  EXPECT_THAT(commandStates(*ws, a),
              ElementsAre("Move Up:off", "Move Down:on", "Move to End:on"));
  EXPECT_THAT(commandStates(*ws, c),
              ElementsAre("Move Up:on", "Move Down:off", "Move to End:off"));
  EXPECT_TRUE(commandStates(*ws, d).empty());
  // A row that is told it is not enabled offers no commands at all, while a busy workspace further
  // down keeps them listed and switches them off.
  EXPECT_TRUE(commandStates(*ws, b, false).empty());
  // A subtask list whose parent holds subtasks: the tree commands.
  EXPECT_EQ(OrderCommands::of(*ws, *ws->library().item("c2"), true).form,
            OrderCommands::Form::kTree);

  // The menu: the commands without shortcuts, then a divider.
  const std::vector<core::MenuEntry> entries =
      orderMenuEntries(*ws, a, std::nullopt);
  // Three commands and the divider after them.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].title, "Move Up");
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_EQ(entries[3].kind, core::MenuEntry::Kind::kDivider);
  // Without commands the divider is left out too, so the menu does not start with a stray line.
  EXPECT_TRUE(orderMenuEntries(*ws, d, std::nullopt).empty());

  // Rows of today drag in the view's order; the end line takes the root.
  TaskOrderRowInputs row = arrangeTask(*ws, a, {&a, &b}, std::nullopt);
  EXPECT_EQ(row.arrangement, ordering::Arrangement(
                                 ordering::ListArrangement{"today", {&a, &b}}));
  EXPECT_TRUE(row.enabled);
  EXPECT_EQ(row.scope, ws->dragScope());
  TaskContainerTargetInputs end = taskEndDestination(*ws, "root");
  EXPECT_EQ(end.title, "Move to end of Unfiled");
  EXPECT_TRUE(end.enabled);
  // A title passed in replaces the one derived from the parent.
  EXPECT_EQ(taskEndDestination(*ws, "A", "Elsewhere").title, "Elsewhere");

  // A sort or a filter offers nothing and makes rows still trees.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { ws->setSort(list::Ordering::kTitle); },
           [&] { ws->setTag("home"); }, [&] { ws->setContext("@desk"); },
           [&] { ws->setSearch(" "); }}) {
    // Takes back the previous step's change first, so each sort or filter is tested by itself.
    ws->setSort(list::Ordering::kNatural);
    ws->setTag("");
    ws->setContext("");
    ws->setSearch("");
    change();
    EXPECT_TRUE(commandStates(*ws, c).empty());
    row = arrangeTask(*ws, c, {&c}, std::nullopt);
    // The row falls back to the tree arrangement but disabled, so a drag cannot start in a list
    // whose visible order is not the stored one.
    EXPECT_EQ(row.arrangement,
              ordering::Arrangement(ordering::TreeArrangement{}));
    EXPECT_FALSE(row.enabled);
  }
  ws->setTag("");
  ws->setSort(list::Ordering::kNatural);
  ws->setSearch("");

  ws->setRoute("outline");
  // B stands at the top level below A: it can be indented under A, but there is no level above to
  // move out to.
  EXPECT_THAT(commandStates(*ws, b),
              ElementsAre("Move Up:on", "Move Down:on", "Indent:on",
                          "Outdent:off", "Move to End:on"));
  // The first child of a parent cannot be indented.
  EXPECT_THAT(commandStates(*ws, *ws->library().item("c1")),
              ElementsAre("Move Up:off", "Move Down:on", "Indent:off",
                          "Outdent:on", "Move to End:on"));
  EXPECT_TRUE(commandStates(*ws, d).empty());
  row = arrangeTask(*ws, b, {}, std::nullopt);
  EXPECT_EQ(row.arrangement,
            ordering::Arrangement(ordering::TreeArrangement{}));
  EXPECT_TRUE(row.enabled);

  // While a change saves, everything is disabled.
  ws->setBusy(true);
  EXPECT_THAT(commandStates(*ws, b),
              ElementsAre("Move Up:off", "Move Down:off", "Indent:off",
                          "Outdent:off", "Move to End:off"));
  EXPECT_FALSE(arrangeTask(*ws, b, {}, std::nullopt).enabled);
  // An explicit true does not override the busy state, whereas it does turn the row into an
  // enabled one as soon as the flag is cleared below.
  EXPECT_FALSE(arrangeTask(*ws, b, {}, true).enabled);
  EXPECT_FALSE(taskEndDestination(*ws, "root").enabled);
  ws->setRoute("today");
  EXPECT_THAT(commandStates(*ws, b),
              ElementsAre("Move Up:off", "Move Down:off", "Move to End:off"));
  ws->setBusy(false);
  // A subtask row: tree, all siblings, outside the Inbox order.
  row = arrangeTask(*ws, b, {&a, &b}, true);
  EXPECT_EQ(row.arrangement,
            ordering::Arrangement(ordering::TreeArrangement{}));
  EXPECT_TRUE(row.enabled);
  EXPECT_TRUE(row.showClosed);
  EXPECT_FALSE(row.inbox);
  EXPECT_FALSE(arrangeTask(*ws, b, {}, false).enabled);
}

TEST_F(WorkspaceChangeTest, DropsResolveTheDragFirst) {
  library.tasks = Json::array({todayTask("A"), todayTask("B")});
  library.write = [&](const Json&) {
    library.revision = "s" + std::to_string(++revisions);
    return written(Json::object(), library.revision, {{"changed", true}});
  };
  const auto ws = make("today");
  const engine::Item& b = *ws->library().item("B");
  const std::optional<ordering::TaskDrag> drag =
      ordering::TaskDrag::make(b, ws->dragScope(), ws->library());
  ASSERT_TRUE(drag.has_value());
  // Equal to the real drag except for its scope, so the refusals that follow can have no other
  // cause.
  ordering::TaskDrag foreign = *drag;
  foreign.scope = "workspace-elsewhere";
  std::size_t sent = transport.requests().size();

  // Goes through the three kinds of move. The last two would be valid for a drag of this
  // workspace, so the notice shows that the drag is checked before the move is looked at.
  for (ordering::TaskMove move :
       {ordering::TaskMove(ordering::RefusedMove{}),
        ordering::TaskMove(ordering::ListMove{"today", {"B"}, "s1"}),
        ordering::TaskMove(ordering::TaskPosition{"root", "A", "s1", false})}) {
    // Cleared in each round; otherwise the text of the round before would satisfy the check.
    ws->showNotice(std::nullopt, std::nullopt);
    ws->dropTask(foreign, move);
    EXPECT_EQ(ws->notice(), "Your list changed. Start the move again.");
  }
  ws->dropTask(foreign, ordering::TaskPosition{"root", "A", "s1", false});
  EXPECT_EQ(ws->notice(), "Your list changed. Start the move again.");
  // A refused drop of a drag that still resolves says the same.
  ws->showNotice(std::nullopt, std::nullopt);
  ws->dropTask(*drag, ordering::TaskMove(ordering::RefusedMove{}));
  EXPECT_EQ(ws->notice(), "Your list changed. Start the move again.");
  EXPECT_EQ(transport.requests().size(), sent);

  ws->dropTask(*drag,
               ordering::TaskMove(ordering::ListMove{"today", {"B"}, "s1"}));
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Task moved"; }));
  EXPECT_EQ(parsed(transport.requests()[sent].line).at("path"),
            "/api/v1/views/today/order");
  sent = transport.requests().size();
  ws->showNotice(std::nullopt, std::nullopt);
  // The drag was made at s1 and the store is now at s2, yet it still resolves. What has to be
  // current is the revision in the position, which is sent along with the move.
  ws->dropTask(*drag, ordering::TaskPosition{"root", "A", "s2", false});
  ASSERT_TRUE(waitUntil([&] { return ws->notice() == "Task moved"; }));
  EXPECT_EQ(parsed(transport.requests()[sent].line),
            Json::parse(R"({"path":"/api/v1/tasks/B","method":"PATCH",
                "body":{"placement":{"parent_id":"root","before_id":"A",
                "store_revision":"s2"}},"if_match":"v1.a.b.c"})"));
  // The end line hands its drops to the same place.
  sent = transport.requests().size();
  ws->showNotice(std::nullopt, std::nullopt);
  // The position is fine but the drag is foreign, so the refusal shows that the end line does not
  // bypass the check on the drag.
  taskEndDestination(*ws, "root").receive(foreign, {"root", {}, "s1", false});
  EXPECT_EQ(ws->notice(), "Your list changed. Start the move again.");
  EXPECT_EQ(transport.requests().size(), sent);
}

TEST_F(WorkspaceChangeTest, MovesAndViewOrdersOnARealLibrary) {
  orvanta::testing::RealEngine engine;
  engine.writeLibrary(engine::starterLibrary());
  Workspace ws(engine.location(), defaults, clock, engine.backend());
  ws.setRoute("today");
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait));
  // Taken from the snapshot and not from kToday, so the new tasks land in Today whatever day the
  // engine goes by.
  const std::string today = ws.library().today();
  std::vector<std::string> ids;
  for (const char* title : {"A", "B"}) {
    nlohmann::ordered_json fields = {
        {"title", title}, {"state", "TODO"}, {"scheduled", today}};
    ids.push_back(runTask(ws.saveTask(std::nullopt, fields), kWait));
    ASSERT_EQ(ws.error(), std::nullopt);
  }

  // Today's view order: B before A ranks B, and B shows first.
  const std::optional<ordering::ListArrangement> arrangement =
      ws.arrangement(*ws.library().item(ids[1]));
  ASSERT_TRUE(arrangement.has_value());
  const std::optional<ordering::ListMove> move = ordering::listMove(
      ws.library(), *ws.library().item(ids[1]),
      ordering::TaskLanding::before(ids[0]), arrangement->rows, "today");
  ASSERT_TRUE(move.has_value());
  EXPECT_THAT(move->ids, ElementsAre(ids[1]));
  ws.showNotice(std::nullopt, std::nullopt);
  ws.saveViewOrder(*move);
  ASSERT_TRUE(waitUntil([&] { return ws.notice() == "Task moved"; }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);
  // Looked up again, since pointers taken before the save belong to the older snapshot.
  const engine::Item* ranked = ws.library().item(ids[1]);
  ASSERT_NE(ranked, nullptr);
  ASSERT_TRUE(ranked->ranks.has_value());
  EXPECT_TRUE(ranked->ranks->contains("today"));
  bool listed = false;
  for (const list::GroupRows& group : ws.lines()) {
    for (const engine::Item* row : group.items) {
      if (row->id == ids[0] || row->id == ids[1]) {
        // The rows are walked in display order, and the first of the two new tasks met has to be
        // B. The inner break leaves only its own group; the flag ends the outer loop and also
        // shows that one of the two was found at all.
        EXPECT_EQ(row->id, ids[1]);  // the first of the two is B
        listed = true;
        break;
      }
    }
    if (listed) break;
  }
  EXPECT_TRUE(listed);

  // Move Up of B in the tree puts it before A in the next snapshot.
  const auto index = [&ws](const std::string& id) {
    // Fetches the items on each call, so the same function can compare the order before and after
    // a move. An unknown id gives the number of items, which makes it count as standing last.
    const auto& items = ws.library().items();
    return std::find_if(
               items.begin(), items.end(),
               [&](const engine::Item& item) { return item.id == id; }) -
           items.begin();
  };
  ws.setRoute("outline");
  // The view order saved above ranks B first in Today only. In the tree B still follows A, which
  // is also what gives Move Up something to do.
  ASSERT_LT(index(ids[0]), index(ids[1]));
  const engine::Item& b = *ws.library().item(ids[1]);
  const OrderCommands commands = OrderCommands::of(ws, b, std::nullopt);
  ASSERT_EQ(commands.form, OrderCommands::Form::kTree);
  ws.showNotice(std::nullopt, std::nullopt);
  choose(ws, b, commandTitled(commands, "Move Up"), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return ws.notice() == "Task moved"; }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);
  EXPECT_LT(index(ids[1]), index(ids[0]));
}

// ---- Placement: new tasks and drops on a list's row ----

using list::testing::sectionJson;

// The request line of the one write that `start` sends, once `notice` is
// shown; empty when nothing was sent.
std::string writtenBy(Workspace& ws, const FakeTransport& transport,
                      const std::function<void()>& start,
                      const std::string& notice) {
  // Cleared first, so a notice of the same text from the previous case cannot end the wait before
  // the new write is done.
  ws.showNotice(std::nullopt, std::nullopt);
  const std::size_t sent = transport.requests().size();
  start();
  EXPECT_TRUE(waitUntil([&] { return ws.notice() == notice; }))
      << notice << " / " << ws.notice().value_or("none");
  if (transport.requests().size() <= sent) return {};
  // The first request after start is the write itself; the ones behind it are the reads that
  // follow a change.
  return transport.requests()[sent].line.toStdString();
}

// The members of a write's line after its path and method, as written.
std::string tailOf(const std::string& line) {
  const std::size_t body = line.find(",\"body\"");
  // Skips the comma, so the result begins with "body" in quotes and ends with the line's closing
  // brace. A line without a body is returned whole, which makes a comparison fail visibly.
  return body == std::string::npos ? line : line.substr(body + 1);
}

TEST_F(WorkspaceChangeTest, SchedulingSendsTheDayInTheMembersOrder) {
  library.tasks = Json::array({taskJson("i", {{"state", "INBOX"}}),
                               taskJson("w", {{"state", "WAITING"}}),
                               taskJson("d", {{"deferred", true}})});
  library.write = [&](const Json&) {
    library.revision = "s" + std::to_string(++revisions);
    return written(Json::object(), library.revision, {{"changed", true}});
  };
  const auto ws = make("inbox");
  const struct {
    const char* id;
    const char* day;
    bool evening;
    const char* notice;
    const char* tail;  // the line from "body" on
  } cases[] = {
      {"i", kToday, false, "Scheduled for Today",
       R"("body":{"scheduled":"2026-03-05","scheduled_time":null,)"
       R"("deferred":false,"state":"TODO"},"if_match":"v1.a.b.c"})"},
      {"w", kToday, false, "Scheduled for Today",
       R"("body":{"scheduled":"2026-03-05","scheduled_time":null,)"
       R"("deferred":false},"if_match":"v1.a.b.c"})"},
      {"i", kToday, true, "Scheduled for Today",
       R"("body":{"scheduled":"2026-03-05","scheduled_time":{"local":"18:00"},)"
       R"("deferred":false,"state":"TODO"},"if_match":"v1.a.b.c"})"},
      {"d", kTomorrow, false, "Scheduled for Tomorrow",
       R"("body":{"scheduled":"2026-03-06","scheduled_time":null,)"
       R"("deferred":false},"if_match":"v1.a.b.c"})"},
      {"d", "2026-03-12", false, "Scheduled for Mar 12",
       R"("body":{"scheduled":"2026-03-12","scheduled_time":null,)"
       R"("deferred":false},"if_match":"v1.a.b.c"})"},
  };
  for (const auto& c : cases) {
    // A copy, as each case's write brings a new snapshot. The fake library does not apply the
    // change, so i, w and d start each case in the same state.
    const engine::Item item = *ws->library().item(c.id);
    const std::string line = writtenBy(
        *ws, transport, [&] { ws->scheduleItem(item, c.day, c.evening); },
        c.notice);
    EXPECT_EQ(parsed(QByteArray::fromStdString(line)).at("path"),
              std::string("/api/v1/tasks/") + c.id);
    // Compares raw text on purpose: a parsed object would hide the order of the members.
    EXPECT_EQ(tailOf(line), c.tail) << c.id << " " << c.day;
  }
}

TEST_F(WorkspaceChangeTest, ANewTaskStartsWithWhatItsListSets) {
  library.sections =
      Json::array({sectionJson("h", "Home", "area"),
                   sectionJson("p1", "Errands", "project", "h")});
  const auto ws = make("inbox");
  // A new task gets what it needs to appear in the list it was added from: a day for Today and
  // Upcoming, a state for Next, Waiting and Anytime, the deferred flag for Someday, the folder as
  // destination for a project or an area. An active tag or context filter is added as a label,
  // since the task would otherwise be hidden by it.
  const struct {
    const char* route;
    const char* tag;
    const char* context;
    const char* scheduled;
    const char* state;
    std::optional<std::string> destination;
    bool deferred;
    std::vector<std::string> tags;
    std::vector<std::string> contexts;
    const char* prompt;
  } cases[] = {
      {"upcoming",
       "errand",
       "@shop",
       kTomorrow,
       "",
       {},
       false,
       {"errand"},
       {"@shop"},
       "Add for tomorrow"},
      {"today", "", "", kToday, "", {}, false, {}, {}, "Add to Today"},
      {"today",
       "",
       "@home",
       kToday,
       "",
       {},
       false,
       {},
       {"@home"},
       "Add to Today"},
      {"next", "", "", "", "NEXT", {}, false, {}, {}, "Add to Next Actions"},
      {"anytime", "", "", "", "TODO", {}, false, {}, {}, "Add to Anytime"},
      {"someday", "", "", "", "TODO", {}, true, {}, {}, "Add to Someday"},
      {"waiting",
       "x",
       "",
       "",
       "WAITING",
       {},
       false,
       {"x"},
       {},
       "Add to Waiting"},
      {"inbox", "", "", "", "", {}, false, {}, {}, "Add to Inbox"},
      {"folder:p1", "", "", "", "TODO", "p1", false, {}, {}, "Add to Errands"},
      {"folder:h", "", "", "", "TODO", "h", false, {}, {}, "Add to Home"},
      // A folder that was removed, a smart list and the other places set
      // nothing and prompt for the Inbox.
      {"folder:gone", "", "", "", "", {}, false, {}, {}, "Add to Inbox"},
      {"smart:s", "", "", "", "", {}, false, {}, {}, "Add to Inbox"},
      {"projects", "", "", "", "", {}, false, {}, {}, "Add to Inbox"},
      {"logbook", "", "", "", "", {}, false, {}, {}, "Add to Inbox"},
  };
  for (const auto& c : cases) {
    ws->setRoute(c.route);  // empties the filters: set them afterwards
    ws->setTag(c.tag);
    ws->setContext(c.context);
    const editor::EditorDraft draft = ws->newTaskDraft("Buy milk");
    EXPECT_EQ(draft.title, "Buy milk") << c.route;
    EXPECT_EQ(draft.scheduled, c.scheduled) << c.route;
    EXPECT_EQ(draft.state, c.state) << c.route;
    EXPECT_EQ(draft.destination, c.destination) << c.route;
    EXPECT_EQ(draft.deferred, c.deferred) << c.route;
    EXPECT_EQ(draft.tags, (editor::EditorDraft::Labels{c.tags, ""})) << c.route;
    EXPECT_EQ(draft.contexts, (editor::EditorDraft::Labels{c.contexts, ""}))
        << c.route;
    // Everything else is as in an empty draft.
    editor::EditorDraft rest = draft;
    // Empties the members checked above and compares what is left with an empty draft. A new
    // member that a list sets by accident is caught this way without being named here.
    rest.title = rest.scheduled = rest.state = "";
    rest.destination.reset();
    rest.deferred = false;
    rest.tags = rest.contexts = {};
    EXPECT_EQ(rest, editor::EditorDraft::fromItem(nullptr)) << c.route;
    EXPECT_EQ(ws->quickAddPrompt(), QString::fromUtf8(c.prompt)) << c.route;
  }
  ws->setRoute("folder:gone");
  // The place on show falls back to Today for a removed folder, while the add bar's prompt in the
  // table above falls back to the Inbox. The two are separate decisions.
  EXPECT_EQ(ws->currentDestination().id, "today");
}

TEST_F(WorkspaceChangeTest,
       StartingANewTaskHandsTheQuickTextOnUnlessADraftDiffers) {
  library.sections = Json::array({sectionJson("p1", "Errands", "project")});
  const auto ws = make("inbox");
  const QString todayKey = kNamespace + ".quick.today";
  defaults.setText(todayKey, "Call Bob");
  defaults.setText(kNamespace + ".quick.folder:p1", "Buy milk");
  // The key of a draft names the destination and the list: inbox and today for this one, p1 and
  // folder:p1 for the next. Each list's editor thus keeps a draft of its own.
  const QString todayDraft =
      "Orvanta.editor.v1." + kNamespace + ".new.inbox.capture.today";
  const QString folderDraft =
      "Orvanta.editor.v1." + kNamespace + ".new.p1.capture.folder:p1";
  // Saves through the real draft store, so the test depends on the store's key but not on its
  // format.
  const auto store = [&](const QString& key, const char* title) {
    editor::EditorDraft draft = editor::EditorDraft::fromItem(nullptr);
    draft.title = title;
    editor::EditorDraftStore(key, defaults).save(draft);
  };
  // The last member is the key of the quick text if the editor may remove that text after saving.
  // It is left out when a stored draft of the same editor has another title, as with Call Rob
  // against Call Bob: what gets saved may then not be the quick text at all. The same title, no
  // draft, or a draft under another list's key all hand it on.
  const struct {
    const char* route;
    QString draftKey;
    const char* stored;  // nullptr: no stored draft
    const char* title;
    std::optional<QString> handedOn;
  } cases[] = {
      {"today", todayDraft, "Call Rob", "Call Bob", std::nullopt},
      {"today", todayDraft, "Call Bob", "Call Bob", todayKey},
      {"today", todayDraft, nullptr, "Call Bob", todayKey},
      // A stored draft of another list's editor does not count.
      {"today", folderDraft, "Call Rob", "Call Bob", todayKey},
      {"folder:p1", folderDraft, "Call Rob", "Buy milk", std::nullopt},
      {"folder:p1", folderDraft, nullptr, "Buy milk",
       kNamespace + ".quick.folder:p1"},
      // No quick text is the empty title, still handed on.
      {"next", todayDraft, nullptr, "", kNamespace + ".quick.next"},
  };
  for (const auto& c : cases) {
    defaults.remove(todayDraft);
    defaults.remove(folderDraft);
    if (c.stored != nullptr) store(c.draftKey, c.stored);
    ws->setRoute(c.route);
    // An open sheet is not replaced by a new one, so without this the second case would still look
    // at the first one's sheet.
    ws->setSheet(std::nullopt);
    ws->startNewTask();
    ASSERT_TRUE(ws->sheet().has_value()) << c.route;
    const auto* capture = std::get_if<sheet::Capture>(&*ws->sheet());
    ASSERT_NE(capture, nullptr) << c.route;
    ASSERT_NE(capture->draft, nullptr);
    // The sheet gets the draft built from the quick text even when a different stored one exists;
    // the difference shows in quickTextKey alone.
    EXPECT_EQ(*capture->draft, ws->newTaskDraft(c.title)) << c.route;
    EXPECT_EQ(capture->draftScope, std::string("capture.") + c.route);
    EXPECT_EQ(capture->quickTextKey, c.handedOn)
        << c.route << " " << (c.stored ? c.stored : "none");
  }
}

TEST_F(WorkspaceChangeTest, DropsOnAListRowPlaceTheTaskAsTheListSays) {
  library.sections = Json::array({sectionJson("p1", "Errands", "project"),
                                  sectionJson("p2", "Garden", "project")});
  library.tasks = Json::array({
      taskJson("A", {{"deferred", true}, {"state", "WAITING"}}),
      taskJson("B", {{"section_id", "p1"}}),
      taskJson("C", {{"state", "INBOX"}}),
  });
  library.write = [&](const Json&) {
    library.revision = "s" + std::to_string(++revisions);
    return written(Json::object(), library.revision, {{"changed", true}});
  };
  const auto ws = make("today");
  // Makes the drag at the time of use, from the snapshot then current. A failed make is reported
  // with the task's id and answered with an empty drag, so the test goes on without reading an
  // empty optional.
  const auto dragOf = [&](const char* id) {
    const std::optional<ordering::TaskDrag> drag = ordering::TaskDrag::make(
        *ws->library().item(id), ws->dragScope(), ws->library());
    EXPECT_TRUE(drag.has_value()) << id;
    return drag.value_or(ordering::TaskDrag{});
  };

  const struct {
    const char* task;
    const char* target;
    const char* notice;
    const char* tail;
  } writes[] = {
      {"A", "someday", "Moved to Someday",
       R"("body":{"deferred":true},"if_match":"v1.a.b.c"})"},
      {"B", "someday", "Moved to Someday",
       R"("body":{"deferred":true},"if_match":"v1.a.b.c"})"},
      {"A", "next", "Marked as next",
       R"("body":{"state":"NEXT"},"if_match":"v1.a.b.c"})"},
      {"B", "waiting", "Waiting",
       R"("body":{"state":"WAITING"},"if_match":"v1.a.b.c"})"},
      // Today clears the deferred flag and keeps WAITING.
      {"A", "today", "Scheduled for Today",
       R"("body":{"scheduled":"2026-03-05","scheduled_time":null,)"
       R"("deferred":false},"if_match":"v1.a.b.c"})"},
      {"C", "today", "Scheduled for Today",
       R"("body":{"scheduled":"2026-03-05","scheduled_time":null,)"
       R"("deferred":false,"state":"TODO"},"if_match":"v1.a.b.c"})"},
  };
  // The responder leaves the rows as they are, so A is deferred and WAITING in each of its cases
  // and the bodies do not depend on the order of the table.
  for (const auto& c : writes) {
    const ordering::TaskDrag drag = dragOf(c.task);
    const std::string line = writtenBy(
        *ws, transport, [&] { ws->dropItem({drag}, c.target); }, c.notice);
    EXPECT_EQ(parsed(QByteArray::fromStdString(line)).at("path"),
              std::string("/api/v1/tasks/") + c.task);
    EXPECT_EQ(tailOf(line), c.tail) << c.task << " on " << c.target;
  }

  // An inbox task dropped on a project goes to its end as TODO.
  const std::string moved = writtenBy(
      *ws, transport, [&] { ws->dropItem({dragOf("C")}, "folder:p1"); },
      "Task moved");
  const Json move = parsed(QByteArray::fromStdString(moved));
  EXPECT_EQ(move.at("path"), "/api/v1/tasks/C");
  // Filing an INBOX task in a project sends its new state and its new place in one request, so
  // there is one step to undo and not two.
  EXPECT_EQ(move.at("body").at("state"), "TODO");
  EXPECT_EQ(move.at("body").at("placement").at("parent_id"), "p1");
  EXPECT_EQ(move.at("if_match"), "v1.a.b.c");

  // Refusals are notices without Undo; ignored drops show nothing.
  ordering::TaskDrag foreign = dragOf("A");
  // A drag from another process is answered with a notice, whereas the project drag below carries
  // a scope meant for other targets and is passed over without one.
  foreign.process = "another run";
  ordering::TaskDrag project = dragOf("A");
  project.scope = "project-placement";
  const struct {
    std::vector<ordering::TaskDrag> items;
    const char* target;
    bool busy;
    std::optional<std::string> notice;
  } quiet[] = {
      {{}, "someday", false, std::nullopt},
      {{dragOf("A"), dragOf("B")}, "someday", false, std::nullopt},
      {{dragOf("A")}, "someday", true, std::nullopt},
      {{project}, "someday", false, std::nullopt},
      {{dragOf("A")}, "inbox", false, std::nullopt},
      {{dragOf("A")}, "upcoming", false, std::nullopt},
      {{dragOf("A")}, "anytime", false, std::nullopt},
      {{dragOf("A")}, "smart:s", false, std::nullopt},
      {{dragOf("A")}, "projects", false, std::nullopt},
      // B stands at the end of p1 already.
      {{dragOf("B")}, "folder:p1", false, std::nullopt},
      {{foreign}, "someday", false, "Your list changed. Start the move again."},
      {{foreign},
       "folder:p2",
       false,
       "Your list changed. Start the move again."},
      {{dragOf("B")},
       "folder:gone",
       false,
       "This folder is no longer available."},
  };
  for (const auto& c : quiet) {
    ws->showNotice(std::nullopt, std::nullopt);
    const std::size_t sent = transport.requests().size();
    // The flag is set around the drop alone and cleared before the events run, so a drop that had
    // merely been put off would still be seen.
    ws->setBusy(c.busy);
    ws->dropItem(c.items, c.target);
    ws->setBusy(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(ws->notice(), c.notice) << c.target;
    EXPECT_EQ(ws->noticeUndoRevision(), std::nullopt) << c.target;
    EXPECT_EQ(transport.requests().size(), sent) << c.target;
  }
}

// ---- Projects and areas ----

class ProjectOperationsTest : public WorkspaceChangeTest {
 protected:
  void SetUp() override {
    // Runs first, because it sets the clock, the responder and the factories; the lines below only
    // fill the library that the responder reads.
    WorkspaceChangeTest::SetUp();
    // Home holds Garden and the list Errands; Work is empty; Loose stands
    // under the Projects heading.
    library.sections = Json::array(
        {sectionJson("h", "Home", "area"), sectionJson("w", "Work", "area"),
         sectionJson("g", "Garden", "project", "h"),
         sectionJson("e", "Errands", "list", "h"),
         sectionJson("r", "Projects", "projects_root"),
         sectionJson("l", "Loose", "project", "r")});
    library.projects = Json::array({projectJson("h", "Home", "area"),
                                    projectJson("w", "Work", "area"),
                                    projectJson("g", "Garden", "project", "h"),
                                    projectJson("l", "Loose", "project", "r")});
    // Without this capability projects cannot be moved between areas, and the tests of moving and
    // of placing lists would see no request.
    library.capabilities = {{"area_projects", true}};
    library.write = [this](const Json& request) {
      writes.push_back(request);
      if (refuse) {
        // Leaves the revision where it is, as nothing has changed in the library when a write is
        // refused.
        return QByteArray(R"({"status":412,"body":{"error":{
            "code":"stale_revision","message":"Stale."}}})");
      }
      library.revision = "s" + std::to_string(++revisions);
      return written(trial, library.revision, {{"changed", true}});
    };
  }

  // The result leads into the current snapshot, so it has to be asked for again after each write.
  // An unknown id throws and ends the test with the id in the message.
  const engine::Project& row(const Workspace& ws, const std::string& id) {
    for (const engine::Project& project : ws.library().projects()) {
      if (project.id == id) return project;
    }
    throw std::runtime_error("no project " + id);
  }

  // Waits for `notice` (or for the error, when the write fails) after
  // `start`; answers the writes it sent.
  std::vector<Json> run(Workspace& ws, const std::function<void()>& start,
                        const std::optional<std::string>& notice) {
    // Writes, notice and error are emptied before the start, so whatever is found afterwards
    // belongs to this one action.
    writes.clear();
    ws.showNotice(std::nullopt, std::nullopt);
    ws.setError(std::nullopt);
    start();
    if (notice.has_value()) {
      // An error ends the wait as well, so a failing write is reported at once by the checks below
      // and not by a timeout.
      EXPECT_TRUE(waitUntil([&] {
        return ws.notice() == notice || ws.error().has_value();
      })) << *notice;
      EXPECT_EQ(ws.notice(), notice);
      EXPECT_EQ(ws.error(), std::nullopt);
    } else {
      // When no notice is expected there is nothing to wait for, so the pending events are run
      // once and the silence is checked. What arrives later, such as the question after a trial,
      // has to be awaited by the caller.
      QCoreApplication::processEvents();
      EXPECT_EQ(ws.notice(), std::nullopt);
    }
    return writes;
  }

  std::vector<Json> writes;
  Json trial = Json::object();  // the data of each write's reply
  // While set, each write is answered with 412. Tests switch it on after the steps that should
  // succeed.
  bool refuse = false;
};

TEST_F(ProjectOperationsTest, MovingAndOrderingSendTheStoreRevision) {
  const auto ws = make("projects");
  // Rows are looked up as each case runs: every write brings a new snapshot.
  const auto move = [&](const char* id, const char* area) {
    return [&ws, this, id, area] {
      // No area means the place under the Projects heading, which is sent as an area_id of null.
      ws->moveProject(row(*ws, id), area ? &row(*ws, area) : nullptr);
    };
  };
  const auto place = [&](const char* id, const char* target, bool after) {
    return [&ws, this, id, target, after] {
      ws->placeProject(row(*ws, id), row(*ws, target), after);
    };
  };
  // Cases that give only a start expect silence: a place the project already has, an area put into
  // another area, a row placed next to itself or next to a row of another kind or another parent.
  const struct {
    std::function<void()> start;
    const char* notice = nullptr;  // none: nothing is sent
    const char* path = nullptr;
    Json body = nullptr;
  } cases[] = {
      {move("g", nullptr),
       "Moved to Projects",
       "/api/v1/projects/g/place",
       {{"area_id", nullptr}}},
      {move("l", "w"),
       "Moved to Work",
       "/api/v1/projects/l/place",
       {{"area_id", "w"}}},
      {move("g", "h")},      // already there
      {move("l", nullptr)},  // in no area
      {move("h", "w")},      // areas do not nest
      {place("h", "w", true),
       "Area moved",
       "/api/v1/projects/h/move",
       {{"after", "w"}}},
      {place("w", "h", false),
       "Area moved",
       "/api/v1/projects/w/move",
       {{"before", "h"}}},
      {place("h", "h", true)},
      {place("g", "h", true)},  // another kind
      {place("g", "l", true)},  // another place
  };
  for (const auto& c : cases) {
    const std::vector<Json> sent =
        run(*ws, c.start,
            c.notice ? std::optional<std::string>(c.notice) : std::nullopt);
    if (c.notice == nullptr) {
      // The text after the check is built only when it fails, and then there is a first element to
      // show.
      EXPECT_TRUE(sent.empty()) << sent.front().dump();
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.notice;
    // Project writes carry the store's revision as if_match, not one of the row. The handler has
    // already counted up when this runs, so the request held the number before: the first write
    // sends s1 while the counter stands at 2.
    EXPECT_EQ(sent[0],
              Json({{"path", c.path},
                    {"method", "POST"},
                    {"body", c.body},
                    {"if_match", "s" + std::to_string(revisions - 1)}}));
  }

  // Without area projects only the order changes; without a history
  // nothing does.
  library.capabilities = {{"area_projects", false}};
  // The capability reaches the workspace with a read, so changing it in the library alone would
  // have no effect.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_TRUE(
      run(
          *ws, [&] { ws->moveProject(row(*ws, "g"), nullptr); }, std::nullopt)
          .empty());
  EXPECT_TRUE(run(
                  *ws, [&] { ws->placeAll(row(*ws, "h")); }, std::nullopt)
                  .empty());
  EXPECT_EQ(
      run(
          *ws, [&] { ws->placeProject(row(*ws, "h"), row(*ws, "w"), true); },
          "Area moved")
          .size(),
      1u);
  library.capabilities = {{"area_projects", true}};
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  Json document = list::testing::documentOf(Json::array());
  document["sections"] = library.sections;
  document["projects"] = library.projects;
  // Decoded straight from a document, without the history that a refresh reads separately, so this
  // library has no store revision to send.
  engine::LibrarySnapshot bare = engine::decodeSnapshot(document);
  // Set by hand, so that the lack of a history is the one reason left for the four calls below to
  // do nothing.
  bare.areaProjects = true;
  ws->setLibrary(std::move(bare));
  const std::size_t before = transport.requests().size();
  ws->moveProject(row(*ws, "g"), nullptr);
  ws->placeProject(row(*ws, "h"), row(*ws, "w"), true);
  ws->placeAll(row(*ws, "h"));
  ws->confirmRemoveProject(row(*ws, "w"));
  QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), before);
  EXPECT_FALSE(ws->confirmation().has_value());
}

TEST_F(ProjectOperationsTest, RemovingAsksFirstAndLeavesTheRemovedList) {
  // Garden has no closed tasks and Loose has two. Neither has open ones, so the closed count alone
  // decides that Loose may not be removed.
  library.closedCounts = Json{{"g", 0}, {"l", 2}};
  const auto ws = make("folder:w");
  // Home holds Garden, Loose closed tasks: neither is offered.
  for (const char* full : {"h", "l"}) {
    EXPECT_FALSE(ws->isEmptyProject(row(*ws, full))) << full;
    ws->confirmRemoveProject(row(*ws, full));
    EXPECT_FALSE(ws->confirmation().has_value()) << full;
  }
  const struct {
    const char* id;
    const char* route;
    const char* title;
    const char* detail;
    const char* notice;
    const char* routeAfter;
  } cases[] = {
      {"w", "folder:w", "Remove “Work”?",
       "This area is empty. You can undo this.", "Area removed", "projects"},
      {"g", "today", "Remove “Garden”?",
       "This project is empty. You can undo this.", "Project removed", "today"},
  };
  for (const auto& c : cases) {
    ws->setRoute(c.route);
    ASSERT_TRUE(ws->isEmptyProject(row(*ws, c.id))) << c.id;
    // Noted before the removal, since the write brings a new revision and the request has to carry
    // the old one.
    const std::string revision = ws->library().history->storeRevision;
    ws->confirmRemoveProject(row(*ws, c.id));
    ASSERT_TRUE(ws->confirmation().has_value()) << c.id;
    // A copy, so the action can be run whatever the workspace does with its own confirmation in
    // the meantime.
    const Confirmation asked = *ws->confirmation();
    EXPECT_EQ(asked.title, c.title);
    EXPECT_EQ(asked.detail, c.detail);
    EXPECT_EQ(asked.button, "Remove");
    EXPECT_TRUE(asked.destructive);
    const std::vector<Json> sent = run(*ws, asked.action, c.notice);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Json({{"path", std::string("/api/v1/projects/") + c.id},
                             {"method", "DELETE"},
                             {"if_match", revision}}));
    // Work was on show when it was removed, so the route goes to projects instead of staying on a
    // list that is gone. Garden was not on show and Today stays.
    EXPECT_EQ(ws->route(), c.routeAfter);
  }

  // A refused removal keeps the route and shows the engine's message.
  ws->setRoute("folder:w");
  ws->confirmRemoveProject(row(*ws, "w"));
  ASSERT_TRUE(ws->confirmation().has_value());
  // Set between the question and the answer, so the refusal meets the removal itself. The route
  // must then stay, because the area still exists.
  refuse = true;
  ws->setError(std::nullopt);
  ws->confirmation()->action();
  ASSERT_TRUE(waitUntil([&] { return ws->error().has_value(); }));
  EXPECT_EQ(ws->error(),
            "This item changed elsewhere. Review the latest version before "
            "saving again.");
  EXPECT_EQ(ws->route(), "folder:w");
}

TEST_F(ProjectOperationsTest, MakingListsIntoProjectsRunsATrialFirst) {
  library.sections.push_back(sectionJson("e2", "Shed", "list", "h"));
  const auto ws = make("projects");
  // The workspace keeps this revision through both trials, since they cause no read. The fake
  // store moves on with each of them, which makes the two revisions distinguishable below.
  const std::string revision = ws->library().history->storeRevision;
  const std::size_t reads = snapshotReadsFrom(0);

  // Nothing to make: the notice alone, after the trial's one exchange.
  trial = {{"area_id", "h"}, {"dry_run", true}, {"placed_ids", Json::array()}};
  ws->setBusy(true);  // the trial takes no part in the guard
  std::vector<Json> sent = run(
      *ws, [&] { ws->placeAll(row(*ws, "h")); },
      "Every list in this area is already a project.");
  ws->setBusy(false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json({{"path", "/api/v1/projects/h/place_all"},
                           {"method", "POST"},
                           {"body", {{"dry_run", true}}},
                           {"if_match", revision}}));
  EXPECT_FALSE(ws->confirmation().has_value());
  EXPECT_EQ(ws->noticeUndoRevision(), std::nullopt);
  // A dry run changes nothing, so it must not be followed by the reads that come after a real
  // change, and its notice has no Undo.
  EXPECT_EQ(snapshotReadsFrom(0), reads);

  // Lists to make: the confirmation, whose action sends the real request
  // with the trial's store revision.
  trial = {{"area_id", "h"}, {"dry_run", true}, {"placed_ids", {"e", "e2"}}};
  sent = run(
      *ws, [&] { ws->placeAll(row(*ws, "h")); }, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return ws->confirmation().has_value(); }));
  // The first trial moved the store to s2 and the second to s3. Sending this one with the real
  // request ties it to the state in which the listed names were found: had the library changed
  // since, the engine could refuse.
  const std::string trialRevision = library.revision;
  EXPECT_NE(trialRevision, revision);
  const Confirmation asked = *ws->confirmation();
  EXPECT_EQ(asked.title, "Make Lists into Projects?");
  EXPECT_EQ(asked.detail, "2 lists become projects: Errands, Shed");
  EXPECT_EQ(asked.button, "Make Projects");
  EXPECT_FALSE(asked.destructive);
  EXPECT_EQ(snapshotReadsFrom(0), reads);
  sent = run(*ws, asked.action, "Lists made into projects");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json({{"path", "/api/v1/projects/h/place_all"},
                           {"method", "POST"},
                           {"body", {{"dry_run", false}}},
                           {"if_match", trialRevision}}));

  // A refused trial becomes the window's error.
  refuse = true;
  ws->setError(std::nullopt);
  ws->placeAll(row(*ws, "h"));
  ASSERT_TRUE(waitUntil([&] { return ws->error().has_value(); }));
  EXPECT_FALSE(ws->busy());
}

// Damaged trial replies: only a whole answer asks or tells; anything else
// is the window's error, and nothing is left saving.
TEST_F(ProjectOperationsTest, DamagedTrialRepliesAreErrors) {
  // A fixed seed, so that a failing round comes back in the next run.
  std::mt19937 random(65);
  const auto ws = make("projects");
  for (int round = 0; round < 200; ++round) {
    trial = {{"area_id", "h"}, {"dry_run", true}, {"placed_ids", {"e"}}};
    for (int i = 0; i < 1 + round % 3; ++i) {
      orvanta::testing::damageJson(trial, random, {"e", "h", 7});
    }
    // The three members must exist with their types, and the ids must all be texts. The tests go
    // from outside in, since each lookup is valid only after the one before it. An empty
    // placed_ids passes, because all_of holds for an empty range.
    const bool whole =
        trial.is_object() && trial.contains("area_id") &&
        trial["area_id"].is_string() && trial.contains("dry_run") &&
        trial["dry_run"].is_boolean() && trial.contains("placed_ids") &&
        trial["placed_ids"].is_array() &&
        std::all_of(trial["placed_ids"].begin(), trial["placed_ids"].end(),
                    [](const Json& id) { return id.is_string(); });
    // Error, confirmation and notice are the three ways a trial can end. They are emptied
    // together, so the wait below ends on the outcome of this round.
    ws->setError(std::nullopt);
    ws->setConfirmation(std::nullopt);
    ws->showNotice(std::nullopt, std::nullopt);
    ws->placeAll(row(*ws, "h"));
    ASSERT_TRUE(waitUntil([&] {
      return ws->error() || ws->confirmation() || ws->notice();
    })) << trial.dump();
    EXPECT_EQ(ws->error().has_value(), !whole) << trial.dump();
    if (whole) {
      // A whole reply with ids asks, one without ids tells by notice that there is nothing to do.
      // Damage may have emptied the list or changed an id and still left the reply whole.
      EXPECT_EQ(ws->confirmation().has_value(), !trial["placed_ids"].empty())
          << trial.dump();
    }
    ASSERT_FALSE(ws->busy());
  }
}

TEST_F(WorkspaceChangeTest, ProjectOperationsOnARealLibrary) {
  orvanta::testing::RealEngine engine;
  // One JSON document per line. The sections give no kind, so the engine has to work out that Home
  // is an area and the two below it are lists.
  engine.writeLibrary(
      R"({"type":"meta","version":2}
{"type":"section","id":"000000e1","title":"Home"}
{"type":"section","id":"000000e2","parent":"000000e1","title":"Errands"}
{"type":"section","id":"000000e3","parent":"000000e1","title":"Garden"}
)");
  Workspace ws(engine.location(), defaults, clock, engine.backend());
  ws.setRoute("projects");
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait));
  ASSERT_TRUE(ws.library().areaProjects);
  const engine::Project* home = ws.library().area("000000e1");
  ASSERT_NE(home, nullptr);

  ws.placeAll(*home);
  ASSERT_TRUE(waitUntil(
      [&] { return ws.confirmation().has_value() || ws.error().has_value(); },
      kWait));
  ASSERT_EQ(ws.error(), std::nullopt);
  EXPECT_EQ(ws.confirmation()->title, "Make Lists into Projects?");
  EXPECT_EQ(ws.confirmation()->detail,
            "2 lists become projects: Errands, Garden");
  ws.confirmation()->action();
  ASSERT_TRUE(waitUntil(
      [&] { return ws.notice() == "Lists made into projects"; }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);

  // Asks the engine directly and not the workspace's snapshot, so it is the stored result that
  // gets checked.
  const Json listed =
      runTask(ws.transport().sendRequest("/projects", "GET"), kWait).data;
  // Per title: the kind and the parent ("" for none).
  std::map<std::string, std::pair<std::string, std::string>> kinds;
  for (const Json& project : listed) {
    // The default covers a project without the member, and the type check after it covers a null,
    // so both end up as an empty parent.
    const Json parent = project.value("parent_id", Json());
    kinds[project.at("title")] = {
        project.at("kind"),
        parent.is_string() ? parent.get<std::string>() : ""};
  }
  EXPECT_EQ(kinds["Errands"],
            std::make_pair(std::string("project"), std::string("000000e1")));
  EXPECT_EQ(kinds["Garden"],
            std::make_pair(std::string("project"), std::string("000000e1")));

  // Looked up after the placing, because Errands was a mere list before and the earlier snapshot
  // is out of date.
  const engine::Project* errands = nullptr;
  for (const engine::Project& project : ws.library().projects()) {
    if (project.id == "000000e2") errands = &project;
  }
  ASSERT_NE(errands, nullptr);
  ws.showNotice(std::nullopt, std::nullopt);
  ws.moveProject(*errands, nullptr);
  ASSERT_TRUE(
      waitUntil([&] { return ws.notice() == "Moved to Projects"; }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);
  const engine::Folder* moved = ws.library().folder("000000e2");
  ASSERT_NE(moved, nullptr);
  ASSERT_TRUE(moved->parentId.has_value());
  // The library written above has no section of this kind, yet after the move Errands has one as
  // its parent, so a project outside of areas does not stand at the bare top level.
  const engine::Folder* root = ws.library().folder(*moved->parentId);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->title, "Projects");
  EXPECT_EQ(root->kind, "projects_root");
}

// ---- After a sheet's save ----

TEST_F(WorkspaceChangeTest, ASavedTaskIsSelectedWhereItIsListedElseRevealed) {
  library.sections = Json::array({sectionJson("p1", "Errands", "project")});
  library.tasks =
      Json::array({todayTask("A"), taskJson("B", {{"section_id", "p1"}})});
  const auto ws = make("today");
  // Matches neither task, so A is not on show although it belongs to Today. The save therefore has
  // to leave this list to reveal it.
  ws->setSearch("zz");

  afterSave(*ws, "A");  // hidden by the search: revealed in its home list
  EXPECT_EQ(ws->route(), "outline");
  EXPECT_EQ(ws->selected(), std::optional<std::string>("A"));
  EXPECT_TRUE(ws->showInspector());

  // Changing the route also empties the search, so A is on show from here on and the save needs to
  // do no more than select it; the inspector stays closed.
  ws->setRoute("today");
  ws->setShowInspector(false);
  afterSave(*ws, "A");
  EXPECT_EQ(ws->route(), "today");
  EXPECT_EQ(ws->selected(), std::optional<std::string>("A"));
  EXPECT_FALSE(ws->showInspector());

  // B has no day and is not in Today, so the workspace goes to the folder that holds it and opens
  // the inspector.
  afterSave(*ws, "B");
  EXPECT_EQ(ws->route(), "folder:p1");
  EXPECT_EQ(ws->selected(), std::optional<std::string>("B"));
  EXPECT_TRUE(ws->showInspector());

  // Not read yet: only selected.
  ws->setShowInspector(false);
  afterSave(*ws, "C");
  EXPECT_EQ(ws->route(), "folder:p1");
  EXPECT_EQ(ws->selected(), std::optional<std::string>("C"));
  EXPECT_FALSE(ws->showInspector());
}

TEST_F(WorkspaceChangeTest, ACaptureRemovesTheAddBarTextOnlyWhenItIsTheTitle) {
  library.tasks = Json::array({todayTask("A")});
  const auto ws = make("today");
  const QString todayKey = kNamespace + ".quick.today";
  // The stored text goes only when the capture has its key and the saved title equals it exactly;
  // a trailing space or another case keeps it, since the user may have typed something new. The
  // text in the bar on show is emptied only if the route is still the one the capture began on. In
  // the last case an empty title does not match an absent text.
  const struct {
    const char* stored;  // nullptr: nothing stored
    const char* title;
    bool withKey;
    const char* routeOnSave;
    bool removed;
    const char* quickAfter;
  } cases[] = {
      {"Call Bob", "Call Bob", true, "today", true, ""},
      // The route changed while the editor was open: the bar on show stays.
      {"Call Bob", "Call Bob", true, "inbox", true, "typed"},
      {"Call Bob", "Call Bob ", true, "today", false, "typed"},
      {"Call Bob", "call bob", true, "today", false, "typed"},
      {"Call Bob", "Call Bob", false, "today", false, "typed"},
      {nullptr, "", true, "today", false, "typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "none") + " / " + c.title +
                 " / " + c.routeOnSave);
    ws->setRoute("today");
    defaults.remove(todayKey);
    if (c.stored != nullptr) defaults.setText(todayKey, c.stored);
    auto draft = std::make_shared<editor::EditorDraft>(
        editor::EditorDraft::fromItem(nullptr));
    draft->title = c.title;
    const sheet::Capture capture{
        draft, "capture.today",
        c.withKey ? std::optional<QString>(todayKey) : std::nullopt};
    ws->setRoute(c.routeOnSave);
    // Comes after the route is set, so the value stands in the bar that is on show when the
    // capture ends.
    ws->setQuick("typed");
    afterCapture(*ws, capture, "A");
    EXPECT_EQ(defaults.textValue(todayKey).has_value(),
              !c.removed && c.stored != nullptr);
    EXPECT_EQ(ws->quick(), c.quickAfter);
    EXPECT_EQ(ws->selected(), std::optional<std::string>("A"));
  }
}

TEST_F(WorkspaceChangeTest, ThePostcardReadTakesTheArchiveAndLeavesTheLibrary) {
  library.tasks = Json::array({todayTask("A")});
  const auto ws = make("today");
  const std::size_t before = transport.requests().size();
  // Added after the first read, so it tells the two libraries apart: the separate read finds B,
  // while the workspace still shows what it read earlier.
  library.tasks.push_back(todayTask("B"));
  const engine::LibrarySnapshot read = runTask(fetchPostcardLibrary(*ws));
  EXPECT_NE(read.item("B"), nullptr);
  EXPECT_EQ(ws->library().item("B"), nullptr);
  const auto paths = pathsFrom(before);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "/api/v1/snapshot?archive=true");

  // Replaces the fixture's responder, so from here on each request fails. The caller gets the
  // exception, and the window's error stays empty.
  transport.respond([](const QByteArray&) -> QByteArray {
    return R"({"status":500,"body":{"error":{"message":"Broken."}}})";
  });
  EXPECT_THROW((void)runTask(fetchPostcardLibrary(*ws)), std::exception);
  EXPECT_FALSE(ws->error().has_value());
}

// ---- Links ----

TEST(Links, WhatTheTextAsksFor) {
  using Kind = Link::Kind;
  // User, port, query and fragment are cut off, and the id is the last part of the path with its
  // escapes decoded: task/x/abcdef12/ gives abcdef12 and ab%20cd gives ab cd. A bare slash is kept
  // as the id and matches no task later. A raw space or line break makes the whole text no link.
  const struct {
    const char* text;
    std::optional<Link> link;
  } cases[] = {
      {"orvanta://capture", Link{Kind::kCapture, ""}},
      {"orvanta://capture?x=1", Link{Kind::kCapture, ""}},
      {"orvanta://capture/anything#f", Link{Kind::kCapture, ""}},
      {"orvanta://me@capture:80", Link{Kind::kCapture, ""}},
      {"orvanta://task/abcdef12", Link{Kind::kTask, "abcdef12"}},
      {"orvanta://task/x/abcdef12", Link{Kind::kTask, "abcdef12"}},
      {"orvanta://task/x/abcdef12/", Link{Kind::kTask, "abcdef12"}},
      {"orvanta://task/ab%20cd?q=1#top", Link{Kind::kTask, "ab cd"}},
      {"orvanta://task", Link{Kind::kTask, ""}},
      {"orvanta://task/", Link{Kind::kTask, "/"}},
      {"orvanta://task?id=abc", Link{Kind::kTask, ""}},
      // Scheme and host as written, compared exactly.
      {"orvanta://Task/abcdef12", std::nullopt},
      {"Orvanta://task/abcdef12", std::nullopt},
      {"orvanta://CAPTURE", std::nullopt},
      {"orvanta:task", std::nullopt},
      {"orvanta:/task/abc", std::nullopt},
      {"orvanta:capture", std::nullopt},
      {"orvanta://", std::nullopt},
      {"orvanta://other/abc", std::nullopt},
      {"orvanta://tasks/abc", std::nullopt},
      {"orvantax://task/abc", std::nullopt},
      {"//task/abc", std::nullopt},
      {"task/abc", std::nullopt},
      {"", std::nullopt},
      {"orvanta://task/a b", std::nullopt},
      {"orvanta://task/a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLink(c.text), c.link) << c.text;
  }
}

TEST_F(WorkspaceChangeTest, LinksOpenTheEditorOrRevealTheTask) {
  library.tasks = Json::array({todayTask("abcdef12"), todayTask("other")});
  const auto ws = make("inbox");

  // Links that ask for nothing change nothing and send nothing.
  std::size_t before = transport.requests().size();
  for (const char* text :
       {"orvanta://Task/abcdef12", "orvanta:task", "https://task/abcdef12",
        "orvanta://elsewhere/abcdef12"}) {
    handleURL(*ws, text);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), before);
  EXPECT_FALSE(ws->sheet().has_value());
  // The same check for a task link, whose effect would be a selection and not a sheet.
  EXPECT_FALSE(ws->selected().has_value());

  handleURL(*ws, "orvanta://capture?x=1");
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<sheet::Capture>(*ws->sheet()));
  // Closed again, so that the next links start from a window without a sheet.
  ws->setSheet(std::nullopt);

  before = transport.requests().size();
  // The library is read again before the task is looked for, so a link to a task created elsewhere
  // a moment ago can be found.
  handleURL(*ws, "orvanta://task/x/abcdef12");
  ASSERT_TRUE(waitUntil([&] { return ws->selected().has_value(); }));
  EXPECT_EQ(*ws->selected(), "abcdef12");
  EXPECT_TRUE(ws->showInspector());
  EXPECT_GE(snapshotReadsFrom(before), 1);

  // The id here is the slash itself. The earlier task stays selected, so the notice is the sign to
  // wait for.
  handleURL(*ws, "orvanta://task/");
  ASSERT_TRUE(waitUntil([&] { return ws->notice().has_value(); }));
  EXPECT_EQ(*ws->notice(), "Task not found in this library");
}

TEST_F(WorkspaceChangeTest, DamagedLinksAreReadSafely) {
  library.tasks = Json::array({todayTask("abcdef12")});
  const auto ws = make("inbox");
  const std::string seeds[] = {"orvanta://task/x/abcdef12",
                               "orvanta://capture?x=1",
                               "orvanta://me@task:99/%41%zz/"};
  // The fixed seed repeats the same 3000 texts in each run.
  std::mt19937 random(69);
  int read = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % 3];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // The remainder by size plus one allows a position just behind the end, which insert needs
      // to append. The other two edits check for it, because erasing or writing there would be out
      // of range.
      const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      const char byte = static_cast<char>(random() % 256);
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, byte);
          break;
        case 1:
          // A count that reaches past the end is cut off by std::string, so no further check is
          // needed.
          if (at < text.size()) text.erase(at, 1 + random() % 4);
          break;
        default:
          if (at < text.size()) text[at] = byte;
      }
    }
    const std::optional<Link> link = parseLink(text);
    if (link.has_value()) {
      // Counts the damaged texts that still are links. Without at least one of them the check of
      // the scheme would not have run even once, which the last line of the test rules out.
      ++read;
      EXPECT_TRUE(text.starts_with("orvanta://")) << text;
    }
    // Only the links that start no read run here: the editor or nothing.
    if (!link.has_value() || link->kind == Link::Kind::kCapture) {
      handleURL(*ws, text);
      // A shown sheet blocks the next one, so it is closed for the following round.
      ws->setSheet(std::nullopt);
    }
  }
  EXPECT_GT(read, 0);
}

// ---- The menu commands ----

// "id:title:on" (or ":off") of each present item of `menu`.
std::vector<std::string> menuStates(const MenuCommands& menus, Menu menu) {
  std::vector<std::string> states;
  for (const MenuCommand& command : menus.commands()) {
    // Commands that are not present are left out, but disabled ones are kept with :off, so the
    // result tells the two apart. Dividers have no title to compare.
    if (command.menu != menu || !command.present ||
        command.kind == MenuCommand::Kind::kDivider) {
      continue;
    }
    states.push_back(command.id + ":" + command.title +
                     (command.enabled ? ":on" : ":off"));
  }
  return states;
}

TEST_F(WorkspaceChangeTest, AShownSheetDisablesEveryCommandButTheHelpLinks) {
  library.tasks = Json::array({todayTask("t1")});
  const auto ws = make("today");
  // The selected task and the import switch bring the conditional commands to life. Redo is the
  // exception in the check below, as the library offers no step to redo.
  ws->setSelected("t1");
  ws->setImportAvailable(true);
  MenuCommands menus(*ws, {});
  int changes = 0;
  QObject::connect(&menus, &MenuCommands::changed, [&] { ++changes; });

  std::vector<std::string> shortcuts;
  for (const MenuCommand& command : menus.commands()) {
    if (command.kind == MenuCommand::Kind::kItem && command.id != "redo") {
      EXPECT_TRUE(command.enabled) << command.id;
    }
    if (!command.shortcut.empty()) shortcuts.push_back(command.shortcut);
  }
  // Compared in menu order, so a shortcut that moves to another command or is given twice is
  // noticed.
  EXPECT_THAT(
      shortcuts,
      ElementsAre("Ctrl+N", "Ctrl+Shift+N", "Ctrl+K", "Ctrl+Alt+I", "Ctrl+E",
                  "Ctrl+Return", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4",
                  "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+8", "Ctrl+R", "Ctrl+/"));

  ws->setSheet(sheet::Find{});
  EXPECT_GE(changes, 1);
  for (const MenuCommand& command : menus.commands()) {
    if (command.kind == MenuCommand::Kind::kDivider) continue;
    // With a sheet open a command is enabled exactly when it has a link, since a link opens
    // outside the window and does not touch the sheet.
    EXPECT_EQ(command.enabled, !command.link.empty()) << command.id;
  }
  // A command never replaces the shown sheet.
  const std::string route = ws->route();
  // Triggers the commands past their disabled state, as a shortcut might; each has to be refused
  // by itself, and go.inbox must not change the route either.
  for (const char* id : {"newTask", "newProject", "quickFind", "editTask",
                         "weatherRules", "go.inbox", "keyboardShortcuts"}) {
    menus.trigger(id);
  }
  EXPECT_TRUE(std::holds_alternative<sheet::Find>(*ws->sheet()));
  EXPECT_EQ(ws->route(), route);
  // The return value tells a caller that its sheet was not opened.
  EXPECT_FALSE(openSheet(*ws, sheet::Shortcuts{}));
  EXPECT_TRUE(std::holds_alternative<sheet::Find>(*ws->sheet()));
}

TEST_F(WorkspaceChangeTest, TheTasksMenuFollowsTheSelectionAndTheHistory) {
  Json chain = {{"next_id", "t9"}, {"delay_days", 0}, {"active", false}};
  Json hold = {{"city", "2950159"}, {"condition", "dry"}};
  library.tasks =
      Json::array({todayTask("open"), todayTask("p1", {{"state", "PROPOSED"}}),
                   todayTask("archived", {{"archived", true}}),
                   todayTask("waiting", {{"chain", chain}}),
                   todayTask("held", {{"weather_hold", hold}})});
  library.undo = "edit state: Open";
  library.redo = std::nullopt;

  // Before the first read there is no history.
  engine::LibraryLocation location;
  location.libraryNamespace = kNamespace;
  // Built by hand and not through make(), which would read the library at once.
  Workspace unread(location, defaults, clock, transport);
  MenuCommands fresh(unread, {});
  EXPECT_EQ(fresh.command("undo").title, "Undo Last Task Change");
  EXPECT_EQ(fresh.command("redo").title, "Redo Last Task Change");
  EXPECT_FALSE(fresh.command("undo").enabled);
  EXPECT_FALSE(fresh.command("redo").enabled);

  const auto ws = make("today");
  MenuCommands menus(*ws, {});
  EXPECT_EQ(menus.command("undo").title, "Undo edit state: Open");
  EXPECT_TRUE(menus.command("undo").enabled);
  EXPECT_EQ(menus.command("redo").title, "Redo Last Task Change");
  EXPECT_FALSE(menus.command("redo").enabled);

  struct Case {
    std::optional<std::string> selected;
    bool busy;
    std::string complete;  // title:on/off
    bool edit;
  };
  // The title depends on the selected task's state, so a proposal reads Approve. Being busy blocks
  // completing but not editing. An archived task allows neither, while one that waits in a chain
  // or is held can still be edited.
  const Case cases[] = {
      {std::nullopt, false, "Complete or Reopen:off", false},
      {"open", false, "Complete or Reopen:on", true},
      {"open", true, "Complete or Reopen:off", true},
      {"p1", false, "Approve:on", true},
      {"archived", false, "Complete or Reopen:off", false},
      {"waiting", false, "Complete or Reopen:off", true},
      {"held", false, "Complete or Reopen:off", true},
  };
  for (const Case& c : cases) {
    ws->setSelected(c.selected);
    ws->setBusy(c.busy);
    // Asked for after each change of the selection, so it is the updated command that is compared.
    const MenuCommand& complete = menus.command("completeOrReopen");
    EXPECT_EQ(complete.title + (complete.enabled ? ":on" : ":off"), c.complete)
        << c.selected.value_or("none") << " busy " << c.busy;
    EXPECT_EQ(menus.command("editTask").enabled, c.edit)
        << c.selected.value_or("none");
  }
  ws->setBusy(false);

  // Two or more ids: the approve decision's title and checks.
  ws->setSelection({"open", "held"});
  EXPECT_EQ(menus.command("completeOrReopen").title, "Approve Proposals");
  EXPECT_FALSE(menus.command("completeOrReopen").enabled);
  std::vector<std::vector<std::string>> approved;
  MenuServices services;
  services.approveSelection = [&](Workspace&,
                                  const std::vector<std::string>& ids) {
    return MenuServices::Approval{
        "Approve " + std::to_string(ids.size()), true,
        [&approved, ids] { approved.push_back(ids); }};
  };
  // A second menu on the same workspace, with the service that the first one lacks. Its answer
  // supplies the title, the enabled state and the action together.
  MenuCommands approving(*ws, services);
  EXPECT_EQ(approving.command("completeOrReopen").title, "Approve 2");
  approving.trigger("completeOrReopen");
  EXPECT_EQ(approved.size(), 1u);
  // Emptied, so that the command for editing goes by the single selection again.
  ws->setSelection({});

  // The editor opens on the selected task; "Show Details" toggles the
  // inspector but not on "projects".
  ws->setSelected("open");
  menus.trigger("editTask");
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* editor = std::get_if<sheet::Editor>(&*ws->sheet());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->task.has_value());
  EXPECT_EQ(editor->task->id, "open");
  EXPECT_FALSE(editor->parentId.has_value());
  ws->setSheet(std::nullopt);
  const bool shown = ws->showInspector();
  menus.trigger("showDetails");
  EXPECT_EQ(ws->showInspector(), !shown);
  ws->setRoute("projects");
  EXPECT_FALSE(menus.command("showDetails").enabled);
  EXPECT_FALSE(inspectorAvailable(*ws));
  // Called directly, since the menu command is disabled on this route; the function has to refuse
  // on its own as well.
  toggleInspector(*ws);
  EXPECT_FALSE(ws->showInspector());
}

TEST_F(WorkspaceChangeTest, MenuCommandsOpenTheWindowWhereTheyShould) {
  library.tasks = Json::array({todayTask("t1")});
  const auto ws = make("today");
  std::vector<std::string> calls;
  MenuServices services;
  // Records whether a sheet is already set when the window is asked for. The opposite order would
  // leave the other text in the list and fail the comparison below.
  services.showWindow = [&] {
    // The window comes up before the sheet is set.
    calls.push_back(ws->sheet().has_value() ? "window over a sheet" : "window");
  };
  services.openLink = [&](const std::string& address) {
    calls.push_back(address);
  };
  MenuCommands menus(*ws, services);

  // Whether each command shows the window, and the sheet it opens.
  struct Case {
    const char* id;
    bool window;
    // The index tells which alternative the variant holds, so one table can cover sheets of
    // different types without a template or a chain of checks.
    std::size_t sheet;  // the Presentation's index
  };
  const Case cases[] = {
      {"newTask", true, Presentation(sheet::Capture{}).index()},
      {"newSmartList", true, Presentation(sheet::SmartList{}).index()},
      {"newSequence", true, Presentation(sheet::Sequence{}).index()},
      {"newProject", true, Presentation(sheet::Project{}).index()},
      {"newArea", true, Presentation(sheet::Area{}).index()},
      {"quickFind", true, Presentation(sheet::Find{}).index()},
      {"postcard", false, Presentation(sheet::Postcard{}).index()},
      {"weatherRules", false, Presentation(sheet::Weather{}).index()},
      {"archiveCompleted", false, Presentation(sheet::Archive{}).index()},
      {"keyboardShortcuts", false, Presentation(sheet::Shortcuts{}).index()},
  };
  for (const Case& c : cases) {
    // Emptied for each command, so that commands which should not bring up the window prove it
    // with an empty list.
    calls.clear();
    menus.trigger(c.id);
    ASSERT_TRUE(ws->sheet().has_value()) << c.id;
    EXPECT_EQ(ws->sheet()->index(), c.sheet) << c.id;
    EXPECT_EQ(calls, c.window ? std::vector<std::string>{"window"}
                              : std::vector<std::string>{})
        << c.id;
    // The next command would be refused while this sheet is open.
    ws->setSheet(std::nullopt);
  }

  // "Import Tasks…" and its divider only while imports are offered.
  EXPECT_FALSE(menus.command("importTasks").present);
  EXPECT_FALSE(menus.command("importDivider").present);
  // A command that is not present must also do nothing when triggered by its id.
  menus.trigger("importTasks");
  EXPECT_FALSE(ws->sheet().has_value());
  ws->setImportAvailable(true);
  EXPECT_TRUE(menus.command("importTasks").present);
  EXPECT_TRUE(menus.command("importDivider").present);
  menus.trigger("importTasks");
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<sheet::ImportTasks>(*ws->sheet()));
  ws->setSheet(std::nullopt);

  // Go: the six places, Projects and Logbook; the window stays as it is.
  EXPECT_THAT(menuStates(menus, Menu::kGo),
              ElementsAre("go.inbox:Inbox:on", "go.today:Today:on",
                          "go.upcoming:Upcoming:on", "go.next:Next Actions:on",
                          "go.anytime:Anytime:on", "go.someday:Someday:on",
                          "go.projects:Projects:on", "go.logbook:Logbook:on",
                          "refresh:Refresh:on"));
  // Emptied once here for the Go commands, the refresh and the help links together: the four
  // entries counted at the end show that neither going somewhere nor refreshing brought up the
  // window.
  calls.clear();
  menus.trigger("go.someday");
  EXPECT_EQ(ws->route(), "someday");
  menus.trigger("go.logbook");
  EXPECT_EQ(ws->route(), "logbook");
  const std::size_t before = transport.requests().size();
  menus.trigger("refresh");
  ASSERT_TRUE(waitUntil([&] { return snapshotReadsFrom(before) == 1; }));

  // Help: four links with the fixed paths, then the shortcut guide.
  for (const char* id :
       {"privacyPolicy", "userGuide", "inBrowser", "connectAgent"}) {
    menus.trigger(id);
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[0].ends_with("/privacy/")) << calls[0];
  EXPECT_TRUE(calls[1].ends_with("/guide/")) << calls[1];
  EXPECT_TRUE(calls[2].starts_with("https://")) << calls[2];
  EXPECT_TRUE(calls[2].ends_with("/")) << calls[2];
  // The agent link is the guide's address with a fragment added, so the two cannot point to
  // different pages.
  EXPECT_EQ(calls[3], calls[1] + "#agents");
  // helpLinks lists the same addresses in the order of the menu, which ties the list to what the
  // commands really open.
  EXPECT_EQ(calls, helpLinks());
}

}  // namespace
}  // namespace orvanta::workspace
