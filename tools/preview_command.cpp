/*
 * Turns quenlor-preview's arguments into a PreviewCommand, draws the built-in test pictures, and
 * carries a parsed command through to pixels. ParsePreviewCommand reads the options in one pass,
 * folds moves into one ScreenMove with Then and collects camera options as member pointers; it
 * then checks which combinations may go together. PreviewMatrix builds the library matrix from the
 * moves, or from a camera over the input taken as a map. TransformPictureRows runs one band of
 * output rows through the chosen sampler, and TransformPicture runs the whole output or turns the
 * picture in place for --angle. Pictures are stored bottom-up, so screen row y lives at stored row
 * height - 1 - y.
 */
#include "tools/preview_command.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resample/pixel_surface.h"
#include "resample/resample.h"
#include "tools/camera.h"
#include "tools/plain_bilinear.h"
#include "tools/screen_moves.h"

namespace quenlor_tools {
namespace {

// One move option: its name, how many numbers follow it, and the placeholder its error message
// names.
struct MoveOption {
  const char* name;
  int count;
  const char* values;
};

// MoveOf must handle every name listed here; any name it does not match falls through to Floor.
const MoveOption kMoveOptions[] = {
    {"--turn", 1, "DEGREES"}, {"--zoom", 1, "FACTOR"}, {"--stretch", 2, "X Y"},
    {"--skew", 2, "X Y"},     {"--shift", 2, "X Y"},   {"--floor", 2, "TILT DISTANCE"},
};

const MoveOption* FindMove(const std::string& name) {
  for (const MoveOption& o : kMoveOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// v holds as many numbers as the option's count; --zoom uses one factor for both axes, so --zoom 2
// is Stretch(2, 2).
ScreenMove MoveOf(const std::string& name, const double* v) {
  if (name == "--turn") return Turn(v[0]);
  if (name == "--zoom") return Stretch(v[0], v[0]);
  if (name == "--stretch") return Stretch(v[0], v[1]);
  if (name == "--skew") return Skew(v[0], v[1]);
  if (name == "--shift") return Shift(v[0], v[1]);
  return Floor(v[0], v[1]);
}

// The camera's options other than --camera itself, each applied over DefaultCamera's value once
// the output's size is known.
struct CameraOption {
  const char* name;
  const char* value;
  // A pointer to the Camera member the option sets, so one loop can apply any option with
  // camera.*field = value.
  double Camera::*field;
};

const CameraOption kCameraOptions[] = {
    {"--heading", "DEGREES", &Camera::heading},
    {"--height", "H", &Camera::height},
    {"--horizon", "ROW", &Camera::horizon},
    {"--focal", "F", &Camera::focal},
};

const CameraOption* FindCameraOption(const std::string& name) {
  for (const CameraOption& o : kCameraOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

bool ParseNumber(const std::string& text, double* value) {
  // strtod would skip leading whitespace itself, so it is refused here. With the end check, only
  // text that is a whole number is accepted. isfinite rejects inf, nan and values that overflow to
  // infinity, such as 1e999.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(*value);
}

std::string NotANumber(const std::string& option, const std::string& text) {
  return option + ": '" + text + "' is not a finite decimal number";
}

// The `count` values after args[*i], which names the option; *i ends on the last value.
bool TakeValues(const std::vector<std::string>& args, size_t* i, int count, const char* values,
                std::vector<std::string>* taken, std::string* error) {
  const std::string& option = args[*i];
  // args.size() - *i - 1 counts the arguments after the option and cannot underflow, since *i
  // indexes args. For example, --size 10 as the last two arguments leaves 1, which is below 2, and
  // fails.
  if (args.size() - *i - 1 < size_t(count)) {
    *error = option + " needs " + values;
    return false;
  }
  taken->assign(args.begin() + long(*i) + 1, args.begin() + long(*i) + 1 + count);
  *i += size_t(count);
  return true;
}

bool TakeNumbers(const std::vector<std::string>& args, size_t* i, int count, const char* values,
                 double* numbers, std::string* error) {
  std::vector<std::string> taken;
  // The option name is copied before TakeValues moves *i, so the error message still names the
  // option rather than its last value.
  std::string option = args[*i];
  if (!TakeValues(args, i, count, values, &taken, error)) return false;
  for (int k = 0; k < count; ++k) {
    if (!ParseNumber(taken[size_t(k)], &numbers[k])) {
      *error = NotANumber(option, taken[size_t(k)]);
      return false;
    }
  }
  return true;
}

bool ParseMatrix(const std::string& text, quenlor::TransformMatrix* matrix, std::string* error) {
  std::vector<std::string> words;
  std::string word;
  // The appended space flushes the last word; commas and whitespace both separate, so "1,0,0 0 1 0
  // 0 0 1" gives nine words.
  for (char ch : text + " ") {
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  if (words.size() != 9) {
    *error = "--matrix needs nine numbers M0 ... M8 in one argument, got " +
             std::to_string(words.size()) + ": \"" + text + "\"";
    return false;
  }
  for (size_t k = 0; k < 9; ++k) {
    double value;
    // Each value must also stay finite once narrowed to float, because the library's matrix is
    // single precision: 1e39 parses as a double but becomes infinity as a float, and is refused.
    if (!ParseNumber(words[k], &value) || !std::isfinite(float(value))) {
      *error = NotANumber("--matrix", words[k]) + " within the range of a single";
      return false;
    }
    matrix->m[k] = float(value);
  }
  return true;
}

bool ParseSize(const std::string& option, const std::string& text, int32_t* size,
               std::string* error) {
  char* end = nullptr;
  // strtol is not called on empty text, so end is only read after it has been set. The bound
  // 0x7FFFFFFF keeps the value within int32_t wherever long is wider.
  long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 0x7FFFFFFF) {
    *error = option + ": '" + text + "' is not a whole number of pixels above 0";
    return false;
  }
  *size = int32_t(value);
  return true;
}

}  // namespace

bool ParsePreviewCommand(const std::vector<std::string>& args, PreviewCommand* c,
                         std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::vector<std::string> taken;
    double v[2];
    // Options come in any order and each branch consumes its values by moving i; anything not
    // starting with '-', and a lone '-', is a file name.
    if (a == "--help" || a == "-h") {
      c->help = true;
    } else if (a == "--angle") {
      if (!TakeNumbers(args, &i, 1, "DEGREES", v, error)) return false;
      // An angle that is a finite double but overflows float is refused, since the library takes
      // it as a float; args[i] is the value, because TakeNumbers moved i onto it.
      if (!std::isfinite(float(v[0]))) {
        *error = NotANumber(a, args[i]) + " within the range of a single";
        return false;
      }
      // The duplicate check comes after the value is parsed, so a malformed second value is
      // reported as not a number rather than as given twice.
      if (c->has_angle) {
        *error = "--angle is given twice";
        return false;
      }
      c->has_angle = true;
      c->angle = v[0];
      ++c->operations;
    } else if (a == "--matrix") {
      if (!TakeValues(args, &i, 1, "\"M0 ... M8\"", &taken, error)) return false;
      if (!ParseMatrix(taken[0], &c->matrix, error)) return false;
      if (c->has_matrix) {
        *error = "--matrix is given twice";
        return false;
      }
      c->has_matrix = true;
      ++c->operations;
    } else if (a == "--print-matrix") {
      if (!TakeValues(args, &i, 2, "WIDTH HEIGHT", &taken, error)) return false;
      if (!ParseSize(a, taken[0], &c->print_width, error)) return false;
      if (!ParseSize(a, taken[1], &c->print_height, error)) return false;
      c->print_matrix = true;
    } else if (a == "--test-picture" || a == "--test-map" || a == "--test-sprite" ||
               a == "--test-checker") {
      if (!TakeValues(args, &i, 1, "OUT.png", &taken, error)) return false;
      c->tests.emplace_back(a, taken[0]);
    } else if (a == "--size") {
      if (!TakeValues(args, &i, 2, "WIDTH HEIGHT", &taken, error)) return false;
      if (!ParseSize(a, taken[0], &c->size_width, error)) return false;
      if (!ParseSize(a, taken[1], &c->size_height, error)) return false;
      if (uint64_t(c->size_width) * uint64_t(c->size_height) > kMaxPreviewPixels) {
        *error = "--size: " + taken[0] + " x " + taken[1] + " is too large to preview (at most " +
                 std::to_string(kMaxPreviewPixels) + " pixels)";
        return false;
      }
      c->has_size = true;
    } else if (a == "--repeat") {
      c->repeat = true;
    } else if (a == "--smooth") {
      c->smooth = true;
    } else if (a == "--filter") {
      c->filter = true;
    } else if (a == "--plain-bilinear") {
      c->plain_bilinear = true;
    } else if (a == "--camera") {
      if (!TakeNumbers(args, &i, 2, "X Y", v, error)) return false;
      if (c->has_camera) {
        *error = "--camera is given twice";
        return false;
      }
      c->has_camera = true;
      c->camera_x = v[0];
      c->camera_y = v[1];
      ++c->operations;
    } else if (const CameraOption* o = FindCameraOption(a)) {
      if (!TakeNumbers(args, &i, 1, o->value, v, error)) return false;
      // Camera options are kept in the order given, so a repeated --heading ends with its last
      // value when they are applied.
      c->camera_options.emplace_back(o->field, v[0]);
    } else if (const MoveOption* o = FindMove(a)) {
      if (!TakeNumbers(args, &i, o->count, o->values, v, error)) return false;
      if (a == "--floor") {
        std::string problem = FloorProblem(v[0], v[1]);
        if (!problem.empty()) {
          *error = "--floor: " + problem;
          return false;
        }
      }
      // All moves together count as one operation, so --turn 30 --zoom 2 is one; Then composes
      // them in the order given.
      if (!c->has_moves) ++c->operations;
      c->has_moves = true;
      c->move = Then(c->move, MoveOf(a, v));
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option '" + a + "'";
      return false;
    } else {
      c->files.push_back(a);
    }
  }
  if (c->help) return true;
  if (c->operations > 1) {
    *error = "give one of --angle, --matrix, moves (--turn, --zoom, ...) or --camera, not several";
    return false;
  }
  if (!c->camera_options.empty() && !c->has_camera) {
    *error = "--heading, --height, --horizon and --focal go with --camera X Y";
    return false;
  }
  if (c->has_camera) {
    // The defaults, which depend on the output's size, are always good: check what was given.
    Camera camera = DefaultCamera(1, 1);
    for (const auto& option : c->camera_options) camera.*option.first = option.second;
    *error = CameraProblem(camera);
    if (!error->empty()) return false;
  }
  bool sampling = c->repeat || c->smooth || c->filter || c->plain_bilinear;
  if (c->has_angle && (c->has_size || sampling)) {
    *error =
        "--angle turns the picture within its own size by the nearest pixel, as bitmap.rotate! "
        "does: --size, --repeat, --smooth, --filter and --plain-bilinear go with --matrix, moves "
        "or --camera";
    return false;
  }
  if ((c->smooth || c->filter) && c->plain_bilinear) {
    *error = std::string(c->filter ? "--filter" : "--smooth") +
             " and --plain-bilinear are two ways to blend: give one";
    return false;
  }
  if (!c->tests.empty()) {
    // A test picture takes no input and has a fixed size, so any other operation, file or sampling
    // option is refused beside it, as is a second test.
    bool alone = c->operations == 0 && !c->print_matrix && c->files.empty() && !c->has_size &&
                 !sampling && c->tests.size() == 1;
    if (!alone) {
      *error =
          "--test-picture, --test-map, --test-sprite and --test-checker take one OUT.png and "
          "nothing else";
      return false;
    }
    return true;
  }
  if (c->print_matrix) {
    // --matrix and --angle fail this test as well, since neither sets has_moves or has_camera.
    if (!(c->has_moves || c->has_camera) || !c->files.empty() || c->plain_bilinear) {
      *error =
          "--print-matrix WIDTH HEIGHT takes moves (--turn, --zoom, ...) or --camera, "
          "--size, --repeat, --smooth and --filter at most, and no files";
      return false;
    }
    return true;
  }
  if (c->files.size() != 2) {
    *error = "expected two file names, IN.png and OUT.png, got " + std::to_string(c->files.size());
    return false;
  }
  if (c->operations == 0) {
    *error = "nothing to do: give --angle, --matrix, moves (--turn, --zoom, ...) or --camera";
    return false;
  }
  return true;
}

namespace {

// Bytes R, G, B, A in memory, on a little-endian machine.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b) {
  // For example, Rgba(255, 0, 0) is 0xFF0000FF: R in the low byte and A in the high byte.
  return r | g << 8 | b << 16 | 0xFFu << 24;
}

// Fills the rectangle [x0, x1) x [y0, y1) given in screen rows (y down).
void Fill(Picture* p, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) p->pixels[size_t((p->height - 1 - y) * p->width + x)] = colour;
  }
}

// The distance from (x, y) to the outline of the square of half-side `half` about (c, c) with
// corners rounded to `radius`: negative inside.
double RoundedSquareDistance(double x, double y, double c, double half, double radius) {
  double qx = std::fabs(x - c) - (half - radius);
  double qy = std::fabs(y - c) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  // Outside the straight sides the distance is the hypot of the positive parts; inside, the larger
  // negative of qx and qy is the distance to the nearest side. With c = 512, half = 360 and radius
  // = 200, the point (512, 872) gives qx = -160 and qy = 200. That yields 200 + 0 - 200 = 0, on
  // the outline.
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

}  // namespace

Picture TestMap() {
  Picture p;
  p.width = 1024;
  p.height = 1024;
  p.pixels.assign(size_t(p.width * p.height), 0);
  const uint32_t kGrass[2] = {Rgba(92, 160, 70), Rgba(82, 146, 62)};
  const uint32_t kRoad = Rgba(96, 96, 104);
  const uint32_t kWhite = Rgba(240, 240, 240);
  const uint32_t kKerbRed = Rgba(200, 40, 40);
  const uint32_t kWater = Rgba(50, 110, 200);
  const uint32_t kShore = Rgba(220, 204, 150);
  const uint32_t kTree = Rgba(30, 90, 40);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // The track's middle line runs round a rounded square; the road is 72 pixels wide.
      double d = std::fabs(RoundedSquareDistance(px, py, 512, 360, 200));
      // Scaling the vertical offset by 1.3 squashes the lake into an ellipse 300 pixels wide and
      // about 231 tall.
      double lake = std::hypot(px - 512, (py - 560) * 1.3);
      // tx and ty are offsets from the centre of the 96-pixel cell holding the pixel, so trees of
      // radius 12 sit at 48, 144, ... in each direction.
      double tx = std::fmod(px, 96) - 48, ty = std::fmod(py, 96) - 48;
      uint32_t colour = kGrass[((x / 64) + (y / 64)) % 2];
      if (d < 36) {
        colour = kRoad;
        bool dash = ((x + y) / 24) % 2 == 0;
        if (d < 2 && dash) colour = kWhite;
        // The finish line across the bottom straight.
        if (y > 836 && x >= 496 && x < 528) colour = ((x / 8) + (y / 8)) % 2 ? kWhite : 0xFF202020u;
      } else if (d < 44) {
        colour = ((x + y) / 16) % 2 ? kKerbRed : kWhite;
      } else if (lake < 150) {
        colour = lake < 138 ? kWater : kShore;
      } else if (d > 80 && std::hypot(tx, ty) < 12) {
        colour = kTree;
      }
      p.pixels[size_t((p.height - 1 - y) * p.width + x)] = colour;
    }
  }
  // An arrow pointing up the map, on the infield above the lake.
  const uint32_t kRed = Rgba(210, 40, 40);
  Fill(&p, 500, 300, 524, 380, kRed);
  for (int y = 250; y < 300; ++y) {
    // The arrowhead widens from 0 at row 250 to 29 at row 299 on each side of column 512.
    int half = (y - 250) * 30 / 50;
    Fill(&p, 512 - half, y, 512 + half, y + 1, kRed);
  }
  return p;
}

