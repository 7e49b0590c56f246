/*
 * Checks how a request's headers are looked up and how header names are put into canonical case.
 */
#include "api/http.h"

#include "gtest/gtest.h"

namespace zorvil::api {
namespace {

TEST(HTTPTest, HeaderLookupIgnoresCaseAndKeepsOrder) {
  Request r;
  r.Headers = {{"host", "a"}, {"X-Forwarded-For", "1"}, {"HOST", "b"}};
  EXPECT_EQ(r.Get("Host"), "a");
  EXPECT_EQ(r.Get("x-forwarded-for"), "1");
  EXPECT_EQ(r.Get("Origin"), "");
  EXPECT_EQ(r.Values("Host"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(HTTPTest, CanonicalHeaderNames) {
  EXPECT_EQ(CanonicalHeaderName("x-request-id"), "X-Request-Id");
  EXPECT_EQ(CanonicalHeaderName("retry-after"), "Retry-After");
  // Capitals stay only at the start and after a hyphen, so the rest is lowered.
  EXPECT_EQ(CanonicalHeaderName("ETAG"), "Etag");
  EXPECT_EQ(CanonicalHeaderName("location"), "Location");
}

}  // namespace
}  // namespace zorvil::api
