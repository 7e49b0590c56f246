/*
 * Exercises the project routes from three sides: direct calls to the internal helpers that check
 * preconditions, map failures and build views, whole requests through a WriteEngine, and
 * simultaneous requests over its served port. The engines start from one small library with fixed
 * ids, so the expected counts and error details follow from that seed. Store revisions link the
 * steps: a test reads one, sends it as a guard, and compares the tag of the answer with the
 * revision read afterwards. Refusals are also checked for leaving no undo step behind.
 */
#include "api/projects.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/test_write.h"
#include "api/write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using internal::httpError;
using store::MutationStatus;
using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kInbox[] = "000000f1";
constexpr char kRoot[] = "000000f2";
constexpr char kGarden[] = "000000a1";  // a project with two open tasks
constexpr char kEmpty[] = "000000a2";   // a project with nothing in it
constexpr char kWork[] = "000000e1";    // an area

std::string library() {
  return std::string(testing::kEmptyLibrary) + Section(kInbox, "", "Inbox") +
         Section(kRoot, "", "Projects") + Section(kGarden, kRoot, "Garden") +
         Task("0000000a", kGarden, "TODO", "Dig") +
         Task("0000000b", kGarden, "TODO", "Sow") +
         Section(kEmpty, kRoot, "Empty") + Section(kWork, "", "Work") +
         Task("0000000c", kWork, "TODO", "Plan");
}

// The suffix is appended unescaped, so it can carry an action, a query or both: path(kGarden,
// "/archive?force=true") gives "/api/v1/projects/000000a1/archive?force=true".
std::string path(std::string_view id, std::string_view suffix = "") {
  return "/api/v1/projects/" + std::string(id) + std::string(suffix);
}

// The details object of the error as written.
std::string detailsOf(const httpError& e) {
  jsonout::Writer w;
  w.BeginObject();
  // Details is a callback that writes members into the object already open here. An error without
  // one therefore reads as "{}", which is what the tables below expect for errors that carry no
  // details.
  if (e.Details) e.Details(w);
  w.EndObject();
  return w.Take();
}

application::Outcome outcomeOf(MutationStatus status,
                               std::vector<std::string> errors = {}) {
  return store::MutationResult{.Status = status, .Errors = std::move(errors)};
}

// GoogleTest builds a new fixture for each TEST_F, so every test gets its own engine with the seed
// library, and writes made in one test cannot reach the next.
class ProjectRoutes : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  // The revision comes back without quotes. Each call sends a new GET, because a value kept from
  // before a successful write no longer matches the store afterwards.
  std::string storeRevision() {
    return TextAt(engine_.Request("GET", "/api/v1/meta").JSON,
                  {"meta", "store_revision"});
  }
  std::string error(const LineReply& r, std::string_view member) {
    return TextAt(r.JSON, {"error", member});
  }
  std::string details(const LineReply& r) {
    return Compact(testing::At(r.JSON, {"error", "details"}));
  }
  int projectsTitled(std::string_view title) {
    // Closed projects are included so that a count of 0 means the title is gone from the list, not
    // just hidden because its project was completed or dropped.
    const LineReply list =
        engine_.Request("GET", "/api/v1/projects?closed=include");
    int n = 0;
    for (const json::Decoded& p : testing::At(list.JSON, {"data"})->List) {
      if (TextAt(p, {"title"}) == title) ++n;
    }
    return n;
  }
};