namespace {

// A side x side checker board of square x square pixels, `light` at the top left.
Picture Checker(int side, int square, uint32_t light, uint32_t dark) {
  Picture p;
  p.width = side;
  p.height = side;
  p.pixels.assign(size_t(side * side), 0);
  for (int y = 0; y < side; y += square) {
    for (int x = 0; x < side; x += square) {
      // x and y are multiples of square, so (x + y) / square is the sum of the square's column and
      // row indices; with square 16, the square at x 16, y 0 gives 1 and is dark.
      Fill(&p, x, y, x + square, y + square, ((x + y) / square) % 2 ? dark : light);
    }
  }
  return p;
}

}  // namespace

Picture TestPicture() {
  Picture p = Checker(128, 16, Rgba(236, 226, 198), Rgba(214, 202, 170));
  const uint32_t kBorder = Rgba(60, 60, 60);
  Fill(&p, 0, 0, 128, 2, kBorder);
  Fill(&p, 0, 126, 128, 128, kBorder);
  Fill(&p, 0, 0, 2, 128, kBorder);
  Fill(&p, 126, 0, 128, 128, kBorder);
  Fill(&p, 6, 6, 24, 24, Rgba(40, 170, 60));
  const uint32_t kBlue = Rgba(40, 80, 200);
  Fill(&p, 30, 30, 42, 102, kBlue);
  Fill(&p, 30, 30, 80, 42, kBlue);
  Fill(&p, 30, 60, 68, 72, kBlue);
  const uint32_t kRed = Rgba(210, 40, 40);
  Fill(&p, 92, 52, 102, 104, kRed);
  for (int y = 22; y < 52; ++y) {
    // The arrowhead widens from 0 at row 22 to 15 at row 51; the + 1 makes each row 2 * half + 1
    // pixels wide, centred on column 97.
    int half = (y - 22) * 16 / 30;
    Fill(&p, 97 - half, y, 97 + half + 1, y + 1, kRed);
  }
  return p;
}

