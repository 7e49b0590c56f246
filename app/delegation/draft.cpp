/*
 * Turns a delegation draft into JSON and back, and words the sentences that describe a delegation
 * to the user. Reading accepts two stored forms and maps the earlier one onto the present fields,
 * while writing produces the present form only. The subject line comes from the task or from the
 * proposals' titles, shortened by displayed characters; the effect text is put together from the
 * target, the number of proposals and the keep-state choice, and shares its queue wording with
 * queuePhrase. Apart from saving, nothing here changes state outside the call.
 */
#include "delegation/draft.h"

#include "core/characters.h"
#include "core/json.h"
#include "delegation/agent_names.h"

namespace orvanta::delegation {
namespace {

// A title of 41 characters shows 38 and "…", 39 in all, so a cut title is never longer than one
// shown whole.
constexpr std::size_t kShownTitleCharacters = 40;
constexpr std::size_t kCutTitleCharacters = 38;

std::string text(const nlohmann::json& json, const char* key) {
  return core::optional<std::string>(json, key).value_or(std::string());
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// A proposal's title as the subject quotes it: cut when long, then in
// curly quotes.
std::string quotedTitle(const std::string& title) {
  // A character takes at least one byte: a title that short is whole.
  if (title.size() <= kShownTitleCharacters ||
      core::characterCount(title) <= kShownTitleCharacters) {
    return "“" + title + "”";
  }
  // Cut by characters and not bytes, so a letter with a combining accent stays in one piece. The
  // view below points into this string, which must outlive it.
  const std::string cut = core::leadingCharacters(title, kCutTitleCharacters);
  std::string_view kept = cut;
  while (!kept.empty() && isSpaceOrTab(kept.back())) kept.remove_suffix(1);
  while (!kept.empty() && isSpaceOrTab(kept.front())) kept.remove_prefix(1);
  return "“" + std::string(kept) + "…”";
}

}  // namespace

nlohmann::ordered_json DelegateDraft::toJson() const {
  return {{"to", to},     {"other", other},         {"mode", mode},
          {"note", note}, {"reference", reference}, {"keepState", keepState}};
}

DelegateDraft DelegateDraft::fromJson(const nlohmann::json& json) {
  // Each read throws DecodingError for a value that is not an object.
  DelegateDraft draft;
  // The presence of "to" selects the present form, even when its text is empty; "agent" and
  // "person" are then not looked at.
  if (const auto to = core::optional<std::string>(json, "to")) {
    draft.to = *to;
    draft.other = text(json, "other");
  } else if (core::optional<bool>(json, "agent").value_or(false)) {
    draft.to = "pool";
  } else {
    draft.other = text(json, "person");
  }
  draft.mode = text(json, "mode");
  draft.note = text(json, "note");
  draft.reference = text(json, "reference");
  draft.keepState = core::optional<bool>(json, "keepState").value_or(false);
  return draft;
}

void saveDelegateDraft(const QString& key, core::Defaults& store,
                       const core::SheetDraft<DelegateDraft>& draft) {
  core::saveSheetDraft(key, store, draft);
}

std::string delegationSubject(const engine::Item* task,
                              const std::vector<engine::Item>* proposals) {
  if (task != nullptr) return task->title;
  if (proposals == nullptr || proposals->empty()) return {};
  const std::size_t count = proposals->size();
  const std::string first = quotedTitle((*proposals)[0].title);
  if (count == 1) return first;
  const std::string head = std::to_string(count) + " proposals: " + first;
  const std::string second = quotedTitle((*proposals)[1].title);
  if (count == 2) return head + " and " + second;
  // Counts 0, 1 and 2 have returned above, so the subtraction cannot wrap; five proposals end in
  // "and 3 more".
  return head + ", " + second + " and " + std::to_string(count - 2) + " more";
}

std::string queuePhrase(const DelegateTo& target) {
  if (std::holds_alternative<PoolTarget>(target)) {
    return "the agent queue until an agent claims";
  }
  if (const auto* agent = std::get_if<AgentTarget>(&target)) {
    const std::string name = agentDisplayName(agent->name);
    return name + "’s queue until " + name + " claims";
  }
  return {};
}

std::string delegationEffect(const std::optional<DelegateTo>& target,
                             const std::vector<engine::Item>* proposals,
                             bool keepState) {
  // Must stay first: the code below dereferences the optional without another check.
  if (!target) return "Choose who takes it.";
  const auto* person = std::get_if<PersonTarget>(&*target);
  if (proposals == nullptr) {
    if (person != nullptr) {
      return "This records who has the task. No email is sent.";
    }
    if (const auto* agent = std::get_if<AgentTarget>(&*target)) {
      const std::string name = agentDisplayName(agent->name);
      return "Reserved for " + name + ": only " + name + " can claim it.";
    }
    return "An available task may be claimed by a connected agent.";
  }
  const std::size_t count = proposals->size();
  const bool one = count == 1;
  std::string effect = one          ? "This task leaves For Review and "
                       : count == 2 ? "Both tasks leave For Review and "
                                    : "These " + std::to_string(count) +
                                          " tasks leave For Review and ";
  // Only a person's text depends on keepState; for an agent or the pool the flag changes nothing
  // in the wording.
  if (person != nullptr) {
    if (keepState) {
      effect +=
          one ? "goes to To Do, delegated to " : "go to To Do, delegated to ";
    } else {
      effect += one ? "waits in Waiting for " : "wait in Waiting for ";
    }
    effect += person->address + ". No email is sent.";
  } else {
    effect += one ? "waits in " : "wait in ";
    // The phrase is never empty here, because a person, the one target without a queue, took the
    // other branch. For Claude and one proposal the sentence ends "until Claude claims it."
    effect += queuePhrase(*target) + (one ? " it." : " them.");
  }
  return effect + " Saved as one undo step.";
}

}  // namespace orvanta::delegation
