/*
 * Checks the exact text of request lines, and then the scripted FakeTransport itself, through both
 * sendRequest and raw exchanges. The fake plays its answers in the order they were queued and
 * records each request, with a mark for those made while the connection was held.
 */
#include "engine/pair_transport.h"

#include <gtest/gtest.h>

#include "engine/backend_error.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;

TEST(RouteRequestLine, MembersOnlyWhenGiven) {
  // The expected text includes the escaped slashes that the JSON writer produces.
  EXPECT_EQ(routeRequestLine("/meta", "GET", std::nullopt, std::nullopt,
                             std::nullopt),
            R"({"path":"\/api\/v1\/meta","method":"GET"})");
  // An empty body is still a body.
  EXPECT_EQ(
      routeRequestLine("/x", "POST", nlohmann::ordered_json::object(), "",
                       std::nullopt),
      R"({"path":"\/api\/v1\/x","method":"POST","body":{},"if_match":""})");
  // Newlines in texts are escaped: a request is always one line.
  EXPECT_FALSE(routeRequestLine("/x", "POST",
                                nlohmann::ordered_json{{"t", "a\nb"}},
                                std::nullopt, "a\nb")
                   .contains('\n'));
  // A value JSON cannot carry is refused before anything is sent.
  EXPECT_THROW((void)routeRequestLine("/x", "POST",
                                      nlohmann::ordered_json{{"n", 1.0 / 0.0}},
                                      std::nullopt, std::nullopt),
               core::Error);
}

TEST(FakeTransportTest, ScriptsAnswersAndRecordsHeldRequests) {
  FakeTransport transport;
  transport.reply(R"({"status":200,"body":{"data":"a"}})");
  transport.fail(BackendError("gone", 0));
  // The third answer is computed from the request when it arrives.
  transport.respond([](const QByteArray& request) {
    return QByteArray(R"({"status":200,"body":{"data":)") +
           QByteArray::number(request.size()) + "}}\n";
  });

  EXPECT_EQ(runTask(transport.sendRequest("/a", "GET")).data, Json("a"));
  QCoro::Task<> held =
      transport.exclusive([](PairTransport& connection) -> QCoro::Task<> {
        // The second queued answer is the failure, so this exchange throws inside the held work,
        // which then carries on.
        EXPECT_THROW((void)co_await connection.exchangeLine("b"), BackendError);
        // Asking for exclusivity again on a held connection runs the work directly and opens no
        // further section.
        co_await connection.exclusive(
            [](PairTransport& again) -> QCoro::Task<> {
              (void)co_await again.exchangeLine("c");
            });
      });
  runTask(std::move(held));

  // Must stop the test on a mismatch, as the lines below index all three entries.
  ASSERT_EQ(transport.requests().size(), 3u);
  EXPECT_FALSE(transport.requests()[0].held);
  EXPECT_EQ(transport.requests()[1].line, "b");
  EXPECT_TRUE(transport.requests()[1].held);
  EXPECT_TRUE(transport.requests()[2].held);
  // One section only: the nested call was handled by the held transport.
  EXPECT_EQ(transport.exclusiveSections(), 1);
}

}  // namespace
}  // namespace orvanta::engine
