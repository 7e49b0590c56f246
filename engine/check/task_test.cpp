// Field rules of task lines: each case is one task line after the meta line,
// with the exact errors and warnings it must draw.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "check/check.h"
#include "check/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/delegation.h"

namespace zorvil::check {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One task line and what it must draw. Both lists default to empty, so a case that names neither
// expects the line to pass, and one that names only Errors also asserts that there are no
// warnings.
struct Case {
  // The text goes straight after the title's value, so it starts with a comma, or is empty for the
  // plain task.
  std::string Extra;  // appended to a valid open task; a repeated key wins
  std::vector<std::string> Errors = {};
  std::vector<std::string> Warnings = {};
};

// Appending works because the parser keeps the last of repeated keys: with the extra
// ,"state":"DONE" the line holds two states, and DONE is the one checked.
std::string TaskLine(const std::string& extra) {
  return absl::StrCat(
      R"({"type":"task","id":"a1b2c3d4","state":"TODO","title":"T")", extra,
      "}");
}

// The state names in the order in which the invalid-state message joins them; a new or moved state
// changes this text as well.
constexpr char kStates[] = "PROPOSED/INBOX/TODO/NEXT/WAITING/DONE/CANCELLED";
// A complete delegation that draws nothing by itself, so a case that adds it to a proposed task
// sees only the error about the state.
constexpr char kDelegated[] =
    R"({"kind":"human","status":"delegated","assignee":"a@b.co","at":"2024-01-02T03:04:05Z"})";

std::vector<std::string> Messages(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    EXPECT_EQ(e.Line, 2) << e.Message;
    out.push_back(e.Message);
  }
  return out;
}

// Runs each case through the whole check of a small library text, not through the task rules
// alone, so a message from another part of the check would fail the case too. A null vocabulary
// leaves the built-in modes in force.
void RunCases(const std::vector<Case>& cases,
              const record::ModeVocabulary* vocabulary = nullptr) {
  for (const Case& c : cases) {
    // Many cases share one assertion line, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.Extra);
    Result r = CheckTextWith(Library({TaskLine(c.Extra)}), vocabulary);
    // ElementsAreArray compares order as well as content, so the expected messages must stand in
    // the order in which the rules run.
    EXPECT_THAT(Messages(r.Errors), ElementsAreArray(c.Errors));
    EXPECT_THAT(Messages(r.Warnings), ElementsAreArray(c.Warnings));
  }
}

TEST(TaskRulesTest, StatePriorityTitle) {
  RunCases({
      {"", {}, {}},
      {R"(,"state":"todo")",
       {absl::StrCat("invalid state \"todo\" (expected ", kStates, ")")}},
      {R"(,"state":null)",
       {absl::StrCat("invalid state nil (expected ", kStates, ")")}},
      {R"(,"state":3)",
       {absl::StrCat("invalid state 3 (expected ", kStates, ")")}},
      {R"(,"priority":null)", {}},
      {R"(,"priority":false)", {}},
      {R"(,"priority":"B")", {}},
      {R"(,"priority":"D")", {"invalid priority \"D\" (expected A, B, or C)"}},
      {R"(,"priority":1.50)", {"invalid priority 1.5 (expected A, B, or C)"}},
      {R"(,"title":"  ")", {"task has no title"}},
      {R"(,"title":"\u3000")", {"task has no title"}},
      {R"(,"title":null)", {"task has no title"}},
      {R"(,"title":42)", {"title must be a string"}},
      {R"(,"title":false)", {"title must be a string"}},
  });
}

