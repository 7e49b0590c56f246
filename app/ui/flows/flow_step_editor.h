#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flows/flow_editor_model.h"
#include "ui/flows/flow_motion.h"
#include "ui/flows/flow_views.h"
#include "weather/open_meteo.h"

class QComboBox;
class QVBoxLayout;

// The right side of the follow-up editor: the selected step's title, path
// note, options, link rows with their weather and city search, and the add
// row. Every edit goes straight into the model's draft; sync() brings the
// widgets in line with it after each change without taking the focus away.
// The options group grows and shrinks, link rows slide and fade in, and the
// editor scrolls the add row into view when links are added and a link into
// view when it gains a weather, with the sheet's spring unless reduce motion
// is on. Main thread only; the model and the provider must outlive the views.
namespace orvanta::ui::flows {

// A step's number in a capsule: white on the accent colour when selected.
class FlowNumber : public QWidget {
  Q_OBJECT

 public:
  FlowNumber(int number, bool selected, QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  bool selected_;
};

// The city of one link's weather: the chosen city with "Change", or the
// search with its results; then the note about the library's checks.
class FlowCityPicker : public QWidget {
  Q_OBJECT

 public:
  FlowCityPicker(orvanta::flows::FlowEditorModel& model, std::string stepId,
                 QUuid linkId,
                 std::shared_ptr<weather::WeatherProvider> provider,
                 QWidget* parent = nullptr);
  [[nodiscard]] orvanta::flows::FlowCitySearch& search() { return search_; }
  void sync();

 private:
  void drawResults();
  [[nodiscard]] const orvanta::flows::FlowDraft::Link* link() const;
  void editLink(
      const std::function<void(orvanta::flows::FlowDraft::Link&)>& edit);

  orvanta::flows::FlowEditorModel& model_;
  std::string stepId_;
  QUuid linkId_;
  orvanta::flows::FlowCitySearch search_;
  QWidget* chosen_;
  QLabel* cityName_;
  QWidget* searching_;
  QLineEdit* query_;
  QWidget* spinner_;
  QPushButton* find_;
  QLabel* status_;
  QVBoxLayout* results_;
  QLabel* note_;
};

// One follow-up of the edited step: its target, delay, weather and city.
class FlowLinkRow : public QWidget {
  Q_OBJECT

 public:
  FlowLinkRow(orvanta::flows::FlowEditorModel& model, std::string stepId,
              QUuid linkId, std::shared_ptr<weather::WeatherProvider> provider,
              QWidget* parent = nullptr);
  void sync();
  [[nodiscard]] FlowCityPicker* cityPicker() const { return picker_; }
  [[nodiscard]] const QUuid& linkId() const { return linkId_; }

  // "day" for exactly "1", else "days".
  [[nodiscard]] static QString dayWord(const std::string& days);

 private:
  [[nodiscard]] const orvanta::flows::FlowDraft::Link* link() const;

  orvanta::flows::FlowEditorModel& model_;
  std::string stepId_;
  QUuid linkId_;
  FlowCount* days_;
  QLabel* dayWord_;
  QComboBox* weather_;
  FlowCityPicker* picker_ = nullptr;
};

class FlowStepEditor : public QWidget {
  Q_OBJECT

 public:
  // `remove` asks to remove the step (the sheet confirms first).
  FlowStepEditor(orvanta::flows::FlowEditorModel& model, std::string stepId,
                 std::shared_ptr<weather::WeatherProvider> provider,
                 std::function<void()> remove, QWidget* parent = nullptr);

  [[nodiscard]] const std::string& stepId() const { return stepId_; }
  // The draft changed: values in place, rows rebuilt when links came or
  // went (or gained or lost a weather or a city).
  void sync();
  // The "New follow-up" field and the add row that holds it.
  [[nodiscard]] QLineEdit* composer() const { return newTitle_; }
  [[nodiscard]] QWidget* addRow() const { return addRow_; }
  [[nodiscard]] const std::vector<FlowLinkRow*>& linkRows() const {
    return rows_;
  }
  // The "Checklist & limits" group is open or opening.
  [[nodiscard]] bool optionsOpen() const;

  // "From 1, 2" or "From 4 steps".
  [[nodiscard]] static QString sourcesText(const std::vector<int>& numbers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  [[nodiscard]] const orvanta::flows::FlowDraft::Step* step() const;
  void editStep(
      const std::function<void(orvanta::flows::FlowDraft::Step&)>& edit);
  void commitFollowUp();
  void rebuildLinks();
  // After a change: the add row into view when links were added, else the
  // first link that gained a weather.
  void scrollAfterLinks();
  // The editor's spring, none under reduce motion or off screen.
  [[nodiscard]] std::optional<Motion> motion() const;
  void rebuildMenus();
  [[nodiscard]] std::string linksKey() const;

  orvanta::flows::FlowEditorModel& model_;
  std::string stepId_;
  std::shared_ptr<weather::WeatherProvider> provider_;
  std::function<void()> remove_;
  bool prepared_ = false;
  bool synced_ = false;
  std::size_t linkCount_ = 0;
  std::vector<QUuid> weathered_;
  std::string builtLinks_;
  std::string builtMenus_;

  QLineEdit* titleField_ = nullptr;
  QToolButton* sources_;
  QLabel* pathNote_;
  QWidget* options_;
  QToolButton* optionsToggle_;
  QLabel* optionsSummary_;
  QWidget* optionsBody_;
  QLineEdit* copyTitle_ = nullptr;
  FlowCount* limit_;
  QLabel* unlimited_;
  QPlainTextEdit* checklist_;
  QToolButton* linkMenu_;
  QVBoxLayout* linkRows_;
  QWidget* addRow_;
  QLineEdit* newTitle_;
  QPushButton* add_;
  QLabel* endHint_;
  std::vector<FlowLinkRow*> rows_;
};

}  // namespace orvanta::ui::flows
