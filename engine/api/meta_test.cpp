/*
 * Drives the health, readiness and meta routes through a server over a test library, then checks
 * the helpers behind them directly. The route tests change the library between requests, so the
 * order of their steps matters: a tag taken from one answer is sent back in later ones until a
 * write outdates it. The table tests at the end need no server.
 */
#include "api/meta.h"

#include <string>
#include <vector>

#include "api/events.h"
#include "api/read_failure.h"
#include "api/test_library.h"
#include "buildinfo/buildinfo.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/lock.h"
#include "timezones/timezones.h"

namespace zorvil::api {
namespace {

using testing::Get;
using ::testing::MatchesRegex;
using testing::TestLibrary;

// A section and a task that names it as its parent, one record a line; appended to the empty
// library they make a valid store.
constexpr char kTask[] =
    "{\"type\":\"section\",\"id\":\"00000001\",\"title\":\"Inbox\"}\n"
    "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"00000001\","
    "\"title\":\"one\",\"state\":\"TODO\"}\n";

std::string tagOf(const Response& r) { return std::string(r.Get("Etag")); }

// Readiness is checked once while the library is whole, so the later 503 is the effect of the
// damage.
TEST(HealthTest, HealthNeverTouchesTheLibraryAndReadinessDoes) {
  TestLibrary lib;
  auto server = lib.NewServer();
  EXPECT_EQ(*Get(*server, "/readyz").Body, R"({"status":"ready"})");

  // A live file that cannot be read.
  std::filesystem::remove(lib.Path("tasks.jsonl"));
  // A directory under the file's name makes the path exist without being readable as a file, which
  // gives "unavailable" rather than an invalid store.
  std::filesystem::create_directories(lib.Path("tasks.jsonl"));
  const Response health = Get(*server, "/healthz");
  EXPECT_EQ(health.Status, 200);
  EXPECT_EQ(*health.Body, R"({"status":"ok"})");
  EXPECT_EQ(health.Get("Cache-Control"), "no-store");
  const Response ready = Get(*server, "/readyz");
  EXPECT_EQ(ready.Status, 503);
  EXPECT_NE(ready.Body->find(R"("code":"unavailable")"), std::string::npos);
  EXPECT_EQ(Get(*server, "/api/v1/meta").Status, 503);

  // The query is checked before the library, so the damage above still yields 422, not 503. A name
  // without a value counts as a field too.
  for (const char* target : {"/healthz?x=1", "/readyz?x=1", "/api/v1/meta?x"}) {
    const Response r = Get(*server, target);
    EXPECT_EQ(r.Status, 422) << target;
    EXPECT_NE(r.Body->find(R"("details":{"fields":{"query":["unknown query )"
                           R"(field x"]}})"),
              std::string::npos)
        << *r.Body;
  }
}

// The text is compared byte for byte, so a member moved, added or dropped fails here. The links
// are handed over as b, a and come back sorted, and the date order "DMY" comes back in lower case.
TEST(MetaTest, DocumentMembersInOrder) {
  TestLibrary lib;
  Options o;
  o.MaxDepth = 6;
  o.Timezone = "Europe/Paris";
  o.TimeFormat = 24;
  o.DateOrder = "DMY";
  auto server = lib.NewServer(o, {{"b", "https://b/{}"}, {"a", "https://a/{}"}},
                              {"ada", "bob"});
  const Response r = Get(*server, "/api/v1/meta");
  ASSERT_EQ(r.Status, 200) << *r.Body;
  const std::string doc =
      R"({"api_version":"v1","server_mode":"loopback","reads_since":"1.22.0",)"
      R"("states":["PROPOSED","INBOX","TODO","NEXT","WAITING","DONE",)"
      R"("CANCELLED"],"proposed_states":["PROPOSED"],"open_states":["INBOX",)"
      R"("TODO","NEXT","WAITING"],"closed_states":["DONE","CANCELLED"],)"
      R"("priorities":["A","B","C"],"delegation_kinds":["human","agent"],)"
      R"("delegation_modes":["refine","research","implement"],)"
      R"("delegation_statuses":["delegated","ready","claimed"],)"
      R"("delegation_agents":["ada","bob"],"max_depth":6,"urgent_days":3,)"
      R"("timezone":"Europe/Paris","time_format":24,"tzdb_version":")" +
      timezones::TZDBVersion() +
      R"(","temporal_precision":"minute","date_order":"dmy",)"
      R"("link_shorthands":{"a":"https://a/{}","b":"https://b/{}"},)"
      R"("link_systems":{},"doc_link_patterns":[],"capabilities":{)"
      R"("projects":true,"undo":true,"redo":true,"archive_sweep":true,)"
      R"("events":true,"views":true,"activate":true,"patch_deltas":true,)"
      R"("date_parse":true,"lead_explain":true,"outline":true,)"
      R"("link_filter":true,"archive_fallback":true,"chains":true,)"
      R"("flows":true,"archive_restore":true,"snapshot":true,"import":true,)"
      R"("area_projects":true,"snapshot_closed":true,"batch_decisions":true,)"
      R"("project_filter":true,"approve_delegate":true,"named_agents":true}})";
  const std::string revision = *server->options().App->StoreRevision();
  EXPECT_EQ(*r.Body, R"({"data":)" + doc + R"(,"meta":{"store_revision":")" +
                         revision + R"("}})");
  // Hashing the expected text, not the received one, ties the tag to the document without its
  // envelope.
  EXPECT_EQ(tagOf(r), "\"" + revision + "." + internal::metaDigest(doc) + "\"");
  EXPECT_EQ(r.Get("Cache-Control"), "no-cache");
}

