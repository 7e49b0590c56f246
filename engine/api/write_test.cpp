/*
 * Checks the shared write helpers one by one against a WriteEngine, whose server works on a small
 * library, or against a server with a made-up reader. Refusals are tested by building an outcome
 * by hand, passing it to mutationFailure and rendering the error as JSON, because the details are
 * written only then. The other tests cover the success envelope, the If-Match forms, the operation
 * context and the choice between a write's read-back and a fresh read. The store tests overwrite
 * the library file between steps, so their statements depend on their order.
 */
#include "api/write.h"

#include <string>
#include <vector>

#include "api/reads.h"
#include "api/test_app.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using internal::failureFlags;
using internal::httpError;
using store::MutationStatus;
using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::TextAt;
using testing::WriteEngine;

// Two open tasks side by side in one section. The tests below rely on the ids 0000000a and
// 0000000b being live and on 0000dead being absent.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "TODO", "Dig") +
         Task("0000000b", "000000f1", "TODO", "Sow");
}

// The error as a client reads it.
json::Decoded rendered(const httpError& e) {
  const internal::errorAnswer a = internal::errorResponse(e, "req_1");
  absl::StatusOr<json::Decoded> d = json::Decode(a.Body);
  EXPECT_TRUE(d.ok()) << a.Body;
  // After a failed decode the test is already marked as failed; the empty value lets it run on
  // without dereferencing an error status.
  return d.ok() ? *d : json::Decoded{};
}

// Sets only the status and the errors. Tests that need counts or a read-back fill them in on the
// returned outcome.
application::Outcome outcomeOf(MutationStatus status,
                               std::vector<std::string> errors = {}) {
  store::MutationResult r;
  r.Status = status;
  r.Errors = std::move(errors);
  return application::Outcome(std::move(r));
}

