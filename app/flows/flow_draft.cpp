/*
 * Holds a follow-up flow while it is being edited, with counts and days kept as text so that
 * unfinished input can be held and stored. A draft starts from an existing flow or from a single
 * task, is changed step by step, and becomes an engine flow again only through `makeFlow`, which
 * throws a Problem naming the step at fault. Links name their targets by id, so each use looks the
 * target up in `steps` and has to cope with a missing one. The store keeps a draft as JSON under a
 * key made from scope and task id, checking its shape but not whether it could be saved as a flow.
 */
#include "flows/flow_draft.h"

#include <QByteArray>
#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "core/whole_number.h"

namespace orvanta::flows {
namespace {

using Json = nlohmann::json;

// Ids of new steps are random UUIDs, so no existing step has to be consulted to keep them apart.
std::string newStepId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// The length of the line break that starts `text` (U+000A to U+000D, U+0085,
// U+2028, U+2029); 0 for none.
std::size_t lineBreakAt(std::string_view text) {
  // Guards the read of the first byte below; the later `substr` calls accept a text shorter than
  // the length they ask for.
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  // A carriage return followed by a line feed counts as two breaks of one byte each, so a caller
  // that splits text sees an empty line between them.
  if (byte >= 0x0A && byte <= 0x0D) return 1;
  if (text.substr(0, 2) == "\u0085") return 2;
  if (text.substr(0, 3) == "\u2028" || text.substr(0, 3) == "\u2029") return 3;
  return 0;
}

// Tries every byte offset. In valid UTF-8 this cannot match inside another character, since the
// longer breaks begin with a lead byte.
bool holdsLineBreak(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lineBreakAt(text.substr(i)) != 0) return true;
  }
  return false;
}

std::string trimmed(std::string_view text) {
  return std::string(core::trimmedWhitespace(text));
}

// A whole number of at least `least`, else none.
std::optional<std::int64_t> countOf(std::string_view text, std::int64_t least) {
  const std::optional<std::int64_t> n = core::wholeNumber(text);
  if (!n || *n < least) return std::nullopt;
  return n;
}

}  // namespace

// The base class is built before the members, so `message` is read for the QString before it is
// moved into `message_`.
FlowDraft::Problem::Problem(std::string stepId, std::string message)
    : core::Error(QString::fromStdString(message)),
      stepId_(std::move(stepId)),
      message_(std::move(message)) {}

// Turns an engine step into its editable form. An absent open limit becomes "0", which `makeStep`
// later writes back as an explicit zero. Each link gets a fresh UUID, so two drafts of the same
// flow do not share link ids.
FlowDraft::Step FlowDraft::Step::fromStep(const engine::TaskFlow::Step& step) {
  Step out{.id = step.id,
           .title = step.title,
           .limit = std::to_string(step.maxOpen.value_or(0)),
           .next = {},
           .newTitle = {},
           .checklist = {}};
  for (const engine::TaskFlow::Link& link : step.next) {
    out.next.push_back({.id = QUuid::createUuid(),
                        .target = link.id,
                        .days = std::to_string(link.delayDays),
                        .weather = link.weather,
                        .query = {}});
  }
  if (step.checklist) {
    for (std::size_t i = 0; i < step.checklist->size(); ++i) {
      // One item per line, with no trailing break: the items "a" and "b" become "a\nb", which
      // `checklistItems` splits again.
      if (i > 0) out.checklist += '\n';
      out.checklist += (*step.checklist)[i];
    }
  }
  return out;
}

// Splits the text at line breaks, trims each piece and drops the blank ones. For "a\n\n b " the
// pieces are "a", "" and " b ", which leaves "a" and "b".
std::vector<std::string> FlowDraft::Step::checklistItems() const {
  std::vector<std::string> items;
  const std::string_view text = checklist;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    // The end of the text counts as a break of length 1, so the last line is taken without a break
    // after it, and the step past the end then stops the loop.
    const std::size_t brk = i < text.size() ? lineBreakAt(text.substr(i)) : 1;
    if (brk == 0) {
      ++i;
      continue;
    }
    const std::string item = trimmed(text.substr(start, i - start));
    if (!item.empty()) items.push_back(item);
    i += brk;
    start = i;
  }
  return items;
}

