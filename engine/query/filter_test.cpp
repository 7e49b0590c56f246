/*
 * Tests NewFilter from its refusals to the values a Filter hands back. Tables of options are run
 * through it one by one; some refusal cases break more than one rule at once, so the message shows
 * which check came first. The other tests read the accessors, chiefly the states that scope and
 * state leave together, the agent restriction and the copies taken of the options.
 */
#include "query/filter.h"

#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::query {
namespace {

using ::testing::ElementsAre;

// Each message is compared in full, so rewording a refusal in NewFilter has to be matched here.
TEST(NewFilterTest, RefusalsInCheckOrder) {
  struct Case {
    const char* Name;
    FilterOptions Options;
    std::string Message;
  };
  auto with = [](auto change) {
    FilterOptions o;
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"unknown scope", with([](auto& o) { o.Scope = "Open"; }),
       "unknown task scope: Open"},
      {"empty scope", with([](auto& o) { o.Scope = ""; }),
       "unknown task scope: "},
      {"deferred and someday", with([](auto& o) {
         o.Deferred = true;
         o.Someday = true;
         // The unavailable flag with scope done breaks the next rule too; getting the deferred
         // message proves that check runs earlier.
         o.Unavailable = true;
         o.Scope = "done";
       }),
       "--deferred and --someday are mutually exclusive"},
      {"unavailable outside open", with([](auto& o) {
         o.Unavailable = true;
         o.Scope = "all";
       }),
       "--unavailable is only valid with --open"},
      {"delegated and agent-ready", with([](auto& o) {
         o.Delegated = true;
         o.AgentReady = true;
         // Scope done would also be refused for agent-ready, one check later.
         o.Scope = "done";
       }),
       "--delegated and --agent-ready are mutually exclusive"},
      {"agent-ready outside open", with([](auto& o) {
         o.AgentReady = true;
         o.Scope = "proposed";
       }),
       "--agent-ready is only valid with --open"},
      {"agent without agent-ready", with([](auto& o) { o.Agent = "codex"; }),
       "--agent is only valid with --agent-ready"},
      {"agent name with a space", with([](auto& o) {
         o.AgentReady = true;
         // The message quotes the name without its outer spaces, so the trim happens before the
         // check; the bad priority must not be reached.
         o.Agent = " my agent ";
         o.Priority = "x";
       }),
       "agent \"my agent\" must be a letter followed by up to 63 letters, "
       "digits, '.', '_' or '-' (no '@' or spaces)"},
      {"priority D", with([](auto& o) { o.Priority = "d"; }),
       "priority must be one of A, B, C"},
      {"empty priority", with([](auto& o) { o.Priority = ""; }),
       "priority must be one of A, B, C"},
      {"state later", with([](auto& o) {
         o.State = "later";
         // A small a passes the priority check, which leaves the state as the only thing to
         // refuse.
         o.Priority = "a";
       }),
       "state must be one of PROPOSED, INBOX, TODO, NEXT, WAITING, DONE, "
       "CANCELLED"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<Filter> f = NewFilter(c.Options);
    ASSERT_FALSE(f.ok()) << c.Name;
    EXPECT_EQ(f.status().message(), c.Message) << c.Name;
  }
}

TEST(NewFilterTest, DefaultsToAvailableOpenWork) {
  absl::StatusOr<Filter> f = NewFilter({});
  ASSERT_TRUE(f.ok()) << f.status();
  EXPECT_EQ(f->Scope(), "open");
  EXPECT_THAT(f->States(), ElementsAre("INBOX", "TODO", "NEXT", "WAITING"));
  EXPECT_EQ(f->TextQuery(), "");
  EXPECT_EQ(f->Agent(), "");
  EXPECT_EQ(f->Priority(), "");
  EXPECT_FALSE(f->IncludeArchive());
  EXPECT_FALSE(f->RejectedOnly());
}

// Without a State option the scope's full list comes back; a given one keeps at most one state of
// it.
TEST(NewFilterTest, StatesOfScopeAndState) {
  struct Case {
    const char* Scope;
    std::optional<std::string> State;
    std::vector<std::string_view> Want;
    bool Archive;
  };
  const std::vector<Case> cases = {
      {"proposed", std::nullopt, {"PROPOSED"}, false},
      {"done", std::nullopt, {"DONE", "CANCELLED"}, false},
      {"archived",
       std::nullopt,
       {"PROPOSED", "INBOX", "TODO", "NEXT", "WAITING", "DONE", "CANCELLED"},
       true},
      {"all",
       std::nullopt,
       {"PROPOSED", "INBOX", "TODO", "NEXT", "WAITING", "DONE", "CANCELLED"},
       true},
      {"rejected", std::nullopt, {"CANCELLED"}, true},
      // A state outside the scope selects nothing and is no error.
      {"done", "todo", {}, false},
      {"done", "Cancelled", {"CANCELLED"}, false},
      {"all", "next", {"NEXT"}, true},
      // Upper-casing is Unicode's: a dotless i becomes I.
      {"open", "\xC4\xB1nbox", {"INBOX"}, false},
  };
  for (const Case& c : cases) {
    FilterOptions o;
    o.Scope = c.Scope;
    o.State = c.State;
    absl::StatusOr<Filter> f = NewFilter(o);
    ASSERT_TRUE(f.ok()) << c.Scope << " " << f.status();
    EXPECT_EQ(f->States(), c.Want) << c.Scope << " " << c.State.value_or("");
    EXPECT_EQ(f->IncludeArchive(), c.Archive) << c.Scope;
  }
}

// Trimming and case folding come first, so padded and capital forms give the same result, while a
// real name keeps its own case.
TEST(NewFilterTest, AgentRestriction) {
  struct Case {
    const char* Agent;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"Any", ""},
      {"  ANY ", ""},
      {"none", std::string(kPoolAgent)},
      {" OFF ", std::string(kPoolAgent)},
      {"\tpool\n", std::string(kPoolAgent)},
      {" Codex ", "Codex"},
  };
  for (const Case& c : cases) {
    FilterOptions o;
    o.AgentReady = true;
    o.Agent = c.Agent;
    absl::StatusOr<Filter> f = NewFilter(o);
    ASSERT_TRUE(f.ok()) << c.Agent << " " << f.status();
    EXPECT_EQ(f->Agent(), c.Want) << c.Agent;
  }
  // The constant starts with a null byte, so it has five bytes against four and cannot be mistaken
  // for the typed word.
  EXPECT_NE(kPoolAgent, "pool");
}

