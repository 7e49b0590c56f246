/*
 * Tests the delegation rules by comparing exact message texts and, where several rules break,
 * their order. Small helpers build the input: D decodes JSON, Str makes a string value directly
 * from bytes, and Obj wraps members together with a valid timestamp. Tables cover the whole-object
 * check and the name and list parsers, while the single-value rules are tested at their limits,
 * just inside and just outside. A change of wording in a message therefore has to be made here as
 * well.
 */
#include "record/delegation.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::record {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calling value() on a failed decode does not return, so the text passed in must be valid JSON.
json::Decoded D(std::string_view json) { return json::Decode(json).value(); }

// Skips the decoder, so a test can hand over bytes such as a lone 0xFF or a raw control character
// and be sure they reach the rule unchanged.
json::Decoded Str(std::string text) {
  json::Decoded v;
  v.Kind = json::ValueKind::kString;
  v.Text = std::move(text);
  return v;
}

// A valid member shared by the fixtures, so a row about another rule does not also collect a
// timestamp message.
constexpr char kAt[] = R"("at":"2024-05-01T09:00:00Z")";

// Puts a comma after the members, so they must not be empty. Rows that test a missing or bad
// timestamp write out the full object instead.
std::string Obj(const std::string& members) {
  return "{" + members + "," + kAt + "}";
}

// Each row lists its full set of messages in order. The row with mode open and an empty agent
// expects two, since the mode rule and the agent rule both fail. The robot row shows that an
// unknown kind silences the mode and status rules but not those for at and agent. Null members
// count as present: an assignee of null is refused while ready, and a mode of null is reported for
// a human although the mode may be left out.
TEST(DelegationErrorsWith, FixtureTable) {
  const std::string kEmail =
      "must be an email address (local@domain.tld, no whitespace or control "
      "characters, at most 200 chars)";
  struct Case {
    std::string JSON;
    std::vector<std::string> Want;
  } cases[] = {
      {"{}", {"delegation must not be empty"}},
      {"null", {"delegation must be an object"}},
      {R"("agent")", {"delegation must be an object"}},
      {"[]", {"delegation must be an object"}},
      {R"({"kind":"agent","status":"ready","at":"2024-05-01T09:00:00Z"})",
       {"delegation.mode nil must be one of refine/research/implement"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready")"), {}},
      {Obj(R"("kind":"agent","mode":"open","status":"ready","agent":"claude")"),
       {}},
      {Obj(R"("kind":"agent","mode":"open","status":"ready","agent":"")"),
       {"delegation.mode \"open\" (agent decides) is only allowed on an agent "
        "delegation with a named agent",
        "delegation.agent \"\" must be a letter followed by up to 63 letters, "
        "digits, '.', '_' or '-' (no '@' or spaces)"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready","agent":"Pool")"),
       {"delegation.agent \"Pool\" is reserved (any, none, off and pool mean "
        "no named agent)"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready","agent":7)"),
       {"delegation.agent must be a string"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready","assignee":"x")"),
       {"delegation.assignee is not allowed while ready"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready","assignee":null)"),
       {"delegation.assignee is not allowed while ready"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"claimed","assignee":"bot/1.2")"),
       {}},
      {Obj(R"("kind":"agent","mode":"refine","status":"claimed","assignee":"a b")"),
       {"delegation.assignee \"a b\" must be a worker id (non-empty, no "
        "whitespace or control characters, at most 200 chars)"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"claimed")"),
       {"delegation.assignee nil must be a worker id (non-empty, no "
        "whitespace or control characters, at most 200 chars)"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"done")"),
       {"delegation.status \"done\" must be ready or claimed for an agent "
        "delegation"}},
      {Obj(R"("kind":"agent","mode":"Refine","status":2.5)"),
       {"delegation.mode \"Refine\" must be one of refine/research/implement",
        "delegation.status 2.5 must be ready or claimed for an agent "
        "delegation"}},
      {Obj(R"("kind":"human","status":"delegated","assignee":"ann@corp.example")"),
       {}},
      {Obj(R"("kind":"human","mode":"open","status":"delegated","assignee":"ann@corp.example")"),
       {"delegation.mode \"open\" (agent decides) is only allowed on an agent "
        "delegation with a named agent"}},
      {Obj(R"("kind":"human","mode":null,"status":"ready","assignee":"ann")"),
       {"delegation.mode nil must be one of refine/research/implement",
        "delegation.status \"ready\" must be \"delegated\" for a human "
        "delegation",
        "delegation.assignee \"ann\" " + kEmail}},
      {Obj(R"("kind":"human","status":"delegated","assignee":"ann@corp.example","agent":"x")"),
       {"delegation.agent is only allowed on an agent delegation"}},
      {R"({"kind":"robot","agent":"claude"})",
       {"delegation.kind \"robot\" must be human or agent",
        "delegation.at nil is not a UTC timestamp (YYYY-MM-DDTHH:MM:SSZ)",
        "delegation.agent is only allowed on an agent delegation"}},
      {R"({"kind":{"a":1},"at":1000000})",
       {"delegation.kind {} must be human or agent",
        "delegation.at 1e+06 is not a UTC timestamp (YYYY-MM-DDTHH:MM:SSZ)"}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready","work_ref":"PR 12","note":"see\nthis")"),
       {}},
      {Obj(R"("kind":"agent","mode":"refine","status":"ready","work_ref":"  ","note":"a\tb")"),
       {"delegation.work_ref must be a non-empty string",
        "delegation.note must not contain control characters"}},
  };
  for (const Case& c : cases) {
    // The null vocabulary selects the default modes, which is why the expected texts name
    // refine/research/implement.
    EXPECT_EQ(DelegationErrorsWith(D(c.JSON), nullptr), c.Want) << c.JSON;
  }
}

