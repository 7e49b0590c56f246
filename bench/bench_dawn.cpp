// The dawn celebration's 134 frames at 640 × 290 pixels against 134 empty
// frames of the same size (the image's fill and the vignette alone, as the
// scene's canvas does them): the drawing's cost over the canvas's own.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <memory>

#include "ui/images/dawn_scene.h"

namespace {

namespace images = orvanta::ui::images;

void ensureApplication() {
  static std::unique_ptr<QGuiApplication> app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_dawn";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
}

void BM_CelebrationFrames(benchmark::State& state) {
  ensureApplication();
  QImage frame(QSize(640, 290), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    for (int i = 0; i < images::kCelebrationFrames; ++i) {
      images::paintDawnFrame(frame, i / 60.0, true, false);
    }
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.SetItemsProcessed(state.iterations() * images::kCelebrationFrames);
}
BENCHMARK(BM_CelebrationFrames)->Unit(benchmark::kMillisecond);

void BM_EmptyFrames(benchmark::State& state) {
  ensureApplication();
  QImage frame(QSize(640, 290), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    for (int i = 0; i < images::kCelebrationFrames; ++i) {
      frame.fill(Qt::transparent);
      images::applyVignette(frame);
    }
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.SetItemsProcessed(state.iterations() * images::kCelebrationFrames);
}
BENCHMARK(BM_EmptyFrames)->Unit(benchmark::kMillisecond);

}  // namespace