TEST(NewFilterTest, KeepsCopiesAndLowerCasesTheText) {
  FilterOptions o;
  o.Scope = "all";
  o.Priority = "b";
  o.Contexts = {"@home"};
  o.Tags = {"Work"};
  o.Text = {"Buy", "MİLK"};
  o.Project = "0000abcd";
  o.Body = true;
  absl::StatusOr<Filter> f = NewFilter(o);
  ASSERT_TRUE(f.ok()) << f.status();
  // Changing the options after the build must not show in the filter, which holds its own copy.
  o.Tags.push_back("later");
  EXPECT_EQ(f->Priority(), "B");
  EXPECT_THAT(f->Contexts(), ElementsAre("@home"));
  EXPECT_THAT(f->Tags(), ElementsAre("Work"));
  EXPECT_EQ(f->TextQuery(), "buy mi\xCC\x87lk");
  EXPECT_TRUE(f->BodySearch());
  EXPECT_EQ(f->Project(), "0000abcd");

  // The empty id lifts the restriction on the copy alone; the source filter keeps its section and
  // the copy its other fields.
  const Filter moved = f->InProject("");
  EXPECT_EQ(moved.Project(), "");
  EXPECT_EQ(f->Project(), "0000abcd");
  EXPECT_EQ(moved.Priority(), "B");
  EXPECT_EQ(f->InProject("00001234").Project(), "00001234");
}

}  // namespace
}  // namespace zorvil::query
