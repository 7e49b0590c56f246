// The task operations of Workspace: the check mark, completion, deletion,
// saving and the single writes.
#include <QByteArray>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/json.h"
#include "workspace/change_notice.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

// Counted from the click, not from the reply, so a slow engine adds no further delay.
constexpr absl::Duration kCheckMarkTime = absl::Milliseconds(240);
constexpr int kCompletionReads = 3;

std::string taskPath(const std::string& id) { return "/tasks/" + id; }

// Made outside the coroutines: GCC 12 cannot build a braced JSON value from
// literals inside one.
nlohmann::ordered_json stateBody(const char* state) {
  // The inner pair makes nlohmann build an object, so stateBody("DONE") gives {"state": "DONE"}.
  return {{"state", state}};
}

}  // namespace

// What the completion notes at the click.
struct Workspace::Click {
  // Copied at the click because finishCompletion resumes much later, when the route, the selection
  // and the rows on show may all have changed. settleList compares these values with the current
  // ones and takes the old row order from `visible`.
  std::string route;
  bool selected = false;
  std::vector<std::string> visible;
  bool todayHadRows = false;
  absl::Duration at;  // uptime
};

Workspace::Saved Workspace::Saved::fromJson(const nlohmann::json& value) {
  return {core::required<std::string>(value, "id")};
}

void Workspace::toggleCompletion(const engine::Item& item) {
  if (checking_.contains(item.id) || item.archived ||
      (item.chain.has_value() && !item.chain->active) ||
      item.weatherHold.has_value()) {
    return;
  }
  // Returns even while busy or without a hook, so a proposal never falls through to completion.
  if (item.state == "PROPOSED") {
    if (!busy_ && approveHook_) approveHook_({item.id});
    return;
  }
  if (item.state == "DONE" || item.state == "CANCELLED") {
    if (busy_) return;
    // The item is captured by value because the spawned task can outlive the caller's reference.
    core::spawn(this, [this, item]() {
      return perform([this, item] {
        return patchTask(item, stateBody("TODO"), "Reopened");
      });
    });
    return;
  }
  // A task with three nested tasks and no recurrence goes to the confirmation; a leaf or a
  // repeating task is completed straight away.
  if (item.descendantCount < 1 || item.recurrence.has_value()) {
    completeTask(item);
    return;
  }
  setConfirmation(Confirmation("Complete “" + item.title + "”?",
                               "All open subtasks will be completed together.",
                               "Complete All", false,
                               [this, item] { completeTask(item); }));
}

void Workspace::completeTask(const engine::Item& item) {
  // Tested again here because a confirmation may be accepted after the same id has already started
  // completing.
  if (checking_.contains(item.id)) return;
  // Filled before the check mark is announced. The route is compared first, so lines() is computed
  // only on Today.
  Click click{route_,
              selected_ == item.id,
              visibleIDs_,
              route_ == "today" && !lines().empty(),
              {}};
  Ids checking = checking_;
  checking.insert(item.id);
  setChecking(std::move(checking), moving(Motion::kEaseOut));
  // Taken once checkingChanged has been emitted, so the wait starts when the check mark can be on
  // show.
  click.at = clockSource_.uptime();
  core::spawn(this,
              [this, item, click = std::move(click)](core::CancelToken alive) {
                return finishCompletion(item, click, alive);
              });
}

