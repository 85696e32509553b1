// What the browser playground calls: quenlor-preview's own options and moves, run by the
// library's own resampler on the page's picture. The page hands over canvas pixels (top row
// first) and gets the result back the same way; in between the picture is a game's Bitmap, whose
// stored rows run bottom-up. One result is kept, until the next call.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/preview_command.h"

namespace {

struct Shown {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // top row first, bytes R, G, B, A
  std::string numbers;
  std::string message;
};

Shown shown;

// A picture's rows in the other order: canvas rows to stored rows and back.
void FlipRows(const uint32_t* from, int32_t width, int32_t height, uint32_t* to) {
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(to + size_t(height - 1 - y) * size_t(width), from + size_t(y) * size_t(width),
                size_t(width) * sizeof(uint32_t));
  }
}

void Show(const quenlor_tools::Picture& picture) {
  shown.numbers.clear();
  shown.message.clear();
  shown.width = picture.width;
  shown.height = picture.height;
  shown.pixels.resize(picture.pixels.size());
  FlipRows(picture.pixels.data(), picture.width, picture.height, shown.pixels.data());
}

void Refuse(const std::string& message) {
  shown = Shown();
  shown.message = message;
}

std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char* p = text;; ++p) {
    if (*p == '\n' || *p == '\0') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      if (*p == '\0') return lines;
    } else {
      line += *p;
    }
  }
}

}  // namespace

extern "C" {

// `options`: quenlor-preview's options after IN.png OUT.png, one word a line; `rgba`: width x
// height pixels, top row first. 1 when the result is shown, 0 with the reason in
// PlaygroundMessage().
EMSCRIPTEN_KEEPALIVE int PlaygroundRender(const char* options, const uint32_t* rgba, int32_t width,
                                          int32_t height) {
  std::vector<std::string> args = {"IN.png", "OUT.png"};
  for (const std::string& word : Lines(options)) args.push_back(word);
  quenlor_tools::PreviewCommand command;
  std::string error;
  if (!quenlor_tools::ParsePreviewCommand(args, &command, &error)) {
    Refuse(error);
    return 0;
  }
  if (command.help || command.print_matrix || !command.tests.empty()) {
    Refuse("only what transforms a picture applies here");
    return 0;
  }
  quenlor_tools::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * size_t(height));
  FlipRows(rgba, width, height, picture.pixels.data());
  quenlor::TransformMatrix matrix;
  if (!quenlor_tools::TransformPicture(command, &picture, &matrix, &error)) {
    Refuse(error);
    return 0;
  }
  Show(picture);
  if (command.has_angle) {
    char angle[32];
    std::snprintf(angle, sizeof angle, "%.9g", double(matrix.m[0]));
    shown.numbers = angle;
  } else {
    shown.numbers = quenlor_tools::MatrixText(matrix);
  }
  return 1;
}

// The gallery's test picture as the result.
EMSCRIPTEN_KEEPALIVE void PlaygroundTestPicture() {
  Show(quenlor_tools::TestPicture());
}

// The gallery's map for Mode 7 grounds as the result.
EMSCRIPTEN_KEEPALIVE void PlaygroundTestMap() {
  Show(quenlor_tools::TestMap());
}

// The gallery's sprite, a red star whose transparent pixels hold black and white, as the result.
EMSCRIPTEN_KEEPALIVE void PlaygroundTestSprite() {
  Show(quenlor_tools::TestSprite());
}

EMSCRIPTEN_KEEPALIVE int32_t PlaygroundWidth() {
  return shown.width;
}
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundHeight() {
  return shown.height;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* PlaygroundPixels() {
  return shown.pixels.data();
}
// The numbers the library was handed: nine for a matrix, one for an angle.
EMSCRIPTEN_KEEPALIVE const char* PlaygroundNumbers() {
  return shown.numbers.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* PlaygroundMessage() {
  return shown.message.c_str();
}

}  // extern "C"
