/*
 * Feeds hand-built sync lines to syncFrame and compares the status, entity tag and full body text
 * of the replies. The engine sits on a fake store whose answers and call records live in one
 * shared script object: a test sets the answer, sends a frame, then reads back what the store was
 * asked. The answer must be in place before the frame is sent, and the records pile up within a
 * test, so their indexes follow the order of the calls. Refusal tests pair the reply with empty
 * records to show that the store was not reached. The last tests exercise strictObject directly
 * and send randomly damaged frames.
 */
#include "main/sync_frames.h"

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "application/application.h"
#include "application/store.h"
#include "application/sync_store.h"
#include "application/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::main {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// What the fake's sync and rejoin steps answer, and what reached them.
struct script {
  store::SyncResult Sync;
  // One answer serves review, join and restore alike, so a test that moves from one to another
  // changes it in between.
  store::RejoinResult Rejoin;
  store::RejoinRecordInfo Record;
  // Returned beside Record and set independently of it: a test can switch to a failing status
  // while Record still holds its earlier values.
  std::string RecordStatus = "ok";

  // An entry without a value is a call that came without a request, as a bare export does. That
  // differs from an empty vector, which means no call at all.
  std::vector<std::optional<store::SyncMerge>> Syncs;
  std::vector<store::RejoinRequest> Reviews;
  std::vector<store::RejoinRequest> Joins;
  std::vector<std::pair<std::string, std::string>> Restores;
  // A plain counter is enough, because RejoinRecord takes no arguments worth keeping.
  int Records = 0;
};

// No library behind it: only the capabilities under test.
class bareStore : public application::testing::NoLibraryStore {
 public:
  // The store shares the script with the test instead of copying it, so answers changed after the
  // engine was built still take effect on the next frame.
  explicit bareStore(std::shared_ptr<script> s) : script_(std::move(s)) {}

 protected:
  std::shared_ptr<script> script_;
};

// Adds the sync and rejoin interfaces to bareStore. The two fakes differ in nothing else, so
// running the same frames over both shows what the missing interfaces alone change.
class syncStore final : public bareStore,
                        public application::LibrarySyncer,
                        public application::rejoinWriter {
 public:
  using bareStore::bareStore;
  // Records the request before answering, so a call counts as having reached the store even when
  // the scripted status is a failure.
  store::SyncResult SyncLibrary(
      const std::optional<store::SyncMerge>& request) override {
    script_->Syncs.push_back(request);
    return script_->Sync;
  }
  store::RejoinResult RejoinReview(
      const store::RejoinRequest& request) override {
    script_->Reviews.push_back(request);
    return script_->Rejoin;
  }
  store::RejoinResult RejoinJoin(const store::RejoinRequest& request) override {
    script_->Joins.push_back(request);
    return script_->Rejoin;
  }
  store::RejoinResult RejoinRestore(std::string_view id,
                                    std::string_view expected) override {
    // Builds strings from both views, so the record does not depend on the text of the frame after
    // the call returns.
    script_->Restores.emplace_back(id, expected);
    return script_->Rejoin;
  }
  std::pair<store::RejoinRecordInfo, std::string> RejoinRecord() override {
    ++script_->Records;
    return {script_->Record, script_->RecordStatus};
  }
};

// Builds an engine whose store is a Fake tied to the given script. The factory lambda captures the
// shared pointer by value and so keeps the script alive for as long as the lambda exists. An
// ASSERT_ macro would not compile here, since it returns void from a function that returns an
// Engine.
template <typename Fake>
Engine engineOver(std::shared_ptr<script> s) {
  auto app = application::New([s] { return std::make_unique<Fake>(s); },
                              nullptr, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok());
  return Engine{nullptr, std::move(*app)};
}

// In the raw string, \n is a JSON escape of two characters. Decoded, the pair equals pairOf("L\n",
// std::nullopt, "s1.r"), which is what the tests compare it with.
constexpr std::string_view kPair =
    R"({"live":"L\n","archive":null,"revision":"s1.r"})";

// A missing archive and an empty one are different values: std::nullopt stands for JSON null, ""
// for an empty string.
store::SyncPair pairOf(std::string live, std::optional<std::string> archive,
                       std::string revision) {
  return store::SyncPair{std::move(live), std::move(archive),
                         std::move(revision)};
}

// Builds the expected error text with its members in alphabetical order, as the comparison is byte
// for byte. Nothing is escaped, so the code and message must hold no quotes or backslashes, and
// the details must already be a JSON object.
std::string errorBody(std::string_view code, std::string_view message,
                      std::string_view details = "{}") {
  return "{\"error\":{\"code\":\"" + std::string(code) +
         "\",\"details\":" + std::string(details) + ",\"message\":\"" +
         std::string(message) + "\",\"request_id\":\"stdio\"}}";
}

