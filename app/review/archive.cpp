/*
 * Drives two sheets: one previews and runs a sweep of tasks into the archive, the other previews
 * and runs the restoring of one item. Each model first fetches a plan with a GET, keeps the store
 * revision that came with it, and lets the POST go out after that. Reads run as coroutines bound
 * to the model. Writes are bound to the workspace, so they go on when the sheet closes, and they
 * reach the model through a QPointer.
 */
#include "review/archive.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/characters.h"
#include "core/errors.h"
#include "core/json.h"

namespace orvanta::review {
namespace {

constexpr double kIndentStep = 14;
constexpr std::int64_t kDeepestIndent = 4;

std::optional<std::string> storeRevisionOf(
    const engine::LibrarySnapshot& snapshot) {
  if (!snapshot.history) return std::nullopt;
  return snapshot.history->storeRevision;
}

std::optional<std::string> revisionOf(const engine::Packet& reply) {
  if (!reply.revision) return std::nullopt;
  return reply.revision->toStdString();
}

std::string described(std::exception_ptr error) {
  return core::describe(std::move(error)).toStdString();
}

}  // namespace

// The braces fill the plan by position, so the calls must keep the order of its fields. Only
// state, original_parent_id and destination_id may be absent.
RestorePlan RestorePlan::fromJson(const nlohmann::json& value) {
  using core::optional;
  using core::required;
  return {required<std::string>(value, "id"),
          required<std::string>(value, "title"),
          required<std::string>(value, "kind"),
          required<std::string>(value, "destination_title"),
          optional<std::string>(value, "state"),
          optional<std::string>(value, "original_parent_id"),
          optional<std::string>(value, "destination_id"),
          required<std::int64_t>(value, "descendant_count"),
          required<bool>(value, "keep_closed"),
          required<bool>(value, "fallback"),
          required<bool>(value, "restored"),
          required<std::vector<std::string>>(value, "task_ids")};
}

std::string afterRestoreLabel(const RestorePlan& plan) {
  if (!plan.state) return "Open";
  static const std::pair<const char*, const char*> kLabels[] = {
      {"DONE", "Completed"},
      {"CANCELLED", "Cancelled"},
      {"INBOX", "Inbox"},
      {"TODO", "To Do"},
      {"PROPOSED", "Awaiting approval"},
      {"NEXT", "Next Action"},
  };
  for (const auto& [state, label] : kLabels) {
    if (*plan.state == state) return label;
  }
  // A state without an entry in the table still gets a readable label, made from its own words.
  return core::capitalizedWords(QString::fromStdString(*plan.state))
      .toStdString();
}

// ---- The archive sheet ----

ArchiveSheetModel::ArchiveSheetModel(workspace::Workspace& workspace,
                                     std::function<void()> dismiss,
                                     QObject* parent)
    : QObject(parent), workspace_(workspace), dismiss_(std::move(dismiss)) {
  // confirmEnabled() depends on the workspace's busy flag, so a change of that flag must be passed
  // on as this model's own.
  connect(&workspace_, &workspace::Workspace::busyChanged, this,
          &ArchiveSheetModel::changed);
}

// The pointers lead into rows_, so they hold only until the next load replaces it. A plan with
// blocked tasks offers no candidates at all, and an id missing from rows_ is skipped.
std::vector<const engine::Item*> ArchiveSheetModel::candidates() const {
  std::vector<const engine::Item*> out;
  if (!preview_ || !preview_->blocked.empty()) return out;
  out.reserve(preview_->candidateIds.size());
  for (const std::string& id : preview_->candidateIds) {
    if (const engine::Item* item = rows_.item(id)) out.push_back(item);
  }
  return out;
}

bool ArchiveSheetModel::showsRefresh() const {
  return error_.has_value() || (preview_ && !preview_->blocked.empty());
}

bool ArchiveSheetModel::showsConfirm() const {
  return preview_ && preview_->records > 0 && preview_->blocked.empty();
}

// An error blocks confirming although an earlier preview may still be there, since a failed load
// leaves preview_ in place.
bool ArchiveSheetModel::confirmEnabled() const {
  return !working_ && !workspace_.busy() && !error_.has_value();
}

std::string ArchiveSheetModel::confirmTitle() const {
  const std::int64_t records = preview_ ? preview_->records : 0;
  if (records == 1) return "Archive 1 Task";
  return "Archive " + std::to_string(records) + " Tasks";
}

std::string ArchiveSheetModel::closeTitle() const {
  return preview_ && preview_->records != 0 ? "Cancel" : "Done";
}

std::optional<std::string> ArchiveSheetModel::footerNote() const {
  if (error_ || !showsConfirm()) return std::nullopt;
  return "Open tasks stay in place. You can undo this move from the Tasks "
         "menu.";
}

std::string ArchiveSheetModel::archivedNotice(std::int64_t records) {
  if (records == 1) return "1 task archived";
  return std::to_string(records) + " tasks archived";
}

// Depth is clamped to the range 0 to 4: depth 3 gives 42, while depths 4 and 7 both give 56.
double ArchiveSheetModel::rowIndent(std::int64_t depth) {
  return static_cast<double>(
             std::clamp<std::int64_t>(depth, 0, kDeepestIndent)) *
         kIndentStep;
}

void ArchiveSheetModel::setWorking(bool working) {
  if (working_ == working) return;
  working_ = working;
  emit changed();
}

void ArchiveSheetModel::setError(std::optional<std::string> error) {
  error_ = std::move(error);
  emit changed();
}

void ArchiveSheetModel::loadPreview() {
  if (working_) return;
  // Set directly, so that setError() emits changed() once for both fields.
  working_ = true;
  setError(std::nullopt);
  core::spawn(this, [this](core::CancelToken alive) { return load(alive); });
}

// Refreshes the library first, then accepts the preview only if it describes that same library.
// After each await, alive is tested before a member is touched, because the model may be gone by
// then.
QCoro::Task<> ArchiveSheetModel::load(core::CancelToken alive) {
  workspace::Workspace& workspace = workspace_;
  // A failed read shows as the workspace's own error; the preview goes on.
  (void)co_await workspace.refresh(false, false);
  if (alive.isCancelled()) co_return;
  std::optional<std::string> failure;
  try {
    const engine::Packet reply = co_await workspace.transport().sendRequest(
        QStringLiteral("/archive-preview"), QStringLiteral("GET"));
    if (alive.isCancelled()) co_return;
    engine::ArchivePlan plan = engine::ArchivePlan::fromJson(reply.data);
    const engine::LibrarySnapshot& now = workspace.library();
    const std::optional<std::string> revision = revisionOf(reply);
    // Both tests must hold: the reply has the library's store revision, and every candidate exists
    // there, so that candidates() can find its row. rows_, previewRevision_ and preview_ are then
    // replaced together with no await between them, which keeps them in step.
    const bool current =
        revision == storeRevisionOf(now) &&
        std::all_of(
            plan.candidateIds.begin(), plan.candidateIds.end(),
            [&now](const std::string& id) { return now.item(id) != nullptr; });
    if (current) {
      rows_ = now;
      previewRevision_ = revision;
      preview_ = std::move(plan);
    } else {
      failure = std::string(kListChanged);
    }
  } catch (const core::Cancelled&) {
    co_return;
  } catch (...) {
    if (alive.isCancelled()) co_return;
    failure = described(std::current_exception());
  }
  if (failure) error_ = std::move(failure);
  working_ = false;
  emit changed();
}

void ArchiveSheetModel::archive() {
  if (!preview_ || working_ || !preview_->blocked.empty() ||
      preview_->records <= 0) {
    return;
  }
  setWorking(true);
  // Bound to the workspace and given its own copy of the plan, so the sweep can finish even if the
  // sheet and its model go away.
  core::spawn(&workspace_, sweep(this, workspace_, *preview_));
}

QCoro::Task<> ArchiveSheetModel::sweep(ArchiveSheetModel* live,
                                       workspace::Workspace& workspace,
                                       engine::ArchivePlan plan) {
  // A plain pointer in, guarded from the first line.
  const QPointer<ArchiveSheetModel> model(live);
  // Nothing has been awaited yet, so model needs no null test here, unlike after the send.
  if (model->previewRevision_ != storeRevisionOf(workspace.library())) {
    // A newer snapshot came in since the preview: review it first.
    model->error_ = std::string(kListChanged);
    model->setWorking(false);
    co_return;
  }
  try {
    std::string path = "/archive-sweeps";
    std::string method = "POST";
    nlohmann::ordered_json body = {{"fingerprint", plan.fingerprint}};
    (void)co_await workspace.send(std::move(path), std::move(method),
                                  std::move(body), std::nullopt,
                                  archivedNotice(plan.records));
  } catch (const core::Cancelled&) {
    throw;
  } catch (...) {
    if (model) {
      model->error_ = described(std::current_exception());
      model->setWorking(false);
    }
    co_return;
  }
  // The dismissal may delete the model, so model is tested again afterwards, and the route is set
  // through the workspace parameter, not a member.
  if (model && model->dismiss_) model->dismiss_();
  workspace.setRoute("archive");
  if (model) model->setWorking(false);
}

void ArchiveSheetModel::openBlockingTask(const std::string& id) {
  const engine::Item* live = workspace_.library().item(id);
  if (live == nullptr) return;
  // The item is copied and the workspace reference taken before dismiss_(), which may delete this
  // model; neither a member nor the library's pointer is relied on after it.
  const engine::Item item = *live;
  workspace::Workspace& workspace = workspace_;
  if (dismiss_) dismiss_();
  workspace.reveal(item);
}

// ---- The restore sheet ----

RestoreSheetModel::RestoreSheetModel(workspace::Workspace& workspace,
                                     std::string id,
                                     std::function<void()> dismiss,
                                     QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      id_(std::move(id)),
      dismiss_(std::move(dismiss)) {}

QString RestoreSheetModel::path() const {
  // The id travels as one path segment, whatever it holds.
  QString path = QStringLiteral("/archive/") +
                 QString::fromLatin1(
                     QUrl::toPercentEncoding(QString::fromStdString(id_))) +
                 QStringLiteral("/restore");
  if (keepClosed_) path += QStringLiteral("?keep_closed=true");
  return path;
}

// The key by which loadPlan() tells requests apart, not a path to send. With the id "a b",
// keepClosed_ false and retry_ 1 it is /archive/a%20b/restore1.
QString RestoreSheetModel::identity() const {
  return path() + QString::number(retry_);
}

std::string RestoreSheetModel::toggleTitle() const {
  return plan_ && plan_->kind == "task" ? "Keep in Logbook"
                                        : "Keep project closed";
}

std::optional<std::string> RestoreSheetModel::includesLine() const {
  if (!plan_ || plan_->descendantCount < 1) return std::nullopt;
  return "Includes " + std::to_string(plan_->descendantCount) +
         " nested items. Their completion status stays the same.";
}

std::optional<std::string> RestoreSheetModel::fallbackLine() const {
  if (!plan_ || !plan_->fallback) return std::nullopt;
  return "The original location is unavailable. Orvanta will use " +
         plan_->destinationTitle + ".";
}

// The plan must also answer the present toggle: after setKeepClosed() the old plan_ stays until
// the new reply, and its keepClosed no longer fits.
bool RestoreSheetModel::confirmEnabled() const {
  return !moving_ && revision_.has_value() && plan_.has_value() &&
         plan_->keepClosed == keepClosed_ && !error_.has_value();
}

void RestoreSheetModel::loadPlan() {
  const QString identity = this->identity();
  // Repeated calls for an unchanged request do nothing, even after a failure; reviewAgain() gets
  // past this by raising retry_.
  if (run_ && identity == loaded_) return;
  if (run_) run_->cancel();
  const core::CancelToken run;
  // The member and the coroutine hold copies of one token, so the next loadPlan() can cancel this
  // run through run_.
  run_ = run;
  loaded_ = identity;
  error_.reset();
  // Without a revision neither confirmEnabled() nor restore() lets a restore start, so the former
  // request's plan cannot be applied while the new one loads. plan_ itself is kept.
  revision_.reset();
  emit changed();
  core::spawn(this, [this, run](core::CancelToken alive) {
    return load(std::move(alive), run);
  });
}

QCoro::Task<> RestoreSheetModel::load(core::CancelToken alive,
                                      core::CancelToken run) {
  workspace::Workspace& workspace = workspace_;
  const QString path = this->path();
  try {
    const engine::Packet reply =
        co_await workspace.transport().sendRequest(path, QStringLiteral("GET"));
    // A newer run replaced this one: its answer counts, not this.
    if (alive.isCancelled() || run.isCancelled()) co_return;
    // Decoded before the revision is stored: if this throws, revision_ stays empty and the restore
    // remains blocked.
    plan_ = RestorePlan::fromJson(reply.data);
    revision_ = revisionOf(reply);
  } catch (const core::Cancelled&) {
    co_return;
  } catch (...) {
    if (alive.isCancelled() || run.isCancelled()) co_return;
    error_ = described(std::current_exception());
  }
  emit changed();
}

void RestoreSheetModel::setKeepClosed(bool keep) {
  if (keep == keepClosed_ || moving_) return;
  keepClosed_ = keep;
  emit changed();
  loadPlan();
}

void RestoreSheetModel::reviewAgain() {
  ++retry_;
  loadPlan();
}

void RestoreSheetModel::restore() {
  if (!revision_ || moving_) return;
  moving_ = true;
  emit changed();
  // The path, revision and choice are passed by value as they stand now, so apply() needs no model
  // to finish.
  core::spawn(&workspace_, apply(this, workspace_, path().toStdString(),
                                 *revision_, keepClosed_));
}

QCoro::Task<> RestoreSheetModel::apply(RestoreSheetModel* live,
                                       workspace::Workspace& workspace,
                                       std::string path, std::string revision,
                                       bool keepClosed) {
  // A plain pointer in, guarded from the first line.
  const QPointer<RestoreSheetModel> model(live);
  const auto fail = [&model](std::exception_ptr error) {
    if (!model) return;
    model->error_ = described(std::move(error));
    model->moving_ = false;
    emit model->changed();
  };
  engine::Packet reply;
  try {
    std::string method = "POST";
    std::string notice = "Restored from Archive";
    reply = co_await workspace.send(std::move(path), std::move(method),
                                    std::nullopt, std::move(revision),
                                    std::move(notice));
  } catch (const core::Cancelled&) {
    throw;
  } catch (...) {
    fail(std::current_exception());
    co_return;
  }
  RestorePlan plan;
  try {
    plan = RestorePlan::fromJson(reply.data);
  } catch (const core::DecodingError&) {
    // Restored all the same: the refreshed lists show it.
    fail(std::current_exception());
    co_return;
  }
  // Closes the sheet before moving to the restored item; the steps after it use only locals,
  // parameters and the guarded model.
  if (model && model->dismiss_) model->dismiss_();
  if (plan.kind == "task") {
    if (const engine::Item* item = workspace.library().item(plan.id)) {
      // Copied because the pointer leads into the workspace's library, which could be replaced
      // while reveal() works.
      const engine::Item restored = *item;
      workspace.reveal(restored);
    }
  } else if (plan.kind == "section") {
    // The display of closed items is matched to the keep-closed choice before the route changes to
    // the restored folder.
    if (workspace.showClosed() != keepClosed) {
      workspace.setShowClosed(keepClosed);
    }
    workspace.setRoute("folder:" + plan.id);
  }
  if (model) {
    model->moving_ = false;
    emit model->changed();
  }
}

}  // namespace orvanta::review