std::string FlowDraft::Step::displayTitle() const {
  std::string shown = trimmed(title);
  return shown.empty() ? "Untitled task" : shown;
}

FlowDraft FlowDraft::make(std::string revision, std::string title,
                          const core::Boxed<engine::TaskFlow>& flow,
                          const std::optional<std::string>& originStep) {
  FlowDraft draft;
  draft.revision = std::move(revision);
  // With a flow at hand, `title` and `originStep` go unused, as the flow brings its own steps and
  // current id.
  if (flow) {
    draft.currentId = flow->currentId;
    for (const engine::TaskFlow::Step& step : flow->steps) {
      draft.steps.push_back(Step::fromStep(step));
    }
    return draft;
  }
  // Without a flow the draft is one step that is also the current one. It has no links yet, so
  // `makeFlow` refuses it until a follow-up is added.
  draft.currentId = originStep.value_or("start");
  draft.steps.push_back(Step{.id = draft.currentId,
                             .title = std::move(title),
                             .limit = "0",
                             .next = {},
                             .newTitle = {},
                             .checklist = {}});
  return draft;
}

// Turns the pending title of a step into a new step linked from it. An unknown step or a blank
// title changes nothing.
void FlowDraft::addFollowUp(std::string_view stepId) {
  Step* source = step(stepId);
  if (source == nullptr) return;
  std::string title = trimmed(source->newTitle);
  if (title.empty()) return;
  // Copied because growing `steps` below can leave `source` dangling; `link` then finds the step
  // afresh by this id.
  const std::string sourceId = source->id;
  source->newTitle.clear();
  engine::TaskFlow::Step made;
  made.id = newStepId();
  made.title = std::move(title);
  steps.push_back(Step::fromStep(made));  // may move `source`
  link(sourceId, made.id);
}

// Both ends must exist, or nothing is added. Linking the same pair twice gives two links, told
// apart by their UUIDs, and a step may link to itself.
void FlowDraft::link(std::string_view from, std::string_view to) {
  Step* source = step(from);
  if (source == nullptr || step(to) == nullptr) return;
  source->next.push_back({.id = QUuid::createUuid(),
                          .target = std::string(to),
                          .days = "0",
                          .weather = std::nullopt,
                          .query = {}});
}

void FlowDraft::removeStep(std::string_view stepId) {
  // The current step stays, so `currentId` does not lose its step through a removal.
  if (stepId == currentId) return;
  const std::string id(stepId);  // may point into a step that goes
  std::erase_if(steps, [&](const Step& s) { return s.id == id; });
  // Links to the removed step go as well; a link left behind would make `makeStep` fail on a
  // missing target.
  for (Step& s : steps) {
    std::erase_if(s.next, [&](const Link& l) { return l.target == id; });
  }
}

// The pointer leads into `steps` and is invalid once a step is added or removed.
FlowDraft::Step* FlowDraft::step(std::string_view id) {
  const auto found = std::find_if(steps.begin(), steps.end(),
                                  [&](const Step& s) { return s.id == id; });
  return found == steps.end() ? nullptr : &*found;
}

const FlowDraft::Step* FlowDraft::step(std::string_view id) const {
  // Casting away const is harmless here because the other overload only searches, and the result
  // is handed out as const again.
  return const_cast<FlowDraft*>(this)->step(id);
}

std::vector<const FlowDraft::Step*> FlowDraft::stepsLinkingTo(
    std::string_view id) const {
  std::vector<const Step*> out;
  for (const Step& s : steps) {
    // A step with several links to `id` is listed once, in the order of `steps`.
    if (std::any_of(s.next.begin(), s.next.end(),
                    [&](const Link& l) { return l.target == id; })) {
      out.push_back(&s);
    }
  }
  return out;
}

// Walks the links depth first with its own stack. The result holds `start` itself, and also ids
// that no step has, since an id is recorded before its step is looked up.
std::set<std::string> FlowDraft::reachable(std::string_view start) const {
  std::set<std::string> seen;
  std::vector<std::string> stack = {std::string(start)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // An id can be pushed more than once before it is visited; skipping the repeats also ends the
    // walk when links form a cycle.
    if (!seen.insert(id).second) continue;
    const Step* s = step(id);
    if (s == nullptr) continue;
    for (const Link& l : s->next) {
      if (!seen.contains(l.target)) stack.push_back(l.target);
    }
  }
  return seen;
}

