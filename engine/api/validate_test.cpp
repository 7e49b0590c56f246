/*
 * Tests the body checks, the time and repeat-rule parsing and the merging of date clears. The
 * validation tests are tables: a JSON text is parsed, checked, and the error's field details are
 * compared as compact JSON with the expected text, where an empty string means accepted. Rules
 * that need a stored task run against items read from a small library, while the others use bodies
 * alone. Because a check stops at its first fault, rows with more than one fault also pin the
 * order of the tests.
 */
#include "api/validate.h"

#include <string>
#include <vector>

#include "api/reads.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using internal::httpError;
using internal::jsonObject;
using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A text
// that fails to parse marks the test as failed, and the row goes on with an empty object.
jsonObject parsed(std::string_view text) {
  internal::checked<jsonObject> body = internal::parseJSONObject(text);
  EXPECT_TRUE(std::holds_alternative<jsonObject>(body)) << text;
  return std::holds_alternative<jsonObject>(body) ? std::get<jsonObject>(body)
                                                  : jsonObject{};
}

// The details of the error as a client reads them; "" when there is none.
std::string details(const std::optional<httpError>& e) {
  // Goes through errorResponse and decodes its body again, so the comparison covers the JSON a
  // client receives and not just the Details in memory.
  if (!e) return "";
  const internal::errorAnswer a = internal::errorResponse(*e, "req_1");
  absl::StatusOr<json::Decoded> d = json::Decode(a.Body);
  EXPECT_TRUE(d.ok());
  return Compact(testing::At(*d, {"error", "details", "fields"}));
}

std::optional<application::ExpandedLink> expand(std::string_view text) {
  if (text.starts_with("https://")) {
    return application::ExpandedLink{std::string(text), ""};
  }
  if (text.starts_with("gh:") && text.size() > 3) {
    return application::ExpandedLink{
        "https://example.com/" + std::string(text.substr(3)),
        std::string(text)};
  }
  return std::nullopt;
}

// Builds an array of n entries whose URLs end in 0, 1, 2 and so on, so that the duplicate rule
// does not interfere when the length limit is tested.
std::string links(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"url":"https://example.com/)" + std::to_string(i) + "\"}";
  }
  return out + "]";
}

