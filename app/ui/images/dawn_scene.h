#pragma once

#include <QImage>
#include <QTransform>
#include <QWidget>

#include "core/clock.h"

class QPainter;
class QTimer;

// The dawn landscape: its layers drawn from fixed tables in a 320 × 145
// design space, one frame as a picture, the celebration's frames and the
// illustration of the welcome and day-complete screens. Main thread only.
namespace orvanta::ui::images {

inline constexpr double kDawnWidth = 320;
inline constexpr double kDawnHeight = 145;
// The celebration's frames, 1/60 s apart.
inline constexpr int kCelebrationFrames = 134;

// Draws every layer of the frame at `time` seconds: backgrounds through
// `stretched` (the design space on the whole canvas), the sun, stars and
// check mark through `uniform` (its proportions kept). The painter's own
// transform is replaced.
void drawScene(QPainter& painter, const QTransform& stretched,
               const QTransform& uniform, bool dark, bool increasedContrast,
               double time);

// The two transforms for a canvas of `width` × `height`.
[[nodiscard]] QTransform stretchedTransform(double width, double height);
[[nodiscard]] QTransform uniformTransform(double width, double height);

// Fades `image`'s edges out: the scene's elliptical vignette.
void applyVignette(QImage& image);

// One masked frame into `image` (cleared first); nothing for an empty one.
void paintDawnFrame(QImage& image, double time, bool dark,
                    bool increasedContrast);

// One frame at a fixed time.
class DawnScene : public QWidget {
  Q_OBJECT

 public:
  explicit DawnScene(QWidget* parent = nullptr);

  void setTime(double time);
  void setDark(bool dark);
  void setIncreasedContrast(bool increased);
  [[nodiscard]] double time() const { return time_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double time_ = 0;
  bool dark_ = false;
  bool increasedContrast_ = false;
  QImage frame_;
};

// The illustration other screens embed: the calm scene, or when
// celebrating the 134 frames from the moment it starts (the risen still
// frame under reduce motion). Dark follows the palette; it takes no input
// and is hidden from accessibility.
class DawnIllustration : public QWidget {
  Q_OBJECT

 public:
  DawnIllustration(core::Clock& clock, QWidget* parent = nullptr);

  void setCelebrating(bool celebrating);
  [[nodiscard]] bool celebrating() const { return celebrating_; }
  void setIncreasedContrast(bool increased);
  // Under reduce motion the celebration is one still frame.
  void setReduceMotion(bool reduce);
  [[nodiscard]] DawnScene& scene() const { return *scene_; }
  // The frame on show during a celebration, -1 otherwise.
  [[nodiscard]] int frame() const { return frame_; }
  // Moves the celebration on to the clock's present.
  void advance();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restart();

  core::Clock& clock_;
  DawnScene* scene_;
  QTimer* ticks_;
  bool celebrating_ = false;
  bool reduceMotion_ = false;
  int frame_ = -1;
  absl::Duration start_;
};

}  // namespace orvanta::ui::images
