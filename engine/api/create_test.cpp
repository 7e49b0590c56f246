/*
 * Tests task creation from the request down to the stored library. Most cases use a fixture with a
 * fresh engine over a small library and compare the answer with what the engine reports
 * afterwards; refusals go through a helper that also demands unchanged files and undo depth.
 * Further tests build their own engine to vary the time zone, damage or remove the live file, or
 * set a host context. The expected JSON is compared as compact text, so member order matters
 * there.
 */
#include "api/create.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/test_write.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"
#include "timezones/timezones.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::Texts;
using testing::WriteEngine;

constexpr char kPath[] = "/api/v1/tasks";

// Two sections and one task. Tests use these ids directly: 0000000a is the only live task at the
// start, and a create for project Garden must land in section 000000f2.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("00000001", "", "Inbox") +
         Task("0000000a", "00000001", "TODO", "Dig") +
         Section("000000f2", "", "Garden");
}

// GoogleTest builds a new fixture for each test, so undo depth and tasks from one test are not
// seen by the next. Within a test the engine is shared by its requests.
class CreateTask : public ::testing::Test {
 protected:
  WriteEngine engine_{library()};

  LineReply post(std::string_view body) {
    return engine_.Request("POST", kPath, "", body);
  }
  // A create the route must refuse: nothing written, no undo step.
  LineReply refused(std::string_view body, std::string_view path = kPath) {
    // Read before the request, so the comparison also holds when an accepted create has already
    // added steps.
    const int undo = engine_.UndoDepth();
    LineReply r = engine_.ExpectUnchanged(
        [&] { return engine_.Request("POST", path, "", body); });
    EXPECT_EQ(engine_.UndoDepth(), undo);
    return r;
  }
};

// Sends the create through the served HTTP endpoint instead of the direct Request call, then
// compares headers, body and library with each other.
TEST_F(CreateTask, OverLoopbackAnswersTheNewTaskWithItsAddress) {
  engine_.Serve();
  const int undo = engine_.UndoDepth();
  // A single client is enough here; Concurrently is used for the way it runs a request against the
  // served engine.
  const std::vector<testing::Reply> replies = engine_.Concurrently(1, [&](int) {
    return engine_.HTTPRequest("POST", kPath, "", R"({"title":"Buy milk"})");
  });
  const testing::Reply& r = replies.front();
  ASSERT_EQ(r.Status, 201) << r.Body;
  absl::StatusOr<json::Decoded> d = json::Decode(r.Body);
  ASSERT_TRUE(d.ok()) << r.Body;
  const std::string id = TextAt(*d, {"data", "id"});
  // The address and the entity tag must be built from the same id and revision that the body
  // carries.
  EXPECT_EQ(r.Get("Location"), "/api/v1/tasks/" + id);
  EXPECT_EQ(r.Get("Etag"), "\"" + TextAt(*d, {"data", "revision"}) + "\"");
  EXPECT_EQ(TextAt(*d, {"data", "title"}), "Buy milk");
  EXPECT_EQ(TextAt(*d, {"data", "state"}), "INBOX");
  // Only the store revision: a create has no changed flag and no effects.
  const json::Decoded* meta = testing::At(*d, {"meta"});
  ASSERT_NE(meta, nullptr);
  // ASSERT rather than EXPECT, because the next lines index the first entry and would read past an
  // empty map.
  ASSERT_EQ(meta->Map.size(), 1u) << Compact(meta);
  EXPECT_EQ(meta->Map[0].Key, "store_revision");
  EXPECT_TRUE(meta->Map[0].Value.Text.starts_with("s1.")) << Compact(meta);
  // Nothing is written between the create and this read, so both must show the same store
  // revision.
  EXPECT_EQ(meta->Map[0].Value.Text,
            TextAt(engine_.Request("GET", "/api/v1/meta").JSON,
                   {"meta", "store_revision"}));
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);
  // Checks the tag against the revision the engine holds for the task, not only against the
  // answer's own text.
  EXPECT_EQ("\"" + engine_.Revision(id) + "\"", r.Get("Etag"));
}