// One row for each way a refusal is mapped, with the flags that steer it. The expected text shows
// whether the outcome's own error or the table message is used.
TEST(MutationFailure, StatusAndFlagsTable) {
  WriteEngine engine(library());
  // The rows keep pointers to reserved and held, so both must be declared before the rows and
  // outlive them.
  application::DelegationSummary reserved;
  reserved.ReservedFor = "agent:codex";
  application::DelegationSummary held;
  held.Holder = "agent:claude";
  held.At = "2024-03-10T12:00:00Z";
  // The counts sit in the summary and not in the errors, so this outcome is finished here rather
  // than inside its row.
  application::Outcome descendants = outcomeOf(MutationStatus::kConflict);
  descendants.Summary.Descendants = 3;
  descendants.Summary.OpenDescendants = 2;

  struct row {
    std::string Name;
    application::Outcome Outcome;
    failureFlags Flags;
    int Status;
    std::string Code;
    std::string Message;
    std::string Details;
  };
  // A lock timeout is passed on word for word, while another text such as "disk" gives way to the
  // general message. The two unavailable rows hold that difference.
  const std::string lock = "lock timeout after 5s: held by pid 7";
  // Some rows differ in one point only. kInvalid shows its first error only with the flag set and
  // the text not empty, and kNotFound blames the parent only when ParentID is given. The max_depth
  // of 4 comes from the engine's options, so a change there changes that row.
  const std::vector<row> rows = {
      {"cycle",
       outcomeOf(MutationStatus::kCycle, {"x"}),
       {},
       409,
       "cycle",
       "A task cannot be moved under itself or a descendant.",
       "{}"},
      {"invalid keeps the first error when asked",
       outcomeOf(MutationStatus::kInvalid, {"note cannot be empty", "b"}),
       {.FirstErrorAsMessage = true},
       422,
       "validation_failed",
       "note cannot be empty",
       "{}"},
      {"invalid without the flag",
       outcomeOf(MutationStatus::kInvalid, {"x"}),
       {},
       422,
       "validation_failed",
       "One or more fields are invalid.",
       "{}"},
      {"invalid with an empty first error",
       outcomeOf(MutationStatus::kInvalid, {""}),
       {.FirstErrorAsMessage = true},
       422,
       "validation_failed",
       "One or more fields are invalid.",
       "{}"},
      {"reserved delegation",
       outcomeOf(MutationStatus::kConflict, {"reserved for codex"}),
       {.Delegation = &reserved},
       409,
       "conflict",
       "reserved for codex",
       R"({"reserved_for":"agent:codex"})"},
      {"held delegation with a blank text",
       outcomeOf(MutationStatus::kConflict, {"  "}),
       {.Delegation = &held},
       409,
       "conflict",
       "The requested change conflicts with the current task.",
       R"({"holder":"agent:claude","at":"2024-03-10T12:00:00Z"})"},
      {"descendants",
       descendants,
       {},
       409,
       "conflict",
       "The task has descendants; retry with cascade=true to delete them.",
       R"({"descendants":3,"open_descendants":2})"},
      {"plain conflict",
       outcomeOf(MutationStatus::kConflict, {"why"}),
       {},
       409,
       "conflict",
       "The requested change conflicts with the current task.",
       "{}"},
      {"too deep",
       outcomeOf(MutationStatus::kTooDeep),
       {},
       409,
       "too_deep",
       "Nesting the task would exceed the maximum depth.",
       R"({"max_depth":4})"},
      {"missing parent",
       outcomeOf(MutationStatus::kNotFound),
       {.ParentID = "0000dead"},
       404,
       "not_found",
       "parent_id does not identify a live task.",
       R"({"parent_id":"0000dead"})"},
      {"missing task",
       outcomeOf(MutationStatus::kNotFound),
       {.TaskID = "0000000a"},
       404,
       "not_found",
       "No task with that id.",
       "{}"},
      {"store invalid",
       outcomeOf(MutationStatus::kStoreInvalid),
       {},
       503,
       "store_invalid",
       "The task list failed structural validation.",
       "{}"},
      {"unsupported schema",
       outcomeOf(MutationStatus::kUnsupportedSchema),
       {},
       503,
       "unsupported_schema_version",
       "The task store declares a schema version this build does not "
       "implement.",
       R"({"supported_version":2})"},
      {"lock timeout",
       outcomeOf(MutationStatus::kUnavailable, {lock}),
       {},
       503,
       "unavailable",
       lock,
       "{}"},
      {"other unavailable",
       outcomeOf(MutationStatus::kUnavailable, {"disk"}),
       {},
       503,
       "unavailable",
       "The task store is unavailable; retry.",
       "{}"},
      {"status the frame does not know",
       outcomeOf(MutationStatus::kSyncDetached, {lock}),
       {},
       503,
       "unavailable",
       lock,
       "{}"},
      {"a missing operation wins over any status",
       outcomeOf(MutationStatus::kCycle,
                 {"first", "this build cannot undo — not yet"}),
       {},
       501,
       "not_implemented",
       "first",
       "{}"},
      {"stale without a task",
       outcomeOf(MutationStatus::kStale),
       {},
       412,
       "stale_revision",
       "The task changed after it was loaded.",
       "{}"},
      {"stale move of a task that is gone",
       outcomeOf(MutationStatus::kStale),
       {.TaskID = "0000dead", .Moving = true},
       412,
       "stale_revision",
       "The task list changed. Review the order before moving this task.",
       "{}"},
  };
  for (const row& r : rows) {
    // Names the row in a failure message, since every row fails on the same lines.
    SCOPED_TRACE(r.Name);
    std::optional<httpError> e =
        internal::mutationFailure(engine.server(), r.Flags, r.Outcome);
    // Must be an ASSERT: the lines below dereference e.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Status, r.Status);
    EXPECT_EQ(e->Code, r.Code);
    EXPECT_EQ(e->Message, r.Message);
    // Details may hold writers that run late, so they are compared as rendered. An error without
    // details renders as "{}".
    EXPECT_EQ(Compact(testing::At(rendered(*e), {"error", "details"})),
              r.Details);
    // An etag is set only for a stale refusal that finds its task. Of the two stale rows one names
    // no task and the other a task that does not exist.
    EXPECT_TRUE(e->Headers.empty());
  }
  // The text would mean not_implemented under a refused status. It is ignored here because
  // mutationFailure returns on OK() before it reads the errors.
  for (MutationStatus fine : {MutationStatus::kOK, MutationStatus::kNoChange}) {
    EXPECT_FALSE(
        internal::mutationFailure(engine.server(), {},
                                  outcomeOf(fine, {"this build cannot x"}))
            .has_value());
  }
}