// Calls projectOperation directly with hand-built headers, so that raw If-Match spellings reach
// the parser exactly as written in the table.
TEST_F(ProjectRoutes, PreconditionForms) {
  const std::string current = storeRevision();
  struct row {
    std::vector<std::string> Lines;
    int Status;  // 0: accepted
    std::string Message;
    std::string Revision;  // the project revision of an accepted write
  };
  const std::string one = "If-Match must contain one quoted store revision.";
  // No header or a blank one means an unguarded write, accepted with an empty expected revision.
  // An accepted tag loses its quotes. The wildcard is recognised after trimming and gets 428, and
  // a well-formed tag that is not the current revision gets 412 at once. The remaining rows are
  // malformed and get 422: a bare revision, a weak tag, two tags in one line, two header lines, a
  // backslash inside the quotes, and empty quotes.
  const std::vector<row> rows = {
      {{}, 0, "", ""},
      {{" "}, 0, "", ""},
      {{"\"" + current + "\""}, 0, "", current},
      {{" * "},
       428,
       "Use a store revision to guard a project write. A wildcard cannot "
       "protect the project contents.",
       ""},
      {{"\"s1.older\""},
       412,
       "The task list changed. Review the project before trying again.",
       ""},
      {{current}, 422, one, ""},
      {{"W/\"" + current + "\""}, 422, one, ""},
      {{"\"" + current + "\", \"x\""}, 422, one, ""},
      {{"\"" + current + "\"", "\"" + current + "\""}, 422, one, ""},
      {{"\"a\\b\""}, 422, one, ""},
      {{"\"\""}, 422, one, ""},
  };
  for (const row& r : rows) {
    // The first row has no header lines, and front() on an empty vector is undefined, so that row
    // needs a label of its own.
    SCOPED_TRACE(r.Lines.empty() ? "<none>" : r.Lines.front());
    Request req;
    req.Method = "PATCH";
    // Every entry becomes a separate If-Match header. That makes the row with two equal lines a
    // repeated header, a different case from the comma-separated list in a single line, though
    // both must be refused.
    for (const std::string& line : r.Lines) {
      req.Headers.push_back({"If-Match", line});
    }
    internal::checked<application::OperationContext> got =
        internal::projectOperation(engine_.server(), req,
                                   "req_00000000000000aa");
    if (r.Status == 0) {
      // ASSERT leaves the test when the wrong alternative is held; with EXPECT the std::get below
      // would throw instead of reporting the row.
      ASSERT_TRUE(std::holds_alternative<application::OperationContext>(got));
      const auto& c = std::get<application::OperationContext>(got);
      EXPECT_EQ(c.expectedProjectRevision(), r.Revision);
      EXPECT_EQ(c.Source(), "api");
      EXPECT_EQ(c.OperationID(), "req_00000000000000aa");
    } else {
      ASSERT_TRUE(std::holds_alternative<httpError>(got));
      const httpError& e = std::get<httpError>(got);
      EXPECT_EQ(e.Status, r.Status);
      EXPECT_EQ(e.Message, r.Message);
      EXPECT_EQ(detailsOf(e), "{}");
    }
  }
}