// Update rows call validateCommonBody directly, so no task is needed here; what validatePatchBody
// adds is covered in the next test.
TEST(ValidateBody, CommonChecksInOrder) {
  struct row {
    // Selects validateCreateBody when true and validateCommonBody with creating off when false.
    bool Creating;
    std::string Body;
    std::string Want;  // "" passes
  };
  const std::string no_time = R"({"scheduled_time":["requires scheduled"]})";
  // The first row has a bad priority and a null state as well, yet expects the missing title to be
  // reported. The list row that cuts the closing bracket from 50 links and appends "x" has 51
  // entries, the last of them not an object; the expected answer is the length limit, which shows
  // that the count is tested first. The duplicate row pairs a full URL with the shorthand that
  // expands to it. In the date rows, 29 February is accepted in 2024, a leap year, and refused in
  // 2025.
  const std::vector<row> rows = {
      {true, R"({"priority":"a","state":null})",
       R"({"title":["is required"]})"},
      {true, R"({"title":"   "})", R"({"title":["must be non-empty text"]})"},
      {false, R"({"title":null})", R"({"title":["must be non-empty text"]})"},
      {false, R"({"priority":"a"})",
       R"({"priority":["must be A, B, C, or null"]})"},
      {false, R"({"priority":null})", ""},
      {false, R"({"state":null})",
       R"({"state":["must be a documented task state"]})"},
      {false, R"({"state":"done"})",
       R"({"state":["must be a documented task state"]})"},
      {false, R"({"deferred":null})", ""},
      {false, R"({"deferred":"true"})",
       R"({"deferred":["must be true or false"]})"},
      {true, R"({"title":"t","apply_host_context":1})",
       R"({"apply_host_context":["must be true or false"]})"},
      {true, R"({"title":"t","scheduled_time":{"local":"09:00"}})", no_time},
      {true, R"({"title":"t","scheduled_time":null})",
       R"({"scheduled_time":["requires scheduled"]})"},
      {false, R"({"deadline":null,"deadline_time":{"local":"09:00"}})",
       R"({"deadline_time":["cannot be set when deadline is null"]})"},
      {false, R"({"deadline":null,"deadline_time":null})", ""},
      {false, R"({"tags":["a",null]})",
       R"({"tags":["must be a list of text values"]})"},
      {false, R"({"tags":null})", ""},
      {false, R"({"tags":["defer"]})",
       R"({"tags":["must contain ordinary tags only"]})"},
      {false, R"({"tags":[""]})",
       R"({"tags":["must contain ordinary tags only"]})"},
      {false, R"({"tags":["@x"]})",
       R"({"tags":["must contain ordinary tags only"]})"},
      {false, R"({"tags":["Defer"]})", ""},
      {false, R"({"contexts":["@"]})",
       R"({"contexts":["each context must start with @"]})"},
      {false, R"({"contexts":["home"]})",
       R"({"contexts":["each context must start with @"]})"},
      {false, R"({"parent_id":"0000000G"})",
       R"({"parent_id":["must be a stable task id or null"]})"},
      {false, R"({"parent_id":null})", ""},
      {true, R"({"title":"t","project":3})",
       R"({"project":["must be text or null"]})"},
      {true, R"({"title":"t","project":"P","parent_id":"0000000a"})",
       R"({"location":["project and parent_id cannot both be supplied"]})"},
      {true, R"({"title":"t","project":null,"parent_id":"0000000a"})", ""},
      {true, R"({"title":"t","body":null})", ""},
      {false, R"({"body":null})",
       R"({"body":["null is not valid for PATCH body"]})"},
      {false, R"({"body":{"a":1}})",
       R"({"body":["must be text, a list of text lines, or null"]})"},
      {false, R"({"recur_anchor":"deadline"})",
       R"({"recur_anchor":["must be scheduled or null"]})"},
      {false, R"({"recurrence":5})",
       R"({"recurrence":["must be text or null"]})"},
      {false, R"({"lead":true})", R"({"lead":["must be text or null"]})"},
      {false, R"({"checklist":{}})",
       R"({"checklist":["checklist must be an array"]})"},
      {false, R"({"checklist":null})", ""},
      // Formal links.
      {false, R"({"formal_links":null})", ""},
      {false, R"({"formal_links":{}})",
       R"({"formal_links":["must be an array"]})"},
      {false, R"({"formal_links":)" + links(50) + "}", ""},
      {false,
       R"({"formal_links":)" + links(50).substr(0, links(50).size() - 1) +
           R"(,"x"]})",
       R"({"formal_links":["must contain at most 50 entries"]})"},
      {false, R"({"formal_links":[1]})",
       R"({"formal_links":["entry 1 must be an object"]})"},
      {false, R"({"formal_links":[{"url":"https://a.b","x":1}]})",
       R"({"formal_links":["entry 1 must contain only url and label"]})"},
      {false, R"({"formal_links":[{"url":"ftp://a"}]})",
       R"({"formal_links":["entry 1 url must be an http or https URL with a host, or a configured shorthand"]})"},
      {false, R"({"formal_links":[{"url":"https://a.b","label":null}]})",
       R"({"formal_links":["entry 1 label must be non-empty text or omitted"]})"},
      {false, R"({"formal_links":[{"url":"https://a.b","label":"x "}]})",
       R"({"formal_links":["entry 1 label must be non-empty trimmed single-line text"]})"},
      {false,
       R"({"formal_links":[{"url":"https://a.b","label":")" +
           std::string(201, 'x') + "\"}]}",
       R"({"formal_links":["entry 1 label must be non-empty trimmed single-line text"]})"},
      {false,
       R"({"formal_links":[{"url":"https://example.com/x"},{"url":"gh:x"}]})",
       R"({"formal_links":["entry 2 duplicates an earlier URL"]})"},
      // Dates and time objects.
      {false, R"({"scheduled":"2024-02-29"})", ""},
      {false, R"({"scheduled":"2025-02-29"})",
       R"({"scheduled":["must be a real calendar date"]})"},
      {false, R"({"scheduled":" 2024-02-29"})",
       R"({"scheduled":["must be an ISO YYYY-MM-DD date or null"]})"},
      {false, R"({"scheduled":"2024-2-29"})",
       R"({"scheduled":["must be an ISO YYYY-MM-DD date or null"]})"},
      {false, R"({"deadline":20240229})",
       R"({"deadline":["must be an ISO YYYY-MM-DD date or null"]})"},
      {false, R"({"scheduled":"2024-02-29","scheduled_time":"09:00"})",
       R"({"scheduled_time":["must be an object or null"]})"},
      {false, R"({"scheduled":"2024-02-29","scheduled_time":{"local":"9:00"}})",
       R"({"scheduled_time.local":["must use HH:MM minute precision"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"09:00:00"}})",
       R"({"scheduled_time.local":["must use HH:MM minute precision"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"24:00"}})",
       R"({"scheduled_time.local":["must use HH:MM minute precision"]})"},
      {false, R"({"scheduled":"2024-02-29","scheduled_time":{"local":null}})",
       R"({"scheduled_time.local":["must use HH:MM minute precision"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"23:59"}})", ""},
      {false, R"({"scheduled":"2024-02-29","scheduled_time":{"fold":0}})",
       R"({"scheduled_time.local":["is required"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","b":1,"a":2}})",
       R"({"scheduled_time":["contains unknown fields: b, a"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","timezone":"UTC"}})",
       ""},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","timezone":"CET"}})",
       R"({"scheduled_time.timezone":["\"CET\" is not an IANA time-zone identifier"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","timezone":"Mars/Base"}})",
       R"({"scheduled_time.timezone":["unknown IANA time zone \"Mars/Base\""]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","timezone":""}})",
       R"({"scheduled_time.timezone":["time zone is required"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","timezone":3}})",
       R"({"scheduled_time.timezone":["must be a time zone identifier"]})"},
      {false,
       R"({"scheduled":"2024-02-29","scheduled_time":{"local":"00:00","fold":1}})",
       ""},
  };
  for (const row& r : rows) {
    // Cut to 200 characters because the rows with 50 links would flood the failure message.
    // Shorter bodies are shown whole.
    SCOPED_TRACE(r.Body.substr(0, 200));
    const jsonObject body = parsed(r.Body);
    const std::optional<httpError> e =
        r.Creating ? internal::validateCreateBody(body, expand)
                   : internal::validateCommonBody(body, false, expand);
    EXPECT_EQ(details(e), r.Want);
  }
  // These are raw JSON fragments, so the first is a quoted string. Even 1.0, equal to 1 as a
  // number, is refused, because the raw text is what counts.
  for (std::string fold : {"\"1\"", "true", "null", "1.0", "2"}) {
    SCOPED_TRACE(fold);
    // The date and local time are valid in this body, which leaves fold as the one thing that can
    // be refused.
    EXPECT_EQ(details(internal::validateCommonBody(
                  parsed(R"({"scheduled":"2024-02-29","scheduled_time":)"
                         R"({"local":"00:00","fold":)" +
                         fold + "}}"),
                  false, expand)),
              R"({"scheduled_time.fold":["must be 0 or 1"]})");
  }
}

