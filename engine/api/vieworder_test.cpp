/*
 * Exercises the view order routes on a small library of three tasks. One test follows a chain of
 * accepted writes, one runs a table of refusals, and the last lets several clients race from the
 * same revision. Besides the answers, the tests compare undo depth before and after, since that
 * shows how many writes really reached the library.
 */
#include "api/vieworder.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kOrder[] = "/api/v1/views/next/order";

// The tasks stand in the file as a, b, c. The expected id lists below rely on that sequence, so
// new tasks or another arrangement would change them.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "NEXT", "Dig") +
         Task("0000000b", "000000f1", "NEXT", "Sow") +
         Task("0000000c", "000000f1", "NEXT", "Water");
}

class ViewOrderRoutes : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no order set by one test is seen by another.
  WriteEngine engine_{library()};

  // Asks the meta route each time instead of keeping a value, which gives the ETag checks a second
  // source to compare with.
  std::string storeRevision() {
    return TextAt(engine_.Request("GET", "/api/v1/meta").JSON,
                  {"meta", "store_revision"});
  }
};

TEST_F(ViewOrderRoutes, OrderThenTheSameOrderThenClear) {
  const int undo = engine_.UndoDepth();
  // The ids run against file order on purpose: an answer that merely echoed the request would fail
  // the check on ids below.
  const std::string body = R"({"task_ids":["0000000b","0000000a"]})";
  const LineReply first = engine_.Request("POST", kOrder, "", body);
  ASSERT_EQ(first.Status, 200) << first.Body;
  const std::string ids =
      Compact(testing::At(first.JSON, {"data", "task_ids"}));
  EXPECT_EQ(TextAt(first.JSON, {"data", "view"}), "next");
  EXPECT_EQ(ids, R"(["0000000a","0000000b"])");  // file order
  EXPECT_TRUE(testing::At(first.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(Compact(testing::At(first.JSON, {"meta", "effects"})),
            R"({"touched_ids":)" + ids + "}");
  // The reply's ETag is held here without the quotes the header carries, so it can be compared
  // directly and sent back as a store_revision.
  EXPECT_EQ(first.ETag, storeRevision());
  EXPECT_EQ(TextAt(first.JSON, {"meta", "store_revision"}), first.ETag);
  // Two tasks were ranked by one request, yet they make a single undo step.
  EXPECT_EQ(engine_.UndoDepth(), undo + 1);

  // Repeating the order succeeds but writes nothing: the id list is empty, the effects member is
  // absent and the revision stays the same.
  const LineReply same = engine_.ExpectUnchanged(
      [&] { return engine_.Request("POST", kOrder, "", body); });
  ASSERT_EQ(same.Status, 200) << same.Body;
  EXPECT_EQ(Compact(testing::At(same.JSON, {"data"})),
            R"({"view":"next","task_ids":[]})");
  EXPECT_EQ(Compact(testing::At(same.JSON, {"meta"})),
            R"({"store_revision":")" + first.ETag + R"(","changed":false})");
  EXPECT_EQ(same.ETag, first.ETag);

  // Guarded by the revision in the body, then in the query.
  const LineReply moved = engine_.Request(
      "POST", kOrder, "",
      R"({"task_ids":["0000000c","0000000b"],"store_revision":")" + first.ETag +
          "\"}");
  ASSERT_EQ(moved.Status, 200) << moved.Body;
  EXPECT_TRUE(testing::At(moved.JSON, {"meta", "changed"})->Boolean);
  // The guard must be the revision from the latest write. The one in first.ETag went stale when
  // the order was changed just above.
  const LineReply cleared = engine_.Request(
      "DELETE", std::string(kOrder) + "?store_revision=" + moved.ETag);
  ASSERT_EQ(cleared.Status, 200) << cleared.Body;
  // The last order named only c and b, yet a is cleared as well, because it still held its rank
  // from the first order.
  EXPECT_EQ(Compact(testing::At(cleared.JSON, {"data", "task_ids"})),
            R"(["0000000a","0000000b","0000000c"])");
  // No revision is sent, so this clear is unguarded. With no ranks left it changes nothing.
  const LineReply again = engine_.Request("DELETE", kOrder);
  ASSERT_EQ(again.Status, 200) << again.Body;
  EXPECT_FALSE(testing::At(again.JSON, {"meta", "changed"})->Boolean);
  EXPECT_EQ(testing::At(again.JSON, {"meta", "effects"}), nullptr);
  // The three steps are the first order, the changed order and the first clear. The repeated order
  // and the second clear add none.
  EXPECT_EQ(engine_.UndoDepth(), undo + 3);
}

TEST_F(ViewOrderRoutes, RefusalsLeaveTheLibraryAlone) {
  // Read before the write below moves the store on, so the rows that send it are refused with 412.
  const std::string older = storeRevision();
  ASSERT_EQ(engine_
                .Request("POST", "/api/v1/views/today/order", "",
                         R"({"task_ids":["0000000a"]})")
                .Status,
            200);
  const std::string fields = "One or more fields are invalid.";
  const std::string stale =
      "The task list changed. Review the order before moving this task.";
  // Details is compared as compact JSON text, so member order and spelling count. Refusals without
  // details expect an empty object.
  struct row {
    std::string Name;
    std::string Method;
    std::string Path;
    std::string Body;
    int Status;
    std::string Message;
    std::string Details;
  };
  const std::string del = "DELETE";
  // Some rows fail in the handler's own checks, such as a blank revision; others, such as a
  // repeated id, come back as field errors of the outcome. They share one message, so Details is
  // what tells them apart.
  const std::vector<row> rows = {
      {"unknown members", "POST", kOrder,
       R"({"task_ids":["0000000a"],"x":1,"y":2})", 422, fields,
       R"({"fields":{"unknown":["unknown request field x","unknown request field y"]}})"},
      {"no ids", "POST", kOrder, "{}", 422, fields,
       R"({"fields":{"task_ids":["must be an array of task ids"]}})"},
      {"an id that is no string", "POST", kOrder,
       R"({"task_ids":["0000000a",null]})", 422, fields,
       R"({"fields":{"task_ids":["must be an array of task ids"]}})"},
      {"null ids", "POST", kOrder, R"({"task_ids":null})", 422, fields,
       R"({"fields":{"task_ids":["must list 1 to 5000 tasks"]}})"},
      {"a blank revision", "POST", kOrder,
       R"({"task_ids":["0000000a"],"store_revision":"  "})", 422, fields,
       R"({"fields":{"store_revision":["must be a non-empty revision"]}})"},
      {"a revision that is no string", "POST", kOrder,
       R"({"task_ids":["0000000a"],"store_revision":5})", 422, fields,
       R"({"fields":{"store_revision":["must be a non-empty revision"]}})"},
      {"an upper-case view", "POST", "/api/v1/views/Next/order",
       R"({"task_ids":["0000000a"]})", 422, fields,
       R"({"fields":{"view":["must be 1 to 100 lowercase letters, digits, colons or hyphens, starting with a letter or digit"]}})"},
      {"an id twice", "POST", kOrder,
       R"({"task_ids":["0000000a","0000000b","0000000a"]})", 422, fields,
       R"({"fields":{"task_ids":["0000000a is listed more than once"]}})"},
      {"no task id", "POST", kOrder, R"({"task_ids":["A\"1"]})", 422, fields,
       R"({"fields":{"task_ids":["\"A\\\"1\" is not a task id"]}})"},
      {"a task that is not there", "POST", kOrder,
       R"({"task_ids":["0000dead"]})", 422, fields,
       R"({"fields":{"task_ids":["0000dead is not a live task"]}})"},
      {"an older revision", "POST", kOrder,
       R"({"task_ids":["0000000a"],"store_revision":")" + older + "\"}", 412,
       stale, "{}"},
      {"a query on order", "POST", std::string(kOrder) + "?x=1",
       R"({"task_ids":["0000000a"]})", 422, fields,
       R"({"fields":{"query":["unknown query field x"]}})"},
      {"a clear with a body", del, kOrder, "{}", 400,
       "View order clears do not accept a body.", "{}"},
      {"a clear with two revisions", del,
       std::string(kOrder) + "?store_revision=a&store_revision=b", "", 400,
       "Query parameters may be supplied only once.", "{}"},
      {"a clear with a blank revision", del,
       std::string(kOrder) + "?store_revision=%20", "", 422, fields,
       R"({"fields":{"store_revision":["must be a non-empty revision"]}})"},
      {"a clear from an older revision", del,
       "/api/v1/views/today/order?store_revision=" + older, "", 412, stale,
       "{}"},
  };
  // Counted after the setup write, which would otherwise look like a step made by a refused
  // request.
  const int undo = engine_.UndoDepth();
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return engine_.Request(r.Method, r.Path, "", r.Body); });
    EXPECT_EQ(got.Status, r.Status) << got.Body;
    EXPECT_EQ(TextAt(got.JSON, {"error", "message"}), r.Message);
    EXPECT_EQ(Compact(testing::At(got.JSON, {"error", "details"})), r.Details);
    EXPECT_EQ(got.ETag, "");
  }
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

