/*
 * Checks parsePacket from outside: successes are mostly compared as whole Packets, so a field
 * filled by mistake fails too, and failures are compared as BackendError values that failureOf
 * catches and returns. Tables hold the edge cases of status, message and field labels. The last
 * test damages valid replies at random and accepts a Packet, a BackendError or a core::Error.
 */
#include "engine/packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// The BackendError that parsePacket throws for `reply`, or a failure.
BackendError failureOf(const QByteArray& reply) {
  try {
    (void)parsePacket(reply);
  } catch (const BackendError& e) {
    return e;
  }
  // ADD_FAILURE records the failure without leaving the function, which FAIL could not do here
  // because the function returns a value.
  ADD_FAILURE() << "no BackendError for " << reply.toStdString();
  // Only gives the caller something to compare once the failure is recorded.
  return BackendError({}, -1);
}

TEST(ParsePacket, FieldErrorsBecomeOneSortedLinePerField) {
  // The reply names title first, yet the Parent Id line comes first, because the parsed object
  // iterates by key and not in the order of the text.
  EXPECT_EQ(
      failureOf(
          R"({"status":422,"body":{"error":{"message":"m","details":)"
          R"({"fields":{"title":["is required"],"parent_id":["a","b"]}}}}})"
          "\n"),
      BackendError("Parent Id a, b\nTitle is required", 422));
}