// Covers what validatePatchBody adds to the common checks: a time that leans on the stored date,
// and the placement object.
TEST(ValidateBody, UpdateRulesAgainstTheTask) {
  // One section with two tasks that differ in the point under test: 0000000a has a scheduled date
  // and 0000000b has none.
  const std::string lib = std::string(testing::kEmptyLibrary) +
                          Section("000000f1", "", "Inbox") +
                          Task("0000000a", "000000f1", "TODO", "Dated",
                               R"(,"scheduled":"2024-03-12")") +
                          Task("0000000b", "000000f1", "TODO", "Undated");
  testing::WriteEngine engine(lib);
  absl::StatusOr<store::CheckedRead> read =
      engine.Library().Store().CheckedReadSnapshot();
  // Must stop the test here, since read is dereferenced in the next statement.
  ASSERT_TRUE(read.ok());
  const std::unique_ptr<taskquery::Queries> q = taskquery::New(
      read->Snapshot, testing::TestLibrary::PinnedContext()(), {});
  const store::Item* dated = internal::findInSource(*q, "0000000a", "live");
  const store::Item* undated = internal::findInSource(*q, "0000000b", "live");
  // The rows dereference these pointers, so a failed lookup has to end the test instead of being
  // merely recorded.
  ASSERT_NE(dated, nullptr);
  ASSERT_NE(undated, nullptr);

  struct row {
    // The stored item that the body would update. The same body can pass for one task and fail for
    // the other.
    const store::Item* Task;
    std::string Body;
    std::string Want;
  };
  // Shared by the null and "ROOT" rows: neither is the exact word root nor a stable id.
  const std::string bad_parent =
      R"({"placement.parent_id":["must be root or a stable task or section id"]})";
  // The first three rows send a time without a date: it passes for the dated task, fails for the
  // undated one, and passes there again when the time is null. The fourth sends a null parent_id
  // beside a placement and expects two fields in the answer, since null still asks for a move. The
  // row with x and y expects one reason for both unknown members. The last row places the task
  // under another task's id and shows that a null before_id is accepted.
  const std::vector<row> rows = {
      {dated, R"({"scheduled_time":{"local":"10:00"}})", ""},
      {undated, R"({"scheduled_time":{"local":"10:00"}})",
       R"({"scheduled_time":["requires scheduled"]})"},
      {undated, R"({"scheduled_time":null})", ""},
      {dated, R"({"placement":{"parent_id":"root"},"parent_id":null})",
       R"({"placement":["cannot be combined with parent_id"],)"
       R"("parent_id":["cannot be combined with placement"]})"},
      {dated, R"({"placement":{"parent_id":"root"}})", ""},
      {dated, R"({"placement":null})",
       R"({"placement":["must be an object"]})"},
      {dated, R"({"placement":{"parent_id":"root","x":1,"y":2}})",
       R"({"placement":["must contain only parent_id, before_id and store_revision"]})"},
      {dated, R"({"placement":{}})",
       R"({"placement.parent_id":["is required"]})"},
      {dated, R"({"placement":{"parent_id":null}})", bad_parent},
      {dated, R"({"placement":{"parent_id":"ROOT"}})", bad_parent},
      {dated, R"({"placement":{"parent_id":"root","store_revision":""}})",
       R"({"placement.store_revision":["must be a non-empty revision"]})"},
      {dated, R"({"placement":{"parent_id":"root","store_revision":null}})",
       R"({"placement.store_revision":["must be a non-empty revision"]})"},
      {dated, R"({"placement":{"parent_id":"root","before_id":"x"}})",
       R"({"placement.before_id":["must be a stable task id or null"]})"},
      {dated, R"({"placement":{"parent_id":"0000000b","before_id":null}})", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Body);
    EXPECT_EQ(
        details(internal::validatePatchBody(parsed(r.Body), expand, *r.Task)),
        r.Want);
  }
}