// Sends the request, waits out the check mark, re-reads the library, then settles the selection
// and shows the notice. Every exit except the cancelled ones calls endChecking; an id left in
// checking_ would make toggleCompletion ignore that task. `item` and `click` are taken by value so
// that they live in the coroutine frame across the waits.
QCoro::Task<> Workspace::finishCompletion(engine::Item item, Click click,
                                          core::CancelToken alive) {
  std::optional<engine::Packet> reply;
  std::exception_ptr failure;
  try {
    reply = co_await transport_.sendRequest(
        QString::fromStdString(taskPath(item.id)), QStringLiteral("PATCH"),
        stateBody("DONE"), precondition(item.revision));
  } catch (...) {
    // C++ allows no co_await inside a catch handler, so the failure is kept and dealt with below,
    // where the library can be re-read.
    failure = std::current_exception();
  }
  // Repeated after each wait in this method, before members are touched again: once cancelled, the
  // workspace may be gone.
  if (alive.isCancelled()) co_return;
  if (failure) {
    (void)co_await refresh(false, false);
    if (alive.isCancelled()) co_return;
    // Set after the re-read, so that the request's own failure is the one left showing even if the
    // re-read fails too.
    setError(core::describe(failure).toStdString());
    endChecking(item.id);
    co_return;
  }
  // Only an explicit false skips the reminders, and they are queued before the check mark's wait.
  // The undo further down asks for an explicit true instead.
  if (reply->changed != false) reminders().queueRefresh(false);

  if (!reduceMotion_) {
    // The check mark is seen before the row moves; a late reply waits no
    // more.
    const absl::Duration left =
        click.at + kCheckMarkTime - clockSource_.uptime();
    // A reply 100 ms after the click leaves 140 ms to sleep; one after 300 ms gives -60 ms and
    // goes straight on.
    if (left > absl::ZeroDuration()) {
      (void)co_await clockSource_.sleep(left, alive);
    }
    if (alive.isCancelled()) co_return;
  }
  // Three reads, so that follow-ups and released steps written just after
  // the reply are seen; only a failed read stops early.
  for (int count = 0;;) {
    const bool applied = co_await refresh(false, true);
    if (alive.isCancelled()) co_return;
    if (applied) {
      if (++count == kCompletionReads) break;
    } else {
      // A read that was not applied but left no error was overtaken by a newer one. It still uses
      // up one of the three turns, so the loop cannot run on while other reads keep starting.
      if (error_.has_value() || count == kCompletionReads - 1) break;
      ++count;
    }
  }

  // Judged only after the reads, so the list already shows the task's real state. The selection,
  // lastCompleted_ and the celebration are left as they are, and no undo is offered.
  if (reply->changed == false) {
    showNotice("Already completed", std::nullopt);
    endChecking(item.id);
    co_return;
  }
  CompletionNotice shown = completionNotice(item, *reply, library_);
  if (reply->revision.has_value()) {
    setLastCompleted(LastCompleted(item.id, reply->revision->toStdString()));
  }
  // On another route the selection belongs to a different list and must not be moved.
  if (route_ == click.route) {
    settleList(click, item.id, shown.successor);
  }
  std::optional<std::string> undo;
  if (reply->changed == true && reply->revision.has_value()) {
    undo = reply->revision->toStdString();
  }
  showNotice(std::move(shown.text), std::move(undo));
  endChecking(item.id);
}

// Picks the next selection from the order at the click. With a, b, c, d shown and b completed, c
// is selected; with d completed, nothing listed is below it, so the search turns upwards and finds
// c. With no row left the selection is cleared.
void Workspace::settleList(const Click& click, const std::string& id,
                           const std::optional<std::string>& successor) {
  const std::vector<std::string> listed = listedIDs();
  // The views point into `listed`, which must stay unchanged and alive as long as this set.
  const std::set<std::string_view> visible(listed.begin(), listed.end());
  // An empty selection counts too, since a refresh clears one whose task is gone. Any other id
  // means the user has selected something else meanwhile, and that choice stands.
  if (click.selected && (!selected_.has_value() || *selected_ == id)) {
    if (successor.has_value() && visible.contains(*successor)) {
      setSelected(*successor);
    } else if (!visible.contains(id)) {
      const auto at = std::find(click.visible.begin(), click.visible.end(), id);
      if (at != click.visible.end()) {
        const auto below = std::find_if(
            at + 1, click.visible.end(),
            [&](const std::string& other) { return visible.contains(other); });
        if (below != click.visible.end()) {
          setSelected(*below);
        } else {
          // A reverse iterator made from `at` starts at the element just before it, so the nearest
          // row above is found first.
          const auto above =
              std::find_if(std::make_reverse_iterator(at), click.visible.rend(),
                           [&](const std::string& other) {
                             return visible.contains(other);
                           });
          setSelected(above != click.visible.rend()
                          ? std::optional<std::string>(*above)
                          : std::nullopt);
        }
      }
    }
  }
  // A filter could be hiding rows that remain, so an empty list counts as a cleared Today only
  // without search, context or tag.
  if (click.todayHadRows && search_.empty() && context_.empty() &&
      tag_.empty() && visible.empty()) {
    setCelebrating(true, moving(Motion::kSpring));
  }
}

