#include "tools/camera.h"

#include <cmath>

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

ScreenMove CameraMove(const Camera& camera, int32_t map_width, int32_t map_height) {
  double s;
  double c;
  SineCosine(camera.heading, &s, &c);
  // A map point's offset from the eye, from its offset p from the map's centre: p + (ox, oy).
  // Along the heading (s, -c) it lies at depth z, across it (c, s) at l to the right; the
  // screen shows it at focal * l / z right of the centre and focal * height / z below the
  // horizon.
  double ox = double(map_width) * 0.5 - camera.x;
  double oy = double(map_height) * 0.5 - camera.y;
  double f = camera.focal;
  double z = s * ox - c * oy;
  double below = camera.horizon - double(camera.screen_height) * 0.5;
  // clang-format off
  return ScreenMove{{f * c,     f * s,         f * (c * ox + s * oy),
                     below * s, -(below * c),  below * z + f * camera.height,
                     s,         -c,            z}};
  // clang-format on
}

int32_t SkyRows(const Camera& camera) {
  double rows = std::floor(camera.horizon + 0.5);
  if (!(rows > 0)) return 0;
  return rows < double(camera.screen_height) ? int32_t(rows) : camera.screen_height;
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
  spot->scale = camera.focal / z;
  spot->x = double(camera.screen_width) * 0.5 + l * spot->scale;
  spot->y = camera.horizon + camera.height * spot->scale;
  return true;
}

}  // namespace quenlor_tools