// Sends eight creates at once. If one overwrote another's result, an address would repeat, an undo
// step would be absent, or a later read would fail.
TEST_F(CreateTask, ConcurrentCreatesEachWriteOneTask) {
  engine_.Serve();
  const int undo = engine_.UndoDepth();
  constexpr int kClients = 8;
  const std::vector<testing::Reply> replies =
      engine_.Concurrently(kClients, [&](int i) {
        return engine_.HTTPRequest(
            "POST", kPath, "",
            R"({"title":"Task )" + std::to_string(i) + R"("})");
      });
  // Holds the whole Location values. A set drops repeats, so eight entries mean eight different
  // tasks.
  std::set<std::string> ids;
  for (const testing::Reply& r : replies) {
    ASSERT_EQ(r.Status, 201) << r.Body;
    ids.insert(std::string(r.Get("Location")));
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kClients));
  // Each create must be its own undo step, even when requests overlap.
  EXPECT_EQ(engine_.UndoDepth(), undo + kClients);
  // Reading each address back shows that no task was lost to a later write.
  for (const std::string& location : ids) {
    EXPECT_EQ(engine_.Request("GET", location).Status, 200) << location;
  }
}

// 0123abcd is well formed, so the body checks let it through and the lookup of the parent fails.
// The details repeat the id because createTask hands the body's parent to mutationFailure.
TEST_F(CreateTask, UnknownParentNamesTheParent) {
  const LineReply r = refused(R"({"title":"x","parent_id":"0123abcd"})");
  EXPECT_EQ(r.Status, 404) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "not_found");
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}),
            "parent_id does not identify a live task.");
  EXPECT_EQ(Compact(testing::At(r.JSON, {"error", "details"})),
            R"({"parent_id":"0123abcd"})");
}

// One request per check, in the route's order, and per refusal of the
// layers below; none writes a byte or a step.
TEST_F(CreateTask, EveryRefusalLeavesTheLibraryAlone) {
  // An empty Message or Details turns off that comparison. Details of "{}" is different: it
  // demands that the refusal carries no details.
  struct row {
    std::string Name;
    std::string Path;
    std::string Body;
    int Status;
    std::string Code;
    std::string Message;  // "" when not compared
    std::string Details;  // "" when not compared
  };
  // The common start of the expected details; each row adds the rest with its closing braces. For
  // a missing title the two parts join to {"fields":{"title":["is required"]}}.
  const std::string fields = R"({"fields":{)";
  const std::string invalid = "One or more fields are invalid.";
  const std::vector<row> rows = {
      {"query", std::string(kPath) + "?x=1", R"({"title":"a"})", 422,
       "validation_failed", invalid,
       fields + R"("query":["unknown query field x"]}})"},
      {"no body", kPath, "", 400, "malformed_request", "", ""},
      {"not an object", kPath, "[1]", 400, "malformed_request", "", ""},
      {"unknown member", kPath, R"({"title":"a","formal_links":[]})", 422,
       "validation_failed", invalid,
       fields + R"("unknown":["unknown request field formal_links"]}})"},
      {"no title", kPath, R"({"priority":"A"})", 422, "validation_failed",
       invalid, fields + R"("title":["is required"]}})"},
      {"project and parent", kPath,
       R"({"title":"a","project":"Garden","parent_id":"0000000a"})", 422,
       "validation_failed", invalid,
       fields +
           R"("location":["project and parent_id cannot both be supplied"]}})"},
      {"time without date", kPath,
       R"({"title":"a","scheduled_time":{"local":"09:00"}})", 422,
       "validation_failed", invalid,
       fields + R"("scheduled_time":["requires scheduled"]}})"},
      {"no such day", kPath,
       R"({"title":"a","scheduled":"2024-02-30","scheduled_time":{"local":"09:00"}})",
       422, "validation_failed", invalid,
       fields + R"("scheduled":["must be a real calendar date"]}})"},
      {"time as text", kPath,
       R"({"title":"a","deadline":"2024-03-20","deadline_time":"09:00"})", 422,
       "validation_failed", invalid,
       fields + R"("deadline_time":["must be an object or null"]}})"},
      {"repeat off", kPath, R"({"title":"a","recurrence":"off"})", 422,
       "validation_failed", invalid,
       fields + R"("recurrence":["must name a schedule, not \"off\""]}})"},
      {"lead off", kPath, R"({"title":"a","lead":"off"})", 422,
       "validation_failed", invalid,
       fields + R"("lead":["must name a span, not \"off\""]}})"},
      {"proposer not an object", kPath,
       R"({"title":"a","state":"PROPOSED","proposed_by":"bot"})", 422,
       "validation_failed", invalid,
       fields + R"("proposed_by":["must be an object or null"]}})"},
      {"proposer member", kPath,
       R"({"title":"a","state":"PROPOSED","proposed_by":{"name":"bot","via":"x"}})",
       422, "validation_failed", invalid,
       fields + R"("proposed_by":["has unknown member via"]}})"},
      {"proposer name", kPath,
       R"({"title":"a","state":"PROPOSED","proposed_by":{"name":" bot"}})", 422,
       "validation_failed", invalid,
       fields +
           R"("proposed_by":["proposed_by.name must not start or end with whitespace"]}})"},
      {"proposer kind", kPath,
       R"({"title":"a","state":"PROPOSED","proposed_by":{"name":"bot","kind":"cat"}})",
       422, "validation_failed", invalid,
       fields +
           R"("proposed_by":["proposed_by.kind must be agent or human"]}})"},
      // The store's own refusals reach the client as the table message.
      {"anchor without rule", kPath,
       R"({"title":"a","recur_anchor":"scheduled"})", 422, "validation_failed",
       invalid, "{}"},
      {"proposer of a plain task", kPath,
       R"({"title":"a","proposed_by":{"name":"bot"}})", 422,
       "validation_failed", invalid, "{}"},
  };
  // The rows can share one engine because each of them must leave it as it was; the trace names
  // the row that failed.
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = refused(r.Body, r.Path);
    testing::ExpectError(got, r.Status, r.Code, r.Message, r.Details);
  }
}