// Separates the two date errors and then follows the time objects through their early exits. The
// case with "9:00", fold 2 and zone "Nowhere" has three faults but expects one message, because a
// bad local time ends the rule. The month 00 in 2024-00-10 has the right shape and fails only as a
// real date, and 29 February passes in 2024 but not in 2023.
TEST(TaskRulesTest, DatesAndTimeObjects) {
  // On this day clocks in Paris go from 02:00 to 03:00, so 02:30 does not exist there. The gap
  // cases below depend on the date; on an ordinary day they would draw no error.
  const std::string s = R"(,"scheduled":"2025-03-30")";
  RunCases({
      {R"(,"scheduled":"2024-02-30")",
       {"scheduled 2024-02-30 is not a real date"}},
      {R"(,"scheduled":"2024-2-3")",
       {"scheduled \"2024-2-3\" is not a YYYY-MM-DD date"}},
      {R"(,"deadline":20240101)",
       {"deadline 20240101 is not a YYYY-MM-DD date"}},
      {R"(,"scheduled":null,"deadline":false,"archived":null)", {}},
      {R"(,"state":"DONE","closed":"2023-02-29")",
       {"closed 2023-02-29 is not a real date"}},
      {R"(,"state":"CANCELLED","rejected":"2024-02-29","archived":"2024-00-10")",
       {"archived 2024-00-10 is not a real date"}},
      {R"(,"scheduled_time":{"local":"09:00"})",
       {"scheduled_time requires scheduled"}},
      {R"(,"deadline_time":null,"scheduled_time":false)", {}},
      {s + R"(,"scheduled_time":"09:00")",
       {"scheduled_time must be an object"}},
      {s + R"(,"scheduled_time":{"local":"09:00","tz":"x","zone":1})",
       {"scheduled_time has unknown keys: tz, zone"}},
      {s + R"(,"scheduled_time":{"local":"9:00","fold":2,"timezone":"Nowhere"})",
       {"scheduled_time.local must be HH:MM"}},
      {s + R"(,"scheduled_time":{"local":null})",
       {"scheduled_time.local must be HH:MM"}},
      {s + R"(,"scheduled_time":{"local":"24:00"})",
       {"scheduled_time.local must be HH:MM"}},
      {s + R"(,"scheduled_time":{"local":"09:00","fold":0})",
       {"scheduled_time.fold must be omitted or 1"}},
      {s + R"(,"scheduled_time":{"local":"09:00","fold":null})",
       {"scheduled_time.fold must be omitted or 1"}},
      {s + R"(,"scheduled_time":{"local":"09:00","fold":1,"timezone":"Europe/Paris"})",
       {}},
      {s + R"(,"scheduled_time":{"local":"09:00","timezone":"Mars/Olympus"})",
       {"scheduled_time unknown IANA time zone \"Mars/Olympus\""}},
      {s + R"(,"scheduled_time":{"local":"02:30","timezone":"Europe/Paris"})",
       {"scheduled_time 2025-03-30 02:30 does not exist in Europe/Paris; first "
        "valid time is 03:00"}},
      // An unknown key is reported and the object is still checked.
      {s + R"(,"scheduled_time":{"local":"02:30","timezone":"Europe/Paris","x":1,"fold":3})",
       {"scheduled_time has unknown keys: x",
        "scheduled_time.fold must be omitted or 1",
        "scheduled_time 2025-03-30 02:30 does not exist in Europe/Paris; first "
        "valid time is 03:00"}},
      // A floating time is not resolved; a bad date stops the zone check.
      {s + R"(,"scheduled_time":{"local":"02:30","timezone":null})", {}},
      {R"(,"deadline":"2025-02-30","deadline_time":{"local":"09:00","timezone":"Mars/Olympus"})",
       {"deadline 2025-02-30 is not a real date"}},
  });
}

// Covers the three outcomes for a cookie: "+1w" is known, "+1W" draws the newer-version warning,
// and "every week" is an error. An empty string is an error while false is ignored, so empty text
// does not count as absent. The last case expects an error and a warning from a null anchor, since
// its two tests do not exclude each other.
TEST(TaskRulesTest, RepeatRules) {
  RunCases({
      {R"(,"scheduled":"2024-05-01","recur":"+1w")", {}},
      {R"(,"scheduled":"2024-05-01","recur":"w:mon")", {}},
      {R"(,"recur":"+1W")",
       {},
       {"recur \"+1W\" was written by a newer Zorvil: kept as written, this "
        "task does not repeat here; upgrade Zorvil to use it"}},
      {R"(,"recur":" +1w")",
       {"invalid recur cookie \" +1w\" (expected e.g. .+1w, ++1m, +2d, w:mon, "
        "m:15, y:07-04)"}},
      {R"(,"recur":"every week")",
       {"invalid recur cookie \"every week\" (expected e.g. .+1w, ++1m, +2d, "
        "w:mon, m:15, y:07-04)"}},
      {R"(,"recur":"")",
       {"invalid recur cookie \"\" (expected e.g. .+1w, ++1m, +2d, w:mon, "
        "m:15, y:07-04)"}},
      {R"(,"recur":5)",
       {"invalid recur cookie 5 (expected e.g. .+1w, ++1m, +2d, w:mon, m:15, "
        "y:07-04)"}},
      {R"(,"recur":false)", {}},
      {R"(,"state":"PROPOSED","recur":"+1W")",
       {"recurrence on a proposed task (PROPOSED)"},
       {"recur \"+1W\" was written by a newer Zorvil: kept as written, this "
        "task does not repeat here; upgrade Zorvil to use it"}},
      {R"(,"recur_anchor":"scheduled")",
       {},
       {"recur_anchor without recur is ignored (an older Zorvil may have "
        "cleared the repeat); the next edit drops it"}},
      {R"(,"recur":"+1w","recur_anchor":"deadline")",
       {"recur_anchor must be scheduled"}},
      {R"(,"recur_anchor":null)",
       {"recur_anchor must be scheduled"},
       {"recur_anchor without recur is ignored (an older Zorvil may have "
        "cleared the repeat); the next edit drops it"}},
  });
}