// The texts calls point into, kept for the whole test program.
std::string_view keep(std::string_view text) {
  // A deque leaves its existing elements in place when it grows at the end. In a vector, growth
  // would move the strings, and views of short ones stored inside the string object would dangle.
  static std::deque<std::string> kept;
  kept.emplace_back(text);
  return kept.back();
}

// Both optional arguments are raw JSON text: R"("s1.r")" is a string with its quotes, and "null"
// is a member that is present with the value null. std::nullopt leaves the member out altogether.
// The texts go through keep because the parameters are gone once the function returns, while the
// call goes on pointing at them.
SyncCall call(std::string sync, std::optional<std::string> if_match,
              std::optional<std::string> body) {
  SyncCall c;
  c.Sync = std::move(sync);
  if (if_match) c.IfMatch = keep(*if_match);
  if (body) c.Body = keep(*body);
  return c;
}

class SyncFramesTest : public ::testing::Test {
 protected:
  // Runs after the engine is built, yet still sets what the store answers, since both hold the
  // same script. These defaults are successes, so a frame that should be refused but slips through
  // gets a different reply.
  SyncFramesTest() {
    script_->Sync.Status = store::MutationStatus::kNoChange;
    script_->Sync.Pair = pairOf("L\n", std::nullopt, "s1.r");
    script_->Rejoin.Status = "ok";
  }
  std::shared_ptr<script> script_ = std::make_shared<script>();
  // Must stay declared after script_. Members are initialized in declaration order, and the other
  // way round the store would be handed a pointer not yet constructed.
  Engine engine_ = engineOver<syncStore>(script_);
};

struct frameCase {
  SyncCall Call;
  int Status;
  std::string Body;
};

// Sends the cases in order over one engine, so the nth case that reaches the store is the nth
// entry in the script's records. A failed check does not stop the loop; the operation and body
// printed with it tell the cases apart. A reply without a body compares as an empty string.
void expectReplies(const Engine& engine, const std::vector<frameCase>& cases) {
  for (const frameCase& c : cases) {
    const Reply r = syncFrame(engine, c.Call);
    EXPECT_EQ(r.Status, c.Status)
        << c.Call.Sync << " " << c.Call.Body.value_or("(no body)");
    EXPECT_EQ(r.ETag, "");
    EXPECT_EQ(r.Body.value_or(""), c.Body)
        << c.Call.Sync << " " << c.Call.Body.value_or("(no body)");
  }
}

