#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "workspace/smart_list_editor_model.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

// The smart list editor sheet, 610 × 464 points through the router's
// ScaledSheetFrame: the header with the draft's state, the name field, the
// filter column beside the live preview, and the footer's status, Cancel
// and the primary button. Escape cancels, Return saves when it may. Main
// thread only.
namespace orvanta::ui::smartlists {

class SmartListFilters;
class SmartListPreview;

class SmartListEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 610;
  static constexpr double kHeight = 464;

  // Takes `model` over; it loads when the sheet first shows.
  explicit SmartListEditor(
      std::unique_ptr<workspace::SmartListEditorModel> model,
      QWidget* parent = nullptr);
  ~SmartListEditor() override;

  [[nodiscard]] workspace::SmartListEditorModel& model() const {
    return *model_;
  }
  [[nodiscard]] QLabel& title() const { return *title_; }
  [[nodiscard]] QLabel& draftSaved() const { return *draftSaved_; }
  [[nodiscard]] QPushButton& discardButton() const { return *discard_; }
  [[nodiscard]] QLineEdit& nameField() const { return *name_; }
  [[nodiscard]] SmartListFilters& filters() const { return *filters_; }
  [[nodiscard]] SmartListPreview& preview() const { return *preview_; }
  [[nodiscard]] QLabel& status() const { return *status_; }
  [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
  [[nodiscard]] QPushButton& primaryButton() const { return *primary_; }
  // The open discard confirmation, else null.
  [[nodiscard]] QMessageBox* discardConfirmation() const { return confirm_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void refreshPreview();
  void presentConfirmation();

  std::unique_ptr<workspace::SmartListEditorModel> model_;
  bool appeared_ = false;
  QLabel* title_;
  QLabel* draftSaved_;
  QPushButton* discard_;
  QLineEdit* name_;
  SmartListFilters* filters_;
  SmartListPreview* preview_;
  QLabel* status_;
  QPushButton* cancel_;
  QPushButton* primary_;
  QPointer<QMessageBox> confirm_;
};

// Registers the editor as the content of the `smartList` sheet. Call once
// before the window is made.
void registerSmartListEditor();

}  // namespace orvanta::ui::smartlists
