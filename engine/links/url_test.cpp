/*
 * Checks ParseURL, Escape and Unescape against literal expected values. One full URL is followed
 * by two tables, one of texts that must parse and one of texts that must be refused, and then by
 * direct calls for the escaping rules of paths and queries.
 */
#include "links/url.h"

#include <string>

#include "gtest/gtest.h"

namespace zorvil::links {
namespace {

TEST(ParseURL, SplitsComponents) {
  const absl::StatusOr<URL> u =
      ParseURL("HTTPS://user:pw@Example.COM:8080/a%20b/c?x=1&y=%2F#frag%21");
  // ASSERT, since the lines below dereference u, which holds no URL after a failure.
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_EQ(u->UserInfo, "user:pw");
  // The host keeps its case; only the scheme is lowered.
  EXPECT_EQ(u->Host, "Example.COM:8080");
  EXPECT_EQ(u->Hostname(), "Example.COM");
  EXPECT_EQ(u->Port(), "8080");
  EXPECT_EQ(u->Path, "/a b/c");
  // Still "%2F", as the query is stored undecoded.
  EXPECT_EQ(u->RawQuery, "x=1&y=%2F");
  EXPECT_EQ(u->Fragment, "frag!");
}

TEST(ParseURL, ReferenceForms) {
  struct Case {
    const char* Text;
    const char* Scheme;
    const char* Host;
    const char* Hostname;
    const char* Path;
    const char* Opaque;
  };
  const Case cases[] = {
      {"notes/plan.md", "", "", "", "notes/plan.md", ""},
      {"/notes/plan.md", "", "", "", "/notes/plan.md", ""},
      {"//host.example/x", "", "host.example", "host.example", "/x", ""},
      {"///x", "", "", "", "///x", ""},
      {"https:///path", "https", "", "", "/path", ""},
      {"mailto:someone@site.example", "mailto", "", "", "",
       "someone@site.example"},
      {"http://[fe80::1%25en0]:80/", "http", "[fe80::1%en0]:80", "fe80::1%en0",
       "/", ""},
      {"http://:80/", "http", ":80", "", "/", ""},
      {"http://h%C3%A9.example/", "http", "h\xC3\xA9.example",
       "h\xC3\xA9.example", "/", ""},
      // Characters people paste unescaped stay readable.
      {"https://a.example/a b/{x}|^", "https", "a.example", "a.example",
       "/a b/{x}|^", ""},
      {"1a/b", "", "", "", "1a/b", ""},
  };
  for (const Case& c : cases) {
    // Names the failing text, as the checks below print only the field.
    SCOPED_TRACE(c.Text);
    const absl::StatusOr<URL> u = ParseURL(c.Text);
    ASSERT_TRUE(u.ok()) << u.status();
    EXPECT_EQ(u->Scheme, c.Scheme);
    EXPECT_EQ(u->Host, c.Host);
    EXPECT_EQ(u->Hostname(), c.Hostname);
    EXPECT_EQ(u->Path, c.Path);
    EXPECT_EQ(u->Opaque, c.Opaque);
  }
}

TEST(ParseURL, RefusesBrokenStructure) {
  // Only the refusal is asserted, so a text refused for another reason than the one beside it
  // would still pass.
  for (const char* text : {
           ":nothing",                  // empty scheme
           "1a:b/c",                    // colon in first relative segment
           "https://a.example:8x/",     // port not digits
           "https://a b.example/",      // space in host
           "https://a.example/%zz",     // bad escape in path
           "https://a.example/100%",    // truncated escape
           "https://%41.example/",      // hosts escape only non-ASCII
           "https://[::1/",             // unclosed IP literal
           "https://[::1]x/",           // junk after IP literal
           "https://us{er@a.example/",  // bad user information
           "https://a.example/\x01",    // control byte
           "https://a.example/#%g1",    // bad escape in fragment
       }) {
    EXPECT_FALSE(ParseURL(text).ok()) << text;
  }
}

TEST(Escape, PathAndQueryForms) {
  // A path escapes "?" but keeps the other delimiters listed here, and "ü" becomes one escape for
  // each of its two UTF-8 bytes.
  EXPECT_EQ(Escape("/a b/ü?$&+,:;=@~", Component::kPath),
            "/a%20b/%C3%BC%3F$&+,:;=@~");
  EXPECT_EQ(Escape("a b&c=d/é", Component::kQuery), "a+b%26c%3Dd%2F%C3%A9");
  // Lower-case hex is read too, though Escape writes upper case, and "%2B" survives as "+" while
  // the plain "+" turns into a space.
  EXPECT_EQ(*Unescape("a+b%2B%c3%bc", Component::kQuery), "a b+\xC3\xBC");
  EXPECT_EQ(*Unescape("a+b", Component::kPath), "a+b");
  EXPECT_FALSE(Unescape("%4", Component::kQuery).ok());
}

}  // namespace
}  // namespace zorvil::links
