/*
 * Models who can take a task, an agent, a person or the pool, and turns that choice into lists,
 * labels and a request body. Targets come from the library snapshot, from a task's current
 * delegation or from typed text, and targetKey decides when two of them are the same choice. The
 * entries gathered by targetChoices feed the ordering, the default modes and the recent intents,
 * so their order and their first-entry-wins rule carry through all of these. An intent is checked
 * by intentProblem and written out by requestBody, which does no checking itself. The functions
 * keep no state between calls.
 */
#include "delegation/targets.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QChar>
#include <QList>
#include <QString>
#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "core/characters.h"
#include "delegation/agent_names.h"
#include "engine/backend_error.h"

namespace orvanta::delegation {
namespace {

// The mode an agent gets when no other is chosen. For the pool it counts as no mode at all.
constexpr std::string_view kOpen = "open";
constexpr std::size_t kMaxNoteCharacters = 2000;
constexpr std::size_t kMaxAddressScalars = 200;

std::string quoted(std::string_view text) {
  return "“" + std::string(text) + "”";
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

const DelegateTo& pool() {
  static const DelegateTo kPool{std::in_place_type<PoolTarget>};
  return kPool;
}

// A set mode other than "open".
bool isRealMode(const std::optional<std::string>& mode) {
  return mode && *mode != kOpen;
}

// The text without Unicode white space and line breaks at both ends.
std::string trimmedWhitespace(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()))
      .trimmed()
      .toStdString();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // Without a further separator `at` is npos and the length is larger than what is left, so
    // substr takes the rest. Empty pieces are kept: "a@" gives "a" and "", which lets the address
    // check notice them.
    pieces.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// The base text of a label: the pool's, the address or the agent's name.
std::string baseLabel(const DelegateTo& to) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, AgentTarget>) {
          return agentDisplayName(t.name);
        } else if constexpr (std::is_same_v<T, PersonTarget>) {
          return t.address;
        } else {
          return "Any agent";
        }
      },
      to);
}

// The mode of the first entry that is the same choice as `target`.
const std::optional<std::string>* rememberedMode(
    const DelegateTo& target,
    const std::vector<DelegateTargets::Entry>& entries) {
  // Null means there is no such entry, while a pointer to an empty optional means an entry without
  // a mode. The pointer leads into `entries` and is valid only as long as they are.
  const std::string key = targetKey(target);
  for (const auto& entry : entries) {
    if (targetKey(entry.to) == key) return &entry.mode;
  }
  return nullptr;
}

}  // namespace

// The identity used wherever targets are matched or deduplicated. The prefixes keep an agent apart
// from a person with the same text, and "pool" has no colon, so it cannot equal either kind.
std::string targetKey(const DelegateTo& to) {
  if (const auto* agent = std::get_if<AgentTarget>(&to)) {
    return "agent:" + asciiLowercasedBytes(agent->name);
  }
  if (const auto* person = std::get_if<PersonTarget>(&to)) {
    std::string key = "person:";
    // The root locale makes the key independent of the user's language; Turkish rules, for
    // instance, would lower "I" differently. toUTF8String appends, so the prefix stays.
    icu::UnicodeString::fromUTF8(person->address)
        .toLower(icu::Locale::getRoot())
        .toUTF8String(key);
    return key;
  }
  return "pool";
}

std::optional<DelegateTo> currentTarget(const engine::Item& task) {
  if (!task.delegation) return std::nullopt;
  const engine::Delegation& d = *task.delegation;
  // A "human" delegation without an assignee gives no target. Any other kind is taken as an agent
  // one, where a missing name means the pool.
  if (d.kind == "human") {
    if (!d.assignee) return std::nullopt;
    return PersonTarget{*d.assignee};
  }
  if (d.agent) return AgentTarget{*d.agent};
  return PoolTarget{};
}

// The order of the checks picks the message. An "@" settles that an address was meant, and the
// reserved words come before the name check, which would refuse "Pool" too but only with the
// general hint. The typed spelling is kept in the result; case is folded only in targetKey.
TypedTarget parseOtherTarget(std::string_view text) {
  const std::string_view trimmed = trimmedASCIIWhitespace(text);
  if (trimmed.empty()) return {{}, "Type an agent name or an email address."};
  if (trimmed.find('@') != std::string_view::npos) {
    if (isEmailAddress(trimmed)) {
      return {PersonTarget{std::string(trimmed)}, {}};
    }
    return {
        {},
        quoted(trimmed) + " is not an email address. An agent name has no @."};
  }
  if (reservedAgentNames().contains(asciiLowercasedBytes(trimmed))) {
    return {{},
            quoted(trimmed) + " is reserved. Choose Any agent for the pool."};
  }
  if (isValidAgentName(trimmed)) return {AgentTarget{std::string(trimmed)}, {}};
  return {{},
          "An agent name starts with a letter and uses letters, digits, “.”, "
          "“_” or “-” (at most 64)."};
}

