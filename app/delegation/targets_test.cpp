/*
 * Pins down the delegation functions with literal inputs and exact expected results, message texts
 * included, so rewording a message or label fails a test. Small helpers build targets, and a JSON
 * helper builds library snapshots through the engine's own decoder, so the tests of target choices
 * start from the document form rather than from hand-made structs. Larger groups of cases sit in
 * tables run by one loop, which prints the input or key of a failing row where the row alone would
 * be hard to find. The tests share constants and helpers but no changing state, so their order
 * does not matter.
 */
#include "delegation/targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backend_error.h"

namespace orvanta::delegation {
namespace {

using Json = nlohmann::json;
using Entry = DelegateTargets::Entry;
using Mode = std::optional<std::string>;

const DelegateTo kPool = PoolTarget{};
// Returns the variant, not AgentTarget, so that comparisons use the variant's equality and an
// agent can be compared with a person of the same text.
DelegateTo agent(std::string name) { return AgentTarget{std::move(name)}; }
DelegateTo person(std::string address) {
  return PersonTarget{std::move(address)};
}

// A snapshot with the given delegation history and configured agents.
engine::LibrarySnapshot snapshotWith(const Json& targets, const Json& agents,
                                     const Json& modes = Json::array()) {
  Json document = Json::parse(R"({"today":"2026-03-05","timezone":"UTC",
    "time_format":12,"tasks":[],"sections":[],"projects":[],"views":{},
    "meta_etag":""})");
  // The literal above fills the rest of the document; the three delegation lists come from the
  // arguments and must be set before fromJson decodes it.
  document["delegation_targets"] = targets;
  document["delegation_agents"] = agents;
  document["delegation_modes"] = modes;
  return engine::LibrarySnapshot::fromJson(document);
}

// A null argument leaves its key out instead of writing a JSON null, while an empty string is
// still written. The tests can therefore tell a missing assignee from an empty one.
Json historyTarget(const char* kind, Json agentName, Json assignee,
                   Json mode = nullptr) {
  Json t = {{"kind", kind}, {"at", "2026-03-01T10:00:00Z"}};
  if (!agentName.is_null()) t["agent"] = agentName;
  if (!assignee.is_null()) t["assignee"] = assignee;
  if (!mode.is_null()) t["mode"] = mode;
  return t;
}

TEST(DelegateTo, TargetKeys) {
  EXPECT_EQ(targetKey(agent("Ops-Bot")), "agent:ops-bot");
  EXPECT_EQ(targetKey(kPool), "pool");
  EXPECT_EQ(targetKey(person("A@B.co")), "person:a@b.co");
  // Full Unicode lower case, not the ASCII one of agent names, and not the
  // Turkish locale's dotless i.
  EXPECT_EQ(targetKey(person("\u00C4NNE@\u00D6.DE")),
            "person:\u00E4nne@\u00F6.de");
  // U+0130 lower-cases to two code points, "i" and the combining dot U+0307, and the plain "I"
  // after it becomes an ordinary "i".
  EXPECT_EQ(targetKey(person("\u0130I@x.tr")), "person:i\u0307i@x.tr");
  // Equality is case-sensitive; the key tells one choice.
  EXPECT_NE(agent("Claude"), agent("claude"));
  EXPECT_EQ(targetKey(agent("Claude")), targetKey(agent("claude")));
  EXPECT_NE(agent("x"), person("x"));
}

TEST(DelegateTo, CurrentTargetOfATask) {
  const auto of = [](std::optional<engine::Delegation> d) {
    engine::Item task;
    task.delegation = std::move(d);
    return currentTarget(task);
  };
  const auto delegation = [](std::string kind, Mode agentName, Mode assignee) {
    engine::Delegation d;
    d.kind = std::move(kind);
    d.agent = std::move(agentName);
    d.assignee = std::move(assignee);
    return d;
  };
  EXPECT_EQ(of(std::nullopt), std::nullopt);
  EXPECT_EQ(of(delegation("human", {}, "a@b.co")), person("a@b.co"));
  // A human delegation needs its assignee: the agent name is no substitute, so the result is no
  // target rather than an agent.
  EXPECT_EQ(of(delegation("human", "claude", {})), std::nullopt);
  EXPECT_EQ(of(delegation("agent", "Claude", {})), agent("Claude"));
  EXPECT_EQ(of(delegation("agent", {}, "a@b.co")), kPool);
  // The kind is matched case-sensitively. "Human" is not "human", so it is read like an agent
  // delegation; no agent is named, which makes it the pool, and the assignee is ignored.
  EXPECT_EQ(of(delegation("Human", {}, "a@b.co")), kPool);
}

TEST(DelegateTo, TypedOtherTarget) {
  const std::string badName =
      "An agent name starts with a letter and uses letters, digits, “.”, "
      "“_” or “-” (at most 64).";
  // Each row has either a target or a message. Outer white space is dropped before the text is
  // judged and quoted, so " Pool " is reported as “Pool”, but the user's capitals stay. An "@"
  // decides between the two refusals: with one the text is judged as an address, without one as an
  // agent name.
  const struct {
    std::string text;
    std::optional<DelegateTo> target;
    std::string message;
  } cases[] = {
      {" Ops-Bot ", agent("Ops-Bot"), ""},
      {"ann@example.org", person("ann@example.org"), ""},
      {"\tAnn@Example.org\n", person("Ann@Example.org"), ""},
      {"", {}, "Type an agent name or an email address."},
      {" \n ", {}, "Type an agent name or an email address."},
      {"ann@localhost",
       {},
       "“ann@localhost” is not an email address. An agent name has no @."},
      {"a@b@c.d",
       {},
       "“a@b@c.d” is not an email address. An agent name has no @."},
      {"a@b..c",
       {},
       "“a@b..c” is not an email address. An agent name has no @."},
      {"a@b.c.",
       {},
       "“a@b.c.” is not an email address. An agent name has no @."},
      {" Pool ", {}, "“Pool” is reserved. Choose Any agent for the pool."},
      {"NONE", {}, "“NONE” is reserved. Choose Any agent for the pool."},
      {"my bot", {}, badName},
      {"9lives", {}, badName},
      {std::string(65, 'a'), {}, badName},
  };
  // The same text goes through both functions, so otherTarget cannot drift from the target that
  // parseOtherTarget reports.
  for (const auto& c : cases) {
    const TypedTarget typed = parseOtherTarget(c.text);
    EXPECT_EQ(typed.target, c.target) << c.text;
    EXPECT_EQ(typed.message, c.message) << c.text;
    EXPECT_EQ(otherTarget(c.text), c.target) << c.text;
  }
  // Blank by Unicode white space: no target, though not ASCII-blank.
  EXPECT_EQ(otherTarget("\u00A0\u2003"), std::nullopt);
  // A no-break space does not count as an empty field here: it gets as far as the name rule and
  // earns that message, not the prompt to type something.
  EXPECT_EQ(parseOtherTarget("\u00A0").message, badName);
}

TEST(DelegateTo, EmailAddresses) {
  // With 190 letters in front, the domain alone moves the address across the limit: "@bb.cc.de"
  // adds 9 characters for 199, and the two longer ones give 200, still valid, and 201, refused.
  // The limit covers the whole address, not the part before the "@".
  const std::string local(190, 'a');
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"a@b.co", true},
      {"first.last+tag@mail.example.org", true},
      {"\u00FC@b\u00FC.de", true},
      {local + "@bb.cc.de", true},     // 199 scalars
      {local + "@bb.cc.dee", true},    // 200
      {local + "@bb.cc.deee", false},  // 201
      {"@b.co", false},
      {"a@", false},
      {"a@b", false},
      {"a@.b", false},
      {"a@b.", false},
      {"a@b..c", false},
      {"a@@b.c", false},
      {"a@b@c.d", false},
      {"a b@c.d", false},
      {"a@c.d\u00A0", false},
      {"a@c.d\u2028", false},
      {"a\x7F@c.d", false},
      {"a\x01@c.d", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEmailAddress(c.text), c.valid) << c.text;
  }
}