// The counterpart of the stale rows above: here the task is still live, so the refusal brings its
// tag and its current state.
TEST(MutationFailure, StaleRefusalCarriesTheCurrentTask) {
  WriteEngine engine(library());
  const std::string revision = engine.Revision("0000000a");
  // Without this check an empty revision could match an equally empty one further down.
  ASSERT_FALSE(revision.empty());
  // Moving changes the message alone; tag and details have to be the same both times.
  for (bool moving : {false, true}) {
    const std::optional<httpError> e = internal::mutationFailure(
        engine.server(), {.TaskID = "0000000a", .Moving = moving},
        outcomeOf(MutationStatus::kStale));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Status, 412);
    EXPECT_EQ(e->Message,
              moving ? "The task list changed. Review the order before "
                       "moving this task."
                     : "The task changed after it was loaded.");
    // The header carries the revision in quotes, the body without them.
    EXPECT_EQ(e->Headers.at("etag"), "\"" + revision + "\"");
    // Rendered after mutationFailure has returned, so this also checks that the details keep the
    // read they point into alive.
    const json::Decoded d = rendered(*e);
    EXPECT_EQ(TextAt(d, {"error", "details", "current", "id"}), "0000000a");
    EXPECT_EQ(TextAt(d, {"error", "details", "current", "revision"}), revision);
  }
}

TEST(MutationFailure, DelegationConflictMessage) {
  EXPECT_EQ(internal::delegationConflictMessage("held by x"), "held by x");
  // White space alone counts as blank, and the table message takes its place.
  EXPECT_EQ(internal::delegationConflictMessage(" \t\n"),
            "The requested change conflicts with the current task.");
}