TEST(MetaTest, EntityTagAndConditionalAnswers) {
  TestLibrary lib;
  lib.Write("tasks.jsonl", std::string(testing::kEmptyLibrary) + kTask);
  auto server = lib.NewServer();
  const Response first = Get(*server, "/api/v1/meta");
  const std::string tag = tagOf(first);
  EXPECT_THAT(tag, MatchesRegex(R"("s1\.[0-9a-f]{64}\.[0-9a-f]{12}")"));
  const Response again = Get(*server, "/api/v1/meta");
  EXPECT_EQ(tagOf(again), tag);
  EXPECT_EQ(*again.Body, *first.Body);

  const std::string bare = tag.substr(1, tag.size() - 2);
  // The tag matches alone, marked weak, and as the second of a list with uneven blanks; "*"
  // matches because the library reads.
  for (const std::string& condition : std::vector<std::string>{
           tag, "W/" + tag, "\"other\", " + tag, " W/\"x\" ,W/" + tag, "*"}) {
    const Response r =
        Get(*server, "/api/v1/meta", {{"If-None-Match", condition}});
    EXPECT_EQ(r.Status, 304) << condition;
    EXPECT_FALSE(r.Body.has_value());
    EXPECT_EQ(r.Get("Cache-Control"), "no-cache");
    EXPECT_EQ(tagOf(r), tag);
    EXPECT_EQ(r.Get("Content-Length"), "");
    EXPECT_EQ(r.Get("Content-Type"), "");
  }
  // None of these holds a well-formed entry: the bare tag has no quotes, the next lacks the
  // closing one and "W/" names no tag, so the full answer is sent.
  for (const std::string& condition :
       std::vector<std::string>{bare, "\"" + bare, "W/"}) {
    EXPECT_EQ(
        Get(*server, "/api/v1/meta", {{"If-None-Match", condition}}).Status,
        200)
        << condition;
  }

  // Any write makes the old tag stale.
  const store::Store s = lib.Store();
  store::CreateCommand add;
  add.Title = "two";
  ASSERT_TRUE(store::CreateTask(s, add, "2024-03-10").OK());
  const Response changed =
      Get(*server, "/api/v1/meta", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.Status, 200);
  EXPECT_NE(tagOf(changed), tag);
  EXPECT_THAT(tagOf(changed),
              MatchesRegex(R"("s1\.[0-9a-f]{64}\.[0-9a-f]{12}")"));

  // "*" is answered only after a read that succeeds.
  lib.Write("tasks.jsonl", std::string(testing::kEmptyLibrary) + "{\n");
  // The broken line leaves the file readable but invalid. The first comparison ignores "*", so the
  // request goes on to the checked read and gets its 503 instead of a 304.
  const Response invalid =
      Get(*server, "/api/v1/meta", {{"If-None-Match", "*"}});
  EXPECT_EQ(invalid.Status, 503);
  EXPECT_NE(invalid.Body->find(R"("code":"store_invalid")"), std::string::npos);
}

// Both servers read the same untouched library, so their tags share the revision and differ in the
// digest alone.
TEST(MetaTest, ConfigurationAndBuildChangeOnlyTheDigest) {
  TestLibrary lib;
  Options twelve;
  twelve.TimeFormat = 12;
  Options twenty_four;
  twenty_four.TimeFormat = 24;
  const std::string a = tagOf(Get(*lib.NewServer(twelve), "/api/v1/meta"));
  const std::string b = tagOf(Get(*lib.NewServer(twenty_four), "/api/v1/meta"));
  ASSERT_EQ(a.size(), b.size());
  // A tag is 82 characters: the quote, "s1.", 64 digits, a dot, 12 digits and the quote. The
  // digest begins at 82 - 13 = 69, so the part before it holds the revision and the dot.
  const size_t digest = a.size() - 13;  // 12 digits and the closing quote
  EXPECT_EQ(a.substr(0, digest), b.substr(0, digest));
  EXPECT_NE(a.substr(digest), b.substr(digest));

  const std::string doc = "{}";
  const std::string here =
      internal::metaDigestFor(buildinfo::Version(), buildinfo::Revision(), doc);
  EXPECT_EQ(internal::metaDigest(doc), here);
  EXPECT_THAT(here, MatchesRegex("[0-9a-f]{12}"));
  EXPECT_NE(internal::metaDigestFor("9.9.9", buildinfo::Revision(), doc), here);
  EXPECT_NE(internal::metaDigestFor(buildinfo::Version(), "abc123", doc), here);
  // SHA-256 of the three texts, each of the first two ended by a zero byte
  // that keeps them apart.
  EXPECT_EQ(internal::metaDigestFor("1", "23", doc), "e9122ac1381a");
  // Without the zero bytes both would hash "123{}".
  EXPECT_NE(internal::metaDigestFor("1", "23", doc),
            internal::metaDigestFor("12", "3", doc));
}

