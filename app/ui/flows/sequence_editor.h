#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flows/sequence_editor_model.h"
#include "ui/flows/flow_motion.h"

class QDateEdit;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QToolButton;
class QVBoxLayout;

// The sequence editor sheet, 560 × 580 points through the router's
// ScaledSheetFrame: Once or Loop, the preview day, the steps with their
// delays and projected days, the task picker, the message area and the
// buttons. Step rows are dragged to reorder them (SequenceOrderRow). Escape
// cancels, Return saves when Save is enabled. Rows spring to a new order,
// Once/Loop eases the delay and loop rows in and out and projected dates
// roll, none of it under reduce motion. Main thread only.
namespace orvanta::ui::flows {

class RollingText;
class SequenceEditor;

// A step row's drag and drop: a drag of the row's step (offered only while
// the editor allows it and not for the first step), the drop rule of
// flows::droppedSteps, and the 2-point insertion line while a drag hovers.
// The row without a step is the "Move step to end" row.
class SequenceOrderRow : public QWidget {
  Q_OBJECT

 public:
  SequenceOrderRow(SequenceEditor& editor, std::optional<std::string> stepId,
                   QWidget* parent = nullptr);

  [[nodiscard]] const std::optional<std::string>& stepId() const {
    return stepId_;
  }
  // The height the half-way test uses: 48 until laid out.
  [[nodiscard]] double measuredHeight() const { return height_; }
  // Where the line is drawn: -1 top, 1 bottom, 0 none.
  [[nodiscard]] int insertion() const { return insertion_; }
  // Starts the drag of this row's step through ordering::runDrag; nothing
  // when the row offers none.
  void startDrag();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  [[nodiscard]] bool hover(const QDropEvent& event);
  void setInsertion(int insertion);

  SequenceEditor& editor_;
  std::optional<std::string> stepId_;
  double height_ = 48;
  int insertion_ = 0;
  QPoint pressed_;
};

class SequenceEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 560;
  static constexpr double kHeight = 734;

  // Takes `model` over; it loads when the sheet first shows.
  explicit SequenceEditor(
      std::unique_ptr<orvanta::flows::SequenceEditorModel> model,
      QWidget* parent = nullptr);
  ~SequenceEditor() override;

  [[nodiscard]] orvanta::flows::SequenceEditorModel& model() const {
    return *model_;
  }
  [[nodiscard]] QLabel& title() const { return *title_; }
  [[nodiscard]] QToolButton& repeatButton(bool loop) const {
    return loop ? *loop_ : *once_;
  }
  [[nodiscard]] QDateEdit& previewDate() const { return *previewDate_; }
  [[nodiscard]] QLineEdit& searchField() const { return *search_; }
  [[nodiscard]] QPushButton& createButton() const { return *create_; }
  [[nodiscard]] QPushButton& pickerButton() const { return *picker_; }
  [[nodiscard]] QPushButton& saveButton() const { return *save_; }
  [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
  [[nodiscard]] QPushButton& endButton() const { return *end_; }
  [[nodiscard]] QLabel& message() const { return *message_; }
  [[nodiscard]] QPushButton& newDraftButton() const { return *newDraft_; }
  // The step rows in order, then the "Move step to end" row while a drag
  // runs (null otherwise).
  [[nodiscard]] const std::vector<SequenceOrderRow*>& stepRows() const {
    return rows_;
  }
  [[nodiscard]] SequenceOrderRow* endRow() const {
    return endRow_->isVisibleTo(this) ? endRow_ : nullptr;
  }
  // The candidate buttons on show.
  [[nodiscard]] const std::vector<QPushButton*>& candidateButtons() const {
    return candidates_;
  }
  [[nodiscard]] QMessageBox* confirmation() const { return confirm_; }

  // Whether rows may be dragged and dropped on now (save allowed).
  [[nodiscard]] bool dragEnabled() const;
  // The drag session of the sheet: set while a row's drag runs.
  void trackDrag(bool running);
  [[nodiscard]] bool dragging() const { return dragging_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void rebuildSteps();
  // `easing`: the Once/Loop change's motion of the delay rows, if any.
  void refreshSteps(const std::optional<Motion>& easing);
  [[nodiscard]] KeyedRows keyedRows() const;
  // `motion` unless reduce motion is on or the sheet is off screen.
  [[nodiscard]] std::optional<Motion> motion(const Motion& motion) const;
  void rebuildCandidates();
  void present();
  void spawnCommit(bool ending);

  // The parts of a step row that follow the steps in place.
  struct RowParts {
    QLabel* title;
    RollingText* date;
    QWidget* delayRow;
    QLineEdit* delay;
    QLabel* unit;
    QLabel* note;
  };

  std::unique_ptr<orvanta::flows::SequenceEditorModel> model_;
  double zoom_ = 1;
  std::vector<RowParts> parts_;
  bool appeared_ = false;
  bool dragging_ = false;
  QLabel* title_;
  QToolButton* once_;
  QToolButton* loop_;
  QDateEdit* previewDate_;
  QScrollArea* stepScroll_;
  QVBoxLayout* stepColumn_;
  QWidget* stepBox_;
  std::vector<SequenceOrderRow*> rows_;
  std::vector<std::string> shownIds_;
  bool shownRepeating_ = true;
  SequenceOrderRow* endRow_;
  QWidget* loopRow_;
  QLabel* loopTitle_;
  RollingText* loopDate_;
  QLabel* startHeadline_;
  QWidget* stepDivider_;
  QPushButton* picker_;
  QWidget* pickerBox_;
  QLineEdit* search_;
  QPushButton* create_;
  QLabel* createNote_;
  QLabel* emptyHint_;
  QVBoxLayout* candidateColumn_;
  std::vector<QPushButton*> candidates_;
  std::vector<std::string> shownCandidates_;
  QWidget* messageBox_;
  QLabel* message_;
  QPushButton* newDraft_;
  QPushButton* end_;
  QPushButton* cancel_;
  QPushButton* save_;
  QPointer<QMessageBox> confirm_;
  bool confirmEnding_ = false;
};

// The projected day's text: weekday, month and day ("Thu, Mar 5"), empty
// for a key that is no date; and its spoken form.
[[nodiscard]] QString projectedText(const std::string& day);
[[nodiscard]] QString projectedAccessibleText(const std::string& day);

// Registers the editor as the content of the `sequence` sheet (the router
// puts it inside its compatibility notice). Call once before the window is
// made.
void registerSequenceEditor();

}  // namespace orvanta::ui::flows