// The whole text is compared, so the order of the keys is fixed as well as their presence.
TEST(WriteSuccess, EffectsOnlyWhenThereAreAny) {
  struct row {
    std::string Name;
    bool Changed;
    // Filled by position in the rows: skipped steps, then the roll, then the touched ids.
    application::Effects Effects;
    std::string Want;
  };
  // The first row has no "effects" key at all, rather than an empty object. In the others, a part
  // that is not present leaves no key behind.
  const std::vector<row> rows = {
      {"no change",
       false,
       {},
       R"({"data":1,"meta":{"store_revision":"r","changed":false}})"},
      {"roll and touched",
       true,
       {{}, application::Roll{"2030-01-07", "2030-01-14"}, {"a", "b"}},
       R"({"data":1,"meta":{"store_revision":"r","changed":true,"effects":{"rolled":{"from":"2030-01-07","to":"2030-01-14"},"touched_ids":["a","b"]}}})"},
      {"skipped only",
       true,
       {{"s1"}, std::nullopt, {}},
       R"({"data":1,"meta":{"store_revision":"r","changed":true,"effects":{"skipped_steps":["s1"]}}})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    jsonout::Writer w;
    internal::writeSuccessWithEffects(
        w, [](jsonout::Writer& out) { out.Int(1); }, "r", r.Changed, r.Effects);
    EXPECT_EQ(w.Take(), r.Want);
  }
  jsonout::Writer w;
  // An empty revision has to come out as null, and "changed" may be true without any effects.
  internal::writeSuccessWithEffects(w, [](jsonout::Writer& out) { out.Null(); },
                                    "", true, {});
  EXPECT_EQ(w.Take(),
            R"({"data":null,"meta":{"store_revision":null,"changed":true}})");
}

TEST(PatchPrecondition, HeaderForms) {
  struct row {
    // nullopt sends no header at all, which is a different request from an empty value, though
    // both must give 428.
    std::optional<std::string> Header;
    int Status;        // 0: accepted
    std::string Want;  // the revision, or the message
  };
  const std::string malformed = "If-Match is not a well-formed task revision.";
  // Only a single strong tag in quotes or the wildcard is accepted. A weak tag, a bare word, a
  // list, a backslash inside and an empty pair of quotes are all malformed and give 422, not the
  // 428 of a missing header.
  const std::vector<row> rows = {
      {std::nullopt, 428, "This write requires an If-Match header."},
      {"", 428, "This write requires an If-Match header."},
      {"*", 0, ""},
      {" * ", 0, ""},
      {"\"v1.abc\"", 0, "v1.abc"},
      {"W/\"v1.abc\"", 422, malformed},
      {"v1.abc", 422, malformed},
      {"\"a\", \"b\"", 422, malformed},
      {"\"a\\b\"", 422, malformed},
      {"\"\"", 422, malformed},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Header.value_or("<absent>"));
    Request req;
    req.Method = "PATCH";
    if (r.Header) req.Headers.push_back({"If-Match", *r.Header});
    internal::checked<internal::patchCondition> got =
        internal::patchPrecondition(req);
    if (r.Status == 0) {
      ASSERT_TRUE(std::holds_alternative<internal::patchCondition>(got));
      const auto& c = std::get<internal::patchCondition>(got);
      // Among the accepted rows only the wildcards want an empty revision, so an empty Want stands
      // for the wildcard here.
      EXPECT_EQ(c.Wildcard, r.Want.empty());
      EXPECT_EQ(c.Revision, r.Want);
    } else {
      ASSERT_TRUE(std::holds_alternative<httpError>(got));
      EXPECT_EQ(std::get<httpError>(got).Status, r.Status);
      EXPECT_EQ(std::get<httpError>(got).Message, r.Want);
    }
  }
}

TEST(OperationContext, RequestIDSourceAndClock) {
  WriteEngine engine(library());
  internal::checked<application::OperationContext> got =
      internal::operationContext(engine.server(), " req_00000000000000aa ");
  // The id is sent with spaces around it and must come back without them.
  ASSERT_TRUE(std::holds_alternative<application::OperationContext>(got));
  const auto& c = std::get<application::OperationContext>(got);
  EXPECT_EQ(c.OperationID(), "req_00000000000000aa");
  EXPECT_EQ(c.Source(), "api");
  EXPECT_EQ(c.Actor(), "");
  ASSERT_TRUE(c.TemporalContext().has_value());
  // An exact time can be expected only because the engine's server runs on a fixed clock.
  EXPECT_EQ(c.TemporalContext()->Now, absl::FromUnixSeconds(1710072000));

  // Spaces alone trim to nothing, which NewOperationContext refuses; the route side answers that
  // with 503.
  internal::checked<application::OperationContext> blank =
      internal::operationContext(engine.server(), "  ");
  ASSERT_TRUE(std::holds_alternative<httpError>(blank));
  EXPECT_EQ(std::get<httpError>(blank).Status, 503);
}

TEST(StoreReadiness, DamagedLibraryRefusesAndReadBackIsUsed) {
  WriteEngine engine(library());
  EXPECT_FALSE(internal::ensureStoreReady(engine.server()).has_value());
  // The added line is valid JSON but not a complete task, so the read itself works and the library
  // is found invalid.
  engine.Library().Write("tasks.jsonl", library() + "{\"type\":\"task\"}\n");
  std::optional<httpError> e = internal::ensureStoreReady(engine.server());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Status, 503);
  EXPECT_EQ(e->Code, "store_invalid");

  // A committed write answers from its own read-back even when the files
  // can no longer be read soundly.
  engine.Library().Write("tasks.jsonl", library());
  application::Outcome ok = outcomeOf(MutationStatus::kOK);
  absl::StatusOr<store::CheckedRead> read =
      engine.Library().Store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok());
  ok.ReadSnapshot = read->Snapshot;
  ok.StoreRevision = read->StoreRevision;
  // Damaged only after the snapshot was taken. From here on, an answer with the task in it can
  // come only from the read-back.
  engine.Library().Write("tasks.jsonl", "damaged\n");
  internal::routeResult r =
      internal::taskWriteResponse(engine.server(), "0000000b", ok);
  ASSERT_FALSE(r.Error.has_value());
  EXPECT_EQ(r.Headers.at("etag").front(), '"');
  // Without the snapshot the left-over revision is not enough: taskWriteResponse reads the files
  // again and meets the damage.
  ok.ReadSnapshot = nullptr;
  r = internal::taskWriteResponse(engine.server(), "0000000b", ok);
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(std::get<httpError>(*r.Error).Status, 503);
}

