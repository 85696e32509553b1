#include "tools/camera.h"

#include <cmath>

#include "resample/sample_row.h"

namespace quenlor_tools {

Camera DefaultCamera(int32_t screen_width, int32_t screen_height) {
  Camera c;
  c.screen_width = screen_width;
  c.screen_height = screen_height;
  c.x = 0;
  c.y = 0;
  c.heading = 0;
  c.horizon = double(screen_height) * 0.25;
  c.height = double(screen_height) * 0.75;
  c.focal = double(screen_width) * 0.5;
  return c;
}

std::string CameraProblem(const Camera& c) {
  for (double v : {c.x, c.y, c.heading, c.horizon}) {
    if (!std::isfinite(v)) return "the camera's place, heading and horizon must be finite";
  }
  if (!(c.height > 0) || std::isinf(c.height)) return "the camera's height must be above 0";
  if (!(c.focal > 0) || std::isinf(c.focal)) return "the camera's focal must be above 0";
  return "";
}

namespace {

// `place` modulo `extent`, in [0, extent]: fmod is exact, and a negative residue takes the extent
// once (which may round to the extent itself), as Ruby's Float#% does.
double Residue(double place, int32_t extent) {
  double r = std::fmod(place, double(extent));
  if (r * double(extent) < 0) r += double(extent);
  return r;
}

}  // namespace

ScreenMove CameraMove(const Camera& camera, int32_t map_width, int32_t map_height, bool repeat) {
  double s;
  double c;
  SineCosine(camera.heading, &s, &c);
  double x = repeat ? Residue(camera.x, map_width) : camera.x;
  double y = repeat ? Residue(camera.y, map_height) : camera.y;
  // A map point's offset from the eye, from its offset p from the map's centre: p + (ox, oy).
  // Along the heading (s, -c) it lies at depth z, across it (c, s) at l to the right; the
  // screen shows it at focal * l / z right of the centre and focal * height / z below the
  // horizon.
  double ox = double(map_width) * 0.5 - x;
  double oy = double(map_height) * 0.5 - y;
  double f = camera.focal;
  double z = s * ox - c * oy;
  double below = camera.horizon - double(camera.screen_height) * 0.5;
  // clang-format off
  return ScreenMove{{f * c,     f * s,         f * (c * ox + s * oy),
                     below * s, -(below * c),  below * z + f * camera.height,
                     s,         -c,            z}};
  // clang-format on
}

int32_t SkyRows(const quenlor::TransformMatrix& matrix, int32_t screen_width,
                int32_t screen_height) {
  const float* m = matrix.m;
  float cx = quenlor::CentreOf(screen_width);
  float cy = quenlor::CentreOf(screen_height);
  // The library's w, (m7 dy + m6 dx) + m8 in singles, falls from the bottom row to the top in
  // every column, so the rows behind the eye are the top ones.
  int32_t rows = 0;
  for (; rows < screen_height; ++rows) {
    float dy = float(screen_height - 1 - rows) - cy;
    bool behind = false;
    for (int32_t x = 0; x < screen_width && !behind; ++x) {
      float dx = float(x) - cx;
      behind = !((m[7] * dy + m[6] * dx) + m[8] > 0.0f);
    }
    if (!behind) break;
  }
  return rows;
}

bool ScreenSpotOf(const Camera& camera, double map_x, double map_y, ScreenSpot* spot) {
  double s;
  double c;
  SineCosine(camera.heading, &s, &c);
  double dx = map_x - camera.x;
  double dy = map_y - camera.y;
  double z = s * dx - c * dy;
  if (!(z > 0)) return false;
  double l = c * dx + s * dy;
  double scale = camera.focal / z;
  double x = double(camera.screen_width) * 0.5 + l * scale;
  double y = camera.horizon + camera.height * scale;
  // Written so that NaN fails too.
  if (!(std::fabs(x) <= kFarthestSpot && std::fabs(y) <= kFarthestSpot)) return false;
  *spot = ScreenSpot{x, y, scale};
  return true;
}

}  // namespace quenlor_tools
