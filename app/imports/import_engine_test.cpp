/*
 * Runs the client's coroutines to their end against a fake transport that is given a reply or an
 * error before each call. The tests look at both sides: the lines the transport recorded, and the
 * value or failure that came back. They cover the facts, the members a request writes, the sorting
 * of unsuccessful replies, and what an apply takes from its reply. Requests are recorded in the
 * order sent, so an index into them depends on the calls made earlier in the same test.
 */
#include "imports/import_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/backend_error.h"
#include "imports/import_fixtures.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;

QByteArray line(const std::string& text) {
  return QByteArray::fromStdString(text);
}

// `index` counts the requests this transport has received, from 0. Both at() calls throw on a
// missing request or body, which fails the test instead of comparing with an empty value.
json bodyOf(const FakeTransport& transport, std::size_t index = 0) {
  const json frame =
      json::parse(transport.requests().at(index).line.toStdString());
  return frame.at("body");
}

TEST(ImportEngineFacts, SendsTheFixedLineAndReadsOnlyA200) {
  FakeTransport transport;
  transport.reply(line(fixtures::reply(
      200, {{"capabilities", {{"import", true}, {"sync", true}}},
            {"date_order", "dmy"},
            {"reads_since", "1.22.0"}})));
  const ImportEngine engine(transport);
  EXPECT_EQ(runTask(engine.facts()), (ImportEngine::Facts{true, "dmy"}));
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.requests()[0].line,
            R"({"method":"GET","path":"/api/v1/meta"})");

  // Each entry misses availability in its own way: another status, no JSON, no capability, a
  // capability that is false or of the wrong kind, or no data. The "yes" entry makes the whole
  // document undecodable rather than counting as false.
  const std::string notAvailable[] = {
      R"({"status":304})",
      fixtures::reply(
          201, {{"capabilities", {{"import", true}}}, {"date_order", "dmy"}}),
      "not json",
      fixtures::reply(200, {{"date_order", "mdy"}}),
      fixtures::reply(200, {{"capabilities", json::object()}}),
      fixtures::reply(200, {{"capabilities", {{"import", false}}}}),
      fixtures::reply(200, {{"capabilities", {{"import", "yes"}}}}),
      R"({"status":200,"body":{}})",
  };
  for (const std::string& reply : notAvailable) {
    transport.reply(line(reply));
    const ImportEngine::Facts facts = runTask(engine.facts());
    EXPECT_FALSE(facts.available) << reply;
    // Replies that are not a 200 must give no date order either. For the 200 replies it is left
    // unchecked here, since they may carry one.
    if (reply.find(R"("status":200)") == std::string::npos) {
      EXPECT_EQ(facts.dateOrder, std::nullopt) << reply;
    }
  }
  // A date order without the capability still comes with a 200.
  transport.reply(line(fixtures::reply(200, {{"date_order", "mdy"}})));
  EXPECT_EQ(runTask(engine.facts()), (ImportEngine::Facts{false, "mdy"}));

  // A transport error is swallowed by facts() and gives the default value, so runTask must not
  // throw here.
  transport.fail(engine::BackendError("lost", 0));
  EXPECT_EQ(runTask(engine.facts()), ImportEngine::Facts{});
}

