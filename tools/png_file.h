// PNG pictures as a game's Bitmap holds them: 4-byte pixels (bytes R, G, B, A) in bottom-up
// stored rows, so stored row 0 is the bottom row on screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenlor_tools {

struct Picture {
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;  // pixels[y * width + x], y counting up from the bottom row
};

// The most pixels a preview takes on (64 Mi, 8192 x 8192): the picture and the library's
// snapshot of it then need 512 MiB.
constexpr uint64_t kMaxPreviewPixels = uint64_t{1} << 26;

// False, with a message naming the file, when it cannot be read, is not a PNG, is damaged, or
// has more than kMaxPreviewPixels pixels (checked before any pixel memory is taken).
bool ReadPng(const std::string& path, Picture* picture, std::string* error);

// Writes a temporary file beside `path` and renames it over `path` only once it is complete, so
// a failure never leaves a half-written picture behind.
bool WritePng(const std::string& path, const Picture& picture, std::string* error);

}  // namespace quenlor_tools
