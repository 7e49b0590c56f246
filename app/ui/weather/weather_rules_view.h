#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "system/background_agent.h"
#include "weather/open_meteo.h"
#include "weather/weather_rules_model.h"
#include "workspace/workspace.h"

class QSpacerItem;

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QVBoxLayout;

// The weather rules sheet, 548 × 582 points: the header with Done, the
// note, the rule rows or the add form with the feedback line in a scroll
// area, the action bar, the follow-up and background switches and the
// credits. It draws from a weather::WeatherRulesModel and hands every input
// to it; the model's questions are window-modal message boxes. Escape
// closes it. Main thread only.
namespace orvanta::ui::weather {

class WeatherRulesView : public QWidget {
  Q_OBJECT

 public:
  // The rules are read when the sheet first shows. `workspace`,
  // `provider` and the agent must outlive the view's checks.
  WeatherRulesView(workspace::Workspace& workspace,
                   std::shared_ptr<system::BackgroundAgentService> agent,
                   orvanta::weather::WeatherProvider& provider,
                   std::function<void()> dismiss,
                   system::InstalledTest installed = system::isInstalled,
                   QWidget* parent = nullptr);

  [[nodiscard]] orvanta::weather::WeatherRulesModel& model() { return model_; }
  [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }
  // The open question, else null.
  [[nodiscard]] QMessageBox* question() const { return question_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void rebuildBlock();
  void refresh();
  void refreshFeedback();
  void ask();
  QWidget* ruleRow(const orvanta::weather::WeatherRule& rule);
  QWidget* form();
  void scrollToFields();
  void fitScrollArea();

  std::shared_ptr<system::BackgroundAgentService> agent_;
  orvanta::weather::WeatherRulesModel model_;
  double zoom_;
  bool appeared_ = false;
  bool wasEditing_ = false;
  std::optional<std::string> shownFeedback_;
  QWidget* progress_;
  QScrollArea* scroll_;
  QWidget* fields_;
  QVBoxLayout* fieldsLayout_;
  QWidget* block_ = nullptr;
  QLabel* feedback_;
  QWidget* actions_;
  QSpacerItem* formRoom_;
  QPushButton* newRule_;
  QPushButton* checkNow_;
  QPushButton* back_;
  QPushButton* enableRule_;
  QCheckBox* followups_;
  QLabel* agentText_;
  QCheckBox* background_;
  // The form's controls, while it is shown.
  QLineEdit* title_ = nullptr;
  QComboBox* condition_ = nullptr;
  QComboBox* month_ = nullptr;
  QLabel* description_ = nullptr;
  QLineEdit* query_ = nullptr;
  QPushButton* findCity_ = nullptr;
  QPointer<QMessageBox> question_;
};

// Registers the sheet for the `weather` sheet, over the program's
// Open-Meteo client. Call once before the window is made.
void registerWeatherRules();

}  // namespace orvanta::ui::weather
