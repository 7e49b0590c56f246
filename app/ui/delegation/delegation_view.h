#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "review/delegation_sheet.h"
#include "ui/sheets/sheet_draft_notice.h"
#include "workspace/workspace.h"

class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

// The delegation sheet, 480 points wide: the title and subject, the target
// chips with the field for another target, the mode picker, the briefing,
// the state toggle, the effect line, the work reference, the draft's
// notice, the problems, and Remove, Cancel and the main button. It draws
// from a review::DelegationSheetModel and hands every input to it; the
// named-agent question is a window-modal message box. Escape cancels;
// Return outside the briefing presses the main button. Main thread only.
namespace orvanta::ui::delegation {

class TargetChip;

class DelegationView : public QWidget {
  Q_OBJECT

 public:
  // The draft is loaded when the sheet first shows. `workspace` must
  // outlive the view.
  DelegationView(workspace::Workspace& workspace,
                 review::DelegationPurpose purpose,
                 std::function<void()> dismiss, QWidget* parent = nullptr);

  [[nodiscard]] review::DelegationSheetModel& model() { return model_; }

  [[nodiscard]] QLabel& title() const { return *title_; }
  [[nodiscard]] QLabel& subject() const { return *subject_; }
  [[nodiscard]] std::vector<TargetChip*> chips() const;
  [[nodiscard]] QLineEdit& otherField() const { return *other_; }
  [[nodiscard]] QLabel& targetMessage() const { return *targetMessage_; }
  [[nodiscard]] QWidget& modeSection() const { return *modeSection_; }
  // The mode picker's buttons in order; the checked one is the mode.
  [[nodiscard]] std::vector<QPushButton*> modeButtons() const;
  [[nodiscard]] QPlainTextEdit& briefing() const { return *briefing_; }
  [[nodiscard]] QCheckBox& keepState() const { return *keepState_; }
  [[nodiscard]] QLabel& effect() const { return *effect_; }
  [[nodiscard]] QWidget& workRefRow() const { return *workRefRow_; }
  [[nodiscard]] QLineEdit& workRef() const { return *workRef_; }
  [[nodiscard]] QPushButton& saveRefButton() const { return *saveRef_; }
  [[nodiscard]] sheets::SheetDraftNotice& notice() const { return *notice_; }
  [[nodiscard]] QLabel& restoredCaption() const { return *restored_; }
  [[nodiscard]] QLabel& problemLine() const { return *problem_; }
  [[nodiscard]] QLabel& errorLine() const { return *error_; }
  [[nodiscard]] QPushButton& removeButton() const { return *remove_; }
  [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
  [[nodiscard]] QPushButton& mainButton() const { return *main_; }
  // The named-agent question while it is open, else null.
  [[nodiscard]] QMessageBox* question() const { return question_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The window's layout requests: its height follows its lines.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshChips();
  void refreshModes();
  void fitBriefing();
  void fitWindow();
  void ask();

  review::DelegationSheetModel model_;
  double zoom_;
  bool appeared_ = false;
  bool fitting_ = false;
  std::vector<std::string> chipKeys_;
  std::vector<review::DelegationSheetModel::ModeOption> modeOptions_;
  QLabel* title_;
  QLabel* subject_;
  QWidget* chipBox_;
  QLineEdit* other_;
  QLabel* targetMessage_;
  QWidget* modeSection_;
  QWidget* modeRow_;
  QButtonGroup* modeGroup_;
  QPlainTextEdit* briefing_;
  QCheckBox* keepState_;
  QLabel* effect_;
  QWidget* workRefRow_;
  QLineEdit* workRef_;
  QPushButton* saveRef_;
  sheets::SheetDraftNotice* notice_;
  QLabel* restored_;
  QLabel* problem_;
  QLabel* error_;
  QPushButton* remove_;
  QPushButton* cancel_;
  QPushButton* main_;
  QPointer<QMessageBox> question_;
};

// Registers the sheet for the `delegate` and `approveDelegate` sheets.
// Call once before the window is made.
void registerDelegationSheet();

}  // namespace orvanta::ui::delegation
