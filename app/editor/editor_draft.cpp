/*
 * Converts a task between the forms an editor needs: the engine's item, the editable draft, the
 * stored JSON and clipboard text. `fromItem` fills a draft from an item, using `captureLine` to
 * keep the engine's capture line out of the notes and `dateText` to flatten dates into typed text.
 * `toJson` and `fromJson` write and read the stored form under the same member names, so a renamed
 * member has to change in both. `isCurrent` compares the revision copied by `fromItem` with the
 * live item, which tells whether the draft still matches it. Dates, repeat rules and lead times
 * pass through as text and are not parsed here.
 */
#include "editor/editor_draft.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json.h"
#include "core/text.h"
#include "engine/checklist_forms.h"

namespace orvanta::editor {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kSeparator = " \u00b7 ";

std::string trimmed(std::string_view text) {
  return std::string(core::trimmedWhitespace(text));
}

// The standard 36-character form, upper case as other platforms write it.
std::string uuidText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Reads both letter cases, although `uuidText` writes upper case. The length test is needed
// because `fromString` also accepts the id in braces, which is 38 characters long.
QUuid uuidFromText(const std::string& text) {
  const QUuid id = QUuid::fromString(QString::fromStdString(text));
  // Only the bare form; the nil id is a valid one that fromString also
  // gives for text it cannot read.
  if (text.size() != 36 ||
      (id.isNull() && text != "00000000-0000-0000-0000-000000000000")) {
    throw core::DecodingError({}, core::DecodingError::Problem::kInvalidValue);
  }
  return id;
}

OrderedJson labelsJson(const EditorDraft::Labels& labels) {
  return {{"tokens", labels.tokens}, {"input", labels.input}};
}

void joinAppend(std::string& out, const std::vector<std::string>& parts,
                std::string_view separator) {
  // Appends to whatever `out` already holds; the separator goes only between parts, so one part
  // gets none and an empty list adds nothing.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
}

}  // namespace

EditorDate::Time EditorDate::Time::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  return {core::required<std::string>(value, "local"),
          core::optional<std::string>(value, "timezone"),
          core::required<std::int64_t>(value, "fold")};
}

EditorDate EditorDate::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  return {core::optional<std::string>(value, "date"),
          core::optional<Time>(value, "time"),
          core::optional<std::string>(value, "human"),
          core::optional<std::string>(value, "error")};
}

EditorDraft::Labels EditorDraft::Labels::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  return {core::required<std::vector<std::string>>(value, "tokens"),
          core::required<std::string>(value, "input")};
}

EditorDraft::Link EditorDraft::Link::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  const std::string id = core::required<std::string>(value, "id");
  // Braced initializers run left to right, so a malformed id is reported before a missing "url" or
  // "label".
  return {core::withinMember<QUuid>("id", [&] { return uuidFromText(id); }),
          core::required<std::string>(value, "url"),
          core::required<std::string>(value, "label")};
}

// The base class is initialized first and must get a copy; the parameter may be moved from only
// afterwards, into `message_`.
EditorInputError::EditorInputError(QString message)
    : core::Error(message), message_(std::move(message)) {}

std::optional<OrderedJson> EditorDraft::Link::requestObject() const {
  const std::string trimmedUrl = trimmed(url);
  const std::string trimmedLabel = trimmed(label);
  if (trimmedUrl.empty() && trimmedLabel.empty()) return std::nullopt;
  // "url" is present even when blank, as long as there is a label: a blank url with the label
  // "Docs" gives {"url": "", "label": "Docs"}.
  OrderedJson object = {{"url", trimmedUrl}};
  if (!trimmedLabel.empty()) object["label"] = trimmedLabel;
  return object;
}

std::vector<std::string> EditorDraft::Labels::values(bool contexts) const {
  // Existing tokens are taken as they are: trimming, the "@" and the duplicate check apply only to
  // pieces of the input.
  std::vector<std::string> out = tokens;
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    // Without a further comma `substr` took all that was left, so the rest becomes empty and the
    // loop ends. A trailing comma ends it the same way.
    rest = comma == std::string_view::npos ? std::string_view()
                                           : rest.substr(comma + 1);
    std::string value = trimmed(piece);
    if (value.empty()) continue;
    // Has to come before the duplicate check. With the token "@home" and the input "home, ,@work",
    // "home" becomes "@home" and is dropped as listed, the blank piece is skipped, and the result
    // is "@home", "@work".
    if (contexts && !value.starts_with('@')) value.insert(0, 1, '@');
    if (std::find(out.begin(), out.end(), value) != out.end()) continue;
    out.push_back(std::move(value));
  }
  return out;
}