// A given vocabulary replaces the default rather than adding to it: refine fails here although it
// is a default mode.
TEST(DelegationErrorsWith, ConfiguredVocabulary) {
  const ModeSet modes({"triage", "ship"});
  const json::Decoded v =
      D(Obj(R"("kind":"agent","mode":"refine","status":"ready")"));
  EXPECT_THAT(DelegationErrorsWith(v, &modes),
              ElementsAre("delegation.mode \"refine\" must be one of "
                          "triage/ship"));
  EXPECT_THAT(
      DelegationErrorsWith(
          D(Obj(R"("kind":"agent","mode":"ship","status":"ready")")), &modes),
      IsEmpty());
}

// Covers the outcomes for a stored mode outside the list: a well-shaped name gives a warning and
// no error, a misshapen one an error and no warning, and open gives neither when an agent is
// named.
TEST(DelegationStoredErrors, RetiredModesWarn) {
  const DelegationFindings triage = DelegationStoredErrors(
      D(Obj(R"("kind":"agent","mode":"triage","status":"ready")")), nullptr);
  EXPECT_THAT(triage.Errors, IsEmpty());
  EXPECT_THAT(triage.Warnings,
              ElementsAre("delegation.mode \"triage\" is not in the "
                          "configured vocabulary refine/research/implement; "
                          "the record is kept as it is"));

  // The capital letter breaks the shape rule. The error still lists the configured modes, because
  // the wrapper passes their text through.
  const DelegationFindings upper = DelegationStoredErrors(
      D(Obj(R"("kind":"agent","mode":"Triage","status":"ready")")), nullptr);
  EXPECT_THAT(upper.Errors,
              ElementsAre("delegation.mode \"Triage\" must be one of "
                          "refine/research/implement"));
  EXPECT_THAT(upper.Warnings, IsEmpty());

  // The name open is well-shaped and not in the default set, so without its exemption this record
  // would draw a warning.
  const DelegationFindings open = DelegationStoredErrors(
      D(Obj(R"("kind":"agent","mode":"open","status":"ready","agent":"x1")")),
      nullptr);
  EXPECT_THAT(open.Errors, IsEmpty());
  EXPECT_THAT(open.Warnings, IsEmpty());

  // A value that is not an object returns before its mode is looked up.
  EXPECT_THAT(DelegationStoredErrors(D("false"), nullptr).Errors,
              ElementsAre("delegation must be an object"));
}