TEST_F(ProjectRoutes, MutationFailureTable) {
  application::Outcome fields = outcomeOf(MutationStatus::kInvalid, {"x"});
  // The title is added before area_id, yet the expected details list area_id first. Within one
  // field the messages keep their given order, so "b" stays ahead of "a".
  fields.FieldErrors["title"] = {"b", "a"};
  fields.FieldErrors["area_id"] = {"c"};
  // Starts with the prefix that storeUnavailable looks for, followed by more text, so the lock
  // timeout row expects the whole message back instead of the general one.
  const std::string lock = "lock timeout after 5s: held by pid 7";
  struct row {
    std::string Name;
    std::string ID;
    application::Outcome Outcome;
    int Status;
    std::string Code;
    std::string Message;
    std::string Details;
  };
  // A row pairs one outcome with the full error it must become. kUnavailable appears twice with
  // different results: a "this build cannot" text among the errors gives 501 with the first error
  // as message, while a lock timeout gives 503 with its own text. A conflict repeats the command's
  // text if there is one and otherwise uses the general sentence. The id in the details is null
  // when the ID passed in is empty, as for a create. A status without its own mapping, here
  // kSyncDetached, ends as a general 503 that does not show the "x".
  const std::vector<row> rows = {
      {"stale", kGarden, outcomeOf(MutationStatus::kStale), 412,
       "stale_revision",
       "The task list changed. Review the project before trying again.", "{}"},
      {"field errors sorted by name", kGarden, fields, 422, "validation_failed",
       "One or more fields are invalid.",
       R"({"fields":{"area_id":["c"],"title":["b","a"]}})"},
      {"invalid without fields", kGarden,
       outcomeOf(MutationStatus::kInvalid, {"title cannot be blank"}), 422,
       "validation_failed", "One or more fields are invalid.", "{}"},
      {"conflict keeps the command's text", kGarden,
       outcomeOf(MutationStatus::kConflict,
                 {"decide proposed tasks before archiving the project"}),
       409, "conflict", "decide proposed tasks before archiving the project",
       R"({"id":"000000a1"})"},
      {"conflict of a create has a null id", "",
       outcomeOf(MutationStatus::kConflict), 409, "conflict",
       "The requested change conflicts with the current task.",
       R"({"id":null})"},
      {"not found", kGarden, outcomeOf(MutationStatus::kNotFound), 404,
       "not_found", "No project with that id.", R"({"id":"000000a1"})"},
      {"cycle is a refusal, not an outage", kGarden,
       outcomeOf(MutationStatus::kCycle), 409, "cycle",
       "A task cannot be moved under itself or a descendant.", "{}"},
      {"too deep names the configured depth", kGarden,
       outcomeOf(MutationStatus::kTooDeep), 409, "too_deep",
       "Nesting the task would exceed the maximum depth.",
       R"({"max_depth":4})"},
      {"missing capability", kGarden,
       outcomeOf(MutationStatus::kUnavailable,
                 {"first",
                  "this build cannot create a project — the store "
                  "does not implement it yet"}),
       501, "not_implemented", "first", "{}"},
      {"store invalid", kGarden, outcomeOf(MutationStatus::kStoreInvalid), 503,
       "store_invalid", "The task list failed structural validation.", "{}"},
      {"unsupported schema", kGarden,
       outcomeOf(MutationStatus::kUnsupportedSchema), 503,
       "unsupported_schema_version",
       "The task store declares a schema version this build does not "
       "implement.",
       R"({"supported_version":2})"},
      {"lock timeout", kGarden, outcomeOf(MutationStatus::kUnavailable, {lock}),
       503, "unavailable", lock, "{}"},
      {"unknown status", kGarden,
       outcomeOf(MutationStatus::kSyncDetached, {"x"}), 503, "unavailable",
       "The task store is unavailable; retry.", "{}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::optional<httpError> e =
        internal::projectMutationFailure(engine_.server(), r.ID, r.Outcome);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Status, r.Status);
    EXPECT_EQ(e->Code, r.Code);
    EXPECT_EQ(e->Message, r.Message);
    EXPECT_EQ(detailsOf(*e), r.Details);
    EXPECT_TRUE(e->Headers.empty());
  }
  // The status decides before the error texts do: both successful statuses give no failure even
  // though the outcome carries a text that would mean 501 under kUnavailable.
  for (MutationStatus fine : {MutationStatus::kOK, MutationStatus::kNoChange}) {
    EXPECT_FALSE(
        internal::projectMutationFailure(
            engine_.server(), kGarden, outcomeOf(fine, {"this build cannot x"}))
            .has_value());
  }
  // The lock text is passed along with kNotFound on purpose, to show that a missing project gets
  // its fixed message whatever the read reported. Only the kUnavailable call below repeats that
  // text.
  const httpError missing =
      internal::projectReadFailure(application::ReadStatus::kNotFound, lock);
  EXPECT_EQ(missing.Status, 404);
  EXPECT_EQ(missing.Message, "No project with that id.");
  EXPECT_EQ(
      internal::projectReadFailure(application::ReadStatus::kUnavailable, lock)
          .Message,
      lock);
}