Picture TestChecker() {
  return Checker(64, 8, Rgba(225, 235, 245), Rgba(20, 50, 110));
}

Picture TestSprite() {
  Picture p;
  p.width = 64;
  p.height = 64;
  p.pixels.resize(size_t(p.width * p.height));
  // Five outer points on a circle of radius 29 about the middle, the first straight up, and five
  // inner corners between them.
  constexpr double kPi = 3.14159265358979323846;
  double corner_x[10], corner_y[10];
  for (int k = 0; k < 10; ++k) {
    double radius = k % 2 == 0 ? 29.0 : 11.5;
    // The angle steps by 36 degrees, with even k on the outer radius and odd k on the inner one,
    // so corners alternate between point and notch about (32, 33).
    corner_x[k] = 32 + radius * std::sin(k * kPi / 5);
    corner_y[k] = 33 - radius * std::cos(k * kPi / 5);
  }
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // Even-odd crossings of a ray to the right from the pixel's centre.
      double px = x + 0.5, py = y + 0.5;
      bool inside = false;
      // l trails k by one, starting at the last corner, so every edge is tested, including the
      // closing one from corner 9 to corner 0.
      for (int k = 0, l = 9; k < 10; l = k++) {
        // Edges that do not cross the pixel's row are skipped by the first test, which also keeps
        // the division from meeting a horizontal edge's zero height.
        if ((corner_y[k] > py) != (corner_y[l] > py) &&
            px < corner_x[k] + (py - corner_y[k]) * (corner_x[l] - corner_x[k]) /
                                   (corner_y[l] - corner_y[k])) {
          inside = !inside;
        }
      }
      // Background pixels keep a colour under zero alpha: black bytes on the left half, white on
      // the right.
      uint32_t background = x < p.width / 2 ? 0x00000000u : 0x00FFFFFFu;
      p.pixels[size_t((p.height - 1 - y) * p.width + x)] = inside ? Rgba(255, 0, 0) : background;
    }
  }
  return p;
}

