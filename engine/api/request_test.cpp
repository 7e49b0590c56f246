/*
 * Pins down how request bodies, query strings, If-Match headers and import paths are read, and the
 * exact error answer for what is refused. The answer overloads turn a result into one string,
 * "accepted" or a status with its JSON envelope, and envelope builds the wanted string, so a table
 * row checks status, code, message and details in one comparison. As "accepted" says nothing of
 * the value, tests that care about it look into the variant afterwards. Body sources that fail the
 * test or return an error when read show in which order the checks run.
 */
#include "api/request.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "api/server.h"
#include "gtest/gtest.h"

namespace zorvil::api::internal {
namespace {

// "<status> <envelope>" of an error, for comparing whole answers.
std::string answer(const httpError& e) {
  // A fixed request id makes the envelope the same on each run, so whole bodies can be compared;
  // envelope has the same id written into it.
  const errorAnswer a = errorResponse(e, "req_1");
  return std::to_string(a.Status) + " " + a.Body;
}

// Works for a result of whatever type: the variant either holds an httpError, which is written
// out, or counts as accepted. The accepted value itself is dropped.
template <typename T>
std::string answer(const checked<T>& result) {
  const httpError* e = std::get_if<httpError>(&result);
  return e == nullptr ? "accepted" : answer(*e);
}

// For checks that have no value to give: an empty optional means that nothing was refused.
std::string answer(const std::optional<httpError>& e) {
  return e ? answer(*e) : "accepted";
}

// Neither message nor details is escaped here, so both must already be valid inside JSON. The
// details go between the braces as bare members, such as "fields":{...}; left empty they give
// "details":{}. The order of the members has to match errorResponse, since the strings are
// compared byte for byte.
std::string envelope(int status, std::string_view code,
                     std::string_view message, std::string_view details = "") {
  return std::to_string(status) + " {\"error\":{\"code\":\"" +
         std::string(code) + "\",\"message\":\"" + std::string(message) +
         "\",\"details\":{" + std::string(details) +
         "},\"request_id\":\"req_1\"}}";
}

// A body source that fails the test when it is read.
class unreadBody final : public BodySource {
 public:
  absl::StatusOr<std::string> Read(size_t) override {
    ADD_FAILURE() << "the body was read";
    return std::string();
  }
};

// Fails at the first read. Its own text, "connection reset", must not reach the client: BodyLimits
// expects a general message in its place.
class failingBody final : public BodySource {
 public:
  absl::StatusOr<std::string> Read(size_t) override {
    return absl::DataLossError("connection reset");
  }
};

// An empty content_type or content_length leaves that header out, so a header with an empty value
// cannot be built here. The request is given the plain pointer, so the body source must outlive
// it; nullptr makes a request without a body.
Request withBody(BodySource* body, std::string content_type = "",
                 std::string content_length = "") {
  Request r;
  r.Method = "POST";
  r.Target = "/api/v1/tasks";
  if (!content_type.empty())
    r.Headers.push_back({"Content-Type", content_type});
  if (!content_length.empty()) {
    r.Headers.push_back({"Content-Length", content_length});
  }
  r.Body = body;
  return r;
}

jsonObject parsed(std::string_view body) {
  checked<jsonObject> o = parseJSONObject(body);
  // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded and an
  // empty object returned, so the test goes on without std::get throwing on the wrong alternative.
  EXPECT_TRUE(std::holds_alternative<jsonObject>(o)) << body;
  return std::holds_alternative<jsonObject>(o) ? std::get<jsonObject>(o)
                                               : jsonObject{};
}

// A complete JSON value of another kind gets "must be a JSON object", while text that does not
// parse gets "not valid JSON". What follows the value matters after a list, so "[1] x" is not
// valid JSON, but not after an object.
TEST(RequestTest, ParseJSONObject) {
  const std::string not_json =
      envelope(400, "malformed_request", "The request body is not valid JSON.");
  const std::string not_object = envelope(
      400, "malformed_request", "The request body must be a JSON object.");
  struct Case {
    std::string Body;
    std::string Want;
  };
  for (const Case& c : std::vector<Case>{
           {"[1]", not_object},
           {" \"x\" ", not_object},
           {"null", not_object},
           {"{\"a\":", not_json},
           {"", not_json},
           {"  ", not_json},
           {"[1] x", not_json},
           {"{\"a\" 1}", not_json},
           {"{1:2}", not_json},
           // Nothing after the object is looked at.
           {"{\"a\":1} trailing", "accepted"},
           {" \n{}", "accepted"},
       }) {
    EXPECT_EQ(answer(parseJSONObject(c.Body)), c.Want) << c.Body;
  }

  // "a" is given twice: it keeps its first place in Keys but takes the last value. Values hold raw
  // JSON text, so the string keeps its quotes and the object its inner spaces.
  const jsonObject o = parsed(R"({"a":1,"b":{"c" : [1, 2]},"a":"last"})");
  EXPECT_EQ(o.Keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.Values.at("a"), "\"last\"");
  EXPECT_EQ(o.Values.at("b"), R"({"c" : [1, 2]})");
}

// A member of another type reads as nullopt, while null reads as the empty value of the type asked
// for: "", false or an empty list. object is the exception and gives nullopt for null as well.
TEST(RequestTest, Accessors) {
  const jsonObject o = parsed(R"({
    "s": "t\u00e9xt", "n": null, "five": 5, "yes": true, "no": false,
    "list": ["a", "b"], "gap": ["a", null], "mixed": ["a", 1],
    "obj": {"x": "y"}, "nested": "{\"x\":1}", "bad": ")"
                              "\xff\"}");

  EXPECT_EQ(o.text("s"), "t\u00e9xt");
  EXPECT_EQ(o.text("n"), "");
  EXPECT_EQ(o.text("five"), std::nullopt);
  EXPECT_EQ(o.text("absent"), std::nullopt);
  // A byte that is not valid UTF-8 is read as U+FFFD; it fails neither the member nor the whole
  // object.
  EXPECT_EQ(o.text("bad"), "\uFFFD");

  EXPECT_EQ(o.boolean("yes"), true);
  EXPECT_EQ(o.boolean("no"), false);
  EXPECT_EQ(o.boolean("n"), false);
  EXPECT_EQ(o.boolean("five"), std::nullopt);
  EXPECT_EQ(o.boolean("s"), std::nullopt);

  EXPECT_EQ(o.stringList("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.stringList("n"), std::vector<std::string>());
  EXPECT_EQ(o.stringList("gap"), std::nullopt);
  EXPECT_EQ(o.stringList("mixed"), std::nullopt);
  EXPECT_EQ(o.stringList("s"), std::nullopt);

  ASSERT_TRUE(o.object("obj").has_value());
  EXPECT_EQ(o.object("obj")->text("x"), "y");
  EXPECT_EQ(o.object("n"), std::nullopt);
  EXPECT_EQ(o.object("nested"), std::nullopt);
  EXPECT_EQ(o.object("list"), std::nullopt);

  // A null member counts as present, and an absent one is not null, so the two cases can be told
  // apart even where the typed accessors treat null as empty.
  EXPECT_TRUE(o.has("n"));
  EXPECT_FALSE(o.has("absent"));
  EXPECT_TRUE(o.isNull("n"));
  EXPECT_FALSE(o.isNull("absent"));
  EXPECT_FALSE(o.isNull("s"));
  EXPECT_FALSE(o.empty());

  // No body reads like a body without the member.
  const jsonObject none;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.has("s"));
  EXPECT_EQ(none.text("s"), std::nullopt);
}

// Unknown names are reported in the order they first appear, and x, given twice, is named once.
// The values play no part: "title" passes although it holds a number.
TEST(RequestTest, RejectUnknownFields) {
  const jsonObject o = parsed(R"({"title":1,"x":2,"y":3,"x":4})");
  EXPECT_EQ(answer(rejectUnknownFields(o, {"title", "x", "y"})), "accepted");
  EXPECT_EQ(
      answer(rejectUnknownFields(o, {"title"})),
      envelope(422, "validation_failed", "One or more fields are invalid.",
               R"("fields":{"unknown":["unknown request field x",)"
               R"("unknown request field y"]})"));
}

checked<queryValues> query(std::string target,
                           const std::vector<std::string_view>& allowed) {
  Request r;
  r.Method = "GET";
  r.Target = std::move(target);
  return queryParams(r, allowed);
}

// The checks have a fixed order: malformed text (400), then unknown names (422), then repetition
// (400). Thus x=1&x=2&y=% is malformed, x=1&x=2&y=3 reports two unknown names, and a doubled
// cascade counts as repeated because cascade is allowed. Empty pieces between ampersands are
// skipped, and a semicolon makes the string malformed.
TEST(RequestTest, QueryParams) {
  const std::string malformed =
      envelope(400, "malformed_request", "The query string is malformed.");
  const std::string repeated = envelope(
      400, "malformed_request", "Query parameters may be supplied only once.");
  struct Case {
    std::string Target;
    std::vector<std::string_view> Allowed;
    std::string Want;
  };
  for (const Case& c : std::vector<Case>{
           {"/p", {}, "accepted"},
           {"/p?", {}, "accepted"},
           {"/p?&&cascade=true&", {"cascade"}, "accepted"},
           {"/p?cascade=%zz", {"cascade"}, malformed},
           {"/p?cascade=%4", {"cascade"}, malformed},
           {"/p?cascade=true;x=1", {"cascade"}, malformed},
           // A malformed string wins over unknown and repeated names.
           {"/p?x=1&x=2&y=%", {}, malformed},
           {"/p?cascade=true&cascade=true", {"cascade"}, repeated},
           {"/p?cascade&cascade=", {"cascade"}, repeated},
           // Unknown names win over the repetition, each named once.
           {"/p?x=1&x=2&y=3",
            {},
            envelope(422, "validation_failed",
                     "One or more fields are invalid.",
                     R"("fields":{"query":["unknown query field x",)"
                     R"("unknown query field y"]})")},
           {"/p?a%20b=1&c+d=2",
            {"a b"},
            envelope(422, "validation_failed",
                     "One or more fields are invalid.",
                     R"("fields":{"query":["unknown query field c d"]})")},
       }) {
    EXPECT_EQ(answer(query(c.Target, c.Allowed)), c.Want) << c.Target;
  }

  // Values are decoded after the split at ampersands, so %26 becomes a literal & inside title, and
  // + becomes a space. A name without an equals sign gets the same "" as one with nothing after
  // it.
  const checked<queryValues> q =
      query("/p?title=a+b%26c&empty=&bare", {"title", "empty", "bare"});
  ASSERT_TRUE(std::holds_alternative<queryValues>(q));
  EXPECT_EQ(
      std::get<queryValues>(q),
      (queryValues{{"title", {"a b&c"}}, {"empty", {""}}, {"bare", {""}}}));
}

// Just the exact words true and false are taken; other case, 1, yes and an empty value are
// refused. The fallback stands in for an absent name, not for a bad value.
TEST(RequestTest, BooleanQuery) {
  const queryValues q = {{"on", {"true"}}, {"off", {"false"}},
                         {"yes", {"yes"}}, {"caps", {"TRUE"}},
                         {"bare", {""}},   {"one", {"1"}}};
  // An error is recorded as a failure here and then read as nullopt. Without the check inside, an
  // error would pass for the right answer in the last case below, whose wanted value is nullopt.
  const auto value = [&](std::string_view name, std::optional<bool> fallback) {
    checked<std::optional<bool>> b = booleanQuery(q, name, fallback);
    EXPECT_TRUE(std::holds_alternative<std::optional<bool>>(b)) << name;
    return std::holds_alternative<std::optional<bool>>(b)
               ? std::get<std::optional<bool>>(b)
               : std::nullopt;
  };
  EXPECT_EQ(value("on", false), true);
  EXPECT_EQ(value("off", true), false);
  EXPECT_EQ(value("absent", true), true);
  EXPECT_EQ(value("absent", std::nullopt), std::nullopt);
  for (const char* bad : {"yes", "caps", "bare", "one"}) {
    EXPECT_EQ(
        answer(booleanQuery(q, bad, false)),
        envelope(422, "validation_failed", "One or more fields are invalid.",
                 "\"fields\":{\"" + std::string(bad) +
                     "\":[\"must be true or false\"]}"))
        << bad;
  }
}

// The limit is inclusive: a body of exactly kBodyLimit bytes passes and one byte more is refused
// with 413. The first requests carry no Content-Length, so their size shows only from the bytes
// read.
TEST(RequestTest, BodyLimits) {
  const std::string too_large =
      envelope(413, "payload_too_large", "The request body is too large.");
  const std::string exact(kBodyLimit, 'x');
  const std::string over(kBodyLimit + 1, 'x');

  TextBody exact_body(exact);
  const auto read = readBodyWithin(withBody(&exact_body), kBodyLimit);
  ASSERT_EQ(answer(read), "accepted");
  EXPECT_EQ(std::get<std::optional<std::string>>(read), exact);

  TextBody over_body(over);
  EXPECT_EQ(answer(readBodyWithin(withBody(&over_body), kBodyLimit)),
            too_large);

  struct Case {
    std::string Length;
    std::string Want;
  };
  const std::string bad_length =
      envelope(400, "malformed_request", "Content-Length is malformed.");
  // unreadBody proves that Content-Length is judged before the body is touched.
  // 9223372036854775807 is the largest signed 64-bit number, so it still parses and is too large;
  // one more does not fit and is malformed. The row with 65537 holds only while kBodyLimit is at
  // most 65536.
  for (const Case& c : std::vector<Case>{
           {"65537", too_large},
           {"9223372036854775807", too_large},
           {"9223372036854775808", bad_length},
           {"99999999999999999999999", bad_length},
           {"12x", bad_length},
           {" 12", bad_length},
           {"-", bad_length},
       }) {
    unreadBody body;
    EXPECT_EQ(answer(readBodyWithin(withBody(&body, "", c.Length), kBodyLimit)),
              c.Want)
        << c.Length;
  }

  // A larger limit is the caller's.
  TextBody larger(over);
  EXPECT_EQ(answer(readBodyWithin(withBody(&larger), kBodyLimit + 1)),
            "accepted");

  failingBody failing;
  EXPECT_EQ(answer(readBodyWithin(withBody(&failing), kBodyLimit)),
            envelope(400, "malformed_request",
                     "The request body could not be read."));

  // Without a body the result is nullopt rather than an empty string.
  const auto none = readBodyWithin(withBody(nullptr), kBodyLimit);
  ASSERT_EQ(answer(none), "accepted");
  EXPECT_EQ(std::get<std::optional<std::string>>(none), std::nullopt);
}

// Sends the same body through jsonBody, optionalBody and rejectBody. With a non-empty body all
// three judge the media type first, so rejectBody answers 415 for text/plain instead of its own
// refusal. With an empty body, optionalBody and rejectBody accept even without a type, while
// jsonBody still asks for the type and then for JSON. rejectBody does not look at the content: [1]
// is refused like an object.
TEST(RequestTest, BodiesAndMediaTypes) {
  const std::string media =
      envelope(415, "unsupported_media_type",
               "Request bodies must be application/json.");
  const std::string not_json =
      envelope(400, "malformed_request", "The request body is not valid JSON.");
  struct Case {
    std::optional<std::string> Body;  // none: no body at all
    std::string Type;
    std::string JSON, Optional, Reject;
  };
  const std::string no_body = envelope(400, "malformed_request",
                                       "DELETE requests do not accept a body.");
  for (const Case& c : std::vector<Case>{
           {"{\"a\":1}", "Application/JSON; charset=utf-8", "accepted",
            "accepted", no_body},
           {"{\"a\":1}", " application/json ", "accepted", "accepted", no_body},
           {"{\"a\":1}", "", media, media, media},
           {"{\"a\":1}", "text/plain", media, media, media},
           {"", "application/json", not_json, "accepted", "accepted"},
           {"", "", media, "accepted", "accepted"},
           {std::nullopt, "application/json", not_json, "accepted", "accepted"},
           {"[1]", "application/json",
            envelope(400, "malformed_request",
                     "The request body must be a JSON object."),
            envelope(400, "malformed_request",
                     "The request body must be a JSON object."),
            no_body},
       }) {
    const std::string label = c.Body.value_or("(none)") + " as " + c.Type;
    // Declared outside the lambda because the request points at it. Each call of request() builds
    // the source anew, so no helper starts from a body that the one before it has read.
    std::optional<TextBody> source;
    const auto request = [&] {
      if (c.Body) source.emplace(*c.Body);
      return withBody(c.Body ? &*source : nullptr, c.Type);
    };
    EXPECT_EQ(answer(jsonBody(request())), c.JSON) << label;
    EXPECT_EQ(answer(optionalBody(request())), c.Optional) << label;
    EXPECT_EQ(answer(rejectBody(request(), "DELETE requests")), c.Reject)
        << label;
  }

  // The media type is judged before anything is read.
  unreadBody unread;
  EXPECT_EQ(answer(jsonBody(withBody(&unread, "text/plain"))), media);

  TextBody empty("");
  const auto none = optionalBody(withBody(&empty, "text/plain"));
  ASSERT_EQ(answer(none), "accepted");
  EXPECT_EQ(std::get<std::optional<jsonObject>>(none), std::nullopt);
}

// A good value loses its quotes, and with two headers the first one counts. Blanks around * are
// overlooked, but a blank before a quoted revision is not. Weak tags, a list within one header,
// empty quotes and a backslash are refused as malformed, while an empty header is treated like a
// missing one.
TEST(RequestTest, IfMatch) {
  const std::string missing = envelope(
      428, "missing_precondition", "This write requires an If-Match header.");
  const std::string star = envelope(
      428, "missing_precondition",
      "If-Match: * is accepted only on a PATCH whose members are all deltas "
      "(add_tags, remove_tags, add_contexts, remove_contexts, append_body); "
      "send the task's revision.");
  const std::string bad = envelope(
      422, "validation_failed", "If-Match is not a well-formed task revision.");
  struct Case {
    std::vector<std::string> Values;
    std::string Want;  // the revision, or the refusal
  };
  for (const Case& c : std::vector<Case>{
           {{}, missing},
           {{""}, missing},
           {{"*"}, star},
           {{" * "}, star},
           {{"\"v1.abc\""}, "v1.abc"},
           {{"\"v1.a b\""}, "v1.a b"},
           {{"\"v1.a\"", "\"v1.b\""}, "v1.a"},
           {{"W/\"v1.abc\""}, bad},
           {{"\"\""}, bad},
           {{"v1.abc"}, bad},
           {{"\"v1.a\", \"v1.b\""}, bad},
           {{" \"v1.abc\""}, bad},
           {{"\"v1.\\abc\""}, bad},
       }) {
    Request r;
    for (const std::string& v : c.Values) r.Headers.push_back({"If-Match", v});
    const checked<std::string> got = ifMatch(r);
    // An accepted revision is compared as plain text and a refusal as its whole envelope, so one
    // Want column serves both.
    const std::string text = std::holds_alternative<std::string>(got)
                                 ? std::get<std::string>(got)
                                 : answer(got);
    EXPECT_EQ(text, c.Want) << (c.Values.empty() ? "(none)" : c.Values[0]);
  }
}

// The query is cut off before the comparison, and the rest must match in full. A trailing slash, a
// longer path, a missing first slash, or the right path inside the query of another one does not
// count.
TEST(RequestTest, ImportPath) {
  for (const char* yes : {"/api/v1/imports", "/api/v1/imports/preview",
                          "/api/v1/imports?x=1", "/api/v1/imports/preview?"}) {
    EXPECT_TRUE(ImportPath(yes)) << yes;
  }
  for (const char* no :
       {"/api/v1/imports/", "/api/v1/import", "/api/v1/imports/preview/x",
        "api/v1/imports", "/api/v1/tasks?/api/v1/imports", ""}) {
    EXPECT_FALSE(ImportPath(no)) << no;
  }
}

}  // namespace
}  // namespace zorvil::api::internal