// Numbers follow the order of `steps` and start at 1, which leaves 0 to mean that no step has the
// id.
int FlowDraft::number(std::string_view id) const {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].id == id) return static_cast<int>(i) + 1;
  }
  return 0;
}

// `reached` is expected to come from `reachable`. A current step linked to the second and third
// steps reads "Current · Then 2, 3"; a missing target would show as 0.
std::string FlowDraft::pathLabel(const Step& s,
                                 const std::set<std::string>& reached) const {
  if (!reached.contains(s.id)) return "Outside this path";
  const bool current = s.id == currentId;
  if (s.next.empty()) return current ? "Current task" : "Ends here";
  std::string label = current ? "Current · Then " : "Then ";
  for (std::size_t i = 0; i < s.next.size(); ++i) {
    if (i > 0) label += ", ";
    label += std::to_string(number(s.next[i].target));
  }
  return label;
}

// Shows the draft as it stands, without the checks of `makeStep`, so unfinished input appears as
// typed.
std::string FlowDraft::plainText(std::string_view scope,
                                 const core::Defaults& defaults) const {
  std::string text;
  for (const Step& s : steps) {
    if (!text.empty()) text += "\n\n";
    text += std::to_string(number(s.id)) + ". " + s.title;
    if (s.id == currentId) text += " (current)";
    // This compares text, not numbers: only exactly "0" hides the limit.
    if (s.limit != "0") text += "\n  Open limit: " + s.limit;
    for (const std::string& item : s.checklistItems()) {
      text += "\n  - [ ] " + item;
    }
    for (const Link& l : s.next) {
      text += "\n  → " + std::to_string(number(l.target)) + " · " + l.days +
              " days";
      if (l.weather) {
        text += " · ";
        // Until a city is chosen there is no id to look up, so the condition is shown with the
        // search text instead.
        text += l.weather->city.empty() ? l.weather->condition + " · " + l.query
                                        : l.weather->label(scope, defaults);
      }
    }
    if (!s.newTitle.empty()) text += "\n  + " + s.newTitle;
  }
  return text;
}

// Checks one step and converts it, stopping at the first problem. Link UUIDs and search texts
// belong to the draft alone and are not carried over.
engine::TaskFlow::Step FlowDraft::makeStep(const Step& s) const {
  // This lambda does not return normally, which is what makes the dereferences of `limit`,
  // `target` and `days` after the checks valid.
  const auto fail = [&](std::string message) {
    throw Problem(s.id, std::move(message));
  };
  if (!trimmed(s.newTitle).empty()) {
    fail("Add the new follow-up or clear its title before saving.");
  }
  engine::TaskFlow::Step out;
  out.id = s.id;
  out.title = trimmed(s.title);
  // The title is trimmed first, so a break at either end is dropped, while one in the middle is
  // refused.
  if (out.title.empty() || holdsLineBreak(out.title)) {
    fail("Give this step a single-line task title.");
  }
  const std::optional<std::int64_t> limit = countOf(s.limit, 0);
  if (!limit) fail("Use a whole number for open copies. Zero means unlimited.");
  out.maxOpen = *limit;
  for (const Link& l : s.next) {
    const Step* target = step(l.target);
    if (target == nullptr) fail("Remove the link to the missing step.");
    const std::optional<std::int64_t> days = countOf(l.days, 0);
    if (!days) {
      fail("Enter zero or more whole days for “" + target->displayTitle() +
           "”.");
    }
    // Weather is optional, but once set it needs a city id that is a whole number of at least 1.
    if (l.weather && !countOf(l.weather->city, 1)) {
      fail("Choose a city for “" + target->displayTitle() +
           "” or select Any Weather.");
    }
    out.next.push_back(
        {.id = l.target, .delayDays = *days, .weather = l.weather});
  }
  std::vector<std::string> items = s.checklistItems();
  // A checklist with only blank lines is left absent rather than stored as an empty list.
  if (!items.empty()) out.checklist = std::move(items);
  return out;
}

