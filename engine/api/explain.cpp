/*
 * Answers three queries that show how typed text is understood. Each handler takes the same path:
 * check the query names, take the input, take its optional parameters, and return through fail at
 * the first one refused. Only then does the text go to the temporal, lead or recur reader. The
 * result is written by a callback that dataOnly runs inside the data object, so unreadable text
 * becomes an error member of a normal answer. Nothing is kept between calls; the clock and the
 * date order come from the server's options.
 */
#include "api/explain.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "json/text.h"
#include "lead/lead.h"
#include "recur/humanize.h"
#include "temporal/expression.h"
#include "temporal/temporal.h"
#include "temporal/when.h"

namespace zorvil::api::internal {
namespace {

// The reason goes into a list under its field, so a bad count gives {"count":["must be an
// integer"]} in the details.
httpError invalidField(std::string field, std::string reason) {
  httpError e = errorOf("validation_failed");
  e.Details = fieldDetails({{std::move(field), {std::move(reason)}}});
  return e;
}

// The pointer aims into the query map and holds only as long as the map does. A parameter sent
// with an empty value, as in "count=", gives an empty string rather than null, so callers can tell
// it from an absent one.
const std::string* first(const queryValues& query, std::string_view name) {
  const auto it = query.find(std::string(name));
  if (it == query.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// {"data":{...}}: these answers carry no meta member and no entity tag.
routeResult dataOnly(absl::FunctionRef<void(jsonout::Writer&)> members) {
  routeResult r;
  r.Body.emplace();
  jsonout::Writer& w = *r.Body;
  w.BeginObject();
  w.Key("data");
  w.BeginObject();
  // Runs before dataOnly returns, so the callbacks may capture a handler's locals by reference. It
  // adds members only; the enclosing objects are closed here, even when a callback returns early.
  members(w);
  w.EndObject();
  w.EndObject();
  return r;
}

}  // namespace

checked<std::string> requiredInput(const queryValues& query) {
  const std::string* input = first(query, "input");
  if (input == nullptr) return invalidField("input", "is required");
  // Trimming serves this test alone: " 3 D" is returned with its spaces, since the answer echoes
  // it.
  if (json::TrimUnicodeSpace(*input).empty()) {
    return invalidField("input", "must be non-empty text");
  }
  return *input;
}

checked<std::optional<std::pair<temporal::Date, std::string>>> anchorParam(
    const queryValues& query) {
  const std::string* anchor = first(query, "anchor");
  if (anchor == nullptr) {
    // An empty optional is a success with no anchor, not a refusal.
    return std::optional<std::pair<temporal::Date, std::string>>();
  }
  const std::optional<temporal::Date> date = temporal::ParseDate(*anchor);
  if (!date) return invalidField("anchor", "must be a real YYYY-MM-DD date");
  // explainLead uses the date of the pair, explainRecurrence its text.
  return std::optional(std::make_pair(*date, date->ISO()));
}

checked<int64_t> explainCount(const queryValues& query) {
  const std::string* count = first(query, "count");
  if (count == nullptr) return int64_t{5};
  std::string_view digits = *count;
  // A lone "-" is left in place and then fails the digit test, and "--1" becomes "-1" and fails it
  // too.
  if (digits.size() >= 2 && digits.front() == '-') digits.remove_prefix(1);
  int64_t n = 0;
  const char* end = count->data() + count->size();
  const bool only_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      });
  // Reads the whole text, sign included, so -9223372036854775808 still fits; one lower is out of
  // range and is refused.
  const std::from_chars_result read = std::from_chars(count->data(), end, n);
  if (!only_digits || read.ec != std::errc() || read.ptr != end) {
    return invalidField("count", "must be an integer");
  }
  // Out of 0..50 is no error once the number is read: -2 gives 0 and 1000 gives 50.
  return std::clamp<int64_t>(n, 0, 50);
}

routeResult parseDate(const Server& server, const Request& request) {
  checked<queryValues> query = queryParams(request, {"input"});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::string> input = requiredInput(std::get<queryValues>(query));
  if (httpError* e = std::get_if<httpError>(&input)) return fail(*e);
  const std::string& text = std::get<std::string>(input);

  const temporal::Context context = server.options().TemporalContext();
  temporal::ParseOptions options;
  options.Today = context.LocalDate();
  options.Order = temporal::OrderNamed(server.options().DateOrder);
  const temporal::DateExplanation read =
      temporal::Explain(text, context, options);

  return dataOnly([&](jsonout::Writer& w) {
    w.KeyStr("input", text);
    if (!read.OK) {
      w.KeyStr("error", read.Error);
      return;
    }
    w.KeyStr("date", read.Value.Date.ISO());
    w.Key("time");
    if (read.Value.AllDay()) {
      w.Null();
    } else {
      w.BeginObject();
      w.KeyStr("local", read.Value.LocalTime);
      w.KeyStrOrNull("timezone", read.Value.Timezone);
      w.KeyInt("fold", read.Value.Fold);
      w.EndObject();
    }
    w.KeyStr("human", read.Label);
  });
}

routeResult explainLead(const Request& request) {
  checked<queryValues> query = queryParams(request, {"input", "anchor"});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  const queryValues& q = std::get<queryValues>(query);
  checked<std::string> input = requiredInput(q);
  if (httpError* e = std::get_if<httpError>(&input)) return fail(*e);
  auto anchor = anchorParam(q);
  if (httpError* e = std::get_if<httpError>(&anchor)) return fail(*e);
  const auto& given =
      std::get<std::optional<std::pair<temporal::Date, std::string>>>(anchor);

  // The flag tells whether there is an anchor; the Date{} passed without one is only a filler.
  const lead::Explanation read =
      lead::Explain(std::get<std::string>(input),
                    given ? given->first : temporal::Date{}, given.has_value());
  return dataOnly([&](jsonout::Writer& w) {
    w.KeyStr("input", read.Input);
    if (!read.Read) {
      w.KeyStr("error", read.Error);
      return;
    }
    w.KeyStrOrNull("canonical", read.Canonical);
    w.KeyStr("human", read.Human);
    w.Key("opens");
    // Opens can be missing for lead times that read well: "5h" and "off" have none even with an
    // anchor.
    if (read.HasOpens) {
      w.Str(read.Opens.ISO());
    } else {
      w.Null();
    }
  });
}

routeResult explainRecurrence(const Server& server, const Request& request) {
  checked<queryValues> query =
      queryParams(request, {"input", "count", "anchor"});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  const queryValues& q = std::get<queryValues>(query);
  checked<std::string> input = requiredInput(q);
  if (httpError* e = std::get_if<httpError>(&input)) return fail(*e);
  // The count is checked first, so a request with both a bad count and a bad anchor is refused for
  // its count.
  checked<int64_t> count = explainCount(q);
  if (httpError* e = std::get_if<httpError>(&count)) return fail(*e);
  auto anchor = anchorParam(q);
  if (httpError* e = std::get_if<httpError>(&anchor)) return fail(*e);
  const auto& given =
      std::get<std::optional<std::pair<temporal::Date, std::string>>>(anchor);

  const temporal::Date today = server.options().TemporalContext().LocalDate();
  const recur::RuleExplanation read = recur::Explain(
      std::get<std::string>(input),
      recur::CivilDate{today.Year, today.Month, today.Day},
      std::get<int64_t>(count), given ? std::string_view(given->second) : "");
  return dataOnly([&](jsonout::Writer& w) {
    w.KeyStr("input", read.Input);
    // There are two levels of absence: no Canonical at all means the text was not read, while one
    // that holds no text, as for "never", is written as null.
    if (!read.Canonical) {
      w.KeyStr("error", read.Error);
      return;
    }
    w.KeyStrOrNull("canonical", *read.Canonical);
    w.Key("human");
    if (read.Human) {
      w.Str(*read.Human);
    } else {
      w.Null();
    }
    w.Key("next");
    w.BeginArray();
    // value_or returns a vector by value, which the loop keeps alive; a missing Next gives an
    // empty array.
    for (const recur::CivilDate& d :
         read.Next.value_or(std::vector<recur::CivilDate>{})) {
      w.Str(d.String());
    }
    w.EndArray();
    // A rule that was read can still carry an error, which then follows the other members instead
    // of replacing them.
    if (!read.Error.empty()) w.KeyStr("error", read.Error);
  });
}

}  // namespace zorvil::api::internal