EditorDraft EditorDraft::fromItem(const engine::Item* item,
                                  std::optional<std::string> destination,
                                  std::optional<std::string> state) {
  EditorDraft draft;
  draft.format = kFormat;
  // `destination` and `state` count only here; with an item they are ignored. The revision stays
  // unset, which is how `isCurrent` recognizes the draft of a new task.
  if (item == nullptr) {
    draft.state = std::move(state).value_or(std::string());
    draft.destination = std::move(destination);
    return draft;
  }
  draft.revision = item->revision;
  draft.title = item->title;
  draft.state = item->state;
  draft.deferred = item->deferred;
  draft.priority = item->priority.value_or(std::string());
  draft.recurrence = item->recurrence.value_or(std::string());
  draft.lead = item->lead.value_or(std::string());
  draft.recurAnchor = item->recurAnchor.toOptional();

  // Skips the capture line when there is one. Testing `i > first` rather than the text so far
  // keeps leading blank lines: a body of capture line, "" and "a" gives the notes "\na".
  const std::size_t first = captureLine(*item).has_value() ? 1 : 0;
  for (std::size_t i = first; i < item->body.size(); ++i) {
    if (i > first) draft.notes += '\n';
    draft.notes += item->body[i];
  }
  // The parent task wins over the section when the item has both.
  draft.destination = item->parentId ? item->parentId : item->sectionId;
  draft.scheduled = dateText(item->scheduled, item->scheduledTime);
  draft.deadline = dateText(item->deadline, item->deadlineTime);
  draft.tags.tokens = item->tags;
  draft.contexts.tokens = item->contexts;
  draft.links.reserve(item->formalLinks.size());
  for (const engine::TaskLink& link : item->formalLinks) {
    draft.links.push_back(
        {QUuid::createUuid(), link.url, link.label.value_or(std::string())});
  }
  // An empty checklist becomes none, so it compares equal to a draft that has no checklist.
  if (item->checklist && !item->checklist->empty()) {
    draft.checklist = item->checklist.toOptional();
  }
  return draft;
}

bool EditorDraft::repeats() const {
  static constexpr std::array<std::string_view, 6> kClearWords = {
      "off", "none", "never", "clear", "no", "stop"};
  const std::string_view rule = core::trimmedWhitespace(recurrence);
  if (rule.empty()) return false;
  // The whole text must match a clear word: " OFF " becomes "off" and does not repeat, while
  // "never mind" counts as a rule. Whether the engine understands the rule is not tested.
  const std::string lower =
      QString::fromUtf8(rule.data(), static_cast<qsizetype>(rule.size()))
          .toLower()
          .toStdString();
  return std::find(kClearWords.begin(), kClearWords.end(), lower) ==
         kClearWords.end();
}

bool EditorDraft::anchorApplies() const {
  return !core::trimmedWhitespace(scheduled).empty() &&
         !core::trimmedWhitespace(deadline).empty() && repeats();
}

bool EditorDraft::isCurrent(const engine::Item* original,
                            const engine::Item* current) const {
  if (original == nullptr) return !revision.has_value();
  // The draft, the original and the current item must all carry one revision, so a change to the
  // task since the draft was made gives false.
  return current != nullptr && !original->archived && !current->archived &&
         original->id == current->id && revision.has_value() &&
         *revision == original->revision && *revision == current->revision;
}

