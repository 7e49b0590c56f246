/*
 * Runs an import from choosing a source to announcing the result, and leaves the steps themselves
 * to the session. A step change reported by the session loads the lists or database that step
 * needs. Text read from a file or built by a picker goes to the session's start(), and a confirmed
 * commit goes on to finishImport. Reads and commits hold the session through their own shared
 * pointer instead of through the model, because they can finish after the sheet has closed.
 */
#include "imports/import_sheet_model.h"

#include <QPointer>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/async.h"
#include "core/paths.h"
#include "imports/import_engine.h"
#include "imports/import_file.h"
#include "imports/import_texts.h"
#include "imports/system_reminder_source.h"
#include "workspace/controllers.h"

namespace orvanta::imports {

using Step = ImportSession::Step;

// Both pickers are children of the model, so Qt deletes them with it. Changes in the session and
// in either picker are all joined into workingChanged, so a view needs one connection and then
// asks working().
ImportSheetModel::ImportSheetModel(workspace::Workspace& workspace,
                                   std::function<void()> dismiss,
                                   Sources sources, absl::Duration debounce,
                                   QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      dismiss_(std::move(dismiss)),
      session_(ImportSession::create(ImportEngine(workspace.transport()),
                                     debounce, workspace.clockSource())),
      reminders_(new ReminderPicker(std::move(sources.reminders),
                                    workspace.clockSource(),
                                    absl::LocalTimeZone(), this)),
      things_(new things::ThingsPicker(std::move(sources.locate),
                                       workspace.clockSource(),
                                       absl::LocalTimeZone(), this)) {
  // Each reported step change runs enterStep, so returning to a picker's step asks that picker to
  // load again.
  connect(session_.get(), &ImportSession::stepChanged, this, [this] {
    core::spawn(this,
                [this](core::CancelToken token) { return enterStep(token); });
  });
  for (auto signal :
       {&ImportSession::updatingChanged, &ImportSession::importingChanged}) {
    connect(session_.get(), signal, this, &ImportSheetModel::workingChanged);
  }
  connect(reminders_, &ReminderPicker::loadingChanged, this,
          &ImportSheetModel::workingChanged);
  connect(things_, &things::ThingsPicker::loadingChanged, this,
          &ImportSheetModel::workingChanged);
}

// The session may outlive the sheet while a read or a commit ends; it no
// longer reports to the model.
ImportSheetModel::~ImportSheetModel() { session_->disconnect(this); }

ImportSheetModel::Sources ImportSheetModel::systemSources(
    const workspace::Workspace& workspace) {
  // Both sources follow the workspace's environment, so a workspace set up with another home reads
  // that home's data.
  const QProcessEnvironment& env = workspace.location().environment;
  return {std::make_shared<SystemReminderSource>(core::appDataDir(env) +
                                                 QStringLiteral("/Calendars")),
          things::ThingsPicker::homeLocate(env)};
}

void ImportSheetModel::begin() {
  if (begun_) return;
  begun_ = true;
  if (!session_->facts()) {
    // The session may outlive the model while the answer comes.
    std::shared_ptr<ImportSession> session = session_;
    // The engine is captured by value along with the session, so the request needs nothing from
    // the model while it waits.
    const ImportEngine engine(workspace_.transport());
    core::spawn(this, [session, engine]() -> QCoro::Task<> {
      ImportEngine::Facts facts = co_await engine.facts();
      // Asked again after the wait, because facts may have been set meanwhile; those already there
      // are kept.
      if (!session->facts()) session->setFacts(std::move(facts));
    });
  }
  // stepChanged reports only later changes, so the step the session is already on has to be
  // entered by hand.
  core::spawn(this,
              [this](core::CancelToken token) { return enterStep(token); });
}

// Cancelled once the model goes; the pickers' own loads end quietly then.
QCoro::Task<> ImportSheetModel::enterStep(core::CancelToken token) {
  if (session_->step() == Step::kReminders) co_await reminders_->loadLists();
  // The model may have gone during loadLists, and session_ with it, so the token is checked before
  // any member is read again.
  if (token.isCancelled()) co_return;
  if (session_->step() == Step::kThings) co_await things_->loadDefault();
}

void ImportSheetModel::chooseReminders() {
  if (session_->step() != Step::kReminders) session_->setStep(Step::kReminders);
}

void ImportSheetModel::chooseThings() {
  if (session_->step() != Step::kThings) session_->setStep(Step::kThings);
}

void ImportSheetModel::back() { session_->reset(); }

bool ImportSheetModel::working() const {
  return session_->updating() || session_->importing() ||
         reminders_->loading() || things_->loading();
}

bool ImportSheetModel::acceptsDrop() const {
  // readingFile_ covers the time before the session is given the text, when session_->reading()
  // cannot know of the file yet.
  return session_->step() == Step::kSource && !session_->reading() &&
         !*readingFile_;
}

std::int64_t ImportSheetModel::fileLimit() const {
  return session_->proposal() ? session_->proposal()->limits.maxBytes
                              : kDefaultImportLimit;
}

void ImportSheetModel::loadFile(QUrl url) {
  std::shared_ptr<ImportSession> session = session_;
  std::shared_ptr<bool> readingFile = readingFile_;
  // Taken now on the main thread, so the worker gets a plain number and never touches the session.
  const std::int64_t limit = fileLimit();
  *readingFile = true;
  // The workspace owns this task, so closing the sheet does not end it. That is why the lambda
  // captures shared pointers and values but not the model.
  core::spawn(
      &workspace_,
      [session, readingFile, url = std::move(url), limit]() -> QCoro::Task<> {
        auto read = [url, limit] { return ImportFile::load(url, limit); };
        ImportFile::Result result =
            co_await core::runConcurrently(std::move(read));
        *readingFile = false;
        // The flag is already cleared on both paths here, so after a refusal another file can be
        // dropped.
        if (auto* refusal = std::get_if<ImportRefusal>(&result)) {
          session->refuse(std::move(*refusal));
          co_return;
        }
        auto& loaded = std::get<ImportFile::Loaded>(result);
        // A file passes no fixed format and offers only the loader's fallback, while readSource
        // names "json" outright.
        co_await session->start(std::move(loaded.text), loaded.name,
                                std::nullopt, loaded.fallbackFormat);
      });
}

void ImportSheetModel::readReminders() { readSource(false); }

void ImportSheetModel::readThings() { readSource(true); }

void ImportSheetModel::readSource(bool things) {
  std::shared_ptr<ImportSession> session = session_;
  ReminderPicker* reminders = reminders_;
  things::ThingsPicker* thingsPicker = things_;
  core::spawn(
      &workspace_,
      [session, reminders, thingsPicker, things]() -> QCoro::Task<> {
        // Both pickers are alive here (the task starts at once); one that goes
        // with the sheet meanwhile answers none.
        std::optional<std::string> text;
        if (things) {
          std::optional<things::ThingsDocument::Built> built =
              co_await thingsPicker->buildDocument();
          if (built) text = std::move(built->text);
        } else {
          std::optional<RemindersDocument::Built> built =
              co_await reminders->readDocument();
          if (built) text = std::move(built->text);
        }
        // Without a document from the picker nothing is started, and the session stays as it was.
        if (!text) co_return;
        const QString name =
            things ? QStringLiteral("Things 3") : QStringLiteral("Reminders");
        co_await session->start(std::move(*text), name, std::string("json"));
        // A refused or failed preview is shown on the source page.
        if (session->step() != Step::kReview &&
            (session->refusal() || session->problem()) &&
            session->step() != Step::kSource) {
          session->setStep(Step::kSource);
        }
      });
}

void ImportSheetModel::confirmImport() {
  std::shared_ptr<ImportSession> session = session_;
  workspace::Workspace* ws = &workspace_;
  ImportSheetModel* model = this;
  core::spawn(&workspace_, [session, ws, model]() -> QCoro::Task<> {
    // Must be made before the first co_await, while the raw pointer is still known to be good.
    const QPointer<ImportSheetModel> alive(model);
    std::optional<ImportSession::Done> done = co_await session->commit();
    // Without a result the sheet stays open and the library is not read again.
    if (!done) co_return;
    // Closing the sheet may delete the model, so what follows uses only the workspace and the
    // result.
    if (alive && alive->dismiss_) alive->dismiss_();
    co_await finishImport(*ws, std::move(*done));
  });
}

QCoro::Task<> finishImport(workspace::Workspace& workspace,
                           ImportSession::Done done) {
  if (done.changed) workspace.reminders().queueRefresh(false);
  (void)co_await workspace.refresh(false, true);
  if (!done.changed) {
    workspace.showNotice(done.message.toStdString(), std::nullopt);
    co_return;
  }
  std::string route = done.route.toStdString();
  // The prefix is 7 characters long, so "folder:42" gives the id "42". The id is a view into
  // route, so it must not be used once route is assigned or moved.
  if (route.starts_with("folder:")) {
    const std::string_view id = std::string_view(route).substr(7);
    bool found = false;
    for (const engine::Folder& folder : workspace.library().folders()) {
      if (folder.id == id) {
        found = true;
        break;
      }
    }
    // The folder is looked up in the library as just refreshed. One that is no longer there would
    // leave the window on a route without content, so the projects page is used instead.
    if (!found) route = "projects";
  }
  workspace.setRoute(std::move(route));
  std::optional<std::string> undo;
  const auto& history = workspace.library().history;
  // If the import made revision r7 and the history already stands at r8, something else changed
  // the store since, and the notice comes without Undo.
  if (done.revision && history && history->storeRevision == *done.revision) {
    undo = done.revision;
  }
  workspace.showNotice(done.message.toStdString(), std::move(undo));
}

QCoro::Task<> refreshImportAvailability(workspace::Workspace& workspace) {
  // The workspace can go while the engine answers; the result is then dropped.
  const QPointer<workspace::Workspace> alive(&workspace);
  const ImportEngine engine(workspace.transport());
  const ImportEngine::Facts facts = co_await engine.facts();
  if (alive != nullptr) workspace.setImportAvailable(facts.available);
}

}  // namespace orvanta::imports