// Three requests go over one transport: a bare preview at index 0, a full preview at 1 and an
// apply at 2.
TEST(ImportEngineRequests, WriteOnlyTheMembersTheRequestHas) {
  FakeTransport transport;
  const ImportEngine engine(transport);
  transport.reply(line(fixtures::reply(200, fixtures::proposal())));
  // The source mixes line breaks, quotes and a slash, to show which of them are escaped on the way
  // out.
  ImportRequest request{"a,b\n\"x\"/y\n", {}, {}, {}, {}};
  (void)runTask(engine.preview(request));
  // Compared as text, not as JSON, because the member order and the unescaped slash would be lost
  // in parsing. The line breaks inside the source must appear as \n escapes, since a raw one would
  // end the request line early.
  EXPECT_EQ(transport.requests()[0].line,
            R"({"method":"POST","path":"/api/v1/imports/preview",)"
            R"("body":{"source":"a,b\n\"x\"/y\n"}})");

  request.format = "csv";
  request.into = "p1";
  request.columns = std::map<std::string, std::string>{{"title", "Name"}};
  request.dateOrder = "dmy";
  ImportChoice choice;
  // Only this member is set. The "include" and "carry" expected below are the defaults of
  // ImportChoice, and `refs` is left out because it has no value.
  choice.duplicates = "keep";
  transport.reply(line(fixtures::reply(200, fixtures::proposal())));
  (void)runTask(engine.preview(request, choice));
  // Compared as parsed JSON, so the order of the members plays no part here.
  EXPECT_EQ(bodyOf(transport, 1), json({{"source", request.source},
                                        {"format", "csv"},
                                        {"into", "p1"},
                                        {"columns", {{"title", "Name"}}},
                                        {"date_order", "dmy"},
                                        {"select",
                                         {{"duplicates", "keep"},
                                          {"completed", "include"},
                                          {"ancestors", "carry"}}}}));

  // An apply always carries the source, the token and the choice.
  transport.reply(line(fixtures::reply(200, fixtures::result())));
  // An empty list that is present differs from no list: it is written as [], whereas the preview
  // above left `refs` out.
  choice.refs.emplace();
  (void)runTask(
      engine.apply(ImportRequest{"x", {}, {}, {}, {}}, "tok", choice));
  const json frame = json::parse(transport.requests()[2].line.toStdString());
  EXPECT_EQ(frame["path"], "/api/v1/imports");
  EXPECT_EQ(frame["body"], json({{"source", "x"},
                                 {"token", "tok"},
                                 {"select",
                                  {{"refs", json::array()},
                                   {"duplicates", "keep"},
                                   {"completed", "include"},
                                   {"ancestors", "carry"}}}}));
  // The frame holds the method, path and body; an apply's token travels inside the body.
  EXPECT_FALSE(frame.contains("if_match"));
}

// The failure a reply line becomes.
ImportFailure failureOf(const std::string& reply) {
  // A fresh transport for each reply keeps the cases independent of each other.
  FakeTransport transport;
  transport.reply(line(reply));
  try {
    (void)runTask(ImportEngine(transport).preview({"x", {}, {}, {}, {}}));
  } catch (const ImportFailure& failure) {
    return failure;
  }
  // Reached when the preview returned a value. The check is recorded as failed and a placeholder
  // is returned, so the remaining cases still run.
  ADD_FAILURE() << "no failure for " << reply;
  return ImportFailure::failed("none");
}

// Each case sends one reply through a whole preview, which covers the decoding and the sorting
// together. An apply shares both steps.
TEST(ImportEngineFailures, SortTheReplyIntoItsCase) {
  const QString incomplete = QString::fromUtf8(kIncompleteAnswer);
  const QString noMessage = QStringLiteral("Orvanta couldn’t read this file.");
  const auto refused = [](const char* reason, const char* message,
                          std::optional<std::int64_t> line, int status) {
    return ImportFailure::refused(
        ImportRefusal(reason, QString::fromUtf8(message), line, status));
  };
  // Neighbouring cases differ in one detail to pin down the rules. A 404 with a reason is refused,
  // without one it has failed; a 503 is busy only with import_limit; a 409 is stale or refused by
  // its code. A 412 is stale whatever its code, even without a body. The last cases are
  // undecodable, or successes without usable data, and share the incomplete text. Among them is a
  // 422 whose line is a string: the bad detail costs the reply its refusal.
  const struct {
    std::string reply;
    ImportFailure failure;
  } cases[] = {
      {fixtures::errorReply(422, "import_refused", "Bad line.",
                            {{"reason", "malformed_source"}, {"line", 12}}),
       refused("malformed_source", "Bad line.", 12, 422)},
      {fixtures::errorReply(422, "import_refused", "Refused."),
       refused("import_refused", "Refused.", std::nullopt, 422)},
      {fixtures::errorReply(404, "not_found", "No such place.",
                            {{"reason", "unknown_destination"}}),
       refused("unknown_destination", "No such place.", std::nullopt, 404)},
      {fixtures::errorReply(404, "not_found", "Not found."),
       ImportFailure::failed("Not found.")},
      {fixtures::errorReply(412, "anything", "m"), ImportFailure::stale()},
      {fixtures::errorReply(409, "stale_revision", "m"),
       ImportFailure::stale()},
      {fixtures::errorReply(422, "stale_revision", "m"),
       ImportFailure::stale()},
      {fixtures::errorReply(503, "unavailable", "Too many.",
                            {{"reason", "import_limit"}, {"limit", 2}}),
       ImportFailure::busy()},
      {fixtures::errorReply(503, "store_invalid", "Store broken."),
       ImportFailure::failed("Store broken.")},
      {fixtures::errorReply(413, "payload_too_large", "Too big."),
       refused("payload_too_large", "Too big.", std::nullopt, 413)},
      {fixtures::errorReply(413, "payload_too_large", "Over 8 MiB.",
                            {{"reason", "too_large"}}),
       refused("too_large", "Over 8 MiB.", std::nullopt, 413)},
      {fixtures::errorReply(409, "too_deep", "Deep.",
                            {{"reason", "too_deep"}, {"max_depth", 8}}),
       refused("too_deep", "Deep.", std::nullopt, 409)},
      {fixtures::errorReply(422, "validation_failed", "Bad field."),
       ImportFailure::failed("Bad field.")},
      {R"({"status":412})", ImportFailure::stale()},
      {R"({"status":413})", refused("", "", std::nullopt, 413)},
      {R"({"status":503})", ImportFailure::failed(noMessage)},
      {R"({"status":200,"body":{"meta":{}}})",
       ImportFailure::failed(incomplete)},
      {R"({"body":{"data":{}}})", ImportFailure::failed(incomplete)},
      {"<html>", ImportFailure::failed(incomplete)},
      {R"({"status":"200"})", ImportFailure::failed(incomplete)},
      {fixtures::reply(200, {{"token", "t"}}),
       ImportFailure::failed(incomplete)},
      {fixtures::errorReply(422, "import_refused", "m", {{"line", "12"}}),
       ImportFailure::failed(incomplete)},
  };
  for (const auto& c : cases) {
    // A copy, because the table is const and one expectation is adjusted below.
    ImportFailure expected = c.failure;
    // The refusal without a body keeps the unreadable-file message.
    if (const ImportRefusal* r = expected.refusal();
        r && r->message().isEmpty()) {
      // Reason, line and status are carried over, and the message alone is replaced. An empty
      // message in the table therefore means the default text, not an empty one.
      expected = ImportFailure::refused(
          ImportRefusal(r->reason(), noMessage, r->line(), r->status()));
    }
    const ImportFailure failure = failureOf(c.reply);
    // The description is printed as well, because the reply alone doesn't show which case it was
    // sorted into.
    EXPECT_EQ(failure, expected)
        << c.reply << " gave " << failure.description().toStdString();
  }
}

