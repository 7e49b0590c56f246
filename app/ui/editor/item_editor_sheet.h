#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <vector>

#include "editor/date_field.h"
#include "editor/destination.h"
#include "editor/labels.h"
#include "editor/schedule_field.h"
#include "workspace/item_editor_model.h"

class QProgressBar;
class QSpacerItem;
class QVBoxLayout;

// The task editor sheet: the form over an ItemEditorModel, the message area
// and the buttons. Sized 568 × 462 points by a ScaledSheetFrame on the
// dialog that shows it; while saving, every control is disabled and the
// dialog does not close. Main thread only.
namespace orvanta::ui::editor {

class DateFieldButton;
class ScheduleFieldButton;
class LabelsView;
class DestinationButton;

class ItemEditorSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 568;
  static constexpr double kHeight = 462;
  // The scroll that brings "Add Link" into view after it added a row runs
  // along a critically damped spring of response 0.2 s, settled to within
  // 0.1 % by this time.
  static constexpr int kAddLinkScrollMilliseconds = 300;
  [[nodiscard]] static qreal addLinkScrollShare(qreal progress);

  // Takes `model` over. The stored draft is restored when first shown.
  explicit ItemEditorSheet(std::unique_ptr<workspace::ItemEditorModel> model,
                           QWidget* parent = nullptr);
  ~ItemEditorSheet() override;

  [[nodiscard]] workspace::ItemEditorModel& model() const { return *model_; }

  [[nodiscard]] QLineEdit& title() const { return *title_; }
  [[nodiscard]] QPlainTextEdit& notes() const { return *notes_; }
  [[nodiscard]] QToolButton& stateMenu() const { return *state_; }
  [[nodiscard]] QToolButton& priorityMenu() const { return *priority_; }
  [[nodiscard]] QPushButton& saveButton() const { return *save_; }
  [[nodiscard]] QPushButton& closeButton() const { return *close_; }
  [[nodiscard]] QToolButton& discardButton() const { return *discard_; }
  [[nodiscard]] QLabel& status() const { return *status_; }
  [[nodiscard]] QLabel& failure() const { return *failure_; }
  [[nodiscard]] QWidget& conflict() const { return *conflict_; }
  [[nodiscard]] QLabel& conflictText() const { return *conflictText_; }
  [[nodiscard]] QPushButton& copyButton() const { return *copy_; }
  [[nodiscard]] QPushButton& reloadButton() const { return *reload_; }
  // The open alerts, else null.
  [[nodiscard]] QMessageBox* newerValueAlert() const { return newer_; }
  [[nodiscard]] QMessageBox* discardConfirmation() const {
    return discard_box_;
  }
  // The form's fields as built now (rebuilt when the draft is replaced).
  [[nodiscard]] QWidget& form() const { return *form_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildForm();
  void buildLinks();
  void updateForm();
  void updateBottom();
  void updateAnchors();
  void present();
  // Runs `change` on the draft as the form's own edit (no rebuild).
  void edit(const std::function<void(orvanta::editor::EditorDraft&)>& change);
  void adoptDialog();
  void focusTitle();

  std::unique_ptr<workspace::ItemEditorModel> model_;
  bool editing_ = false;
  bool shownOnce_ = false;
  QPointer<QWidget> dialog_;

  // The form: rebuilt whenever the draft changes other than through it.
  QVBoxLayout* column_;
  QWidget* form_ = nullptr;
  std::unique_ptr<orvanta::editor::EditorDestination> destination_;
  std::unique_ptr<orvanta::editor::EditorDateField> start_;
  std::unique_ptr<orvanta::editor::EditorDateField> deadline_;
  std::unique_ptr<orvanta::editor::EditorScheduleField> repeat_;
  std::unique_ptr<orvanta::editor::EditorScheduleField> lead_;
  std::unique_ptr<orvanta::editor::EditorLabels> contexts_;
  std::unique_ptr<orvanta::editor::EditorLabels> tags_;
  QToolButton* state_ = nullptr;
  QToolButton* priority_ = nullptr;
  QLineEdit* title_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QComboBox* repeatFrom_ = nullptr;
  ScheduleFieldButton* repeatButton_ = nullptr;
  QWidget* links_ = nullptr;
  QPushButton* addLink_ = nullptr;
  QScrollArea* details_ = nullptr;
  std::vector<QLabel*> labelViews_;
  std::vector<LabelsView*> labelFields_;

  // Below the form.
  QSpacerItem* messageGap_;
  QScrollArea* failureArea_;
  QLabel* failure_;
  QWidget* conflict_;
  QLabel* conflictText_;
  QPushButton* copy_;
  QPushButton* reload_;
  QToolButton* discard_;
  QLabel* status_;
  QProgressBar* progress_;
  QPushButton* close_;
  QPushButton* save_;
  QPointer<QMessageBox> newer_;
  QPointer<QMessageBox> discard_box_;
};

// Registers the sheet as the content of `editor` and `capture`.
void registerItemEditorSheet();

}  // namespace orvanta::ui::editor
