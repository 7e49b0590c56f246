#pragma once

#include <QWidget>
#include <functional>

#include "review/project_editor.h"
#include "ui/sheets/sheet_draft_notice.h"
#include "workspace/workspace.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

// The sheet that names a new project or area, or renames one, 400 points
// wide: its header, the name field, the draft's status line, the last
// error, and Cancel beside the confirming button. Escape cancels, Return
// saves. Main thread only.
namespace orvanta::ui::projects {

class ProjectEditor : public QWidget {
  Q_OBJECT

 public:
  // The draft is loaded when the sheet first shows. `workspace` must
  // outlive the editor.
  ProjectEditor(workspace::Workspace& workspace,
                review::ProjectEditorModel::Subject subject,
                std::function<void()> dismiss, QWidget* parent = nullptr);

  [[nodiscard]] review::ProjectEditorModel& model() { return model_; }
  [[nodiscard]] QLineEdit& field() const { return *field_; }
  [[nodiscard]] QPushButton& confirmButton() const { return *confirm_; }
  [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
  [[nodiscard]] QLabel& header() const { return *header_; }
  // The line of a project removed elsewhere, the notice, the caption and
  // the error: shown only when they apply.
  [[nodiscard]] QLabel& removedLine() const { return *removed_; }
  [[nodiscard]] sheets::SheetDraftNotice& notice() const { return *notice_; }
  [[nodiscard]] QLabel& restoredCaption() const { return *restored_; }
  [[nodiscard]] QLabel& errorLine() const { return *error_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  review::ProjectEditorModel model_;
  bool appeared_ = false;
  QLabel* symbol_;
  QLabel* header_;
  QLineEdit* field_;
  QLabel* removed_;
  sheets::SheetDraftNotice* notice_;
  QLabel* restored_;
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

// Registers the editor for the `project`, `projectInArea` and `area`
// sheets. Call once before the window is made.
void registerProjectEditor();

}  // namespace orvanta::ui::projects
