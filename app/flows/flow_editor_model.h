#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "engine/item.h"
#include "flows/flow_draft.h"
#include "weather/open_meteo.h"
#include "weather/place.h"
#include "workspace/workspace.h"

// The follow-up editor sheet without its widgets: the draft of one task's
// flow beside the flow the task had, the stored draft kept in step with
// every edit, the save or stop through the workspace's write, and the city
// search of a link's weather. Main thread only; the workspace must outlive
// the model and the tasks it starts.
namespace orvanta::flows {

class FlowEditorModel : public QObject {
  Q_OBJECT

 public:
  // `dismiss` closes the sheet; it is not called once the model is gone.
  FlowEditorModel(workspace::Workspace& workspace, engine::Item item,
                  std::function<void()> dismiss, QObject* parent = nullptr);
  ~FlowEditorModel() override;

  [[nodiscard]] const engine::Item& item() const { return item_; }
  [[nodiscard]] const FlowDraft& draft() const { return draft_; }
  [[nodiscard]] const FlowDraft& baseline() const { return baseline_; }
  [[nodiscard]] const std::string& selection() const { return selection_; }
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] bool restored() const { return restored_; }
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] bool copied() const { return copied_; }
  [[nodiscard]] const std::optional<QString>& failure() const {
    return failure_;
  }
  [[nodiscard]] workspace::Workspace& workspace() const { return workspace_; }
  // The library namespace: the scope of the stored draft and city names.
  [[nodiscard]] std::string scope() const;

  // The draft differs from the task's flow.
  [[nodiscard]] bool hasChanges() const { return draft_ != baseline_; }
  // The task left the snapshot, or its revision is not the draft's.
  [[nodiscard]] bool taskChanged() const;
  // Save is possible now (loaded, changed, the task unchanged, not busy).
  [[nodiscard]] bool canSave() const;
  // Stop is possible now (a saved flow, the task unchanged, not busy).
  [[nodiscard]] bool canStop() const;

  // Closes the sheet; a stored draft stays.
  void dismiss() const {
    if (dismiss_) dismiss_();
  }
  // Takes the stored draft once, the first time the sheet shows.
  void restoreDraft();
  // Replaces the draft: the stored draft follows it, the failure and the
  // copied mark clear.
  void setDraft(FlowDraft draft);
  void setSelection(std::string id);
  // Checks and sends the flow (PUT), or stops it (DELETE); closes the sheet
  // once the write went through.
  void save(bool stopping);
  // Removes the step and its links; the current step is selected first.
  void remove(const std::string& stepId);
  // Forgets the stored draft and closes the sheet.
  void discardDraft();
  // The draft as text on the clipboard.
  void copyDraft();

 signals:
  // Any value above changed, the library's snapshot or busy flag included.
  void changed();

 private:
  void draftChanged(const FlowDraft& before);

  workspace::Workspace& workspace_;
  const engine::Item item_;
  std::function<void()> dismiss_;
  FlowDraftStore store_;
  FlowDraft draft_;
  const FlowDraft baseline_;
  std::string selection_;
  bool loaded_ = false;
  bool restored_ = false;
  bool saving_ = false;
  bool copied_ = false;
  std::optional<QString> failure_;
};

// The city search of one link's weather: the query in flight, the places
// found and the line about the last search. A newer search or a reset
// cancels the one in flight, whose answer is then dropped. Main thread
// only; the defaults must outlive the search, and a search in flight keeps
// the provider.
class FlowCitySearch : public QObject {
  Q_OBJECT

 public:
  FlowCitySearch(std::shared_ptr<weather::WeatherProvider> provider,
                 core::Defaults& defaults, std::string scope,
                 QObject* parent = nullptr);
  ~FlowCitySearch() override;

  [[nodiscard]] const std::optional<std::string>& request() const {
    return request_;
  }
  [[nodiscard]] const std::vector<weather::WeatherPlace>& cities() const {
    return cities_;
  }
  [[nodiscard]] const std::optional<QString>& status() const { return status_; }

  // A query of at least 2 characters once trimmed.
  [[nodiscard]] static bool searchable(const std::string& query);
  // Starts a search of `query` unless one runs or it is not searchable.
  void search(const std::string& query);
  // Ends a search in flight and forgets what was found.
  void resetSearch();
  // The city id text of `place`; a valid place's display name is stored for
  // it. The places found are forgotten.
  std::string pick(const weather::WeatherPlace& place);

 signals:
  void changed();

 private:
  std::shared_ptr<weather::WeatherProvider> provider_;
  core::Defaults& defaults_;
  std::string scope_;
  std::optional<std::string> request_;
  std::vector<weather::WeatherPlace> cities_;
  std::optional<QString> status_;
  std::optional<core::CancelToken> running_;
};

}  // namespace orvanta::flows
