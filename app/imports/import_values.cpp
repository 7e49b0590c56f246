/*
 * Turns the engine's parsed JSON answers into plain values, and writes the user's choice back as
 * JSON. Each fromJson wraps its object in Members and pulls members out by name through small
 * typed helpers, which pair an element reader with answer::required or answer::optional. Types
 * with their own fromJson are read through it, and the other nested structs by lambdas at the
 * place of use. A failure leaves as an exception before a value is returned, so one bad item makes
 * the whole proposal unreadable; the outcome of an item is deliberately more lenient. Nothing is
 * shared between calls.
 */
#include "imports/import_values.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "imports/answer_reader.h"

namespace orvanta::imports {
namespace {

using answer::Members;
using nlohmann::json;

// These wrappers give the readers one shape, a function from a json to a value, so that the
// helpers below can hand them to answer::required and answer::optional by name.
std::string readText(const json& v) { return answer::text(v); }
bool readBoolean(const json& v) { return answer::boolean(v); }
std::int64_t readInteger(const json& v) { return answer::integer(v); }
std::vector<std::string> readTexts(const json& v) { return answer::texts(v); }

// A reader of each element of a list, by the element type's own reader.
template <typename T>
std::vector<T> readList(const json& v) {
  return answer::list(v, [](const json& e) { return T::fromJson(e); });
}
// Makes a static T::fromJson available as a free function that can be passed along as a reader.
template <typename T>
T readValue(const json& v) {
  return T::fromJson(v);
}

// Whether a member is mandatory is decided by the helper that reads it. Moving a member from text
// to optionalText, or back, changes which answers are accepted, and the field's type in the header
// has to change with it.
std::string text(const Members& m, std::string_view name) {
  return answer::required(m, name, readText);
}
std::optional<std::string> optionalText(const Members& m,
                                        std::string_view name) {
  return answer::optional(m, name, readText);
}
std::int64_t integer(const Members& m, std::string_view name) {
  return answer::required(m, name, readInteger);
}
std::optional<std::int64_t> optionalInteger(const Members& m,
                                            std::string_view name) {
  return answer::optional(m, name, readInteger);
}
bool boolean(const Members& m, std::string_view name) {
  return answer::required(m, name, readBoolean);
}
std::vector<std::string> texts(const Members& m, std::string_view name) {
  return answer::required(m, name, readTexts);
}
// T needs a static fromJson here; element types without one go through nestedList.
template <typename T>
std::vector<T> list(const Members& m, std::string_view name) {
  return answer::required(m, name, readList<T>);
}
template <typename T>
T value(const Members& m, std::string_view name) {
  return answer::required(m, name, readValue<T>);
}
template <typename T>
std::optional<T> optionalValue(const Members& m, std::string_view name) {
  return answer::optional(m, name, readValue<T>);
}

// A nested type without a fromJson of its own: read by `read`.
template <typename Read>
auto nested(const Members& m, std::string_view name, Read read) {
  return answer::required(m, name,
                          [&](const json& v) { return read(Members(v)); });
}
template <typename Read>
auto optionalNested(const Members& m, std::string_view name, Read read) {
  return answer::optional(m, name,
                          [&](const json& v) { return read(Members(v)); });
}
template <typename Read>
auto nestedList(const Members& m, std::string_view name, Read read) {
  // The outer lambda reads the member as a list and the inner one wraps each element in Members,
  // so `read` looks up names and does not handle raw JSON.
  return answer::required(m, name, [&](const json& v) {
    return answer::list(v, [&](const json& e) { return read(Members(e)); });
  });
}

// The names are in converted lower camel case, the form that member names have when they are
// compared. A field added to ImportOutcome belongs here too, or its member would also turn up
// among the extras.
constexpr std::string_view kOutcomeFields[] = {"action",   "reason", "under",
                                               "detached", "state",  "dated"};

// An outcome member that no field names, as text; none when it adds nothing.
std::optional<std::string> extraText(const json& v) {
  if (v.is_string()) {
    // get_ref throws when the stored type differs, so it has to stay behind the is_string check.
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  if (v.is_array()) {
    if (v.empty()) return std::nullopt;
    std::string joined;
    // A flag rather than a test for an empty `joined`, so that an empty first element still gets
    // its separator: ["a", "b"] gives "a, b" and ["", "b"] gives ", b".
    bool first = true;
    for (const json& element : v) {
      // One element that is no text drops the whole array: ["a", 3] gives no extra rather than a
      // shortened list.
      if (!element.is_string()) return std::nullopt;
      if (!first) joined += ", ";
      joined += element.get_ref<const std::string&>();
      first = false;
    }
    return joined;
  }
  if (const auto whole = answer::wholeNumber(v)) {
    return std::to_string(*whole);
  }
  // What the checks above turn down is left out without failing the answer.
  return std::nullopt;
}

std::optional<ImportOutcome::Under> readUnder(const json& v) {
  // Anything wrong inside makes no place rather than an unreadable answer.
  try {
    // Members is constructed inside the try as well, so a failure there is absorbed like a missing
    // kind or title. Exceptions of other types still pass through.
    const Members m(v);
    return ImportOutcome::Under{text(m, "kind"), optionalText(m, "ref"),
                                optionalText(m, "id"), text(m, "title")};
  } catch (const core::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

// No member is required, so an empty object gives no refs, "skip", "include" and "carry". A
// present text is stored as it stands and is not checked against the known words.
ImportChoice ImportChoice::fromJson(const json& v) {
  const Members m(v);
  ImportChoice choice;
  choice.refs = answer::optional(m, "refs", readTexts);
  if (auto s = optionalText(m, "duplicates")) choice.duplicates = *s;
  if (auto s = optionalText(m, "completed")) choice.completed = *s;
  if (auto s = optionalText(m, "ancestors")) choice.ancestors = *s;
  return choice;
}

// ordered_json keeps insertion order, so the members are written as refs, duplicates, completed,
// ancestors. A default choice gives
// {"duplicates":"skip","completed":"include","ancestors":"carry"}. Leaving refs out selects every
// item, whereas [] selects none, so the two must not be merged.
nlohmann::ordered_json ImportChoice::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (refs) out["refs"] = *refs;
  out["duplicates"] = duplicates;
  out["completed"] = completed;
  out["ancestors"] = ancestors;
  return out;
}

ImportWhen ImportWhen::fromJson(const json& v) {
  const Members m(v);
  // The date is taken as text without a check of its format. The braces fill the fields in the
  // order the header declares them, here and in the other readers that use them, so reordering
  // fields of equal type there would swap values without a compile error.
  return {text(m, "date"), optionalText(m, "time"),
          optionalText(m, "timezone")};
}

ImportLoss ImportLoss::fromJson(const json& v) {
  const Members m(v);
  return {text(m, "field"),        text(m, "value"),
          text(m, "kind"),         text(m, "reason"),
          optionalText(m, "code"), optionalInteger(m, "line")};
}

ImportWarning ImportWarning::fromJson(const json& v) {
  const Members m(v);
  return {text(m, "code"), text(m, "message"), optionalText(m, "field"),
          optionalText(m, "value"), optionalInteger(m, "line")};
}

// Only the action and the reason are read with the strict helpers. The other members are looked up
// with find and tested by type, so an odd value costs that one detail and not the whole answer.
ImportOutcome ImportOutcome::fromJson(const json& v) {
  const Members m(v);
  ImportOutcome outcome;
  outcome.action = text(m, "action");
  outcome.reason = optionalText(m, "reason");
  if (const json* under = m.find("under")) outcome.under = readUnder(*under);
  // An absent member and one of another type, such as "yes" or 1, both read as false. The type
  // test must come first, because get<bool> throws on a value that is no boolean.
  const auto flag = [&](std::string_view name) {
    const json* member = m.find(name);
    return member != nullptr && member->is_boolean() && member->get<bool>();
  };
  outcome.detached = flag("detached");
  outcome.dated = flag("dated");
  // A state that is no text is dropped entirely: it leaves the field empty, and the list of known
  // names keeps it out of the extras.
  if (const json* state = m.find("state"); state && state->is_string()) {
    outcome.state = state->get_ref<const std::string&>();
  }
  // Collects what the fields above do not name: matchedId "abc" and count 3 become the extras
  // {matchedId, abc} and {count, 3}. They keep the order in which m.all() yields them.
  for (const Members::Member& member : m.all()) {
    if (std::find(std::begin(kOutcomeFields), std::end(kOutcomeFields),
                  member.name) != std::end(kOutcomeFields)) {
      continue;
    }
    if (auto extra = extraText(*member.value)) {
      outcome.extras.push_back({member.name, std::move(*extra)});
    }
  }
  return outcome;
}

ImportItem ImportItem::fromJson(const json& v) {
  const Members m(v);
  ImportItem item;
  item.ref = text(m, "ref");
  item.parentRef = optionalText(m, "parentRef");
  item.kind = text(m, "kind");
  item.title = text(m, "title");
  item.state = optionalText(m, "state");
  item.priority = optionalText(m, "priority");
  // Tags, links, losses and warnings must be present even when there are none: [] is accepted, a
  // missing member is not.
  item.tags = texts(m, "tags");
  item.scheduled = optionalValue<ImportWhen>(m, "scheduled");
  item.deadline = optionalValue<ImportWhen>(m, "deadline");
  // The recurrence may be absent, but once it is there its required members must be too; an
  // incomplete one fails the item instead of being dropped.
  item.recurrence = optionalNested(m, "recurrence", [](const Members& r) {
    return Repeat{text(r, "source"),
                  text(r, "rule"),
                  text(r, "description"),
                  texts(r, "next"),
                  boolean(r, "fromCompletion"),
                  optionalText(r, "nextAssumption")};
  });
  item.notes = text(m, "notes");
  item.links = nestedList(m, "links", [](const Members& l) {
    return Link{text(l, "url"), optionalText(l, "label")};
  });
  item.completed = boolean(m, "completed");
  item.closed = optionalText(m, "closed");
  item.line = integer(m, "line");
  item.depth = integer(m, "depth");
  item.losses = list<ImportLoss>(m, "losses");
  item.warnings = list<ImportWarning>(m, "warnings");
  item.duplicate = optionalNested(m, "duplicate", [](const Members& d) {
    return Duplicate{text(d, "of"),
                     text(d, "reason"),
                     optionalText(d, "matchedId"),
                     optionalText(d, "matchedIn"),
                     optionalText(d, "matchedRef"),
                     optionalText(d, "container")};
  });
  item.fills = optionalNested(m, "fills", [](const Members& f) {
    return Fills{text(f, "id"), texts(f, "sets"), texts(f, "kept")};
  });
  // The member itself is required, although its content is read leniently.
  item.outcome = value<ImportOutcome>(m, "outcome");
  return item;
}

// The separator keeps pairs apart that plain joining would merge: "ab" with "c" and "a" with "bc"
// would both give "abc". For "dropped" and "alarm" the reserved size is 7 + 1 + 5 = 13.
std::string ImportProposal::LossGroup::id() const {
  std::string out;
  out.reserve(kind.size() + 1 + field.size());
  out += kind;
  out += '\x1f';
  out += field;
  return out;
}

ImportProposal ImportProposal::fromJson(const json& v) {
  const Members m(v);
  ImportProposal p;
  // Shared by the two places of the destination. A place needs a title and the exists flag even
  // when it has no id.
  const auto place = [](const Members& pl) {
    return Place{optionalText(pl, "id"), text(pl, "title"),
                 boolean(pl, "exists")};
  };
  p.token = text(m, "token");
  p.format = text(m, "format");
  p.formatDetected = boolean(m, "formatDetected");
  p.destination = nested(m, "destination", [&](const Members& d) {
    return Filing{boolean(d, "default"), nested(d, "tasks", place),
                  nested(d, "projects", place)};
  });
  p.selection = value<ImportChoice>(m, "selection");
  // The fields are assigned by name because a long row of equal integer types in braces would hide
  // a swapped pair. The numbers are taken as sent and not checked against the items.
  p.counts = nested(m, "counts", [](const Members& c) {
    Counts counts;
    counts.items = integer(c, "items");
    counts.tasks = integer(c, "tasks");
    counts.projects = integer(c, "projects");
    counts.completed = integer(c, "completed");
    counts.duplicates = integer(c, "duplicates");
    counts.duplicatesInLibrary = integer(c, "duplicatesInLibrary");
    counts.duplicatesInFile = integer(c, "duplicatesInFile");
    counts.itemsWithLosses = integer(c, "itemsWithLosses");
    counts.losses = integer(c, "losses");
    counts.warnings = integer(c, "warnings");
    counts.willCreate = integer(c, "willCreate");
    counts.willCarry = integer(c, "willCarry");
    counts.willDetach = integer(c, "willDetach");
    // From here on a count may be absent, and absent is kept apart from 0: the sentence about what
    // shows after importing is left out when willShowInInbox is missing, but not when it is 0 and
    // some items show by date.
    counts.duplicateTasks = optionalInteger(c, "duplicateTasks");
    counts.duplicateProjects = optionalInteger(c, "duplicateProjects");
    counts.untitledSkipped = optionalInteger(c, "untitledSkipped");
    counts.willFill = optionalInteger(c, "willFill");
    counts.willShowInInbox = optionalInteger(c, "willShowInInbox");
    counts.willShowByDate = optionalInteger(c, "willShowByDate");
    return counts;
  });
  p.limits = nested(m, "limits", [](const Members& l) {
    return Limits{integer(l, "maxBytes"), integer(l, "maxItems"),
                  integer(l, "maxDepth")};
  });
  p.mapping = nestedList(m, "mapping", [](const Members& n) {
    return MappingNote{text(n, "source"), text(n, "target"), text(n, "rule")};
  });
  p.columns = nestedList(m, "columns", [](const Members& c) {
    return Column{text(c, "column"), optionalText(c, "field")};
  });
  p.items = list<ImportItem>(m, "items");
  p.losses = nestedList(m, "losses", [](const Members& g) {
    LossGroup group;
    group.field = text(g, "field");
    group.kind = text(g, "kind");
    // Read as sent, not added up from the counts of the reasons.
    group.count = integer(g, "count");
    group.reasons = nestedList(g, "reasons", [](const Members& r) {
      return LossGroup::Reason{optionalText(r, "code"), text(r, "reason"),
                               integer(r, "count"), text(r, "example")};
    });
    return group;
  });
  p.fileLosses = list<ImportLoss>(m, "fileLosses");
  p.warnings = list<ImportWarning>(m, "warnings");
  return p;
}

ImportResult ImportResult::fromJson(const json& v) {
  const Members m(v);
  ImportResult r;
  r.format = text(m, "format");
  r.created = nestedList(m, "created", [](const Members& c) {
    return Created{text(c, "ref"),
                   text(c, "id"),
                   text(c, "kind"),
                   optionalText(c, "parentId"),
                   optionalText(c, "parentRef"),
                   boolean(c, "carried"),
                   boolean(c, "detached")};
  });
  // Written out because the helpers cover a required nested list but not an optional one. Absent
  // or null gives no list, [] gives an empty one, and a bad entry inside a present list still
  // fails the whole result.
  r.filled = answer::optional(m, "filled", [](const json& list) {
    return answer::list(list, [](const json& e) {
      const Members f(e);
      return Filled{text(f, "ref"), text(f, "id"), text(f, "kind"),
                    texts(f, "sets"), texts(f, "kept")};
    });
  });
  r.skipped = nestedList(m, "skipped", [](const Members& s) {
    return Skipped{text(s, "ref"), text(s, "reason")};
  });
  r.counts = nested(m, "counts", [](const Members& c) {
    // Six integers of the same type stand in a row, so their order must match the declaration of
    // Counts; a swapped pair would compile and report wrong numbers.
    return Counts{integer(c, "created"),         integer(c, "createdTasks"),
                  integer(c, "createdProjects"), integer(c, "skipped"),
                  integer(c, "carried"),         integer(c, "detached"),
                  optionalInteger(c, "filled")};
  });
  return r;
}

}  // namespace orvanta::imports
