#pragma once

#include <QAbstractButton>
#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

#include "delegation/targets.h"

// The delegation sheet's targets: one capsule button per target, wrapped
// into lines by ChipFlow. Main thread only.
namespace orvanta::ui::delegation {

// A target as a painted capsule: the pool's "cpu" symbol or an avatar of
// the label's first letter, the label, and the kind ("agent", "person").
// Every length is scaled by `zoom`. Checked while `on`; a press runs
// `action` and changes nothing itself.
class TargetChip : public QAbstractButton {
  Q_OBJECT

 public:
  TargetChip(orvanta::delegation::DelegateTo to, double zoom,
             std::function<void()> action, QWidget* parent = nullptr);

  [[nodiscard]] const orvanta::delegation::DelegateTo& target() const {
    return to_;
  }
  void setOn(bool on);
  [[nodiscard]] bool on() const { return isChecked(); }
  // "Any agent", the address or the agent's display name.
  [[nodiscard]] QString label() const;
  // "agent", "person", or empty for the pool.
  [[nodiscard]] QString kind() const;
  // The space between the capsule's edge and its content, each side.
  [[nodiscard]] int horizontalInset() const;
  // The width of the mark, label and kind with their gaps.
  [[nodiscard]] int contentWidth() const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  [[nodiscard]] QFont labelFont() const;
  [[nodiscard]] QFont kindFont() const;
  [[nodiscard]] int markWidth() const;

  orvanta::delegation::DelegateTo to_;
  double zoom_;
};

// Lays its items out in lines of the available width: each at its ideal
// width (at most the whole width), a new line when one would pass the end,
// 6 apart in both directions whatever the zoom, lines aligned at their
// tops. Measures 400 wide when no width is given.
class ChipFlow : public QLayout {
 public:
  static constexpr int kGap = 6;
  static constexpr int kFallbackWidth = 400;

  struct Lines {
    std::vector<QRect> frames;  // from (0, 0), in item order
    int bottom = 0;
  };
  // The line breaking of items whose ideal sizes are `sizes` in `width`.
  [[nodiscard]] static Lines arrange(const std::vector<QSize>& sizes,
                                     int width);

  explicit ChipFlow(QWidget* parent = nullptr);
  ~ChipFlow() override;

  void addItem(QLayoutItem* item) override;
  [[nodiscard]] int count() const override;
  [[nodiscard]] QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  [[nodiscard]] Qt::Orientations expandingDirections() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  [[nodiscard]] std::vector<QSize> idealSizes() const;

  QList<QLayoutItem*> items_;
};

}  // namespace orvanta::ui::delegation
