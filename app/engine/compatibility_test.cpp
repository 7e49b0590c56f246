/*
 * Checks the version arithmetic, the newer-value warning, the query encoding and the gate for
 * linking tasks, with a scripted transport in place of an engine. A test queues replies or a
 * failure, runs the coroutine to its end with runTask, then compares the result and often the
 * recorded request. Replies are used up in the order they were queued, so each one must be queued
 * before the call that takes it. Flags live in a store that each test creates anew.
 */
#include "engine/compatibility.h"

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
using NewerValue = ZorvilCompatibility::NewerValue;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
const QString kYearly = QStringLiteral("A yearly repeat on several dates");

// The reply's envelope: the decoders are handed only what stands under "data" in "body", and
// "status" decides between data and error.
QByteArray okReply(const Json& data) {
  return QByteArray::fromStdString(
      Json({{"status", 200},
            {"body", {{"data", data}, {"meta", {{"store_revision", "s1.a"}}}}}})
          .dump());
}

// Only "canonical" matters to the code under test; the other members show that Answer passes over
// what it does not read.
QByteArray explained(const std::string& canonical) {
  return okReply({{"input", "typed"},
                  {"canonical", canonical},
                  {"human", "Every year"},
                  {"next", Json::array()}});
}

// Shared, because warnings and the gate apply only there; the local cases set isLocal themselves.
LibraryLocation shared() {
  LibraryLocation location;
  location.libraryNamespace = kNamespace;
  location.isLocal = false;
  return location;
}

nlohmann::ordered_json bodyWith(const char* rule) {
  return {{"title", "Holidays"}, {"recurrence", rule}};
}

TEST(ZorvilCompatibilityTest, VersionParts) {
  // Each piece is read by itself, so a bad one leaves its neighbours alone:
  // "9223372036854775808.1" overflows to 0 and still gives the 1. An empty text and a lone "v"
  // have no parts at all, while "V1" and "+5" have one part that does not start with a digit and
  // counts as 0.
  const struct {
    QString text;
    std::vector<std::int64_t> parts;
  } cases[] = {
      {"1.22.0", {1, 22, 0}},
      {"v1.9", {1, 9}},
      {"1..22.x", {1, 22, 0}},
      {".1.", {1}},
      {"26beta.3", {26, 3}},
      {"", {}},
      {"v", {}},
      {"vv1", {0}},
      {"V1", {0}},
      {"+5", {0}},
      {"9223372036854775807", {9223372036854775807}},
      {"9223372036854775808.1", {0, 1}},
      {QStringLiteral("1.\u0663"), {1, 0}},   // Arabic-Indic three
      {QStringLiteral("2\u0663.4"), {0, 4}},  // a run that is no integer
      {QStringLiteral("\u00bd.2"), {0, 2}},   // vulgar half
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(ZorvilCompatibility::versionParts(c.text), c.parts);
  }
}

