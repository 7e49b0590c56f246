#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "system/background_agent.h"
#include "weather/forecast.h"
#include "weather/open_meteo.h"
#include "weather/place.h"
#include "weather/weather_rule.h"
#include "weather/weather_store.h"
#include "workspace/workspace.h"

// The weather rules sheet without its view: the library's rules with their
// last outcomes, the add form kept as a draft in the defaults, the rule
// edits, the checks run from the sheet, the city search, the follow-up
// switch and the weather agent's switch. Checks and searches run on the
// workspace, so closing the sheet lets them finish. Main thread only.
namespace orvanta::weather {

// The add form.
struct WeatherDraft {
  std::string title;
  int month = 2;  // 1-12; February, not the current month
  WeatherCondition condition = WeatherCondition::clear;
  std::string query;  // the city search text
  std::optional<WeatherPlace> city;

  friend bool operator==(const WeatherDraft&, const WeatherDraft&) = default;

  // {"title", "month", "condition", "query", "city"?}: the condition as its
  // raw text, no city member without a city.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // "title", "month", "condition" and "query" required, "city" optional.
  // Throws core::DecodingError.
  [[nodiscard]] static WeatherDraft fromJson(const nlohmann::json& value);
};

// The question asked before removing a rule or checking an unconfirmed one
// again.
struct WeatherPrompt {
  enum class Kind { remove, retry };
  Kind kind;
  WeatherRule rule;

  friend bool operator==(const WeatherPrompt&, const WeatherPrompt&) = default;

  // "Weather Rule".
  [[nodiscard]] static std::string title();
  [[nodiscard]] std::string message() const;
  // "Remove Rule" (destructive) or "Check Again".
  [[nodiscard]] std::string button() const;
  [[nodiscard]] bool destructive() const { return kind == Kind::remove; }
};

class WeatherRulesModel : public QObject {
  Q_OBJECT

 public:
  // The outcome line of a rule row.
  struct OutcomeLine {
    std::string text;
    bool link = false;                   // the created task is in the library
    bool attention = false;              // failed or unconfirmed
    std::optional<std::string> message;  // an unconfirmed check's message
    bool retry = false;                  // "Retry" is offered
  };

  // `agent` is the weather agent's service and `provider` the place search
  // and forecasts; both, and the workspace, must outlive the model and the
  // checks it starts. `dismiss` closes the sheet.
  WeatherRulesModel(workspace::Workspace& workspace,
                    system::BackgroundAgentService& agent,
                    WeatherProvider& provider, std::function<void()> dismiss,
                    system::InstalledTest installed = system::isInstalled,
                    QObject* parent = nullptr);

  // The draft's defaults key: namespace + ".weather.draft".
  [[nodiscard]] QString draftKey() const;
  // The rules store of the library.
  [[nodiscard]] WeatherStore store() const;

  // Observed state.
  [[nodiscard]] system::BackgroundAgentStatus agentState() const {
    return agentState_;
  }
  [[nodiscard]] const std::vector<WeatherRule>& rules() const { return rules_; }
  [[nodiscard]] const WeatherDraft& draft() const { return draft_; }
  [[nodiscard]] bool editing() const { return editing_; }
  [[nodiscard]] const std::vector<WeatherPlace>& cities() const {
    return cities_;
  }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] bool allowFollowups() const { return allowFollowups_; }
  [[nodiscard]] const std::optional<std::string>& status() const {
    return status_;
  }
  [[nodiscard]] const std::optional<std::string>& failure() const {
    return failure_;
  }
  [[nodiscard]] const std::optional<WeatherPrompt>& prompt() const {
    return prompt_;
  }
  [[nodiscard]] bool typingTitle() const { return typingTitle_; }

  // Every change of the draft is saved; a new search text empties the
  // results and the status line.
  void setDraft(WeatherDraft draft);
  // Stores the switch and, switched on, starts one follow-up run.
  void setAllowFollowups(bool allow);
  void setTypingTitle(bool typing);

  // Derived.
  [[nodiscard]] bool canEnableRule() const;
  [[nodiscard]] bool canCheckNow() const;
  [[nodiscard]] bool canFindCity() const;
  // The failure when set, else the status.
  [[nodiscard]] std::optional<std::string> feedback() const;
  [[nodiscard]] std::optional<OutcomeLine> outcomeLine(
      const WeatherRule& rule) const;
  // The agent's state text.
  [[nodiscard]] std::string agentText() const;

  // When the sheet comes on screen.
  void loadSheet();
  // Reads the agent's state again (the window active again).
  void refreshAgentState();
  void setBackgroundChecks(bool on);
  void startNewRule();
  void showRules();
  void addRule();
  void applyEdit(const WeatherStore::Edit& edit);
  // Every due rule (none), or a retry of one rule; nothing while busy.
  void startCheck(std::optional<std::string> ruleId);
  void retry(const WeatherRule& rule);
  void confirmRemove(const WeatherRule& rule);
  // The confirming button of the dialog that asked `prompt` (which its
  // closing may have cleared already), and any closing of that dialog.
  void confirmPrompt(const WeatherPrompt& prompt);
  void clearPrompt();
  void searchCities();
  void pickCity(const WeatherPlace& place);
  void clearCity();
  // Closes the sheet and reveals the task the rule's last check created.
  void showTask(const WeatherRule& rule);
  // "Done".
  void done();

 signals:
  void agentStateChanged();
  void rulesChanged();
  void draftChanged();
  void editingChanged();
  void citiesChanged();
  void busyChanged();
  void allowFollowupsChanged();
  void statusChanged();
  void failureChanged();
  void promptChanged();
  void typingTitleChanged();

 private:
  static QCoro::Task<> runCheck(WeatherRulesModel* live,
                                workspace::Workspace& workspace,
                                WeatherProvider& provider,
                                std::optional<std::string> ruleId);
  static QCoro::Task<> runSearch(WeatherRulesModel* live,
                                 WeatherProvider& provider, QString query);
  QCoro::Task<system::BackgroundAgentStatus> currentAgentState();
  QCoro::Task<> readAgentState();
  QCoro::Task<> changeBackground(bool on);
  void saveDraft(const WeatherDraft& draft);
  void setAgentState(system::BackgroundAgentStatus state);
  void setRules(std::vector<WeatherRule> rules);
  void setEditing(bool editing);
  void setCities(std::vector<WeatherPlace> cities);
  void setBusy(bool busy);
  void setStatus(std::optional<std::string> status);
  void setFailure(std::optional<std::string> failure);
  void setPrompt(std::optional<WeatherPrompt> prompt);

  workspace::Workspace& workspace_;
  system::BackgroundAgentService& agent_;
  WeatherProvider& provider_;
  std::function<void()> dismiss_;
  system::InstalledTest installed_;
  system::BackgroundAgentStatus agentState_ =
      system::BackgroundAgentStatus::kUnavailable;
  std::vector<WeatherRule> rules_;
  WeatherDraft draft_;
  bool editing_ = false;
  std::vector<WeatherPlace> cities_;
  bool busy_ = false;
  bool allowFollowups_ = false;
  std::optional<std::string> status_;
  std::optional<std::string> failure_;
  std::optional<WeatherPrompt> prompt_;
  bool typingTitle_ = false;
};

}  // namespace orvanta::weather