// Sets nearly all kinds of member in one body and reads them back in the form the API answers
// with, which for some differs from the form sent.
TEST_F(CreateTask, MembersBecomeTheTask) {
  const LineReply r = post(
      R"({"title":"Plan","priority":"B","tags":["home"],"contexts":["@desk"],)"
      R"("deferred":true,"scheduled":"2024-03-20",)"
      R"("scheduled_time":{"local":"09:30","timezone":"Europe/Paris"},)"
      R"("recurrence":"every week","lead":"3 days",)"
      R"("body":["one","two"],"links":[{"url":"https://example.com/a"}],)"
      R"("checklist":[{"title":"first"}],"project":"Garden"})");
  ASSERT_EQ(r.Status, 201) << r.Body;
  const json::Decoded& d = r.JSON;
  EXPECT_EQ(TextAt(d, {"data", "priority"}), "B");
  // Tags and contexts travel in one list inside the command, yet the answer must separate them
  // again.
  EXPECT_EQ(Texts(testing::At(d, {"data", "tags"})),
            (std::vector<std::string>{"home"}));
  EXPECT_EQ(Texts(testing::At(d, {"data", "contexts"})),
            (std::vector<std::string>{"@desk"}));
  EXPECT_EQ(Compact(testing::At(d, {"data", "deferred"})), "true");
  EXPECT_EQ(TextAt(d, {"data", "scheduled"}), "2024-03-20");
  EXPECT_EQ(TextAt(d, {"data", "scheduled_time", "local"}), "09:30");
  EXPECT_EQ(TextAt(d, {"data", "scheduled_time", "timezone"}), "Europe/Paris");
  // Sent as "every week": the answer shows the normalized rule, and the lead sent as "3 days"
  // comes back as "3d".
  EXPECT_EQ(TextAt(d, {"data", "recurrence"}), ".+1w");
  EXPECT_EQ(TextAt(d, {"data", "lead"}), "3d");
  // The new task's body starts with a line of its own, dated by the engine's clock; the client's
  // lines follow in order.
  EXPECT_EQ(Texts(testing::At(d, {"data", "body"})),
            (std::vector<std::string>{"Captured [2024-03-10].", "one", "two"}));
  EXPECT_EQ(Compact(testing::At(d, {"data", "formal_links"})),
            R"([{"url":"https://example.com/a"}])");
  // The project was given by name, and the answer shows the id of the section with that name.
  EXPECT_EQ(TextAt(d, {"data", "section_id"}), "000000f2");
  EXPECT_EQ(r.ETag, engine_.Revision(TextAt(d, {"data", "id"})));
}

// The empty middle line is the point of the case: "one\n\ntwo" must split into three lines, as in
// the list, without dropping the blank one.
TEST_F(CreateTask, TextBodyIsSplitLikeALineList) {
  const LineReply lines = post(R"({"title":"a","body":["one","","two"]})");
  const LineReply text = post(R"({"title":"b","body":"one\n\ntwo"})");
  ASSERT_EQ(lines.Status, 201) << lines.Body;
  ASSERT_EQ(text.Status, 201) << text.Body;
  EXPECT_EQ(Compact(testing::At(text.JSON, {"data", "body"})),
            Compact(testing::At(lines.JSON, {"data", "body"})));
}

// proposerInput drops a null `kind` on the way in, and the answer must still show the member as
// null. The second create shows that a given kind is kept.
TEST_F(CreateTask, ProposerWithoutKind) {
  const LineReply r = post(
      R"({"title":"Idea","state":"PROPOSED","proposed_by":{"name":"scout","kind":null}})");
  ASSERT_EQ(r.Status, 201) << r.Body;
  EXPECT_EQ(Compact(testing::At(r.JSON, {"data", "proposed_by"})),
            R"({"name":"scout","kind":null})");
  const LineReply kind = post(
      R"({"title":"Idea","state":"PROPOSED","proposed_by":{"name":"scout","kind":"agent"}})");
  ASSERT_EQ(kind.Status, 201) << kind.Body;
  EXPECT_EQ(Compact(testing::At(kind.JSON, {"data", "proposed_by"})),
            R"({"name":"scout","kind":"agent"})");
}

// 2024-03-31 02:30 does not happen in Paris; a time with its own zone is
// not read in the engine's.
TEST(CreateTaskZone, FloatingTimeMustExistInTheEnginesZone) {
  // Replaces the engine's clock and zone. The instant is 2024-03-10 12:00 UTC, three weeks before
  // the clock change under test.
  Options o;
  o.TemporalContext = [] {
    temporal::Context c;
    c.Now = absl::FromUnixSeconds(1710072000);
    c.Timezone = *timezones::Load("Europe/Paris");
    c.TimezoneID = "Europe/Paris";
    return c;
  };
  WriteEngine engine(library(), std::move(o));
  // Clocks in Paris go from 02:00 straight to 03:00 that day, so 02:30 has no instant. The time
  // names no zone and is therefore read in the engine's.
  const LineReply gap = engine.ExpectUnchanged([&] {
    return engine.Request(
        "POST", kPath, "",
        R"({"title":"a","scheduled":"2024-03-31","scheduled_time":{"local":"02:30"}})");
  });
  EXPECT_EQ(gap.Status, 422) << gap.Body;
  const json::Decoded* reasons =
      testing::At(gap.JSON, {"error", "details", "fields", "scheduled_time"});
  // Stops the test here when the path is absent, since the next line dereferences the pointer.
  ASSERT_NE(reasons, nullptr) << gap.Body;
  EXPECT_EQ(reasons->List.size(), 1u);

  // The same day and local time with Asia/Tokyo is accepted, which shows that the refusal came
  // from the zone and not from the values.
  const LineReply zoned = engine.Request(
      "POST", kPath, "",
      R"({"title":"a","scheduled":"2024-03-31","scheduled_time":{"local":"02:30","timezone":"Asia/Tokyo"}})");
  EXPECT_EQ(zoned.Status, 201) << zoned.Body;
}

// The added task reuses id 0000000a, already taken in library(), and the duplicate makes the store
// unsound. The body itself is good, so the 503 comes from the readiness check that createTask runs
// before building the command.
TEST(CreateTaskStore, UnsoundLibraryRefusesBeforeTheCommand) {
  WriteEngine engine(library() + Task("0000000a", "00000001", "TODO", "Twin"));
  const LineReply r = engine.ExpectUnchanged(
      [&] { return engine.Request("POST", kPath, "", R"({"title":"a"})"); });
  EXPECT_EQ(r.Status, 503) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), "store_invalid");
}