TEST(ProjectViews, ClosedFallbacks) {
  // Sets both kinds of fields: identity, parent, line and body, which must survive closing, and
  // counts, next markers and task ids, which must be cleared. A fallback that merely copied the
  // view would fail on the second group.
  taskquery::ProjectView before;
  before.ID = kGarden;
  before.Title = "Garden";
  before.ParentID = kRoot;
  before.HasParentID = true;
  before.Kind = "project";
  before.Line = 4;
  before.OpenCount = 2;
  before.NextCount = 1;
  before.HasNextDate = true;
  before.HasNextAt = true;
  before.TaskIDs = {"0000000a"};
  before.HeldCount = 1;
  before.Body = "notes";
  before.HasBody = true;

  // This outcome has no project summary, so the view must be derived from the earlier one alone.
  application::Outcome plain = outcomeOf(MutationStatus::kOK);
  const taskquery::ProjectView done =
      internal::completedProjectView(before, plain);
  EXPECT_EQ(done.ID, kGarden);
  EXPECT_EQ(done.Title, "Garden");
  EXPECT_EQ(done.ParentID, kRoot);
  EXPECT_EQ(done.Line, 4);
  EXPECT_EQ(done.Body, "notes");
  EXPECT_EQ(done.OpenCount + done.NextCount + done.HeldCount, 0);
  EXPECT_FALSE(done.HasNextDate || done.HasNextTime || done.HasNextAt);
  EXPECT_TRUE(done.TaskIDs.empty());
  EXPECT_FALSE(done.Stuck);
  EXPECT_EQ(done.State, "DONE");
  // With no summary there is no closing date to report, so the flag stays false while the state is
  // already DONE.
  EXPECT_FALSE(done.HasClosed);

  application::Outcome summarised = outcomeOf(MutationStatus::kOK);
  summarised.Project = std::make_shared<application::ProjectSummary>();
  summarised.Project->ClosedAt = "2024-03-10";
  // Only Kind changes in the earlier view. The dropped area is expected to be Stuck, whereas the
  // completed project above was not.
  before.Kind = "area";
  const taskquery::ProjectView dropped =
      internal::droppedProjectView(before, summarised);
  EXPECT_EQ(dropped.State, "CANCELLED");
  EXPECT_TRUE(dropped.HasClosed);
  EXPECT_EQ(dropped.Closed, "2024-03-10");
  EXPECT_TRUE(dropped.Stuck);
  // A state given by the summary wins over the default of the function called: the same drop gave
  // CANCELLED while the summary's State was unset and gives DONE now.
  summarised.Project->State = "DONE";
  EXPECT_EQ(internal::droppedProjectView(before, summarised).State, "DONE");
}

