#include "sync/cloud.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <random>

#include "core/clock.h"
#include "core/errors.h"
#include "sync/link_failure.h"
#include "sync/pair_key.h"
#include "testing/http_stand_in.h"
#include "testing/run_task.h"
#include "testing/sync_stand_in.h"

namespace orvanta::sync {
namespace {

using Case = LinkFailure::Case;
using testing::SyncStandIn;
using Fault = SyncStandIn::Fault;
using Tag = SyncStandIn::Tag;
using Body = SyncStandIn::Body;
using Tags = std::optional<std::string>;

constexpr auto kNone = std::nullopt;

// Gives the bytes 0 to 31, the 32 that PairKey::fromMaster insists on. A fixed master key makes
// the access token the same in every run.
QByteArray countingBytes() {
  QByteArray bytes;
  for (int i = 0; i < 32; ++i) bytes.append(static_cast<char>(i));
  return bytes;
}

// How a call ended: none for a result, else the failure's case.
template <typename T>
std::optional<Case> outcome(QCoro::Task<T> task) {
  // Only LinkFailure becomes a case; any other exception leaves this function and fails the
  // calling test. A fetch answered with 304 also counts as a result, so none does not tell a blob
  // from "not modified".
  try {
    (void)testing::runTask(std::move(task));
  } catch (const LinkFailure& e) {
    return e.failureCase();
  }
  return std::nullopt;
}

class CloudTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs against a server
  // that is not listening.
  void SetUp() override { ASSERT_TRUE(standIn_.listening()); }

  QCoro::Task<std::optional<QByteArray>> fetch(Tags ifNoneMatch = kNone) {
    return cloud_.fetch(key_, std::move(ifNoneMatch));
  }
  QCoro::Task<> put(QByteArray blob, Tags ifMatch = kNone,
                    Tags ifNoneMatch = kNone) {
    return cloud_.put(std::move(blob), key_, std::move(ifMatch),
                      std::move(ifNoneMatch));
  }
  // Stores `blob` as this key's copy, behind the client's back.
  std::string hold(const QByteArray& blob) {
    // This goes straight into the store and adds nothing to requests(), so tests that count
    // requests need not allow for it.
    standIn_.setBlob(token_, blob);
    return entityTag(blob);
  }

