#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "engine/snapshot.h"
#include "workspace/workspace.h"

// The archive and restore sheets without their views: the sweep of the
// closed work into the archive after a preview the user reviewed, and the
// restore of one archived task or section after the engine's plan. Both
// read their plan straight over the workspace's connection and write
// through Workspace::send. Main thread only.
namespace orvanta::review {

// The engine's plan for bringing an archived task or section back.
struct RestorePlan {
  std::string id;
  std::string title;
  std::string kind;  // "task" or "section"
  std::string destinationTitle;
  std::optional<std::string> state;  // after restoring; none: open
  std::optional<std::string> originalParentId;
  std::optional<std::string> destinationId;
  std::int64_t descendantCount = 0;
  bool keepClosed = false;
  bool fallback = false;  // the original place is unavailable
  bool restored = false;  // true in the reply of the restore itself
  std::vector<std::string> taskIds;

  // Unknown keys are ignored. Throws core::DecodingError naming the member.
  [[nodiscard]] static RestorePlan fromJson(const nlohmann::json& value);
  friend bool operator==(const RestorePlan&, const RestorePlan&) = default;
};

// The state after restoring as the sheet names it: "Open" for none, "To
// Do", "Awaiting approval"..., else the word capitalised ("Waiting").
[[nodiscard]] std::string afterRestoreLabel(const RestorePlan& plan);

// The refusal of a preview or sweep made from an outdated snapshot.
inline constexpr char kListChanged[] =
    "The list changed. Refresh to review the latest tasks.";

class ArchiveSheetModel : public QObject {
  Q_OBJECT

 public:
  // `dismiss` closes the sheet. The workspace must outlive the model.
  ArchiveSheetModel(workspace::Workspace& workspace,
                    std::function<void()> dismiss, QObject* parent = nullptr);

  // The last accepted preview and the snapshot it was checked against
  // (the rows are its items).
  [[nodiscard]] const std::optional<engine::ArchivePlan>& preview() const {
    return preview_;
  }
  [[nodiscard]] const engine::LibrarySnapshot& rows() const { return rows_; }
  [[nodiscard]] const std::optional<std::string>& previewRevision() const {
    return previewRevision_;
  }
  [[nodiscard]] const std::optional<std::string>& error() const {
    return error_;
  }
  [[nodiscard]] bool working() const { return working_; }

  // The candidate rows of the preview that the rows hold, in its order;
  // none while it has blocked roots.
  [[nodiscard]] std::vector<const engine::Item*> candidates() const;
  [[nodiscard]] bool showsRefresh() const;
  [[nodiscard]] bool showsConfirm() const;
  [[nodiscard]] bool confirmEnabled() const;
  // "Archive 1 Task", "Archive 12 Tasks".
  [[nodiscard]] std::string confirmTitle() const;
  // "Cancel" while something is to move, else "Done".
  [[nodiscard]] std::string closeTitle() const;
  // The note under candidates; none otherwise or with an error.
  [[nodiscard]] std::optional<std::string> footerNote() const;
  // "1 task archived", "12 tasks archived".
  [[nodiscard]] static std::string archivedNotice(std::int64_t records);
  // Points a row of `depth` is indented by: 14 a level, four levels at most.
  [[nodiscard]] static double rowIndent(std::int64_t depth);

  // The library read again in full, then the preview asked and checked
  // against it. Nothing while working; a failure keeps the earlier preview.
  void loadPreview();
  // Sends the sweep of the held preview (nothing unless it moves
  // something and nothing is working); a success closes the sheet and shows
  // the Archive list.
  void archive();
  // Closes the sheet and reveals the task `id`, when it is live.
  void openBlockingTask(const std::string& id);

 signals:
  void changed();

 private:
  [[nodiscard]] QCoro::Task<> load(core::CancelToken alive);
  static QCoro::Task<> sweep(ArchiveSheetModel* live,
                             workspace::Workspace& workspace,
                             engine::ArchivePlan plan);
  void setWorking(bool working);
  void setError(std::optional<std::string> error);

  workspace::Workspace& workspace_;
  std::function<void()> dismiss_;
  std::optional<engine::ArchivePlan> preview_;
  engine::LibrarySnapshot rows_;
  std::optional<std::string> previewRevision_;
  std::optional<std::string> error_;
  bool working_ = false;
};

class RestoreSheetModel : public QObject {
  Q_OBJECT

 public:
  // The sheet of the archived item `id`; `dismiss` closes it. The
  // workspace must outlive the model.
  RestoreSheetModel(workspace::Workspace& workspace, std::string id,
                    std::function<void()> dismiss, QObject* parent = nullptr);

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] bool keepClosed() const { return keepClosed_; }
  [[nodiscard]] const std::optional<RestorePlan>& plan() const { return plan_; }
  // The store revision of the reply that carried the plan; none while the
  // next plan loads.
  [[nodiscard]] const std::optional<std::string>& revision() const {
    return revision_;
  }
  [[nodiscard]] const std::optional<std::string>& error() const {
    return error_;
  }
  [[nodiscard]] bool moving() const { return moving_; }
  [[nodiscard]] std::int64_t retry() const { return retry_; }

  // "/archive/<id>/restore", "?keep_closed=true" when kept closed, then the
  // retry count: what the plan's load is keyed by.
  [[nodiscard]] QString identity() const;
  // "Keep in Logbook" for a task, else "Keep project closed".
  [[nodiscard]] std::string toggleTitle() const;
  // "Includes 12 nested items. ..." when something is nested.
  [[nodiscard]] std::optional<std::string> includesLine() const;
  // "The original location is unavailable. ..." for a fallback plan.
  [[nodiscard]] std::optional<std::string> fallbackLine() const;
  // A plan for the toggle as it stands, from a known revision, no error.
  [[nodiscard]] bool confirmEnabled() const;

  // Loads the plan for the identity, cancelling a load of another one.
  void loadPlan();
  void setKeepClosed(bool keep);
  void reviewAgain();
  // Sends the restore under the plan's revision; a success closes the
  // sheet and shows the restored item.
  void restore();

 signals:
  void changed();

 private:
  [[nodiscard]] QString path() const;
  [[nodiscard]] QCoro::Task<> load(core::CancelToken alive,
                                   core::CancelToken run);
  static QCoro::Task<> apply(RestoreSheetModel* live,
                             workspace::Workspace& workspace, std::string path,
                             std::string revision, bool keepClosed);

  workspace::Workspace& workspace_;
  std::string id_;
  std::function<void()> dismiss_;
  bool keepClosed_ = false;
  std::optional<RestorePlan> plan_;
  std::optional<std::string> revision_;
  std::optional<std::string> error_;
  bool moving_ = false;
  std::int64_t retry_ = 0;
  std::optional<core::CancelToken> run_;
  QString loaded_;  // the identity of the run in flight or done
};

}  // namespace orvanta::review
