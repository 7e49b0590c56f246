/*
 * Runs the archive preview and sweep routes against small task libraries and checks the answers,
 * the stored files and the undo history. The usual path is to take a fingerprint from the preview,
 * send it back in a sweep and compare the state before and after. ArchiveSweep holds the engine
 * and the request helpers, and two derived fixtures swap in a blocked library or a clock that the
 * test moves. The last two tests do without the fixture: one asks a server whose store has no
 * sweep, the other passes hand-built results straight to archiveSweepFailure.
 */
#include "api/archive.h"

#include <atomic>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "api/test_app.h"
#include "api/test_write.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::At;
using testing::Compact;
using ::testing::HasSubstr;
using testing::LineReply;
using ::testing::Not;
using testing::Reply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kPreview[] = "/api/v1/archive-preview";
constexpr char kSweeps[] = "/api/v1/archive-sweeps";

// The closing date is fixed at 2024-03-01, and the previews below count such a task as ready to
// move.
std::string closed(std::string_view id, std::string_view parent,
                   std::string_view title) {
  return Task(id, parent, "DONE", title, R"(,"closed":"2024-03-01")");
}

// A shipped task with a done step under it, and one open task.
std::string sweepable() {
  // A preview of this library counts one root, 0000000a, and one descendant, 0000000b, which makes
  // two records. 0000000c stays out because it is open.
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         closed("0000000a", "000000f1", "Ship") +
         closed("0000000b", "0000000a", "Pack") +
         Task("0000000c", "000000f1", "TODO", "Write");
}

// The encoder adds the quotes and any escapes, so abc becomes {"fingerprint":"abc"} and a padded
// or odd value still gives a well-formed body.
std::string fingerprintBody(std::string_view fingerprint) {
  std::string body = "{\"fingerprint\":";
  json::EncodeString(body, fingerprint);
  return body + "}";
}

// Each test gets a fixture of its own, and with it a fresh engine, so a sweep in one test cannot
// empty the plan of another. Derived fixtures choose the library and the options through the
// constructor.
class ArchiveSweep : public ::testing::Test {
 protected:
  explicit ArchiveSweep(const std::string& live = sweepable(), Options o = {})
      : engine_(live, std::move(o)) {}

  LineReply preview() { return engine_.Request("GET", kPreview); }
  // Every call asks for a new preview, so the result fits the library as it is now. A test that
  // needs an outdated fingerprint has to store it before making its change.
  std::string fingerprint() {
    return TextAt(preview().JSON, {"data", "fingerprint"});
  }
  // No revision goes with the request, unlike the task PATCH further down. The fingerprint in the
  // body is what guards a sweep.
  LineReply sweep(std::string_view body) {
    return engine_.Request("POST", kSweeps, "", body);
  }

  WriteEngine engine_;
};

TEST_F(ArchiveSweep, PreviewNamesThePlanAndWritesNothing) {
  const LineReply r = engine_.ExpectUnchanged([&] { return preview(); });
  ASSERT_EQ(r.Status, 200) << r.Body;
  const json::Decoded* data = At(r.JSON, {"data"});
  const std::string print = TextAt(r.JSON, {"data", "fingerprint"});
  EXPECT_EQ(print.size(), 64u);
  // The fingerprint is copied from the answer into the expected text, so this pins the counts and
  // ids but not how the fingerprint is computed.
  EXPECT_EQ(Compact(data),
            R"({"roots":1,"descendants":1,"records":2,)"
            R"("candidate_ids":["0000000a","0000000b"],"open_descendants":0,)"
            R"("blocked":[],"fingerprint":")" +
                print + "\"}");
  // The revision is given in the meta block only; the preview sends no ETag, as the next check
  // shows.
  EXPECT_EQ(TextAt(r.JSON, {"meta", "store_revision"}),
            engine_.State().Revision);
  EXPECT_EQ(r.ETag, "");
}