TEST(DelegateTargets, ChoicesFromTheLibrary) {
  const auto snapshot = snapshotWith(
      Json::array({historyTarget("agent", "Claude", nullptr, "research"),
                   historyTarget("agent", "claude", nullptr, "draft"),
                   historyTarget("agent", nullptr, nullptr),
                   historyTarget("human", nullptr, "X@Y.org"),
                   historyTarget("human", nullptr, nullptr),
                   historyTarget("human", nullptr, ""),
                   historyTarget("agent", "", nullptr, "late"),
                   historyTarget("human", "Claude", "x@y.ORG")}),
      Json::array({"codex", "bad name", "CLAUDE", "pool"}));
  const std::vector<Entry> entries = targetChoices(snapshot);
  EXPECT_EQ(entries, (std::vector<Entry>{{agent("Claude"), "research"},
                                         {kPool, std::nullopt},
                                         {person("X@Y.org"), std::nullopt},
                                         {agent("codex"), std::nullopt}}));
  // The chips regroup the entries by kind, so "codex" moves ahead of the pool although it comes
  // last in the list.
  EXPECT_EQ(chipTargets(std::nullopt, entries),
            (std::vector<DelegateTo>{agent("Claude"), agent("codex"), kPool,
                                     person("X@Y.org")}));
  // An empty library yields no entries, not even the pool; orderedTargets is what adds the pool to
  // the chips.
  EXPECT_EQ(targetChoices(snapshotWith(Json::array(), Json::array())),
            std::vector<Entry>{});
}

