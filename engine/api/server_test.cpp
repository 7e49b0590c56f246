/*
 * Builds requests by hand, passes them straight to the server's Handle and compares status,
 * headers, body and log text with literals. Fixture supplies a fake application, a canned read, a
 * stepping clock and numbered request ids, so that answers and durations can be predicted. Other
 * tests call buildResponse directly to see how a route's result turns into headers and bytes, or
 * run the store reader over real files in a temporary directory. A Fixture carries its clock, id
 * count and log from one request to the next, so the order of sends within a test matters.
 */
#include "api/server.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "api/answer.h"
#include "api/test_app.h"
#include "gtest/gtest.h"

namespace zorvil::api {
namespace {

// Succeeds without touching the disk. Only Status is filled in, which is enough for tests that
// look at checks, headers and logs rather than at tasks.
Reader fakeReader() {
  return [] {
    CheckedRead r;
    r.Status = "ok";
    return std::make_pair(std::move(r), absl::OkStatus());
  };
}

// The option callbacks capture `this`, so a Fixture must stay at the address where it was built
// for as long as its server is used.
struct Fixture {
  std::unique_ptr<api::Server> Server;
  std::string Log;
  absl::Time Now = absl::FromUnixSeconds(1700000000);
  // How far one clock reading moves Now. A request logs exactly one step as its duration, so the
  // default shows as 2.0 ms.
  absl::Duration Step = absl::Milliseconds(2);
  int IDs = 0;

  explicit Fixture(int port = 4747) {
    Options o;
    o.App = testing::FakeApp();
    o.Read = fakeReader();
    o.Port = port;
    o.Logger = [this](std::string_view line) { Log.append(line); };
    // Incremented before use, so the first request of a Fixture is req_1.
    o.RequestIDs = [this] { return "req_" + std::to_string(++IDs); };
    // Each reading moves the clock on by `step`.
    o.Clock = [this] {
      // The time before the step is returned, so two readings in a row differ by exactly Step.
      const absl::Time t = Now;
      Now += Step;
      return t;
    };
    // gtest's ASSERT macros cannot be used in a constructor, hence EXPECT.
    auto s = New(std::move(o));
    EXPECT_TRUE(s.ok()) << s.status();
    Server = std::move(*s);
  }

