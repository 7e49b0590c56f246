#include "workspace/quick_entry_bar.h"

#include <QPointer>
#include <utility>

#include "core/async.h"
#include "workspace/editor_fields.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// The create itself, kept apart from the bar: the bar may go (another route
// shown) while the request is in flight, the workspace stays.
// Takes the bar as a plain pointer, live at the call, and guards it from
// the first line: a guard passed by value was released twice here.
QCoro::Task<> createFrom(QuickEntryBar* live, Workspace& workspace,
                         editor::EditorDraft draft, QString key) {
  const QPointer<QuickEntryBar> bar(live);
  const auto finish = [&bar] {
    if (bar) QMetaObject::invokeMethod(bar, "finishSaving");
  };
  nlohmann::ordered_json fields;
  std::string id;
  try {
    fields = co_await editor::requestFields(std::move(draft), std::nullopt,
                                            dateResolver(workspace));
    id = co_await workspace.saveTask(std::nullopt, std::move(fields));
  } catch (...) {
    finish();
    throw;
  }
  workspace.defaults().remove(key);
  if (QuickEntryBar::quickKey(workspace, workspace.route()) == key) {
    workspace.setQuick({});
    bool listed = false;
    for (const auto& group : workspace.lines()) {
      for (const engine::Item* row : group.items) {
        if (row->id == id) listed = true;
      }
    }
    if (listed) workspace.setSelected(id);
    // The field takes focus once it is enabled again.
    finish();
    if (bar) emit bar->focusRequested();
    co_return;
  }
  finish();
}

// The create through perform, so that its failure becomes the error.
QCoro::Task<> submitFrom(QuickEntryBar* bar, Workspace& workspace,
                         editor::EditorDraft draft, QString key) {
  // perform starts the action at once, while `bar` is still live.
  co_await workspace.perform([bar, &workspace, &draft, &key] {
    return createFrom(bar, workspace, std::move(draft), std::move(key));
  });
}

}  // namespace

QuickEntryBar::QuickEntryBar(Workspace& workspace, std::string route,
                             bool first, QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      route_(std::move(route)),
      first_(first) {}

QString QuickEntryBar::quickKey(const Workspace& workspace,
                                std::string_view route) {
  return workspace.location().libraryNamespace + QStringLiteral(".quick.") +
         QString::fromUtf8(route.data(), static_cast<qsizetype>(route.size()));
}

const std::string& QuickEntryBar::text() const { return workspace_.quick(); }

void QuickEntryBar::setText(std::string text) {
  workspace_.defaults().setText(key(), QString::fromStdString(text));
  workspace_.setQuick(std::move(text));
}

void QuickEntryBar::restoreText() {
  const auto stored = workspace_.defaults().textValue(key());
  workspace_.setQuick(stored ? stored->toStdString() : std::string());
  if (first_) emit focusRequested();
}

std::string QuickEntryBar::trimmed() const {
  const std::string& text = workspace_.quick();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

QString QuickEntryBar::symbol() const {
  return trimmed().empty() ? QStringLiteral("plus.circle.fill")
                           : QStringLiteral("arrow.up.circle.fill");
}

void QuickEntryBar::add() {
  if (trimmed().empty()) {
    emit focusRequested();
    return;
  }
  submit();
}

void QuickEntryBar::submit() {
  std::string title = trimmed();
  if (title.empty() || saving_) return;
  editor::EditorDraft draft = workspace_.newTaskDraft(std::move(title));
  QString key = quickKey(workspace_, workspace_.route());
  setSaving(true);
  core::spawn(&workspace_,
              submitFrom(this, workspace_, std::move(draft), std::move(key)));
}

QCoro::Task<> QuickEntryBar::save(editor::EditorDraft draft, QString key) {
  setSaving(true);
  return createFrom(this, workspace_, std::move(draft), std::move(key));
}

QCoro::Task<editor::EditorDate> QuickEntryBar::parseDate(std::string input) {
  return dateResolver(workspace_)(std::move(input));
}

void QuickEntryBar::setSaving(bool saving) {
  if (saving_ == saving) return;
  saving_ = saving;
  emit savingChanged(saving);
}

void QuickEntryBar::finishSaving() { setSaving(false); }

}  // namespace orvanta::workspace
