/*
 * Runs the name sheet that creates or renames a project or area. appear() takes the store revision
 * and loads a draft from the defaults, setValue() writes back what is typed, and save() turns it
 * into one request. The title in the workspace snapshot is checked against the draft's base, and a
 * mismatch makes the sheet stale, which blocks saving until keepDraft() or useCurrent() settles
 * it. The request runs on the workspace instead of the sheet, so it can finish after the sheet is
 * gone.
 */
#include "review/project_editor.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/text.h"
#include "workspace/workspace.h"

namespace orvanta::review {

using TitleDraft = core::SheetDraft<std::string>;

// Carries all the request needs by value, including the draft key, because runWrite() may resume
// when the model no longer exists.
struct ProjectEditorModel::Write {
  std::string path;
  std::string method;
  nlohmann::ordered_json body;
  std::optional<std::string> ifMatch;
  std::string notice;
  QString key;
};

TitleDraftState loadProjectDraft(const QString& key,
                                 const std::string& reference,
                                 core::Defaults& defaults) {
  // The result of each path that restores nothing: value and base both equal the reference, with
  // neither flag set.
  const TitleDraftState fresh{TitleDraft::fresh(reference, std::nullopt), false,
                              false};
  // Bytes are tried first. Bytes that don't decode are not retried as text; they fall through to
  // the removal at the end.
  if (const auto bytes = defaults.bytesValue(key)) {
    if (auto stored = core::readSheetDraft<std::string>(*bytes)) {
      if (stored->value == reference) {
        defaults.remove(key);
        return fresh;
      }
      // Worked out before `stored` is moved from. With reference "Plans", a draft "Garden" based
      // on "Old" is stale, while one based on "Plans" without a revision mark is not.
      const bool stale =
          stored->base != reference || stored->revision.has_value();
      return {std::move(*stored), true, stale};
    }
  } else if (const auto text = defaults.textValue(key)) {
    std::string older = text->toStdString();
    if (older != reference) {
      return {{std::move(older), reference, kLegacyDraftRevision}, true, true};
    }
  }
  defaults.remove(key);
  return fresh;
}

ProjectEditorModel::ProjectEditorModel(workspace::Workspace& workspace,
                                       Subject subject,
                                       std::function<void()> dismiss,
                                       QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      subject_(std::move(subject)),
      dismiss_(std::move(dismiss)) {
  // Titles, labels and canSave() are computed from the workspace on demand, so its signals are
  // passed on to make listeners read them again.
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &ProjectEditorModel::changed);
  connect(&workspace_, &workspace::Workspace::busyChanged, this,
          &ProjectEditorModel::changed);
}

std::string ProjectEditorModel::kindLabel() const {
  if (subject_.area) return "Area";
  // A renamed subject doesn't say whether it is an area, so its id is looked up among the
  // library's areas.
  if (subject_.folder &&
      workspace_.library().area(subject_.folder->id) != nullptr) {
    return "Area";
  }
  return "Project";
}

std::optional<std::string> ProjectEditorModel::areaTitle() const {
  if (!subject_.inArea) return std::nullopt;
  for (const engine::Project& row : workspace_.library().projects()) {
    if (row.id == *subject_.inArea) return row.title;
  }
  return std::nullopt;
}

// The two empty answers differ in effect: "" counts as a title and lets a new item be saved, while
// none blocks canSave(), keepDraft() and useCurrent().
std::optional<std::string> ProjectEditorModel::currentTitle() const {
  if (!subject_.folder) return std::string();
  const engine::Folder* now = workspace_.library().folder(subject_.folder->id);
  if (now == nullptr) return std::nullopt;
  return now->title;
}

// The suffix separates drafts by subject, so a name typed for a new project in area "a1"
// ("new-in-a1") doesn't turn up under "new" or under another area.
QString ProjectEditorModel::draftKey() const {
  std::string suffix = "new";
  if (subject_.folder) {
    suffix = subject_.folder->id;
  } else if (subject_.area) {
    suffix = "new-area";
  } else if (subject_.inArea) {
    suffix = "new-in-" + *subject_.inArea;
  }
  return workspace_.location().libraryNamespace + QStringLiteral(".project.") +
         QString::fromStdString(suffix);
}

std::string ProjectEditorModel::header() const {
  std::string text = (renaming() ? "Rename " : "New ") + kindLabel();
  if (const auto area = areaTitle()) text += " in " + *area;
  return text;
}

QString ProjectEditorModel::headerSymbol() const {
  return subject_.area ? QStringLiteral("square.stack.3d.up.fill")
                       : QStringLiteral("folder.fill");
}

std::string ProjectEditorModel::prompt() const { return kindLabel() + " name"; }

std::string ProjectEditorModel::confirmTitle() const {
  return renaming() ? "Rename" : "Create " + kindLabel();
}

std::string ProjectEditorModel::staleDetail() const {
  return "This project was renamed to “" + currentTitle().value_or("") +
         "” after this draft was started.";
}

std::string ProjectEditorModel::name() const {
  return std::string(core::trimmedWhitespace(state_.draft.value));
}

bool ProjectEditorModel::canSave() const {
  return !name().empty() && !workspace_.busy() && !state_.stale &&
         currentTitle().has_value();
}

std::optional<std::string> ProjectEditorModel::storeRevision() const {
  const auto& history = workspace_.library().history;
  if (!history) return std::nullopt;
  return history->storeRevision;
}

void ProjectEditorModel::appear() {
  revision_ = storeRevision();
  std::string reference;
  if (const auto current = currentTitle()) {
    // The section has gone from the snapshot: the title it had when the sheet opened still serves
    // as the reference, so the draft can be loaded, though canSave() stays false.
    reference = *current;
  } else if (subject_.folder) {
    reference = subject_.folder->title;
  }
  state_ = loadProjectDraft(draftKey(), reference, workspace_.defaults());
  emit changed();
  emit focusRequested();
}

void ProjectEditorModel::setDraft(TitleDraft draft) {
  // An unchanged draft causes no write to the defaults.
  if (draft == state_.draft) return;
  state_.draft = std::move(draft);
  core::saveSheetDraft(draftKey(), workspace_.defaults(), state_.draft);
}

void ProjectEditorModel::setValue(std::string value) {
  if (value == state_.draft.value) return;
  TitleDraft draft = state_.draft;
  draft.value = std::move(value);
  setDraft(std::move(draft));
  emit changed();
}

void ProjectEditorModel::keepDraft() {
  const auto current = currentTitle();
  if (!current) return;
  // Rebasing the typed name on the current title and dropping the revision mark clears both
  // conditions that loadProjectDraft() calls stale, so reopening the sheet doesn't raise the
  // notice again.
  setDraft({state_.draft.value, *current, std::nullopt});
  // A later rename sends this revision as its ifMatch, so it has to move forward along with the
  // accepted title.
  revision_ = storeRevision();
  state_.stale = false;
  emit changed();
}

void ProjectEditorModel::useCurrent() {
  const auto current = currentTitle();
  if (!current) return;
  setDraft(TitleDraft::fresh(*current, std::nullopt));
  revision_ = storeRevision();
  state_.stale = false;
  state_.restored = false;
  emit changed();
}

void ProjectEditorModel::cancel() {
  workspace_.defaults().remove(draftKey());
  if (dismiss_) dismiss_();
}

void ProjectEditorModel::setError(std::optional<std::string> error) {
  error_ = std::move(error);
  emit changed();
}

void ProjectEditorModel::save() {
  // Besides guarding the button, this ensures that currentTitle() holds a value when it is
  // dereferenced below.
  if (!canSave()) return;
  const std::string title = name();
  if (renaming() && state_.draft.base != *currentTitle()) {
    // Renamed elsewhere while the sheet was open: the user chooses first.
    state_.stale = true;
    emit changed();
    return;
  }
  // From here the request is assembled for a rename, a new area or a new project; the POST
  // defaults are overridden by the rename branch.
  Write write;
  write.key = draftKey();
  write.method = "POST";
  write.path = "/projects";
  write.body = {{"title", title}};
  if (renaming()) {
    write.method = "PATCH";
    write.path += "/" + subject_.folder->id;
    // Ties the rename to the revision last taken by appear(), keepDraft() or useCurrent().
    // Creating sends no ifMatch.
    write.ifMatch = revision_;
    write.notice = kindLabel() + " saved";
  } else if (subject_.area) {
    write.body["kind"] = "area";
    write.notice = "Area saved";
  } else {
    if (subject_.inArea) write.body["area_id"] = *subject_.inArea;
    write.notice = "Project saved";
  }
  setError(std::nullopt);
  // Spawned with the workspace as context, and with the write handed over by value, so closing the
  // sheet doesn't take the request with it.
  core::spawn(&workspace_, runWrite(this, workspace_, std::move(write)));
}

QCoro::Task<> ProjectEditorModel::runWrite(ProjectEditorModel* live,
                                           workspace::Workspace& workspace,
                                           Write write) {
  // A plain pointer in, guarded from the first line.
  const QPointer<ProjectEditorModel> model(live);
  engine::Packet reply;
  try {
    reply =
        co_await workspace.send(write.path, write.method, std::move(write.body),
                                write.ifMatch, write.notice);
  } catch (const core::Cancelled&) {
    // Cancellation is passed on without becoming an error on the sheet, and the stored draft stays
    // because its removal comes later.
    throw;
  } catch (...) {
    // The sheet may have closed during the wait; then the error has nowhere to be shown, and the
    // draft is still kept.
    if (model)
      model->setError(core::describe(std::current_exception()).toStdString());
    co_return;
  }
  // The write is made: whatever its data says, pressing again would make it
  // twice, so the draft goes and the sheet closes.
  workspace.defaults().remove(write.key);
  try {
    const engine::Project saved = engine::Project::fromJson(reply.data);
    workspace.setRoute("folder:" + saved.id);
  } catch (const core::DecodingError&) {
    // The route stays where it is.
  }
  // The sheet is checked again after the wait, and a model built without a dismiss callback is
  // left as it is.
  if (model && model->dismiss_) model->dismiss_();
}

}  // namespace orvanta::review