TEST_F(SyncFramesTest, RefusalsBeforeTheStore) {
  // Left without its closing brace so that a case can end the object itself: remote + "}" is a
  // complete body, remote + ",\"extra\":1}" has an unknown member.
  const std::string remote = "{\"base\":null,\"remote\":" + std::string(kPair);
  const std::string incomplete =
      errorBody("validation_failed", "The remote pair is incomplete.");
  // A bare export would otherwise succeed, so the method alone causes this refusal.
  SyncCall http = call("export", std::nullopt, std::nullopt);
  http.Method = "GET";
  // This merge also lacks a body, which by itself gives 422. The expected 400 shows that the HTTP
  // members are judged first.
  SyncCall conditional = call("merge", R"("s1.r")", std::nullopt);
  conditional.IfNoneMatch = "*";
  // The order of the checks is part of what is tested. A merge with the body {nonsense and no
  // if_match answers 428, not 422, and an if_match of null, "" or 7 counts as missing too. After
  // that come the members of the body, then the pairs: leaving out base is refused while an
  // explicit null is accepted, and a pair fails on an extra member, an absent or numeric archive,
  // an empty live or a null revision. "Merge" is unknown because operation names are
  // case-sensitive.
  const std::vector<frameCase> cases = {
      {http, 400,
       errorBody("malformed_request",
                 "Sync cannot be combined with an HTTP request.")},
      {conditional, 400,
       errorBody("malformed_request",
                 "Sync cannot be combined with an HTTP request.")},
      {call("Merge", std::nullopt, std::nullopt), 400,
       errorBody("malformed_request", "Unknown sync operation.")},
      // Merge: the precondition first, even over a malformed body.
      {call("merge", std::nullopt, "{nonsense"), 428,
       errorBody("missing_precondition",
                 "Supply the local revision in if_match.")},
      {call("merge", "null", remote + "}"), 428,
       errorBody("missing_precondition",
                 "Supply the local revision in if_match.")},
      {call("merge", R"("")", remote + "}"), 428,
       errorBody("missing_precondition",
                 "Supply the local revision in if_match.")},
      {call("merge", "7", remote + "}"), 428,
       errorBody("missing_precondition",
                 "Supply the local revision in if_match.")},
      {call("merge", R"("s1.r")", "{\"remote\":" + std::string(kPair) + "}"),
       422,
       errorBody("validation_failed",
                 "Supply base and remote. Use an explicit null base on first "
                 "link.")},
      {call("merge", R"("s1.r")", std::nullopt), 422,
       errorBody("validation_failed",
                 "Supply base and remote. Use an explicit null base on first "
                 "link.")},
      {call("merge", R"("s1.r")", remote + ",\"extra\":1}"), 422,
       errorBody("validation_failed",
                 "Supply base and remote. Use an explicit null base on first "
                 "link.")},
      {call(
           "merge", R"("s1.r")",
           R"({"base":null,"remote":{"live":"L","archive":null,"revision":"r","x":1}})"),
       422, incomplete},
      {call(
           "merge", R"("s1.r")",
           R"({"base":null,"remote":{"live":"L","archive":5,"revision":"r"}})"),
       422, incomplete},
      {call("merge", R"("s1.r")",
            R"({"base":null,"remote":{"live":"L","revision":"r"}})"),
       422, incomplete},
      {call(
           "merge", R"("s1.r")",
           R"({"base":null,"remote":{"live":"","archive":null,"revision":"r"}})"),
       422, incomplete},
      {call(
           "merge", R"("s1.r")",
           R"({"base":null,"remote":{"live":"L","archive":"A","revision":null}})"),
       422, incomplete},
      {call("merge", R"("s1.r")", R"({"base":null,"remote":null})"), 422,
       incomplete},
      {call(
           "merge", R"("s1.r")",
           "{\"base\":{\"live\":\"L\"},\"remote\":" + std::string(kPair) + "}"),
       422, errorBody("validation_failed", "The base pair is incomplete.")},
      // Export.
      {call("export", R"("s1.r")", std::nullopt), 400,
       errorBody("malformed_request", "Export takes no precondition.")},
      {call("export", std::nullopt, "{}"), 422,
       errorBody("validation_failed",
                 "Supply the last shared library as base.")},
      {call("export", std::nullopt, "{\"remote\":null}"), 422,
       errorBody("validation_failed",
                 "Supply the last shared library as base.")},
      {call("export", std::nullopt, "[]"), 422,
       errorBody("validation_failed",
                 "Supply the last shared library as base.")},
      {call("export", std::nullopt, R"({"base":{"live":"L","archive":null}})"),
       422, errorBody("validation_failed", "The base pair is incomplete.")},
  };
  expectReplies(engine_, cases);
  // The replies alone would not show a store call made before the refusal; the empty record does.
  EXPECT_THAT(script_->Syncs, IsEmpty());
}

TEST_F(SyncFramesTest, MergeAndExportReachTheStore) {
  // kOK is what turns into "changed":true in the reply; the end of this test switches to kNoChange
  // and expects false for the same pair.
  script_->Sync.Status = store::MutationStatus::kOK;
  script_->Sync.Pair = pairOf("N\n", "A\n", "s1.n");
  const std::string merged =
      R"({"data":{"live":"N\n","archive":"A\n","revision":"s1.n"},)"
      R"("meta":{"changed":true,"store_revision":"s1.n"}})";
  // The fake gives the same answer to all five frames, so the replies are identical and the
  // differences show only in the recorded requests. The second merge puts remote before base and
  // reverses the members of the base pair, to show that the order of members does not matter.
  expectReplies(
      engine_,
      {{call("merge", R"(" s1.r ")",
             "{\"base\":null,\"remote\":" + std::string(kPair) + "}"),
        200, merged},
       {call("merge", R"("s1.r")",
             "{\"remote\":" + std::string(kPair) + ",\"base\":" +
                 R"({"revision":"s1.b","archive":"","live":"B"}})"),
        200, merged},
       {call("export", std::nullopt, std::nullopt), 200, merged},
       {call("export", std::nullopt, R"({"base":null})"), 200, merged},
       {call("export", std::nullopt,
             R"({"base":{"live":"B","archive":null,"revision":"s1.b"}})"),
        200, merged}});
  // Has to stop the test on failure, because the lines below index up to 4.
  ASSERT_EQ(script_->Syncs.size(), 5u);
  // Refers into the Syncs vector. Another frame that reaches the store may make the vector
  // reallocate, so read this before sending one.
  const store::SyncMerge& first = *script_->Syncs[0];
  EXPECT_FALSE(first.ExportOnly);
  // The spaces inside the JSON string survive: the revision is passed on exactly as given, without
  // trimming.
  EXPECT_EQ(first.ExpectedRevision, " s1.r ");
  EXPECT_FALSE(first.Base.has_value());
  EXPECT_EQ(first.Remote, pairOf("L\n", std::nullopt, "s1.r"));
  // The base's archive was "" and must arrive as an empty string, not as a missing archive.
  EXPECT_EQ(script_->Syncs[1]->Base, pairOf("B", "", "s1.b"));
  // A bare export reaches the store without a request.
  EXPECT_FALSE(script_->Syncs[2].has_value());
  // An export body of {"base":null} ends up the same as no body at all.
  EXPECT_FALSE(script_->Syncs[3].has_value());
  // Only with a real base does an export carry a request, marked so that the store can tell it
  // from a merge.
  EXPECT_TRUE(script_->Syncs[4]->ExportOnly);
  EXPECT_EQ(script_->Syncs[4]->Base, pairOf("B", std::nullopt, "s1.b"));

  script_->Sync.Status = store::MutationStatus::kNoChange;
  EXPECT_EQ(syncFrame(engine_, call("export", std::nullopt, std::nullopt)).Body,
            R"({"data":{"live":"N\n","archive":"A\n","revision":"s1.n"},)"
            R"("meta":{"changed":false,"store_revision":"s1.n"}})");
}