  SyncStandIn standIn_;
  core::FakeClock clock_;
  OrvantaCloud cloud_{clock_, QUrl(standIn_.endpoint())};
  PairKey key_ = PairKey::fromMaster(countingBytes());
  QByteArray token_ = QByteArray::fromStdString(key_.accessToken());
};

TEST_F(CloudTest, ASealedBlobRoundTripsUnderItsTags) {
  const LibraryVersion version{
      .generation = 1,
      .pair = {.live = "{\"id\":\"a\"}\n", .archive = "", .revision = "r/1"}};
  const QByteArray blob = key_.seal(version);
  const std::string tag = entityTag(blob);

  // Nothing is stored yet, so the fetch finds no copy; the PUT with "*" then creates one because
  // none exists.
  EXPECT_EQ(outcome(fetch()), Case::missing);
  EXPECT_EQ(outcome(put(blob, kNone, "*")), std::nullopt);
  const std::optional<QByteArray> fetched = testing::runTask(fetch());
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(key_.open(*fetched), version);
  // The condition names the stored copy, so the answer is 304 and the fetch returns no blob
  // instead of failing.
  EXPECT_EQ(testing::runTask(fetch(tag)), std::nullopt);

  // Create-only and replace-only conditions.
  EXPECT_EQ(outcome(put(blob, kNone, "*")), Case::busy);
  const QByteArray next = key_.seal({.generation = 2, .pair = version.pair});
  // This tag has the right quoted form but belongs to no stored blob, so the replacement is
  // refused and the first copy stays in place for the next line.
  EXPECT_EQ(outcome(put(next, "\"0\"")), Case::busy);
  EXPECT_EQ(outcome(put(next, tag)), std::nullopt);
  EXPECT_EQ(standIn_.blob(token_), next);
  // The tag went stale when `next` replaced the blob. Removal succeeds only with the new tag, and
  // a further removal finds nothing.
  EXPECT_EQ(outcome(cloud_.remove(key_, tag)), Case::busy);
  EXPECT_EQ(outcome(cloud_.remove(key_, entityTag(next))), std::nullopt);
  EXPECT_EQ(outcome(cloud_.remove(key_, kNone)), Case::missing);
  EXPECT_EQ(standIn_.blob(token_), std::nullopt);

  // What went on the wire: the token, the conditions as given, a typed body
  // only with a PUT, no cookies.
  const auto& requests = standIn_.requests();
  // Fatal on purpose, since the checks below index into the list. The ten calls in order are GET,
  // PUT, GET, GET, PUT, PUT, PUT and three DELETEs, so index 3 is the fetch with a tag and index 6
  // the successful replacement.
  ASSERT_EQ(requests.size(), 10u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/sync/v1/library");
    EXPECT_EQ(request.header("authorization"), "Bearer " + token_);
    EXPECT_FALSE(request.header("cookie").has_value());
    EXPECT_EQ(request.header("content-type").has_value(),
              request.method == "PUT");
  }
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_FALSE(requests[0].header("if-none-match").has_value());
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].header("if-none-match"), "*");
  EXPECT_FALSE(requests[1].header("if-match").has_value());
  EXPECT_EQ(requests[1].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[1].body, blob);
  EXPECT_EQ(requests[3].header("if-none-match"),
            QByteArray::fromStdString(tag));
  EXPECT_EQ(requests[6].header("if-match"), QByteArray::fromStdString(tag));
  EXPECT_EQ(requests[7].method, "DELETE");
  EXPECT_TRUE(requests[7].body.isEmpty());
}

TEST_F(CloudTest, DownloadsAreBoundAtTheBlobLimit) {
  // Exactly the limit, with the right tag, arrives whole.
  QByteArray largest(static_cast<qsizetype>(kSealedLimit), '\0');
  // The fixed seed gives the same bytes in every run. Varied content lets the comparison notice a
  // chunk that is lost, repeated or out of order, which a uniform blob could hide if its length
  // still matched.
  std::mt19937 random(7);
  for (char& c : largest) c = static_cast<char>(random());
  EXPECT_EQ(outcome(put(largest, kNone, "*")), std::nullopt);
  EXPECT_EQ(testing::runTask(fetch()), largest);

  // One byte more, announced or not.
  standIn_.failNext({.body = Body::oversized});
  EXPECT_EQ(outcome(fetch()), Case::limit);
  standIn_.failNext({.body = Body::oversizedUnannounced});
  // With no length declared, the client can't refuse from the headers and has to notice the excess
  // while the body arrives.
  EXPECT_EQ(outcome(fetch()), Case::limit);
  // The service refuses a larger upload.
  EXPECT_EQ(outcome(put(largest + 'x', entityTag(largest))), Case::limit);
  EXPECT_EQ(testing::runTask(fetch()), largest);
}

TEST_F(CloudTest, EveryBlobAndTagMustMatchTheContentHash) {
  const QByteArray blob = "sealed bytes";
  const std::string tag = hold(blob);
  // Each fault is tried on the three answers that must carry a tag: a 200 and a 304 to a fetch,
  // and a 204 to a PUT. failNext spoils one answer only, so it is armed again before every call.
  for (const Tag fault : {Tag::absent, Tag::unquoted, Tag::weak, Tag::wrong}) {
    standIn_.failNext({.tag = fault});
    EXPECT_EQ(outcome(fetch()), Case::invalid) << "200, tag " << int(fault);
    standIn_.failNext({.tag = fault});
    EXPECT_EQ(outcome(fetch(tag)), Case::invalid) << "304, tag " << int(fault);
    standIn_.failNext({.tag = fault});
    EXPECT_EQ(outcome(put("other", tag)), Case::invalid)
        << "204, tag " << int(fault);
    hold(blob);
  }
  // A DELETE's 204 needs no tag.
  standIn_.failNext({.tag = Tag::absent});
  EXPECT_EQ(outcome(cloud_.remove(key_, tag)), std::nullopt);
}