TEST(ZorvilCompatibilityTest, LaterVersionAnswersOneOfItsTextsUnchanged) {
  // The pairs given in both orders show that position does not decide between different versions,
  // while for equal ones the first argument comes back. "1.10" against "v1.9" would come out wrong
  // if compared as text, and "garbage" counts as 0.
  const struct {
    QString a, b, later;
  } cases[] = {
      {"v1.9", "1.10", "1.10"},    {"1.10", "v1.9", "1.10"},
      {"1.22", "1.22.0", "1.22"},  {"1.22.0", "1.22", "1.22.0"},
      {"1.22.0", "2.0", "2.0"},    {"1.22.0", "1.30.1", "1.30.1"},
      {"1.22.0", "1.3", "1.22.0"}, {"1.22.0", "garbage", "1.22.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZorvilCompatibility::laterVersion(c.a, c.b), c.later)
        << c.a.toStdString() << " vs " << c.b.toStdString();
  }
}

TEST(ZorvilCompatibilityTest, ShortVersionDropsTheZeroOfThreeParts) {
  // "1.22.10" ends in a zero but not in ".0". "1..22.0" has three non-empty pieces, so it is
  // shortened and keeps its double dot.
  const struct {
    QString text, shortened;
  } cases[] = {
      {"1.22.0", "1.22"},   {"1.0.0", "1.0"},       {"2.0", "2.0"},
      {"1.20", "1.20"},     {"1.22.10", "1.22.10"}, {"1.2.3.0", "1.2.3.0"},
      {"v1.22.0", "v1.22"}, {"1..22.0", "1..22"},   {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZorvilCompatibility::shortVersion(c.text), c.shortened)
        << c.text.toStdString();
  }
}

TEST(ZorvilCompatibilityTest, OnlyYearlyRulesOnSeveralDatesNeedALaterEngine) {
  const NewerValue yearly{"1.22.0", kYearly};
  // "++y:" and "2y:" do not start with "y:" once a single "+" is gone, "w:mo,fr" has the comma but
  // not the prefix, and the "title" row shows that the field's name counts too.
  const struct {
    QString field, value;
    std::optional<NewerValue> needs;
  } cases[] = {
      {"recurrence", "y:07-04,12-25", yearly},
      {"recurrence", "+y:07-04,12-25", yearly},
      {"recur", "y:07-04,12-25", yearly},
      {"recurrence", "y:07-04", std::nullopt},
      {"recurrence", "++y:07-04,12-25", std::nullopt},
      {"recurrence", "2y:07-04,12-25", std::nullopt},
      {"recurrence", "w:mo,fr", std::nullopt},
      {"title", "y:07-04,12-25", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZorvilCompatibility::newerValueOf(c.field, c.value), c.needs)
        << c.field.toStdString() << " " << c.value.toStdString();
  }
}

TEST(NewerValueAlert, MessageAndButtons) {
  // The message prints the version as it is given; newerValueWarning is what shortens it.
  EXPECT_EQ(newerValueMessage({"1.22", kYearly}),
            "A yearly repeat on several dates needs Zorvil 1.22 or later. This "
            "library is shared with Zorvil, and older versions stop reading "
            "it once this is saved: every command, write and API client on "
            "it fails. Check zorvil version on every computer and server "
            "that edits it.");
  EXPECT_STREQ(kNewerValueTitle, "Update Zorvil before saving");

  int saves = 0;
  const std::vector<AlertAction> actions =
      newerValueActions([&saves] { ++saves; });
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].title, "Cancel");
  EXPECT_TRUE(actions[0].cancelRole);
  // The function is empty, and calling an empty std::function throws, so whoever runs a button's
  // action must test it first.
  EXPECT_FALSE(actions[0].action);
  EXPECT_EQ(actions[1].title, "Save");
  EXPECT_FALSE(actions[1].cancelRole);
  actions[1].action();
  EXPECT_EQ(saves, 1);

  std::optional<NewerValue> pending = NewerValue{"1.22", kYearly};
  EXPECT_TRUE(newerValuePresented(pending));
  // Being told that the alert is shown must not clear the value; only closing it does.
  dismissNewerValue(pending, true);
  EXPECT_TRUE(pending.has_value());
  dismissNewerValue(pending, false);
  EXPECT_FALSE(newerValuePresented(pending));
}

TEST(QueryPath, EncodesEveryByteButTheQueryCharacters) {
  // "+" becomes %2B while ":", "-" and "," stay readable. The count is added for this path only,
  // as the next case shows.
  EXPECT_EQ(queryPath("/recurrence/explain", "+y:07-04,12-25"),
            "/recurrence/explain?input=%2By:07-04,12-25&count=3");
  EXPECT_EQ(queryPath("/dates/parse", "next fri 9am", QString("2026-03-05")),
            "/dates/parse?input=next%20fri%209am&anchor=2026-03-05");
  // The order is fixed: input, then anchor, then count.
  EXPECT_EQ(queryPath("/recurrence/explain", "every day", QString("today")),
            "/recurrence/explain?input=every%20day&anchor=today&count=3");
  // "=" may stay inside a value, but "&", "#", "%" and "+" may not.
  EXPECT_EQ(queryPath("/lead/explain", "a&b=c#d%e+f"),
            "/lead/explain?input=a%26b=c%23d%25e%2Bf");
  EXPECT_EQ(queryPath("/dates/parse", "!$'()*,;:@/?=-._~"),
            "/dates/parse?input=!$'()*,;:@/?=-._~");
  // Each accented letter is two bytes in UTF-8 and so becomes two escapes, %C3%A9.
  EXPECT_EQ(
      queryPath("/dates/parse", QStringLiteral("\u00e9t\u00e9\n\"<>[]`{}|\\^")),
      "/dates/parse?input=%C3%A9t%C3%A9%0A%22%3C%3E%5B%5D%60%7B%7D%7C%5C%5E");
  // An empty input still sends its key.
  EXPECT_EQ(queryPath("/dates/parse", ""), "/dates/parse?input=");
}