engine::TaskFlow FlowDraft::makeFlow() const {
  engine::TaskFlow flow;
  flow.currentId = currentId;
  // Every step is checked, including those the current step cannot reach, so a fault outside the
  // path also stops the save.
  for (const Step& s : steps) flow.steps.push_back(makeStep(s));
  const engine::TaskFlow::Step* current = flow.step(currentId);
  // This comes after the conversion, so a problem within a step is reported before a missing
  // follow-up.
  if (current == nullptr || current->next.empty()) {
    throw Problem(currentId, "Add a follow-up to the current task first.");
  }
  return flow;
}

nlohmann::ordered_json FlowDraft::toJson() const {
  nlohmann::ordered_json out = {{"revision", revision},
                                {"currentId", currentId}};
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Step& s : steps) {
    nlohmann::ordered_json next = nlohmann::ordered_json::array();
    for (const Link& l : s.next) {
      nlohmann::ordered_json link = {
          {"id", l.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
          {"target", l.target},
          {"days", l.days}};
      // The key is left out when there is no weather, which `Link::fromJson` reads as an optional
      // value.
      if (l.weather) link["weather"] = l.weather->toJson();
      link["query"] = l.query;
      next.push_back(std::move(link));
    }
    list.push_back({{"id", s.id},
                    {"title", s.title},
                    {"limit", s.limit},
                    {"next", std::move(next)},
                    {"newTitle", s.newTitle},
                    {"checklist", s.checklist}});
  }
  out["steps"] = std::move(list);
  return out;
}

FlowDraft::Link FlowDraft::Link::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  const QUuid id = QUuid::fromString(
      QString::fromStdString(core::required<std::string>(value, "id")));
  // Malformed text also parses to a null UUID, so this one check refuses both.
  if (id.isNull()) {
    throw core::DecodingError("id",
                              core::DecodingError::Problem::kInvalidValue);
  }
  return {.id = id,
          .target = core::required<std::string>(value, "target"),
          .days = core::required<std::string>(value, "days"),
          .weather = core::optional<engine::FlowWeather>(value, "weather"),
          .query = core::required<std::string>(value, "query")};
}

FlowDraft::Step FlowDraft::Step::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  return {.id = core::required<std::string>(value, "id"),
          .title = core::required<std::string>(value, "title"),
          .limit = core::required<std::string>(value, "limit"),
          .next = core::required<std::vector<Link>>(value, "next"),
          .newTitle = core::required<std::string>(value, "newTitle"),
          .checklist = core::required<std::string>(value, "checklist")};
}

// Only the presence and kind of the values are checked. A `currentId` without a step or a limit
// such as "abc" is accepted here and left for `makeFlow` to report.
FlowDraft FlowDraft::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  return {.revision = core::required<std::string>(value, "revision"),
          .currentId = core::required<std::string>(value, "currentId"),
          .steps = core::required<std::vector<Step>>(value, "steps")};
}

FlowDraftStore::FlowDraftStore(std::string scope, std::string taskId,
                               core::Defaults& defaults)
    : scope_(std::move(scope)),
      taskId_(std::move(taskId)),
      defaults_(defaults) {}

QString FlowDraftStore::key() const {
  return QString::fromStdString("Orvanta.followups.v1." + scope_ + "." +
                                taskId_);
}

std::optional<FlowDraft> FlowDraftStore::load() const {
  const std::optional<QByteArray> bytes = defaults_.bytesValue(key());
  if (!bytes) return std::nullopt;
  // With exceptions off, malformed JSON comes back as a discarded value, which is treated like an
  // absent draft.
  const Json json = Json::parse(bytes->constBegin(), bytes->constEnd(), nullptr,
                                /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return FlowDraft::fromJson(json);
  } catch (const core::DecodingError&) {
    return std::nullopt;
  }
}

void FlowDraftStore::save(const std::optional<FlowDraft>& draft) {
  // Saving no draft deletes the stored one, so the next `load` returns none.
  if (!draft) {
    defaults_.remove(key());
    return;
  }
  std::string bytes;
  try {
    bytes = core::writeJson(draft->toJson());
  } catch (const core::Error&) {
    // The write has not happened yet at this point, so a draft that cannot be encoded leaves the
    // previously stored one in place.
    return;
  }
  defaults_.setBytes(key(), QByteArray::fromStdString(bytes));
}

}  // namespace orvanta::flows
