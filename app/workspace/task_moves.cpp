// The move and view-order operations of Workspace.
#include <QByteArray>
#include <QUrl>
#include <algorithm>
#include <utility>
#include <variant>

#include "engine/backend_error.h"
#include "ordering/task_drag.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr char kListChanged[] = "Your list changed. Start the move again.";
constexpr char kMoved[] = "Task moved";

// The write of a move: a stale store or task revision reads as a list that
// changed under the user.
QCoro::Task<> sendMove(Workspace& workspace, std::string path,
                       std::string method,
                       std::optional<nlohmann::ordered_json> body,
                       std::optional<std::string> ifMatch, std::string notice) {
  // The arguments are taken by value because a coroutine can outlive the caller's temporaries.
  try {
    (void)co_await workspace.send(std::move(path), std::move(method),
                                  std::move(body), std::move(ifMatch),
                                  std::move(notice));
  } catch (const engine::BackendError& error) {
    // 412 is HTTP's "Precondition Failed". Other errors pass through with their own message, and
    // the replacement keeps the status, so callers can still tell the case apart.
    if (error.status() != 412) throw;
    throw engine::BackendError(QString::fromUtf8(kListChanged), 412);
  }
}

void startMove(Workspace& workspace, std::string path, std::string method,
               std::optional<nlohmann::ordered_json> body,
               std::optional<std::string> ifMatch, std::string notice) {
  Workspace* ws = &workspace;
  // The lambdas own their strings and body, as startMove() returns while the request may still be
  // running. The inner one copies instead of moving, so calling it again would send the same
  // request.
  core::spawn(ws, [ws, path = std::move(path), method = std::move(method),
                   body = std::move(body), ifMatch = std::move(ifMatch),
                   notice = std::move(notice)]() {
    return ws->perform([ws, path, method, body, ifMatch, notice] {
      return sendMove(*ws, path, method, body, ifMatch, notice);
    });
  });
}

// Made outside the coroutines: GCC 12 cannot build a braced JSON value
// inside one.
nlohmann::ordered_json orderBody(const ordering::ListMove& move) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["task_ids"] = move.ids;
  // A view order has no single task revision to compare, so the revision the move was built on
  // travels in the body instead of as ifMatch.
  body["store_revision"] = move.storeRevision;
  return body;
}

}  // namespace

bool Workspace::canArrangeCurrentList() const {
  const bool filtered = !search_.empty() || !tag_.empty() || !context_.empty();
  return ordering::canArrange(library_, route_, sort_, filtered);
}

std::optional<std::string> Workspace::orderableViewID() const {
  // A search, tag or context shows part of the view, and any other sort hides its stored order, so
  // positions taken from the rows would not describe the view.
  if (sort_ != list::Ordering::kNatural || !search_.empty() || !tag_.empty() ||
      !context_.empty() || !ordering::isOrderableView(route_)) {
    return std::nullopt;
  }
  return route_;
}

std::optional<ordering::ListArrangement> Workspace::arrangement(
    const engine::Item& item) const {
  std::optional<std::string> view = orderableViewID();
  if (!view.has_value()) return std::nullopt;
  for (list::GroupRows& group : lines()) {
    // Rows are matched by id, not address, so an item from an earlier snapshot still finds its
    // group. Just that group's rows are returned.
    if (std::any_of(
            group.items.begin(), group.items.end(),
            [&item](const engine::Item* row) { return row->id == item.id; })) {
      return ordering::ListArrangement{std::move(*view),
                                       std::move(group.items)};
    }
  }
  return std::nullopt;
}

void Workspace::moveTask(const engine::Item& item,
                         ordering::TaskPosition position, bool checkRoute) {
  // dropTask() passes false here, since its drop names a target that need not depend on the open
  // list.
  if (checkRoute && !canArrangeCurrentList()) return;
  if (busy_) return;
  try {
    // Checked against the local library first, so a refused position gives a notice and no request
    // is sent.
    ordering::validatePosition(library_, position, item);
  } catch (const engine::BackendError& refusal) {
    showNotice(refusal.message().toStdString(), std::nullopt);
    return;
  }
  // The task's revision goes along as ifMatch; if the task has changed since, sendMove() turns the
  // 412 into the list-changed message.
  startMove(*this, "/tasks/" + item.id, "PATCH",
            ordering::placementBody(position), item.revision, kMoved);
}

void Workspace::saveViewOrder(ordering::ListMove move) {
  if (busy_) return;
  // An empty optional differs from any view, so this drops the move both when a filter or sort is
  // now active and when the user went from, say, "today" to "inbox".
  if (orderableViewID() != move.view) return;
  startMove(*this, "/views/" + move.view + "/order", "POST", orderBody(move),
            std::nullopt, kMoved);
}

void Workspace::resetViewOrder(const std::string& view) {
  if (busy_) return;
  const std::optional<std::string_view> revision =
      ordering::currentStoreRevision(library_);
  // Without a store revision there is nothing to tie the reset to, so no request is made.
  if (!revision.has_value()) return;
  // Every byte outside the unreserved set is escaped, so no "&", "=", "+"
  // or "#" of a revision changes the query.
  const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(
      revision->data(), static_cast<qsizetype>(revision->size())));
  startMove(*this,
            "/views/" + view + "/order?store_revision=" + encoded.toStdString(),
            "DELETE", std::nullopt, std::nullopt, "Order reset");
}

void Workspace::dropTask(const ordering::TaskDrag& drag,
                         ordering::TaskPosition position) {
  if (busy_) return;
  const engine::Item* task = nullptr;
  try {
    // Looks the task up in the current library; a drag that no longer fits ends in a notice.
    task = &drag.resolve(library_, dragScope_);
  } catch (const engine::BackendError& refusal) {
    showNotice(refusal.message().toStdString(), std::nullopt);
    return;
  }
  moveTask(*task, std::move(position), false);
}

void Workspace::dropTask(const ordering::TaskDrag& drag,
                         ordering::TaskMove move) {
  // Handled before the busy check because the other overload makes that check and resolves the
  // drag itself.
  if (auto* position = std::get_if<ordering::TaskPosition>(&move)) {
    dropTask(drag, std::move(*position));
    return;
  }
  if (busy_) return;
  try {
    (void)drag.resolve(library_, dragScope_);
  } catch (const engine::BackendError& refusal) {
    showNotice(refusal.message().toStdString(), std::nullopt);
    return;
  }
  if (auto* order = std::get_if<ordering::ListMove>(&move)) {
    saveViewOrder(std::move(*order));
  } else {
    // The move is neither a position nor an order, so there is nothing to send, and the user is
    // asked to start again.
    showNotice(kListChanged, std::nullopt);
  }
}

}  // namespace orvanta::workspace
