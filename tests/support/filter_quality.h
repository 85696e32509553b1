// How near a drawing comes to the true average of the source over each pixel's footprint, and
// how much it flickers as the view slides: the scenes and figures of filtered drawing's quality,
// shared by its test and the speed comparison, which adds the peers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenlor_test {

struct QualityScene {
  std::string name;
  int32_t source_width, source_height;
  std::vector<uint32_t> source;  // straight alpha, as host bitmaps keep it
  int32_t width, height;         // the destination's
  bool repeat;
  float matrix[9];  // the library's, as QuenlorD takes it
};

// The library's matrix of a Mode 7 camera over a map_width x map_height map, seen on a
// width x height screen: the eye at (x, y) on the map, `height` above it, looking along `heading`
// degrees from the map's -y direction, tipped so that the horizon lies `horizon` of the screen's
// height from its first stored row (negative: above it, the ground filling the screen); a view 90
// degrees across.
void CameraMatrix(double x, double y, double heading, double height, double horizon,
                  int32_t map_width, int32_t map_height, int32_t width, int32_t screen_height,
                  float m[9]);

// A tiled sea under a Mode 7 camera; a map of stripes running away from the eye, with
// transparent holes whose pixels are black, straight ahead and turned; a picture shrunk to 1/6
// and turned.
std::vector<QualityScene> QualityScenes();

// A way of drawing: the scene's source into a destination of its size through `matrix` (the
// scene's, or one slid along), into `out`.
using QualityDraw =
    std::function<void(const QualityScene& scene, const float matrix[9], uint32_t* out)>;

struct QualityFigures {
  double error;    // mean absolute difference from the truth on the far field, per channel of
                   // colour x alpha / 255 and alpha, in 0 .. 255
  double flicker;  // mean change from frame to frame as the view slides a third of a pixel,
                   // beyond the truth's own, same units and pixels
  double fringe;   // mean darkening of colour against the truth where the drawing is
                   // half-transparent next to holes; 0 when there is none
  int64_t far_pixels;
};

// The frames of a scene as the view slides, and the truth of each: the area average over each
// pixel's footprint, from a grid of samples across the destination pixel.
struct QualityFrame {
  float matrix[9];
  std::vector<double> truth;  // four a pixel: colour x alpha / 255 (blue, green, red), alpha
  std::vector<char> far;      // in the far field: footprint 4 to 64 source pixels long
};
std::vector<QualityFrame> QualityFrames(const QualityScene& scene);

// The figures of one way of drawing on one scene.
QualityFigures MeasureQuality(const QualityScene& scene, const std::vector<QualityFrame>& frames,
                              const QualityDraw& draw);

}  // namespace quenlor_test