TEST(DelegateTargets, ChipsHoldOnePoolAndTheCurrentTarget) {
  // Listed as person, agent, pool, so that the expected order can only come from regrouping and
  // not from the input.
  const std::vector<Entry> entries = {
      {person("p@q.de"), {}}, {agent("scout"), "draft"}, {kPool, "draft"}};
  EXPECT_EQ(orderedTargets(entries),
            (std::vector<DelegateTo>{agent("scout"), kPool, person("p@q.de")}));
  EXPECT_EQ(orderedTargets({}), std::vector<DelegateTo>{kPool});
  EXPECT_EQ(chipTargets(agent("Claude"), entries),
            (std::vector<DelegateTo>{agent("scout"), agent("Claude"), kPool,
                                     person("p@q.de")}));
  EXPECT_EQ(chipTargets(person("new@x.de"), entries),
            (std::vector<DelegateTo>{agent("scout"), kPool, person("p@q.de"),
                                     person("new@x.de")}));
  // Already listed under another spelling, or the pool: nothing is added.
  for (const DelegateTo& listed : {agent("SCOUT"), person("P@Q.de"), kPool}) {
    EXPECT_EQ(chipTargets(listed, entries), orderedTargets(entries));
  }
  EXPECT_EQ(chipTargets(agent("a"), {}),
            (std::vector<DelegateTo>{agent("a"), kPool}));
}

TEST(DelegateTargets, DefaultModes) {
  const std::vector<std::string> modes = {"research", "draft"};
  // "gone" is absent from the library's modes. It is remembered for an agent, the pool and a
  // person, because each kind falls back differently when its last mode can no longer be used.
  const std::vector<Entry> entries = {
      {agent("Claude"), "draft"},     {agent("old"), "gone"},
      {agent("opener"), "open"},      {kPool, "gone"},
      {person("a@b.co"), "research"}, {person("c@d.co"), "gone"}};
  // An agent falls back to "open", the pool to the first library mode or to none if there are no
  // modes, and a person to none. Entries are found by targetKey, so "claude" gets the mode
  // remembered for "Claude".
  const struct {
    DelegateTo target;
    std::vector<std::string> modes;
    Mode mode;
  } cases[] = {
      {agent("claude"), modes, "draft"},
      {agent("old"), modes, "open"},
      {agent("opener"), modes, "open"},
      {agent("unknown"), modes, "open"},
      {kPool, modes, "research"},
      {kPool, {}, std::nullopt},
      {person("A@B.co"), modes, "research"},
      {person("c@d.co"), modes, std::nullopt},
      {person("new@x.de"), modes, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaultMode(c.target, c.modes, entries), c.mode)
        << targetKey(c.target);
  }
  // A remembered mode that is still offered wins over the pool's fallback, which would be
  // "research", the first in the list.
  EXPECT_EQ(defaultMode(kPool, modes, {{kPool, "draft"}}), "draft");
}

