/*
 * Drives SnapshotDecoder::readSnapshot against a scripted FakeTransport and checks both what it
 * returns and what it asked for. Each test queues reply lines in the order the reader consumes
 * them: a snapshot, then a history, repeated while their revisions differ, then the meta document.
 * The builders at the top make those lines, and sentLines and sentPaths turn the recorded requests
 * back into JSON. Counting requests is how the tests tell a retry from an immediate failure, so a
 * change in the order or number of exchanges shows up here first.
 */
#include "engine/snapshot_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;

// These two texts must equal the reader's own literals, since whole BackendError values are
// compared with them.
const QString kChanged = QStringLiteral(
    "The list changed while Orvanta was reading it. Refresh to see the new "
    "version.");
const QString kUnreadable =
    QStringLiteral("Orvanta couldn’t read this library.");

// The least snapshot data that decodes, with empty lists. The date is the caller's, so that a test
// can tell which of two snapshots the reader kept.
Json document(const std::string& today) {
  Json d = Json::parse(R"({"timezone":"UTC","time_format":24,"tasks":[],
    "sections":[],"projects":[],"views":{},"delegation_modes":[],
    "meta_etag":null})");
  d["today"] = today;
  return d;
}

QByteArray line(const Json& reply) {
  return QByteArray::fromStdString(reply.dump());
}

// Result::fromJson reads only status and body, so the etag beside them has no effect; the revision
// that counts is the one in body.meta.
QByteArray snapshotReply(const std::string& revision,
                         const std::string& today = "2026-03-05") {
  return line({{"status", 200},
               {"etag", "\"" + revision + "\""},
               {"body",
                {{"data", document(today)},
                 {"meta", {{"store_revision", revision}}}}}});
}

// A history reply carries two revisions: `revision` in the envelope's meta and `ownRevision`
// inside the undo log. The reader wants both equal to the snapshot's, and passing different values
// makes a reply that contradicts itself.
QByteArray historyReply(const std::string& revision,
                        const std::string& ownRevision) {
  return line({{"status", 200},
               {"body",
                {{"data",
                  {{"undo", "Complete task"},
                   {"redo", nullptr},
                   {"store_revision", ownRevision}}},
                 {"meta", {{"store_revision", revision}}}}}});
}

QByteArray historyReply(const std::string& revision) {
  return historyReply(revision, revision);
}

// The revision here can stay fixed at s1.a even after a snapshot at s1.b, because the reader only
// requires that the meta document has one and does not compare it.
QByteArray metaReply(const Json& capabilities) {
  return line(
      {{"status", 200},
       {"body",
        {{"data", {{"version", "1.22.0"}, {"capabilities", capabilities}}},
         {"meta", {{"store_revision", "s1.a"}}}}}});
}

// "projects" is a key the reader sets no flag from; the other three each have one.
const Json kAllCapabilities = {{"projects", true},
                               {"area_projects", true},
                               {"approve_delegate", true},
                               {"named_agents", true}};

// Also expects each request to have been sent from inside the exclusive section, so a test that
// looks at lines or paths checks that as well.
std::vector<Json> sentLines(const FakeTransport& transport) {
  std::vector<Json> out;
  for (const auto& request : transport.requests()) {
    EXPECT_TRUE(request.held) << request.line.toStdString();
    out.push_back(Json::parse(request.line.toStdString()));
  }
  return out;
}

std::vector<std::string> sentPaths(const FakeTransport& transport) {
  std::vector<std::string> out;
  for (const Json& request : sentLines(transport)) {
    out.push_back(request["path"].get<std::string>());
  }
  return out;
}

// Gives back the BackendError that the read ends with. A read that succeeds is recorded as a
// failure and yields status -1, which none of the expected errors has. Other exceptions pass
// through and fail the calling test.
BackendError backendErrorOf(FakeTransport& transport, bool includeArchive,
                            bool allClosed) {
  try {
    (void)runTask(
        SnapshotDecoder::readSnapshot(transport, includeArchive, allClosed));
  } catch (const BackendError& e) {
    return e;
  }
  ADD_FAILURE() << "no BackendError";
  return BackendError({}, -1);
}

// The four combinations: an archive read adds a parameter, while a read of all closed tasks leaves
// one out, so (false, true) is the bare route.
TEST(SnapshotDecoderTest, SnapshotPathAsksForArchiveThenClosed) {
  EXPECT_EQ(SnapshotDecoder::snapshotPath(false, true), "snapshot");
  EXPECT_EQ(SnapshotDecoder::snapshotPath(true, true), "snapshot?archive=true");
  EXPECT_EQ(SnapshotDecoder::snapshotPath(false, false),
            "snapshot?closed=today");
  EXPECT_EQ(SnapshotDecoder::snapshotPath(true, false),
            "snapshot?archive=true&closed=today");
}