void Workspace::endChecking(const std::string& id) {
  // Starts from the current set, since other completions may have added their ids while this one
  // ran.
  Ids checking = checking_;
  checking.erase(id);
  setChecking(std::move(checking), moving(Motion::kSpring));
}

void Workspace::confirmDelete(const engine::Item& item) {
  if (busy_ || item.archived || item.chain.has_value() ||
      item.flow.has_value() || item.weatherHold.has_value() ||
      !library_.history.has_value()) {
    return;
  }
  // Built when the question is asked, so the deletion carries the store revision the user was
  // looking at, even if a newer snapshot arrives before the answer.
  std::string path = deletePath(item, library_.history->storeRevision);
  std::string detail =
      item.descendantCount < 1
          ? std::string("This removes the task from your lists.")
          : "This also removes " + std::to_string(item.descendantCount) +
                " nested tasks.";
  setConfirmation(Confirmation(
      "Delete “" + item.title + "”?", std::move(detail), "Delete", true,
      [this, item, path = std::move(path)] {
        // busy_ is not tested again here: if a write has started since, send throws and perform
        // turns that into `error`.
        core::spawn(this, [this, item, path]() {
          return perform([this, item, path] { return deleteTask(item, path); });
        });
      }));
}

QCoro::Task<> Workspace::deleteTask(engine::Item item, std::string path) {
  (void)co_await send(std::move(path), "DELETE", std::nullopt, item.revision,
                      "Task deleted");
}

// For id "t1" with two nested tasks and revision "a+b" this gives
// "/tasks/t1?cascade=true&store_revision=a%2Bb".
std::string Workspace::deletePath(const engine::Item& item,
                                  std::string_view storeRevision) {
  // Every byte outside the unreserved set is escaped, "+" too: the engine
  // reads a bare "+" in a query as a space.
  const QByteArray revision = QUrl::toPercentEncoding(QString::fromUtf8(
      storeRevision.data(), static_cast<qsizetype>(storeRevision.size())));
  return taskPath(item.id) +
         "?cascade=" + (item.descendantCount >= 1 ? "true" : "false") +
         "&store_revision=" + revision.toStdString();
}

QCoro::Task<std::string> Workspace::saveTask(
    std::optional<engine::Item> original, nlohmann::ordered_json fields) {
  // Only an existing task is answered unsent; a new one is posted even with empty fields.
  if (original.has_value() && fields.empty()) co_return original->id;
  // Locals, not conditionals within the co_await: GCC 12 destroys the
  // temporaries of a conditional there twice.
  std::string path = "/tasks";
  std::string method = "POST";
  // Stays none for a new task, which has no earlier revision to match.
  std::optional<std::string> revision;
  std::string notice = "Task added";
  if (original.has_value()) {
    path = taskPath(original->id);
    method = "PATCH";
    revision = original->revision;
    notice = "Changes saved";
  }
  const engine::Packet reply =
      co_await send(std::move(path), std::move(method), std::move(fields),
                    std::move(revision), std::move(notice));
  co_return Saved::fromJson(reply.data).id;
}

// Parameters are taken by value because the coroutine reads them after its caller may have
// returned.
QCoro::Task<> Workspace::patchTask(engine::Item item,
                                   nlohmann::ordered_json fields,
                                   std::optional<std::string> notice) {
  (void)co_await send(taskPath(item.id), "PATCH", std::move(fields),
                      item.revision, std::move(notice));
}

QCoro::Task<> Workspace::postTaskAction(engine::Item item, std::string action,
                                        std::optional<std::string> notice) {
  (void)co_await send(taskPath(item.id) + "/" + action, "POST", std::nullopt,
                      item.revision, std::move(notice));
}

}  // namespace orvanta::workspace