namespace {

// The camera of the command line over a screen of this size.
Camera CameraOf(const PreviewCommand& c, int32_t screen_width, int32_t screen_height) {
  // The defaults come from the output's size first; --camera and then each given option overwrite
  // them.
  Camera camera = DefaultCamera(screen_width, screen_height);
  camera.x = c.camera_x;
  camera.y = c.camera_y;
  for (const auto& option : c.camera_options) camera.*option.first = option.second;
  return camera;
}

}  // namespace

bool PreviewMatrix(const PreviewCommand& c, int32_t source_width, int32_t source_height,
                   int32_t dest_width, int32_t dest_height, quenlor::TransformMatrix* matrix,
                   std::string* error) {
  // The blending options take SmoothDrawMatrix's matrix about the pictures' exact middles; nearest
  // sampling takes DrawMatrix's.
  auto draw_matrix = c.smooth || c.filter || c.plain_bilinear ? SmoothDrawMatrix : DrawMatrix;
  if (!c.has_camera) {
    return draw_matrix(c.move, source_width, source_height, dest_width, dest_height, matrix, error);
  }
  Camera camera = CameraOf(c, dest_width, dest_height);
  *error = CameraProblem(camera);
  if (!error->empty()) return false;
  // The map is the input picture: source_width and source_height are its size, and dest_width and
  // dest_height are the screen's.
  ScreenMove move = CameraMove(camera, source_width, source_height, c.repeat);
  if (draw_matrix(move, source_width, source_height, dest_width, dest_height, matrix, error)) {
    return true;
  }
  // The moves' reasons speak of zooms and stretches. A camera's lie in its place, when the same
  // camera a whole number of maps nearer (what repeat draws) can be drawn, else in its numbers.
  ScreenMove nearer = CameraMove(camera, source_width, source_height, true);
  quenlor::TransformMatrix unused_matrix;
  std::string unused_error;
  // A second try with the wrapped eye position tells the two failures apart. If the wrapped camera
  // draws, only the eye's distance was at fault. With --repeat the first try was already wrapped,
  // so the numbers themselves are out of range.
  bool far = !c.repeat && draw_matrix(nearer, source_width, source_height, dest_width, dest_height,
                                      &unused_matrix, &unused_error);
  *error = far ? "the camera is too far from the map for the library's numbers to keep its place "
                 "(bring it nearer, or draw with --repeat, which looks the same from any "
                 "place): nothing can be drawn"
               : "the camera's height, focal and horizon need numbers beyond the library's "
                 "range: nothing can be drawn";
  return false;
}

