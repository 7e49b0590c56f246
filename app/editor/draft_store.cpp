/*
 * Reads and writes one draft slot as JSON bytes in the user defaults and builds the keys that name
 * the slots. Loading goes from bytes to JSON to draft, and a failure at any of these stages gives
 * no draft; a draft without a format is then migrated in memory. Saving finishes the text before
 * it touches the defaults.
 */
#include "editor/draft_store.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/json.h"
#include "engine/checklist_forms.h"

namespace orvanta::editor {
namespace {

QString utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString parentPart(const std::optional<std::string>& parent) {
  return parent ? utf8(*parent) : QStringLiteral("inbox");
}

// Moves the task lines of an old draft's notes into its checklist.
void migrate(EditorDraft& draft) {
  engine::ChecklistSplit split = engine::splitChecklistLines(draft.notes);
  // Without task lines the notes stay exactly as they were and a missing checklist stays missing,
  // not empty.
  if (!split.entries.empty()) {
    if (!draft.checklist) draft.checklist.emplace();
    for (engine::ChecklistItem& entry : split.entries) {
      draft.checklist->push_back(std::move(entry));
    }
    draft.notes = std::move(split.rest);
  }
  // Set even when nothing moved, so that a draft saved after this is not migrated again.
  draft.format = EditorDraft::kFormat;
}

}  // namespace

QString draftKey(const QString& libraryNamespace, std::string_view identity) {
  return QStringLiteral("Orvanta.editor.v1.") + libraryNamespace +
         QLatin1Char('.') + utf8(identity);
}

namespace draft_identity {

QString task(std::string_view id) { return utf8(id); }

QString newTask(const std::optional<std::string>& parent,
                const std::optional<std::string>& state) {
  return QStringLiteral("new.") + parentPart(parent) + QLatin1Char('.') +
         (state ? utf8(*state) : QStringLiteral("automatic"));
}

QString capture(const std::optional<std::string>& parent,
                std::string_view route) {
  return QStringLiteral("new.") + parentPart(parent) +
         QStringLiteral(".capture.") + utf8(route);
}

}  // namespace draft_identity

std::optional<EditorDraft> EditorDraftStore::load() const {
  const std::optional<QByteArray> bytes = defaults_.bytesValue(key_);
  if (!bytes) return std::nullopt;
  const nlohmann::json json =
      nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr,
                            /*allow_exceptions=*/false);
  // With exceptions off, malformed text comes back as a discarded value instead of a throw.
  if (json.is_discarded()) return std::nullopt;
  std::optional<EditorDraft> draft;
  try {
    draft = EditorDraft::fromJson(json);
  } catch (const core::DecodingError&) {
    return std::nullopt;
  }
  // Only a missing format counts as old. A stored format of 1 is loaded as it is.
  if (!draft->format) migrate(*draft);
  return draft;
}

void EditorDraftStore::save(const EditorDraft& draft) {
  std::string bytes;
  try {
    bytes = core::writeJson(draft.toJson());
  } catch (const core::Error&) {
    return;
  }
  defaults_.setBytes(key_, QByteArray::fromStdString(bytes));
}

void EditorDraftStore::save(std::nullopt_t) { defaults_.remove(key_); }

QString EditorDraftStore::destinationQuery() const {
  return defaults_.textValue(queryKey()).value_or(QString());
}

void EditorDraftStore::setDestinationQuery(const QString& text) {
  if (text.isEmpty()) {
    defaults_.remove(queryKey());
  } else {
    defaults_.setText(queryKey(), text);
  }
}

}  // namespace orvanta::editor
