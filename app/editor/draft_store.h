#pragma once

#include <QString>
#include <optional>
#include <string_view>

#include "core/defaults.h"
#include "editor/editor_draft.h"

namespace orvanta::editor {

// The user-defaults key of a draft slot: "Orvanta.editor.v1." + the library
// namespace + "." + the identity of the editor it belongs to.
[[nodiscard]] QString draftKey(const QString& libraryNamespace,
                               std::string_view identity);

// The identities of the editors that keep drafts.
namespace draft_identity {
// The editor of an existing task: its id.
[[nodiscard]] QString task(std::string_view id);
// A new task's editor: "new." + the parent (or "inbox") + "." + the state
// (or "automatic").
[[nodiscard]] QString newTask(const std::optional<std::string>& parent,
                              const std::optional<std::string>& state);
// The new-task path that carries the list's quick-add text along:
// "new." + the parent (or "inbox") + ".capture." + the route.
[[nodiscard]] QString capture(const std::optional<std::string>& parent,
                              std::string_view route);
// The global quick-entry panel.
inline constexpr char kQuickEntry[] = "new.inbox.quickEntry";
}  // namespace draft_identity

// One draft slot in the user defaults: the draft as the bytes of its compact
// JSON under `key`, and the file-under picker's search text under
// `key` + ".destinationQuery". Failures are silent: what cannot be read is
// no draft, what cannot be written leaves the stored value. Main thread;
// `defaults` must outlive the store.
class EditorDraftStore {
 public:
  EditorDraftStore(QString key, core::Defaults& defaults)
      : key_(std::move(key)), defaults_(defaults) {}

  [[nodiscard]] const QString& key() const { return key_; }

  // The stored draft, or none. A draft of old versions (without a format)
  // comes with its "- [ ] " and "- [x] " note lines moved to the end of its
  // checklist and format 2; it is not written back.
  [[nodiscard]] std::optional<EditorDraft> load() const;
  // Stores the draft in place of the slot's value.
  void save(const EditorDraft& draft);
  // Removes the slot's draft; the picker text stays.
  void save(std::nullopt_t);

  // The picker text; empty when none is stored.
  [[nodiscard]] QString destinationQuery() const;
  // Stores `text` as it is; an empty text removes it.
  void setDestinationQuery(const QString& text);

 private:
  [[nodiscard]] QString queryKey() const {
    return key_ + QStringLiteral(".destinationQuery");
  }

  QString key_;
  core::Defaults& defaults_;
};

}  // namespace orvanta::editor
