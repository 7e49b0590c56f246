#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

#include "core/async.h"
#include "core/defaults.h"
#include "editor/draft_store.h"
#include "editor/editor_draft.h"
#include "workspace/workspace.h"

namespace orvanta::system {

// Where the quick-entry panel puts a task, in menu order.
enum class QuickEntryPlace { kInbox, kToday, kTomorrow };

inline constexpr std::array<QuickEntryPlace, 3> kQuickEntryPlaces = {
    QuickEntryPlace::kInbox, QuickEntryPlace::kToday,
    QuickEntryPlace::kTomorrow};

// The draft's start-date text: "", "today", "tomorrow".
[[nodiscard]] std::string_view placeValue(QuickEntryPlace place);
// "Inbox", "Today", "Tomorrow".
[[nodiscard]] QString placeTitle(QuickEntryPlace place);
// The menu symbol: "tray.fill", "sun.max.fill", "sunrise.fill".
[[nodiscard]] std::string_view placeSymbol(QuickEntryPlace place);
// "today" and "tomorrow" give their places, anything else the Inbox.
[[nodiscard]] QuickEntryPlace quickEntryPlace(std::string_view value);

// The quick-entry panel without its window: the title and place as typed,
// kept as a draft in the defaults under
// "Orvanta.editor.v1.<namespace>.new.inbox.quickEntry" on every change, the
// save through the workspace, the last failure and the controls' state.
// Main thread; `defaults` must outlive the model. The workspace may go
// first: the model then saves nothing.
class QuickEntryPanelModel : public QObject {
  Q_OBJECT

 public:
  // Loads the stored draft (an unreadable one is none).
  QuickEntryPanelModel(workspace::Workspace& workspace,
                       core::Defaults& defaults, QObject* parent = nullptr);

  [[nodiscard]] const QString& title() const { return title_; }
  [[nodiscard]] QuickEntryPlace place() const { return place_; }
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  [[nodiscard]] const QString& draftKey() const { return store_.key(); }

  // The title field and the place menu take input.
  [[nodiscard]] bool fieldsEnabled() const { return !saving_; }
  // Not saving, and the title is not blank.
  [[nodiscard]] bool addEnabled() const;
  // "Adding…" while saving, else "Add".
  [[nodiscard]] QString addTitle() const;

  // The title or place as the user left it: stores the draft and clears the
  // problem. Ignored while saving.
  void setTitle(const QString& title);
  void setPlace(QuickEntryPlace place);

  // Saves the draft as a new task, unless Add is disabled or the workspace
  // is gone: the request fields through the workspace's date parser, then
  // saveTask. Success empties the model (title, Inbox, no draft) and emits
  // saved(); a failure keeps the draft and sets the problem.
  void submit();

  // The draft the model would store now.
  [[nodiscard]] editor::EditorDraft draft() const;

 signals:
  // saving, and with it the enabled state and Add's title, changed; or the
  // title's blankness did.
  void controlsChanged();
  void problemChanged();
  // A save succeeded; the model is empty again.
  void saved();

 private:
  [[nodiscard]] QCoro::Task<> save(editor::EditorDraft draft,
                                   core::CancelToken token);
  void storeDraft();
  void setProblem(std::optional<QString> problem);
  void setSaving(bool saving);

  QPointer<workspace::Workspace> workspace_;
  editor::EditorDraftStore store_;
  QString title_;
  QuickEntryPlace place_ = QuickEntryPlace::kInbox;
  bool saving_ = false;
  std::optional<QString> problem_;
};

}  // namespace orvanta::system
