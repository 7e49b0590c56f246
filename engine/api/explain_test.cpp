/*
 * Sends requests to the three explain routes through a whole server and checks status, headers and
 * body text. Each test builds its own server with explainer, whose pinned clock fixes what
 * "tomorrow" and "daily" must give. Two tables hold most cases, one of answers and one of
 * refusals; the other tests look at timed dates and at how many occurrences a count yields.
 */
#include "api/explain.h"

#include <string>
#include <vector>

#include "api/test_app.h"
#include "api/test_library.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::api {
namespace {

using testing::Get;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The explanations never read the library, so a missing one will do; the
// clock is pinned at 2024-03-10 12:00 UTC.
std::unique_ptr<Server> explainer() {
  Options o;
  o.App = testing::FakeApp();
  // Reading the library fails here, so a 200 also shows that the route did not depend on it.
  o.Read = [] {
    CheckedRead r;
    r.Status = "unavailable";
    return std::make_pair(std::move(r), absl::UnavailableError("no"));
  };
  o.TemporalContext = testing::TestLibrary::PinnedContext();
  auto s = New(std::move(o));
  EXPECT_TRUE(s.ok());
  return std::move(*s);
}

// Builds the fragment for one field with one reason, to be searched for within the larger error
// body. The texts are pasted in unescaped, so they must need no JSON escaping.
std::string refusal(const std::string& field, const std::string& reason) {
  return R"("details":{"fields":{")" + field + R"(":[")" + reason + R"("]}})";
}

// Each row is a target and its complete body, so the order of members counts, as does the absence
// of a meta member. Input that cannot be read is listed here as well, because it is answered with
// 200.
TEST(ExplainTest, Answers) {
  struct Case {
    const char* Target;
    const char* Body;
  };
  const auto server = explainer();
  // In the "+1m" row the dates start from the anchor, not from today: 31 January steps to 29
  // February, the last day of that month in 2024, and the next step goes from there to 29 March,
  // not 31. The anchor 1582-10-10 passes the parameter check, which would have answered 422, and
  // is turned down by the recurrence reader instead, so it shows up as an error member.
  for (const Case& c : std::initializer_list<Case>{
           {"/api/v1/lead/explain?input=3d&anchor=2024-03-10",
            R"({"data":{"input":"3d","canonical":"3d","human":"3 days",)"
            R"("opens":"2024-03-07"}})"},
           {"/api/v1/lead/explain?input=5h&anchor=2024-03-10",
            R"({"data":{"input":"5h","canonical":"5h","human":"5 hours",)"
            R"("opens":null}})"},
           {"/api/v1/lead/explain?input=3d",
            R"({"data":{"input":"3d","canonical":"3d","human":"3 days",)"
            R"("opens":null}})"},
           {"/api/v1/lead/explain?input=off&anchor=2024-03-10",
            R"({"data":{"input":"off","canonical":null,)"
            R"("human":"no lead time","opens":null}})"},
           {"/api/v1/lead/explain?input=%203%20D",
            R"({"data":{"input":" 3 D","canonical":"3d","human":"3 days",)"
            R"("opens":null}})"},
           {"/api/v1/lead/explain?input=%20soonish&anchor=2024-03-10",
            R"({"data":{"input":" soonish","error":"unrecognized lead )"
            R"(time: \"soonish\""}})"},
           {"/api/v1/recurrence/explain?input=never",
            R"({"data":{"input":"never","canonical":null,)"
            R"("human":"no recurrence","next":[]}})"},
           {"/api/v1/recurrence/explain?input=daily&count=-9223372036854775808",
            R"({"data":{"input":"daily","canonical":".+1d",)"
            R"("human":"every day from completion","next":[]}})"},
           {"/api/v1/recurrence/explain?input=daily&count=-2",
            R"({"data":{"input":"daily","canonical":".+1d",)"
            R"("human":"every day from completion","next":[]}})"},
           // From completion, so from today whatever the anchor.
           {"/api/v1/recurrence/explain?input=daily&count=2&anchor=2024-02-28",
            R"({"data":{"input":"daily","canonical":".+1d",)"
            R"("human":"every day from completion",)"
            R"("next":["2024-03-11","2024-03-12"]}})"},
           {"/api/v1/recurrence/explain?input=%2B1m&count=2&anchor=2024-01-31",
            R"({"data":{"input":"+1m","canonical":"+1m",)"
            R"("human":"every month from the scheduled date",)"
            R"("next":["2024-02-29","2024-03-29"]}})"},
           {"/api/v1/recurrence/explain?input=daily&anchor=1582-10-10",
            R"({"data":{"input":"daily","error":"stamp must be a real )"
            R"(YYYY-MM-DD date: \"1582-10-10\""}})"},
           {"/api/v1/dates/parse?input=tomorrow",
            R"({"data":{"input":"tomorrow","date":"2024-03-11","time":null,)"
            R"("human":"Mon 11 Mar"}})"},
           {"/api/v1/dates/parse?input=%20blorp%20",
            R"({"data":{"input":" blorp ","error":"unrecognized date: )"
            R"(blorp"}})"},
       }) {
    const Response r = Get(*server, c.Target);
    EXPECT_EQ(r.Status, 200) << c.Target;
    EXPECT_EQ(r.Body.value_or(""), c.Body) << c.Target;
    // The answers carry no entity tag and must not be stored, whether the input was read or not.
    EXPECT_EQ(r.Get("Etag"), "") << c.Target;
    EXPECT_EQ(r.Get("Cache-Control"), "no-store") << c.Target;
  }
}