  // The default Host fits the default port; a Fixture on another port must pass its own. An
  // explicit {} sends no Host at all, which the server refuses with 400.
  Response send(std::string method, std::string target,
                std::vector<Header> headers = {{"Host", "127.0.0.1:4747"}}) {
    Request r;
    r.Method = std::move(method);
    r.Target = std::move(target);
    r.Headers = std::move(headers);
    return Server->Handle(r);
  }
};

TEST(ServerTest, NewNeedsAnApplicationThenAReader) {
  // Both parts are missing here, yet only the application is reported: it is checked first.
  EXPECT_EQ(New(Options{}).status().message(),
            "api: an application is required");
  Options o;
  o.App = testing::FakeApp();
  EXPECT_EQ(New(o).status().message(), "api: a checked reader is required");
}

TEST(ServerTest, Defaults) {
  struct Case {
    const char* Given;
    const char* Want;
  };
  // The date order is trimmed and lowercased before it is compared, so " DMY\n" counts as "dmy".
  // An unknown order such as "ymd", or none, falls back to "mdy".
  for (const Case& c : std::initializer_list<Case>{{"dmy", "dmy"},
                                                   {" DMY\n", "dmy"},
                                                   {"mdy", "mdy"},
                                                   {"ymd", "mdy"},
                                                   {"", "mdy"}}) {
    Options o;
    o.App = testing::FakeApp();
    o.Read = fakeReader();
    o.DateOrder = c.Given;
    o.QueryOptions = {taskquery::WithUrgentDays(5)};
    auto s = New(o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->options().DateOrder, c.Want) << c.Given;
    EXPECT_EQ((*s)->options().Port, 4747);
    EXPECT_EQ((*s)->options().Timezone, "Etc/UTC");
    EXPECT_EQ((*s)->options().TimeFormat, 12);
    EXPECT_EQ((*s)->options().EventStreamLimit, 8);
    EXPECT_EQ((*s)->options().ImportLimit, 2);
    EXPECT_EQ((*s)->UrgentDays(), 5);
    const std::string id = (*s)->options().RequestIDs();
    // Four characters of prefix and 16 lowercase hex digits make 20.
    ASSERT_EQ(id.size(), 20u) << id;
    EXPECT_EQ(id.substr(0, 4), "req_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ((*s)->options().TemporalContext().TimezoneID, "Etc/UTC");
  }
}

// The fake application's library cannot be locked, so the history answers
// unavailable.
TEST(ServerTest, ErrorsAnswerWithTheEnvelope) {
  Fixture f;
  const Response r = f.send("GET", "/api/v1/history");
  EXPECT_EQ(r.Status, 503);
  // The whole text is compared, so the order of the keys is part of what is checked, and
  // request_id must equal the X-Request-Id header below.
  EXPECT_EQ(*r.Body,
            R"({"error":{"code":"unavailable","message":"The task store is )"
            R"(unavailable; retry.","details":{"reason":"missing_folder"},)"
            R"("request_id":"req_1"}})");
  // Vectors compare in order, so this fixes the sequence of the headers as well as their values.
  EXPECT_EQ(r.Headers,
            (std::vector<Header>{
                {"X-Request-Id", "req_1"},
                {"Cache-Control", "no-store"},
                {"Content-Type", "application/json"},
                {"Content-Length", std::to_string(r.Body->size())}}));
}

TEST(ServerTest, HostAndOriginChecks) {
  struct Case {
    const char* Method;
    std::vector<Header> Headers;
    int Status;
    const char* Message;  // of a refusal
  };
  // The target matches no route, so 404 means that a request passed the checks. Host must appear
  // once, with the port, and its case is ignored. Origin is compared exactly, so LOCALHOST fails
  // there; an absent or empty one passes. It is checked for POST and DELETE but not for GET, nor
  // for "post", since method names are case-sensitive.
  const std::vector<Case> cases = {
      {"GET", {{"Host", "LOCALHOST:4747"}}, 404, nullptr},
      {"GET", {{"Host", "127.0.0.1:4747"}}, 404, nullptr},
      {"GET", {{"Host", "localhost"}}, 400, "The Host header is not allowed."},
      {"GET",
       {{"Host", "127.0.0.1:4748"}},
       400,
       "The Host header is not allowed."},
      {"GET", {{"Host", "[::1]:4747"}}, 400, "The Host header is not allowed."},
      {"GET", {}, 400, "The Host header is not allowed."},
      {"GET",
       {{"Host", "127.0.0.1:4747"}, {"Host", "evil.example:4747"}},
       400,
       "The Host header is not allowed."},
      {"GET",
       {{"Host", "127.0.0.1:4747"}, {"X-Forwarded-For", "10.0.0.1"}},
       404,
       nullptr},
      {"GET", {{"Host", "127.0.0.1:4747"}, {"Forwarded", ""}}, 404, nullptr},
      // Refused before the Host is looked at.
      {"GET",
       {{"Host", "evil.example"}, {"x-forwarded-proto", "https"}},
       400,
       "Forwarded host headers are not accepted."},
      {"GET",
       {{"Host", "127.0.0.1:4747"}, {"X-Forwarded-Host", "a"}},
       400,
       "Forwarded host headers are not accepted."},
      {"GET",
       {{"Host", "127.0.0.1:4747"}, {"X-Forwarded-Port", "1"}},
       400,
       "Forwarded host headers are not accepted."},
      {"POST",
       {{"Host", "127.0.0.1:4747"}, {"Origin", "http://localhost:4747"}},
       404,
       nullptr},
      {"POST",
       {{"Host", "127.0.0.1:4747"}, {"Origin", "http://127.0.0.1:4747"}},
       404,
       nullptr},
      {"POST", {{"Host", "127.0.0.1:4747"}}, 404, nullptr},
      {"POST", {{"Host", "127.0.0.1:4747"}, {"Origin", ""}}, 404, nullptr},
      {"POST",
       {{"Host", "127.0.0.1:4747"}, {"Origin", "http://LOCALHOST:4747"}},
       403,
       "This origin is not allowed to mutate tasks."},
      {"DELETE",
       {{"Host", "127.0.0.1:4747"}, {"Origin", "https://evil.example"}},
       403,
       "This origin is not allowed to mutate tasks."},
      {"GET",
       {{"Host", "127.0.0.1:4747"}, {"Origin", "https://evil.example"}},
       404,
       nullptr},
      {"post",
       {{"Host", "127.0.0.1:4747"}, {"Origin", "https://evil.example"}},
       404,
       nullptr},
  };
  Fixture f;
  for (const Case& c : cases) {
    const Response r = f.send(c.Method, "/api/v1/nothing", c.Headers);
    EXPECT_EQ(r.Status, c.Status) << c.Method << " " << c.Headers.size();
    if (c.Message != nullptr) {
      // The key and both quotes are part of the search, so a longer or shorter message does not
      // match.
      EXPECT_NE(r.Body->find(std::string("\"message\":\"") + c.Message + "\""),
                std::string::npos)
          << *r.Body;
    }
  }
  // An absolute URL names the host itself.
  EXPECT_EQ(
      f.send("GET", "http://localhost:4747/healthz", {{"Host", "evil.example"}})
          .Status,
      200);
}

TEST(ServerTest, LogLines) {
  Fixture f;
  // The log names the route by its template, with {id} in place of the real id, even when the
  // answer is 404.
  f.send("GET", "/api/v1/tasks/0123abcd/approve");
  // 1234.5 microseconds are 1.2345 ms, logged with two decimals as 1.23.
  f.Step = absl::Microseconds(1234.5);
  f.send("PUT", "/api/v1/meta");
  // 0.004 ms rounds to zero and is still written with a decimal, as 0.0.
  f.Step = absl::Microseconds(4);
  f.send("GET", "/nothing");
  f.Step = absl::Seconds(12);
  // Without a Host this is refused with 400 but logged all the same, and the query stays out of
  // the line.
  f.send("GET", "/nothing?x=1", {});
  // The Host is fine here; "%zz" is no valid percent escape, which gives the 400.
  f.send("GET", "/a%zz");
  EXPECT_EQ(
      f.Log,
      R"({"event":"http_request","request_id":"req_1","method":"GET",)"
      R"("route":"/api/v1/tasks/{id}/approve","status":404,"duration_ms":2.0})"
      "\n"
      R"({"event":"http_request","request_id":"req_2","method":"PUT",)"
      R"("route":"/api/v1/meta","status":404,"duration_ms":1.23})"
      "\n"
      R"({"event":"http_request","request_id":"req_3","method":"GET",)"
      R"("route":"unmatched","status":404,"duration_ms":0.0})"
      "\n"
      R"({"event":"http_request","request_id":"req_4","method":"GET",)"
      R"("route":"unmatched","status":400,"duration_ms":12000.0})"
      "\n"
      R"({"event":"http_request","request_id":"req_5","method":"GET",)"
      R"("route":"unmatched","status":400,"duration_ms":12000.0})"
      "\n");
}

TEST(ServerTest, EventsRequestsGoToTheStreamHandler) {
  Fixture f;
  Request r;
  r.Method = "GET";
  r.Target = "/api/v1/events";
  EXPECT_TRUE(IsEventsRequest(r));
  // %65 is an escaped "e": the path is decoded and the query set aside before the comparison.
  r.Target = "/api/v1/%65vents?x=1";
  EXPECT_TRUE(IsEventsRequest(r));
  r.Method = "POST";
  EXPECT_FALSE(IsEventsRequest(r));

  EXPECT_EQ(f.send("POST", "/api/v1/events").Status, 404);
  // A wrong Host gives 400 and not 501, so the Host check runs before the events route is reached.
  EXPECT_EQ(f.send("GET", "/api/v1/events", {{"Host", "localhost:1"}}).Status,
            400);
  // Handle does not stream: a GET that passes the checks gets 501 from it.
  EXPECT_EQ(f.send("GET", "/api/v1/events").Status, 501);
  // The refused request is logged under its real route, not as unmatched. The search stops before
  // the duration.
  EXPECT_NE(
      f.Log.find(R"("method":"GET","route":"/api/v1/events","status":400)"),
      std::string::npos)
      << f.Log;
}

TEST(AnswerTest, AWriterWithAnErrorIsNeverSent) {
  internal::routeResult result;
  result.Body.emplace();
  result.Body->BeginObject();
  result.Body->Key("n");
  // 1e400 is beyond the range of a double, which ends near 1.8e308, and leaves the writer with an
  // error. The body begun so far is then dropped for a complete 503 envelope.
  result.Body->Raw("1e400");
  result.Body->EndObject();
  const Response r = internal::buildResponse(std::move(result), "R");
  EXPECT_EQ(r.Status, 503);
  EXPECT_EQ(*r.Body,
            R"({"error":{"code":"unavailable","message":"The task store is )"
            R"(unavailable; retry.","details":{},"request_id":"R"}})");
}