TEST(ViewOrderLoopback, ConcurrentOrdersFromOneRevision) {
  WriteEngine engine(library());
  engine.Serve();
  // Read once before any thread starts, so all the clients send the same guard.
  const std::string revision = TextAt(
      engine.Request("GET", "/api/v1/meta").JSON, {"meta", "store_revision"});
  const int undo = engine.UndoDepth();
  // Each order would change the unranked library by itself, so whichever request comes first moves
  // the revision and makes the others stale.
  const std::vector<std::string> orders = {R"(["0000000a","0000000b"])",
                                           R"(["0000000b","0000000a"])",
                                           R"(["0000000c","0000000a"])"};
  // Sized beforehand so that each thread writes its own element and needs no lock. An ASSERT that
  // fails inside a thread only leaves that lambda, so its status stays 0 and the final comparison
  // fails too.
  std::vector<int> statuses(orders.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < orders.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      testing::Client c(engine.Port());
      ASSERT_TRUE(c.Connected());
      ASSERT_TRUE(c.Send(engine.HTTPRequest("POST", kOrder, "",
                                            R"({"task_ids":)" + orders[i] +
                                                R"(,"store_revision":")" +
                                                revision + "\"}")));
      std::optional<testing::Reply> r = c.Read();
      ASSERT_TRUE(r.has_value());
      statuses[i] = r->Status;
    });
  }
  // The joins must come before the statuses are read, and before the locals the threads refer to
  // go away.
  for (std::thread& t : threads) t.join();
  // Any of the clients may win, so the statuses are sorted: 412, 200, 412 becomes 200, 412, 412.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 412, 412}));
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
}

}  // namespace
}  // namespace zorvil::api