// Goes through the store's failure statuses with a frame that is itself valid, so the scripted
// status alone decides the reply.
TEST_F(SyncFramesTest, SyncStatusMapping) {
  using S = store::MutationStatus;
  struct mapping {
    S Status;
    int Want;
    std::string Code;
    std::string Message;
    // Rows without details of their own expect an empty object.
    std::string Details = "{}";
  };
  // Set for every row, though only the kTooDeep row may show it: there the id, 31 and 4 appear in
  // both message and details, while the others must still answer {}.
  script_->Sync.Deepest = {"0000abcd", 31, 4};
  const std::vector<mapping> table = {
      {S::kStale, 412, "stale_revision",
       "The local library changed. Read it again."},
      {S::kInvalid, 422, "validation_failed",
       "A sync pair failed validation or its revision does not match."},
      {S::kConflict, 409, "sync_conflict",
       "The libraries contain conflicting changes. Review both before "
       "syncing."},
      {S::kStoreInvalid, 503, "store_invalid",
       "The local library needs repair before syncing."},
      {S::kSyncDetached, 409, "sync_detached",
       "A previous sync was undone. Restore the synced library before "
       "publishing."},
      {S::kArchiveMissing, 409, "archive_missing",
       "An archive is missing. Recover the missing file before syncing."},
      {S::kUnavailable, 503, "unavailable",
       "Could not safely access both library files."},
      {S::kTooDeep, 409, "too_deep",
       "Task 0000abcd would be nested 31 tasks deep and this library allows "
       "4 (max_depth). Raise the limit or flatten the shared library; "
       "nothing was merged.",
       R"({"reason":"too_deep","id":"0000abcd","depth":31,"max_depth":4})"},
  };
  for (const mapping& m : table) {
    script_->Sync.Status = m.Status;
    const Reply r = syncFrame(
        engine_, call("merge", R"("s1.r")",
                      "{\"base\":null,\"remote\":" + std::string(kPair) + "}"));
    EXPECT_EQ(r.Status, m.Want) << store::StatusText(m.Status);
    EXPECT_EQ(r.Body, errorBody(m.Code, m.Message, m.Details))
        << store::StatusText(m.Status);
  }
}

TEST_F(SyncFramesTest, StoreWithoutSyncOrRejoin) {
  // Replaces the fixture's engine with one whose store lacks the sync and rejoin interfaces, on
  // the same script.
  const Engine bare = engineOver<bareStore>(script_);
  const std::string unavailable =
      errorBody("unavailable", "Could not safely access both library files.");
  const std::string remote = "{\"remote\":" + std::string(kPair);
  // Every frame here is complete and has the precondition it needs. A faulty one would be refused
  // for its own sake and would say nothing about the store.
  expectReplies(
      bare, {{call("export", std::nullopt, std::nullopt), 503, unavailable},
             {call("merge", R"("s1.r")",
                   "{\"base\":null,\"remote\":" + std::string(kPair) + "}"),
              503, unavailable},
             {call("review", std::nullopt, remote + "}"), 503, unavailable},
             {call("join", R"("s1.r")", remote + ",\"token\":\"t\"}"), 503,
              unavailable},
             {call("restore", R"("s1.r")", R"({"rejoin":"0123456789abcdef"})"),
              503, unavailable},
             {call("recovery", std::nullopt, std::nullopt), 503, unavailable}});
}