// A lead needs exactly one of the two dates, so the same kind of span is tried with one, none and
// both. "03d" and "3q" are taken for newer syntax and only warn, while "3 d" with its space is
// invalid. The lone lead_skip has a malformed date, no lead and no date to release, and each of
// the three faults is reported.
TEST(TaskRulesTest, LeadTimes) {
  const std::string d = R"(,"deadline":"2024-05-01")";
  // The pair of dates that makes a lead redundant; with either one alone the same lead would pass.
  const std::string both =
      R"(,"scheduled":"2024-04-01","deadline":"2024-05-01")";
  RunCases({
      {d + R"(,"lead":"3d")", {}},
      {R"(,"scheduled":"2024-04-01","lead":"12h")", {}},
      {R"(,"lead":"3d")",
       {"lead \"3d\" with no scheduled date or deadline to hide before"}},
      {both + R"(,"lead":"2w")",
       {"lead \"2w\" beside both a scheduled date and a deadline (the two "
        "dates already express that window)"}},
      {d + R"(,"lead":"03d")",
       {},
       {"lead \"03d\" was written by a newer Zorvil: kept as written, this "
        "task is not hidden before its date here; upgrade Zorvil to use it"}},
      {d + R"(,"lead":"3q")",
       {},
       {"lead \"3q\" was written by a newer Zorvil: kept as written, this "
        "task is not hidden before its date here; upgrade Zorvil to use it"}},
      {d + R"(,"lead":"3 d")",
       {"invalid lead \"3 d\" (expected a span like 3w, 2d, 1m, 1y, 5h)"}},
      {d + R"(,"lead":3)",
       {"invalid lead 3 (expected a span like 3w, 2d, 1m, 1y, 5h)"}},
      {d + R"(,"lead":"3d","lead_skip":"2024-04-28")", {}},
      {R"(,"lead_skip":"2024-5-1")",
       {"lead_skip \"2024-5-1\" is not a YYYY-MM-DD date",
        "lead_skip without a lead to release",
        "lead_skip without a scheduled date or deadline to release"}},
      {R"(,"lead_skip":null,"lead":false)", {}},
  });
}