std::string EditorDraft::plainText(
    const std::optional<std::string>& destinationTitle) const {
  // Title and notes carry no label. The notes are one entry even when they span several lines.
  std::vector<std::string> lines = {title, notes};
  if (checklist) {
    for (std::string& line :
         engine::markdownLines(engine::withoutBlankItems(*checklist))) {
      lines.push_back(std::move(line));
    }
  }
  if (destination) {
    lines.push_back("Filed under" + std::string(kSeparator) +
                    destinationTitle.value_or(*destination));
  }
  const auto pair = [&](std::string_view label, const std::string& value) {
    if (!value.empty()) {
      lines.push_back(std::string(label) + std::string(kSeparator) + value);
    }
  };
  const auto joined = [](const std::vector<std::string>& values) {
    std::string out;
    joinAppend(out, values, ", ");
    return out;
  };
  pair("State", state);
  pair("Priority", priority);
  pair("Start", scheduled);
  pair("Deadline", deadline);
  pair("Repeat", recurrence);
  pair("Lead time", lead);
  // Uses `values` rather than the tokens, so text still being typed in the field is copied too.
  pair("Contexts", joined(contexts.values(true)));
  pair("Tags", joined(tags.values(false)));
  if (anchorApplies()) {
    // A missing anchor compares unequal to "scheduled" and so reads as the deadline.
    pair("Repeat from", recurAnchor == "scheduled" ? "Start" : "Deadline");
  }
  if (deferred) lines.emplace_back("Someday");
  for (const Link& link : links) {
    std::vector<std::string> parts;
    if (!link.label.empty()) parts.push_back(link.label);
    if (!link.url.empty()) parts.push_back(link.url);
    // A link with neither label nor url leaves this line empty, and the loop below drops it.
    lines.emplace_back();
    joinAppend(lines.back(), parts, kSeparator);
  }

  std::string out;
  for (const std::string& line : lines) {
    // Drops empty entries, not empty lines inside one, so blank lines within the notes survive.
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

OrderedJson EditorDraft::toJson() const {
  OrderedJson out = OrderedJson::object();
  // Missing optional fields are left out instead of written as null. Members keep the order of
  // these assignments because `ordered_json` preserves insertion order.
  if (revision) out["revision"] = *revision;
  out["title"] = title;
  out["notes"] = notes;
  out["state"] = state;
  out["priority"] = priority;
  if (destination) out["destination"] = *destination;
  out["scheduled"] = scheduled;
  out["deadline"] = deadline;
  out["recurrence"] = recurrence;
  if (recurAnchor) out["recurAnchor"] = *recurAnchor;
  out["lead"] = lead;
  out["deferred"] = deferred;
  out["applyHostContext"] = applyHostContext;
  out["tags"] = labelsJson(tags);
  out["contexts"] = labelsJson(contexts);
  OrderedJson linkList = OrderedJson::array();
  for (const Link& link : links) {
    // A list of pairs that each begin with a string makes the library build an object, not an
    // array.
    linkList.push_back(
        {{"id", uuidText(link.id)}, {"url", link.url}, {"label", link.label}});
  }
  out["links"] = std::move(linkList);
  // A checklist that is present but empty is written as [], distinct from a missing one.
  if (checklist) {
    OrderedJson items = OrderedJson::array();
    for (const engine::ChecklistItem& item : *checklist) {
      items.push_back(item.toJson());
    }
    out["checklist"] = std::move(items);
  }
  if (format) out["format"] = *format;
  return out;
}

EditorDraft EditorDraft::fromJson(const Json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  EditorDraft draft;
  draft.revision = core::optional<std::string>(value, "revision");
  draft.title = core::required<std::string>(value, "title");
  draft.notes = core::required<std::string>(value, "notes");
  draft.state = core::required<std::string>(value, "state");
  draft.priority = core::required<std::string>(value, "priority");
  draft.destination = core::optional<std::string>(value, "destination");
  draft.scheduled = core::required<std::string>(value, "scheduled");
  draft.deadline = core::required<std::string>(value, "deadline");
  draft.recurrence = core::required<std::string>(value, "recurrence");
  draft.recurAnchor = core::optional<std::string>(value, "recurAnchor");
  draft.lead = core::required<std::string>(value, "lead");
  draft.deferred = core::required<bool>(value, "deferred");
  draft.applyHostContext = core::required<bool>(value, "applyHostContext");
  draft.tags = core::required<Labels>(value, "tags");
  draft.contexts = core::required<Labels>(value, "contexts");
  draft.links = core::required<std::vector<Link>>(value, "links");
  draft.checklist =
      core::optional<std::vector<engine::ChecklistItem>>(value, "checklist");
  // Kept as read and not compared with `kFormat`, so a draft stored without a format still loads
  // and is written back without one.
  draft.format = core::optional<std::int64_t>(value, "format");
  return draft;
}

std::optional<std::string> captureLine(const engine::Item& item) {
  if (!item.created || item.body.empty()) return std::nullopt;
  // Only the first body line is tested, and it must match exactly, including the brackets and the
  // final period. A line with another creation value stays in the notes.
  if (item.body.front() != "Captured [" + *item.created + "].") {
    return std::nullopt;
  }
  return item.body.front();
}

std::string dateText(const std::optional<std::string>& date,
                     const core::Boxed<engine::ClockTime>& time) {
  // A time without a date is dropped. With every part present the text looks like "2030-10-27
  // 02:30 Europe/Paris fold=later".
  if (!date) return {};
  std::string out = *date;
  if (!time) return out;
  out += ' ';
  out += time->local;
  if (time->timezone) {
    out += ' ';
    out += *time->timezone;
  }
  // The default fold of 0 adds nothing, so the suffix appears only for the later of two repeated
  // times.
  if (time->fold == 1) out += " fold=later";
  return out;
}

}  // namespace orvanta::editor