TEST_F(SyncFramesTest, RejoinRefusals) {
  const std::string remote = "{\"remote\":" + std::string(kPair);
  const std::string malformed =
      errorBody("validation_failed", "The request body is malformed.");
  const std::string onlyRecord = errorBody(
      "validation_failed", "Supply only the recovery record id as rejoin.");
  const std::string needsRemote =
      errorBody("validation_failed", "Supply the library pair as remote.");
  const std::string needsToken =
      errorBody("validation_failed", "Supply the token from the review.");
  const std::string noRevision = errorBody(
      "missing_precondition", "Supply the local revision in if_match.");
  const std::string noPrecondition =
      errorBody("malformed_request", "This operation takes no precondition.");
  // Three stages show in the order of the answers: the form of the body, then the precondition,
  // then what the operation needs. A join without if_match gets 422 when a choice is the number 1,
  // but 428 when the body is well formed and merely lacks its token. For restore the presence of
  // another member is enough to refuse, even "remote":null or "detail":[]. A join that asks for
  // detail gets the same message as one without a token.
  const std::vector<frameCase> cases = {
      // The body is judged before the precondition.
      {call("join", std::nullopt, R"({"choices":{"0000000a":1}})"), 422,
       malformed},
      {call("review", "\"x\"", R"({"detail":"0000000a"})"), 422, malformed},
      {call("review", std::nullopt, R"({"detail":[1]})"), 422, malformed},
      {call("review", std::nullopt, R"({"prefer":true})"), 422, malformed},
      {call("review", std::nullopt, remote + ",\"why\":1}"), 422, malformed},
      {call("review", std::nullopt, "[1]"), 422, malformed},
      {call("review", std::nullopt, "{\"remote\":"), 422, malformed},
      {call("join", std::nullopt, remote + "}"), 428, noRevision},
      {call("restore", R"("")", R"({"rejoin":"r1"})"), 428, noRevision},
      {call("review", R"("s1.r")", remote + "}"), 400, noPrecondition},
      {call("recovery", "null", std::nullopt), 400, noPrecondition},
      {call("restore", R"("s1.r")", R"({"rejoin":"r1","token":"t"})"), 422,
       onlyRecord},
      {call("restore", R"("s1.r")", R"({"rejoin":"r1","remote":null})"), 422,
       onlyRecord},
      {call("restore", R"("s1.r")", R"({"rejoin":"r1","detail":[]})"), 422,
       onlyRecord},
      {call("restore", R"("s1.r")", R"({"rejoin":""})"), 422, onlyRecord},
      {call("restore", R"("s1.r")", std::nullopt), 422, onlyRecord},
      {call("recovery", std::nullopt, "{}"), 422,
       errorBody("validation_failed", "Recovery takes no body.")},
      {call("review", std::nullopt, "{}"), 422, needsRemote},
      {call("review", std::nullopt, std::nullopt), 422, needsRemote},
      {call("join", R"("s1.r")", remote + ",\"rejoin\":\"r1\"}"), 422,
       needsRemote},
      {call("review", std::nullopt, R"({"remote":{"live":"L"}})"), 422,
       errorBody("validation_failed", "The remote pair is incomplete.")},
      {call("review", std::nullopt, remote + ",\"token\":\"t\"}"), 422,
       errorBody("validation_failed", "A review takes no token.")},
      {call("join", R"("s1.r")", remote + "}"), 422, needsToken},
      {call("join", R"("s1.r")", remote + ",\"token\":null}"), 422, needsToken},
      {call("join", R"("s1.r")",
            remote + R"(,"token":"t","detail":["0000000a"]})"),
       422, needsToken},
  };
  expectReplies(engine_, cases);
  // Together these four checks cover the fake's rejoin entry points, so none of the refusals above
  // got as far as the store.
  EXPECT_THAT(script_->Reviews, IsEmpty());
  EXPECT_THAT(script_->Joins, IsEmpty());
  EXPECT_THAT(script_->Restores, IsEmpty());
  EXPECT_EQ(script_->Records, 0);
}

