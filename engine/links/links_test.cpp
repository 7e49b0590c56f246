/*
 * Tests link validation, expansion, extraction, classification and match keys, mostly through
 * tables of input and expected result. Two tests with seeded random input compare a fast path with
 * its slower reference, which is why links.h exposes ValidFormalURLInFull and
 * builtinSystemByPattern. The last test runs the pattern caches from several threads. Cases that
 * look alike usually sit on either side of one rule, so a changed expectation means changed
 * behaviour for users of the library.
 */
#include "links/links.h"

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::links {
namespace {

using ::testing::ElementsAre;

TEST(ValidFormalURL, Table) {
  const std::string long_url = "https://a.example/" + std::string(1982, 'x');
  ASSERT_EQ(long_url.size(), 2000u);
  struct Case {
    std::string Text;
    bool Valid;
  } cases[] = {
      {"https://a.example", true},
      {"HTTPS://a.example", true},
      {"https://a.example:8080/x", true},
      {"http://a.example/a b", true},  // inner space: only the ends count
      {"https://a.example/p?q=1#f", true},
      {long_url, true},
      {long_url + "x", false},
      {" https://a.example", false},
      {"https://a.example\xC2\xA0", false},  // no-break space at the end
      {"ftp://a.example", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https://a.example/\tx", false},
      {"https://a.example/\xC2\x85", false},      // U+0085
      {"https://a.example/\xE2\x80\xA8", false},  // U+2028
      {"a.example/x", false},
      {"", false},
      {"https://a.example/%zz", false},
  };
  // Rows run through the public function, so some are settled by the shortcut and others, such as
  // those with "%" or non-ASCII bytes, by the parser.
  for (const Case& c : cases) {
    EXPECT_EQ(ValidFormalURL(c.Text), c.Valid) << c.Text;
  }
}

// URLs put together from pieces, plain and not: the shortcut for plain
// addresses never answers otherwise than the parser.
TEST(ValidFormalURL, ShortcutAgreesWithTheParser) {
  // The fixed seed makes a failure repeat from run to run with the same build.
  std::mt19937 random(5);
  // Some entries are broken on purpose: "http:" with the join ":" gives "http::", and the empty
  // scheme leaves a text that starts with the join.
  const std::vector<std::string> schemes = {"http",  "HTTPS", "https", "ftp",
                                            "http:", "h",     ""};
  // Mixes hosts the shortcut accepts, such as "a:" with its empty port, with ones it must hand on
  // or refuse, such as "a:8x", "a@b" and "[::1]".
  const std::vector<std::string> hosts = {
      "a.example", "A-b_c~d.e", "",    ":",     "a:",         "a:80",
      "a:8x",      ":80",       "a@b", "[::1]", "a%41",       "a b",
      "a^b",       "a!b",       "a,b", "xn--a", "a.example.", "\xC3\xA9"};
  const std::vector<std::string> tails = {
      "",     "/",  "/p/q", "?q=1", "#f",  "/p?q#f", "/a b", "/%41",
      "/%zz", "#%", "?%",   "/\t",  "//x", "/@x",    "/?#",  " "};
  const std::vector<std::string> joins = {"://", ":/", ":", "//", ":///"};
  for (int round = 0; round < 20000; ++round) {
    // Two tails in a row build texts like "?q=1/%zz", where a bad escape lands in the query
    // instead of the path. The language leaves the order of these random() calls open, so another
    // compiler may build other texts from the same seed.
    std::string text =
        schemes[random() % schemes.size()] + joins[random() % joins.size()] +
        hosts[random() % hosts.size()] + tails[random() % tails.size()] +
        tails[random() % tails.size()];
    // About one text in eight starts with a space, which both checks have to refuse.
    if (random() % 8 == 0) text = " " + text;
    ASSERT_EQ(ValidFormalURL(text), internal::ValidFormalURLInFull(text))
        << text;
  }
}

TEST(ValidFormalLabel, Table) {
  EXPECT_TRUE(ValidFormalLabel("Spec"));
  EXPECT_TRUE(ValidFormalLabel(std::string(200, 'a')));
  EXPECT_FALSE(ValidFormalLabel(std::string(201, 'a')));
  EXPECT_FALSE(ValidFormalLabel(""));
  EXPECT_FALSE(ValidFormalLabel(" Spec"));
  EXPECT_FALSE(ValidFormalLabel("a\nb"));
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" would be
  // read as one of them. The bytes are U+2029.
  EXPECT_FALSE(
      ValidFormalLabel("a\xE2\x80\xA9"
                       "b"));
}

TEST(ExpandFormal, TemplatesAndFailures) {
  // This template has no "%s", so the reference is appended to it.
  const Templates append{{"jira", "https://tracker.example/browse/"}};
  const Expansion e = ExpandFormal("jira:ABC-12", append);
  EXPECT_TRUE(e.OK);
  EXPECT_EQ(e.URL, "https://tracker.example/browse/ABC-12");
  EXPECT_EQ(e.Shorthand, "jira:ABC-12");

  const Templates placeholder{{"jira", "https://t.example/%s/view"}};
  EXPECT_EQ(ExpandFormal("jira:ABC-12", placeholder).URL,
            "https://t.example/ABC-12/view");

  const Expansion url = ExpandFormal("https://a.example/x", append);
  EXPECT_TRUE(url.OK);
  EXPECT_EQ(url.URL, "https://a.example/x");
  EXPECT_EQ(url.Shorthand, "");

  // Three different ways to fail: an unknown name, an empty reference and a text without a colon.
  EXPECT_FALSE(ExpandFormal("nope:ABC", append).OK);
  EXPECT_FALSE(ExpandFormal("jira:", append).OK);
  EXPECT_FALSE(ExpandFormal("jira", append).OK);
  // An expansion that is not a valid URL fails too.
  EXPECT_FALSE(ExpandFormal("bad:x", Templates{{"bad", "notaurl/"}}).OK);
}

TEST(Expand, EveryPlaceholder) {
  EXPECT_EQ(Expand("7", "https://a.example/%s/%s"), "https://a.example/7/7");
  // The space stays as it is, which shows that Expand doesn't escape the reference.
  EXPECT_EQ(Expand("a b", "https://a.example/"), "https://a.example/a b");
}

TEST(LiftTitleURL, Cases) {
  // The final dot isn't part of the URL; it moves over to the word before it.
  const LiftedTitle a = LiftTitleURL("Read this https://site.example/a.", {});
  EXPECT_EQ(a.Title, "Read this.");
  EXPECT_THAT(a.Links, ElementsAre(FormalLink{"https://site.example/a", ""}));

  const LiftedTitle only = LiftTitleURL("https://site.example", {});
  EXPECT_EQ(only.Title, "https://site.example");
  EXPECT_THAT(only.Links, ElementsAre(FormalLink{"https://site.example", ""}));

  const std::vector<FormalLink> have{{"https://site.example/a", "A"}};
  // The URL is already among the links, so neither the title nor the list changes, and the
  // existing label "A" survives.
  const LiftedTitle same = LiftTitleURL("Read https://site.example/a", have);
  EXPECT_EQ(same.Title, "Read https://site.example/a");
  EXPECT_EQ(same.Links, have);

  const LiftedTitle none = LiftTitleURL("Call (mom) today", {});
  EXPECT_EQ(none.Title, "Call (mom) today");
  EXPECT_TRUE(none.Links.empty());

  // Balanced parentheses stay on the word, which then is no URL.
  const LiftedTitle paren = LiftTitleURL("See (https://site.example/x)", {});
  // The word begins with "(", so what stands before its first colon is "(https" and not a known
  // scheme.
  EXPECT_EQ(paren.Title, "See (https://site.example/x)");
  EXPECT_TRUE(paren.Links.empty());

  // cleanBare takes "!" first and then the unmatched ")". Both return as the tail ")!" behind
  // "Do", while the two spaces at the end are lost.
  const LiftedTitle trailing =
      LiftTitleURL("Do https://site.example/x)!  ", {});
  EXPECT_EQ(trailing.Title, "Do)!");
  EXPECT_THAT(trailing.Links,
              ElementsAre(FormalLink{"https://site.example/x", ""}));

  // A title of spaces has no last word and comes back untouched, not trimmed.
  EXPECT_EQ(LiftTitleURL("   ", {}).Title, "   ");
}

TEST(CleanBare, Rules) {
  using internal::cleanBare;
  EXPECT_EQ(cleanBare("https://a.example/x).", {}), "https://a.example/x");
  EXPECT_EQ(cleanBare("https://a.example/f(1)", {}), "https://a.example/f(1)");
  // No "[" opens this bracket, so it goes. Square brackets follow the same counting rule as round
  // ones.
  EXPECT_EQ(cleanBare("https://a.example/x]", {}), "https://a.example/x");
  EXPECT_EQ(cleanBare("https://a.example/x\xE2\x80\xA6\xC2\xBB", {}),
            "https://a.example/x");
  // These three lines show the closing mark goes only when the same mark stood before: "=" is cut
  // after "=", kept with nothing before, and "~" is kept after "=".
  EXPECT_EQ(cleanBare("https://a.example/x=", U'='), "https://a.example/x");
  EXPECT_EQ(cleanBare("https://a.example/x=", {}), "https://a.example/x=");
  EXPECT_EQ(cleanBare("https://a.example/x~", U'='), "https://a.example/x~");
  // Passes repeat until nothing changes.
  EXPECT_EQ(cleanBare("https://a.example/x.)~.", U'~'), "https://a.example/x");
}

// The source is the empty string because Extract leaves that field unset, and Link's equality
// compares it too.
Link L(std::string url, std::optional<std::string> label, std::string system) {
  return Link{std::move(url), std::move(label), std::move(system), ""};
}

TEST(Extract, Cases) {
  const Templates none;
  const Systems no_systems;
  const Templates gh{{"gh", "https://github.com/"}};
  // The members share their names with types, hence the qualified links::Templates. Want lists
  // links in text order, and a label of {} (none) differs from "" (blank). In the second row the
  // bare URL comes first, but the labelled bracket link takes its place, so one link with "Spec"
  // remains. In the row with "ftp" the bracket is refused, yet the https address and the shorthand
  // inside it must not surface either.
  struct Case {
    std::vector<std::string> Lines;
    const links::Templates* Templates;
    std::vector<Link> Want;
  } cases[] = {
      {{"see [[https://a.example/x][Spec]] and https://a.example/x."},
       &none,
       {L("https://a.example/x", "Spec", "a.example")}},
      {{"later https://a.example/x then [[https://a.example/x][Spec]]"},
       &none,
       {L("https://a.example/x", "Spec", "a.example")}},
      {{"(https://a.example/x)"},
       &none,
       {L("https://a.example/x", {}, "a.example")}},
      {{"https://a.example/f(1)"},
       &none,
       {L("https://a.example/f(1)", {}, "a.example")}},
      {{"=https://a.example/x="},
       &none,
       {L("https://a.example/x", {}, "a.example")}},
      {{"[[ftp://a.example]]"}, &none, {}},
      {{"[[ftp://a.example/https://b.example gh:x]]"}, &gh, {}},
      {{"[[ https://a.example ][  ]]"},
       &none,
       {L("https://a.example", "", "a.example")}},
      {{"HTTPS://A.example"}, &none, {}},  // bare URLs need a lower-case scheme
      {{"[[HTTPS://A.example]]"},
       &none,
       {L("HTTPS://A.example", {}, "a.example")}},
      {{"gh:org/repo."},
       &gh,
       {L("https://github.com/org/repo", "gh:org/repo", "github")}},
      {{"xgh:org/repo"}, &gh, {}},
      {{"\xE2\x80\x94gh:a, (gh:b)"},
       &gh,
       {L("https://github.com/a", "gh:a", "github"),
        L("https://github.com/b", "gh:b", "github")}},
      {{"line one https://a.example/1\r\n", "https://a.example/2\n"},
       &none,
       {L("https://a.example/1", {}, "a.example"),
        L("https://a.example/2", {}, "a.example")}},
      {{"<https://a.example/x>'s"},
       &none,
       {L("https://a.example/x", {}, "a.example")}},
      {{"https://"}, &none, {}},
  };
  for (const Case& c : cases) {
    // Adds the first line of the input to a failure message, since the compared links alone don't
    // show which row failed.
    SCOPED_TRACE(c.Lines[0]);
    EXPECT_EQ(Extract(c.Lines, *c.Templates, no_systems), c.Want);
  }
}

TEST(Extract, ShorthandNamesLongestFirst) {
  // "g" is a prefix of "gh" and sorts before it in the map, so the test would notice if "gh:x"
  // were read through the shorter name.
  const Templates t{{"g", "https://g.example/"}, {"gh", "https://github.com/"}};
  EXPECT_EQ(Extract({"gh:x g:y"}, t, {}),
            (std::vector<Link>{L("https://github.com/x", "gh:x", "github"),
                               L("https://g.example/y", "g:y", "g.example")}));
}

TEST(Classify, Systems) {
  // "deep" lies below "intranet": its host has 17 characters against 12, so it is tried first and
  // wins for team.site.example. "git" covers a built-in host and must hide the name "github".
  const Systems custom{{"intranet", "site.example"},
                       {"deep", "team.site.example"},
                       {"git", "github.com"}};
  struct Case {
    const char* URL;
    const links::Systems* Systems;
    const char* Want;
  } cases[] = {
      {"notes/plan.md", nullptr, "doc"},
      {"notes/PLAN.Markdown", nullptr, "doc"},
      {"/notes/plan.md", nullptr, "link"},
      {"file:///tmp/x", nullptr, "doc"},
      {"FILE:/tmp/x", nullptr, "doc"},
      {"mailto:a@b.example", nullptr, "link"},
      {"https://www.Site.example/x", nullptr, "site.example"},
      {"https://team.site.example", &custom, "deep"},
      {"https://other.site.example", &custom, "intranet"},
      {"https://notsite.example", &custom, "notsite.example"},
      {"https://github.com/x", &custom, "git"},
      {"https://github.com/x", nullptr, "github"},
      {"https://acme.atlassian.net/wiki", nullptr, "confluence"},
      {"https://acme.atlassian.net/wiki/spaces/X", nullptr, "confluence"},
      {"https://acme.atlassian.net/wikis", nullptr, "jira"},
      {"https://acme.atlassian.net/browse/A-1", nullptr, "jira"},
      {"https://confluence.corp.example/x", nullptr, "confluence"},
      {"https://jira.corp.example/x", nullptr, "jira"},
      {"https://myjira.corp.example/x", nullptr, "myjira.corp.example"},
      {"https://team.SLACK.com/archives/1", nullptr, "slack"},
      {"https://docs.google.com/d/1", nullptr, "gdocs"},
      {"https://drive.google.com/d/1", nullptr, "gdrive"},
      {"https://a.example:8080/", nullptr, "a.example"},
      {"  https://a.example  ", nullptr, "a.example"},
      {"https://a b/", nullptr, "link"},
  };
  for (const Case& c : cases) {
    // A null map selects the overload without systems, which leaves only the built-in ones.
    EXPECT_EQ(c.Systems ? Classify(c.URL, *c.Systems) : Classify(c.URL), c.Want)
        << c.URL;
  }
}

TEST(Classify, BuiltinSystemsReadAsTheirPatternsRead) {
  // Hosts pieced together from the known domains, near misses, case
  // changes and characters the case-blind patterns fold (the Kelvin sign
  // and the long s), against the patterns themselves.
  const std::vector<std::string> pieces = {"atlassian.net",
                                           "atlassian.net.",
                                           "xatlassian.net",
                                           "confluence.",
                                           "confluence",
                                           "jira.",
                                           "jira",
                                           "myjira.",
                                           "slack.com",
                                           "SLACK.COM",
                                           "github.com",
                                           "gitHub.com.",
                                           "linear.app",
                                           "notion.so",
                                           "docs.google.com",
                                           "drive.google.com",
                                           "google.com",
                                           "figma.com",
                                           "zoom.us",
                                           "zoom.usa",
                                           "\u212alack.com",
                                           "\u017flack.com",
                                           "a",
                                           ".",
                                           "-",
                                           "www.",
                                           "\xff",
                                           ""};
  // "/wikis" and "/WIKI" are near misses of the wiki path. So is "/wiki\n": in RE2 "$" means the
  // very end of the text here, not the place before a final newline, and the plain comparison has
  // to agree.
  const std::vector<std::string> paths = {
      "", "/", "/wiki", "/wiki/", "/wikis", "/WIKI", "/x/wiki", "/wiki\n"};
  // The seed is fixed, but the standard doesn't define how uniform_int_distribution uses the
  // numbers, so the hosts may differ between standard libraries.
  std::mt19937 rng(11);
  const auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string host;
    const size_t parts = 1 + pick(3);
    for (size_t k = 0; k < parts; ++k) {
      // Without the dot two pieces run together, as in "ajira.", which tests that a name counts
      // only at the start of a label.
      if (k > 0 && pick(2) == 0) host += ".";
      host += pieces[pick(pieces.size())];
    }
    const std::string& path = paths[pick(paths.size())];
    // Compared against the patterns instead of a fixed answer, so an entry added to only one of
    // the two fails here once a host containing it is in the pieces.
    ASSERT_EQ(internal::builtinSystem(host, path),
              internal::builtinSystemByPattern(host, path))
        << host << " " << path;
  }
}

TEST(CustomSystemOrder, LongestHostThenName) {
  // The host of "a" sorts after that of "b", so the expected order shows that ties of length go by
  // name and not by host.
  const Systems s{
      {"b", "x.example"}, {"a", "y.example"}, {"c", "long.example"}};
  EXPECT_THAT(internal::customSystemOrder(s), ElementsAre("c", "a", "b"));
}

TEST(MatchesDocPattern, Globs) {
  const std::vector<std::string> globs{"https://docs.example/*"};
  EXPECT_TRUE(MatchesDocPattern("https://docs.example/a/b", globs));
  EXPECT_TRUE(MatchesDocPattern(" https://docs.example/ ", globs));
  // Globs respect case, unlike the patterns for hosts. The next line shows they are anchored at
  // the start as well.
  EXPECT_FALSE(MatchesDocPattern("https://DOCS.example/a", globs));
  EXPECT_FALSE(MatchesDocPattern("xhttps://docs.example/a", globs));
  // The first glob fails and the second decides, so one match is enough. Its ".", "+" and brackets
  // are plain text; the line below would pass if the dot matched any character.
  EXPECT_TRUE(MatchesDocPattern("a.b+c(d)", {"nope", "a.b+c(*)"}));
  EXPECT_FALSE(MatchesDocPattern("axb+c(d)", {"a.b+c(*)"}));
  EXPECT_FALSE(MatchesDocPattern("anything", {}));
}

TEST(MatchKey, Cases) {
  struct Case {
    const char* URL;
    const char* Want;
  } cases[] = {
      {"https://WWW.Site.example:443/a/b/?utm_source=x&b=2&a=1#top",
       "https://site.example/a/b?a=1&b=2"},
      {"site.example/x", "site.example/x"},
      {"  site.example/x ", "site.example/x"},
      {"http://a.example:80/", "http://a.example"},
      {"http://a.example:443/", "http://a.example:443"},
      {"https://user:pw@a.example/x#frag", "https://a.example/x"},
      {"https://a.example/a%2fb c", "https://a.example/a/b%20c"},
      {"https://a.example/?q=a+b&r=%C3%A9&s=x%zz&t;u=1&&flag",
       "https://a.example?flag=&q=a+b&r=%C3%A9"},
      {"https://a.example/?FBCLID=1&gclid=2&UTM_x=3&keep=4",
       "https://a.example?keep=4"},
      {"https://team.slack.com/archives/C1/p2?thread_ts=1&cid=2&x=3",
       "https://team.slack.com/archives/C1/p2?x=3"},
      {"https://a.example/p?thread_ts=1&cid=2",
       "https://a.example/p?cid=2&thread_ts=1"},
      {"https://a.example/100%", "https://a.example/100%"},
      {"mailto:a@b.example", "mailto:a@b.example"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchKey(c.URL), c.Want) << c.URL;
  }
}

TEST(PatternCaches, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // Only 17 hosts for 8 threads, each starting at a different one, so threads meet on the
        // same keys and mix first builds with lookups.
        const std::string host =
            "h" + std::to_string((i + t) % 17) + ".example";
        EXPECT_TRUE(
            RE2::PartialMatch("a." + host, internal::customHostPattern(host)));
        EXPECT_TRUE(MatchesDocPattern("https://" + host + "/x",
                                      {"https://" + host + "/*"}));
      }
    });
  }
  // A std::thread destroyed while still joinable ends the program, so all are joined before the
  // vector goes away.
  for (std::thread& th : threads) th.join();
  // Equal addresses show that the second call found the stored pattern and didn't compile a new
  // one.
  EXPECT_EQ(&internal::docPattern("a*"), &internal::docPattern("a*"));
}

}  // namespace
}  // namespace zorvil::links