TEST(ParsePacket, FailureMessages) {
  const QString stale = QStringLiteral(
      "This item changed elsewhere. Review the latest version before saving "
      "again.");
  const QString fallback = QStringLiteral("Zorvil couldn’t make that change.");
  const QString incomplete =
      QStringLiteral("The Zorvil helper sent an incomplete response.");
  // The rows near the status limits fix the success range from outside: 199 and 300 both fail even
  // though they carry data. 4294967496 is 2^32 + 200, which a plain narrowing to a 32-bit int
  // would turn into a successful 200.
  const struct {
    // Written without the newline, which the loop below adds.
    const char* reply;
    // An expected status of 0 goes with the incomplete-response text; the other rows keep the
    // status the reply gave, even -1.
    BackendError expected;
  } cases[] = {
      // 412 reads the same whatever the body says.
      {R"({"status":412})", {stale, 412}},
      {R"({"status":412,"body":{"error":{"message":"m","details":{"fields":)"
       R"({"a":["b"]}}}}})",
       {stale, 412}},
      {R"({"status":409,"body":{"error":{"message":"Claimed."}}})",
       {"Claimed.", 409}},
      {R"({"status":500,"body":{}})", {fallback, 500}},
      {R"({"status":500})", {fallback, 500}},
      {R"({"status":503,"body":"down"})", {fallback, 503}},
      // Fields win over the message only when every reason list is texts.
      {R"({"status":422,"body":{"error":{"message":"m","details":{"fields":)"
       R"({"a":["x"],"b":["y",1]}}}}})",
       {"m", 422}},
      {R"({"status":422,"body":{"error":{"details":{"fields":{"a":"x"}}}}})",
       {fallback, 422}},
      {R"({"status":422,"body":{"error":{"message":"m","details":)"
       R"({"fields":{}}}}})",
       {"", 422}},
      {R"({"status":422,"body":{"error":{"details":{"fields":)"
       R"({"scheduled_time.local":["bad"],"items[0].title":[],)"
       R"("DUE_date":["x","y"]}}}}})",
       {"Due Date x, y\nItems[0].title \nScheduled Time.local bad", 422}},
      {R"({"status":422,"body":{"error":{"message":7}}})", {fallback, 422}},
      {R"({"status":300,"body":{"data":1}})", {fallback, 300}},
      {R"({"status":199,"body":{"data":1}})", {fallback, 199}},
      {R"({"status":-1})", {fallback, -1}},
      // No integral status: the app found the problem.
      {R"({"status":"200","body":{"data":1}})", {incomplete, 0}},
      {R"({"status":200.5})", {incomplete, 0}},
      {R"({"status":true})", {incomplete, 0}},
      {R"({"status":null})", {incomplete, 0}},
      {R"({"status":4294967496})", {incomplete, 0}},
      {R"({"body":{"data":1}})", {incomplete, 0}},
      {R"([{"status":200}])", {incomplete, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(QByteArray(c.reply) + "\n"), c.expected) << c.reply;
  }
}

TEST(ParsePacket, FieldNamesAreCapitalisedWordByWord) {
  // A word begins only after white space, so the dot in placement.parent_id starts none and
  // "parent" stays lower case. Two leading underscores stay as two spaces, a tab is kept as it is,
  // and letters after the first are lowered, as ÉCOLE shows.
  const struct {
    const char* field;
    const char* label;
  } cases[] = {
      {"title", "Title"}, {"parent_id", "Parent Id"},
      {"__x", "  X"},     {"élan_vital", "Élan Vital"},
      {"ÉCOLE", "École"}, {"placement.parent_id", "Placement.parent Id"},
      {"a\tb", "A\tB"},
  };
  for (const auto& c : cases) {
    Json reply = {{"status", 422}};
    // Indexing a missing key creates it, so this one line builds all the nested objects; the
    // braces make a list with the single reason "r".
    reply["body"]["error"]["details"]["fields"][c.field] = {"r"};
    // dump adds no newline, so this also shows that the parser does not need one.
    EXPECT_EQ(failureOf(QByteArray::fromStdString(reply.dump())).message(),
              QString::fromUtf8(c.label) + " r")
        << c.field;
  }
}

TEST(ParsePacket, SuccessesTakeWhatIsThereAndLeaveTheRestEmpty) {
  // A status alone is a full success; every other field keeps its default.
  const Packet bare = parsePacket("{\"status\":200}\n");
  EXPECT_EQ(bare, Packet{});
  EXPECT_TRUE(bare.data.is_null());

  // The spaces around the object are part of the case: white space outside the JSON is allowed.
  const Packet full = parsePacket(
      R"( {"status":201,"etag":"s1.x","body":{"data":{"id":"a1b2c3d4"},)"
      R"("meta":{"store_revision":"s1.abc","changed":true,"effects":)"
      R"({"rolled":{"from":"2026-01-01","to":"2026-01-08"},)"
      R"("skipped_steps":["s"],"touched_ids":["a1b2c3d4","b"]}}}} )"
      "\n");
  Packet expected;
  expected.data = Json{{"id", "a1b2c3d4"}};
  expected.revision = "s1.abc";
  expected.etag = "s1.x";
  expected.rolledTo = "2026-01-08";
  expected.changed = true;
  expected.touchedIDs = {"a1b2c3d4", "b"};
  expected.skippedSteps = {"s"};
  EXPECT_EQ(full, expected);

  // A 304 has a null body here, yet its etag is still read, since that member sits beside the body
  // and not in it.
  const Packet notModified =
      parsePacket(R"({"status":304,"etag":"s1.q","body":null})");
  EXPECT_TRUE(notModified.unchanged);
  EXPECT_EQ(notModified.etag, "s1.q");
  EXPECT_TRUE(notModified.data.is_null());

  // 299 is the last status of the success range, and only 304 sets `unchanged`.
  EXPECT_FALSE(parsePacket(R"({"status":299})").unchanged);
  // The data may be any JSON value, a bare text included; it is taken over as it stands.
  EXPECT_EQ(parsePacket(R"({"status":200,"body":{"data":"text"}})").data,
            Json("text"));
  // 200.0 parses as a float and still counts as the status 200.
  EXPECT_EQ(parsePacket(R"({"status":200.0,"body":{"data":[1,2.5]}})").data,
            Json::parse("[1,2.5]"));

  // Members of another kind are the empty value, never an error.
  const Packet mistyped = parsePacket(
      R"({"status":200,"etag":5,"body":{"meta":{"store_revision":1,)"
      R"("changed":"yes","effects":{"rolled":{"from":null,"to":"2026-01-08"},)"
      R"("touched_ids":["a",2],"skipped_steps":"s"}}}})");
  // Every mistyped member falls back alone and the reply stays a success. touched_ids holds one
  // good element, but a list is taken whole or not at all, so it comes out empty.
  EXPECT_EQ(mistyped, Packet{});
  // Here every member of rolled is a string, so the object is accepted, but it has no "to" to
  // read.
  EXPECT_FALSE(parsePacket(R"({"status":200,"body":{"meta":{"effects":)"
                           R"({"rolled":{"from":"x"}}}}})")
                   .rolledTo);
  // An array body counts as none, while the etag beside it is kept.
  EXPECT_EQ(parsePacket(R"({"status":200,"body":[1],"etag":"e"})"),
            (Packet{.etag = "e"}));
}

TEST(ParsePacket, TextThatIsNotAJsonObjectOrArrayIsAReadError) {
  // These cover empty input, a cut-off object, bare scalars, and a valid object with more text
  // after it, which must not be accepted on the strength of its first part.
  for (const char* reply : {"", "\n", "{", "5\n", "\"x\"", "null",
                            "{\"status\":200} x", "{\"status\":200}{}"}) {
    try {
      (void)parsePacket(reply);
      // Parsing any of these is a failure, but the loop goes on so that one run reports every bad
      // case.
      ADD_FAILURE() << "parsed " << reply;
    } catch (const BackendError& e) {
      // A BackendError would mean that the text had passed the JSON check and failed only later,
      // so it is reported separately.
      ADD_FAILURE() << "BackendError for " << reply;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.description(),
                "The data couldn’t be read because it isn’t in the correct "
                "format.");
    }
  }
}

