#include "application/targets.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

store::Item marked(std::string delegation, std::string updated = "") {
  store::Item item;
  item.Delegation = std::move(delegation);
  item.Updated = std::move(updated);
  return item;
}

store::Item proposedBy(std::string name, std::string kind,
                       std::string updated) {
  store::Item item;
  item.ProposedBy = record::Proposer{std::move(name), std::move(kind)};
  item.Updated = std::move(updated);
  return item;
}

std::string describe(const std::vector<DelegationTarget>& targets) {
  std::string out;
  for (const DelegationTarget& t : targets) {
    out += absl::StrFormat("%s|%s|%s|%s|%s\n", t.Kind, t.Agent, t.Assignee,
                           t.Mode, t.At);
  }
  return out;
}

TEST(DelegationTargetsTest, TracesMakeTargetsNewestFirst) {
  const std::vector<store::Item> live = {
      marked(
          R"({"kind":"human","assignee":"Ana@Example.org","mode":"refine","at":"2026-01-01T10:00:00Z"})"),
      marked(
          R"({"kind":"human","assignee":"ana@example.org","at":"2026-01-03T10:00:00Z"})"),
      // The pool, claimed by a worker speaking for "codex".
      marked(
          R"({"kind":"agent","mode":"research","status":"claimed","assignee":"Codex/run-7","at":"2026-01-02T09:00:00Z"})"),
      marked(
          R"({"kind":"agent","agent":"Codex","mode":"implement","at":"2026-01-01T08:00:00Z"})"),
      // A later proposal moves the time but not the mode.
      proposedBy("codex", "agent", "2026-01-04T00:00:00Z#laptop"),
      proposedBy("Someone", "human", "2026-01-05T00:00:00Z#laptop"),
      marked(R"({"kind":"human","at":"2026-01-09T00:00:00Z"})"),
      marked(R"({"kind":"robot","assignee":"x","at":"2026-01-09T00:00:00Z"})"),
      marked("[1]"),
      marked("null"),
  };
  const std::vector<store::Item> archive = {
      marked(R"({"kind":"agent","at":"2026-01-02T09:00:00Z","mode":"refine"})"),
  };
  EXPECT_EQ(describe(DelegationTargetsFrom({&live, &archive})),
            "agent|codex||implement|2026-01-04T00:00:00Z\n"
            "human||ana@example.org||2026-01-03T10:00:00Z\n"
            "agent|||research|2026-01-02T09:00:00Z\n");
  EXPECT_TRUE(DelegationTargetsFrom({}).empty());
}

TEST(DelegationTargetsTest, TwelveNewestAndEqualTimesInFirstMentionOrder) {
  std::vector<store::Item> live;
  for (int n = 0; n < 13; ++n) {
    live.push_back(marked(absl::StrFormat(
        R"({"kind":"human","assignee":"p%02d","at":"2026-01-%02dT00:00:00Z"})",
        n, n + 1)));
  }
  const std::vector<DelegationTarget> newest = DelegationTargetsFrom({&live});
  ASSERT_EQ(newest.size(), 12u);
  EXPECT_EQ(newest.front().Assignee, "p12");
  EXPECT_EQ(newest.back().Assignee, "p01");

  const std::vector<store::Item> same_live = {
      marked(R"({"kind":"human","assignee":"b","at":"2026-01-01T00:00:00Z"})")};
  const std::vector<store::Item> same_archive = {
      marked(R"({"kind":"human","assignee":"a","at":"2026-01-01T00:00:00Z"})")};
  EXPECT_EQ(describe(DelegationTargetsFrom({&same_live, &same_archive})),
            "human||b||2026-01-01T00:00:00Z\n"
            "human||a||2026-01-01T00:00:00Z\n");
}

TEST(DelegationTargetsTest, StampInstantAndTargetOf) {
  EXPECT_EQ(stampInstant("2026-01-01T00:00:00Z#laptop#2"),
            "2026-01-01T00:00:00Z");
  EXPECT_EQ(stampInstant("no device"), "no device");
  EXPECT_FALSE(targetOf(std::nullopt));
  const std::optional<KeyedTarget> t =
      targetOf(std::map<std::string, std::string>{
          {"kind", "human"}, {"assignee", "Ödön"}, {"mode", "x"}});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Key, "human:ödön");
  EXPECT_EQ(t->Target.Assignee, "Ödön");
  EXPECT_EQ(t->Target.Mode, "x");
}

TEST(PoolModeTest, APoolRequestWithoutModeKeepsTheCurrentAgentMode) {
  struct Case {
    const char* Kind;
    const char* Mode;
    const char* Agent;
    bool Named;
    const char* Current;
    const char* Want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"agent", "  ", "", true, "research", "research"},
           {"agent", "", " Pool ", true, "research", "research"},
           {"agent", "", "any", true, "refine", "refine"},
           {"agent", "  ", "", true, "open", "  "},
           {"agent", "  ", "", true, "", "  "},
           {"agent", "", "", false, "research", ""},
           {"agent", "", "codex", true, "research", ""},
           {"agent", "implement", "", true, "research", "implement"},
           {"human", "", "", true, "research", ""},
       }) {
    EXPECT_EQ(PoolMode(c.Kind, c.Mode, c.Agent, c.Named, c.Current), c.Want)
        << c.Kind << "/" << c.Mode << "/" << c.Agent << "/" << c.Current;
  }
}

}  // namespace
}  // namespace zorvil::application