// Exercises local times that do not exist or occur twice when clocks change, with the zone taken
// from the body or from the context.
TEST(TemporalInput, GapsFoldsAndStoredTimes) {
  // The first call returns a function and the second calls it to get the context.
  const temporal::Context utc = testing::TestLibrary::PinnedContext()();
  const temporal::Context paris = taskquery::testing::ContextAt(
      absl::FromUnixSeconds(1710072000), "Europe/Paris");
  // On this day clocks in Paris jump from 02:00 to 03:00, so 02:30 does not exist there.
  const temporal::Date spring = *temporal::NewDate(2026, 3, 29);
  // On this day clocks in Paris go back from 03:00 to 02:00, so 02:30 happens twice and fold has
  // to choose between the two.
  const temporal::Date autumn = *temporal::NewDate(2026, 10, 25);
  // The message names the first valid time, 03:00, as a help to the client.
  const std::string gap =
      "2026-03-29 02:30 does not exist in Europe/Paris; first valid time is "
      "03:00";

  // The date is passed as an argument, so the body needs nothing but scheduled_time. This calls
  // temporalInput without validateTimeInput before it, which is enough as the objects used here
  // are well formed.
  const auto value = [&](std::string_view time, const temporal::Date& date,
                         const temporal::Context& c) {
    return internal::temporalInput(
        parsed(R"({"scheduled_time":)" + std::string(time) + "}"), "scheduled",
        date, c);
  };
  // Turns either outcome into text, so that an unexpected refusal prints its details in the
  // failure message.
  const auto refused = [](const internal::checked<temporal::Value>& v) {
    return std::holds_alternative<httpError>(v)
               ? details(std::get<httpError>(v))
               : std::string("accepted");
  };
  // The body's zone decides: the context is a different one, but the gap in Paris still applies.
  EXPECT_EQ(refused(value(R"({"local":"02:30","timezone":"Europe/Paris"})",
                          spring, utc)),
            R"({"scheduled_time":[")" + gap + "\"]}");
  // Without a timezone member the zone comes from the context, and the answer is the same.
  EXPECT_EQ(refused(value(R"({"local":"02:30"})", spring, paris)),
            R"({"scheduled_time":[")" + gap + "\"]}");
  // The same date and local time pass once neither the body nor the context names Paris, so it is
  // the zone and not the clock time that causes the refusal.
  EXPECT_EQ(refused(value(R"({"local":"02:30"})", spring, utc)), "accepted");

  // Resolves 02:30 on the autumn day with the given fold to an absolute instant. A refusal would
  // make std::get throw and so fail the test.
  const auto instant = [&](int fold) {
    auto v = value(R"({"local":"02:30","timezone":"Europe/Paris","fold":)" +
                       std::to_string(fold) + "}",
                   autumn, utc);
    return *std::get<temporal::Value>(v).Instant(utc);
  };
  // Fold 0 is the earlier 02:30, still on summer time at UTC+2, which is 00:30 UTC. Fold 1 is the
  // later one at UTC+1, which is 01:30 UTC. The difference is one hour.
  EXPECT_EQ(instant(1) - instant(0), absl::Hours(1));
}

