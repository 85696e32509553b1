// A Mode 7 camera over a map: the move that draws the map, seen from the camera, into a screen,
// and the way back from a point on the map to where it shows on the screen and how large. The
// game script's Quenlor::Camera does the same arithmetic in the same order; the script's tests
// compare the two.
#pragma once

#include <cstdint>
#include <string>

#include "tools/screen_moves.h"

namespace quenlor_tools {

// Map points are in map pixels from the map's top-left corner (x to the right, y down; pixel
// (i, j) covers i <= x < i + 1, j <= y < j + 1); screen points likewise in screen pixels.
struct Camera {
  int32_t screen_width;
  int32_t screen_height;
  double x;  // the eye's place over the map
  double y;
  double heading;  // where the eye looks, degrees clockwise from up the map (the -y direction)
  double height;   // the eye's height above the map, in map pixels
  double horizon;  // the screen row (from the top) where the ground meets the sky
  double focal;    // the eye's distance from the screen, in screen pixels: larger narrows the view
};

// Over the map's corner, looking up the map; the horizon a quarter down the screen; the eye as
// high as the screen is tall below the horizon, so that the bottom edge shows the map at its own
// size; a 90-degree view across the screen.
Camera DefaultCamera(int32_t screen_width, int32_t screen_height);

// Empty when the camera can be drawn from, else why not.
std::string CameraProblem(const Camera& camera);

// The move, in the terms of screen_moves.h, that draws a map_width x map_height map as the camera
// sees it, for DrawMatrix with the camera's screen as the destination. Everything behind the eye
// shows mirrored above the horizon; SkyRows says which rows to clear.
ScreenMove CameraMove(const Camera& camera, int32_t map_width, int32_t map_height);

// The screen's top rows that lie above the horizon: every row whose centre is not below it.
int32_t SkyRows(const Camera& camera);

struct ScreenSpot {
  double x;
  double y;
  double scale;  // screen pixels per map pixel there
};

// Where the map point (map_x, map_y) shows on the screen and how large; false when it lies
// level with the eye or behind it, and so shows nowhere.
bool ScreenSpotOf(const Camera& camera, double map_x, double map_y, ScreenSpot* spot);

}  // namespace quenlor_tools