TEST(GetDecoded, SendsAPlainGetAndDecodesTheData) {
  FakeTransport transport;
  // An object without "canonical" is a valid answer that holds none, unlike the wrong type tested
  // at the end.
  transport.reply(okReply({{"other", 1}}));
  const auto answer = runTask(getDecoded<ZorvilCompatibility::Answer>(
      transport, queryPath("/recurrence/explain", "y")));
  EXPECT_EQ(answer.canonical, std::nullopt);
  ASSERT_EQ(transport.requests().size(), 1u);
  // The path asked for has no "/api/v1"; the request line shows it added. Parsing the line keeps
  // the order of its members out of the check.
  EXPECT_EQ(Json::parse(transport.requests()[0].line.toStdString()),
            Json({{"path", "/api/v1/recurrence/explain?input=y&count=3"},
                  {"method", "GET"}}));

  // An error status must surface as a BackendError with the reply's own status and message, not as
  // a decoding error.
  transport.reply(
      R"({"status":422,"body":{"error":{"message":"input is required"}}})");
  try {
    (void)runTask(getDecoded<ZorvilCompatibility::Answer>(
        transport, "/recurrence/explain?input=&count=3"));
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.status(), 422);
    EXPECT_EQ(e.message(), "input is required");
  }

  // A member that is present with the wrong type throws, even though the field is optional.
  transport.reply(okReply({{"canonical", 7}}));
  EXPECT_THROW((void)runTask(getDecoded<ZorvilCompatibility::Answer>(
                   transport, "/recurrence/explain?input=y&count=3")),
               core::DecodingError);
}

