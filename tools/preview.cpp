#include "tools/preview.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resample/pixel_surface.h"
#include "resample/resample.h"
#include "tools/screen_moves.h"

namespace quenlor_tools {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kMisused = 2;

const char kHelp[] = R"(Usage:
  quenlor-preview IN.png OUT.png OPERATION...
  quenlor-preview --print-matrix WIDTH HEIGHT MOVE...
  quenlor-preview --test-picture OUT.png
  quenlor-preview --help

Runs Quenlor's own resampler on IN.png exactly as it would transform a game's Bitmap holding
that picture, and writes the result to OUT.png. The picture keeps its size: what moves outside
is lost, what is uncovered becomes transparent (four zero bytes).

The operation is one of:
  --angle DEGREES        what bitmap.rotate!(DEGREES) does (QuenlorA): a turn about the
                         centre, clockwise on screen for a positive angle
  --matrix "M0 ... M8"   what QuenlorM does with these nine numbers, taken as they are: the
                         library's own matrix from destination offsets to source, on the
                         bitmap's bottom-up stored rows (stored y grows upwards on screen)
or any number of moves, applied in the order given, as the game script's Quenlor::Matrix does
them (--zoom 2 --turn 30 is bitmap.transform!(Quenlor::Matrix.zoom(2).turn(30))):
  --turn DEGREES         turn about the centre, clockwise on screen
  --zoom FACTOR          grow (above 1) or shrink (below 1) about the centre
  --stretch X Y          widths times X, heights times Y; a negative factor mirrors
  --skew X Y             lean: a point h pixels above the centre moves h*X to the right, a
                         point d pixels right of the centre moves d*Y up
  --shift X Y            move X pixels to the right and Y pixels down
  --floor TILT DISTANCE  lay the picture down as a floor (a Mode 7 ground view): its top tips
                         away by TILT degrees (between -90 and 90), seen by an eye DISTANCE
                         pixels in front of its centre. Keep DISTANCE above half the picture's
                         height, or what lies behind the eye shows up mirrored above the horizon.

Other modes:
  --print-matrix WIDTH HEIGHT MOVE...
                         print the nine numbers the moves hand to QuenlorM for a bitmap of
                         WIDTH x HEIGHT pixels, as the game script computes them
  --test-picture OUT.png draw the gallery's test picture (128 x 128 pixels)
  --help                 show this text

Numbers are decimal (30, -1.5, 2e-3). PNGs of every kind are read as 8-bit RGBA and written as
8-bit RGBA. Pictures above 67108864 pixels (8192 x 8192) are refused. OUT.png is written to a
temporary file beside it and renamed when complete: after a failure no half-written file is
left, and an OUT.png that was already there is unchanged.

Exit status: 0 done; 1 a picture could not be read or written, or the moves squash the
picture flat; 2 a malformed command line.
)";

struct MoveOption {
  const char* name;
  int count;
  const char* values;
};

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

ScreenMove MoveOf(const std::string& name, const double* v) {
  if (name == "--turn") return Turn(v[0]);
  if (name == "--zoom") return Stretch(v[0], v[0]);
  if (name == "--stretch") return Stretch(v[0], v[1]);
  if (name == "--skew") return Skew(v[0], v[1]);
  if (name == "--shift") return Shift(v[0], v[1]);
  return Floor(v[0], v[1]);
}

struct Command {
  std::vector<std::string> files;
  bool help = false;
  int operations = 0;  // --angle and --matrix count one each; all moves together count one
  bool has_angle = false;
  double angle = 0;
  bool has_matrix = false;
  quenlor::TransformMatrix matrix = {};
  bool has_moves = false;
  ScreenMove move = IdentityMove();
  bool print_matrix = false;
  int32_t print_width = 0;
  int32_t print_height = 0;
  std::string test_picture;
};

bool ParseNumber(const std::string& text, double* value) {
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
  long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 0x7FFFFFFF) {
    *error = option + ": '" + text + "' is not a whole number of pixels above 0";
    return false;
  }
  *size = int32_t(value);
  return true;
}