TEST(DelegateTargets, ModeChoices) {
  using List = std::vector<std::string>;
  const List modes = {"research", "draft"};
  EXPECT_EQ(modeChoices(false, modes, std::nullopt),
            (List{"open", "research", "draft"}));
  EXPECT_EQ(modeChoices(true, modes, std::nullopt), modes);
  EXPECT_EQ(modeChoices(false, modes, "legacy"),
            (List{"open", "research", "draft", "legacy"}));
  EXPECT_EQ(modeChoices(true, modes, "legacy"),
            (List{"research", "draft", "legacy"}));
  // None of these adds a row for the pool: "draft" is already listed, "open" is not available to
  // the pool, and an empty string does not count as a mode.
  for (const Mode& current : {Mode("draft"), Mode("open"), Mode("")}) {
    EXPECT_EQ(modeChoices(true, modes, current), modes);
  }
  EXPECT_EQ(modeChoices(false, {}, std::nullopt), List{"open"});
  // A library listing "open" itself gets it once, first.
  EXPECT_EQ(modeChoices(false, {"draft", "open"}, std::nullopt),
            (List{"open", "draft"}));
}

TEST(DelegateIntent, Problems) {
  const auto problem = [](DelegateTo to, Mode mode, std::string note = {}) {
    return intentProblem(
        {std::move(to), std::move(mode), std::move(note), false});
  };
  // For the pool, "open" is refused just like a missing mode, since an agent that claims the task
  // needs a real one.
  EXPECT_EQ(problem(kPool, std::nullopt), "Choose a mode for Any agent.");
  EXPECT_EQ(problem(kPool, "open"), "Choose a mode for Any agent.");
  EXPECT_EQ(problem(kPool, "draft"), std::nullopt);
  EXPECT_EQ(problem(agent("a"), std::nullopt), std::nullopt);
  EXPECT_EQ(problem(person("a@b.co"), "open"), std::nullopt);
  // Characters as the user sees them: "e" with a combining accent is one.
  std::string accented;
  // Each round adds two code points and three UTF-8 bytes, so the note has 4000 code points and
  // 6000 bytes but 2000 visible characters. It passes only if visible characters are counted; one
  // more "x" makes 2001.
  for (int i = 0; i < 2000; ++i) accented += "e\u0301";
  EXPECT_EQ(problem(agent("a"), {}, accented), std::nullopt);
  EXPECT_EQ(problem(agent("a"), {}, accented + "x"),
            "Keep the briefing under 2000 characters.");
  // The length is taken before trimming: 2001 spaces are refused even though requestBody treats a
  // blank note as empty.
  EXPECT_EQ(problem(agent("a"), {}, std::string(2000, ' ')), std::nullopt);
  EXPECT_EQ(problem(agent("a"), {}, std::string(2001, ' ')),
            "Keep the briefing under 2000 characters.");
  // The pool's missing mode is told first.
  EXPECT_EQ(problem(kPool, {}, std::string(2001, 'x')),
            "Choose a mode for Any agent.");
}