// Replies of an outside process, damaged at random: each gives a Packet or
// an app error, never a crash or another exception.
TEST(ParsePacket, DamagedRepliesNeverCrash) {
  // The seeds reach the different paths of the parser: a full success, a failure with field lists,
  // a 304 and a 412. The title mixes raw UTF-8 with escaped characters, so damage can strike both
  // forms.
  const std::vector<std::string> seeds = {
      R"({"status":200,"etag":"s1.a.b","body":{"data":{"tasks":[{"id":)"
      R"("a1b2c3d4","title":"Ünïcode \u00e9 \ud83d\ude00"}]},"meta":)"
      R"({"store_revision":"s1.x","changed":false,"effects":{"rolled":)"
      R"({"from":"2026-01-01","to":"2026-01-02"},"touched_ids":["a"],)"
      R"("skipped_steps":[]}}}})",
      R"({"status":422,"body":{"error":{"code":"validation_failed",)"
      R"("message":"One or more fields are invalid.","details":{"fields":)"
      R"({"title":["is required"],"parent_id":["a","b"]}},"request_id":"r"}}})",
      R"({"status":304,"etag":"s1.q","body":null})",
      R"({"status":412,"body":{"error":{"message":"stale"}}})",
  };
  // Each run takes a new seed and prints it; to repeat a failing run, put the printed number here.
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << "\n";
  std::mt19937 random(seed);
  // Gives a number from 0 to n - 1. `n` must not be 0, since n - 1 would wrap around to the
  // largest size.
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // The first entry is built from a C string that ends at once, so it is empty; the insert step
  // below replaces it with one real NUL byte. The run of 100000 brackets tries very deep nesting.
  const std::vector<std::string> inserts = {"\0",
                                            "\xff",
                                            "\xc3",
                                            "\xed\xa0\x80",
                                            "\"",
                                            "\\",
                                            "{",
                                            "}",
                                            "[",
                                            "]",
                                            ":",
                                            ",",
                                            "1e400",
                                            "-0",
                                            "99999999999999999999999",
                                            "null",
                                            "\n",
                                            std::string(100000, '['),
                                            "\"status\":200,",
                                            "\"body\":"};
  // Both outcomes are counted so that the end of the test can tell whether the damage was varied
  // enough to mean something.
  int packets = 0;
  int failures = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[below(seeds.size())];
    const std::size_t edits = 1 + below(4);
    // An earlier edit can leave nothing, and below(0) is not allowed, so the edits stop once the
    // text is empty.
    for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = below(text.size());
      switch (below(4)) {
        case 0:
          // Cuts the reply short; with `at` 0 nothing is left.
          text.resize(at);
          break;
        case 1:
          // Flips one bit of one byte, which can break a UTF-8 sequence or change a digit or
          // bracket.
          text[at] = static_cast<char>(text[at] ^ (1 << below(8)));
          break;
        case 2: {
          const std::string& piece = inserts[below(inserts.size())];
          text.insert(at, piece.empty() ? std::string(1, '\0') : piece);
          break;
        }
        case 3:
          // Asks for 0 to 15 bytes to go; erase stops at the end of the text by itself.
          text.erase(at, below(16));
          break;
      }
    }
    if (below(2) == 0) text += '\n';
    // The length is passed explicitly because the text may contain NUL bytes, at which a C string
    // would end.
    const QByteArray reply(text.data(), static_cast<qsizetype>(text.size()));
    try {
      (void)parsePacket(reply);
      ++packets;
    } catch (const BackendError& e) {
      ++failures;
      // Damage may change the status, but a reply whose status means success must never surface as
      // a BackendError.
      EXPECT_FALSE((e.status() >= 200 && e.status() <= 299) ||
                   e.status() == 304)
          << text;
    } catch (const core::Error&) {
      ++failures;
    } catch (const std::exception& e) {
      // An exception of the JSON library that slipped out of the parser would land here.
      ADD_FAILURE() << "unexpected " << e.what() << " for " << text;
    }
  }
  // Without these two checks the test would also pass if every round ended the same way.
  EXPECT_GT(packets, 0);
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace orvanta::engine
