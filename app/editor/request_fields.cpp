/*
 * Builds the JSON body of a save request by comparing the draft with a baseline draft made from
 * the original item, or from null for a new task. The draft must be current before anything is
 * compared. Plain fields are settled first without suspending; after them each changed date goes
 * through the resolver, and the coroutine waits for one answer before it asks for the next. An
 * exception abandons the whole object, so the caller gets a complete body or none.
 */
#include "editor/request_fields.h"

#include <utility>
#include <vector>

#include "core/text.h"
#include "engine/checklist_forms.h"

namespace orvanta::editor {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string trimmed(std::string_view text) {
  return std::string(core::trimmedWhitespace(text));
}

OrderedJson textOrNull(const std::string& text) {
  return text.empty() ? OrderedJson(nullptr) : OrderedJson(text);
}

// An anchor counts only while the draft repeats. When the recurrence is emptied, a baseline anchor
// therefore goes out as null even if the draft still holds it.
std::optional<std::string> effectiveAnchor(const EditorDraft& draft) {
  return draft.repeats() ? draft.recurAnchor : std::nullopt;
}

// A link whose requestObject gives nothing is left out, so adding one does not make the list
// differ from the baseline.
std::vector<OrderedJson> linkObjects(
    const std::vector<EditorDraft::Link>& links) {
  std::vector<OrderedJson> out;
  out.reserve(links.size());
  for (const EditorDraft::Link& link : links) {
    if (std::optional<OrderedJson> object = link.requestObject()) {
      out.push_back(std::move(*object));
    }
  }
  return out;
}

// An absent checklist compares equal to one with no items left, so neither counts as a change from
// the other.
std::vector<engine::ChecklistItem> nonBlank(
    const std::optional<std::vector<engine::ChecklistItem>>& checklist) {
  if (!checklist) return {};
  return engine::withoutBlankItems(*checklist);
}

}  // namespace

QCoro::Task<OrderedJson> requestFields(EditorDraft draft,
                                       std::optional<engine::Item> original,
                                       DateResolver resolver) {
  // Points into the coroutine's own copy of the item, so it stays valid across the co_await below.
  // Null means a new task.
  const engine::Item* task = original ? &*original : nullptr;
  if (!draft.isCurrent(task, task)) {
    throw EditorInputError(QStringLiteral(
        "This draft belongs to an earlier version of the task."));
  }
  const EditorDraft baseline = EditorDraft::fromItem(task);
  OrderedJson fields = OrderedJson::object();

  if (draft.title != baseline.title) fields["title"] = trimmed(draft.title);
  // The capture line is not in the notes, so it is put back in front. Capture line "A" with notes
  // "B" gives "A\nB"; emptied notes leave "A"; with neither the body is an empty string, not null.
  if (draft.notes != baseline.notes) {
    std::string body = task ? captureLine(*task).value_or(std::string()) : "";
    if (!draft.notes.empty()) {
      if (!body.empty()) body += '\n';
      body += draft.notes;
    }
    fields["body"] = std::move(body);
  }
  // An emptied state is not sent, unlike the text fields below, which are cleared with null.
  if (draft.state != baseline.state && !draft.state.empty()) {
    fields["state"] = draft.state;
  }
  if (draft.deferred != baseline.deferred) fields["deferred"] = draft.deferred;
  if (task == nullptr && !draft.applyHostContext) {
    fields["apply_host_context"] = false;
  }
  if (draft.destination != baseline.destination) {
    fields["parent_id"] = draft.destination ? OrderedJson(*draft.destination)
                                            : OrderedJson(nullptr);
  }
  // Only the typed side is trimmed. Against a baseline of "2w", typing " 2w " sends nothing and
  // typing only spaces sends null.
  const auto text = [&](const char* key, const std::string& value,
                        const std::string& before) {
    const std::string typed = trimmed(value);
    if (typed != before) fields[key] = textOrNull(typed);
  };
  text("priority", draft.priority, baseline.priority);
  text("recurrence", draft.recurrence, baseline.recurrence);
  text("lead", draft.lead, baseline.lead);
  const std::optional<std::string> anchor = effectiveAnchor(draft);
  if (anchor != effectiveAnchor(baseline)) {
    fields["recur_anchor"] =
        anchor ? OrderedJson(*anchor) : OrderedJson(nullptr);
  }
  // An emptied list goes out as an empty array, not as null.
  const auto labels = [&](const char* key, const EditorDraft::Labels& value,
                          const EditorDraft::Labels& before, bool contexts) {
    std::vector<std::string> values = value.values(contexts);
    if (values != before.tokens) fields[key] = std::move(values);
  };
  labels("contexts", draft.contexts, baseline.contexts, true);
  labels("tags", draft.tags, baseline.tags, false);
  const std::vector<engine::ChecklistItem> checklist =
      nonBlank(draft.checklist);
  if (checklist != nonBlank(baseline.checklist)) {
    fields["checklist"] = engine::jsonObjects(checklist);
  }
  std::vector<OrderedJson> links = linkObjects(draft.links);
  // The comparison must come before the loop, which moves the objects out of links.
  if (links != linkObjects(baseline.links)) {
    OrderedJson list = OrderedJson::array();
    for (OrderedJson& link : links) list.push_back(std::move(link));
    fields[task ? "formal_links" : "links"] = std::move(list);
  }

  struct DateField {
    const char* key;
    const char* timeKey;
    const char* label;
    const std::string* typed;
    const std::string* before;
  };
  const DateField dates[] = {
      {"scheduled", "scheduled_time", "Start", &draft.scheduled,
       &baseline.scheduled},
      {"deadline", "deadline_time", "Deadline", &draft.deadline,
       &baseline.deadline},
  };
  for (const DateField& date : dates) {
    std::string typed = trimmed(*date.typed);
    if (typed == *date.before) continue;
    // Clearing a date sends null for the date key alone and asks the resolver nothing.
    if (typed.empty()) {
      fields[date.key] = nullptr;
      continue;
    }
    const EditorDate answer = co_await resolver(std::move(typed));
    if (!answer.date) {
      throw EditorInputError(QString::fromUtf8(date.label) +
                             QStringLiteral(": ") +
                             QString::fromStdString(answer.error.value_or(
                                 std::string("Try a different date."))));
    }
    fields[date.key] = *answer.date;
    if (answer.time) {
      OrderedJson time = {{"local", answer.time->local},
                          {"fold", answer.time->fold}};
      if (answer.time->timezone) time["timezone"] = *answer.time->timezone;
      fields[date.timeKey] = std::move(time);
    } else if (task != nullptr) {
      // An existing task may hold a time from its earlier date, so a new date without one clears
      // it. A new task has none to clear.
      fields[date.timeKey] = nullptr;
    }
  }
  co_return fields;
}

}  // namespace orvanta::editor
