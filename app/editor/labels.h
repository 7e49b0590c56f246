#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor_draft.h"

// The editor's Tags and Contexts fields: chips for the labels given and a
// text field for new ones, committed with Return. Main thread only.
namespace orvanta::editor {

class EditorLabels : public QObject {
  Q_OBJECT

 public:
  using Labels = EditorDraft::Labels;
  struct Binding {
    std::function<Labels()> get;
    std::function<void(const Labels&)> set;
  };

  EditorLabels(bool contexts, Binding labels, QObject* parent = nullptr);

  [[nodiscard]] bool contexts() const { return contexts_; }
  [[nodiscard]] Labels labels() const { return labels_.get(); }
  // The text typed in the field, kept in the draft.
  void setInput(const std::string& input);

  // Return: the typed entries join the tokens and the field empties.
  void commitInput();
  // A menu choice: commits the field, then appends `label` unless present.
  void add(const std::string& label);
  // A chip's close button: every token equal to `token` goes.
  void remove(const std::string& token);

  // The library's labels of this kind (in their order) not yet tokens.
  [[nodiscard]] std::vector<std::string> menuOptions(
      const std::vector<std::string>& libraryLabels) const;

  [[nodiscard]] QString prompt() const;
  [[nodiscard]] QString accessibleName() const;
  [[nodiscard]] QString menuHelp() const;
  [[nodiscard]] static QString removeHelp(const std::string& token);
  [[nodiscard]] static QString fieldHelp();

 signals:
  void labelsChanged();

 private:
  void write(const Labels& labels);

  bool contexts_;
  Binding labels_;
};

// The flow of chips and the text field after them (the last item) at
// `width`: rows separated by 5, items by 6, top-aligned; a chip wider than
// the row is narrowed to it; the field takes the rest of its row when 100 or
// more remain, else a row of its own. Sizes are the items' ideal sizes (the
// field's width is not used). Frames, and the height (0 with no items).
struct LabelFlowFrames {
  std::vector<QRect> frames;
  int height = 0;
};
[[nodiscard]] LabelFlowFrames labelFlowFrames(const std::vector<QSize>& sizes,
                                              int width);

}  // namespace orvanta::editor