// The readiness check reads as the reader does but builds no read model.
TEST(StoreReadiness, TheCheckerReadsWithoutAModel) {
  WriteEngine engine(library());
  const Options& o = engine.server().options();
  ASSERT_TRUE(o.Check);
  auto [checked, checked_status] = o.Check();
  // Both readers run on the same unchanged library, so their revisions can be compared.
  auto [read, read_status] = o.Read();
  ASSERT_TRUE(checked_status.ok() && read_status.ok());
  EXPECT_TRUE(checked.OK());
  EXPECT_EQ(checked.Queries, nullptr);
  EXPECT_NE(read.Queries, nullptr);
  EXPECT_EQ(checked.Revision, read.Revision);
  // A write that looks only at the task reads through the checker and
  // keeps its snapshot.
  ASSERT_NE(checked.Snapshot, nullptr);
  // For the full reader the snapshot is the very one its model holds, not a second copy.
  EXPECT_EQ(read.Snapshot, read.Queries->Snapshot());
  internal::checked<CheckedRead> got = internal::readSnapshot(engine.server());
  ASSERT_TRUE(std::holds_alternative<CheckedRead>(got));
  // Shows that readSnapshot went through the checker: the full reader would have brought a model.
  EXPECT_EQ(std::get<CheckedRead>(got).Queries, nullptr);
  ASSERT_NE(std::get<CheckedRead>(got).Snapshot, nullptr);
  // The snapshot alone is enough to look up a task.
  EXPECT_NE(internal::findInSource(*std::get<CheckedRead>(got).Snapshot,
                                   "0000000b", store::kSourceLive),
            nullptr);
}

// A reader that says "ok" but brings no read model stands for a store that
// cannot be read: the write is refused, never tried on nothing.
TEST(StoreReadiness, AReadWithoutAModelIsUnavailable) {
  Options o;
  o.App = testing::FakeApp();
  // Claims success yet leaves the model null, the case readWithModel exists for.
  o.Read = [] {
    CheckedRead r;
    r.Status = "ok";
    return std::make_pair(std::move(r), absl::OkStatus());
  };
  std::unique_ptr<Server> server = std::move(*New(std::move(o)));
  // The request holds only a pointer to the body, so the body must outlive the call to Handle.
  TextBody body(R"({"title":"x"})");
  Request r;
  r.Method = "PATCH";
  r.Target = "/api/v1/tasks/0000000a";
  // The headers are well formed on purpose: a bad If-Match would give 422 or 428 and hide the 503
  // under test.
  r.Headers = {{"Host", "127.0.0.1:4747"},
               {"Content-Type", "application/json"},
               {"If-Match", "\"v1.a\""}};
  r.Body = &body;
  EXPECT_EQ(server->Handle(r).Status, 503);
  // A stale refusal does not turn into a 503 when its extra read fails. It stays a 412 and merely
  // lacks the tag.
  const std::optional<httpError> stale = internal::mutationFailure(
      *server, {.TaskID = "0000000a"}, outcomeOf(MutationStatus::kStale));
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->Status, 412);
  EXPECT_TRUE(stale->Headers.empty());
}

}  // namespace
}  // namespace zorvil::api