TEST(DelegationEmail, Forms) {
  // The shortest accepted form has one character in each of its three places.
  for (const char* ok : {"a@b.c", "first.last@mail.corp.example"}) {
    EXPECT_TRUE(DelegationEmail(Str(ok))) << ok;
  }
  for (const char* bad : {"a@b", "a@@b.c", "a@b@c.d", "@b.c", "a@b..c", "a@.b",
                          "a@b.", "a b@c.d", "", "a@b.c\x7f"}) {
    EXPECT_FALSE(DelegationEmail(Str(bad))) << bad;
  }
  // A value of another kind is refused rather than treated as empty text.
  EXPECT_FALSE(DelegationEmail(D("null")));
}

TEST(DelegationIdentifier, Limits) {
  EXPECT_TRUE(DelegationIdentifier(Str(std::string(200, 'w'))));
  // 200 characters of two bytes each.
  std::string wide;
  // Makes 400 bytes but 200 code points, so the next check passes just because the limit counts
  // characters.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(DelegationIdentifier(Str(wide)));
  // The 201st character goes over the limit.
  EXPECT_FALSE(DelegationIdentifier(Str(wide + "e")));
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x85
  // escape. U+0085 falls in the C1 control range.
  EXPECT_FALSE(
      DelegationIdentifier(Str("a\xC2\x85"
                               "b")));  // U+0085
  // This one is refused as Unicode white space; it is not a control character.
  EXPECT_FALSE(
      DelegationIdentifier(Str("a\xE3\x80\x80"
                               "b")));  // U+3000
  // A lone 0xFF is never valid UTF-8.
  EXPECT_FALSE(DelegationIdentifier(Str("a\xFF")));
  EXPECT_FALSE(DelegationIdentifier(Str("")));
}

TEST(DelegationTimestamp, Forms) {
  EXPECT_TRUE(DelegationTimestamp(Str("2024-05-01T09:00:00Z")));
  // A real leap day at the last second that the range check allows.
  EXPECT_TRUE(DelegationTimestamp(Str("2024-02-29T23:59:59Z")));
  EXPECT_TRUE(DelegationTimestamp(Str("0999-01-01T00:00:00Z")));
  // Several rows are exactly 20 characters long, so the length test alone does not catch them.
  // "2024-5-01T09:00:00Z " fails at its second '-', where a digit is due, and the row ending in a
  // small z fails on the last character. The February rows have the right shape and fail because
  // CivilSecond moves them to March 1.
  for (const char* bad : {"2024-02-30T10:00:00Z", "2023-02-29T10:00:00Z",
                          "2024-05-01T09:00:00+00:00", "2024-05-01T09:00:00.5Z",
                          "2024-05-01 09:00:00Z", "2024-05-01T24:00:00Z",
                          "2024-05-01T09:00:60Z", "2024-5-01T09:00:00Z ",
                          "2024-05-01T09:00:00z", " 024-05-01T09:00:00Z"}) {
    EXPECT_FALSE(DelegationTimestamp(Str(bad))) << bad;
  }
  // A number is refused even when its digits look like a date.
  EXPECT_FALSE(DelegationTimestamp(D("20240501")));
  EXPECT_EQ(DelegationStamp(absl::FromUnixSeconds(1714554000)),
            "2024-05-01T09:00:00Z");
  // The year 999 checks the zero padding: without it the stamp would be 19 characters long and
  // DelegationTimestamp would refuse it.
  EXPECT_EQ(DelegationStamp(absl::FromCivil(
                absl::CivilSecond(999, 1, 2, 3, 4, 5), absl::UTCTimeZone())),
            "0999-01-02T03:04:05Z");
}

