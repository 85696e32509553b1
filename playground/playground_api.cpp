// What the browser playground's worker calls: quenlor-preview's own PNG reading, options and
// moves, run by the library's own resampler. The module keeps one picture and one result, both
// in a Bitmap's bottom-up stored rows; replacing either frees the old one.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/png_file.h"
#include "tools/preview_command.h"

namespace {

quenlor_tools::Picture source = {0, 0, {}};

// The result, or the rows of it that were asked for: rows first .. first + picture.height - 1 of
// a result `height` rows high.
struct Shown {
  quenlor_tools::Picture picture = {0, 0, {}};
  int32_t first = 0;
  int32_t height = 0;
  std::string numbers;
  std::string message;
  std::vector<uint8_t> png;
};

Shown shown;

// Gives the memory back to the module's heap, which a cleared vector would keep.
void Forget(quenlor_tools::Picture* picture) {
  *picture = quenlor_tools::Picture{0, 0, {}};
}

void Refuse(const std::string& message) {
  shown = Shown();
  shown.message = message;
}

void UseSource(quenlor_tools::Picture picture) {
  shown = Shown();
  source = std::move(picture);
}

std::string AngleText(float angle) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", double(angle));
  return text;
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

// The PNG file in `data` as the picture, read exactly as quenlor-preview reads it. 0, with the
// reason in PlaygroundMessage() and no picture kept, when it cannot be.
EMSCRIPTEN_KEEPALIVE int PlaygroundOpenPng(const uint8_t* data, size_t size, const char* name) {
  UseSource(quenlor_tools::Picture{0, 0, {}});
  quenlor_tools::Picture picture;
  std::string error;
  if (!quenlor_tools::DecodePng(data, size, name, &picture, &error)) {
    Refuse(error);
    return 0;
  }
  UseSource(std::move(picture));
  return 1;
}

// The gallery's pictures, as quenlor-preview --test-picture, --test-map and --test-sprite make
// them.
EMSCRIPTEN_KEEPALIVE void PlaygroundUseTestPicture() {
  UseSource(quenlor_tools::TestPicture());
}
EMSCRIPTEN_KEEPALIVE void PlaygroundUseTestMap() {
  UseSource(quenlor_tools::TestMap());
}
EMSCRIPTEN_KEEPALIVE void PlaygroundUseTestSprite() {
  UseSource(quenlor_tools::TestSprite());
}
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundSourceWidth() {
  return source.width;
}
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundSourceHeight() {
  return source.height;
}
// The picture's stored rows, for another module to take with PlaygroundUsePixels.
EMSCRIPTEN_KEEPALIVE const uint32_t* PlaygroundSourcePixels() {
  return source.pixels.data();
}
// A copy of `width` x `height` stored pixels as the picture: what PlaygroundSourcePixels gave.
// 0 when there is no room for it.
EMSCRIPTEN_KEEPALIVE int PlaygroundUsePixels(int32_t width, int32_t height,
                                             const uint32_t* pixels) {
  UseSource(quenlor_tools::Picture{0, 0, {}});
  size_t count = size_t(width) * size_t(height);
  quenlor_tools::Picture picture{width, height, {}};
  if (picture.pixels.max_size() < count) return 0;
  picture.pixels.assign(pixels, pixels + count);
  UseSource(std::move(picture));
  return 1;
}

// `options`: quenlor-preview's options after IN.png OUT.png, one word a line, applied to the
// picture; only rows `part` / `parts` of the result's height up to (`part` + 1) / `parts` of it
// are drawn and kept, the same bytes as in the whole: parts drawn by separate modules, put
// together, make the whole result. 0 with the reason in PlaygroundMessage(); 1 when drawn; 2 when
// drawn but nothing of the picture landed in these rows.
EMSCRIPTEN_KEEPALIVE int PlaygroundRenderPart(const char* options, int32_t part, int32_t parts) {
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
  if (source.pixels.empty()) {
    Refuse("there is no picture");
    return 0;
  }
  if (part < 0 || part >= parts) {
    Refuse("there is no such part of the result");
    return 0;
  }
  Forget(&shown.picture);
  int32_t width, height;
  quenlor_tools::ResultSize(command, source, &width, &height);
  int32_t first = int32_t(int64_t(height) * part / parts);
  int32_t end = int32_t(int64_t(height) * (part + 1) / parts);
  quenlor_tools::Picture rows{width, end - first, {}};
  rows.pixels.assign(size_t(width) * size_t(end - first), 0);
  quenlor::TransformMatrix matrix;
  if (!quenlor_tools::TransformPictureRows(command, source, first, end, rows.pixels.data(), &matrix,
                                           &error)) {
    Refuse(error);
    return 0;
  }
  shown = Shown();
  shown.picture = std::move(rows);
  shown.first = first;
  shown.height = height;
  shown.numbers = command.has_angle ? AngleText(matrix.m[0]) : quenlor_tools::MatrixText(matrix);
  for (uint32_t pixel : shown.picture.pixels) {
    if (pixel != 0) return 1;
  }
  return 2;
}

// The whole result.
EMSCRIPTEN_KEEPALIVE int PlaygroundRender(const char* options) {
  return PlaygroundRenderPart(options, 0, 1);
}

// The result's rows that were drawn, in the Bitmap's stored order: the bottom row first.
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundWidth() {
  return shown.picture.width;
}
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundHeight() {
  return shown.picture.height;
}
// Where those rows lie in the whole result: the first one's stored row, and the result's height.
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundFirstRow() {
  return shown.first;
}
EMSCRIPTEN_KEEPALIVE int32_t PlaygroundResultHeight() {
  return shown.height;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* PlaygroundPixels() {
  return shown.picture.pixels.data();
}
// The numbers the library was handed: nine for a matrix, one for an angle.
EMSCRIPTEN_KEEPALIVE const char* PlaygroundNumbers() {
  return shown.numbers.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* PlaygroundMessage() {
  return shown.message.c_str();
}

// The result as quenlor-preview writes it to OUT.png, in PlaygroundPngData(); 0 with the reason
// in PlaygroundMessage().
EMSCRIPTEN_KEEPALIVE int PlaygroundEncodePng() {
  shown.png.clear();
  std::string error;
  if (!quenlor_tools::EncodePng(shown.picture, &shown.png, &error)) {
    shown.message = error;
    return 0;
  }
  return 1;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* PlaygroundPngData() {
  return shown.png.data();
}
EMSCRIPTEN_KEEPALIVE size_t PlaygroundPngSize() {
  return shown.png.size();
}

}  // extern "C"
