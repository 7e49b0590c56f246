#pragma once

#include <QLabel>
#include <QString>
#include <QVariantAnimation>
#include <optional>

#include "ui/flows/flow_motion.h"

// A one-line label whose changed characters roll up when its text changes:
// the old ones leave upwards as the new ones come up from below, and the
// characters both texts share at the same place glide to their new spot.
// text() is the new text at once. Main thread only.
namespace orvanta::ui::flows {

class RollingText : public QLabel {
  Q_OBJECT

 public:
  explicit RollingText(QWidget* parent = nullptr);

  // Shows `text`, rolling over `motion` (none: at once). The same text
  // changes nothing; a roll still running gives way to the new one.
  void roll(const QString& text, const std::optional<Motion>& motion);
  [[nodiscard]] bool rolling() const {
    return motion_.state() == QAbstractAnimation::Running;
  }
  // The roll, for tests to finish it.
  [[nodiscard]] QVariantAnimation& motion() { return motion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString before_;
  QVariantAnimation motion_;
};

}  // namespace orvanta::ui::flows