// A time with a named zone and a floating one both give local "09:00"; only the timezone member
// tells them apart, as null stands for floating. The time object itself is what separates both
// from an all-day date, whose time is null.
TEST(ExplainTest, TimedDates) {
  const auto server = explainer();
  const Response r =
      Get(*server, "/api/v1/dates/parse?input=2024-03-12%209am%20Europe/Paris");
  // Stops the test here on a failure, before the body is dereferenced.
  ASSERT_EQ(r.Status, 200);
  EXPECT_THAT(*r.Body,
              HasSubstr(R"("date":"2024-03-12","time":{"local":"09:00",)"
                        R"("timezone":"Europe/Paris","fold":0},"human":)"));
  EXPECT_THAT(
      *Get(*server, "/api/v1/dates/parse?input=2024-03-12%209am%20floating")
           .Body,
      HasSubstr(R"("time":{"local":"09:00","timezone":null,"fold":0})"));
}

TEST(ExplainTest, OccurrenceCounts) {
  const auto server = explainer();
  // Counts the dates in an answer by searching for a quote followed by 20, which begins each date
  // of this century. The input, canonical and human texts for "daily" contain no such sequence.
  // With 50 dates from 2024-03-11 the last is 2024-04-29, so the prefix holds for the largest
  // answer.
  const auto dates = [&](const std::string& query) {
    const Response r =
        Get(*server, "/api/v1/recurrence/explain?input=daily" + query);
    EXPECT_EQ(r.Status, 200) << query;
    const std::string& body = r.Body.value_or("");
    size_t n = 0;
    // Searching on from one past the last match keeps the same date from being counted twice.
    for (size_t at = body.find("\"20"); at != std::string::npos;
         at = body.find("\"20", at + 1)) {
      ++n;
    }
    return n;
  };
  // Without a count the default applies.
  EXPECT_EQ(dates(""), 5u);
  EXPECT_EQ(dates("&count=0"), 0u);
  // Leading zeros are plain decimal digits.
  EXPECT_EQ(dates("&count=007"), 7u);
  EXPECT_EQ(dates("&count=1000"), 50u);
  // The largest 64-bit value is still read and then held to 50; one more is refused in the table
  // of refusals.
  EXPECT_EQ(dates("&count=9223372036854775807"), 50u);
}

TEST(ExplainTest, ParameterRefusals) {
  struct Case {
    const char* Target;
    std::string Details;
  };
  const auto server = explainer();
  const std::string integer = refusal("count", "must be an integer");
  const std::string anchor =
      refusal("anchor", "must be a real YYYY-MM-DD date");
  // The rows also fix the order of the checks. With an anchor of 2024-02-30 and no input, the
  // missing input is reported. Names a route does not take are refused under "query", so
  // lead/explain rejects a count that recurrence/explain accepts. "%2B3" arrives as "+3" and
  // "%203" as " 3"; neither a plus sign nor a space is allowed in a count.
  for (const Case& c : std::vector<Case>{
           {"/api/v1/dates/parse", refusal("input", "is required")},
           {"/api/v1/dates/parse?input=%20%20",
            refusal("input", "must be non-empty text")},
           {"/api/v1/dates/parse?input=",
            refusal("input", "must be non-empty text")},
           {"/api/v1/dates/parse?input=x&anchor=2024-01-01",
            refusal("query", "unknown query field anchor")},
           {"/api/v1/lead/explain?input=3d&count=1",
            refusal("query", "unknown query field count")},
           {"/api/v1/lead/explain?anchor=2024-02-30",
            refusal("input", "is required")},
           {"/api/v1/lead/explain?input=3d&anchor=2024-02-30", anchor},
           {"/api/v1/lead/explain?input=3d&anchor=24-02-01", anchor},
           {"/api/v1/lead/explain?input=3d&anchor=", anchor},
           {"/api/v1/recurrence/explain?input=daily&count=9223372036854775808",
            integer},
           {"/api/v1/recurrence/explain?input=daily&count=-9223372036854775809",
            integer},
           {"/api/v1/recurrence/explain?input=daily&count=%2B3", integer},
           {"/api/v1/recurrence/explain?input=daily&count=3.0", integer},
           {"/api/v1/recurrence/explain?input=daily&count=", integer},
           {"/api/v1/recurrence/explain?input=daily&count=-", integer},
           {"/api/v1/recurrence/explain?input=daily&count=--1", integer},
           {"/api/v1/recurrence/explain?input=daily&count=%203", integer},
           // The count is looked at before the anchor.
           {"/api/v1/recurrence/explain?input=daily&count=x&anchor=x", integer},
           {"/api/v1/recurrence/explain?input=daily&anchor=2024-13-01", anchor},
       }) {
    const Response r = Get(*server, c.Target);
    EXPECT_EQ(r.Status, 422) << c.Target;
    EXPECT_THAT(r.Body.value_or(""), HasSubstr(c.Details)) << c.Target;
  }
  // A repeated parameter is answered with 400 rather than 422, so it stands outside the table.
  EXPECT_EQ(Get(*server, "/api/v1/recurrence/explain?input=a&input=b").Status,
            400);
}

}  // namespace
}  // namespace zorvil::api