TEST_F(ProjectRoutes, RefusalsOverTheBridge) {
  // Taken before a rename that must succeed. This makes it a revision the store really had, and
  // the 412 row below depends on it being out of date.
  const std::string older = storeRevision();
  ASSERT_EQ(
      engine_.Request("PATCH", path(kEmpty), "", R"({"title":"Empty too"})")
          .Status,
      200);
  // Read after the rename and then shared by all rows. It stays valid because none of the rows may
  // write; one accepted request would turn the later guarded rows into 412.
  const std::string current = storeRevision();
  const std::string blocked_message =
      "An area is ongoing; it isn't completed or cancelled. Finish or cancel "
      "its tasks, archive it once they're done, or remove it when it's empty.";
  // An empty IfMatch sends the request unguarded. An empty Message or Details is not compared,
  // which the row for removing a filled project uses for its message.
  struct row {
    std::string Name;
    std::string Method;
    std::string Path;
    std::string IfMatch;
    std::string Body;
    int Status;
    std::string Message;
    std::string Details;
  };
  // Some rows hold two problems or a near miss to pin down which answer wins. A bad kind is
  // reported without the unknown member x beside it, while unknown members alone are listed in
  // body order, b before a. The title " garden " clashes with Garden, so titles are compared
  // trimmed and without regard to case, and the message quotes the trimmed text. "000000E1" is
  // refused although its lower-case form is the area Work. An id that names no section answers 404
  // with empty details, unlike the not-found row of the mutation table.
  const std::vector<row> rows = {
      {"wildcard", "PATCH", path(kGarden), "*", R"({"title":"New"})", 428,
       "Use a store revision to guard a project write. A wildcard cannot "
       "protect the project contents.",
       "{}"},
      {"older store revision", "PATCH", path(kGarden), older,
       R"({"title":"New"})", 412,
       "The task list changed. Review the project before trying again.", "{}"},
      {"the Inbox", "POST", path(kInbox, "/complete"), current, "", 409,
       "The Inbox is where unfiled captures land; it cannot be renamed, "
       "moved, removed, closed, or archived.",
       R"({"id":"000000f1","kind":"inbox"})"},
      {"the Projects heading", "PATCH", path(kRoot), "", R"({"title":"P"})",
       409,
       "The Projects heading holds every project; it cannot be renamed, "
       "moved, removed, closed, or archived.",
       R"({"id":"000000f2","kind":"projects_root"})"},
      {"completing an area", "POST", path(kWork, "/complete"), "", "", 409,
       blocked_message, R"({"id":"000000e1","kind":"area"})"},
      {"dropping an area", "POST", path(kWork, "/drop"), "", "", 409,
       blocked_message, R"({"id":"000000e1","kind":"area"})"},
      {"open work", "POST", path(kGarden, "/archive"), current, "", 409,
       "The project still has open tasks; retry with force=true to archive "
       "them.",
       R"({"open_count":2,"held_count":0})"},
      {"a body on an action", "POST", path(kGarden, "/complete"), "", "{}", 400,
       "Project action requests do not accept a body.", "{}"},
      {"a body on archive", "POST", path(kGarden, "/archive?force=true"), "",
       R"({"force":true})", 400,
       "Project action requests do not accept a body.", "{}"},
      {"a body on remove", "DELETE", path(kEmpty), "", "{}", 400,
       "Project removal requests do not accept a body.", "{}"},
      {"force not a boolean", "POST", path(kGarden, "/archive?force=1"), "", "",
       422, "One or more fields are invalid.",
       R"({"fields":{"force":["must be true or false"]}})"},
      {"a query on rename", "PATCH", path(kGarden, "?x=1"), "",
       R"({"title":"New"})", 422, "One or more fields are invalid.",
       R"({"fields":{"query":["unknown query field x"]}})"},
      {"unknown section", "PATCH", path("0000dead"), "", R"({"title":"New"})",
       404, "No project with that id.", "{}"},
      {"removing a project that holds tasks", "DELETE", path(kGarden), "", "",
       409, "", R"({"id":"000000a1"})"},
      {"a kind and an unknown member", "POST", "/api/v1/projects", "",
       R"({"title":"A","kind":"list","x":1})", 422,
       "One or more fields are invalid.",
       R"({"fields":{"kind":["must be project or area"]}})"},
      {"unknown members in body order", "POST", "/api/v1/projects", "",
       R"({"b":1,"title":"A","a":2})", 422, "One or more fields are invalid.",
       R"({"fields":{"unknown":["unknown request field b","unknown request field a"]}})"},
      {"no title", "POST", "/api/v1/projects", "", R"({"kind":"area"})", 422,
       "One or more fields are invalid.",
       R"({"fields":{"title":["is required"]}})"},
      {"a blank title", "PATCH", path(kGarden), "", R"({"title":" \t"})", 422,
       "One or more fields are invalid.",
       R"({"fields":{"title":["must be non-empty text"]}})"},
      {"a title that is not text", "POST", "/api/v1/projects", "",
       R"({"title":null})", 422, "One or more fields are invalid.",
       R"({"fields":{"title":["must be non-empty text"]}})"},
      {"an upper-case area id", "POST", "/api/v1/projects", "",
       R"({"title":"A","area_id":"000000E1"})", 422,
       "One or more fields are invalid.",
       R"({"fields":{"area_id":["must be an area id or null"]}})"},
      {"an area inside an area", "POST", "/api/v1/projects", "",
       R"({"title":"A","kind":"area","area_id":"000000e1"})", 422,
       "One or more fields are invalid.",
       R"({"fields":{"area_id":["an area is top-level; area_id is for a project"]}})"},
      {"an area id that names a project", "POST", "/api/v1/projects", "",
       R"({"title":"A","area_id":"000000a1"})", 422,
       "One or more fields are invalid.",
       R"({"fields":{"area_id":["\"Garden\" is not an area"]}})"},
      {"a title taken", "POST", "/api/v1/projects", "",
       R"({"title":" garden "})", 422, "One or more fields are invalid.",
       R"({"fields":{"title":["a project or area named \"garden\" already exists"]}})"},
      {"a body that is no object", "POST", "/api/v1/projects", "", "[1]", 400,
       "The request body must be a JSON object.", "{}"},
  };
  // Measured after the setup rename, which is a write itself, so that the final comparison covers
  // the refused requests alone.
  const int undo = engine_.UndoDepth();
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request(r.Method, r.Path, r.IfMatch, r.Body); });
    EXPECT_EQ(got.Status, r.Status) << got.Body;
    if (!r.Message.empty()) {
      EXPECT_EQ(error(got, "message"), r.Message);
    }
    if (!r.Details.empty()) {
      EXPECT_EQ(details(got), r.Details);
    }
  }
  EXPECT_EQ(engine_.UndoDepth(), undo);

  // A library that fails its checks refuses before anything is tried.
  engine_.Library().Write("tasks.jsonl",
                          library() + Task("0000000a", kInbox, "TODO", "Twin"));
  // Twin reuses the id 0000000a that Dig already has. The rename itself is unguarded and names an
  // existing project, so the state of the library is what causes the 503.
  const LineReply invalid = engine_.ExpectUnchanged([&] {
    return engine_.Request("PATCH", path(kGarden), "", R"({"title":"New"})");
  });
  EXPECT_EQ(invalid.Status, 503);
  EXPECT_EQ(error(invalid, "code"), "store_invalid");
}

