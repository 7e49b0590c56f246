#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "engine/item.h"
#include "ui/common/palette.h"
#include "workspace/workspace.h"

class QMenu;
class QPainter;

// The review controls of proposals: the row's approve pill, the
// inspector's decision buttons and the selection inspector. They decide
// nothing themselves (review::decide does), and read the workspace again
// whenever its library, busy state or selection changes. Main thread only;
// the workspace must outlive them.
namespace orvanta::ui::review {

// A flat part of a control: a text between its paddings, or the chevron of
// a menu, on a fill clipped to the owner's capsule. Tracks the pointer over
// it.
class Segment : public QAbstractButton {
  Q_OBJECT

 public:
  explicit Segment(QWidget* parent = nullptr);

  // A text label, or a downward chevron of `size` in a frame `width` wide.
  void setLabel(QString text, QFont font, double leading, double trailing,
                double height);
  void setChevron(double size, double width, double height);
  void setColours(QColor ink, QColor fill);
  [[nodiscard]] QColor ink() const { return ink_; }
  [[nodiscard]] QColor fill() const { return fill_; }
  [[nodiscard]] bool hovering() const { return hovering_; }

  [[nodiscard]] QSize sizeHint() const override;

 signals:
  void hoveringChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool chevron_ = false;
  double symbolSize_ = 0;
  double width_ = 0;  // 0: from the text
  double leading_ = 0;
  double trailing_ = 0;
  double height_ = 0;
  QColor ink_;
  QColor fill_ = Qt::transparent;
  bool hovering_ = false;
};

// The colours of one pill segment.
struct SegmentColours {
  QColor ink;
  QColor fill;
  friend bool operator==(const SegmentColours&,
                         const SegmentColours&) = default;
};
// Active: the pointer is over the segment and no write is saving.
[[nodiscard]] SegmentColours pillColours(bool active, bool selected,
                                         common::Appearance appearance);

// Where the approve pill's parts go at zoom `z`, its top left at 0, 0.
struct PillGeometry {
  QRectF approve;  // the "Approve" segment
  QRectF divider;
  QRectF menu;     // the chevron segment
  QRectF capsule;  // the two segments' outline; fills are clipped to it
  QSizeF size;     // the ideal size: the capsule and 2 × z above and below
};
[[nodiscard]] PillGeometry pillGeometry(double z);

// Draws a pill laid out by `geometry` (in the painter's coordinates), for
// lists that draw their rows instead of holding widgets.
void paintPill(QPainter& painter, const PillGeometry& geometry, double z,
               const SegmentColours& approve, const SegmentColours& menu,
               common::Appearance appearance);

// The decision menu over `ids`, built now; empty when they hold no
// proposal.
[[nodiscard]] std::unique_ptr<QMenu> decisionMenu(
    workspace::Workspace& ws, const std::vector<std::string>& ids,
    QWidget* parent = nullptr);

// The two-part capsule at the end of a proposal's meta line: "Approve" and
// the chevron of the decision menu.
class ApprovePill : public QWidget {
  Q_OBJECT

 public:
  ApprovePill(workspace::Workspace& ws, const engine::Item& item,
              QWidget* parent = nullptr);

  void setItem(const engine::Item& item);
  void setSelected(bool selected);

  [[nodiscard]] Segment* approveSegment() const { return approve_; }
  [[nodiscard]] Segment* menuSegment() const { return menu_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void restyle();

  workspace::Workspace& ws_;
  std::string id_;
  bool selected_ = false;
  Segment* approve_;
  Segment* menu_;
};

// The inspector's approve capsule with its menu, and the reject button.
class DecisionButtons : public QWidget {
  Q_OBJECT

 public:
  DecisionButtons(workspace::Workspace& ws, std::vector<std::string> ids,
                  QWidget* parent = nullptr);

  [[nodiscard]] Segment* approveSegment() const { return approve_; }
  [[nodiscard]] Segment* menuSegment() const { return menu_; }
  [[nodiscard]] Segment* rejectSegment() const { return reject_; }

 private:
  void refresh();

  workspace::Workspace& ws_;
  std::vector<std::string> ids_;
  QWidget* capsule_;
  Segment* approve_;
  Segment* menu_;
  Segment* reject_;
};

// The inspector of two or more selected tasks: a card per task, the
// decisions over its proposals and copying every task's link.
class SelectionInspector : public QScrollArea {
  Q_OBJECT

 public:
  explicit SelectionInspector(workspace::Workspace& ws,
                              QWidget* parent = nullptr);

  // The inspector's ideal width.
  static constexpr int kIdealWidth = 296;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  workspace::Workspace& ws_;
  bool pending_ = false;
};

}  // namespace orvanta::ui::review