TEST_F(ArchiveSweep, SweepMovesThePreviewedRecordsAsOneUndoStep) {
  // Taken before the sweep, so the check below can show that two moved records add one undo step
  // and not two.
  const int undo = engine_.UndoDepth();
  const LineReply r = sweep(fingerprintBody(fingerprint()));
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(Compact(At(r.JSON, {"data"})),
            R"({"roots":1,"records":2,"moved_ids":["0000000a","0000000b"]})");
  const testing::LibraryState after = engine_.State();
  EXPECT_EQ(TextAt(r.JSON, {"meta", "store_revision"}), after.Revision);
  EXPECT_EQ(r.ETag, "");
  // The two checks look at different records on purpose: the step must have arrived in the archive
  // with its root, and the root must have left the live file.
  EXPECT_THAT(after.Archive, HasSubstr(R"("id":"0000000b")"));
  EXPECT_THAT(after.Live, Not(HasSubstr(R"("id":"0000000a")")));
  EXPECT_EQ(after.Undo, "archive sweep");
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // Nothing left to move: a sweep of the empty plan moves nothing.
  const LineReply again = engine_.ExpectUnchanged(
      [&] { return sweep(fingerprintBody(fingerprint())); });
  ASSERT_EQ(again.Status, 200) << again.Body;
  EXPECT_EQ(Compact(At(again.JSON, {"data"})),
            R"({"roots":0,"records":0,"moved_ids":[]})");
}

TEST_F(ArchiveSweep, RefusalsWriteNothing) {
  // One fingerprint serves the whole table, because no case may change the library. If one did,
  // the later 409 cases would report a different value and fail.
  const std::string print = fingerprint();
  struct Case {
    std::string Method;
    std::string Path;
    std::string Body;
    int Status;
    std::string Details;  // the whole details object
  };
  // The POST cases with a stray query or body field carry the right fingerprint, so the extra
  // field alone is the reason for their refusal. A null and a number get the same answer as an
  // empty string, while a missing field has its own wording.
  const std::vector<Case> cases = {
      {"GET", std::string(kPreview) + "?x=1", "", 422,
       R"({"fields":{"query":["unknown query field x"]}})"},
      {"POST", std::string(kSweeps) + "?x=1", fingerprintBody(print), 422,
       R"({"fields":{"query":["unknown query field x"]}})"},
      {"POST", kSweeps, "{}", 422,
       R"({"fields":{"fingerprint":["is required"]}})"},
      {"POST", kSweeps, R"({"fingerprint":""})", 422,
       R"({"fields":{"fingerprint":["must be a non-empty string"]}})"},
      {"POST", kSweeps, R"({"fingerprint":null})", 422,
       R"({"fields":{"fingerprint":["must be a non-empty string"]}})"},
      {"POST", kSweeps, R"({"fingerprint":7})", 422,
       R"({"fields":{"fingerprint":["must be a non-empty string"]}})"},
      {"POST", kSweeps, R"({"fingerprint":")" + print + R"(","roots":1})", 422,
       R"({"fields":{"unknown":["unknown request field roots"]}})"},
      {"POST", kSweeps, "[1]", 400, "{}"},
      // Compared exactly: a padded fingerprint is another plan.
      {"POST", kSweeps, fingerprintBody(print + " "), 409,
       R"({"reason":"preview_changed","fingerprint":")" + print + "\"}"},
      {"POST", kSweeps, fingerprintBody(absl::AsciiStrToUpper(print)), 409,
       R"({"reason":"preview_changed","fingerprint":")" + print + "\"}"},
  };
  const int undo = engine_.UndoDepth();
  // The state is compared around each single request, so a case that writes is caught at that case
  // and not at the end of the table.
  for (const Case& c : cases) {
    const LineReply r = engine_.ExpectUnchanged(
        [&] { return engine_.Request(c.Method, c.Path, "", c.Body); });
    EXPECT_EQ(r.Status, c.Status) << c.Path << " " << c.Body << "\n" << r.Body;
    EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})), c.Details) << c.Body;
    // Both conflicts return the current fingerprint in their details, which the table checks. The
    // message is the same for both, so it is checked once here.
    if (c.Status == 409) {
      EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
                "The archive preview changed; refetch it and retry.");
    }
  }
  // A refusal must not leave an undo step behind either, not even an empty one.
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