// The steps build on each other and must keep their order: the id from the first create is renamed
// and finally removed, and Garden is completed and reopened before it is archived.
TEST_F(ProjectRoutes, LifecycleAnswersTheSectionAfterTheWrite) {
  // Create: a project, an area, and a project inside the area.
  const LineReply made =
      engine_.Request("POST", "/api/v1/projects", "", R"({"title":" Home "})");
  // The later steps need the id from this reply, so a failed create ends the test here and prints
  // the body.
  ASSERT_EQ(made.Status, 201) << made.Body;
  const std::string home = TextAt(made.JSON, {"data", "id"});
  EXPECT_EQ(TextAt(made.JSON, {"data", "title"}), "Home");
  EXPECT_EQ(TextAt(made.JSON, {"data", "kind"}), "project");
  EXPECT_EQ(TextAt(made.JSON, {"data", "parent_id"}), kRoot);
  // The tag is the revision after the write, not before it. A client can therefore use it directly
  // as the guard of its next write, as the request for the area does.
  EXPECT_EQ(made.ETag, TextAt(made.JSON, {"meta", "store_revision"}));
  EXPECT_EQ(made.ETag, storeRevision());

  const LineReply area =
      engine_.Request("POST", "/api/v1/projects", made.ETag,
                      R"({"title":"Errands","kind":"area","area_id":null})");
  ASSERT_EQ(area.Status, 201) << area.Body;
  EXPECT_EQ(TextAt(area.JSON, {"data", "kind"}), "area");
  // An area has no parent, and the member must be present with a JSON null. The project created
  // without an area got the Projects heading as its parent instead.
  EXPECT_EQ(testing::At(area.JSON, {"data", "parent_id"})->Kind,
            json::ValueKind::kNull);
  const LineReply inside = engine_.Request(
      "POST", "/api/v1/projects", "",
      R"({"title":"Shop","area_id":")" + std::string(kWork) + "\"}");
  ASSERT_EQ(inside.Status, 201) << inside.Body;
  EXPECT_EQ(TextAt(inside.JSON, {"data", "parent_id"}), kWork);
  EXPECT_EQ(TextAt(inside.JSON, {"data", "kind"}), "project");

  // Rename, guarded by the current store revision.
  const LineReply renamed = engine_.Request(
      "PATCH", path(home), storeRevision(), R"({"title":"  House "})");
  ASSERT_EQ(renamed.Status, 200) << renamed.Body;
  EXPECT_EQ(TextAt(renamed.JSON, {"data", "title"}), "House");
  EXPECT_EQ(renamed.ETag, storeRevision());

  // Complete, reopen and drop the project that holds tasks.
  const LineReply done =
      engine_.Request("POST", path(kGarden, "/complete"), storeRevision());
  ASSERT_EQ(done.Status, 200) << done.Body;
  EXPECT_EQ(TextAt(done.JSON, {"data", "state"}), "DONE");
  // The date is a constant, so this step relies on the engine running with a fixed day. It is the
  // same day the view test uses for its summary.
  EXPECT_EQ(TextAt(done.JSON, {"data", "closed"}), "2024-03-10");
  EXPECT_EQ(TextAt(done.JSON, {"data", "open_count"}), "0");
  const LineReply reopened = engine_.Request("POST", path(kGarden, "/reopen"));
  ASSERT_EQ(reopened.Status, 200) << reopened.Body;
  // Reopening must write state and closed as explicit nulls; leaving the members out would not
  // satisfy these checks.
  EXPECT_EQ(testing::At(reopened.JSON, {"data", "state"})->Kind,
            json::ValueKind::kNull);
  EXPECT_EQ(testing::At(reopened.JSON, {"data", "closed"})->Kind,
            json::ValueKind::kNull);
  const LineReply dropped = engine_.Request("POST", path(kEmpty, "/drop"));
  ASSERT_EQ(dropped.Status, 200) << dropped.Body;
  EXPECT_EQ(TextAt(dropped.JSON, {"data", "state"}), "CANCELLED");

  // Reopening the Inbox passes the target check.
  EXPECT_NE(engine_.Request("POST", path(kInbox, "/reopen")).Status, 409);

  // Archive with force moves the project and its tasks.
  const LineReply archived =
      engine_.Request("POST", path(kGarden, "/archive?force=true"));
  ASSERT_EQ(archived.Status, 200) << archived.Body;
  EXPECT_EQ(TextAt(archived.JSON, {"data", "id"}), kGarden);
  const json::Decoded* moved =
      testing::At(archived.JSON, {"data", "moved_ids"});
  ASSERT_NE(moved, nullptr);
  // The count and the list must agree. Numbers are compared as text here because TextAt returns
  // the member as a string.
  EXPECT_EQ(TextAt(archived.JSON, {"data", "archived"}),
            std::to_string(moved->List.size()));
  // At least the project itself and its tasks Dig and Sow. The bound is open upwards, so further
  // ids in the list do not break the test.
  EXPECT_GE(moved->List.size(), 3u);
  EXPECT_EQ(archived.ETag, storeRevision());
  // The archived project has left the live list, so its old address no longer finds it.
  EXPECT_EQ(engine_.Request("GET", path(kGarden)).Status, 404);

  // Removing an empty project answers 204 without a body or tag.
  const LineReply removed = engine_.Request("DELETE", path(home));
  EXPECT_EQ(removed.Status, 204) << removed.Body;
  EXPECT_EQ(removed.Body, "");
  EXPECT_EQ(removed.ETag, "");
  // Looks for "House" because the project created as "Home" was renamed earlier in this test.
  EXPECT_EQ(projectsTitled("House"), 0);
}