TEST(SnapshotDecoderTest, ReadsSnapshotHistoryAndMetaInOneHeldSection) {
  FakeTransport transport;
  // The queue order is part of the test: the history is requested right after the snapshot's
  // exchange, and the meta document only once the revisions agree.
  transport.reply(snapshotReply("s1.a"));
  transport.reply(historyReply("s1.a"));
  transport.reply(metaReply(kAllCapabilities));

  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(transport, true, false));

  EXPECT_EQ(transport.exclusiveSections(), 1);
  const std::vector<Json> lines = sentLines(transport);
  // The count is asserted, not just expected, because the next lines index into the vector.
  ASSERT_EQ(lines.size(), 3u);
  // Exactly a path and a method: nothing else goes to the engine.
  EXPECT_EQ(lines[0],
            Json({{"path", "/api/v1/snapshot?archive=true&closed=today"},
                  {"method", "GET"}}));
  EXPECT_EQ(lines[1], Json({{"path", "/api/v1/history"}, {"method", "GET"}}));
  EXPECT_EQ(lines[2], Json({{"path", "/api/v1/meta"}, {"method", "GET"}}));

  EXPECT_EQ(snapshot.today(), "2026-03-05");
  EXPECT_EQ(snapshot.timeFormat(), 24);
  ASSERT_TRUE(snapshot.history.has_value());
  EXPECT_EQ(snapshot.history->undo, "Complete task");
  EXPECT_EQ(snapshot.history->storeRevision, "s1.a");
  EXPECT_TRUE(snapshot.areaProjects);
  EXPECT_TRUE(snapshot.approveDelegate);
  EXPECT_TRUE(snapshot.namedAgents);
  // closedLoaded comes from the allClosed argument, false here, and not from a reply.
  EXPECT_FALSE(snapshot.closedLoaded);
}

TEST(SnapshotDecoderTest, AllClosedWithoutArchiveAsksForTheBareRoute) {
  FakeTransport transport;
  transport.reply(snapshotReply("s1.a"));
  transport.reply(historyReply("s1.a"));
  transport.reply(metaReply(kAllCapabilities));
  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(transport, false, true));
  EXPECT_EQ(sentPaths(transport)[0], "/api/v1/snapshot");
  EXPECT_TRUE(snapshot.closedLoaded);
}

// The reader makes three attempts. Each pair here is s1.a against s1.b, so all three are used up,
// six requests go out and the error carries status 0, as no reply refused anything.
TEST(SnapshotDecoderTest, RevisionsThatNeverAgreeGiveUpAfterThreePairs) {
  FakeTransport transport;
  for (int i = 0; i < 3; ++i) {
    transport.reply(snapshotReply("s1.a"));
    transport.reply(historyReply("s1.b"));
  }
  transport.reply(metaReply(kAllCapabilities));  // never asked for

  EXPECT_EQ(backendErrorOf(transport, false, true), BackendError(kChanged, 0));
  EXPECT_EQ(sentPaths(transport),
            (std::vector<std::string>{"/api/v1/snapshot", "/api/v1/history",
                                      "/api/v1/snapshot", "/api/v1/history",
                                      "/api/v1/snapshot", "/api/v1/history"}));
}

// A mismatch makes the reader drop both replies and ask for both again. Five requests result: two
// pairs and the meta document. The date 2026-03-06 proves that the first snapshot was not kept.
TEST(SnapshotDecoderTest, DisagreeingOnceThenAgreeingGivesTheSecondSnapshot) {
  FakeTransport transport;
  transport.reply(snapshotReply("s1.a", "2026-03-05"));
  transport.reply(historyReply("s1.b"));
  transport.reply(snapshotReply("s1.b", "2026-03-06"));
  transport.reply(historyReply("s1.b"));
  transport.reply(metaReply(kAllCapabilities));

  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(transport, false, true));
  EXPECT_EQ(transport.requests().size(), 5u);
  EXPECT_EQ(sentPaths(transport).back(), "/api/v1/meta");
  EXPECT_EQ(snapshot.today(), "2026-03-06");
  EXPECT_EQ(snapshot.history->storeRevision, "s1.b");
}