// Readiness, the meta document and a create refuse a folder without a
// usable live file, and none of them lays out a library: that is the
// app's first run, which copies its starter library into place.
TEST(CreateTaskStore, NoUsableLiveFileIsRefusedAndNothingIsMade) {
  // Live and Folder describe the disk before the requests and are also what must be found there
  // afterwards.
  struct Case {
    std::string Name;
    std::optional<std::string> Live;  // none: no live file
    bool Folder;
    std::string Code;
  };
  // An absent folder answers `unavailable`, while a folder with an absent, empty or broken file
  // answers `store_invalid`. The last case breaks off inside a string, so its final line is not
  // whole JSON.
  const std::vector<Case> cases = {
      {"no folder", std::nullopt, false, "unavailable"},
      {"no live file", std::nullopt, true, "store_invalid"},
      {"empty live file", "", true, "store_invalid"},
      {"only a line feed", "\n", true, "store_invalid"},
      {"cut short", std::string(testing::kEmptyLibrary) + R"({"type":"sec)",
       true, "store_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The engine is built over a file first, and the parts the case excludes are removed
    // afterwards. An absent file is therefore written as "" and then deleted.
    WriteEngine engine(c.Live.value_or(""));
    // The path is taken before anything is deleted, as both removals and the checks at the end
    // need it.
    const std::filesystem::path live = engine.Library().Path("tasks.jsonl");
    if (!c.Live) std::filesystem::remove(live);
    if (!c.Folder) std::filesystem::remove_all(live.parent_path());
    // Both reads must give the same code as the create below, so a client sees one reason
    // whichever it asks first.
    for (const char* path : {"/readyz", "/api/v1/meta"}) {
      const LineReply r = engine.Request("GET", path);
      EXPECT_EQ(r.Status, 503) << path;
      EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), c.Code) << path;
    }
    const LineReply r = engine.ExpectUnchanged(
        [&] { return engine.Request("POST", kPath, "", R"({"title":"a"})"); });
    EXPECT_EQ(r.Status, 503) << r.Body;
    EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), c.Code);
    // Catches a request that quietly creates the file or its folder, even if it answers with the
    // right error.
    EXPECT_EQ(std::filesystem::exists(live), c.Live.has_value());
    EXPECT_EQ(std::filesystem::exists(live.parent_path()), c.Folder);
  }
}