TEST_F(ProjectRoutes, AnswersFromTheWritesOwnReadBack) {
  // The snapshot has to be taken while the file is still intact, since the test damages it before
  // asking for an answer.
  absl::StatusOr<store::CheckedRead> read =
      engine_.Library().Store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok()) << read.status();
  application::Outcome ok = outcomeOf(MutationStatus::kOK);
  // Imitates what a successful write hands over: its snapshot and the matching revision.
  // projectFromOutcome needs both, as the checks below show.
  ok.ReadSnapshot = read->Snapshot;
  ok.StoreRevision = read->StoreRevision;
  // No file is read again: the read-back alone answers.
  engine_.Library().Write("tasks.jsonl", "damaged\n");
  std::optional<std::pair<std::string, taskquery::ProjectView>> found =
      internal::projectFromOutcome(engine_.server(), kGarden, ok);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, read->StoreRevision);
  EXPECT_EQ(found->second.Title, "Garden");
  EXPECT_EQ(found->second.OpenCount, 2);
  // The Inbox refuses to be completed, but its view can still be found in the snapshot like that
  // of a project.
  found = internal::projectFromOutcome(engine_.server(), kInbox, ok);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->second.ID, kInbox);
  EXPECT_FALSE(internal::projectFromOutcome(engine_.server(), "0000dead", ok));
  // The snapshot is still set, but without a revision there is nothing to tag the answer with, so
  // no view may be returned.
  ok.StoreRevision.clear();
  EXPECT_FALSE(internal::projectFromOutcome(engine_.server(), kGarden, ok));

  // A section the write took out of the live file is answered by the
  // fallback with the revision of a fresh read; an unreadable library is
  // refused.
  engine_.Library().Write("tasks.jsonl", library());
  internal::checked<application::OperationContext> context =
      internal::operationContext(engine_.server(), "req_00000000000000aa");
  ASSERT_TRUE(std::holds_alternative<application::OperationContext>(context));
  // The id and state make this view easy to recognise in the body, which proves that the answer
  // came from the fallback, as no section in the library has this id.
  const auto fallback = [] {
    taskquery::ProjectView gone;
    gone.ID = "0000dead";
    gone.State = "DONE";
    return gone;
  };
  internal::routeResult r = internal::projectAfterMutation(
      engine_.server(), "0000dead",
      std::get<application::OperationContext>(context), fallback);
  ASSERT_FALSE(r.Error.has_value());
  const std::string body = r.Body->Take();
  EXPECT_NE(body.find(R"("id":"0000dead")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("state":"DONE")"), std::string::npos) << body;
  // The raw header carries the quotes that storeRevision leaves out, so they are added for the
  // comparison.
  EXPECT_EQ(r.Headers.at("etag"), "\"" + storeRevision() + "\"");
  // The fallback is still at hand, yet a failed read must win over it: without a valid read there
  // is no revision that the answer could state.
  engine_.Library().Write("tasks.jsonl", "damaged\n");
  r = internal::projectAfterMutation(
      engine_.server(), kGarden,
      std::get<application::OperationContext>(context), fallback);
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(std::get<httpError>(*r.Error).Status, 503);
}

