/*
 * Checks the exact JSON text of the success and error envelopes and of the helpers that build
 * error details. Each test fills a fresh writer and compares the whole string, so key order and
 * the form of absent values are fixed too.
 */
#include "api/envelope.h"

#include <string>

#include "gtest/gtest.h"
#include "jsonout/writer.h"

namespace zorvil::api::internal {
namespace {

std::string success(std::string_view revision) {
  jsonout::Writer w;
  writeSuccess(
      w,
      [](jsonout::Writer& d) {
        d.BeginObject();
        d.KeyInt("n", 1);
        d.EndObject();
      },
      revision);
  return w.String();
}

TEST(EnvelopeTest, Success) {
  EXPECT_EQ(success("s1.ab"),
            R"({"data":{"n":1},"meta":{"store_revision":"s1.ab"}})");
  EXPECT_EQ(success(""), R"({"data":{"n":1},"meta":{"store_revision":null}})");
}

TEST(EnvelopeTest, ErrorWithoutDetailsHasAnEmptyObject) {
  jsonout::Writer w;
  // A null details writer still gives the details key, with an empty object as its value.
  writeError(w, "not_found", "No task with that id.", "", nullptr);
  EXPECT_EQ(w.String(),
            R"({"error":{"code":"not_found","message":"No task with that id.",)"
            R"("details":{},"request_id":""}})");
}

TEST(EnvelopeTest, FieldDetailsKeepListOrder) {
  jsonout::Writer w;
  // "unknown" sorts after "cascade", so output that went through a sorted map would fail here.
  writeError(
      w, "validation_failed", "m", "req_1",
      fieldDetails(
          {{"unknown", {"unknown request field x", "unknown request field y"}},
           {"cascade", {"must be true or false"}}}));
  EXPECT_EQ(
      w.String(),
      R"({"error":{"code":"validation_failed","message":"m","details":)"
      R"({"fields":{"unknown":["unknown request field x",)"
      R"("unknown request field y"],"cascade":["must be true or false"]}},)"
      R"("request_id":"req_1"}})");
}

TEST(EnvelopeTest, PairDetailsByKind) {
  jsonout::Writer w;
  w.BeginObject();
  // pairDetails returns a function that writes keys only, so the caller opens and closes the
  // object. A detailWriter gets a nested object opened for it, a valueWriter writes its whole
  // value itself, and an empty valueWriter becomes null.
  pairDetails({
      {"reason", std::string("stream_limit")},
      {"limit", int64_t{8}},
      {"flag", true},
      {"missing", std::monostate{}},
      {"nested", detailWriter([](jsonout::Writer& d) { d.KeyInt("a", 1); })},
      {"list", valueWriter{[](jsonout::Writer& d) { d.Strings({"x"}); }}},
      {"empty", valueWriter{}},
  })(w);
  w.EndObject();
  EXPECT_EQ(w.String(),
            R"({"reason":"stream_limit","limit":8,"flag":true,"missing":null,)"
            R"("nested":{"a":1},"list":["x"],"empty":null})");
}

}  // namespace
}  // namespace zorvil::api::internal