// An empty map still writes an object. Keys sort as bytes: B is 0x42, b is 0x62 and é starts with
// 0xc3. The quote in the last value is escaped.
TEST(MetaTest, WriteStringMap) {
  jsonout::Writer w;
  internal::writeStringMap(w, {});
  internal::writeStringMap(w, {{"b", "2"}, {"B", "1"}, {"\xc3\xa9", "\""}});
  EXPECT_EQ(w.String(), R"({}{"B":"1","b":"2","é":"\""})");
}

TEST(NoneMatchTest, Entries) {
  struct Case {
    const char* Header;
    const char* Tag;
    bool Star;
    bool Want;
  };
  // Quotes are required, the whole tag must match, so "abcd" does not match abc, and the weak mark
  // is a capital W. "*" counts when Star is set and the tag is not empty. Empty entries and a lone
  // quote match nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"W/\"abc\"", "abc", false, true},
           {"\"abc\"", "abc", false, true},
           {"abc", "abc", false, false},
           {"\"abcd\"", "abc", false, false},
           {"*", "abc", false, false},
           {"*", "abc", true, true},
           {" \"x\" , *", "abc", true, true},
           {"", "abc", true, false},
           {"*", "", true, false},
           {"\"x\", \"abc\"", "abc", false, true},
           {"\"x\",W/\"abc\" ", "abc", false, true},
           {"w/\"abc\"", "abc", false, false},
           {",,", "abc", true, false},
           {"\"", "abc", false, false},
       }) {
    EXPECT_EQ(internal::noneMatch(c.Header, c.Tag, c.Star), c.Want)
        << c.Header << " / " << c.Tag << " / " << c.Star;
  }
}

TEST(ReadFailureTest, Table) {
  store::LockTimeoutError held;
  held.Timeout = absl::Seconds(5);
  held.PID = 4242;
  held.Raw = "pid:4242\n";
  const std::string lock_message = held.Error();
  // Pins the text, since the rows below expect it back word for word, once from the typed error
  // and once from an entry of the read.
  ASSERT_EQ(lock_message, "lock timeout after 5s: held by pid 4242");
  struct Case {
    const char* Name;
    std::string Status;
    std::vector<std::string> Errors;
    absl::Status Error;
    std::string Code;
    std::string Message;  // "" for the table's
    std::string Details;
  };
  // An error wins over the status of the read: "x" with store_invalid still gives unavailable. A
  // complete lock message passes through to the client; the bare opening words, other texts and an
  // unknown status fall back to the message of the code.
  const std::vector<Case> cases = {
      {"lock error",
       "unavailable",
       {},
       store::ToStatus(held),
       "unavailable",
       lock_message,
       "{}"},
      {"other error",
       "unavailable",
       {},
       absl::InternalError("disk"),
       "unavailable",
       "",
       "{}"},
      {"error before status",
       "store_invalid",
       {},
       absl::InternalError("x"),
       "unavailable",
       "",
       "{}"},
      {"invalid",
       "store_invalid",
       {"line 3: broken"},
       absl::OkStatus(),
       "store_invalid",
       "",
       "{}"},
      {"schema",
       "unsupported_schema",
       {"version 3"},
       absl::OkStatus(),
       "unsupported_schema_version",
       "",
       R"({"supported_version":2})"},
      {"lock entry",
       "unavailable",
       {lock_message},
       absl::OkStatus(),
       "unavailable",
       lock_message,
       "{}"},
      {"bare lock words",
       "unavailable",
       {"lock timeout after "},
       absl::OkStatus(),
       "unavailable",
       "",
       "{}"},
      {"other entry",
       "unavailable",
       {"no lock"},
       absl::OkStatus(),
       "unavailable",
       "",
       "{}"},
      {"unknown status",
       "weird",
       {},
       absl::OkStatus(),
       "unavailable",
       "",
       "{}"},
  };
  for (const Case& c : cases) {
    CheckedRead read;
    read.Status = c.Status;
    for (const std::string& m : c.Errors) read.Errors.push_back({"", 1, m});
    const internal::httpError e = internal::readFailure(read, c.Error);
    EXPECT_EQ(e.Status, 503) << c.Name;
    EXPECT_EQ(e.Code, c.Code) << c.Name;
    EXPECT_EQ(e.Message,
              c.Message.empty() ? internal::errorMessage(c.Code) : c.Message)
        << c.Name;
    jsonout::Writer w;
    w.BeginObject();
    // Details may be unset. It writes members into an object already open, so the braces come from
    // here and an unset one leaves {}.
    if (e.Details) e.Details(w);
    w.EndObject();
    EXPECT_EQ(w.String(), c.Details) << c.Name;
    EXPECT_TRUE(e.Headers.empty()) << c.Name;
  }
}

}  // namespace
}  // namespace zorvil::api