TEST_F(CloudTest, StatusesOutsideTheRulesAreFailures) {
  const std::string tag = hold("sealed bytes");
  // Success depends on the method: 204 fails for a GET although it is what a PUT or DELETE
  // expects, and 200 fails for both of those. The 304 row fails only because the fetch carries no
  // condition.
  const struct {
    const char* method;
    int status;
    Case failure;
  } cases[] = {
      {"GET", 304, Case::network},  // no condition was sent
      {"GET", 301, Case::network},     {"GET", 401, Case::network},
      {"GET", 418, Case::network},     {"GET", 404, Case::missing},
      {"GET", 412, Case::busy},        {"GET", 413, Case::limit},
      {"GET", 429, Case::unavailable}, {"GET", 500, Case::unavailable},
      {"GET", 503, Case::unavailable}, {"GET", 204, Case::network},
      {"PUT", 200, Case::network},     {"PUT", 201, Case::network},
      {"PUT", 503, Case::unavailable}, {"DELETE", 200, Case::network},
      {"DELETE", 301, Case::network},
  };
  // Each case must cost exactly one request, so the count after the loop also shows that 429 and
  // 5xx answers are not retried.
  for (const auto& c : cases) {
    standIn_.failNext({.status = c.status});
    const std::string method = c.method;
    std::optional<Case> got;
    if (method == "GET") got = outcome(fetch());
    if (method == "PUT") got = outcome(put("other", tag));
    if (method == "DELETE") got = outcome(cloud_.remove(key_, tag));
    EXPECT_EQ(got, c.failure) << c.method << ' ' << c.status;
  }
  // No redirection was followed, and the copy is untouched.
  EXPECT_EQ(standIn_.requests().size(), std::size(cases));
  EXPECT_EQ(standIn_.blob(token_), "sealed bytes");
}

