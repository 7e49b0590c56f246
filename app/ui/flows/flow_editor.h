#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flows/flow_editor_model.h"
#include "ui/flows/flow_motion.h"
#include "weather/open_meteo.h"

class QScrollArea;
class QVBoxLayout;

// The follow-up editor sheet over a FlowEditorModel it owns: the header, the
// numbered step list, the selected step's editor, the notice area, the
// footer and the three confirmations. Sized 696 × 478 points by a
// ScaledSheetFrame on the dialog that shows it; while a save runs the sheet
// is disabled and does not close. Escape closes (Cancel or Close); Ctrl+
// Return saves while Save is enabled. A new selection fades the step editors
// and scrolls the list to its row, and rows slide when steps come, go or
// move, all with the sheet's spring unless reduce motion is on. Main thread
// only.
namespace orvanta::ui::flows {

class FlowStepEditor;

class FlowEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 696;
  static constexpr double kHeight = 478;

  // `provider` is the city search's place search.
  FlowEditor(std::unique_ptr<orvanta::flows::FlowEditorModel> model,
             std::shared_ptr<weather::WeatherProvider> provider,
             QWidget* parent = nullptr);
  ~FlowEditor() override;

  [[nodiscard]] orvanta::flows::FlowEditorModel& model() const {
    return *model_;
  }
  [[nodiscard]] FlowStepEditor* stepEditor() const { return editor_; }
  // The confirmation being asked, else null.
  [[nodiscard]] QMessageBox* prompt() const { return prompt_; }

  // Asks before removing the step, discarding the draft or stopping.
  void askRemove(const std::string& stepId);
  void askDiscard();
  void askEnd();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void drawSteps();
  void drawEditor();
  void drawNotice();
  void drawFooter();
  // The sheet's spring, none under reduce motion or off screen.
  [[nodiscard]] std::optional<Motion> motion() const;
  void ask(const QString& message, const QString& action,
           std::function<void()> run);
  void close();

  std::unique_ptr<orvanta::flows::FlowEditorModel> model_;
  std::shared_ptr<weather::WeatherProvider> provider_;
  QScrollArea* stepScroll_;
  QWidget* stepList_ = nullptr;
  std::string drawnSteps_;
  std::vector<std::string> drawnIds_;
  std::string drawnSelection_;
  KeyedRows stepRows_;
  bool drawnEditor_ = false;
  QVBoxLayout* editorHost_;
  FlowStepEditor* editor_ = nullptr;
  QWidget* changeNotice_;
  QLabel* changeText_;
  QPushButton* copy_;
  QPushButton* discardNotice_;
  QScrollArea* failureScroll_;
  QLabel* failure_;
  QPushButton* stop_;
  QToolButton* discard_;
  QLabel* caption_;
  QWidget* spinner_;
  QPushButton* close_;
  QPushButton* save_;
  QPointer<QMessageBox> prompt_;
};

// Registers the sheet as the content of the `flow` case, and the flow
// summary as the inspector's flowSummary part.
void registerFlowEditor();

}  // namespace orvanta::ui::flows
