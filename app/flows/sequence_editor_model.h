#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/item.h"
#include "flows/sequence_steps.h"
#include "workspace/workspace.h"

// The sequence editor sheet without its widgets: the steps being edited
// with their draft in the defaults, the stale rule, the start-task
// candidates, the projected days, the step edits and the writes (a new
// step task, saving and ending the chain). Main thread only; the workspace
// must outlive the model.
namespace orvanta::flows {

class SequenceEditorModel : public QObject {
  Q_OBJECT

 public:
  // The greatest delay the engine takes.
  static constexpr std::int64_t kMaxDelay = 3652058;
  // At most this many candidates are offered.
  static constexpr std::size_t kCandidateLimit = 20;
  static constexpr char kSavedNotice[] = "Sequence saved";

  // `item` is the task opened on, none for a new sequence; `dismiss` closes
  // the sheet. Nothing is read or stored until load().
  SequenceEditorModel(workspace::Workspace& workspace,
                      std::optional<engine::Item> item,
                      std::function<void()> dismiss, QObject* parent = nullptr);

  [[nodiscard]] workspace::Workspace& workspace() const { return workspace_; }
  [[nodiscard]] const std::optional<engine::Item>& item() const {
    return item_;
  }
  [[nodiscard]] bool repeating() const { return repeating_; }
  [[nodiscard]] bool showPicker() const { return showPicker_; }
  // The UTC day the first task is assumed finished, "YYYY-MM-DD".
  [[nodiscard]] const std::string& previewDay() const { return previewDay_; }
  [[nodiscard]] const std::vector<SequenceStep>& steps() const {
    return steps_;
  }
  [[nodiscard]] const std::string& revision() const { return revision_; }
  [[nodiscard]] const std::optional<QString>& error() const { return error_; }
  [[nodiscard]] const std::string& query() const { return query_; }
  [[nodiscard]] bool ending() const { return ending_; }
  [[nodiscard]] bool discarding() const { return discarding_; }
  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] bool creating() const { return creating_; }
  [[nodiscard]] const std::string& dragScope() const { return dragScope_; }
  // "<namespace>.sequence.<task id or new>".
  [[nodiscard]] const QString& draftKey() const { return draftKey_; }

  // The stored draft, else the task's sequence; once, when first shown.
  void load();
  void setRepeating(bool repeating);
  void setQuery(std::string query);
  void setShowPicker(bool shown);
  void togglePicker() { setShowPicker(!showPicker_); }
  void setPreviewDay(std::string day);
  void setEnding(bool shown);
  void setDiscarding(bool shown);
  // The steps a drop gave (the drop rule of droppedSteps decides).
  void setSteps(std::vector<SequenceStep> steps);

  // The library has no history or moved on from the draft's revision.
  [[nodiscard]] bool stale() const;
  // Not busy and not stale.
  [[nodiscard]] bool saveAllowed() const;
  // Save allowed with two steps or more.
  [[nodiscard]] bool canSave() const;
  // "Your lists changed. This draft is preserved." while stale with a
  // revision and no error; else none.
  [[nodiscard]] std::optional<QString> staleNotice() const;

  // The open tasks that may become steps, in list order, at most 20.
  [[nodiscard]] std::vector<const engine::Item*> candidates() const;
  // The preview day plus the delays of the first `at` steps.
  [[nodiscard]] std::string projectedDay(std::size_t at) const;
  // The step's task title, "Missing task" when it is gone.
  [[nodiscard]] QString stepTitle(const std::string& id) const;
  // "Repeating Sequence" or "Task Sequence".
  [[nodiscard]] QString title() const;

  void addStep(const std::string& id);
  void removeFirstStep();
  void moveStepEarlier(const std::string& id);
  void moveStepLater(const std::string& id);
  void moveStepToEnd(const std::string& id);
  void removeStep(const std::string& id);
  void setDelay(std::int64_t days, const std::string& id);
  void incrementDelay(std::size_t at);
  void decrementDelay(std::size_t at);

  // The query as a new task appended as a step; failures go to error().
  [[nodiscard]] QCoro::Task<> createStep();
  // PUT (or with `ending` DELETE) of the chain of the first step under the
  // draft's revision; success removes the draft and dismisses, a failure
  // goes to error().
  [[nodiscard]] QCoro::Task<> commitChain(bool ending);
  // Removes the draft and dismisses.
  void cancel();
  // Reads the sequence from the library again and drops the stored draft.
  void startNewDraft();

 signals:
  // Any state above changed.
  void changed();

 private:
  void saveDraft();
  void editSteps(std::vector<SequenceStep> steps);
  void setError(std::optional<QString> error);
  [[nodiscard]] std::string currentRevision() const;
  [[nodiscard]] std::vector<SequenceStep> libraryChain() const;

  workspace::Workspace& workspace_;
  std::optional<engine::Item> item_;
  std::function<void()> dismiss_;
  QString draftKey_;
  bool loaded_ = false;
  bool repeating_ = true;
  bool showPicker_ = false;
  std::string previewDay_;
  std::vector<SequenceStep> steps_;
  std::string revision_;
  std::optional<QString> error_;
  std::string query_;
  bool ending_ = false;
  bool discarding_ = false;
  bool finished_ = false;
  bool creating_ = false;
  std::optional<std::pair<std::vector<SequenceStep>, bool>> opening_;
  std::string dragScope_;
};

// The delay row's note: "Immediately", nothing for one day, "1 full day
// between", "4 full days between".
[[nodiscard]] QString delayNote(std::int64_t days);
// "day" or "days".
[[nodiscard]] QString delayUnit(std::int64_t days);

}  // namespace orvanta::flows