TEST(ProjectRoutesLoopback, ConcurrentWritesFromOneRevision) {
  WriteEngine engine(library());
  // Must run before the race, because the clients connect to the engine's port.
  engine.Serve();
  const auto revision = [&] {
    return TextAt(engine.Request("GET", "/api/v1/meta").JSON,
                  {"meta", "store_revision"});
  };
  // Sends one request per body, each from its own thread and connection, and returns the sorted
  // statuses together with the replies in the order of the bodies.
  const auto race = [&](std::string_view method, std::string_view target,
                        const std::string& if_match,
                        const std::vector<std::string>& bodies) {
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates. That is why no lock is needed.
    std::vector<testing::Reply> replies(bodies.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. Everything else is
      // captured by reference and outlives the threads, which are joined before race returns.
      threads.emplace_back([&, i] {
        testing::Client c(engine.Port());
        // Inside the lambda an ASSERT ends this thread's work only. The reply then keeps its
        // default value, and the failure is still recorded for the test.
        ASSERT_TRUE(c.Connected());
        ASSERT_TRUE(
            c.Send(engine.HTTPRequest(method, target, if_match, bodies[i])));
        std::optional<testing::Reply> r = c.Read();
        ASSERT_TRUE(r.has_value());
        replies[i] = *r;
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<int> statuses;
    for (const testing::Reply& r : replies) statuses.push_back(r.Status);
    // Either request may win, so sorting gives one expected list for both outcomes.
    std::sort(statuses.begin(), statuses.end());
    return std::make_pair(statuses, replies);
  };

  int undo = engine.UndoDepth();
  // Both renames carry the same revision. The first one to be applied changes it, so the other
  // must get 412 even though its guard was current when it was sent.
  auto [renames, renamed] =
      race("PATCH", path(kGarden), "\"" + revision() + "\"",
           {R"({"title":"One"})", R"({"title":"Two"})"});
  EXPECT_EQ(renames, (std::vector<int>{200, 412}));
  for (const testing::Reply& r : renamed) {
    if (r.Status == 412) {
      EXPECT_EQ(TextAt(*json::Decode(r.Body), {"error", "message"}),
                "The task list changed. Review the project before trying "
                "again.");
      EXPECT_EQ(r.Get("ETag"), "");
    }
  }
  // Two requests but one write: the losing rename must not add an undo step.
  EXPECT_EQ(engine.UndoDepth(), undo + 1);

  undo = engine.UndoDepth();
  // These creates are unguarded, so no revision can stop the second one. It has to meet the title
  // check after the first is stored, which is why the loser gets 422 and not 412.
  auto [creates, created] =
      race("POST", "/api/v1/projects", "",
           {R"({"title":"Home"})", R"({"title":"Home"})"});
  EXPECT_EQ(creates, (std::vector<int>{201, 422}));
  for (const testing::Reply& r : created) {
    if (r.Status == 201) {
      const std::string id = TextAt(*json::Decode(r.Body), {"data", "id"});
      EXPECT_EQ(r.Get("Location"), path(id));
      // Reading the revision this late still matches the winner's tag, because the refused create
      // wrote nothing after it.
      EXPECT_EQ(r.Get("ETag"), "\"" + revision() + "\"");
    } else {
      EXPECT_EQ(
          Compact(testing::At(*json::Decode(r.Body),
                              {"error", "details", "fields"})),
          R"({"title":["a project or area named \"Home\" already exists"]})");
    }
  }
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
  // Counts titles in the file itself, so a duplicate would be noticed even if the replies looked
  // right. The search text has no space after the colon and depends on the store writing its lines
  // that way.
  std::ifstream in(engine.Library().Path("tasks.jsonl"));
  std::string line;
  int homes = 0;
  while (std::getline(in, line)) {
    if (line.find("\"title\":\"Home\"") != std::string::npos) ++homes;
  }
  EXPECT_EQ(homes, 1);
}

}  // namespace
}  // namespace zorvil::api