TEST(DelegationWorkRefErrors, RulesInOrder) {
  EXPECT_EQ(DelegationWorkRefErrors(Str("PR #12")), "");
  EXPECT_EQ(DelegationWorkRefErrors(D("3")),
            "delegation.work_ref must be a non-empty string");
  // Malformed UTF-8 shares the message for empty text, because both are settled by the first test.
  EXPECT_EQ(DelegationWorkRefErrors(Str("a\xFF")),
            "delegation.work_ref must be a non-empty string");
  // The break at the end counts: the value is not trimmed before the line test. LF is a control
  // character too, so this also fixes the order of the two tests.
  EXPECT_EQ(DelegationWorkRefErrors(Str("ref\n")),
            "delegation.work_ref must be a single line");
  // U+2028 counts as a line break here, while in a note it falls under the control-character
  // message.
  EXPECT_EQ(DelegationWorkRefErrors(Str("a\xE2\x80\xA8"
                                        "b")),
            "delegation.work_ref must be a single line");
  EXPECT_EQ(DelegationWorkRefErrors(Str("a\tb")),
            "delegation.work_ref must not contain control characters");
  // Exactly 500 characters pass; the next check shows that 501 do not and that the message gives
  // the count found.
  EXPECT_EQ(DelegationWorkRefErrors(Str(std::string(500, 'x'))), "");
  EXPECT_EQ(DelegationWorkRefErrors(Str(std::string(501, 'x'))),
            "delegation.work_ref must be at most 500 characters (got 501)");
}

TEST(DelegationNoteErrors, RulesInOrder) {
  EXPECT_EQ(DelegationNoteErrors(Str("line one\nline two")), "");
  // Line breaks are allowed in a note, yet a note of nothing but breaks and spaces is still empty.
  EXPECT_EQ(DelegationNoteErrors(Str("\n \n")),
            "delegation.note must be a non-empty string");
  // CR is refused although LF is allowed, so text with CRLF line ends does not pass.
  EXPECT_EQ(DelegationNoteErrors(Str("a\rb")),
            "delegation.note must not contain control characters");
  EXPECT_EQ(DelegationNoteErrors(Str("a\xE2\x80\xA9"
                                     "b")),
            "delegation.note must not contain control characters");
  std::string note;
  // Makes 2000 characters in 4000 bytes, which again shows that the limit is not in bytes.
  for (int i = 0; i < 2000; ++i) note += "\xC3\xA9";
  EXPECT_EQ(DelegationNoteErrors(Str(note)), "");
  EXPECT_EQ(DelegationNoteErrors(Str(note + "x")),
            "delegation.note must be at most 2000 characters (got 2001)");
}

TEST(AgentNameError, ShapeAndClearWords) {
  const std::string shape =
      " must be a letter followed by up to 63 letters, digits, '.', '_' or "
      "'-' (no '@' or spaces)";
  EXPECT_EQ(AgentNameError("claude"), "");
  // One letter and 63 dots make 64 bytes, the longest name accepted; the next case has 65.
  EXPECT_EQ(AgentNameError("A" + std::string(63, '.')), "");
  EXPECT_EQ(AgentNameError("a" + std::string(64, 'b')),
            "agent \"a" + std::string(64, 'b') + "\"" + shape);
  EXPECT_EQ(AgentNameError("9lives"), "agent \"9lives\"" + shape);
  EXPECT_EQ(AgentNameError("me@x"), "agent \"me@x\"" + shape);
  EXPECT_EQ(AgentNameError("a\x07"), "agent \"a\\u0007\"" + shape);
  // The reserved words are matched without regard to case, and the message keeps the spelling
  // given.
  EXPECT_EQ(AgentNameError("ANY"),
            "agent \"ANY\" is reserved (any, none, off and pool mean no named "
            "agent)");
  // The word test trims by itself, tab included. The whole word must match, so pools is not
  // reserved.
  EXPECT_TRUE(AgentClearWord("  Pool\t"));
  EXPECT_FALSE(AgentClearWord("pools"));
}

