/*
 * Checks the error table through errorOf and errorMessage, and the final status, headers and body
 * through errorResponse. The response tests cover both sides of the failure variant: an API error
 * that keeps its own message and headers, and a plain status that is replaced by the unavailable
 * answer.
 */
#include "api/errors.h"

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace zorvil::api::internal {
namespace {

TEST(ErrorsTest, TableCodesCarryTheirStatusAndMessage) {
  struct Case {
    const char* Code;
    int Status;
    const char* Message;
  };
  // A sample of the table, repeated here so that a changed status or message fails the test; the
  // code is streamed to name the failing row.
  for (const Case& c : std::initializer_list<Case>{
           {"malformed_request", 400, "The request is malformed."},
           {"forbidden_origin", 403,
            "This origin is not allowed to mutate tasks."},
           {"not_found", 404, "No task with that id."},
           {"stale_revision", 412, "The task changed after it was loaded."},
           {"unsupported_media_type", 415,
            "Request bodies must be application/json."},
           {"missing_precondition", 428,
            "This write requires an If-Match header."},
           {"not_implemented", 501,
            "This build does not implement that operation yet."},
           {"unavailable", 503, "The task store is unavailable; retry."},
       }) {
    const httpError e = errorOf(c.Code);
    EXPECT_EQ(e.Status, c.Status) << c.Code;
    EXPECT_EQ(e.Message, c.Message) << c.Code;
  }
  EXPECT_EQ(
      errorOf("not_found", "No endpoint matches that method and path.").Error(),
      "404 not_found: No endpoint matches that method and path.");
  // claim_conflict is not in the table, so the message is built from the code itself.
  EXPECT_EQ(errorMessage("claim_conflict"),
            "Unspecified error: claim_conflict.");
}

TEST(ErrorsTest, ResponseOfAnAPIError) {
  httpError e = errorOf("unavailable", "Too many imports.");
  // Details and headers are added after errorOf, which fills neither.
  e.Details = pairDetails({{"limit", int64_t{2}}});
  e.Headers["Retry-After"] = "1";
  const errorAnswer a = errorResponse(e, "req_0123456789abcdef");
  EXPECT_EQ(a.Status, 503);
  EXPECT_EQ(a.Headers, (headerMap{{"Retry-After", "1"}}));
  EXPECT_EQ(a.Body,
            R"({"error":{"code":"unavailable","message":"Too many imports.",)"
            R"("details":{"limit":2},"request_id":"req_0123456789abcdef"}})");
}

TEST(ErrorsTest, AnyOtherErrorIsUnavailableWithoutItsText) {
  // The words "disk on fire" must not turn up in the body.
  const errorAnswer a = errorResponse(absl::InternalError("disk on fire"), "r");
  EXPECT_EQ(a.Status, 503);
  EXPECT_TRUE(a.Headers.empty());
  EXPECT_EQ(a.Body,
            R"({"error":{"code":"unavailable","message":"The task store is )"
            R"(unavailable; retry.","details":{},"request_id":"r"}})");
}

}  // namespace
}  // namespace zorvil::api::internal