// Gives none for blank text and for unusable text alike; the message that tells them apart comes
// from parseOtherTarget.
std::optional<DelegateTo> otherTarget(std::string_view text) {
  if (trimmedWhitespace(text).empty()) return std::nullopt;
  return parseOtherTarget(text).target;
}

bool isEmailAddress(std::string_view text) {
  // Decoded to code points so that the limit of 200 counts these, not bytes or UTF-16 units, and
  // the space test sees whole characters.
  const QList<uint> scalars =
      QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4();
  if (std::size_t(scalars.size()) > kMaxAddressScalars) return false;
  for (const uint c : scalars) {
    if (c < 0x20 || c == 0x7F || QChar::isSpace(c)) return false;
  }
  const std::vector<std::string_view> parts = split(text, '@');
  if (parts.size() != 2 || parts[0].empty()) return false;
  const std::vector<std::string_view> labels = split(parts[1], '.');
  return labels.size() >= 2 &&
         std::none_of(labels.begin(), labels.end(),
                      [](std::string_view label) { return label.empty(); });
}

std::vector<DelegateTargets::Entry> targetChoices(
    const engine::LibrarySnapshot& snapshot) {
  std::vector<DelegateTargets::Entry> entries;
  absl::flat_hash_set<std::string> seen;
  // The first entry for a key wins and keeps its mode; later ones are dropped. The key is computed
  // before `to` is moved away.
  const auto add = [&](DelegateTo to, const std::optional<std::string>& mode) {
    if (seen.insert(targetKey(to)).second) {
      entries.push_back({std::move(to), mode});
    }
  };
  for (const engine::DelegationTarget& target : snapshot.targets()) {
    if (target.kind == "human") {
      if (target.assignee && !target.assignee->empty()) {
        add(PersonTarget{*target.assignee}, target.mode);
      }
    } else if (target.agent && !target.agent->empty()) {
      add(AgentTarget{*target.agent}, target.mode);
    } else {
      add(PoolTarget{}, target.mode);
    }
  }
  // Added after the targets on purpose: these entries have no mode, and coming first they would
  // displace the same agent's entry that remembers one.
  for (const std::string& name : snapshot.agents()) {
    if (isValidAgentName(name)) add(AgentTarget{name}, std::nullopt);
  }
  return entries;
}

std::vector<DelegateTo> orderedTargets(
    const std::vector<DelegateTargets::Entry>& entries) {
  std::vector<DelegateTo> targets;
  targets.reserve(entries.size() + 1);
  for (const auto& entry : entries) {
    if (std::holds_alternative<AgentTarget>(entry.to)) {
      targets.push_back(entry.to);
    }
  }
  // Added here whether or not the entries contain the pool. Both loops skip a pool entry, so it
  // appears exactly once, between the agents and the people.
  targets.push_back(pool());
  for (const auto& entry : entries) {
    if (std::holds_alternative<PersonTarget>(entry.to)) {
      targets.push_back(entry.to);
    }
  }
  return targets;
}

std::vector<DelegateTo> chipTargets(
    const std::optional<DelegateTo>& current,
    const std::vector<DelegateTargets::Entry>& entries) {
  std::vector<DelegateTo> targets = orderedTargets(entries);
  if (!current) return targets;
  const std::string key = targetKey(*current);
  if (std::any_of(targets.begin(), targets.end(),
                  [&](const DelegateTo& t) { return targetKey(t) == key; })) {
    return targets;
  }
  if (std::holds_alternative<PersonTarget>(*current)) {
    targets.push_back(*current);
  } else {
    // Puts an unlisted agent last among the agents. The search always finds the pool, which
    // orderedTargets adds, and `current` is not the pool itself, or its key would have matched
    // above.
    targets.insert(std::find(targets.begin(), targets.end(), pool()), *current);
  }
  return targets;
}

std::optional<std::string> defaultMode(
    const DelegateTo& target, const std::vector<std::string>& modes,
    const std::vector<DelegateTargets::Entry>& entries) {
  const std::optional<std::string>* remembered =
      rememberedMode(target, entries);
  const bool listed =
      remembered != nullptr && *remembered && contains(modes, **remembered);
  if (std::holds_alternative<AgentTarget>(target)) {
    // Comparing an empty optional with "open" is false, so the dereference below is reached only
    // with a mode present. "open" is accepted for an agent without being in `modes`; any other
    // remembered mode that has left the list falls back to "open".
    if (listed || (remembered != nullptr && *remembered == kOpen)) {
      return **remembered;
    }
    return std::string(kOpen);
  }
  if (listed) return **remembered;
  // The pool cannot do without a mode, so it takes the first one offered. With no modes it gets
  // none, and intentProblem then refuses the intent.
  if (std::holds_alternative<PoolTarget>(target) && !modes.empty()) {
    return modes.front();
  }
  return std::nullopt;
}

