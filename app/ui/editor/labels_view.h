#pragma once

#include <QLayout>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QVariantAnimation>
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
// After animateNextLayout() the next layout moves the widgets it placed
// before from where they are to their new frames along a spring (response
// 0.16 s, critically damped); new widgets and every other layout are placed
// at once, except that a layout while moving retargets from where they are.
class LabelFlow : public QLayout {
 public:
  // The length of a move: the spring has settled to within 0.1 % by then.
  static constexpr int kMoveMilliseconds = 250;

  explicit LabelFlow(QWidget* parent = nullptr);
  ~LabelFlow() override;

  void animateNextLayout() { animateNext_ = true; }
  // The running move, for tests to step through.
  [[nodiscard]] QVariantAnimation& motion() { return motion_; }
  // The share of the way covered at `progress` (0 to 1) of a move.
  [[nodiscard]] static qreal springShare(qreal progress);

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
  struct Move {
    QPointer<QWidget> widget;
    QRect from;
    QRect to;
  };
  void place(qreal share);

  QList<QLayoutItem*> items_;
  bool animateNext_ = false;
  std::vector<Move> moves_;
  // Where the last layout put each widget: the ones a move may start from.
  std::vector<std::pair<QPointer<QWidget>, QRect>> placed_;
  QVariantAnimation motion_;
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
  // Without it a change of the chips moves them along the flow's spring.
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  // Brings the chips (kept per token) and the menu up to date (a new
  // library snapshot too).
  void refresh();

 private:
  orvanta::editor::EditorLabels& labels_;
  LibraryLabels library_;
  QWidget* flowHost_;
  LabelFlow* flow_;
  QLineEdit* input_;
  QToolButton* menu_;
  bool reduceMotion_ = false;
};

// The library's contexts or tags, as the label menus offer them.
[[nodiscard]] std::vector<std::string> libraryLabels(
    const engine::LibrarySnapshot& library, bool contexts);

}  // namespace orvanta::ui::editor
