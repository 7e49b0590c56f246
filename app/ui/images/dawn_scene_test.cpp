// The dawn scene's frames and illustration, and the postcard's PNG.
#include "ui/images/dawn_scene.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QPalette>
#include <QSaveFile>
#include <QVBoxLayout>

#include "core/clock.h"
#include "engine/backend_error.h"
#include "testing/screenshot.h"
#include "ui/common/text_zoom.h"
#include "ui/images/postcard_artwork.h"

namespace orvanta::ui::images {
namespace {

using orvanta::images::DayPostcard;

// Dark counterpart of the white palette in the postcard test: near-black backgrounds (30 and 24)
// under light text (235), so a picture that took its colours from the application palette would
// come out different.
QPalette dawnDarkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(30, 30, 30));
  palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
  palette.setColor(QPalette::Base, QColor(24, 24, 24));
  palette.setColor(QPalette::Text, QColor(235, 235, 235));
  return palette;
}

TEST(DawnScene, AnEmptyCanvasDrawsNothingAndTheVignetteClearsTheEdges) {
  // A QImage with a zero side is null and has no pixels to paint on.
  QImage empty(QSize(0, 145), QImage::Format_ARGB32_Premultiplied);
  paintDawnFrame(empty, 1, true, false);  // no crash, nothing drawn
  DawnScene zero;
  zero.resize(0, 145);
  zero.show();
  // Handles what show() queued, so anything the widget does at zero width happens within this
  // test.
  QApplication::processEvents();

  QImage frame(QSize(640, 290), QImage::Format_ARGB32_Premultiplied);
  // A new QImage's pixels are uninitialised, so the corner's alpha of 0 also relies on the frame
  // being cleared before it is drawn. At 640 × 290, twice the design size, (320, 145) is the exact
  // centre.
  paintDawnFrame(frame, 0, false, false);
  EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0) << "the corners fade out";
  EXPECT_EQ(qAlpha(frame.pixel(320, 145)), 255) << "the middle is whole";
}

TEST(DawnScene, TheTransformsStretchTheBackAndKeepTheSunRound) {
  // 640 / 320 doubles x and 145 / 145 leaves y alone, so the design's far corner lands on the
  // canvas's far corner.
  const QTransform stretched = stretchedTransform(640, 145);
  EXPECT_EQ(stretched.map(QPointF(320, 145)), QPointF(640, 145));
  const QTransform uniform = uniformTransform(640, 145);
  // Scale 1 both ways, centred on x = 160 of the design.
  EXPECT_EQ(uniform.map(QPointF(160, 0)), QPointF(320, 0));
  // The 320 spare pixels are split evenly, which shifts x by 160: 170 becomes 330. A point off the
  // centre is needed to tell the scale from the shift.
  EXPECT_EQ(uniform.map(QPointF(170, 10)), QPointF(330, 10));
}

TEST(DawnIllustration, CelebratesInFramesFromItsStartOrShowsTheStillFrame) {
  core::FakeClock clock;
  DawnIllustration dawn(clock);
  EXPECT_EQ(dawn.scene().time(), 0.0);
  EXPECT_EQ(dawn.frame(), -1);

  dawn.setCelebrating(true);
  EXPECT_EQ(dawn.frame(), 0);
  clock.advance(absl::Milliseconds(500));
  // No event loop runs here to fire a timer, so the test moves the illustration on by hand. Half a
  // second at 60 frames a second is frame 30, shown at 30 / 60 s.
  dawn.advance();
  EXPECT_EQ(dawn.frame(), 30);
  EXPECT_DOUBLE_EQ(dawn.scene().time(), 0.5);
  // 5.5 s would be frame 330; the count stops at 133 and the last frame stays on show.
  clock.advance(absl::Seconds(5));
  dawn.advance();
  EXPECT_EQ(dawn.frame(), kCelebrationFrames - 1);
  EXPECT_DOUBLE_EQ(dawn.scene().time(), 133.0 / 60);

  // A new celebration starts from its first frame.
  dawn.setCelebrating(false);
  EXPECT_EQ(dawn.scene().time(), 0.0);
  // The clock still stands at 5.5 s, so frame 0 shows that the start was taken anew; measured from
  // the old start it would be 133 again.
  dawn.setCelebrating(true);
  EXPECT_EQ(dawn.frame(), 0);

  // Set in the middle of a celebration, this takes effect at once: no frame is counted and the
  // scene goes to the still picture at 1 s.
  dawn.setReduceMotion(true);
  EXPECT_EQ(dawn.frame(), -1);
  EXPECT_EQ(dawn.scene().time(), 1.0);
  dawn.setCelebrating(false);
  EXPECT_EQ(dawn.scene().time(), 0.0);
  QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(&dawn);
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->state().invisible) << "decoration only";
  // The inner scene is a child widget, yet it must not show up as an accessible child either.
  EXPECT_EQ(hidden->childCount(), 0);
  EXPECT_EQ(dawn.maximumWidth(), 400);
  EXPECT_EQ(dawn.height(), 145);
}

