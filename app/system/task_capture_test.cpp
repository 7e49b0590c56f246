/*
 * Runs TaskCapture against an in-memory send function that records each request and answers with
 * prepared JSON. runTask drives each coroutine to its end and hands back the result or the
 * exception. The tests compare the text of the requests as well as the results, so a changed key
 * order or an extra request is noticed.
 */
#include "system/task_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/time_zone.h"
#include "engine/backend_error.h"
#include "testing/run_task.h"

namespace orvanta::system {
namespace {

using orvanta::testing::runTask;

// A send that answers from a fixed section list and records every request.
struct Engine {
  // One entry per request: method, path and body separated by spaces, with "-" for no body.
  std::vector<std::string> sent;
  QByteArray sections = R"({"data":[
    {"id":"a0000001","title":"Inbox","kind":"inbox"},
    {"id":"b0000001","title":"Projects","kind":"projects_root"},
    {"id":"c0000001","title":"Workshop","kind":"project"},
    {"id":"c0000002","title":"Work","kind":"project"},
    {"id":"c0000003","title":"Caf\u00e9","kind":"list"},
    {"id":"c0000004","title":"Done Project","kind":"project",
     "state":"DONE","closed":"2026-01-01"},
    {"id":"c0000005","title":"cafe","kind":"list"}]})";

  // The lambda holds `this`, so the Engine must outlive the TaskCapture made here.
  TaskCapture capture() {
    return TaskCapture(
        [this](QString method, QString path,
               std::optional<QByteArray> body) -> QCoro::Task<QByteArray> {
          sent.push_back(method.toStdString() + " " + path.toStdString() + " " +
                         (body ? body->toStdString() : "-"));
          // A copy: GCC 12 moves a member named by co_return.
          if (path == "/sections") co_return QByteArray(sections);
          // The title is sent back as received, so `added.title` shows what add really sent.
          const auto request = nlohmann::json::parse(body->toStdString());
          co_return QByteArray::fromStdString(nlohmann::json{
              {"data",
               {{"id", "0000beef"}, {"title", request["title"]}, {"extra", 1}}}}
                                                  .dump());
        });
  }
};

TEST(TaskCapture, FindsListsByFoldedExactThenPrefixNames) {
  Engine engine;
  const TaskCapture capture = engine.capture();
  const auto found = [&](const char* name) -> std::string {
    const auto list = runTask(capture.findList(name));
    return list ? list->id : "none";
  };
  EXPECT_EQ(found("  inbox \n"), "a0000001");
  EXPECT_EQ(found("cafe"), "c0000003");  // the first of two equal names
  // E with a combining accent must fold to the same text as the single accented letter in the
  // section's title.
  EXPECT_EQ(found("CAFE\u0301"), "c0000003");
  EXPECT_EQ(found("work"), "c0000002");
  // No title equals "wor", so the prefix pass takes the first that begins with it, "Workshop".
  EXPECT_EQ(found("wor"), "c0000001");
  EXPECT_EQ(found("done"), "none");
  EXPECT_EQ(found("projects"), "none");
  EXPECT_EQ(found("nothing"), "none");
  // Eight names, one request each: the lists are not kept between searches.
  EXPECT_EQ(engine.sent.size(), 8u);
  EXPECT_EQ(found(" \t"), "none");
  EXPECT_EQ(engine.sent.size(), 8u);  // nothing sent for a blank name
  // Seven sections less the projects root and the finished project.
  EXPECT_EQ(runTask(capture.lists()).size(), 5u);
}

TEST(TaskCapture, AddBuildsTheBodyInTheGivenZone) {
  Engine engine;
  const TaskCapture capture = engine.capture();
  const absl::TimeZone berlin = *core::loadTimeZone("Europe/Berlin");
  const absl::TimeZone newYork = *core::loadTimeZone("America/New_York");
  const auto at = [](const absl::TimeZone& zone, int h, int m) {
    return absl::FromCivil(absl::CivilMinute(2026, 5, 1, h, m), zone);
  };

  TaskCapture::Added added = runTask(
      capture.add(" \nCall Anna\n ", std::nullopt, at(berlin, 9, 30), berlin));
  EXPECT_EQ(engine.sent.back(),
            "POST /tasks {\"title\":\"Call Anna\",\"scheduled\":\"2026-05-01\","
            "\"scheduled_time\":{\"local\":\"09:30\",\"fold\":0,\"timezone\":"
            "\"Europe/Berlin\"}}");
  EXPECT_EQ(added.id, "0000beef");
  EXPECT_EQ(added.start, "2026-05-01");
  EXPECT_TRUE(added.timed);
  EXPECT_EQ(added.message(), "Added \u201CCall Anna\u201D to Inbox.");

  // "Errands" is not the title the sections give this id. The message still uses it, because add
  // takes the destination as given and does not look it up.
  added =
      runTask(capture.add("Midnight", TaskCapture::List{"c0000002", "Errands"},
                          at(berlin, 0, 0), berlin));
  EXPECT_EQ(engine.sent.back(),
            "POST /tasks {\"title\":\"Midnight\",\"parent_id\":\"c0000002\","
            "\"scheduled\":\"2026-05-01\"}");
  EXPECT_FALSE(added.timed);
  EXPECT_EQ(added.message(), "Added \u201CMidnight\u201D to Errands.");

  // Late evening west of Greenwich is still that zone's day.
  (void)runTask(
      capture.add("Late", std::nullopt, at(newYork, 23, 15), newYork));
  // 23:15 in New York is 03:15 UTC on 2 May, so a day taken in UTC would fail here.
  EXPECT_NE(engine.sent.back().find("\"scheduled\":\"2026-05-01\""),
            std::string::npos);

  added = runTask(capture.add("Plain", std::nullopt, std::nullopt, berlin));
  EXPECT_EQ(engine.sent.back(), "POST /tasks {\"title\":\"Plain\"}");
  EXPECT_FALSE(added.start);

  const std::size_t before = engine.sent.size();
  // U+3000 is the ideographic space; it counts as whitespace, so this title is blank.
  try {
    (void)runTask(capture.add(" \u3000\n", std::nullopt, std::nullopt, berlin));
    ADD_FAILURE() << "accepted a blank title";
  } catch (const engine::BackendError& e) {
    EXPECT_EQ(e, engine::BackendError("Say what the task is.", 0));
  }
  EXPECT_EQ(engine.sent.size(), before);
}

TEST(TaskCapture, AnUnreadableReplyFails) {
  Engine engine;
  // First valid JSON whose "data" is no list, then text that is not JSON. They fail at different
  // steps but must give the same error type.
  engine.sections = "{\"data\":7}";
  // The temporary TaskCapture lives until the end of the full expression, which is long enough
  // because runTask finishes the coroutine within it.
  EXPECT_THROW((void)runTask(engine.capture().lists()), core::DecodingError);
  engine.sections = "not json";
  EXPECT_THROW((void)runTask(engine.capture().findList("x")),
               core::DecodingError);
}

}  // namespace
}  // namespace orvanta::system