TEST_F(ArchiveSweep, APreviewTakenBeforeAnotherTaskClosedNoLongerMatches) {
  // Kept from before the PATCH; asking again afterwards would give a fingerprint that matches.
  const std::string before = fingerprint();
  // Closing 0000000c adds it to the records a sweep would move, so the plan changes although the
  // first two candidates were not touched.
  const LineReply done =
      engine_.Request("PATCH", "/api/v1/tasks/0000000c",
                      engine_.Revision("0000000c"), R"({"state":"DONE"})");
  ASSERT_EQ(done.Status, 200) << done.Body;
  const std::string now = fingerprint();
  // If the two fingerprints were equal, the old one would still be valid and the refusal expected
  // below would have no cause, so the test stops here.
  ASSERT_NE(now, before);
  const LineReply r =
      engine_.ExpectUnchanged([&] { return sweep(fingerprintBody(before)); });
  EXPECT_EQ(r.Status, 409) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "conflict");
  EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})),
            R"({"reason":"preview_changed","fingerprint":")" + now + "\"}");
}

// The root is closed but the task under it is still open, which is enough to block the sweep.
class BlockedSweep : public ArchiveSweep {
 protected:
  BlockedSweep()
      : ArchiveSweep(std::string(testing::kEmptyLibrary) +
                     Section("000000f1", "", "Inbox") +
                     closed("0000000a", "000000f1", "Ship") +
                     Task("0000000b", "0000000a", "TODO", "Label")) {}
};

TEST_F(BlockedSweep, OpenWorkUnderAClosedRootBlocksTheWholeSweep) {
  const LineReply p = preview();
  ASSERT_EQ(p.Status, 200) << p.Body;
  EXPECT_EQ(TextAt(p.JSON, {"data", "open_descendants"}), "1");
  // Kept in a variable because the refusal has to repeat the same list that the preview showed.
  const std::string blocked =
      R"([{"root_id":"0000000a","root_title":"Ship","open_ids":["0000000b"],)"
      R"("open_titles":["Label"]}])";
  EXPECT_EQ(Compact(At(p.JSON, {"data", "blocked"})), blocked);

  const int undo = engine_.UndoDepth();
  const LineReply r = engine_.ExpectUnchanged([&] {
    // The fingerprint is current, so the refusal can only come from the open task and not from a
    // changed preview.
    return sweep(fingerprintBody(TextAt(p.JSON, {"data", "fingerprint"})));
  });
  EXPECT_EQ(r.Status, 409) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "Closed roots still contain open work; complete, cancel, move, or "
            "unnest it, then retry.");
  EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})),
            R"({"reason":"open_descendants","open_descendants":1,"blocked":)" +
                blocked + "}");
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

// The engine's clock, moved by the test.
std::atomic<int64_t> gNow{1710072000};  // 2024-03-10 12:00 UTC

// The callback reads gNow each time it is called, so a test can move the time without building a
// new engine. The fixed UTC zone keeps midnight at the same second on every machine.
Options movableClock() {
  Options o;
  o.TemporalContext = [] {
    temporal::Context c;
    c.Now = absl::FromUnixSeconds(gNow.load());
    c.Timezone = absl::UTCTimeZone();
    c.TimezoneID = "Etc/UTC";
    return c;
  };
  return o;
}

class MidnightSweep : public ArchiveSweep {
 protected:
  MidnightSweep() : ArchiveSweep(sweepable(), movableClock()) {}
  // gNow is global and outlives the fixture, so it is set back here; otherwise the next test with
  // this clock would start at the moved time.
  ~MidnightSweep() override { gNow = 1710072000; }
};

// Nothing in the library changes between the two requests. The clock moves by 120 seconds, from
// 1710115140 to 1710115260, and passes midnight, so the change of day alone has to make the old
// fingerprint invalid.
TEST_F(MidnightSweep, APreviewOfYesterdayDoesNotMatchToday) {
  gNow = 1710115140;  // 23:59
  const std::string yesterday = fingerprint();
  gNow = 1710115260;  // 00:01 the next day
  const LineReply r = engine_.ExpectUnchanged(
      [&] { return sweep(fingerprintBody(yesterday)); });
  EXPECT_EQ(r.Status, 409) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "details", "reason"}), "preview_changed");
  // The refusal already carries today's fingerprint, so a client learns the new value from the
  // answer itself.
  EXPECT_NE(TextAt(r.JSON, {"error", "details", "fingerprint"}), yesterday);
}