TEST_F(SyncFramesTest, RejoinRequestsAndReplies) {
  // A reference into the script, not a copy: changes made through it further down alter what the
  // store answers to later frames.
  store::RejoinReview& review = script_->Rejoin.Review;
  // In the order of the reply: 3 identical, 1 differs, 0 only on the device, 2 only in the
  // library, 0 blocked.
  review.Counts = {3, 1, 0, 2, 0};
  store::RejoinDiffer differ;
  differ.ID = "0000000a";
  differ.Kind = "task";
  // Title, project, source and updated, in that order. The device side has no update mark and is
  // written with an empty string, not left out.
  differ.Library = {"Wash", "Home", "live", "2025-03-01T10:00:00Z#a"};
  differ.Device = {"Wash car", "Home", "live", ""};
  differ.Fields = {"title"};
  differ.Suggested = "library";
  review.Differs = {differ};
  review.Plan.OK = true;
  review.Plan.Combined = 6;
  review.Plan.WillUpload = true;
  review.Token = "tok";
  // The library's value is already JSON text, quotes included, and goes into the reply unchanged.
  // The side without a value comes out as null.
  review.Detail["0000000a"]["title"] = {"\"Wash\"", ""};

  const Reply reviewed = syncFrame(
      engine_,
      call(
          "review", std::nullopt,
          std::string(R"({"remote":)") + std::string(kPair) +
              R"(,"choices":{"0000000a":"device"},"prefer":"library","detail":["0000000a"]})"));
  EXPECT_EQ(reviewed.Status, 200);
  EXPECT_EQ(
      reviewed.Body,
      R"({"data":{"counts":{"identical":3,"differs":1,"device_only":0,"library_only":2,"blocked":0},)"
      R"("differs":[{"id":"0000000a","kind":"task",)"
      R"("library":{"title":"Wash","project":"Home","source":"live","updated":"2025-03-01T10:00:00Z#a"},)"
      R"("device":{"title":"Wash car","project":"Home","source":"live","updated":""},)"
      R"("fields":["title"],"suggested":"library"}],"blocked":[],)"
      R"("plan":{"ok":true,"problems":[],"combined":6,"will_upload":true,"changes_device":false},)"
      R"("token":"tok","detail":{"0000000a":{"title":{"library":"Wash","device":null}}}}})");
  ASSERT_EQ(script_->Reviews.size(), 1u);
  const store::RejoinRequest& asked = script_->Reviews[0];
  // A review takes no if_match, so no expected revision reaches the store.
  EXPECT_EQ(asked.ExpectedRevision, "");
  EXPECT_EQ(asked.Remote, pairOf("L\n", std::nullopt, "s1.r"));
  EXPECT_THAT(asked.Choices, ElementsAre(Pair("0000000a", "device")));
  EXPECT_EQ(asked.Prefer, "library");
  EXPECT_THAT(asked.Detail, ElementsAre("0000000a"));

  // A join answers the pair to upload and the record's id.
  script_->Rejoin.Pair = pairOf("C\n", "", "s1.c");
  script_->Rejoin.Record = "0123456789abcdef";
  const Reply joined = syncFrame(
      engine_, call("join", R"("s1.local")",
                    std::string(R"({"remote":)") + std::string(kPair) +
                        R"(,"token":"tok","prefer":"device"})"));
  EXPECT_EQ(joined.Status, 200);
  EXPECT_EQ(
      joined.Body,
      R"({"data":{"live":"C\n","archive":"","revision":"s1.c"},)"
      R"("meta":{"changed":true,"rejoin":"0123456789abcdef","store_revision":"s1.c"}})");
  ASSERT_EQ(script_->Joins.size(), 1u);
  EXPECT_EQ(script_->Joins[0].ExpectedRevision, "s1.local");
  EXPECT_EQ(script_->Joins[0].Token, "tok");
  EXPECT_EQ(script_->Joins[0].Prefer, "device");

  // For a restore this is a success: status 200 with "changed":false. The empty record id set next
  // to it is still written, as "rejoin":"".
  script_->Rejoin.Status = "no_change";
  script_->Rejoin.Record = "";
  const Reply restored = syncFrame(
      engine_,
      call("restore", R"("s1.c")", R"({"rejoin":"0123456789abcdef"})"));
  EXPECT_EQ(restored.Status, 200);
  EXPECT_EQ(restored.Body,
            R"({"data":{"live":"C\n","archive":"","revision":"s1.c"},)"
            R"("meta":{"changed":false,"rejoin":"","store_revision":"s1.c"}})");
  // The id comes from the body and the expected revision from if_match; swapping them would still
  // compile, as both are text.
  EXPECT_THAT(script_->Restores, ElementsAre(Pair("0123456789abcdef", "s1.c")));

  // The join's refusals carry what the review says of them.
  script_->Rejoin.Status = "rejoin_unsettled";
  // The reply's code is sync_conflict, not the name of the status, and its details list the tasks
  // still to be decided, written as in the review.
  const Reply unsettled =
      syncFrame(engine_, call("join", R"("s1.local")",
                              std::string(R"({"remote":)") +
                                  std::string(kPair) + R"(,"token":"tok"})"));
  EXPECT_EQ(unsettled.Status, 409);
  EXPECT_EQ(
      unsettled.Body,
      errorBody(
          "sync_conflict", "Choose a version for every task that differs.",
          R"({"differs":[{"id":"0000000a","kind":"task",)"
          R"("library":{"title":"Wash","project":"Home","source":"live","updated":"2025-03-01T10:00:00Z#a"},)"
          R"("device":{"title":"Wash car","project":"Home","source":"live","updated":""},)"
          R"("fields":["title"],"suggested":"library"}]})"));

  script_->Rejoin.Status = "rejoin_blocked";
  // Still writes into the script through the reference taken at the start. The differing task
  // remains in the review too, but this refusal reports just the blocked tasks and the plan's
  // problems.
  review.Blocked = {{"00000001", "starter_heading", "m1"}};
  review.Plan.Problems = {{"0000000b", "cycle", "m2"}};
  const Reply blocked =
      syncFrame(engine_, call("join", R"("s1.local")",
                              std::string(R"({"remote":)") +
                                  std::string(kPair) + R"(,"token":"tok"})"));
  EXPECT_EQ(blocked.Status, 409);
  EXPECT_EQ(
      blocked.Body,
      errorBody(
          "rejoin_blocked", "These choices cannot form a valid library.",
          R"({"blocked":[{"id":"00000001","reason":"starter_heading","message":"m1"}],)"
          R"("problems":[{"id":"0000000b","reason":"cycle","message":"m2"}]})"));
}