// Blank pieces are skipped, but a list with nothing else in it is an error. In the last row the
// tab sits inside the piece, so trimming leaves it and the shape test refuses it.
TEST(ParseModeList, Cases) {
  struct Case {
    const char* Text;
    std::vector<std::string> Names;
    std::string Message;
  } cases[] = {
      {" refine, , ship_it ", {"refine", "ship_it"}, ""},
      {"refine,refine", {}, "\"refine\" is listed twice"},
      {"open",
       {},
       "\"open\" is reserved (off/none/clear/release/open already mean "
       "clear-or-release where a delegation is written)"},
      {" , ", {}, "the list is empty"},
      {"", {}, "the list is empty"},
      {"Ship",
       {},
       "\"Ship\" is not a mode name (lowercase letters, digits and "
       "underscores, starting with a letter)"},
      {"a\tb\x01",
       {},
       "\"a\\tb\\x01\" is not a mode name (lowercase letters, digits and "
       "underscores, starting with a letter)"},
  };
  for (const Case& c : cases) {
    const NameList got = ParseModeList(c.Text);
    // Both members are compared, so a failing row also proves that no names are handed back with
    // the message.
    EXPECT_EQ(got.Names, c.Names) << c.Text;
    EXPECT_EQ(got.Message, c.Message) << c.Text;
  }
}

TEST(ParseAgentList, Cases) {
  // Two spellings of one name count as a repeat, and the message shows the second one.
  EXPECT_EQ(ParseAgentList("Claude, claude").Message,
            "\"claude\" is listed twice");
  // An empty agent list is a valid setting, in contrast to an empty mode list.
  const NameList empty = ParseAgentList("");
  EXPECT_THAT(empty.Names, IsEmpty());
  EXPECT_EQ(empty.Message, "");
  EXPECT_EQ(ParseAgentList("any").Message,
            "agent \"any\" is reserved (any, none, off and pool mean no named "
            "agent)");
  const NameList ok = ParseAgentList(" Claude ,codex,,");
  // The spelling is kept as written; lowering is for the duplicate test alone.
  EXPECT_THAT(ok.Names, ElementsAre("Claude", "codex"));
  EXPECT_EQ(ok.Message, "");
}

// Some rows give "" after the text has been cleaned: "3D printer" starts with a digit and "Pool"
// becomes a reserved word. In the row with accents, the first letter is dropped without a dash
// because nothing precedes it, while the second becomes a dash between n and code.
TEST(AgentSlug, Cases) {
  struct Case {
    const char* Text;
    const char* Want;
  } cases[] = {
      {"Claude Code", "claude-code"},
      {"Bot-4x", "bot-4x"},
      {"3D printer", ""},
      {"Pool", ""},
      {"  --Hello,  World!--  ", "hello-world"},
      {"_a.b_", "a.b"},
      {"Ünïcode bot", "n-code-bot"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentSlug(c.Text), c.Want) << c.Text;
  // Cut to 64 bytes, then trimmed again.
  const std::string long_text = "a" + std::string(62, 'b') + " -c";
  // The space and the '-' merge into one dash, giving 65 bytes. The cut to 64 ends on that dash,
  // and the second trim leaves 63.
  EXPECT_EQ(AgentSlug(long_text), "a" + std::string(62, 'b'));
}

// The rows with a slash use just the part before it, so a space or a leading digit there gives ""
// instead of a slug. "ANY" has no slash, fails as a reserved word, and fails again after AgentSlug
// has lowered it.
TEST(AgentFromIdentity, Cases) {
  struct Case {
    const char* Identity;
    const char* Want;
  } cases[] = {
      {"Codex/0.9 (macOS)", "codex"}, {"9lives/1.0", ""},
      {"My Agent", "my-agent"},       {"ANY", ""},
      {" \tClaude\r\n", "claude"},    {"claude code/1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AgentFromIdentity(c.Identity), c.Want) << c.Identity;
  }
}

TEST(ModeSet, Operations) {
  const ModeSet& d = DefaultModeSet();
  EXPECT_THAT(d.Modes(), ElementsAre("refine", "research", "implement"));
  EXPECT_EQ(d.Quoted(), "refine/research/implement");
  EXPECT_TRUE(d.Valid("refine"));
  // Lookup is case-sensitive, unlike the test for an agent's reserved words.
  EXPECT_FALSE(d.Valid("Refine"));
  // A set without names joins to empty text.
  EXPECT_EQ(ModeSet().Quoted(), "");
}

}  // namespace
}  // namespace zorvil::record
