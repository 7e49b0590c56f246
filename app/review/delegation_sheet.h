#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/sheet_draft.h"
#include "delegation/draft.h"
#include "delegation/targets.h"
#include "engine/item.h"
#include "review/proposal_decision.h"
#include "workspace/workspace.h"

// The delegation sheet without its view: one task delegated, re-delegated,
// undelegated or given a work reference, or proposals approved and delegated
// in one write. The draft lives in the workspace's defaults from the sheet's
// first showing until a write succeeds or the user cancels. Main thread only.
namespace orvanta::review {

using DelegateSheetDraft = core::SheetDraft<delegation::DelegateDraft>;

// Delegate this task, as it was when the sheet opened.
struct DelegatePurpose {
  engine::Item task;
};
// Approve the proposals among these ids and delegate them.
struct ApprovePurpose {
  std::vector<std::string> ids;
};
using DelegationPurpose = std::variant<DelegatePurpose, ApprovePurpose>;

class DelegationSheetModel : public QObject {
  Q_OBJECT

 public:
  // One choice of the mode picker: its text and the mode it sets ("" for
  // none).
  struct ModeOption {
    std::string label;
    std::string value;
    friend bool operator==(const ModeOption&, const ModeOption&) = default;
  };

  // `dismiss` closes the sheet. The workspace must outlive the model; the
  // writes it starts run on when the model goes first.
  DelegationSheetModel(workspace::Workspace& workspace,
                       DelegationPurpose purpose, std::function<void()> dismiss,
                       QObject* parent = nullptr);

  // Observed state.
  [[nodiscard]] const DelegationPurpose& purpose() const { return purpose_; }
  [[nodiscard]] const DelegateSheetDraft& sheet() const { return sheet_; }
  [[nodiscard]] bool restored() const { return restored_; }
  [[nodiscard]] bool stale() const { return stale_; }
  [[nodiscard]] const std::optional<std::string>& error() const {
    return error_;
  }
  [[nodiscard]] const std::optional<Question>& asking() const {
    return asking_;
  }

  [[nodiscard]] bool approving() const;
  // The task of the delegate purpose; null when approving.
  [[nodiscard]] const engine::Item* task() const;

  // Derived from the state and the workspace's current snapshot.
  // Approving: the approval of the ids without a delegation.
  [[nodiscard]] std::optional<ProposalDecision> approvalDecision() const;
  [[nodiscard]] delegation::DelegateDraft freshDraft() const;
  [[nodiscard]] std::string draftRevision() const;
  [[nodiscard]] QString draftKey() const;
  [[nodiscard]] std::vector<delegation::DelegateTo> chipTargets() const;
  [[nodiscard]] bool chipOn(const delegation::DelegateTo& target) const;
  // The target sent to, or the typed target's refusal, or neither.
  [[nodiscard]] delegation::TypedTarget selectedTarget() const;
  [[nodiscard]] std::optional<delegation::DelegateIntent> sheetIntent() const;
  [[nodiscard]] std::optional<std::string> sheetProblem() const;
  // Whether the main button acts.
  [[nodiscard]] bool canSubmit() const;
  // Whether Remove and Save Ref act (they show only for a delegated task).
  [[nodiscard]] bool canWriteDelegation() const;
  [[nodiscard]] bool delegated() const;
  // The mode picker's choices; empty while there is no target.
  [[nodiscard]] std::vector<ModeOption> modeOptions() const;
  // "Approve and Delegate" or "Delegate": the title and the main button.
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::string subject() const;
  [[nodiscard]] std::string effect() const;
  // The state toggle's label; none while it is hidden.
  [[nodiscard]] std::optional<std::string> keepStateLabel() const;
  // The stale notice's detail.
  [[nodiscard]] std::string staleDetail() const;

  // When the sheet comes on screen: the draft loaded; from then on every
  // change of sheet() is stored.
  void appear();

  void selectChip(const delegation::DelegateTo& target);
  void setOtherText(std::string text);
  void setMode(std::string mode);
  void setNote(std::string note);
  void setReference(std::string reference);
  void setKeepState(bool keep);

  // The main button: sends the delegation, or asks first, or marks a
  // changed approval stale. Nothing while the draft is stale, the target
  // is missing or refused, or the approval has a problem.
  void submitDelegation();
  // The warning's confirming button: remembers the answer, then submits.
  void confirmNamedAgent();
  // The warning closed, however.
  void clearAsking();
  // Send their request at once; nothing while the draft is stale.
  void saveWorkRef();
  void removeDelegation();
  // Forgets the draft and closes.
  void cancelSheet();
  void keepDraft();
  void useCurrent();

 signals:
  void sheetChanged();
  void restoredChanged();
  void staleChanged();
  void errorChanged();
  void askingChanged();
  // The snapshot or the workspace's busy flag changed: every derived value
  // may have.
  void inputsChanged();

 private:
  struct Write;
  // A write of the sheet on the workspace: `live` may go meanwhile.
  static QCoro::Task<> runWrite(DelegationSheetModel* live,
                                workspace::Workspace& workspace, Write write);
  void start(Write write);
  void setSheet(DelegateSheetDraft sheet);
  void setValue(delegation::DelegateDraft value);
  void setStale(bool stale);
  void setRestored(bool restored);
  void setError(std::optional<std::string> error);
  void setAsking(std::optional<Question> asking);
  [[nodiscard]] std::vector<delegation::DelegateTargets::Entry> choices() const;
  [[nodiscard]] std::string defaultModeOf(
      const delegation::DelegateTo& target) const;

  workspace::Workspace& workspace_;
  DelegationPurpose purpose_;
  std::function<void()> dismiss_;
  DelegateSheetDraft sheet_;
  bool loaded_ = false;
  bool restored_ = false;
  bool stale_ = false;
  std::optional<std::string> error_;
  std::optional<Question> asking_;
};

}  // namespace orvanta::review