// The rejoin steps report their status as a string rather than an enum. Restore serves as the
// carrier because its frame is the shortest valid one that reaches the store with a precondition.
TEST_F(SyncFramesTest, RejoinStatusMapping) {
  struct mapping {
    std::string Status;
    int Want;
    std::string Code;
    std::string Message;
    std::string Details = "{}";
  };
  script_->Sync.Deepest = {"0000abcd", 31, 4};
  const std::vector<mapping> table = {
      {"stale", 412, "stale_revision",
       "The local library changed. Read it again."},
      {"invalid", 422, "validation_failed",
       "A sync pair failed validation or its revision does not match."},
      {"invalid_choice", 422, "validation_failed",
       "A choice names a task that does not differ, or a side other than "
       "library or device."},
      {"review_stale", 409, "review_stale",
       "The choices or the library changed since the review. Review again."},
      {"rejoin_missing", 404, "rejoin_missing",
       "There is no matching reconnect to undo."},
      {"store_invalid", 503, "store_invalid",
       "The local library needs repair before syncing."},
      {"sync_detached", 409, "sync_detached",
       "A previous sync was undone. Restore the synced library before "
       "publishing."},
      {"conflict", 503, "unavailable",
       "Could not safely access both library files."},
  };
  for (const mapping& m : table) {
    script_->Rejoin.Status = m.Status;
    const Reply r = syncFrame(
        engine_,
        call("restore", R"("s1.r")", R"({"rejoin":"0123456789abcdef"})"));
    EXPECT_EQ(r.Status, m.Want) << m.Status;
    // Compares with the default details, so these statuses must answer an empty object even though
    // the result also holds a review.
    EXPECT_EQ(r.Body, errorBody(m.Code, m.Message)) << m.Status;
  }
}

TEST_F(SyncFramesTest, Recovery) {
  // Filled by position: id, creation time, the local, library and target revisions, 2 chosen from
  // the device, 1 from the library, no restore time, undo available.
  script_->Record = {"0123456789abcdef",
                     "2025-03-14T10:00:00Z",
                     "s1.l",
                     "s1.lib",
                     "s1.t",
                     2,
                     1,
                     "",
                     true};
  // The {} here is an empty optional, so the frame has no body; the text "{}" would be refused
  // with 422. As the record has no restore time, the reply has no "restored" member.
  const Reply found = syncFrame(engine_, call("recovery", std::nullopt, {}));
  EXPECT_EQ(found.Status, 200);
  EXPECT_EQ(
      found.Body,
      R"({"data":{"id":"0123456789abcdef","created":"2025-03-14T10:00:00Z",)"
      R"("local_revision":"s1.l","library_revision":"s1.lib","target_revision":"s1.t",)"
      R"("device_chosen":2,"library_chosen":1,"undo_available":true}})");

  // Once set, the time appears as "restored" just before "undo_available".
  script_->Record.Restored = "2025-03-15T08:00:00+01:00";
  script_->Record.UndoAvailable = false;
  EXPECT_NE(
      syncFrame(engine_, call("recovery", std::nullopt, {}))
          .Body->find(
              R"("restored":"2025-03-15T08:00:00+01:00","undo_available":false})"),
      std::string::npos);

  // Having no record is a normal answer to this question: 200 with null data. The same status from
  // a restore is a 404.
  script_->RecordStatus = "rejoin_missing";
  const Reply none = syncFrame(engine_, call("recovery", std::nullopt, {}));
  EXPECT_EQ(none.Status, 200);
  EXPECT_EQ(none.Body, R"({"data":null})");

  script_->RecordStatus = "unavailable";
  EXPECT_EQ(syncFrame(engine_, call("recovery", std::nullopt, {})).Status, 503);
}