std::string MatrixText(const quenlor::TransformMatrix& matrix) {
  std::string text;
  for (int k = 0; k < 9; ++k) {
    char number[32];
    // %.9g prints enough significant digits for every float to read back as the same value.
    std::snprintf(number, sizeof number, "%.9g", double(matrix.m[k]));
    text += number;
    if (k < 8) text += " ";
  }
  return text;
}

void ResultSize(const PreviewCommand& c, const Picture& picture, int32_t* width, int32_t* height) {
  // --angle always keeps the picture's own size; otherwise --size, when given, sets the result's
  // size.
  bool sized = c.has_size && !c.has_angle;
  *width = sized ? c.size_width : picture.width;
  *height = sized ? c.size_height : picture.height;
}

bool TransformPictureRows(const PreviewCommand& c, const Picture& picture, int32_t first,
                          int32_t end, uint32_t* rows, quenlor::TransformMatrix* matrix,
                          std::string* error) {
  int32_t width, height;
  ResultSize(c, picture, &width, &height);
  // first and end are stored rows of the result, with end exclusive. rows must hold (end - first)
  // * width pixels, and an empty band with first equal to end is accepted.
  if (first < 0 || first > end || end > height) {
    *error = "those rows lie outside the result";
    return false;
  }
  quenlor::PixelSurface source{picture.width, picture.height,
                               const_cast<uint32_t*>(picture.pixels.data())};
  quenlor::DestinationRows band{width, height, first, end, rows};
  if (c.has_angle) {
    *matrix = {{float(c.angle), 0, 0, 0, 0, 0, 0, 0, 0}};
    if (quenlor::ResampleRows(band, source, quenlor::RotationMapping(float(c.angle)), 0)) {
      return true;
    }
    *error = "the library refused the picture (out of memory?)";
    return false;
  }
  *matrix = c.matrix;
  if (!c.has_matrix &&
      !PreviewMatrix(c, picture.width, picture.height, width, height, matrix, error)) {
    return false;
  }
  // Behind the eye the map shows mirrored above the horizon: that is sky, left empty. Stored rows
  // run bottom up, so the sky is the last rows; those of this band are not drawn.
  int32_t drawn = end;
  if (c.has_camera) {
    // SkyRows counts screen rows from the top, so as stored rows the sky starts at height minus
    // that count, clamped into the band. For example, height 240 with 60 sky rows gives ground
    // 180, and a band from 100 to 200 draws rows 100 to 180 and clears rows 180 to 200.
    int32_t ground = height - SkyRows(*matrix, width, height);
    drawn = ground < first ? first : ground < end ? ground : end;
  }
  band.end = drawn;
  uint32_t flags = (c.repeat ? quenlor::kDrawRepeat : 0) | (c.smooth ? quenlor::kDrawSmooth : 0);
  if (c.plain_bilinear) {
    // PlainBilinear has no band form, so the whole result is computed and only the rows from first
    // to drawn are copied out.
    std::vector<uint32_t> whole(size_t(width) * size_t(height));
    PlainBilinear({width, height, whole.data()}, source, *matrix, c.repeat);
    std::copy(whole.begin() + ptrdiff_t(first) * width, whole.begin() + ptrdiff_t(drawn) * width,
              rows);
  } else if (c.filter
                 ? !quenlor::ResampleFilteredRows(band, source, nullptr, *matrix, flags)
                 : !quenlor::ResampleRows(band, source, quenlor::MatrixMapping(*matrix), flags)) {
    *error = "the library refused the picture (out of memory?)";
    return false;
  }
  // The rows from drawn to end, the sky in this band, are cleared to the empty pixel; without a
  // camera drawn equals end and nothing is cleared.
  std::fill(rows + ptrdiff_t(drawn - first) * width, rows + ptrdiff_t(end - first) * width,
            quenlor::kEmptyPixel);
  return true;
}

bool TransformPicture(const PreviewCommand& c, Picture* picture, quenlor::TransformMatrix* matrix,
                      std::string* error) {
  if (c.has_angle) {
    *matrix = {{float(c.angle), 0, 0, 0, 0, 0, 0, 0, 0}};
    quenlor::PixelSurface surface{picture->width, picture->height, picture->pixels.data()};
    // --angle turns the picture in place at its own size, as bitmap.rotate! does, with no separate
    // output buffer.
    if (quenlor::ResampleInPlace(surface, quenlor::RotationMapping(float(c.angle)))) return true;
    *error = "the library refused the picture (out of memory?)";
    return false;
  }
  Picture out;
  ResultSize(c, *picture, &out.width, &out.height);
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  // The whole result is one band from row 0 to its height, drawn into a fresh buffer. The input
  // stays intact while it is sampled, and the buffer replaces it only on success.
  if (!TransformPictureRows(c, *picture, 0, out.height, out.pixels.data(), matrix, error)) {
    return false;
  }
  *picture = std::move(out);
  return true;
}

}  // namespace quenlor_tools
