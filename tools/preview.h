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

}  // namespace quenlor_tools