TEST(StrictObjectTest, Members) {
  std::vector<std::string> seen;
  // Takes just the member "a" and notes its raw text. It is a named local because FunctionRef does
  // not own what it refers to.
  const auto take = [&](std::string_view key, std::string_view raw) {
    if (key != "a") return false;
    seen.push_back(std::string(raw));
    return true;
  };
  EXPECT_TRUE(internal::strictObject(" null ", take));
  EXPECT_TRUE(internal::strictObject(R"( {"a":1,"a":[2]} )", take));
  // One entry, not two: for {"a":1,"a":[2]} the target is called once, with the last value. The
  // null before it called the target not at all.
  EXPECT_THAT(seen, ElementsAre("[2]"));
  // Among these are a second value after the object, a member the target refuses, an object cut
  // short and a stray comma after the end.
  for (std::string_view bad :
       {"", "[]", "1", R"("a")", R"({"a":1} {})", R"({"a":1,"b":2})",
        R"({"a":1)", R"({"a":1},)"}) {
    EXPECT_FALSE(internal::strictObject(bad, take)) << bad;
  }
}

// Damaged frames: every answer is a status and one JSON body, and nothing
// reaches the store unless the frame is whole.
TEST_F(SyncFramesTest, DamagedFrames) {
  // With success here and a refusal for the rejoin steps, frames that stay whole reach both kinds
  // of reply.
  script_->Sync.Status = store::MutationStatus::kOK;
  script_->Rejoin.Status = "rejoin_blocked";
  const std::vector<std::pair<std::string, std::string>> good = {
      {"merge", "{\"base\":null,\"remote\":" + std::string(kPair) + "}"},
      {"export", R"({"base":{"live":"B","archive":"x","revision":"r"}})"},
      {"review", R"({"remote":)" + std::string(kPair) +
                     R"(,"choices":{"a":"device"},"detail":["a"]})"},
      {"join", R"({"remote":)" + std::string(kPair) + R"(,"token":"t"})"},
      {"restore", R"({"rejoin":"0123456789abcdef"})"},
  };
  // The fixed seed makes a failure repeatable. The generator's numbers are set by the standard,
  // but how the distribution maps them is not, so another standard library may produce other
  // damage.
  std::mt19937_64 rng(29);
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 3000; ++round) {
    const auto& [name, whole] = good[pick(good.size())];
    std::string body = whole;
    // Makes 0 to 3 edits, so some frames go through undamaged.
    for (int e = static_cast<int>(pick(4)); e > 0; --e) {
      // The end counts as a position, which lets inserts append and keeps pick's argument above 0
      // for an empty body.
      const size_t at = pick(body.size() + 1);
      switch (pick(5)) {
        case 0:
          body.resize(at);
          break;
        case 1:
          // Flips one bit of one byte. The position may equal the size, hence the limit to the
          // last byte, and an empty body has no byte to flip.
          if (!body.empty())
            body[std::min(at, body.size() - 1)] ^= 1 << pick(8);
          break;
        case 2:
          // The literal has ten characters; index 10 is its closing zero byte, so a raw NUL can be
          // inserted as well.
          body.insert(at, std::string(1, "{}[]\",:\\n0"[pick(11)]));
          break;
        case 3:
          // A byte that is not valid UTF-8, an escaped NUL, a stray null, an extra member and a
          // lone surrogate.
          body.insert(at,
                      std::vector<std::string>{"\xff", "\\u0000", "null",
                                               "\"x\":1,", "\\ud800"}[pick(5)]);
          break;
        default:
          break;
      }
    }
    SyncCall c;
    c.Sync = name;
    // About one frame in three goes without a precondition. Merge, join and restore need one while
    // export and review refuse it, so both choices lead to refusals somewhere.
    if (pick(3) != 0) c.IfMatch = R"("s1.r")";
    // Points straight into body, which outlives the call within this round, so keep is not needed.
    c.Body = body;
    const Reply r = syncFrame(engine_, c);
    // Stops the test before the next line would read a body that is not there.
    ASSERT_TRUE(r.Body.has_value()) << body;
    EXPECT_TRUE(json::Decode(*r.Body).ok()) << body;
    EXPECT_TRUE(r.Status == 200 || r.Status == 400 || r.Status == 404 ||
                r.Status == 409 || r.Status == 412 || r.Status == 422 ||
                r.Status == 428 || r.Status == 503)
        << r.Status;
  }
}

}  // namespace
}  // namespace zorvil::main
