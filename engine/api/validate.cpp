/*
 * Checks the JSON body of a task create or update and turns an accepted update into store changes.
 * Creates enter at validateCreateBody and updates at validatePatchBody; both run
 * validateCommonBody and add the rules that belong to one of them, such as those that need the
 * stored task. The order of the tests decides which fault a client sees when a body has several.
 * patchChanges is meant to run after that: its value_or fallbacks would turn a wrongly typed
 * member into an empty value, so it relies on the earlier checks for types. Links and checklists
 * are parsed in both passes, because validation keeps the reason for a refusal but not the parsed
 * result.
 */
#include "api/validate.h"

#include <algorithm>
#include <array>
#include <utility>

#include "api/deltas.h"
#include "api/envelope.h"
#include "json/json.h"
#include "json/text.h"

namespace zorvil::api::internal {
namespace {

// Compared byte for byte, so a lower-case "a" is refused.
constexpr std::array<std::string_view, 3> kPriorities = {"A", "B", "C"};
constexpr std::array<std::string_view, 7> kStates = {
    "PROPOSED", "INBOX", "TODO", "NEXT", "WAITING", "DONE", "CANCELLED"};
// The order here is the order in which date faults are reported and date changes are built. Code
// below picks task.Scheduled for "scheduled" and task.Deadline for anything else, so a further
// name would need its own branch there.
constexpr std::array<std::string_view, 2> kDates = {"scheduled", "deadline"};
// An inclusive limit: 50 entries pass and 51 are refused.
constexpr size_t kMaxLinks = 50;

template <size_t N>
bool among(const std::array<std::string_view, N>& words,
           std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Unicode spaces count as blank, so a title of three spaces fails just as an empty one does.
bool blank(std::string_view text) {
  return json::TrimUnicodeSpace(text).empty();
}

// Tests the form alone, exactly eight lower-case hex digits: "0000000a" passes, "0000000G" does
// not. Whether a task has that id is not looked up here.
bool stableID(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Present and not null.
bool given(const jsonObject& body, std::string_view name) {
  // Rules that accept null use this, while those that must tell an explicit null from an absent
  // member ask has and isNull themselves.
  return body.has(name) && !body.isNull(name);
}

// Counts from one for the reader: index 0 becomes "entry 1".
std::string entry(size_t index, std::string_view rest) {
  return "entry " + std::to_string(index + 1) + " " + std::string(rest);
}

}  // namespace

linkExpander expandLink(const Server& server) {
  // The lambda captures this shared pointer by value, so the application stays alive as long as
  // the expander does, and no reference to the server is kept.
  const std::shared_ptr<const application::Application> app =
      server.options().App;
  return [app](std::string_view text) { return app->ExpandFormalLink(text); };
}

httpError invalidField(std::string field, std::string reason) {
  httpError e = errorOf("validation_failed");
  e.Details = fieldDetails({{std::move(field), {std::move(reason)}}});
  return e;
}

std::optional<httpError> validateCreateBody(const jsonObject& body,
                                            const linkExpander& expand) {
  // Tested ahead of the common checks, which let an absent title pass because an update may leave
  // it out. A create without a title is told so even if its priority is also wrong.
  if (!body.has("title")) return invalidField("title", "is required");
  if (std::optional<httpError> e = validateCommonBody(body, true, expand)) {
    return e;
  }
  // A null on either side does not count as supplied, so a null project beside a parent_id is
  // accepted.
  if (given(body, "project") && given(body, "parent_id")) {
    return invalidField("location",
                        "project and parent_id cannot both be supplied");
  }
  return std::nullopt;
}

// The creating flag switches the rules that differ: apply_host_context and project are looked at
// on create alone, a null body is allowed there, and a time needs its date in the same body. An
// update may instead lean on a date the task already has, which validatePatchBody tests.
std::optional<httpError> validateCommonBody(const jsonObject& body,
                                            bool creating,
                                            const linkExpander& expand) {
  if (body.has("title")) {
    const std::optional<std::string> title = body.text("title");
    if (!title || blank(*title)) {
      return invalidField("title", "must be non-empty text");
    }
  }
  if (given(body, "priority")) {
    const std::optional<std::string> p = body.text("priority");
    if (!p || !among(kPriorities, *p)) {
      return invalidField("priority", "must be A, B, C, or null");
    }
  }
  // Unlike priority, state has no empty value, so null is tested against the list and refused.
  if (body.has("state")) {
    const std::optional<std::string> s = body.text("state");
    if (!s || !among(kStates, *s)) {
      return invalidField("state", "must be a documented task state");
    }
  }
  // An explicit null for deferred gets through this test; the text "true" and the number 1 do not.
  for (std::string_view name : {"deferred", "apply_host_context"}) {
    if (name == "apply_host_context" && !creating) continue;
    if (body.has(name) && !body.boolean(name)) {
      return invalidField(std::string(name), "must be true or false");
    }
  }
  // The checks for scheduled and its time finish before deadline is looked at. Within one date,
  // the forms of both members are checked before the rules that join them.
  for (std::string_view date : kDates) {
    const std::string time = std::string(date) + "_time";
    if (body.has(date)) {
      if (std::optional<httpError> e = validateISODate(body, date)) return e;
    }
    if (body.has(time)) {
      if (std::optional<httpError> e = validateTimeInput(body, time)) return e;
    }
    // Uses has for the time, so on create even a null scheduled_time without scheduled is refused.
    if (creating && body.has(time) && !body.has(date)) {
      return invalidField(time, "requires " + std::string(date));
    }
    // Clearing a date while setting its time is a contradiction. Both null is fine, since given is
    // false for a null time.
    if (body.has(date) && body.isNull(date) && given(body, time)) {
      return invalidField(
          time, "cannot be set when " + std::string(date) + " is null");
    }
  }
  // Both lists have their types checked here, and their contents are checked further down, so a
  // wrongly typed list is reported before a bad context or tag.
  for (std::string_view name : {"tags", "contexts"}) {
    if (body.has(name) && !body.stringList(name)) {
      return invalidField(std::string(name), "must be a list of text values");
    }
  }
  for (std::string_view name : {"formal_links", "links"}) {
    if (!body.has(name)) continue;
    // The has test above makes it sound to dereference the result of find, which holds the
    // member's raw JSON text.
    auto got = formalLinks(body.Values.find(name)->second, expand);
    if (std::string* reason = std::get_if<std::string>(&got)) {
      return invalidField(std::string(name), std::move(*reason));
    }
  }
  if (given(body, "checklist")) {
    auto got = checklistInput(body.Values.find("checklist")->second);
    if (std::string* reason = std::get_if<std::string>(&got)) {
      return invalidField("checklist", std::move(*reason));
    }
  }
  const std::vector<std::string> no_texts;
  if (body.has("contexts")) {
    const std::vector<std::string> contexts =
        body.stringList("contexts").value_or(no_texts);
    for (const std::string& c : contexts) {
      // A lone "@" has no name after it, hence the minimum of two bytes.
      if (c.size() < 2 || c.front() != '@') {
        return invalidField("contexts", "each context must start with @");
      }
    }
  }
  if (body.has("tags")) {
    const std::vector<std::string> tags =
        body.stringList("tags").value_or(no_texts);
    for (const std::string& t : tags) {
      // Words starting with @ belong in contexts, and "defer" is reserved in exactly that
      // spelling, so "Defer" passes. The empty test must come first because front on an empty
      // string is undefined.
      if (t.empty() || t.front() == '@' || t == "defer") {
        return invalidField("tags", "must contain ordinary tags only");
      }
    }
  }
  if (given(body, "parent_id")) {
    const std::optional<std::string> id = body.text("parent_id");
    if (!id || !stableID(*id)) {
      return invalidField("parent_id", "must be a stable task id or null");
    }
  }
  if (creating && given(body, "project") && !body.text("project")) {
    return invalidField("project", "must be text or null");
  }
  if (body.has("body")) {
    // Null is settled before the type test because its meaning depends on the call: a create
    // accepts it, an update does not.
    if (body.isNull("body")) {
      if (!creating) {
        return invalidField("body", "null is not valid for PATCH body");
      }
    } else if (!body.text("body") && !body.stringList("body")) {
      return invalidField("body",
                          "must be text, a list of text lines, or null");
    }
  }
  // Compares optionals, so a value that is not text yields an empty optional, differs from
  // "scheduled" and is refused as well.
  if (given(body, "recur_anchor") &&
      body.text("recur_anchor") != std::optional<std::string>("scheduled")) {
    return invalidField("recur_anchor", "must be scheduled or null");
  }
  // For recurrence and lead this tests the type alone. Text that is no valid rule or span passes
  // here and is refused when patchChanges normalizes it.
  if (given(body, "recurrence") && !body.text("recurrence")) {
    return invalidField("recurrence", "must be text or null");
  }
  if (given(body, "lead") && !body.text("lead")) {
    return invalidField("lead", "must be text or null");
  }
  return std::nullopt;
}

std::optional<httpError> validatePatchBody(const jsonObject& body,
                                           const linkExpander& expand,
                                           const store::Item& task) {
  if (std::optional<httpError> e = validateCommonBody(body, false, expand)) {
    return e;
  }
  for (std::string_view date : kDates) {
    const std::string time = std::string(date) + "_time";
    const std::string& stored =
        date == "scheduled" ? task.Scheduled : task.Deadline;
    // A time sent without its date is accepted if the task already stores that date. A null time
    // is accepted either way, as there is nothing to attach.
    if (given(body, time) && !body.has(date) && stored.empty()) {
      return invalidField(time, "requires " + std::string(date));
    }
  }
  // Both members move the task, and a null parent_id is a move too, so has is used instead of
  // given.
  if (body.has("placement") && body.has("parent_id")) {
    // Built by hand because each of the two fields carries a reason, and invalidField holds one
    // field.
    httpError e = errorOf("validation_failed");
    e.Details =
        fieldDetails({{"placement", {"cannot be combined with parent_id"}},
                      {"parent_id", {"cannot be combined with placement"}}});
    return e;
  }
  if (body.has("placement")) return validatePlacement(body);
  return std::nullopt;
}

std::optional<httpError> validatePlacement(const jsonObject& body) {
  const std::optional<jsonObject> p = body.object("placement");
  if (!p) return invalidField("placement", "must be an object");
  // Unknown members are refused before required ones are looked for, with one answer however many
  // there are.
  for (const std::string& key : p->Keys) {
    if (key != "parent_id" && key != "before_id" && key != "store_revision") {
      return invalidField(
          "placement",
          "must contain only parent_id, before_id and store_revision");
    }
  }
  if (!p->has("parent_id")) {
    return invalidField("placement.parent_id", "is required");
  }
  const std::optional<std::string> parent = p->text("parent_id");
  // "root" is matched in that exact case; other values need the form of a stable id.
  if (p->isNull("parent_id") || !parent ||
      (*parent != "root" && !stableID(*parent))) {
    return invalidField("placement.parent_id",
                        "must be root or a stable task or section id");
  }
  // Optional, but null is refused when it is sent, whereas before_id below treats null like an
  // absent member.
  if (p->has("store_revision")) {
    const std::optional<std::string> rev = p->text("store_revision");
    if (p->isNull("store_revision") || !rev || blank(*rev)) {
      return invalidField("placement.store_revision",
                          "must be a non-empty revision");
    }
  }
  if (given(*p, "before_id")) {
    const std::optional<std::string> before = p->text("before_id");
    if (!before || !stableID(*before)) {
      return invalidField("placement.before_id",
                          "must be a stable task id or null");
    }
  }
  return std::nullopt;
}

// Faults come back as plain text without a field name, so that the caller can report them under
// the member name it was reading.
std::variant<std::vector<links::FormalLink>, std::string> formalLinks(
    std::string_view raw, const linkExpander& expand) {
  absl::StatusOr<json::Decoded> decoded = json::Decode(raw);
  std::vector<links::FormalLink> out;
  // Null stands for an empty list, which lets an update drop its links.
  if (decoded.ok() && decoded->Kind == json::ValueKind::kNull) return out;
  if (!decoded.ok() || decoded->Kind != json::ValueKind::kList) {
    return std::string("must be an array");
  }
  const std::vector<json::Decoded>& entries = decoded->List;
  // The count is tested before the entries, so a list of 51 with a broken last entry is told about
  // its length.
  if (entries.size() > kMaxLinks) {
    return "must contain at most " + std::to_string(kMaxLinks) + " entries";
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const json::Decoded& e = entries[i];
    if (e.Kind != json::ValueKind::kMap) {
      return entry(i, "must be an object");
    }
    for (const json::DecodedMember& m : e.Map) {
      if (m.Key != "url" && m.Key != "label") {
        return entry(i, "must contain only url and label");
      }
    }
    // A missing url, one that is not text and one the expander rejects all leave expanded empty
    // and share a single reason.
    const json::Decoded* url = json::Member(e, "url");
    std::optional<application::ExpandedLink> expanded;
    if (url != nullptr && url->Kind == json::ValueKind::kString) {
      expanded = expand(url->Text);
    }
    if (!expanded) {
      return entry(i,
                   "url must be an http or https URL with a host, or a "
                   "configured shorthand");
    }
    // Starts with the label from the expansion; a label in the entry replaces it below.
    links::FormalLink link{expanded->URL, expanded->Label};
    if (const json::Decoded* label = json::Member(e, "label")) {
      if (label->Kind == json::ValueKind::kNull) {
        return entry(i, "label must be non-empty text or omitted");
      }
      if (label->Kind != json::ValueKind::kString ||
          !links::ValidFormalLabel(label->Text)) {
        return entry(i, "label must be non-empty trimmed single-line text");
      }
      link.Label = label->Text;
    }
    // Compares URLs after expansion, so a shorthand and the full URL it stands for count as
    // duplicates. The limit of 50 entries keeps this nested scan small, at most 1225 comparisons.
    for (const links::FormalLink& earlier : out) {
      if (earlier.URL == link.URL) {
        return entry(i, "duplicates an earlier URL");
      }
    }
    out.push_back(std::move(link));
  }
  return out;
}

std::variant<std::vector<checklist::Item>, std::string> checklistInput(
    std::string_view raw) {
  // Trimmed first so that null with spaces around it still equals the literal below.
  const std::string_view trimmed = json::TrimJSONSpace(raw);
  if (trimmed.empty() || trimmed == "null") {
    return std::vector<checklist::Item>{};
  }
  checklist::Parsed parsed = checklist::Parse(trimmed);
  if (!parsed.Errors.empty()) return std::move(parsed.Errors.front());
  return std::move(parsed.Items);
}

store::PatchValue textOrNone(const jsonObject& body, std::string_view name) {
  if (body.isNull(name)) return store::PatchValue::None();
  return store::PatchValue::OfText(body.text(name).value_or(""));
}

store::PatchValue locationValue(const jsonObject& body, std::string_view name) {
  if (name == "parent_id") {
    if (body.isNull(name)) return store::PatchValue::Unnest();
    return store::PatchValue::OfText(body.text(name).value_or(""));
  }
  // An absent before_id or store_revision becomes empty text in the placement.
  const jsonObject p = body.object(name).value_or(jsonObject{});
  return store::PatchValue::OfPlacement(
      {p.text("parent_id").value_or(""), p.text("before_id").value_or(""),
       p.text("store_revision").value_or("")});
}

std::string normalizeBody(const jsonObject& body, std::string_view name) {
  if (std::optional<std::string> text = body.text(name)) return *text;
  std::string out;
  if (std::optional<std::vector<std::string>> lines = body.stringList(name)) {
    // Line feeds go between lines and not after the last: "a", "", "b" gives a, an empty line,
    // then b.
    for (size_t i = 0; i < lines->size(); ++i) {
      if (i > 0) out += '\n';
      out += (*lines)[i];
    }
  }
  return out;
}

// Merges only when the whole request is a clearing one; a single change that sets a value sends
// the list back as it came.
std::vector<store::Change> dateClearOf(std::vector<store::Change> date_changes,
                                       const store::Item& task) {
  std::vector<std::string> cleared;
  for (const store::Change& c : date_changes) {
    if (!c.Value.IsNone()) return date_changes;
    const std::string& stored =
        c.Field == "scheduled" ? task.Scheduled : task.Deadline;
    // A clear for a date the task does not have is left out of the count. Clearing both on a task
    // with just a deadline therefore ends as date_clear with the text "deadline".
    if (!stored.empty()) cleared.push_back(c.Field);
  }
  // Reached for an empty list, or when the task has none of the named dates.
  if (cleared.empty()) return date_changes;
  if (cleared.size() == 1) {
    return {{"date_clear", store::PatchValue::OfText(cleared.front())}};
  }
  // Two stored dates are being cleared, which is expressed as a date_clear without a field name.
  return {{"date_clear", store::PatchValue::None()}};
}

checked<std::vector<store::Change>> patchChanges(const Server& server,
                                                 const jsonObject& body,
                                                 const store::Item& task) {
  // Taken once, so both dates are resolved against the same context.
  const temporal::Context context = server.options().TemporalContext();
  std::vector<store::Change> out;
  const auto add = [&](std::string field, store::PatchValue value) {
    out.push_back({std::move(field), std::move(value)});
  };
  // Names without a branch here add nothing in this loop; the date members are picked up after it.
  for (const std::string& name : body.Keys) {
    if (name == "title" || name == "state") {
      add(name, store::PatchValue::OfText(body.text(name).value_or("")));
    } else if (name == "priority" || name == "recur_anchor") {
      add(name, textOrNone(body, name));
    } else if (name == "body") {
      add(name, store::PatchValue::OfText(normalizeBody(body, name)));
    } else if (name == "formal_links") {
      store::PatchValue v;
      v.Kind = store::ValueKind::kLinks;
      auto got =
          formalLinks(body.Values.find(name)->second, expandLink(server));
      if (std::string* reason = std::get_if<std::string>(&got)) {
        return invalidField(name, std::move(*reason));
      }
      v.Links = std::move(std::get<std::vector<links::FormalLink>>(got));
      // The store's field is called links, although the member is formal_links.
      add("links", std::move(v));
    } else if (name == "contexts" || name == "tags") {
      store::PatchValue v;
      v.Kind = store::ValueKind::kList;
      v.List = body.stringList(name).value_or(std::vector<std::string>{});
      add(name, std::move(v));
    } else if (name == "deferred") {
      store::PatchValue v;
      v.Kind = store::ValueKind::kBool;
      v.Boolean = body.boolean(name).value_or(false);
      add(name, std::move(v));
    } else if (name == "recurrence" || name == "lead") {
      if (body.isNull(name)) {
        add(name, store::PatchValue::None());
        continue;
      }
      // Clearing is allowed for an update, so a word such as "never" normalizes to empty text and
      // becomes None below, the same as null.
      checked<std::string> canonical = name == "recurrence"
                                           ? normalizeRecurrence(body, true)
                                           : normalizeLead(body, true);
      if (httpError* e = std::get_if<httpError>(&canonical)) {
        return std::move(*e);
      }
      const std::string& text = std::get<std::string>(canonical);
      add(name, text.empty() ? store::PatchValue::None()
                             : store::PatchValue::OfText(text));
    } else if (name == "parent_id" || name == "placement") {
      // Two members feed one store field. validatePatchBody refuses them together, so they do not
      // compete for it.
      add("location", locationValue(body, name));
    } else if (name == "checklist") {
      store::PatchValue v;
      v.Kind = store::ValueKind::kChecklist;
      auto got = checklistInput(body.Values.find(name)->second);
      if (std::string* reason = std::get_if<std::string>(&got)) {
        return invalidField(name, std::move(*reason));
      }
      v.Checklist = std::move(std::get<std::vector<checklist::Item>>(got));
      add(name, std::move(v));
    }
  }
  for (store::Change& c : deltaChanges(body)) out.push_back(std::move(c));
  std::vector<store::Change> dates;
  for (std::string_view date : kDates) {
    // A time member on its own also yields a change of its date, since date and time are stored as
    // one value.
    if (!body.has(date) && !body.has(std::string(date) + "_time")) continue;
    checked<std::optional<temporal::Value>> value =
        temporalPatchValue(body, date, task, context);
    if (httpError* e = std::get_if<httpError>(&value)) return std::move(*e);
    store::PatchValue v;
    // Without a value, v stays as constructed and the date is cleared.
    if (const auto& got = std::get<std::optional<temporal::Value>>(value)) {
      v.Kind = store::ValueKind::kTemporal;
      v.Value = *got;
    }
    dates.push_back({std::string(date), std::move(v)});
  }
  // The dates are gathered in their own list because dateClearOf has to see them together before
  // it can merge them.
  for (store::Change& c : dateClearOf(std::move(dates), task)) {
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace zorvil::api::internal