bool Parse(const std::vector<std::string>& args, Command* c, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::vector<std::string> taken;
    double v[2];
    if (a == "--help" || a == "-h") {
      c->help = true;
    } else if (a == "--angle") {
      if (!TakeNumbers(args, &i, 1, "DEGREES", v, error)) return false;
      if (!std::isfinite(float(v[0]))) {
        *error = NotANumber(a, args[i]) + " within the range of a single";
        return false;
      }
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
    } else if (a == "--test-picture") {
      if (!TakeValues(args, &i, 1, "OUT.png", &taken, error)) return false;
      c->test_picture = taken[0];
    } else if (const MoveOption* o = FindMove(a)) {
      if (!TakeNumbers(args, &i, o->count, o->values, v, error)) return false;
      if (a == "--floor") {
        std::string problem = FloorProblem(v[0], v[1]);
        if (!problem.empty()) {
          *error = "--floor: " + problem;
          return false;
        }
      }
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
    *error = "give one of --angle, --matrix or moves (--turn, --zoom, ...), not several";
    return false;
  }
  if (!c->test_picture.empty()) {
    if (c->operations > 0 || c->print_matrix || !c->files.empty()) {
      *error = "--test-picture OUT.png takes nothing else";
      return false;
    }
    return true;
  }
  if (c->print_matrix) {
    if (!c->has_moves || !c->files.empty()) {
      *error = "--print-matrix WIDTH HEIGHT takes moves (--turn, --zoom, ...) and no files";
      return false;
    }
    return true;
  }
  if (c->files.size() != 2) {
    *error = "expected two file names, IN.png and OUT.png, got " + std::to_string(c->files.size());
    return false;
  }
  if (c->operations == 0) {
    *error = "nothing to do: give --angle, --matrix or moves (--turn, --zoom, ...)";
    return false;
  }
  return true;
}

// Bytes R, G, B, A in memory, on a little-endian machine.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b) {
  return r | g << 8 | b << 16 | 0xFFu << 24;
}

// Fills the rectangle [x0, x1) x [y0, y1) given in screen rows (y down).
void Fill(Picture* p, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) p->pixels[size_t((p->height - 1 - y) * p->width + x)] = colour;
  }
}

}  // namespace

Picture TestPicture() {
  Picture p;
  p.width = 128;
  p.height = 128;
  p.pixels.assign(size_t(p.width * p.height), 0);
  for (int y = 0; y < p.height; y += 16) {
    for (int x = 0; x < p.width; x += 16) {
      bool dark = ((x + y) / 16) % 2 != 0;
      Fill(&p, x, y, x + 16, y + 16, dark ? Rgba(214, 202, 170) : Rgba(236, 226, 198));
    }
  }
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
    int half = (y - 22) * 16 / 30;
    Fill(&p, 97 - half, y, 97 + half + 1, y + 1, kRed);
  }
  return p;
}

int RunPreview(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Command c;
  std::string error;
  if (!Parse(args, &c, &error)) {
    err << "quenlor-preview: " << error << "\n(quenlor-preview --help explains the options)\n";
    return kMisused;
  }
  if (c.help) {
    out << kHelp;
    return kDone;
  }
  if (!c.test_picture.empty()) {
    if (!WritePng(c.test_picture, TestPicture(), &error)) {
      err << "quenlor-preview: " << error << "\n";
      return kFailed;
    }
    return kDone;
  }
  quenlor::TransformMatrix matrix = c.matrix;
  if (c.print_matrix) {
    if (!LibraryMatrix(c.move, c.print_width, c.print_height, &matrix, &error)) {
      err << "quenlor-preview: " << error << "\n";
      return kFailed;
    }
    for (int k = 0; k < 9; ++k) {
      char number[32];
      std::snprintf(number, sizeof number, "%.9g", double(matrix.m[k]));
      out << number << (k < 8 ? " " : "\n");
    }
    return kDone;
  }
  Picture picture;
  if (!ReadPng(c.files[0], &picture, &error)) {
    err << "quenlor-preview: " << error << "\n";
    return kFailed;
  }
  if (c.has_moves && !LibraryMatrix(c.move, picture.width, picture.height, &matrix, &error)) {
    err << "quenlor-preview: " << error << "\n";
    return kFailed;
  }
  quenlor::PixelSurface surface{picture.width, picture.height, picture.pixels.data()};
  quenlor::SourceMapping mapping =
      c.has_angle ? quenlor::RotationMapping(float(c.angle)) : quenlor::MatrixMapping(matrix);
  if (!quenlor::ResampleInPlace(surface, mapping)) {
    err << "quenlor-preview: the library refused " << c.files[0] << " (out of memory?)\n";
    return kFailed;
  }
  if (!WritePng(c.files[1], picture, &error)) {
    err << "quenlor-preview: " << error << "\n";
    return kFailed;
  }
  return kDone;
}

}  // namespace quenlor_tools