TEST(DelegateIntent, RequestBodies) {
  // A missing mode is sent as "open" for an agent and left out for the pool, while a person's
  // "open" is left out. The note is trimmed, no-break spaces included, and a blank one is sent as
  // null only with clearNote. clearAgent affects the pool alone: a named agent or a person gets
  // the same body with or without it.
  const struct {
    DelegateIntent intent;
    bool clearNote;
    bool clearAgent;
    const char* body;
  } cases[] = {
      {{agent("Claude"), {}, "", false},
       false,
       false,
       R"({"agent":"Claude","kind":"agent","mode":"open"})"},
      {{agent("Claude"), "draft", "", false},
       false,
       false,
       R"({"agent":"Claude","kind":"agent","mode":"draft"})"},
      {{person("A@B.co"), "open", "", false},
       false,
       false,
       R"({"assignee":"A@B.co","kind":"human"})"},
      {{person("A@B.co"), "draft", "", false},
       false,
       false,
       R"({"assignee":"A@B.co","kind":"human","mode":"draft"})"},
      {{kPool, "research", "", false},
       false,
       true,
       R"({"agent":null,"kind":"agent","mode":"research"})"},
      {{kPool, "research", "", false},
       false,
       false,
       R"({"kind":"agent","mode":"research"})"},
      {{kPool, {}, "", false}, false, false, R"({"kind":"agent"})"},
      {{agent("x"), {}, "  \n", false},
       false,
       false,
       R"({"agent":"x","kind":"agent","mode":"open"})"},
      {{agent("x"), {}, "  \n", false},
       true,
       false,
       R"({"agent":"x","kind":"agent","mode":"open","note":null})"},
      {{agent("x"), {}, "\n Do it \u00A0\n", false},
       true,
       true,
       R"({"agent":"x","kind":"agent","mode":"open","note":"Do it"})"},
      {{person("a@b.co"), {}, "", true},
       false,
       true,
       R"({"assignee":"a@b.co","keep_state":true,"kind":"human"})"},
  };
  for (const auto& c : cases) {
    // Converting to plain Json sorts the keys, so the comparison covers the content of the body
    // and not the order in which requestBody writes it.
    EXPECT_EQ(Json(requestBody(c.intent, c.clearNote, c.clearAgent)),
              Json::parse(c.body))
        << c.body;
  }
}

TEST(DelegateIntent, Labels) {
  // "open" and a missing mode add nothing to either text. The menu label recases each word of the
  // mode, so "DRAFT reply" becomes "Draft Reply", while the notice keeps it as stored. An agent
  // name gets a capital first letter only; an address is left alone.
  const struct {
    DelegateIntent intent;
    const char* label;
    const char* decision;
  } cases[] = {
      {{agent("claude"), "deep research", "", false},
       "Claude · Deep Research",
       "Claude (deep research)"},
      {{agent("research-bot"), "open", "", false},
       "Research-bot",
       "Research-bot"},
      {{kPool, "DRAFT reply", "", false},
       "Any agent · Draft Reply",
       "Any agent (DRAFT reply)"},
      {{kPool, {}, "", false}, "Any agent", "Any agent"},
      {{person("a@b.co"), "review", "", false},
       "a@b.co · Review",
       "a@b.co (review)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targetLabel(c.intent), c.label);
    EXPECT_EQ(decisionTargetLabel(c.intent), c.decision);
  }
}

TEST(DelegateIntent, RecentIntents) {
  // With no modes, Claude's "research" falls back to "open" and the person's "gone" to none, which
  // can still be sent. The limit counts kept intents, not targets looked at: with a limit of 3 the
  // skipped pool does not use up a place, and "codex" is still reached.
  const DelegateTargets targets{{{agent("Claude"), "research"},
                                 {kPool, {}},
                                 {person("x@y.org"), "gone"},
                                 {agent("codex"), {}}}};
  using Intents = std::vector<DelegateIntent>;
  // Without modes the pool cannot be sent and is left out.
  EXPECT_EQ(recentIntents({}, 3, targets),
            (Intents{{agent("Claude"), "open", "", false},
                     {person("x@y.org"), {}, "", false},
                     {agent("codex"), "open", "", false}}));
  // The pool has no remembered mode but gets "research" as the first one offered, so it can be
  // sent and takes the second place.
  EXPECT_EQ(recentIntents({"research"}, 2, targets),
            (Intents{{agent("Claude"), "research", "", false},
                     {kPool, "research", "", false}}));
  EXPECT_EQ(recentIntents({"research"}, 0, targets), Intents{});
}

TEST(TaskIds, Checked) {
  EXPECT_EQ(checkTaskID("0a1b2c3d"), "0a1b2c3d");
  for (const char* bad : {"0A1B2C3D", " 0a1b2c3d", "0a1b2c3d ", "0a1b2c3",
                          "0a1b2c3d4", "0a1b2c3g", "", "0a1b\n2c3"}) {
    try {
      (void)checkTaskID(bad);
      // Without this line, an ID that is wrongly accepted would pass unnoticed, because the checks
      // below run only when something is thrown.
      ADD_FAILURE() << bad;
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e,
                engine::BackendError(
                    QStringLiteral("Provide an eight-character task ID."), 0))
          << bad;
    }
  }
}

}  // namespace
}  // namespace orvanta::delegation