TEST_F(CloudTest, ABodyCutShortPassesQtsErrorOn) {
  hold(QByteArray(100'000, 'b'));
  standIn_.failNext({.body = Body::cutShort});
  // LinkFailure derives from core::Error, so its handler has to come first; after the base handler
  // it would never run and a wrong failure type would pass.
  try {
    (void)testing::runTask(fetch());
    ADD_FAILURE() << "no failure";
  } catch (const LinkFailure& e) {
    ADD_FAILURE() << "a LinkFailure: " << e.what();
  } catch (const core::Error& e) {
    EXPECT_FALSE(e.description().isEmpty());
  }
}

TEST_F(CloudTest, OnlyHttpsOrTheLoopbackHostIsReached) {
  OrvantaCloud plain(clock_, QUrl("http://example.org/sync/v1/library"));
  EXPECT_EQ(outcome(plain.fetch(key_, kNone)), Case::network);
  EXPECT_EQ(outcome(plain.put("blob", key_, kNone, "*")), Case::network);
  EXPECT_EQ(outcome(plain.remove(key_, kNone)), Case::network);
  EXPECT_TRUE(standIn_.requests().empty());

  const struct {
    const char* endpoint;
    bool safe;
  } cases[] = {
      {"https://sync.example.org/sync/v1/library", true},
      {"HTTPS://Sync.Example.org/sync/v1/library", true},
      {"http://127.0.0.1:8080/sync/v1/library", true},
      {"http://[::1]:8080/sync/v1/library", true},
      {"http://localhost/sync/v1/library", true},
      {"http://example.org/sync/v1/library", false},
      {"http://127.0.0.2/sync/v1/library", false},
      {"http://localhost.example.org/sync/v1/library", false},
      {"http://localhost@example.org/sync/v1/library", false},
      {"ftp://127.0.0.1/sync/v1/library", false},
      {"https:///sync/v1/library", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSafeEndpoint(QUrl(c.endpoint)), c.safe) << c.endpoint;
  }
}

TEST_F(CloudTest, TheWholeExchangeEndsAfterFortyFiveSeconds) {
  hold("sealed bytes");
  standIn_.failNext({.held = true});
  auto call = testing::startTask(fetch());
  // The clock may move only once the request is in flight; moving it earlier would not test a
  // waiting exchange.
  ASSERT_TRUE(testing::waitUntil([&] { return standIn_.heldAnswers() == 1; }));
  // The fake clock stands at 44 of 45 seconds. The 100 real milliseconds that follow give the
  // event loop time to end the call too early, if it were going to.
  clock_.advance(absl::Seconds(44));
  EXPECT_FALSE(testing::waitUntil([&] { return call.done(); },
                                  std::chrono::milliseconds(100)));
  // 44 + 1 = 45 seconds, so the limit is reached while the answer is still held.
  clock_.advance(absl::Seconds(1));
  ASSERT_TRUE(testing::waitUntil([&] { return call.done(); }));
  try {
    (void)call.result();
    ADD_FAILURE() << "no failure";
  } catch (const LinkFailure& e) {
    EXPECT_EQ(e.failureCase(), Case::network);
  }
  // Ending the call must also drop its connection, not just stop waiting for it.
  EXPECT_TRUE(
      testing::waitUntil([&] { return standIn_.connectionsClosed() == 1; }));
  // A call that ends in time leaves no sleeper behind.
  EXPECT_TRUE(testing::runTask(fetch()).has_value());
  EXPECT_EQ(clock_.sleepers(), 0u);
}

// The service's answers come from outside: damaged ones, over damaged blobs,
// end in a blob that matches its tag, none after a matching 304, a
// LinkFailure, or (a body cut short) Qt's error, never in anything else.
TEST(CloudDamage, DamagedAnswersEndInAResultOrAFailure) {
  using testing::HttpStandIn;
  HttpStandIn http;
  ASSERT_TRUE(http.listening());
  core::FakeClock clock;
  OrvantaCloud cloud(clock, QUrl(http.base() + "/sync/v1/library"));
  const PairKey key = PairKey::fromMaster(countingBytes());
  const QByteArray good = key.seal(
      {.generation = 3,
       .pair = {.live = "{}\n", .archive = std::nullopt, .revision = "r"}});
  const std::string goodTag = entityTag(good);

  // The handler and the loop below draw from this one generator. The seed is fixed, but a request
  // that Qt sends twice uses extra draws and shifts the rounds after it.
  std::mt19937 random(20261219);
  // Gives 0 to n - 1, so n must be above zero. Calls with body.size() meet this because a sealed
  // blob holds at least its nonce and tag.
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  const auto printable = [&](int size) {
    QByteArray text;
    // The characters run from 32, the space, to 32 + 94 = 126, the tilde, so the text can also
    // stand in a header value.
    for (int i = 0; i < size; ++i) text += static_cast<char>(' ' + pick(95));
    return text;
  };
  const auto damagedBody = [&]() -> QByteArray {
    QByteArray body = good;
    switch (pick(7)) {
      case 0:
        return good;
      case 1:  // a few flipped bits
        // Starts at 0, 1 or 2 and counts down to 0, so one to three flips are made. Two flips may
        // hit the same bit and cancel out.
        for (int i = pick(3); i >= 0; --i) {
          body[pick(body.size())] ^= static_cast<char>(1 << pick(8));
        }
        return body;
      case 2:
        return body.left(pick(body.size()));
      case 3:
        return body + printable(pick(40));
      case 4:
        return {};
      case 5:
        return pick(40) == 0 ? QByteArray(kSealedLimit + 1, 'x')
                             : printable(pick(3000));
      default:
        // Properly sealed, so it decrypts. Generation 0 is then refused by open, while 2 is
        // accepted and can be told from the good blob's 3.
        return key.seal({.generation = pick(2) == 0 ? 0u : 2u, .pair = {}});
    }
  };
  const auto damagedTag =
      [&](const QByteArray& body) -> std::optional<QByteArray> {
    const QByteArray right = QByteArray::fromStdString(entityTag(body));
    switch (pick(8)) {
      case 0:
      case 1:
        return right;
      case 2:
        return QByteArray::fromStdString(goodTag);
      case 3:
        return std::nullopt;
      case 4:
        // A tag is a quote, 64 hex digits and a quote; taking 64 characters from index 1 drops
        // both quotes.
        return right.mid(1, 64);
      case 5:
        return "W/" + right;
      case 6:
        return right.toUpper();
      default:
        return printable(pick(80));
    }
  };
  // Repeated entries are weights: 200 fills three of the 19 places, 204 and 304 two each, so the
  // successful paths come up often. One answer in ten ignores the list and takes a status from 200
  // to 599.
  const int statuses[] = {200, 200, 200, 204, 204, 304, 304, 301, 302, 400,
                          401, 403, 404, 412, 413, 418, 429, 500, 503};

  HttpStandIn::Answer last;
  // The request is ignored, so an answer need not fit the method or the condition that was sent.
  http.setHandler([&](const HttpStandIn::Request&) {
    HttpStandIn::Answer answer{
        .status = pick(10) == 0 ? 200 + pick(400)
                                : statuses[pick(std::size(statuses))],
        .body = damagedBody()};
    if (const auto tag = damagedTag(answer.body)) {
      answer.headers.emplaceBack("ETag", *tag);
    }
    const int way = pick(20);
    if (way == 0) answer.delivery = HttpStandIn::Delivery::cutShort;
    if (way == 1) answer.announceLength = false;
    // Copied after the delivery is chosen, because the checks below read its status, body, tag and
    // delivery. If Qt sends a request again, the later answer replaces the earlier one.
    last = answer;
    return std::optional(answer);
  });

  for (int round = 0; round < 300; ++round) {
    // The condition is the good tag half the time, "*" a quarter and none a quarter. It goes out
    // as If-None-Match for a fetch and as If-Match for the other two operations.
    const int operation = pick(3);
    const Tags condition =
        pick(2) == 0 ? Tags(goodTag) : (pick(2) == 0 ? Tags("*") : kNone);
    // Any LinkFailure is an acceptable end, so its handler is empty. It stands before the
    // core::Error handler, which would otherwise catch it and demand a cut body.
    try {
      if (operation == 0) {
        const std::optional<QByteArray> blob =
            testing::runTask(cloud.fetch(key, condition));
        if (blob.has_value()) {
          EXPECT_EQ(last.status, 200);
          EXPECT_EQ(*blob, last.body);
          EXPECT_EQ(last.headers.value(0).second,
                    QByteArray::fromStdString(entityTag(*blob)));
          try {
            // The tag is often computed from the damaged body, so a fetch may rightly return a
            // blob that the key can't open. Opening must then fail as auth or limit; success must
            // give 3 for the good blob or 2 for the resealed one.
            const std::uint64_t generation = key.open(*blob).generation;
            EXPECT_TRUE(generation == 2 || generation == 3) << generation;
          } catch (const LinkFailure& e) {
            EXPECT_TRUE(e.failureCase() == Case::auth ||
                        e.failureCase() == Case::limit);
          }
        } else {
          EXPECT_EQ(last.status, 304);
          // A fetch may end without a blob only if the 304 answers the tag that was sent, so "*"
          // or no condition must not get here.
          EXPECT_EQ(condition, goodTag);
        }
      } else if (operation == 1) {
        testing::runTask(cloud.put(good, key, condition, kNone));
        EXPECT_EQ(last.status, 204);
      } else {
        testing::runTask(cloud.remove(key, condition));
        EXPECT_EQ(last.status, 204);
      }
    } catch (const LinkFailure&) {
    } catch (const core::Error& e) {
      EXPECT_EQ(last.delivery, HttpStandIn::Delivery::cutShort) << e.what();
    }
  }
  // Qt may send a request again when the service closes the connection as
  // it answers.
  EXPECT_GE(http.requests().size(), 300u);
  // The last call's time limit ends at the event loop's next turn.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace orvanta::sync
