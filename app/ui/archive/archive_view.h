#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "engine/snapshot.h"
#include "review/archive.h"
#include "workspace/workspace.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QVBoxLayout;

// The archive sheet (520 × 440 points) and the restore sheet (460 × 365),
// drawn from their models in review/archive.h. While a sweep or a restore
// runs, the dialog closes only through the sheet's buttons. Main thread
// only.
namespace orvanta::ui::archive {

class ArchiveView : public QWidget {
  Q_OBJECT

 public:
  // Loads the preview when it first shows. `workspace` must outlive it.
  ArchiveView(workspace::Workspace& workspace, std::function<void()> dismiss,
              QWidget* parent = nullptr);

  [[nodiscard]] review::ArchiveSheetModel& model() { return model_; }
  [[nodiscard]] QPushButton& confirmButton() const { return *confirm_; }
  [[nodiscard]] QPushButton& closeButton() const { return *close_; }
  [[nodiscard]] QPushButton& refreshButton() const { return *refresh_; }
  [[nodiscard]] QLabel& message() const { return *message_; }
  [[nodiscard]] QLabel& errorLine() const { return *error_; }
  [[nodiscard]] QLabel& footerNote() const { return *note_; }
  // The list of candidates or blocked roots, and the empty state.
  [[nodiscard]] QWidget& list() const { return *rows_; }
  [[nodiscard]] QWidget& emptyState() const { return *empty_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void rebuildRows();
  void addBlocked(const engine::ArchivePlan::Block& block);
  void addCandidate(const engine::Item& item);

  review::ArchiveSheetModel model_;
  std::function<void()> dismiss_;
  double z_;
  bool appeared_ = false;
  std::optional<engine::ArchivePlan> shown_;  // the plan the rows show
  QProgressBar* progress_;
  QWidget* messageRow_;
  QLabel* messageSymbol_;
  QLabel* message_;
  QScrollArea* scroll_;
  QWidget* rows_;
  QVBoxLayout* rowsLayout_;
  QWidget* empty_;
  QLabel* error_;
  QLabel* note_;
  QPushButton* refresh_;
  QPushButton* close_;
  QPushButton* confirm_;
};

class RestoreView : public QWidget {
  Q_OBJECT

 public:
  // Loads the plan of `id` when it first shows. `workspace` must outlive
  // it.
  RestoreView(workspace::Workspace& workspace, std::string id,
              std::function<void()> dismiss, QWidget* parent = nullptr);

  [[nodiscard]] review::RestoreSheetModel& model() { return model_; }
  [[nodiscard]] QLabel& title() const { return *title_; }
  [[nodiscard]] QLabel& destination() const { return *destination_; }
  [[nodiscard]] QLabel& afterRestoring() const { return *after_; }
  [[nodiscard]] QLabel& includesLine() const { return *includes_; }
  [[nodiscard]] QLabel& fallbackLine() const { return *fallback_; }
  [[nodiscard]] QCheckBox& toggle() const { return *toggle_; }
  [[nodiscard]] QLabel& errorLine() const { return *error_; }
  [[nodiscard]] QPushButton& reviewButton() const { return *review_; }
  [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
  [[nodiscard]] QPushButton& restoreButton() const { return *restore_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  review::RestoreSheetModel model_;
  std::function<void()> dismiss_;
  bool appeared_ = false;
  QProgressBar* progress_;
  QWidget* planBox_;
  QLabel* title_;
  QLabel* destination_;
  QLabel* after_;
  QLabel* includes_;
  QLabel* fallback_;
  QCheckBox* toggle_;
  QLabel* error_;
  QPushButton* review_;
  QPushButton* cancel_;
  QPushButton* restore_;
};

// Registers the views for the `archive` and `restore` sheets. Call once
// before the window is made.
void registerArchiveSheets();

}  // namespace orvanta::ui::archive