// An engine with a host context, spoken to directly.
class HostContext : public ::testing::Test {
 protected:
  // Wires the application and the reader to the same store factory, so a create and the read for
  // its answer see one library. The file is written before the server is built, and "@desk" is the
  // host context.
  HostContext() {
    lib_.Write("tasks.jsonl", library());
    const StoreFactory factory = [this] { return lib_.Store(); };
    auto app = application::New(
        [factory] {
          return std::make_unique<application::StoreHandle>(factory());
        },
        testing::TestLibrary::PinnedContext(), "@desk", nullptr, {}, {}, {}, {},
        {});
    // A failed EXPECT does not stop the constructor, so the status is printed before the value is
    // used below.
    EXPECT_TRUE(app.ok()) << app.status();
    Options o;
    o.App = std::move(*app);
    // The application and the server get the same pinned clock, which keeps dates the same on each
    // run.
    o.TemporalContext = testing::TestLibrary::PinnedContext();
    o.Read = NewStoreReader(factory, o.TemporalContext, {});
    server_ = std::move(*New(std::move(o)));
  }

  // The contexts of the task a create body made.
  std::vector<std::string> contextsOf(std::string_view body) {
    // Handle reads the body through the pointer set below, so this object must outlive the call.
    TextBody source(body);
    Request r;
    r.Method = "POST";
    r.Target = kPath;
    r.Headers = {{"Host", "127.0.0.1:4747"},
                 {"Content-Type", "application/json"},
                 {"Content-Length", std::to_string(body.size())}};
    r.Body = &source;
    const Response got = server_->Handle(r);
    EXPECT_EQ(got.Status, 201) << got.Body.value_or("");
    absl::StatusOr<json::Decoded> d = json::Decode(got.Body.value_or(""));
    // An unreadable answer gives an empty list, which would match a case expecting no contexts;
    // the status check above still reports a refusal.
    if (!d.ok()) return {};
    return Texts(testing::At(*d, {"data", "contexts"}));
  }

  // Declared before the server so that it is destroyed after it: the store factory the server was
  // built with reaches the library through this fixture.
  testing::TestLibrary lib_;
  std::unique_ptr<Server> server_;
};

// Tells an absent `apply_host_context` from an explicit one. By default a plain task gets the host
// context and a proposed one does not; false removes it from the first, and true adds it to the
// second.
TEST_F(HostContext, AppliedUnlessRefusedOrProposed) {
  using V = std::vector<std::string>;
  // The host context comes before the contexts of the body, and the comparison fixes that order.
  EXPECT_EQ(contextsOf(R"({"title":"a","contexts":["@home"]})"),
            (V{"@desk", "@home"}));
  EXPECT_EQ(
      contextsOf(
          R"({"title":"a","contexts":["@home"],"apply_host_context":false})"),
      (V{"@home"}));
  EXPECT_EQ(contextsOf(R"({"title":"a","state":"PROPOSED"})"), V{});
  EXPECT_EQ(
      contextsOf(
          R"({"title":"a","state":"PROPOSED","apply_host_context":true})"),
      V{"@desk"});
}

}  // namespace
}  // namespace zorvil::api
