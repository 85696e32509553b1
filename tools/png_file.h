// PNG pictures as a game's Bitmap holds them: 4-byte pixels (bytes R, G, B, A) in bottom-up
// stored rows, so stored row 0 is the bottom row on screen.
//
// A PNG's stored values are taken as they are, as a game puts them into its Bitmap: no gamma or
// colour profile is applied (gAMA, sRGB, iCCP and cHRM are ignored), so a transform never
// changes a colour. Every colour type and bit depth is read as 8-bit RGBA: palettes and grey are
// expanded, tRNS becomes alpha, a picture without alpha is opaque, and a 16-bit channel is scaled
// to 8 bits rounding to nearest (v * 255 / 65535).
#pragma once

#include <cstddef>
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

// The PNG file in `data`; `name` names it in messages. False, with a message naming it, when it
// is not a PNG, is damaged, or has more than kMaxPreviewPixels pixels (checked before any pixel
// memory is taken).
bool DecodePng(const uint8_t* data, size_t size, const std::string& name, Picture* picture,
               std::string* error);

// The picture as an 8-bit RGBA PNG file.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* png, std::string* error);

// DecodePng on the file at `path`, also false when it cannot be read.
bool ReadPng(const std::string& path, Picture* picture, std::string* error);

// Writes a temporary file beside `path` and renames it over `path` only once it is complete, so
// a failure never leaves a half-written picture behind.
bool WritePng(const std::string& path, const Picture& picture, std::string* error);

}  // namespace quenlor_tools