// The undo log's own revision counts too: a history reply that disagrees
// with itself is inconsistent whatever the snapshot says.
TEST(SnapshotDecoderTest, AHistoryThatDisagreesWithItselfIsInconsistent) {
  FakeTransport transport;
  // First pair: the snapshot and the envelope agree on s1.a, but the undo log says s1.b. Second
  // pair: the snapshot and the log agree on s1.b, but the envelope says s1.a. Only in the third
  // pair are all three s1.b, so six requests and the meta document make seven.
  transport.reply(snapshotReply("s1.a"));
  transport.reply(historyReply("s1.a", "s1.b"));
  transport.reply(snapshotReply("s1.b"));
  transport.reply(historyReply("s1.a", "s1.b"));
  transport.reply(snapshotReply("s1.b"));
  transport.reply(historyReply("s1.b", "s1.b"));
  transport.reply(metaReply(kAllCapabilities));
  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(transport, false, true));
  EXPECT_EQ(transport.requests().size(), 7u);
  EXPECT_EQ(snapshot.history->storeRevision, "s1.b");
}

TEST(SnapshotDecoderTest, RefusedSnapshotOrHistoryFailsAtOnce) {
  // The history is asked for while the snapshot decodes, so a refused
  // snapshot ends the read after two exchanges; nothing is retried.
  const struct {
    const char* name;
    std::vector<QByteArray> replies;
    BackendError error;
    // How many requests must have been sent by the time the error comes out.
    std::size_t exchanges;
  } cases[] = {
      {"snapshot 503",
       {R"({"status":503,"body":{"error":{"code":"store_unavailable",
           "message":"task store unavailable","details":{},
           "request_id":"req_0123456789abcdef"}}})"},
       BackendError("task store unavailable", 503),
       2},
      {"snapshot 200 without a store revision",
       {R"({"status":200,"body":{"data":)" +
        QByteArray::fromStdString(document("2026-03-05").dump()) +
        R"(,"meta":{}}})"},
       BackendError(kUnreadable, 200),
       2},
      {"snapshot 200 without data",
       {R"({"status":200,"body":{"meta":{"store_revision":"s1.a"}}})"},
       BackendError(kUnreadable, 200),
       2},
      {"snapshot 304",
       {R"({"status":304,"body":{}})"},
       BackendError(kUnreadable, 304),
       2},
      {"history 501",
       {snapshotReply("s1.a"),
        R"({"status":501,"body":{"error":{"code":"not_implemented",
            "message":"this build cannot read history"}}})"},
       BackendError("this build cannot read history", 501),
       2},
      {"history 200 with an error message and no data",
       {snapshotReply("s1.a"),
        R"({"status":200,"body":{"error":{"message":"odd"},
            "meta":{"store_revision":"s1.a"}}})"},
       BackendError("odd", 200),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    for (const QByteArray& reply : c.replies) transport.reply(reply);
    // In the snapshot cases the first of these answers the history request instead. That it is no
    // history does not matter: the snapshot is checked before the history reply is decoded. In the
    // history cases both stay queued unless the reader retries.
    transport.reply(snapshotReply("s1.a"));  // a retry would get these
    transport.reply(historyReply("s1.a"));
    // The message is the engine's own where the reply has one, even with status 200, and the
    // general text otherwise; the status is the reply's.
    EXPECT_EQ(backendErrorOf(transport, false, true), c.error);
    EXPECT_EQ(transport.requests().size(), c.exchanges);
  }
}

TEST(SnapshotDecoderTest, ConnectionAndDecodingFailuresArePassedOn) {
  {
    FakeTransport transport;
    transport.reply(snapshotReply("s1.a"));
    // The history exchange fails while the snapshot is decoding. The reader stores the exception,
    // finishes with the snapshot and then rethrows it unchanged, so the text must arrive as it was
    // given.
    transport.fail(core::Error("the engine went away"));
    try {
      (void)runTask(SnapshotDecoder::readSnapshot(transport, false, true));
      ADD_FAILURE() << "read succeeded";
    } catch (const BackendError&) {
      ADD_FAILURE() << "became a BackendError";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.description(), "the engine went away");
    }
    EXPECT_EQ(transport.requests().size(), 2u);
  }
  {
    Json broken = Json::parse(snapshotReply("s1.a").toStdString());
    // A task without members fails at the first one required. The path starts at the reply's root,
    // hence "body.data" before the part that decodeSnapshot alone would report.
    broken["body"]["data"]["tasks"] = Json::array({Json::object()});
    FakeTransport transport;
    // No history reply is queued. If that exchange fails, its error is held back until the
    // snapshot has been decoded, so the decoding error is the one that comes out.
    transport.reply(line(broken));
    try {
      (void)runTask(SnapshotDecoder::readSnapshot(transport, false, true));
      ADD_FAILURE() << "read succeeded";
    } catch (const core::DecodingError& e) {
      EXPECT_EQ(e.path(), "body.data.tasks[0].id");
    }
  }
  {
    FakeTransport transport;
    // A reply cut off in the middle is not JSON and must still surface as one of the app's errors,
    // not as the parser's own exception.
    transport.reply("{\"status\":200,\"body\":");
    EXPECT_THROW(
        (void)runTask(SnapshotDecoder::readSnapshot(transport, false, true)),
        core::Error);
  }
}