std::vector<std::string> modeChoices(
    bool forPool, const std::vector<std::string>& modes,
    const std::optional<std::string>& current) {
  std::vector<std::string> choices;
  choices.reserve(modes.size() + 2);
  if (!forPool) choices.emplace_back(kOpen);
  for (const std::string& mode : modes) {
    // "open" is offered once, first.
    if (forPool || mode != kOpen) choices.push_back(mode);
  }
  // Keeps a current mode selectable after it has left the list. For an agent, modes "draft" and
  // "open" with the current mode "old" give "open", "draft", "old".
  if (current && !current->empty() && *current != kOpen &&
      !contains(modes, *current)) {
    choices.push_back(*current);
  }
  return choices;
}

std::optional<std::string> intentProblem(const DelegateIntent& intent) {
  if (std::holds_alternative<PoolTarget>(intent.to) &&
      !isRealMode(intent.mode)) {
    return "Choose a mode for Any agent.";
  }
  // A character takes at least one byte, so a short note needs no count.
  if (intent.note.size() > kMaxNoteCharacters &&
      core::characterCount(intent.note) > kMaxNoteCharacters) {
    return "Keep the briefing under 2000 characters.";
  }
  return std::nullopt;
}

// An absent key and a null differ here: null is written only when the caller asks to clear an
// earlier note or agent, otherwise the key is left out. An agent's body always names a mode, a
// person's leaves out "open", and the pool's carries whatever mode is set. A note of nothing but
// white space counts as no note.
nlohmann::ordered_json requestBody(const DelegateIntent& intent, bool clearNote,
                                   bool clearAgent) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (const auto* agent = std::get_if<AgentTarget>(&intent.to)) {
    body["kind"] = "agent";
    body["agent"] = agent->name;
    body["mode"] = intent.mode.value_or(std::string(kOpen));
  } else if (const auto* person = std::get_if<PersonTarget>(&intent.to)) {
    body["kind"] = "human";
    body["assignee"] = person->address;
    if (isRealMode(intent.mode)) body["mode"] = *intent.mode;
  } else {
    body["kind"] = "agent";
    if (clearAgent) body["agent"] = nullptr;
    if (intent.mode) body["mode"] = *intent.mode;
  }
  if (intent.keepState) body["keep_state"] = true;
  if (std::string note = trimmedWhitespace(intent.note); !note.empty()) {
    body["note"] = std::move(note);
  } else if (clearNote) {
    body["note"] = nullptr;
  }
  return body;
}

std::string targetLabel(const DelegateIntent& intent) {
  std::string label = baseLabel(intent.to);
  if (isRealMode(intent.mode)) {
    label += " · ";
    label += core::capitalizedWords(QString::fromStdString(*intent.mode))
                 .toStdString();
  }
  return label;
}

// Shows the mode as it is stored: the agent "claude" with "research" gives "Claude (research)".
std::string decisionTargetLabel(const DelegateIntent& intent) {
  std::string label = baseLabel(intent.to);
  if (isRealMode(intent.mode)) label += " (" + *intent.mode + ")";
  return label;
}

std::vector<DelegateIntent> recentIntents(const std::vector<std::string>& modes,
                                          std::size_t limit,
                                          const DelegateTargets& targets) {
  std::vector<DelegateIntent> intents;
  for (const auto& entry : targets.entries) {
    if (intents.size() >= limit) break;
    DelegateIntent intent{
        entry.to, defaultMode(entry.to, modes, targets.entries), {}, false};
    // An intent that fails the check does not count towards the limit. With no modes and a limit
    // of 2, the entries pool, Claude and a person give the last two.
    if (!intentProblem(intent)) intents.push_back(std::move(intent));
  }
  return intents;
}

// Accepts lower-case hexadecimal digits only, so "0a1b2c3d" passes and "0A1B2C3D" throws. Nothing
// is trimmed or converted; the result equals the input.
std::string checkTaskID(std::string_view text) {
  const bool valid =
      text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      });
  if (!valid) {
    throw engine::BackendError(
        QStringLiteral("Provide an eight-character task ID."), 0);
  }
  return std::string(text);
}

}  // namespace orvanta::delegation