TEST(LoadReadsSince, ReadsTheMetaDocumentAndNeverFails) {
  FakeTransport transport;
  transport.reply(okReply({{"reads_since", "1.22.0"}, {"version", "1.23.1"}}));
  EXPECT_EQ(runTask(loadReadsSince(transport)), "1.22.0");
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(Json::parse(transport.requests()[0].line.toStdString()),
            Json({{"path", "/api/v1/meta"}, {"method", "GET"}}));

  // Five ways to get no version: a null, an error status, a number where a text belongs, a reply
  // that is not JSON and a failed exchange. The loop must run once for each of them.
  transport.reply(okReply({{"reads_since", nullptr}}));
  transport.reply(R"({"status":503,"body":{"error":{"message":"down"}}})");
  transport.reply(okReply({{"reads_since", 1.22}}));
  transport.reply("not json");
  transport.fail(core::Error("engine gone"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(runTask(loadReadsSince(transport)), std::nullopt) << i;
  }
}

class NewerValueWarning : public ::testing::Test {
 protected:
  // The task refers to the fixture's members, which outlive it because runTask finishes it before
  // this returns.
  std::optional<NewerValue> warn(nlohmann::ordered_json body,
                                 std::optional<QString> readsSince) {
    return runTask(newerValueWarning(transport_, location_, defaults_,
                                     std::move(body), std::move(readsSince)));
  }

  FakeTransport transport_;
  LibraryLocation location_ = shared();
  core::MemoryDefaults defaults_;
};

TEST_F(NewerValueWarning, NamesTheLaterOfTheRowAndTheLibrary) {
  // The rule itself needs 1.22.0. An unknown or older library version leaves that as the answer,
  // and "1.3" is older because 3 is less than 22; a later one replaces it.
  const struct {
    std::optional<QString> readsSince;
    QString version;
  } cases[] = {
      {"1.22.0", "1.22"}, {std::nullopt, "1.22"}, {"1.30.1", "1.30.1"},
      {"2.0", "2.0"},     {"1.3", "1.22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.toStdString());
    transport_.reply(explained("y:07-04,12-25"));
    // The typed prose has neither prefix nor comma, so the warning can only come from the
    // canonical form in the reply.
    EXPECT_EQ(warn(bodyWith("July 4 and Christmas"), c.readsSince),
              (NewerValue{c.version, kYearly}));
  }
  // The typed text is what is sent, with its spaces as %20.
  EXPECT_EQ(Json::parse(transport_.requests()[0].line.toStdString()),
            Json({{"path",
                   "/api/v1/recurrence/explain?input=July%204%20and%20"
                   "Christmas&count=3"},
                  {"method", "GET"}}));
}

TEST_F(NewerValueWarning, AnAcceptedVersionIsNotAskedAgain) {
  // Stored under the short form, although the call below passes "1.22.0": both must end at the
  // same key.
  defaults_.setBool(kNamespace + ".warned-newer-values-1.22", true);
  EXPECT_EQ(warnedNewerValuesKey(kNamespace, "1.22"),
            kNamespace + ".warned-newer-values-1.22");
  // A reply is needed even here, because the flag is looked up only after the engine has answered.
  transport_.reply(explained("+y:07-04,12-25"));
  EXPECT_EQ(warn(bodyWith("y:07-04,12-25"), QString("1.22.0")), std::nullopt);
  // A later engine asks again under its own key.
  transport_.reply(explained("y:07-04,12-25"));
  EXPECT_EQ(warn(bodyWith("y:07-04,12-25"), QString("1.30.1")),
            (NewerValue{"1.30.1", kYearly}));
}

TEST_F(NewerValueWarning, NoRequestForALocalLibraryOrABodyWithoutARule) {
  // This answer would raise a warning if it were ever asked for, so a missed early return shows up
  // as a wrong result as well as a request.
  transport_.respond([](const QByteArray&) { return explained("y:1,2"); });
  location_.isLocal = true;
  EXPECT_EQ(warn(bodyWith("y:07-04,12-25"), QString("1.22.0")), std::nullopt);
  location_.isLocal = false;
  // No member, a null, an empty text, a number, and a body that is an array: none of them holds a
  // rule to ask about.
  const nlohmann::ordered_json bodies[] = {
      nlohmann::ordered_json::object(),
      {{"title", "x"}},
      {{"recurrence", nullptr}},
      {{"recurrence", ""}},
      {{"recurrence", 12}},
      nlohmann::ordered_json::array(),
  };
  for (const auto& body : bodies) {
    EXPECT_EQ(warn(body, QString("1.22.0")), std::nullopt) << body.dump();
  }
  // Covers the local library and every body above at once, since they share one transport.
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NewerValueWarning, AnythingButAYearlyRuleOnSeveralDatesIsNoWarning) {
  // Eight replies for the eight rounds below: three canonical rules of another shape, an answer
  // without one, then an error status, a wrong type, null data and a failed exchange.
  transport_.reply(explained("y:07-04"));
  transport_.reply(explained("++y:07-04,12-25"));
  transport_.reply(explained("w:mo,fr"));
  transport_.reply(okReply({{"error", "unreadable rule"}}));  // no canonical
  transport_.reply(R"({"status":422,"body":{"error":{"message":"bad"}}})");
  transport_.reply(okReply({{"canonical", Json::array()}}));
  transport_.reply(okReply(nullptr));
  transport_.fail(core::Error("engine gone"));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(warn(bodyWith("typed"), QString("1.22.0")), std::nullopt) << i;
  }
  // Each round did ask the engine, so the missing warnings come from the answers and not from an
  // early return.
  EXPECT_EQ(transport_.requests().size(), 8u);
}

TEST(CompatibilityGateTest, AskedOncePerLibraryAndVersion) {
  core::MemoryDefaults defaults;
  const std::optional<QString> known = QString("1.22.0");
  CompatibilityGate gate(shared(), defaults);
  EXPECT_EQ(gate.supportsRelationshipsKey(known),
            kNamespace + ".supports-relationships-1.22");
  // An unknown version has a key of its own, made with the fallback 1.20.
  EXPECT_EQ(gate.supportsRelationshipsKey(std::nullopt),
            kNamespace + ".supports-relationships-1.20");
  // With nothing stored or accepted, a shared library is closed and asks.
  EXPECT_FALSE(gate.enabled(known));
  EXPECT_TRUE(gate.prompt(known));

  gate.accept(known);
  EXPECT_TRUE(gate.enabled(known));
  // The flag must reach the store, because `accepted_` lasts only as long as the gate.
  EXPECT_EQ(defaults.boolValue(kNamespace + ".supports-relationships-1.22"),
            true);

  // A new gate has accepted nothing itself, so the stored flag alone opens it and keeps it from
  // asking.
  CompatibilityGate again(shared(), defaults);
  EXPECT_TRUE(again.enabled(known));
  EXPECT_FALSE(again.prompt(known));
  // Confirmed for 1.20 before the version was known: 1.22 asks again.
  EXPECT_TRUE(again.prompt(QString("1.23.0")));
  // 1.23.0 has its own key, so the flag stored for 1.22 does not open it.
  EXPECT_FALSE(again.enabled(QString("1.23.0")));
}

TEST(CompatibilityGateTest, ALocalLibraryIsNeverAskedAbout) {
  core::MemoryDefaults defaults;
  LibraryLocation local = shared();
  local.isLocal = true;
  CompatibilityGate gate(local, defaults);
  // Open with an empty store: being local is enough, whether the version is known or not.
  EXPECT_TRUE(gate.enabled(std::nullopt));
  EXPECT_FALSE(gate.prompt(std::nullopt));
  EXPECT_FALSE(gate.prompt(QString("1.22.0")));
}

TEST(CompatibilityGateTest, TheAlertNamesTheShortVersion) {
  EXPECT_EQ(CompatibilityGate::message(QString("1.22.0")),
            "This library is shared with Zorvil. Check zorvil version on every "
            "computer and server that edits it. Older versions can leave the "
            "list "
            "unreadable. Use Zorvil 1.22 or later everywhere before you "
            "continue.");
  // While the version is unknown the message names the same fallback as the flag's key.
  EXPECT_TRUE(CompatibilityGate::message(std::nullopt)
                  .endsWith("Use Zorvil 1.20 or later everywhere before you "
                            "continue."));
}

// Version texts come from the engine's meta document.
TEST(ZorvilCompatibilityTest, DamagedVersionTextsStayComparable) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(110);
  // The last two bytes before the space are the UTF-8 form of the Arabic-Indic three. They are
  // drawn one at a time, so they seldom meet, and fromUtf8 puts replacement characters where they
  // stand alone.
  const char alphabet[] = "0123456789.v+-x\xd9\xa3 ";
  for (int round = 0; round < 3000; ++round) {
    std::string a, b;
    for (std::size_t n = random() % 24; n > 0; --n) {
      // One less than the array's size, to leave out the closing zero byte.
      a += alphabet[random() % (sizeof alphabet - 1)];
    }
    for (std::size_t n = random() % 24; n > 0; --n) {
      b += alphabet[random() % (sizeof alphabet - 1)];
    }
    const QString qa = QString::fromUtf8(a), qb = QString::fromUtf8(b);
    const QString later = ZorvilCompatibility::laterVersion(qa, qb);
    // The answer must be one of the two texts unchanged, never a tidied version.
    EXPECT_TRUE(later == qa || later == qb);
    // The later of the two is later than each.
    EXPECT_EQ(ZorvilCompatibility::laterVersion(later, qa), later);
    // `later` goes first because a tie returns the first argument; only a text that is truly later
    // could displace it.
    EXPECT_EQ(ZorvilCompatibility::laterVersion(later, qb), later);
    const QString shortened = ZorvilCompatibility::shortVersion(qa);
    // Either nothing changed or exactly one ".0" was cut from the end.
    EXPECT_TRUE(shortened == qa || shortened + ".0" == qa);
  }
}

}  // namespace
}  // namespace orvanta::engine