// Six ways to lose the meta document, from a refusal to a failed exchange. The capabilities only
// switch features on, so the snapshot and history must come back regardless. In the Boolean case
// the map is decoded as a whole: "events" being a string also discards the three good flags.
TEST(SnapshotDecoderTest, AMetaDocumentThatCannotBeHadLeavesTheFlagsFalse) {
  const struct {
    const char* name;
    std::optional<QByteArray> reply;  // none: the exchange fails
  } cases[] = {
      {"status 503",
       R"({"status":503,"body":{"error":{"message":"unavailable"}}})"},
      {"no store revision",
       R"({"status":200,"body":{"data":{"capabilities":{"area_projects":true,
           "approve_delegate":true,"named_agents":true}},"meta":{}}})"},
      {"no capabilities",
       R"({"status":200,"body":{"data":{},"meta":{"store_revision":"s"}}})"},
      {"a capability that is not a Boolean",
       metaReply({{"area_projects", true},
                  {"approve_delegate", true},
                  {"named_agents", true},
                  {"events", "yes"}})},
      {"not JSON", QByteArray("<html>")},
      {"the exchange fails", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.reply(snapshotReply("s1.a"));
    transport.reply(historyReply("s1.a"));
    if (c.reply) {
      transport.reply(*c.reply);
    } else {
      transport.fail(core::Error("gone"));
    }
    const LibrarySnapshot snapshot =
        runTask(SnapshotDecoder::readSnapshot(transport, false, true));
    // Three requests: a failed meta read is neither repeated nor a reason to read the pair again.
    EXPECT_EQ(transport.requests().size(), 3u);
    EXPECT_FALSE(snapshot.areaProjects);
    EXPECT_FALSE(snapshot.approveDelegate);
    EXPECT_FALSE(snapshot.namedAgents);
    EXPECT_TRUE(snapshot.history.has_value());
  }
}

// A capability that is missing and one that is false both give false, without affecting the one
// that is true.
TEST(SnapshotDecoderTest, CapabilitiesAreReadOneByOne) {
  FakeTransport transport;
  transport.reply(snapshotReply("s1.a"));
  transport.reply(historyReply("s1.a"));
  transport.reply(
      metaReply({{"area_projects", true}, {"named_agents", false}}));
  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(transport, false, true));
  EXPECT_TRUE(snapshot.areaProjects);
  EXPECT_FALSE(snapshot.approveDelegate);
  EXPECT_FALSE(snapshot.namedAgents);
}

// Replies come from another process: damaged ones end the read with one of
// the app's errors or give a snapshot, never anything else.
TEST(SnapshotDecoderTest, DamagedRepliesFailCleanly) {
  const std::vector<QByteArray> good = {
      snapshotReply("s1.a"), historyReply("s1.a"), metaReply(kAllCapabilities)};
  std::mt19937 random(47);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    FakeTransport transport;
    // Only one of the three replies is damaged in a round, so that the damage also reaches the
    // history and meta steps behind an intact snapshot.
    const std::size_t damaged = random() % good.size();
    for (std::size_t i = 0; i < good.size(); ++i) {
      QByteArray reply = good[i];
      if (i == damaged) {
        const int edits = 1 + static_cast<int>(random() % 4);
        // A truncation can empty the reply, and the modulo by its size would then divide by zero.
        for (int e = 0; e < edits && !reply.isEmpty(); ++e) {
          const auto at = static_cast<qsizetype>(random() % reply.size());
          switch (random() % 3) {
            case 0:
              reply[at] = static_cast<char>(random() % 256);
              break;
            case 1:
              reply.truncate(at);
              break;
            default:
              // The literal holds seven characters, so the index stays short of its terminating
              // null.
              reply.insert(at, "{[\"\\,:0"[random() % 7]);
          }
        }
      }
      transport.reply(reply);
    }
    // Damage to a revision can leave the pair in disagreement, and the reader then asks for more
    // than the three replies queued. This gives such requests an answer, a bare newline that is
    // not JSON, so the read ends in an error.
    transport.respond([](const QByteArray&) { return QByteArray("\n"); });
    try {
      (void)runTask(SnapshotDecoder::readSnapshot(transport, false, true));
    } catch (const core::Error&) {
    }
  }
}

}  // namespace
}  // namespace orvanta::engine
