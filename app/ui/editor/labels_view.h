#pragma once

#include <QLayout>
#include <QLineEdit>
#include <QList>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "editor/labels.h"
#include "engine/snapshot.h"

// The editor's Tags and Contexts fields: a flow of removable chips with a
// borderless field after them, and a menu of the library's labels. Main
// thread only.
namespace orvanta::ui::editor {

// Chips and, last, the text field, in rows (orvanta::editor::labelFlowFrames).
class LabelFlow : public QLayout {
 public:
  explicit LabelFlow(QWidget* parent = nullptr) : QLayout(parent) {}
  ~LabelFlow() override;

  // The frames of the items at `width`, from their size hints.
  [[nodiscard]] orvanta::editor::LabelFlowFrames frames(int width) const;

  void addItem(QLayoutItem* item) override { items_.append(item); }
  [[nodiscard]] int count() const override { return items_.size(); }
  [[nodiscard]] QLayoutItem* itemAt(int index) const override {
    return items_.value(index);
  }
  [[nodiscard]] QLayoutItem* takeAt(int index) override;
  [[nodiscard]] Qt::Orientations expandingDirections() const override {
    return Qt::Horizontal;
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    return frames(width).height;
  }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  QList<QLayoutItem*> items_;
};

// One label: its text, middle-truncated, and a close button.
class LabelChip : public QWidget {
  Q_OBJECT

 public:
  LabelChip(QString text, std::function<void()> remove,
            QWidget* parent = nullptr);
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] QToolButton& closeButton() const { return *close_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString text_;
  QToolButton* close_;
};

class LabelsView : public QWidget {
  Q_OBJECT

 public:
  // The library's labels of the field's kind, in their order.
  using LibraryLabels = std::function<std::vector<std::string>()>;

  // `labels` must outlive the view.
  LabelsView(orvanta::editor::EditorLabels& labels, LibraryLabels library,
             QWidget* parent = nullptr);

  [[nodiscard]] QLineEdit& input() const { return *input_; }
  [[nodiscard]] std::vector<LabelChip*> chips() const;
  // Null while the library offers nothing more.
  [[nodiscard]] QToolButton* menuButton() const {
    return menu_->isHidden() ? nullptr : menu_;
  }
  [[nodiscard]] LabelFlow& flow() const { return *flow_; }
  // Rebuilds the chips and the menu (a new library snapshot too).
  void refresh();

 private:
  orvanta::editor::EditorLabels& labels_;
  LibraryLabels library_;
  QWidget* flowHost_;
  LabelFlow* flow_;
  QLineEdit* input_;
  QToolButton* menu_;
};

// The library's contexts or tags, as the label menus offer them.
[[nodiscard]] std::vector<std::string> libraryLabels(
    const engine::LibrarySnapshot& library, bool contexts);

}  // namespace orvanta::ui::editor