// An unknown state beside a closed date draws only the state error, but a null state beside a
// rejected date draws two, the second with empty parentheses because there is no state text to
// print. The tags case with null and the body of 7 expects silence from both. The two stamps with
// a slug differ in its case: #mac passes and #Mac does not.
TEST(TaskRulesTest, ClosedRejectedTagsUpdated) {
  RunCases({
      {R"(,"state":"DONE","closed":"2024-05-01")", {}},
      {R"(,"closed":"2024-05-01")", {"closed date on an open task (TODO)"}},
      {R"(,"state":"PROPOSED","closed":"2024-05-01")",
       {"closed date on a proposed task (PROPOSED)"}},
      {R"(,"state":"bogus","closed":"2024-05-01")",
       {absl::StrCat("invalid state \"bogus\" (expected ", kStates, ")")}},
      {R"(,"state":"CANCELLED","closed":"2024-05-01","rejected":"2024-05-01")",
       {}},
      {R"(,"rejected":"2024-05-01")",
       {"rejected date on a task that is not CANCELLED (TODO)"}},
      {R"(,"state":null,"rejected":"2024-05-01")",
       {absl::StrCat("invalid state nil (expected ", kStates, ")"),
        "rejected date on a task that is not CANCELLED ()"}},
      {R"(,"tags":["a",1,2])", {"tags must all be strings"}},
      {R"(,"tags":"a")", {"tags must be an array"}},
      {R"(,"tags":["a",null],"body":7)", {}},
      {R"(,"tags":null)", {}},
      {R"(,"updated":"2024-02-29T23:59:59Z#mac")", {}},
      {R"(,"updated":null)",
       {"updated nil is not an RFC3339 UTC timestamp with device slug"}},
      {R"(,"updated":"2024-01-01T10:00:00Z#Mac")",
       {"updated \"2024-01-01T10:00:00Z#Mac\" is not an RFC3339 UTC timestamp "
        "with device slug"}},
  });
}

// A delegation of false must be reported, which pins down that only null and absence are skipped.
// An unlisted mode is a warning, because the record is kept, while the faults of a proposer are
// errors and are reported together.
TEST(TaskRulesTest, DelegationAndProposer) {
  RunCases({
      {absl::StrCat(R"(,"delegation":)", kDelegated), {}},
      {R"(,"delegation":null,"proposed_by":null)", {}},
      {absl::StrCat(R"(,"state":"PROPOSED","delegation":)", kDelegated),
       {"delegation on a proposed task (PROPOSED)"}},
      {R"(,"delegation":false)", {"delegation must be an object"}},
      {R"(,"delegation":{"kind":"agent","mode":"legacy","status":"ready","at":"2024-01-02T03:04:05Z"})",
       {},
       {"delegation.mode \"legacy\" is not in the configured vocabulary "
        "refine/research/implement; the record is kept as it is"}},
      {R"(,"proposed_by":{"name":"claude","kind":"agent"})", {}},
      {R"(,"proposed_by":{"name":" x","kind":"bot"})",
       {"proposed_by.name must not start or end with whitespace",
        "proposed_by.kind must be agent or human"}},
      {R"(,"proposed_by":"me")", {"proposed_by must be an object"}},
  });
}

// The given vocabulary replaces the built-in modes and does not add to them: triage passes, and
// refine, which is built in, now draws the warning with triage as the whole list.
TEST(TaskRulesTest, DelegationUsesTheGivenVocabulary) {
  // Passed by address below, so it has to stay alive until RunCases returns, as a local of the
  // test does.
  record::ModeSet modes({"triage"});
  RunCases(
      {
          {R"(,"delegation":{"kind":"agent","mode":"triage","status":"ready","at":"2024-01-02T03:04:05Z"})",
           {}},
          {R"(,"delegation":{"kind":"agent","mode":"refine","status":"ready","at":"2024-01-02T03:04:05Z"})",
           {},
           {"delegation.mode \"refine\" is not in the configured vocabulary "
            "triage; the record is kept as it is"}},
      },
      &modes);
}

// The long case gives each faulty link its own index, so one line shows which test stops a url
// first and that the label is checked even after its url failed. A missing url is not a string,
// whereas a null one is read as empty text.
TEST(TaskRulesTest, Links) {
  std::vector<std::string> many;
  // The 51 urls run from 0 to 50 and all differ. That is one over the limit of 50, and also more
  // than the 16 that the duplicate search keeps in a list, so the switch to a hash set must not
  // report a false repeat.
  for (int i = 0; i < 51; ++i) {
    many.push_back(absl::StrCat(R"({"url":"https://a.example/)", i, "\"}"));
  }
  RunCases({
      {R"(,"links":[{"url":"https://a.example","label":"Spec"},{"url":"HTTPS://b.example:8080/x"}])",
       {}},
      {R"(,"links":null)", {}},
      {R"(,"links":{})", {"links must be an array"}},
      {R"(,"links":false)", {"links must be an array"}},
      {absl::StrCat(R"(,"links":[)", absl::StrJoin(many, ","), "]"),
       {"links has 51 entries (maximum 50)"}},
      {R"(,"links":[{"url":"https://a.example"},{"url":"https://a.example","label":""}])",
       {"links[1].url duplicates an earlier formal link",
        "links[1].label must be non-empty and trimmed"}},
      {R"(,"links":[1,{"url":"ftp://x","colour":1},{"label":3},{"url":" https://a.example"},{"url":"https://a.example/\u0085x"},{"url":"https://b.example","label":null},{"url":null},{"url":"https:///path"}])",
       {"links[0] must be an object", "links[1] has unknown key \"colour\"",
        "links[1].url must be an http or https URL with a host",
        "links[2].url must be a string", "links[2].label must be a string",
        "links[3].url must be a non-empty canonical URL",
        "links[4].url must be a single line without control characters",
        "links[5].label must be non-empty and trimmed",
        "links[6].url must be a non-empty canonical URL",
        "links[7].url must be an http or https URL with a host"}},
      // Only an accepted url counts for the duplicate test.
      {R"(,"links":[{"url":"https://a.example/\u2028x"},{"url":"https://a.example/\u2028x"},{"url":"https://c.example","label":"a\tb"}])",
       {"links[0].url must be a single line without control characters",
        "links[1].url must be a single line without control characters",
        "links[2].label must be a single line without control characters"}},
      {absl::StrCat(R"(,"links":[{"url":"https://a.example/)",
                    std::string(1990, 'x'), R"(","label":")",
                    std::string(201, 'y'), "\"}]"),
       {"links[0].url exceeds 2000 bytes", "links[0].label exceeds 200 bytes"}},
  });
}

// The 501 items are in written form, which would normally skip the parser, and the one item above
// 500 has to send them there for the length error. In the ranks case a bad view name and a bad
// rank are each reported, beside a valid entry that draws nothing.
TEST(TaskRulesTest, ChecklistAndRanks) {
  RunCases({
      {R"(,"checklist":[{"title":"a","colour":"red"}])",
       {},
       {"checklist[0] has unknown key \"colour\""}},
      {R"(,"checklist":[{"title":"a","done":true},{"heading":"h"}])", {}},
      {R"(,"checklist":null,"ranks":null)", {}},
      {R"(,"checklist":{})", {"checklist must be an array"}},
      // Written form, and still too long.
      {absl::StrCat(R"(,"checklist":[)",
                    absl::StrJoin(std::vector<std::string>(
                                      501, R"({"title":"a","done":true})"),
                                  ","),
                    "]"),
       {"checklist has 501 items (maximum 500)"}},
      {R"(,"ranks":{"inbox":"V"})", {}},
      {R"(,"ranks":{"inbox":"V","Bad Key":"G","next":"A0"})",
       {"ranks view \"Bad Key\" must be 1 to 100 lowercase letters, digits, "
        "colons or hyphens, starting with a letter or digit",
        "ranks[\"next\"] must be 1 to 64 base-62 digits not ending in 0"}},
      {R"(,"ranks":[])", {"ranks must be an object of view keys to ranks"}},
  });
}

// Breaks nearly all rules in one line to fix their order. The closed date is written last in the
// JSON but reported before the tags, so the order comes from the rules and not from the keys. The
// recur warning goes to its own list and has no place among the errors.
TEST(TaskRulesTest, RulesRunInOrder) {
  RunCases({
      {R"(,"state":"PROPOSED","priority":"Z","title":3,"scheduled":"x","recur":"+1W","tags":"t","updated":1,"delegation":[],"proposed_by":1,"links":1,"checklist":1,"ranks":1,"closed":"2024-01-01")",
       {"invalid priority \"Z\" (expected A, B, or C)",
        "title must be a string", "scheduled \"x\" is not a YYYY-MM-DD date",
        "recurrence on a proposed task (PROPOSED)",
        "closed date on a proposed task (PROPOSED)", "tags must be an array",
        "updated 1 is not an RFC3339 UTC timestamp with device slug",
        "delegation on a proposed task (PROPOSED)",
        "delegation must be an object", "proposed_by must be an object",
        "links must be an array", "checklist must be an array",
        "ranks must be an object of view keys to ranks"},
       {"recur \"+1W\" was written by a newer Zorvil: kept as written, this "
        "task does not repeat here; upgrade Zorvil to use it"}},
  });
}

// Records built in memory may hold raw texts no parser lets through; a
// title is read by the same test whichever way it is looked at.
TEST(TaskRulesTest, TitlesHeldInMemory) {
  struct TitleCase {
    // The title as raw JSON text with its quotes, not the decoded string.
    std::string Raw;
    std::vector<std::string> Errors;
  } cases[] = {
      {R"("Plain")", {}},
      {"\"A\xff\"", {}},  // not UTF-8, but no escape to decode
      {R"("A\u0041")", {}},
      {R"("A\q")", {"title must be a string"}},
      {R"("A\u00")", {"title must be a string"}},
      {R"("A)", {"title must be a string"}},
      {R"("A" )", {}},
      {R"("A"x")", {"title must be a string"}},
      {R"("\u0020")", {"task has no title"}},
  };
  for (const TitleCase& c : cases) {
    // Building the records by hand goes around the text parser, which would reject the malformed
    // titles before any rule saw them. The last member is the line number: the meta record takes 1
    // and the task 2, as Messages expects.
    record::Record meta{{{"type", R"("meta")"}, {"version", "2"}}, 1};
    record::Record task{{{"type", R"("task")"},
                         {"id", R"("a1b2c3d4")"},
                         {"state", R"("DONE")"},
                         {"title", c.Raw}},
                        2};
    Result r = CheckParsedWith({meta, task}, {}, nullptr);
    // The raw text is added to the failure output because the loop has no trace of its own.
    EXPECT_THAT(Messages(r.Errors), ElementsAreArray(c.Errors)) << c.Raw;
  }
}

}  // namespace
}  // namespace zorvil::check
