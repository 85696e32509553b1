// quenlor-preview: runs the library's own resampler on a PNG the way a game's Bitmap would see it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/png_file.h"

namespace quenlor_tools {

// The whole command: `args` without the program name. Returns the exit status: 0 done, 1 a file
// or the moves could not be used, 2 a malformed command line. Messages go to `err`.
int RunPreview(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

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

}  // namespace quenlor_tools
