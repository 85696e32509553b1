// Filtered drawing against the true area average of the source over each pixel's footprint: the
// far field's error and the flicker as the view slides, each at most a third of smooth's, and no
// dark fringe at transparent holes.
#include "filter_quality.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "resample/cpu_features.h"
#include "resample/resample.h"

namespace quenlor_test {
namespace {

using quenlor::PixelSurface;

// Casts away const so that a const source buffer fits PixelSurface's pointer.
PixelSurface Surface(int32_t width, int32_t height, const uint32_t* pixels) {
  return {width, height, const_cast<uint32_t*>(pixels)};
}

// Builds a QualityDraw running the unfiltered resampler with `flags` (0 for nearest, kDrawSmooth
// for smooth), adding kDrawRepeat whenever the scene repeats.
QualityDraw Drawn(uint32_t flags) {
  return [flags](const QualityScene& s, const float matrix[9], uint32_t* out) {
    quenlor::TransformMatrix m;
    std::memcpy(m.m, matrix, sizeof m.m);
    uint32_t all = flags | (s.repeat ? quenlor::kDrawRepeat : 0u);
    quenlor::Resample(Surface(s.width, s.height, out),
                      Surface(s.source_width, s.source_height, s.source.data()),
                      quenlor::MatrixMapping(m), all);
  };
}

// Same scene-to-surface handling as Drawn, but through ResampleFiltered, whose only flag is
// kDrawRepeat for repeating scenes.
void Filtered(const QualityScene& s, const float matrix[9], uint32_t* out) {
  quenlor::TransformMatrix m;
  std::memcpy(m.m, matrix, sizeof m.m);
  quenlor::ResampleFiltered(Surface(s.width, s.height, out),
                            Surface(s.source_width, s.source_height, s.source.data()), nullptr, m,
                            s.repeat ? quenlor::kDrawRepeat : 0u);
}

TEST(FilterQuality, FarFieldErrorAndFlickerAtMostAThirdOfSmooth) {
  for (const QualityScene& scene : QualityScenes()) {
    // The same frames feed all three methods, so their figures compare view for view.
    std::vector<QualityFrame> frames = QualityFrames(scene);
    QualityFigures nearest = MeasureQuality(scene, frames, Drawn(0));
    QualityFigures smooth = MeasureQuality(scene, frames, Drawn(quenlor::kDrawSmooth));
    QualityFigures filtered = MeasureQuality(scene, frames, Filtered);
    std::printf(
        "%-24s %7lld far pixels; error, flicker, fringe: nearest %5.2f %5.2f %5.2f, "
        "smooth %5.2f %5.2f %5.2f, filtered %5.2f %5.2f %5.2f\n",
        scene.name.c_str(), (long long)filtered.far_pixels, nearest.error, nearest.flicker,
        nearest.fringe, smooth.error, smooth.flicker, smooth.fringe, filtered.error,
        filtered.flicker, filtered.fringe);
    // A scene with 1000 or fewer far pixels fails, so the ratios below never rest on a handful of
    // samples.
    EXPECT_GT(filtered.far_pixels, 1000) << scene.name;
    // Each ratio is against smooth's figure: a smooth error of 6.0 allows at most 2.0 filtered.
    EXPECT_LE(filtered.error, smooth.error / 3) << scene.name;
    EXPECT_LE(filtered.flicker, smooth.flicker / 3) << scene.name;
    // Fringe has a fixed limit, not one relative to smooth.
    EXPECT_LE(filtered.fringe, 2.0) << scene.name;
  }
}

}  // namespace
}  // namespace quenlor_test
