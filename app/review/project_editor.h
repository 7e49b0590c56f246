#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/defaults.h"
#include "core/sheet_draft.h"
#include "engine/outline.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

// The project and area editor without its view: the name typed for a new
// project, a new area, a new project in an area, or a project or area
// renamed, kept as a draft in the defaults until it is saved or cancelled,
// and saved with one engine write. Main thread only.
namespace orvanta::review {

using TitleDraftState = core::SheetDraftState<std::string>;

// The revision mark of a draft taken over from the older plain-text form.
inline constexpr char kLegacyDraftRevision[] = "legacy-draft";

// The editor's load of the draft under `key`, against the name the sheet
// starts from (`reference`): a stored draft whose value differs from it is
// restored, stale when its base differs or it carries a revision mark; an
// older plain text that differs becomes {text, reference, "legacy-draft"},
// restored and stale. Anything else removes the key and starts fresh.
[[nodiscard]] TitleDraftState loadProjectDraft(const QString& key,
                                               const std::string& reference,
                                               core::Defaults& defaults);

class ProjectEditorModel : public QObject {
  Q_OBJECT

 public:
  // What the sheet edits.
  struct Subject {
    std::optional<engine::Folder> folder;  // renamed; none when creating
    bool area = false;                     // creates an area
    std::optional<std::string> inArea;     // creates a project in this area
  };
  [[nodiscard]] static Subject subjectOf(const workspace::sheet::Project& p) {
    return {p.project, false, std::nullopt};
  }
  [[nodiscard]] static Subject subjectOf(
      const workspace::sheet::ProjectInArea& p) {
    return {std::nullopt, false, p.areaId};
  }
  [[nodiscard]] static Subject subjectOf(const workspace::sheet::Area&) {
    return {std::nullopt, true, std::nullopt};
  }

  // `dismiss` closes the sheet. The workspace must outlive the model.
  ProjectEditorModel(workspace::Workspace& workspace, Subject subject,
                     std::function<void()> dismiss, QObject* parent = nullptr);

  [[nodiscard]] bool renaming() const { return subject_.folder.has_value(); }
  // "Area" or "Project".
  [[nodiscard]] std::string kindLabel() const;
  // The title of the area a new project goes into; none when not found.
  [[nodiscard]] std::optional<std::string> areaTitle() const;
  // "" when creating; the renamed section's title in the snapshot, none
  // when it was removed elsewhere.
  [[nodiscard]] std::optional<std::string> currentTitle() const;
  // namespace + ".project." + the id, "new-area", "new-in-<area>" or "new".
  [[nodiscard]] QString draftKey() const;
  // "New Project in Home", "Rename Area"...
  [[nodiscard]] std::string header() const;
  [[nodiscard]] QString headerSymbol() const;
  // The name field's prompt: kind label + " name".
  [[nodiscard]] std::string prompt() const;
  // "Rename", "Create Project", "Create Area".
  [[nodiscard]] std::string confirmTitle() const;
  // The notice's detail while stale.
  [[nodiscard]] std::string staleDetail() const;
  // The draft's value without white space at either end.
  [[nodiscard]] std::string name() const;
  // Whether the confirming button acts.
  [[nodiscard]] bool canSave() const;

  [[nodiscard]] const TitleDraftState& state() const { return state_; }
  [[nodiscard]] const std::string& value() const { return state_.draft.value; }
  // The store revision the sheet works on.
  [[nodiscard]] const std::optional<std::string>& revision() const {
    return revision_;
  }
  [[nodiscard]] const std::optional<std::string>& error() const {
    return error_;
  }

  // When the sheet comes on screen: the revision read, the draft loaded
  // (nothing stored), focus asked for.
  void appear();
  // The name typed: the draft stored, or removed once it is back at its
  // base.
  void setValue(std::string value);
  void keepDraft();
  void useCurrent();
  // Removes the draft and closes the sheet.
  void cancel();
  // Sends the create or rename through Workspace::send when canSave(); the
  // write goes on when the sheet goes first. A success removes the draft,
  // shows the saved list (when the reply names it) and closes the sheet; a
  // failure becomes error() and keeps the draft.
  void save();

 signals:
  // Any state of the sheet, the snapshot or the busy flag changed.
  void changed();
  void focusRequested();

 private:
  struct Write;
  // The write of save(), on the workspace: `live` may go meanwhile.
  static QCoro::Task<> runWrite(ProjectEditorModel* live,
                                workspace::Workspace& workspace, Write write);
  void setDraft(core::SheetDraft<std::string> draft);
  void setError(std::optional<std::string> error);
  [[nodiscard]] std::optional<std::string> storeRevision() const;

  workspace::Workspace& workspace_;
  Subject subject_;
  std::function<void()> dismiss_;
  TitleDraftState state_;
  std::optional<std::string> revision_;
  std::optional<std::string> error_;
};

}  // namespace orvanta::review