TEST_F(ArchiveSweep, AFailedArchiveWriteLeavesBothFilesAsTheyWere) {
  // Fetched before the fault is installed, so the failure falls on the sweep alone.
  const std::string print = fingerprint();
  const int undo = engine_.UndoDepth();
  const LineReply r = engine_.ExpectUnchanged([&] {
    // The hook lives only as long as this lambda. It is gone again when ExpectUnchanged reads the
    // state for its comparison.
    atomic::ScopedFaultHook hook([](atomic::Step step, const std::string& p) {
      // Only the rename of the archive file fails, and the steps for other files succeed. The
      // unchanged state therefore shows that the live file does not lose records which the archive
      // never received.
      if (step == atomic::Step::kRename &&
          absl::StrContains(p, "archive.jsonl")) {
        return absl::DataLossError("disk full");
      }
      return absl::OkStatus();
    });
    return sweep(fingerprintBody(print));
  });
  EXPECT_EQ(r.Status, 503) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "unavailable");
  // The cause, "disk full", does not reach the client: the message is the general one and the
  // details give only the reason.
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "The task store is unavailable; retry.");
  EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})),
            R"({"reason":"write_failed"})");
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

TEST_F(ArchiveSweep, AnUnsoundLibraryIsRefusedBeforeThePlan) {
  // Only the appended last line is broken; the records before it are the usual sound ones.
  engine_.Library().Write("tasks.jsonl", sweepable() + "{not json\n");
  // The fingerprint "x" matches no preview, yet the expected code is store_invalid and not
  // conflict. This shows that the library is checked before the fingerprint is compared.
  for (const auto& [method, path, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", kPreview, ""}, {"POST", kSweeps, fingerprintBody("x")}}) {
    // The bindings are captured under explicit names because C++17 does not let a lambda capture
    // structured bindings directly.
    const LineReply r = engine_.ExpectUnchanged(
        [&, &method = method, &path = path, &body = body] {
          return engine_.Request(method, path, "", body);
        });
    EXPECT_EQ(r.Status, 503) << r.Body;
    EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "store_invalid") << path;
  }
}

TEST_F(ArchiveSweep, ConcurrentSweepsOfOnePreviewMoveItOnce) {
  // Built once, so both requests name the same plan.
  const std::string body = fingerprintBody(fingerprint());
  engine_.Serve();
  const std::vector<Reply> replies = engine_.Concurrently(
      2, [&](int) { return engine_.HTTPRequest("POST", kSweeps, "", body); });
  std::vector<int> statuses;
  for (const Reply& r : replies) statuses.push_back(r.Status);
  // Either request may come first, so the order is left open. The first one empties the plan, and
  // the other then holds a fingerprint that no longer matches.
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(200, 409));
  for (const Reply& r : replies) {
    if (r.Status == 409) {
      EXPECT_THAT(r.Body, HasSubstr(R"("reason":"preview_changed")"));
    }
  }
  EXPECT_EQ(engine_.State().Undo, "archive sweep");
}

TEST(ArchiveSweepBareStore, AStoreWithoutASweepAnswers501) {
  testing::TestLibrary lib;
  Options o;
  o.App = testing::BareApp();
  // The server gets a reader over a real library but an application without a sweep, so the 501 is
  // about the missing operation and not about the data.
  o.Read = NewStoreReader([&lib] { return lib.Store(); },
                          testing::TestLibrary::PinnedContext(), {});
  absl::StatusOr<std::unique_ptr<Server>> s = New(std::move(o));
  ASSERT_TRUE(s.ok()) << s.status();
  const Response preview = testing::Get(**s, kPreview);
  EXPECT_EQ(preview.Status, 501);
  EXPECT_THAT(*preview.Body,
              HasSubstr("This build cannot preview an archive sweep \u2014 "
                        "the store has no archive sweep."));

  Request r;
  r.Method = "POST";
  r.Target = kSweeps;
  r.Headers = {{"Host", "127.0.0.1:4747"},
               {"Content-Type", "application/json"}};
  // The value is never compared with a plan, since the answer is 501 whatever the fingerprint
  // says.
  const std::string body = fingerprintBody("abc");
  TextBody text(body);
  // The request keeps only a pointer, so the text body has to stay alive until Handle returns.
  r.Body = &text;
  const Response sweep = (*s)->Handle(r);
  EXPECT_EQ(sweep.Status, 501);
  EXPECT_THAT(*sweep.Body,
              HasSubstr("This build cannot sweep the archive \u2014 the store "
                        "has no archive sweep."));
}

