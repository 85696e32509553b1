// quenlor-preview's options, and what they do to a picture in memory: shared by the program,
// which reads and writes the files, and the browser playground, which has no files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "resample/resample.h"
#include "tools/camera.h"
#include "tools/png_file.h"
#include "tools/screen_moves.h"

namespace quenlor_tools {

// A whole command line, parsed.
struct PreviewCommand {
  std::vector<std::string> files;
  bool help = false;
  // --angle, --matrix and --camera count one each; all moves together count one
  int operations = 0;
  bool has_angle = false;
  double angle = 0;
  bool has_matrix = false;
  quenlor::TransformMatrix matrix = {};
  bool has_moves = false;
  ScreenMove move = IdentityMove();
  bool has_camera = false;
  double camera_x = 0;
  double camera_y = 0;
  std::vector<std::pair<double Camera::*, double>> camera_options;
  bool has_size = false;
  int32_t size_width = 0;
  int32_t size_height = 0;
  bool repeat = false;
  bool smooth = false;
  bool filter = false;
  bool plain_bilinear = false;
  bool print_matrix = false;
  int32_t print_width = 0;
  int32_t print_height = 0;
  // --test-picture, --test-map or --test-sprite: the option and its file
  std::vector<std::pair<std::string, std::string>> tests;
};

// `args` without the program name. False, with the reason in `error`, when it is malformed.
bool ParsePreviewCommand(const std::vector<std::string>& args, PreviewCommand* c,
                         std::string* error);

// The library matrix of the command's moves or camera for a source drawn into a destination.
bool PreviewMatrix(const PreviewCommand& c, int32_t source_width, int32_t source_height,
                   int32_t dest_width, int32_t dest_height, quenlor::TransformMatrix* matrix,
                   std::string* error);

// The nine numbers as --print-matrix prints them, nine significant digits each: enough to read
// back as the same singles.
std::string MatrixText(const quenlor::TransformMatrix& matrix);

// Transforms `picture` as the command says, with the library's own resampler; `matrix` gets the
// nine numbers the library was handed (the angle in m[0] for --angle). False, with the reason in
// `error` and the picture as it was, when the moves cannot be drawn or the library refuses.
bool TransformPicture(const PreviewCommand& c, Picture* picture, quenlor::TransformMatrix* matrix,
                      std::string* error);

// The size of the picture TransformPicture makes of `picture`.
void ResultSize(const PreviewCommand& c, const Picture& picture, int32_t* width, int32_t* height);

// Rows first .. end - 1 of the picture TransformPicture makes of `picture`, in stored order, the
// same bytes, written to `rows` (ResultSize's width x (end - first) pixels): a result drawn in
// bands apart and put together is TransformPicture's. `matrix` and `error` as there; rows outside
// the result are refused.
bool TransformPictureRows(const PreviewCommand& c, const Picture& picture, int32_t first,
                          int32_t end, uint32_t* rows, quenlor::TransformMatrix* matrix,
                          std::string* error);

// The gallery's picture, 128 x 128: a checked floor, a green corner marker at the top left, a
// blue letter F and a red arrow pointing up, so turns, mirrors and colour mix-ups show.
Picture TestPicture();

// The gallery's map for a Mode 7 ground, 1024 x 1024: grass in 64-pixel squares, a race track
// round a rounded square with kerbs and a finish line at the bottom, trees outside it, a lake
// inside and a red arrow pointing up the map.
Picture TestMap();

// The gallery's sprite, 64 x 64: an opaque red star (bytes 255, 0, 0, 255) on a transparent
// background whose pixels hold black in the left half and white in the right (bytes 0, 0, 0, 0
// and 255, 255, 255, 0), as straight-alpha pictures may. A blend that ignores alpha gives the
// star a dark edge on the left and a light one on the right.
Picture TestSprite();

// The gallery's sea tile, 64 x 64: a checker board of 8-pixel squares, dark blue and near white,
// whose far field shimmers when nearest or smooth sampling draws it small.
Picture TestChecker();

}  // namespace quenlor_tools
