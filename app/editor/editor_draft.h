#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/boxed.h"
#include "core/errors.h"
#include "engine/checklist_item.h"
#include "engine/item.h"

// The editable form of one task while an editor or a quick-entry surface is
// open. Dates, repeat rule and lead time stay as typed: the engine reads them
// only when the task is saved. Plain values, main thread; nothing here does
// I/O or fails unless it says so.
namespace orvanta::editor {

// The engine's reading of a typed date. Every member may be missing.
struct EditorDate {
  struct Time {
    std::string local;                    // "HH:MM"
    std::optional<std::string> timezone;  // none: a floating time
    std::int64_t fold = 0;  // 1: the later of two repeated local times

    // "local" and "fold" required. Throws core::DecodingError.
    [[nodiscard]] static Time fromJson(const nlohmann::json& value);
    friend bool operator==(const Time&, const Time&) = default;
  };

  std::optional<std::string> date;  // "YYYY-MM-DD"
  std::optional<Time> time;
  std::optional<std::string> human;
  std::optional<std::string> error;  // why the text is no date

  // An object whose members, when present and not null, are of their kind.
  // Throws core::DecodingError.
  [[nodiscard]] static EditorDate fromJson(const nlohmann::json& value);
  friend bool operator==(const EditorDate&, const EditorDate&) = default;
};

// Input the editor refuses; its message is shown as it is.
class EditorInputError : public core::Error {
 public:
  explicit EditorInputError(QString message);

  [[nodiscard]] const QString& message() const { return message_; }

 private:
  QString message_;
};

struct EditorDraft {
  // One of the task's own links. `id` names the row in the editor only and
  // takes no part in equality.
  struct Link {
    QUuid id;
    std::string url;
    std::string label;  // empty when none

    // {"url", "label" only when not empty}, both trimmed; none when both
    // are blank.
    [[nodiscard]] std::optional<nlohmann::ordered_json> requestObject() const;

    // The stored form {"id", "url", "label"}, all required; the id in its
    // 36-character form. Throws core::DecodingError.
    [[nodiscard]] static Link fromJson(const nlohmann::json& value);

    friend bool operator==(const Link& a, const Link& b) {
      return a.url == b.url && a.label == b.label;
    }
  };

  // The chips of a label field and the text still being typed in it.
  struct Labels {
    std::vector<std::string> tokens;
    std::string input;  // may hold several comma-separated entries

    // The tokens, then each comma-separated piece of the input, trimmed,
    // given a leading "@" in the context field, unless empty or already
    // listed.
    [[nodiscard]] std::vector<std::string> values(bool contexts) const;

    // The stored form {"tokens", "input"}, both required. Throws
    // core::DecodingError.
    [[nodiscard]] static Labels fromJson(const nlohmann::json& value);

    friend bool operator==(const Labels&, const Labels&) = default;
  };

  std::optional<std::string> revision;  // none for a new task
  std::string title;
  std::string notes;  // never holds the task's capture line
  std::string state;  // empty leaves it to the engine
  std::string priority;
  std::optional<std::string> destination;  // the parent; none: the Inbox
  std::string scheduled;  // date, time, zone and "fold=later" as typed
  std::string deadline;
  std::string recurrence;
  std::optional<std::string> recurAnchor;  // "scheduled"; none: the deadline
  std::string lead;
  bool deferred = false;
  bool applyHostContext = true;
  Labels tags;
  Labels contexts;
  std::vector<Link> links;
  std::optional<std::vector<engine::ChecklistItem>> checklist;
  std::optional<std::int64_t> format;  // 2; none in drafts of old versions

  static constexpr std::int64_t kFormat = 2;

  // The draft of `item`, or with none the empty draft of a new task filed
  // under `destination` in `state`. Each link gets a fresh id.
  [[nodiscard]] static EditorDraft fromItem(
      const engine::Item* item,
      std::optional<std::string> destination = std::nullopt,
      std::optional<std::string> state = std::nullopt);

  // The repeat text, trimmed and lowercased, is neither empty nor one of
  // the words that clear a repeat ("off", "none", "never", ...).
  [[nodiscard]] bool repeats() const;
  // Start and deadline are both filled in and the task repeats: only then
  // does the choice of recurAnchor matter.
  [[nodiscard]] bool anchorApplies() const;

  // Whether the draft still belongs to the task it was made from: for a new
  // task (no original) when it has no revision, else when `current` is the
  // same task, neither is archived and both carry the draft's revision.
  [[nodiscard]] bool isCurrent(const engine::Item* original,
                               const engine::Item* current) const;

  // The draft as plain text for the clipboard, one item per line, empty
  // lines dropped; the destination is named by `destinationTitle`, or by its
  // id without one.
  [[nodiscard]] std::string plainText(
      const std::optional<std::string>& destinationTitle = std::nullopt) const;

  // The stored form: every field under its own name, the optional ones left
  // out when missing; link ids in their 36-character form.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // Reads the stored form strictly: a missing required member or one of the
  // wrong kind fails; unknown members are ignored. Throws
  // core::DecodingError.
  [[nodiscard]] static EditorDraft fromJson(const nlohmann::json& value);

  friend bool operator==(const EditorDraft&, const EditorDraft&) = default;
};

// The task's first note line when it is the engine's "Captured [<created>]."
// line, else none.
[[nodiscard]] std::optional<std::string> captureLine(const engine::Item& item);

// The editor text of a stored date: the day key, then the local time, its
// zone and "fold=later" (for fold 1) when there is a time, joined with
// spaces; empty without a date.
[[nodiscard]] std::string dateText(const std::optional<std::string>& date,
                                   const core::Boxed<engine::ClockTime>& time);

}  // namespace orvanta::editor