TEST(ArchiveSweepFailure, MapsEveryRefusal) {
  using store::ArchiveRefusal;
  // Refusal, Failed, Stage and Details are what goes into the mapping; Status, Code and Message
  // are what must come out.
  struct Case {
    ArchiveRefusal Refusal;
    bool Failed;
    std::string Stage;
    // Given to the mapping as input here, unlike the field of the same name in the refusal table
    // above, which holds expected output.
    std::vector<std::string> Details;
    int Status;  // 0: no failure
    std::string Code;
    std::string Message;
  };
  const std::string table = "The task store is unavailable; retry.";
  // The two kUnavailable rows differ only in their detail: a lock timeout is passed on as the
  // message, while "disk gone" is replaced by the general text.
  const std::vector<Case> cases = {
      {ArchiveRefusal::kNone, false, "", {}, 0, "", ""},
      {ArchiveRefusal::kNone,
       true,
       "validation",
       {},
       503,
       "store_invalid",
       "The task list failed structural validation."},
      {ArchiveRefusal::kNone, true, "write", {}, 503, "unavailable", table},
      {ArchiveRefusal::kUnavailable,
       false,
       "",
       {"lock timeout after 5s: held by 42"},
       503,
       "unavailable",
       "lock timeout after 5s: held by 42"},
      {ArchiveRefusal::kUnavailable,
       false,
       "",
       {"disk gone"},
       503,
       "unavailable",
       table},
      {ArchiveRefusal::kUnsupportedSchema,
       false,
       "",
       {},
       503,
       "unsupported_schema_version",
       "The task store declares a schema version this build does not "
       "implement."},
      {ArchiveRefusal::kStoreInvalid,
       false,
       "",
       {"bad"},
       503,
       "unavailable",
       table},
      {ArchiveRefusal::kArchiveConflict,
       false,
       "",
       {"0000000a", "0000000b"},
       409,
       "conflict",
       "The archive already holds partial or conflicting copies of the "
       "candidate ids; live tasks were preserved."},
  };
  for (const Case& c : cases) {
    store::ArchiveResult result;
    result.Refusal = c.Refusal;
    result.Failed = c.Failed;
    result.Details = c.Details;
    const std::optional<internal::httpError> e =
        internal::archiveSweepFailure(c.Stage, result);
    if (c.Status == 0) {
      EXPECT_FALSE(e.has_value());
      // The row for success ends here, as there is no error to compare and the assertion below
      // would fail.
      continue;
    }
    // An assertion and not an expectation, because the lines after it read through the optional.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Status, c.Status) << c.Message;
    EXPECT_EQ(e->Code, c.Code) << c.Message;
    EXPECT_EQ(e->Message, c.Message);
  }
  // The table compares status, code and message only. The details of a conflict are produced by a
  // callback, so they are checked separately.
  store::ArchiveResult conflict;
  conflict.Refusal = ArchiveRefusal::kArchiveConflict;
  conflict.Details = {"0000000a", "0000000b"};
  const std::optional<internal::httpError> e =
      internal::archiveSweepFailure("", conflict);
  // Details may be an empty callback, and calling one would throw, so it is tested together with
  // the optional.
  ASSERT_TRUE(e.has_value() && e->Details);
  jsonout::Writer w;
  // The callback writes keys and values but no braces, so the caller has to open and close the
  // object around it.
  w.BeginObject();
  e->Details(w);
  w.EndObject();
  EXPECT_EQ(w.Take(), R"({"reason":"archive_conflict","conflicting_ids":)"
                      R"(["0000000a","0000000b"]})");
}

}  // namespace
}  // namespace zorvil::api