TEST(AnswerTest, HeadersOfAnswers) {
  internal::routeResult ok;
  ok.Status = 201;
  // Lowercase names come out in canonical form, and the route's own cache-control replaces the
  // default no-store. Etag is expected before Location although it is given after it.
  ok.Headers = {{"location", "/api/v1/tasks/0123abcd"},
                {"cache-control", "no-cache"},
                {"etag", "\"r1\""}};
  ok.Body.emplace();
  // The body is the single byte "1", hence the Content-Length of 1 below.
  ok.Body->Int(1);
  EXPECT_EQ(internal::buildResponse(std::move(ok), "R").Headers,
            (std::vector<Header>{{"X-Request-Id", "R"},
                                 {"Cache-Control", "no-cache"},
                                 {"Etag", "\"r1\""},
                                 {"Location", "/api/v1/tasks/0123abcd"},
                                 {"Content-Type", "application/json"},
                                 {"Content-Length", "1"}}));

  // A 204 has no body: the Content-Type set by the route is dropped and the length is given as 0.
  internal::routeResult empty;
  empty.Status = 204;
  empty.Headers = {{"Content-Type", "text/plain"}};
  Response r = internal::buildResponse(std::move(empty), "R");
  EXPECT_FALSE(r.Body.has_value());
  EXPECT_EQ(r.Headers, (std::vector<Header>{{"X-Request-Id", "R"},
                                            {"Cache-Control", "no-store"},
                                            {"Content-Length", "0"}}));

  // Unlike the 204, a 304 carries no Content-Length at all. Get gives "" for an absent header and
  // ignores the case of the name, so "ETag" finds the tag.
  internal::routeResult unchanged;
  unchanged.Status = 304;
  unchanged.Headers = {{"etag", "\"s1\""}};
  r = internal::buildResponse(std::move(unchanged), "R");
  EXPECT_EQ(r.Get("Content-Length"), "");
  EXPECT_EQ(r.Get("Content-Type"), "");
  EXPECT_EQ(r.Get("ETag"), "\"s1\"");
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("zorvil-api-reader-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Reader reader(const std::string& live) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before any reader opens it. No archive is written.
    std::ofstream(dir_ / "tasks.jsonl") << live;
    const std::string org = dir_ / "tasks.jsonl";
    const std::string archive = dir_ / "archive.jsonl";
    store::Options options;
    options.JournalDir = dir_ / "journal";
    // Paths and options are captured by value, because the returned reader runs after this
    // function's locals are gone.
    return NewStoreReader([=] { return store::Store(org, archive, options); },
                          [] {
                            temporal::Context c;
                            c.Now = absl::Now();
                            return c;
                          },
                          {taskquery::WithUrgentDays(4)});
  }

  std::filesystem::path dir_;
};

TEST_F(ReaderTest, ASoundLibraryGivesTheReadModel) {
  auto [read, err] = reader(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"task\",\"id\":\"0123abcd\",\"title\":\"One\","
      "\"state\":\"TODO\"}\n")();
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_TRUE(read.OK());
  EXPECT_FALSE(read.Revision.empty());
  ASSERT_NE(read.Queries, nullptr);
  // The 4 comes from the query options given to NewStoreReader, so they reach the model.
  EXPECT_EQ(read.Queries->UrgentDays(), 4);
  ASSERT_EQ(read.Queries->LiveItems().size(), 1u);
  EXPECT_EQ(read.Queries->LiveItems()[0].Title, "One");
}

TEST_F(ReaderTest, AFailedCheckCarriesItsStatusAndNoReadModel) {
  auto [read, err] = reader("{\"type\":\"meta\",\"version\":99}\n")();
  // A failed check is not a failed read: the error stays OK, and the refusal is told by Status,
  // Errors and the null model.
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_EQ(read.Status, "unsupported_schema");
  EXPECT_EQ(read.Queries, nullptr);
  EXPECT_FALSE(read.Errors.empty());
}

}  // namespace
}  // namespace zorvil::api
