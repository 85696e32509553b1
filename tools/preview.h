// quenlor-preview: runs the library's own resampler on a PNG the way a game's Bitmap would see it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/preview_command.h"

namespace quenlor_tools {

// The whole command: `args` without the program name. Returns the exit status: 0 done, 1 a file
// or the moves could not be used, 2 a malformed command line. Messages go to `err`.
int RunPreview(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quenlor_tools
