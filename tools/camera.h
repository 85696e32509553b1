// A Mode 7 camera over a map: the move that draws the map, seen from the camera, into a screen,
// and the way back from a point on the map to where it shows on the screen and how large. The
// game script's Quenlor::Camera does the same arithmetic in the same order; the script's tests
// compare the two.
#pragma once

#include <cstdint>
#include <string>

#include "resample/resample.h"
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
// shows mirrored above the horizon; SkyRows says which rows to clear. With `repeat` the map is
// an endless floor of tiles, which looks the same from any place a whole map away: the eye's
// place is taken modulo the map's size first, so that the singles keep it however far it is.
ScreenMove CameraMove(const Camera& camera, int32_t map_width, int32_t map_height, bool repeat);

// How many of the top rows of a screen the library, drawing a camera's ground with `matrix`,
// samples at or above the horizon, behind the eye: every row in which some pixel's denominator
// w, rounded as the library rounds it, is not above 0.
int32_t SkyRows(const quenlor::TransformMatrix& matrix, int32_t screen_width,
                int32_t screen_height);

// The farthest a spot may lie from the screen's corner, either way: 2^30 pixels, well within
// the host's 32-bit sprite places.
constexpr double kFarthestSpot = 1073741824.0;

struct ScreenSpot {
  double x;
  double y;
  double scale;  // screen pixels per map pixel across the view there
};

// Where the map point (map_x, map_y) shows on the screen and how large; false when it lies
// level with the eye or behind it, and so shows nowhere, or so near level with the eye or so far
// aside that its place lies beyond kFarthestSpot.
bool ScreenSpotOf(const Camera& camera, double map_x, double map_y, ScreenSpot* spot);

}  // namespace quenlor_tools
