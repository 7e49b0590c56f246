/*
 * Edits the tokens and typed text of one label field and lays out its chips. The object keeps no
 * labels of its own: each change reads the current value through the binding, alters a copy and
 * hands it to write(), which stores it and emits labelsChanged. The flag given at construction
 * picks between tag and context wording. labelFlowFrames stands apart as plain geometry.
 */
#include "editor/labels.h"

#include <algorithm>
#include <utility>

namespace orvanta::editor {

EditorLabels::EditorLabels(bool contexts, Binding labels, QObject* parent)
    : QObject(parent), contexts_(contexts), labels_(std::move(labels)) {}

void EditorLabels::write(const Labels& labels) {
  // An equal value is neither stored nor announced, so a handler that writes the same labels back
  // does not start a signal loop.
  if (labels == labels_.get()) return;
  labels_.set(labels);
  emit labelsChanged();
}

void EditorLabels::setInput(const std::string& input) {
  Labels labels = labels_.get();
  labels.input = input;
  write(labels);
}

void EditorLabels::commitInput() {
  const Labels labels = labels_.get();
  write({labels.values(contexts_), {}});
}

void EditorLabels::add(const std::string& label) {
  const Labels labels = labels_.get();
  // Starts from the committed entries, so a label that was just typed and is then picked in the
  // menu is not added twice.
  Labels next{labels.values(contexts_), {}};
  if (std::find(next.tokens.begin(), next.tokens.end(), label) ==
      next.tokens.end()) {
    next.tokens.push_back(label);
  }
  write(next);
}

void EditorLabels::remove(const std::string& token) {
  Labels labels = labels_.get();
  std::erase(labels.tokens, token);
  write(labels);
}

std::vector<std::string> EditorLabels::menuOptions(
    const std::vector<std::string>& libraryLabels) const {
  const Labels labels = labels_.get();
  std::vector<std::string> options;
  for (const std::string& label : libraryLabels) {
    if (std::find(labels.tokens.begin(), labels.tokens.end(), label) ==
        labels.tokens.end()) {
      options.push_back(label);
    }
  }
  return options;
}

QString EditorLabels::prompt() const {
  return contexts_ ? QStringLiteral("Add a context")
                   : QStringLiteral("Add a tag");
}

QString EditorLabels::accessibleName() const {
  return contexts_ ? QStringLiteral("Add contexts")
                   : QStringLiteral("Add tags");
}

QString EditorLabels::menuHelp() const {
  return contexts_ ? QStringLiteral("Choose a context")
                   : QStringLiteral("Choose a tag");
}

QString EditorLabels::removeHelp(const std::string& token) {
  return QStringLiteral("Remove ") + QString::fromStdString(token);
}

QString EditorLabels::fieldHelp() {
  return QStringLiteral("Separate entries with commas and press Return.");
}

LabelFlowFrames labelFlowFrames(const std::vector<QSize>& sizes, int width) {
  constexpr int kItemGap = 6;
  constexpr int kRowGap = 5;
  constexpr int kFieldRoom = 100;
  LabelFlowFrames flow;
  int x = 0;
  int y = 0;
  int bottom = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const bool field = i + 1 == sizes.size();
    const int ideal = field ? kFieldRoom : sizes[i].width();
    // x > 0 keeps an item too wide for the row from leaving an empty row above it. At width 200,
    // chips of 90 and 80 put x at 96, then 182; the field needs 182 + 100, so it wraps and gets
    // all 200.
    if (x > 0 && x + ideal > width) {
      x = 0;
      y = bottom + kRowGap;
    }
    const int offered = field ? width - x : std::min(ideal, width);
    const QRect frame(x, y, std::max(offered, 0), sizes[i].height());
    flow.frames.push_back(frame);
    x = frame.x() + frame.width() + kItemGap;
    bottom = std::max(bottom, frame.y() + frame.height());
  }
  if (!flow.frames.empty()) {
    flow.height = flow.frames.back().y() + flow.frames.back().height();
  }
  return flow;
}

}  // namespace orvanta::editor