TEST(TemporalInput, RepeatRulesAndLeads) {
  struct row {
    std::string Body;
    // Handed on as the clearing argument, which decides whether a word such as "never" or "off"
    // may empty the value.
    bool Clearing;
    std::string Want;  // the canonical text, or the details
  };
  // With clearing allowed, "never" and "off" give empty text; without it they are refused, and the
  // reason says "off" even when the client wrote "never". An empty recurrence is refused although
  // clearing is allowed, so a client has to clear with null or a word. "every 2 weeks" comes out
  // in the canonical form .+2w, while "3d" is canonical already. A lead of "0d" is refused and not
  // taken as a clear.
  const std::vector<row> rows = {
      {R"({"recurrence":"never"})", true, ""},
      {R"({"recurrence":"never"})", false,
       R"({"recurrence":["must name a schedule, not \"off\""]})"},
      {R"({"recurrence":""})", true, R"({"recurrence":["no schedule given"]})"},
      {R"({"recurrence":"every 2 weeks"})", false, ".+2w"},
      {R"({"lead":"off"})", true, ""},
      {R"({"lead":"off"})", false,
       R"({"lead":["must name a span, not \"off\""]})"},
      {R"({"lead":"0d"})", true,
       R"({"lead":["a lead time must be at least 1 day"]})"},
      {R"({"lead":"3d"})", false, "3d"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Body);
    const jsonObject body = parsed(r.Body);
    // The member in the body picks the function, so a row holds either lead or recurrence.
    internal::checked<std::string> got =
        body.has("lead") ? internal::normalizeLead(body, r.Clearing)
                         : internal::normalizeRecurrence(body, r.Clearing);
    // Both outcomes are compared with Want. An accepted empty text and an error do not look alike,
    // because details of an error are a JSON object.
    if (httpError* e = std::get_if<httpError>(&got)) {
      EXPECT_EQ(details(*e), r.Want);
    } else {
      EXPECT_EQ(std::get<std::string>(got), r.Want);
    }
  }
}

// Calls dateClearOf with hand-made changes and items, so neither a library nor a request body is
// involved.
TEST(DateClear, ClearingChangesMerge) {
  store::Item both;
  both.Scheduled = "2024-03-01";
  both.Deadline = "2024-03-02";
  store::Item deadline_only;
  deadline_only.Deadline = "2024-03-02";
  // Has a kind but no date filled in. That is enough, because dateClearOf asks only whether a
  // change is None.
  store::PatchValue set;
  set.Kind = store::ValueKind::kTemporal;
  const store::Change clear_s{"scheduled", store::PatchValue::None()};
  const store::Change clear_d{"deadline", store::PatchValue::None()};
  const store::Change set_d{"deadline", set};

  // Writes a list as field=value; in order, so one comparison covers the fields, the values and
  // their sequence. None is spelled out to keep it apart from an empty text.
  const auto show = [](const std::vector<store::Change>& changes) {
    std::string out;
    for (const store::Change& c : changes) {
      out += c.Field + "=" + (c.Value.IsNone() ? "none" : c.Value.Text()) + ";";
    }
    return out;
  };
  // Both dates are stored and both are cleared, so a single change without a field name replaces
  // the two.
  EXPECT_EQ(show(internal::dateClearOf({clear_s, clear_d}, both)),
            "date_clear=none;");
  // The clear of scheduled has nothing to remove on this task and is dropped, which leaves the
  // merged change naming deadline.
  EXPECT_EQ(show(internal::dateClearOf({clear_s, clear_d}, deadline_only)),
            "date_clear=deadline;");
  // No stored date is affected, so the change comes back under its own field name.
  EXPECT_EQ(show(internal::dateClearOf({clear_s}, deadline_only)),
            "scheduled=none;");
  // Setting the deadline stops the merge, even though the scheduled clear comes first and concerns
  // a stored date. The empty text after deadline= comes from the value left unfilled above.
  EXPECT_EQ(show(internal::dateClearOf({clear_s, set_d}, both)),
            "scheduled=none;deadline=;");
}

}  // namespace
}  // namespace zorvil::api
