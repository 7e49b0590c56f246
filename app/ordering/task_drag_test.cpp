/*
 * These tests follow a task drag from start to drop: the payload is made from a task, sent through
 * JSON and mime data, matched against the library again, and turned into a position in a folder.
 * They run on the small library of orderingLibrary(), so the expected ids and revisions are those
 * of its tasks. Refusals are checked by their exact message and, in most cases, a status of 0. The
 * last test drives the one shared activity object, whose state outlives a test, so it ends its
 * session and disconnects before it returns.
 */
#include "ordering/task_drag.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <random>
#include <set>

#include "engine/backend_error.h"
#include "ordering/drag_activity.h"
#include "ordering/ordering_fixture.h"
#include "testing/json_damage.h"

namespace orvanta::ordering {
namespace {

using engine::BackendError;
using engine::Item;
using engine::LibrarySnapshot;
using testing::orderingLibrary;

// Gives the refusal's message, or an empty string when the payload resolves, so one EXPECT_EQ
// covers both outcomes. Only BackendError is caught; another exception type fails the calling
// test.
std::string resolveRefusal(const TaskDrag& drag, const LibrarySnapshot& library,
                           std::string_view scope) {
  try {
    (void)drag.resolve(library, scope);
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status(), 0);
    return error.message().toStdString();
  }
  return "";
}

// Only the four-part "v1" form may differ in its third part. "v1.a.b.c" matches "v1.a.x.c", but
// with five parts, three parts or a "v2" prefix the same change makes the texts unequal. An empty
// location still counts as a part.
TEST(TaskDrag, SameTaskRevision) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"v1.a.b.c", "v1.a.x.c", true},
      {"v1.a.b.c", "v1.a.b.d", false},
      {"", "", true},
      {"v2.a.b.c", "v2.a.x.c", false},
      {"v1.a.b.c", "v1.z.b.c", false},
      {"v1.a.b.c.d", "v1.a.x.c.d", false},
      {"v1.a.b", "v1.a.x", false},
      {"v1.a..c", "v1.a.x.c", true},
      {"v1.a.b.c", "v1.a.b.c", true},
      {"x", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameTaskRevision(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST(TaskDrag, ProcessTokenAndScopes) {
  const std::string& token = currentProcess();
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                  .match(QString::fromStdString(token))
                  .hasMatch())
      << token;
  // Comparing addresses shows that the token is made once and kept; a fresh one per call would
  // make every payload look like that of another run.
  EXPECT_EQ(&currentProcess(), &token);
  const std::string first = makeDragScope();
  const std::string second = makeDragScope();
  // Distinct scopes are what let resolve() turn down a drag that started in another workspace.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("workspace-"));
}

TEST(TaskDrag, TransferForm) {
  const TaskDrag drag{"t1", "v1.a.b.c", "workspace-1", currentProcess()};
  const auto data = toMimeData(drag);
  EXPECT_EQ(data->formats(), QStringList{kTaskOrderMimeType});
  EXPECT_EQ(fromMimeData(data.get()), drag);
  EXPECT_EQ(TaskDrag::fromJson(drag.toJson()), drag);

  // In turn: a missing member, a member that is not a string, an array, no bytes, cut-off JSON,
  // and valid JSON that is not an object.
  for (const char* bytes :
       {R"({"id":"t1","revision":"r","scope":"workspace-1"})",
        R"({"id":"t1","revision":"r","scope":"workspace-1","process":7})",
        R"(["t1","r","workspace-1","P"])", "", "{", "null"}) {
    EXPECT_EQ(TaskDrag::fromJson(QByteArray(bytes)), std::nullopt) << bytes;
  }
  // Member order and unknown members don't matter, and an empty revision still parses. Parsing
  // checks only the form; resolve() is what refuses an empty revision.
  EXPECT_EQ(TaskDrag::fromJson(QByteArray(
                R"({"process":"P","scope":"s","revision":"","id":"x","z":1})")),
            (TaskDrag{"x", "", "s", "P"}));

  // The bytes are a valid payload, so only the mime type can be the reason for none.
  QMimeData other;
  other.setData("application/json", drag.toJson());
  EXPECT_EQ(fromMimeData(&other), std::nullopt);
  EXPECT_EQ(fromMimeData(nullptr), std::nullopt);
}

TEST(TaskDrag, DamagedPayloadsGiveNoneOrFourStrings) {
  const nlohmann::json valid = nlohmann::json::parse(
      TaskDrag{"t1", "v1.a.b.c", "workspace-1", currentProcess()}
          .toJson()
          .toStdString());
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 random(76);
  for (int round = 0; round < 2000; ++round) {
    nlohmann::json document = valid;
    const int changes = 1 + round % 3;
    for (int i = 0; i < changes; ++i)
      orvanta::testing::damageJson(document, random);
    std::string text = document.dump();
    // Byte damage too: a cut, or a flipped byte.
    if (round % 2 == 1 && !text.empty()) {
      // The range ends at size - 1, so a cut drops at least one byte and a flip stays inside the
      // text. Rounds 1, 5, 9 cut; rounds 3, 7, 11 flip.
      std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
      if (round % 4 == 1) {
        text.resize(at(random));
      } else {
        // The mask runs from 1 to 255 and is never 0, so the byte does change.
        text[at(random)] ^= static_cast<char>(1 + random() % 255);
      }
    }
    QMimeData data;
    data.setData(kTaskOrderMimeType,
                 QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    const auto drag = fromMimeData(&data);
    if (!drag.has_value()) continue;
    // parse() throws on malformed text, so a payload read from bytes that are not JSON fails the
    // test here.
    const nlohmann::json object = nlohmann::json::parse(text);
    EXPECT_EQ(object.at("id"), drag->id);
    EXPECT_EQ(object.at("process"), drag->process);
  }
}

TEST(TaskDrag, MakeAndResolve) {
  const LibrarySnapshot library = orderingLibrary();
  const Item& t1 = *library.item("t1");
  const auto drag = TaskDrag::make(t1, "workspace-1", library);
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(*drag,
            (TaskDrag{"t1", "v1.a.b.c", "workspace-1", currentProcess()}));
  // The same address means that resolve() hands out the library's own task, not a copy, so the
  // reference is good only as long as the library.
  EXPECT_EQ(&drag->resolve(library, "workspace-1"), &t1);

  const char* changed = "Your list changed. Start the move again.";
  EXPECT_EQ(resolveRefusal(*drag, library, "workspace-2"), changed);
  TaskDrag earlierRun = *drag;
  earlierRun.process = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(resolveRefusal(earlierRun, library, "workspace-1"), changed);
  TaskDrag project = *drag;
  project.scope = "project-placement";
  EXPECT_EQ(resolveRefusal(project, library, "workspace-1"), changed);

  // Moved elsewhere meanwhile: still the same task.
  TaskDrag moved = *drag;
  moved.revision = "v1.a.elsewhere.c";
  EXPECT_EQ(resolveRefusal(moved, library, "workspace-1"), "");
  // Changed content, changed lifecycle and no revision at all, each against the task's "v1.a.b.c".
  for (const char* revision : {"v1.edited.b.c", "v1.a.b.done", ""}) {
    TaskDrag edited = *drag;
    edited.revision = revision;
    EXPECT_EQ(resolveRefusal(edited, library, "workspace-1"), changed)
        << revision;
  }
  TaskDrag gone = *drag;
  gone.id = "gone";
  EXPECT_EQ(resolveRefusal(gone, library, "workspace-1"), changed);

  // Closed and proposed tasks neither drag nor resolve.
  for (const char* id : {"t2", "p1"}) {
    const Item& task = *library.item(id);
    EXPECT_EQ(TaskDrag::make(task, "workspace-1", library), std::nullopt);
    // Built by hand because make() gives none for these tasks. Revision, scope and process all
    // match, which leaves the task's state as the reason for the refusal.
    TaskDrag closed{id, task.revision, "workspace-1", currentProcess()};
    EXPECT_EQ(resolveRefusal(closed, library, "workspace-1"), changed);
  }
  Item archived = t1;
  archived.archived = true;
  EXPECT_EQ(TaskDrag::make(archived, "workspace-1", library), std::nullopt);

  // A store revision of nothing but spaces counts as none, as in currentStoreRevision().
  const LibrarySnapshot blank = orderingLibrary("  ");
  EXPECT_EQ(TaskDrag::make(*blank.item("t1"), "workspace-1", blank),
            std::nullopt);
  EXPECT_EQ(resolveRefusal(*drag, blank, "workspace-1"), changed);
}

TEST(TaskDrag, DropOnAFolder) {
  const LibrarySnapshot library = orderingLibrary();
  const Item& inbox = *library.item("i1");
  const Item& t1 = *library.item("t1");

  const auto inner = positionForDrop(inbox, "L2", library);
  EXPECT_EQ(inner, (TaskPosition{"L2", std::nullopt, "s1.R", true}));
  EXPECT_EQ(positionForDrop(t1, "L2", library),
            (TaskPosition{"L2", std::nullopt, "s1.R", false}));
  EXPECT_EQ(positionForDrop(inbox, "L", library),
            (TaskPosition{"L", std::nullopt, "s1.R", false}));
  EXPECT_EQ(positionForDrop(t1, "L", library), std::nullopt);

  for (const char* folder : {"PR", "gone"}) {
    try {
      (void)positionForDrop(t1, folder, library);
      ADD_FAILURE() << folder;
    } catch (const BackendError& error) {
      EXPECT_EQ(error.message(), "This folder is no longer available.");
      EXPECT_EQ(error.status(), 0);
    }
  }
  // This message comes from validatePosition(), so X gets past the folder check above and is
  // refused as a parent.
  try {
    (void)positionForDrop(t1, "X", library);
    ADD_FAILURE();
  } catch (const BackendError& error) {
    EXPECT_EQ(error.message(), "This destination is no longer available.");
  }
}

TEST(TaskDragActivity, FollowsTheRowsReports) {
  const LibrarySnapshot library = orderingLibrary();
  const Item& t1 = *library.item("t1");
  const Item& t2 = *library.item("t2");
  TaskDragActivity& activity = TaskDragActivity::shared();
  EXPECT_EQ(&TaskDragActivity::shared(), &activity);
  int drags = 0;
  int sessions = 0;
  const QMetaObject::Connection dragCount = QObject::connect(
      &activity, &TaskDragActivity::dragChanged, [&] { ++drags; });
  const QMetaObject::Connection sessionCount = QObject::connect(
      &activity, &TaskDragActivity::sessionChanged, [&] { ++sessions; });
  EXPECT_FALSE(activity.isDragging("workspace-1"));

  activity.report(DragPhase::kInitial, 1, t1, "workspace-1", library);
  EXPECT_EQ(activity.session(), 1u);
  ASSERT_TRUE(activity.drag().has_value());
  EXPECT_EQ(activity.drag()->id, "t1");
  EXPECT_TRUE(activity.isDragging("workspace-1"));
  EXPECT_FALSE(activity.isDragging("workspace-2"));
  // Moves of the same drag, and the end of another one, change nothing.
  activity.report(DragPhase::kActive, 1, t2, "workspace-1", library);
  activity.report(DragPhase::kEnded, 2, t1, "workspace-1", library);
  EXPECT_EQ(activity.drag()->id, "t1");
  EXPECT_EQ(drags, 1);
  EXPECT_EQ(sessions, 1);

  // A new drag of a done task records its session but no payload.
  activity.report(DragPhase::kActive, 2, t2, "workspace-1", library);
  EXPECT_EQ(activity.session(), 2u);
  EXPECT_EQ(activity.drag(), std::nullopt);
  EXPECT_FALSE(activity.isDragging("workspace-1"));

  activity.report(DragPhase::kEnded, 2, t2, "workspace-1", library);
  EXPECT_EQ(activity.session(), std::nullopt);
  EXPECT_EQ(activity.drag(), std::nullopt);
  // Three changes: drag 1 starts, drag 2 replaces it, drag 2 ends. Setting the empty session again
  // below adds none.
  EXPECT_EQ(sessions, 3);

  activity.setSession(std::nullopt);
  EXPECT_EQ(sessions, 3);
  // The lambdas hold references to local counters, and the shared object lives on after this test;
  // a later signal would write to dead variables.
  QObject::disconnect(dragCount);
  QObject::disconnect(sessionCount);
}

}  // namespace
}  // namespace orvanta::ordering