TEST(DawnScreenshots, CalmLightCalmDarkAndRisenDarkWithContrast) {
  struct Shot {
    const char* name;
    double time;
    bool dark;
    bool contrast;
  };
  for (const Shot& shot : {Shot{"dawn-0-light", 0, false, false},
                           Shot{"dawn-0-dark", 0, true, false},
                           Shot{"dawn-1-dark-contrast", 1, true, true}}) {
    DawnScene scene;
    scene.setTime(shot.time);
    scene.setDark(shot.dark);
    scene.setIncreasedContrast(shot.contrast);
    // The design's own size, so the backgrounds are drawn unstretched. Nothing compares the
    // pictures; the test only produces them.
    scene.resize(320, 145);
    orvanta::testing::saveScreenshot(scene, QString::fromLatin1(shot.name));
  }
}

TEST(PostcardPng, IsTheSameDarkPictureWhateverTheAppearanceAndTextSize) {
  const DayPostcard card{"2025-01-07", 5};
  // The palette and the text zoom are shared by the whole process. The palette is put back before
  // the first check, so a failing ASSERT, which leaves the test early, cannot pass a dark one on
  // to later tests.
  const QPalette before = QApplication::palette();
  QApplication::setPalette(QPalette(Qt::white));
  common::TextZoom::instance().setValue(1.5);
  const QByteArray light = postcardPng(card);
  QApplication::setPalette(dawnDarkPalette());
  common::TextZoom::instance().setValue(1.0);
  const QByteArray dark = postcardPng(card);
  QApplication::setPalette(before);

  // Compares the encoded bytes, so the file must be identical and not merely look alike.
  EXPECT_EQ(light, dark);
  QBuffer buffer;
  buffer.setData(light);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  QImageReader reader(&buffer);
  EXPECT_EQ(reader.format(), "png");
  EXPECT_EQ(reader.size(), QSize(1080, 1350));
  EXPECT_EQ(postcardFileName(card), "Orvanta-2025-01-07.png");
  EXPECT_EQ(postcardShareTitle(card), "Orvanta · 2025-01-07");
  EXPECT_NE(postcardPng({"2025-01-08", 5}), light)
      << "another day, another card";

  // For a person to look at.
  const QString folder = QStringLiteral(ORVANTA_SCREENSHOTS);
  ASSERT_TRUE(QDir().mkpath(folder));
  // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
  // write leaves an earlier picture whole.
  QSaveFile file(folder + "/postcard-2025-01-07.png");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(light);
  ASSERT_TRUE(file.commit());
}

TEST(PostcardPng, AnUnparsableDayStillDrawsWithItsKey) {
  const QByteArray bytes = postcardPng({"someday", 50});
  EXPECT_FALSE(bytes.isEmpty());
  // A key that is no date falls back to today, while a valid one gives its own day.
  EXPECT_EQ(postcardDay("someday"), QDate::currentDate());
  EXPECT_EQ(postcardDay("2025-01-07"), QDate(2025, 1, 7));
}

}  // namespace
}  // namespace orvanta::ui::images