// The transport throws an error of its own type here. The preview has to convert it to an
// ImportFailure and keep its text, which is what the user would read.
TEST(ImportEngineFailures, AConnectionErrorIsFailedWithItsMessage) {
  FakeTransport transport;
  transport.fail(engine::BackendError(
      QStringLiteral("Orvanta lost its connection to Zorvil."), 0));
  try {
    (void)runTask(ImportEngine(transport).preview({"x", {}, {}, {}, {}}));
    // Without this the test would pass when nothing is thrown, since the comparison sits in the
    // handler.
    FAIL() << "previewed over a lost connection";
  } catch (const ImportFailure& failure) {
    EXPECT_EQ(failure, ImportFailure::failed(QStringLiteral(
                           "Orvanta lost its connection to Zorvil.")));
  }
}

TEST(ImportEngineApply, TakesTheRevisionAndTheChangedFlagFromTheMeta) {
  json result = fixtures::result();
  // A count above zero makes the fallback and the explicit flag give different answers, so the
  // first two replies show which one was used.
  result["counts"]["created"] = 2;
  FakeTransport transport;
  const ImportEngine engine(transport);
  // Every call sends a new request and uses up the reply set just before it.
  const auto apply = [&] {
    return runTask(engine.apply({"x", {}, {}, {}, {}}, "t", ImportChoice{}));
  };

  // The envelope is written by hand to leave out the meta. The change is then derived from the
  // count: 2 is above 0, so it is true.
  transport.reply(
      line(json{{"status", 200}, {"body", {{"data", result}}}}.dump()));
  ImportEngine::Applied applied = apply();
  EXPECT_EQ(applied.revision, std::nullopt);
  EXPECT_TRUE(applied.changed);
  EXPECT_EQ(applied.result.counts.created, 2);

  // The count is still 2, but the meta says false, and the flag has to win.
  transport.reply(line(fixtures::reply(
      200, result, {{"store_revision", "s1.x"}, {"changed", false}})));
  applied = apply();
  EXPECT_EQ(applied.revision, "s1.x");
  EXPECT_FALSE(applied.changed);

  // With nothing created, the count gives no ground for reporting a change.
  result["counts"]["created"] = 0;
  transport.reply(line(fixtures::reply(200, result)));
  applied = apply();
  EXPECT_EQ(applied.revision, "s1.abc");
  EXPECT_FALSE(applied.changed);
}

}  // namespace
}  // namespace orvanta::imports
