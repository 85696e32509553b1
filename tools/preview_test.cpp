// quenlor-preview on small PNGs made here, written and read back with libpng directly, in screen
// rows (top row first) as a picture viewer shows them.
#include "tools/preview.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "resample/resample.h"
#include "tools/camera.h"
#include "tools/png_file.h"

namespace quenlor_tools {
namespace {

namespace fs = std::filesystem;

// Rows of letters, top row first, separated by spaces; '.' is the empty pixel. A letter pixel is
// that letter in red with full alpha.
using Grid = std::string;

std::vector<std::string> Rows(const Grid& grid) {
  std::istringstream words(grid);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

void WriteGrid(const std::string& path, const Grid& grid) {
  std::vector<std::string> rows = Rows(grid);
  std::vector<uint8_t> bytes;
  for (const std::string& row : rows) {
    for (char ch : row) {
      uint8_t a = ch == '.' ? 0 : 255;
      bytes.insert(bytes.end(), {uint8_t(ch == '.' ? 0 : ch), 0, 0, a});
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(rows[0].size());
  image.height = png_uint_32(rows.size());
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr));
}

// Pixels read with libpng, top row first.
std::vector<uint8_t> ReadRgba(const std::string& path, png_uint_32* width, png_uint_32* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return bytes;
}

Grid ReadGrid(const std::string& path) {
  png_uint_32 width = 0, height = 0;
  std::vector<uint8_t> bytes = ReadRgba(path, &width, &height);
  Grid grid;
  for (png_uint_32 y = 0; y < height; ++y) {
    if (y > 0) grid += ' ';
    for (png_uint_32 x = 0; x < width; ++x) {
      const uint8_t* p = &bytes[(y * width + x) * 4];
      bool empty = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
      grid += empty ? '.' : p[3] == 255 && p[1] == 0 && p[2] == 0 ? char(p[0]) : '?';
    }
  }
  return grid;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void PutChunk(std::string* png, const char* type, const std::string& data) {
  auto put32 = [png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *png += char(v >> shift);
  };
  put32(uint32_t(data.size()));
  std::string body = std::string(type) + data;
  *png += body;
  put32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A well-formed PNG header for a width x height RGBA picture, with no real pixel data.
std::string HugePngHeader(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += char(v >> shift);
  }
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  PutChunk(&png, "IHDR", ihdr);
  PutChunk(&png, "IDAT", "");
  PutChunk(&png, "IEND", "");
  return png;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Preview(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = RunPreview(args, out, err);
  return {status, out.str(), err.str()};
}

class PreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "quenlor-preview-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    in_ = dir_ + "/in.png";
    out_ = dir_ + "/out.png";
    WriteGrid(in_, "abcd efgh ijkl mnop");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // args with IN and OUT replaced by the fixture's files.
  std::vector<std::string> With(std::vector<std::string> args) const {
    for (std::string& a : args) {
      if (a == "IN") a = in_;
      if (a == "OUT") a = out_;
      if (a.rfind("DIR/", 0) == 0) a = dir_ + a.substr(3);
    }
    return args;
  }

  std::string dir_, in_, out_;
};

struct GridCase {
  const char* name;
  std::vector<std::string> operation;
  Grid expected;
};

// Each result is what the player would see; a wrong sign, a transposed matrix or a missing row
// flip gives a different grid.
const GridCase kGridCases[] = {
    {"angle 90 is clockwise", {"--angle", "90"}, "miea njfb okgc plhd"},
    {"angle -90", {"--angle", "-90"}, "dhlp cgko bfjn aeim"},
    {"turn 90 is clockwise", {"--turn", "90"}, "miea njfb okgc plhd"},
    {"turn 180", {"--turn", "180"}, "ponm lkji hgfe dcba"},
    {"shift right", {"--shift", "1", "0"}, ".abc .efg .ijk .mno"},
    {"shift down", {"--shift", "0", "1"}, ".... abcd efgh ijkl"},
    {"zoom about the centre", {"--zoom", "2"}, "ffgg ffgg jjkk jjkk"},
    {"stretch widths only", {"--stretch", "2", "1"}, "bbcc ffgg jjkk nnoo"},
    {"stretch -1 1 mirrors", {"--stretch", "-1", "1"}, "dcba hgfe lkji ponm"},
    {"skew leans the top right", {"--skew", "0.5", "0"}, ".abc efgh ijkl nop."},
    {"zoom then shift", {"--zoom", "2", "--shift", "1", "0"}, "effg effg ijjk ijjk"},
    {"shift then zoom", {"--shift", "1", "0", "--zoom", "2"}, "eeff eeff iijj iijj"},
    // The library's own matrix on stored rows: source row y + 1 is the row above on screen.
    {"matrix as it is, rows", {"--matrix", "1 0 0  0 1 1  0 0 1"}, ".... abcd efgh ijkl"},
    {"matrix as it is, columns", {"--matrix", "1,0,1,0,1,0,0,0,1"}, "bcd. fgh. jkl. nop."},
    // Into another size: the picture's centre on the output's, pixels whole.
    {"into a larger",
     {"--size", "6", "6", "--zoom", "1"},
     "...... .abcd. .efgh. .ijkl. .mnop. ......"},
    {"into a pixel larger", {"--size", "5", "4", "--zoom", "1"}, "abcd. efgh. ijkl. mnop."},
    {"into a smaller", {"--size", "2", "3", "--turn", "0"}, "fg jk no"},
    {"turned into a wider", {"--size", "5", "4", "--turn", "90"}, "miea. njfb. okgc. plhd."},
    {"matrix into a larger",
     {"--size", "6", "4", "--matrix", "1 0 .5 0 1 .5 0 0 1"},
     ".abcd. .efgh. .ijkl. .mnop."},
    {"tiled", {"--size", "6", "2", "--repeat", "--zoom", "1"}, "hefghe lijkli"},
    {"tiled within its size", {"--repeat", "--shift", "1", "0"}, "dabc hefg lijk pmno"},
    // Smooth, every position on a pixel's centre: each pixel whole, the outside weighing nothing.
    {"smooth unmoved", {"--smooth", "--zoom", "1"}, "abcd efgh ijkl mnop"},
    {"smooth quarter turn", {"--smooth", "--turn", "90"}, "miea njfb okgc plhd"},
    {"smooth mirror", {"--smooth", "--stretch", "-1", "1"}, "dcba hgfe lkji ponm"},
    {"smooth into a larger",
     {"--smooth", "--size", "6", "6", "--zoom", "1"},
     "...... .abcd. .efgh. .ijkl. .mnop. ......"},
    {"smooth tiles", {"--smooth", "--size", "6", "2", "--repeat", "--zoom", "1"}, "hefghe lijkli"},
    // A camera 1.5 pixels below the picture's bottom edge, at the middle, looking up it from 2.5
    // pixels high with the horizon one row down and the eye 2 pixels from the screen: row 1
    // shows what lies 10 pixels ahead, past the picture; row 2 its row 2, 3.3 pixels ahead,
    // 0.6 times as wide; row 3 its bottom row at its own size.
    {"camera",
     {"--camera", "2", "5.5", "--horizon", "1", "--height", "2.5"},
     ".... .... .jk. mnop"},
    // The same tiled: the rows above the horizon stay empty, though behind the eye lie tiles.
    {"camera, tiled",
     {"--camera", "2", "5.5", "--horizon", "1", "--height", "2.5", "--repeat"},
     ".... opmn ljki mnop"},
    // The horizon a hair below row 1's sample point, which lies 0.001 above its centre: row 1
    // shows the tiles 10000 pixels ahead. A hair above it, the library samples row 1 behind the
    // eye, and it is sky.
    {"camera, horizon below a sample",
     {"--camera", "2", "5.5", "--horizon", "1.4985", "--height", "2.5", "--repeat"},
     ".... ccdd cadb mnop"},
    {"camera, horizon above a sample",
     {"--camera", "2", "5.5", "--horizon", "1.4995", "--height", "2.5", "--repeat"},
     ".... .... cadb mnop"},
    {"camera, tiled, a million tiles away",
     {"--camera", "4000002", "-3999994.5", "--horizon", "1", "--height", "2.5", "--repeat"},
     ".... opmn ljki mnop"},
};

TEST_F(PreviewTest, MovesThePictureAsThePlayerSeesIt) {
  for (const GridCase& c : kGridCases) {
    std::vector<std::string> args = {in_, out_};
    args.insert(args.end(), c.operation.begin(), c.operation.end());
    Outcome run = Preview(args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(ReadGrid(out_), c.expected) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;
};

const ErrorCase kErrorCases[] = {
    {"missing input", {"DIR/none.png", "OUT", "--turn", "5"}, 1, "none.png: No such file"},
    {"input is a folder", {"DIR/.", "OUT", "--turn", "5"}, 1, "Is a directory"},
    {"not a PNG", {"DIR/text.png", "OUT", "--turn", "5"}, 1, "text.png: not a PNG file"},
    {"damaged PNG", {"DIR/cut.png", "OUT", "--turn", "5"}, 1, "cut.png: damaged PNG"},
    {"JPEG named .png", {"DIR/photo.png", "OUT", "--turn", "5"}, 1, "photo.png: not a PNG file"},
    {"huge picture", {"DIR/huge.png", "OUT", "--turn", "5"}, 1, "too large to preview"},
    {"output folder missing", {"IN", "DIR/no/out.png", "--turn", "5"}, 1, "cannot write"},
    {"squashed flat", {"IN", "OUT", "--stretch", "1", "0"}, 1, "squash the picture flat"},
    {"angle not a number", {"IN", "OUT", "--angle", "ten"}, 2, "--angle: 'ten' is not"},
    {"angle not finite", {"IN", "OUT", "--angle", "inf"}, 2, "--angle: 'inf' is not"},
    {"angle beyond a single", {"IN", "OUT", "--angle", "1e39"}, 2, "range of a single"},
    {"angle missing", {"IN", "OUT", "--angle"}, 2, "--angle needs DEGREES"},
    {"matrix too short", {"IN", "OUT", "--matrix", "1 0 0 0 1 0 0 0"}, 2, "nine numbers"},
    {"matrix too long", {"IN", "OUT", "--matrix", "1 0 0 0 1 0 0 0 1 0"}, 2, "got 10"},
    {"matrix word", {"IN", "OUT", "--matrix", "1 0 0 0 1 0 0 0 one"}, 2, "'one' is not"},
    {"move value missing", {"IN", "OUT", "--shift", "1"}, 2, "--shift needs X Y"},
    {"move value bad", {"IN", "OUT", "--zoom", "2x"}, 2, "--zoom: '2x' is not"},
    {"floor tilt 90", {"IN", "OUT", "--floor", "90", "64"}, 2, "between -90 and 90"},
    {"floor distance 0", {"IN", "OUT", "--floor", "30", "0"}, 2, "distance must be above 0"},
    {"unknown option", {"IN", "OUT", "--spin", "5"}, 2, "unknown option '--spin'"},
    {"angle and moves", {"IN", "OUT", "--angle", "5", "--zoom", "2"}, 2, "not several"},
    {"nothing to do", {"IN", "OUT"}, 2, "nothing to do"},
    {"one file", {"IN", "--turn", "5"}, 2, "got 1"},
    {"print without size", {"--print-matrix", "8", "--turn", "5"}, 2, "'--turn' is not"},
    {"size zero", {"IN", "OUT", "--size", "0", "4", "--turn", "5"}, 2, "above 0"},
    {"size too large", {"IN", "OUT", "--size", "70000", "70000", "--turn", "5"}, 2, "too large"},
    {"size with an angle", {"IN", "OUT", "--size", "8", "8", "--angle", "5"}, 2, "rotate!"},
    {"repeat with an angle", {"IN", "OUT", "--repeat", "--angle", "5"}, 2, "--repeat, --smooth"},
    {"smooth with an angle", {"IN", "OUT", "--angle", "5", "--smooth"}, 2, "nearest pixel"},
    {"plain with an angle", {"IN", "OUT", "--angle", "5", "--plain-bilinear"}, 2, "rotate!"},
    {"two blends", {"IN", "OUT", "--turn", "5", "--smooth", "--plain-bilinear"}, 2, "give one"},
    {"filter and plain",
     {"IN", "OUT", "--turn", "5", "--plain-bilinear", "--filter"},
     2,
     "--filter and --plain-bilinear"},
    {"filter with an angle", {"IN", "OUT", "--angle", "5", "--filter"}, 2, "--filter"},
    {"test checker filtered", {"--test-checker", "OUT", "--filter"}, 2, "nothing else"},
    {"print plain", {"--print-matrix", "8", "8", "--turn", "5", "--plain-bilinear"}, 2, "no files"},
    {"camera and moves", {"IN", "OUT", "--camera", "1", "1", "--zoom", "2"}, 2, "not several"},
    {"heading alone", {"IN", "OUT", "--heading", "30"}, 2, "go with --camera"},
    {"camera height 0", {"IN", "OUT", "--camera", "1", "1", "--height", "0"}, 2, "above 0"},
    {"camera focal bad", {"IN", "OUT", "--camera", "1", "1", "--focal", "x"}, 2, "'x' is not"},
    {"camera far away", {"IN", "OUT", "--camera", "1e30", "1e30"}, 1, "too far from the map"},
    {"camera numbers huge",
     {"IN", "OUT", "--camera", "1", "1", "--height", "1e300", "--focal", "1e300"},
     1,
     "beyond the library's range"},
    {"test map and more", {"--test-map", "OUT", "--turn", "5"}, 2, "nothing else"},
    {"test sprite smooth", {"--test-sprite", "OUT", "--smooth"}, 2, "nothing else"},
    {"two test pictures", {"--test-sprite", "OUT", "--test-map", "OUT"}, 2, "one OUT.png"},
};

TEST_F(PreviewTest, BadInputGetsAMessageAndLeavesTheOutputAlone) {
  std::string png = ReadFile(in_);
  WriteFile(dir_ + "/text.png", "just some text, long enough to look at\n");
  WriteFile(dir_ + "/cut.png", png.substr(0, png.size() / 2));
  WriteFile(dir_ + "/photo.png", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13));
  WriteFile(dir_ + "/huge.png", HugePngHeader(70000, 70000));
  WriteFile(out_, "keep");
  auto files = [this] {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  };
  const auto before = files();
  for (const ErrorCase& c : kErrorCases) {
    Outcome run = Preview(With(c.args));
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(ReadFile(out_), "keep") << c.name;
    EXPECT_EQ(files(), before) << c.name << " left a file behind";
  }
}

// A one-pixel PNG of any colour type and depth, its samples as stored, with a gAMA chunk when
// `gamma` is not 0.
void WriteOnePixel(const std::string& path, int colour, int depth, std::vector<uint16_t> samples,
                   double gamma) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, 1, 1, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (gamma != 0) png_set_gAMA(png, info, gamma);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[2] = {{1, 2, 3}, {200, 100, 50}};
    png_byte alpha[2] = {255, 77};
    png_set_PLTE(png, info, palette, 2);
    png_set_tRNS(png, info, alpha, 2, nullptr);
  }
  png_write_info(png, info);
  std::vector<png_byte> row;
  for (uint16_t s : samples) {
    if (depth == 16) row.push_back(png_byte(s >> 8));
    row.push_back(png_byte(depth < 8 ? s << (8 - depth) : s));
  }
  png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

struct KindCase {
  const char* name;
  int colour;
  int depth;
  std::vector<uint16_t> samples;
  double gamma;
  std::vector<uint8_t> rgba;
};

// 16-bit channels round to the nearest 8-bit value, v * 255 / 65535; gamma changes nothing.
const KindCase kKindCases[] = {
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, {62177}, 0, {242, 242, 242, 255}},
    {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, {257, 32768}, 0, {1, 1, 1, 128}},
    {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, {65535, 128, 129, 65278}, 0, {255, 0, 1, 254}},
    {"rgb with gAMA 1.0", PNG_COLOR_TYPE_RGB, 8, {100, 50, 200}, 1.0, {100, 50, 200, 255}},
    {"grey with gAMA 0.45", PNG_COLOR_TYPE_GRAY, 8, {100}, 0.45455, {100, 100, 100, 255}},
    {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, {2}, 0, {170, 170, 170, 255}},
    {"palette with alpha", PNG_COLOR_TYPE_PALETTE, 8, {1}, 0, {200, 100, 50, 77}},
};

TEST_F(PreviewTest, ReadsEveryKindOfPngAsItsStoredValues) {
  for (const KindCase& c : kKindCases) {
    std::string path = dir_ + "/kind.png";
    WriteOnePixel(path, c.colour, c.depth, c.samples, c.gamma);
    Outcome run = Preview({path, out_, "--turn", "0"});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    png_uint_32 width = 0, height = 0;
    EXPECT_EQ(ReadRgba(out_, &width, &height), c.rgba) << c.name;
  }
}

TEST_F(PreviewTest, ReplacesAnExistingOutputWhole) {
  WriteFile(out_, "old");
  ASSERT_EQ(Preview({in_, out_, "--turn", "0"}).status, 0);
  EXPECT_EQ(ReadGrid(out_), "abcd efgh ijkl mnop");
}

TEST_F(PreviewTest, PrintsTheMatrixTheMovesHandToTheLibrary) {
  Outcome run = Preview({"--print-matrix", "8", "6", "--turn", "90"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream numbers(run.out);
  std::vector<double> m{std::istream_iterator<double>(numbers), std::istream_iterator<double>()};
  EXPECT_EQ(m, (std::vector<double>{0, -1, -0.5, 1, 0, 0.5, 0, 0, 1}));
}

TEST_F(PreviewTest, PrintsTheMatrixForAnotherSize) {
  Outcome run = Preview({"--print-matrix", "3", "3", "--size", "4", "4", "--zoom", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream numbers(run.out);
  std::vector<double> m{std::istream_iterator<double>(numbers), std::istream_iterator<double>()};
  // Each output pixel's centre one pixel right of the library's offset: whole source pixels.
  EXPECT_EQ(m, (std::vector<double>{1, 0, 1, 0, 1, 0, 0, 0, 1}));
}

TEST_F(PreviewTest, HelpNamesEveryOption) {
  Outcome run = Preview({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--angle",          "--matrix",       "--turn",         "--zoom",
                             "--stretch",        "--skew",         "--shift",        "--floor",
                             "--camera",         "--heading",      "--height",       "--horizon",
                             "--focal",          "--size",         "--repeat",       "--smooth",
                             "--plain-bilinear", "--print-matrix", "--test-picture", "--test-map",
                             "--test-sprite",    "--test-checker", "--filter",       "Exit"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

// The test picture's green marker lies top left; the map's red arrow points up.
TEST_F(PreviewTest, GalleryPicturesAreTheRightWayUp) {
  struct Mark {
    int x, y;
    bool present;
  };
  struct Case {
    const char* option;
    png_uint_32 side;
    int channel;  // the mark's colour: 0 red, 1 green
    std::vector<Mark> marks;
  };
  const Case kCases[] = {
      {"--test-picture", 128, 1, {{10, 10, true}, {10, 117, false}, {117, 10, false}}},
      {"--test-map", 1024, 0, {{512, 260, true}, {512, 390, false}}},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Preview({c.option, out_}).status, 0) << c.option;
    png_uint_32 width = 0, height = 0;
    std::vector<uint8_t> rgba = ReadRgba(out_, &width, &height);
    ASSERT_EQ(width, c.side) << c.option;
    ASSERT_EQ(height, c.side) << c.option;
    for (const Mark& m : c.marks) {
      const uint8_t* p = &rgba[(size_t(m.y) * c.side + size_t(m.x)) * 4];
      bool marked = p[c.channel] > 150 && p[1 - c.channel] < 100 && p[2] < 100;
      EXPECT_EQ(marked, m.present) << c.option << " at " << m.x << ", " << m.y;
    }
  }
}

// A picture of every kind of pixel: opaque, transparent with junk colours, and partly
// transparent; opaque only when `opaque`.
Picture RandomPicture(int32_t width, int32_t height, bool opaque, uint32_t seed) {
  std::mt19937 random(seed);
  Picture p{width, height, std::vector<uint32_t>(size_t(width * height))};
  for (uint32_t& pixel : p.pixels) {
    uint32_t kinds[3] = {0, 255, uint32_t(random() & 0xFF)};
    uint32_t alpha = opaque ? 255 : kinds[random() % 3];
    pixel = uint32_t(random() & 0xFFFFFF) | alpha << 24;
  }
  return p;
}

Picture ReadPicture(const std::string& path) {
  Picture p{};
  std::string error;
  EXPECT_TRUE(ReadPng(path, &p, &error)) << error;
  return p;
}

uint8_t Byte(uint32_t pixel, int byte) {
  return uint8_t(pixel >> (8 * byte));
}

struct SmoothCase {
  std::vector<std::string> operation;  // without --smooth and --repeat
  bool repeat;
  int32_t sky_rows;  // a camera's rows above the horizon, which the preview clears
};

const SmoothCase kSmoothCases[] = {
    {{"--turn", "30"}, false, 0},
    {{"--zoom", "3"}, false, 0},
    {{"--floor", "50", "20"}, false, 0},
    {{"--size", "21", "9", "--zoom", "1.5", "--turn", "-20"}, false, 0},
    {{"--size", "24", "24", "--shift", "0.25", "0.75", "--turn", "10"}, true, 0},
    {{"--size", "32", "24", "--camera", "8", "20", "--heading", "30", "--height", "6", "--horizon",
      "5"},
     false,
     5},
    {{"--size", "32", "24", "--camera", "8", "20", "--heading", "-70", "--height", "3"}, true, 6},
    {{"--matrix", "0.7 0.2 1.3 -0.1 0.9 0.4 0.01 0 1"}, false, 0},
    {{"--floor", "70", "9"}, false, 0},
    {{"--size", "24", "18", "--zoom", "0.3", "--turn", "20"}, true, 0},
    {{"--size", "40", "30", "--zoom", "0.15", "--skew", "0.4", "0"}, true, 0},
};

// --smooth hands the library its smooth flag with every operation, size and tiling, and
// --filter draws filtered from levels made in the call: the output is what the library draws
// that way from the moves' smooth matrix.
TEST_F(PreviewTest, SmoothAndFilterDrawWhatTheLibraryDraws) {
  const Picture in = RandomPicture(16, 12, false, 7);
  std::string error;
  ASSERT_TRUE(WritePng(in_, in, &error)) << error;
  for (const char* sampling : {"--smooth", "--filter"})
    for (const SmoothCase& c : kSmoothCases) {
      std::vector<std::string> op = c.operation;
      std::string name = std::string(sampling) + " ";
      for (const std::string& a : op) name += a + " ";
      std::vector<std::string> args = {in_, out_, sampling};
      if (c.repeat) args.push_back("--repeat");
      args.insert(args.end(), op.begin(), op.end());
      Outcome run = Preview(args);
      ASSERT_EQ(run.status, 0) << name << run.err;
      Picture out = ReadPicture(out_);

      quenlor::TransformMatrix matrix;
      if (op[0] == "--matrix") {
        std::istringstream numbers(op[1]);
        for (float& m : matrix.m) numbers >> m;
      } else {
        std::vector<std::string> print = {"--print-matrix", "16", "12", sampling};
        print.insert(print.end(), op.begin(), op.end());
        Outcome printed = Preview(print);
        ASSERT_EQ(printed.status, 0) << name << printed.err;
        std::istringstream numbers(printed.out);
        for (float& m : matrix.m) numbers >> m;
      }
      Picture source = in;
      std::vector<uint32_t> expected(out.pixels.size(), 0x12345678u);
      uint32_t flags = quenlor::kDrawSmooth | (c.repeat ? quenlor::kDrawRepeat : 0);
      quenlor::PixelSurface dest{out.width, out.height, expected.data()};
      quenlor::PixelSurface from{source.width, source.height, source.pixels.data()};
      if (sampling == std::string("--filter")) {
        ASSERT_TRUE(quenlor::ResampleFiltered(dest, from, nullptr, matrix, flags)) << name;
      } else {
        ASSERT_TRUE(quenlor::Resample(dest, from, quenlor::MatrixMapping(matrix), flags)) << name;
      }
      std::fill(expected.end() - ptrdiff_t(c.sky_rows) * out.width, expected.end(), 0u);
      EXPECT_EQ(out.pixels, expected) << name;
    }
}

// Where no neighbour is transparent the two blends are the same bilinear blend, within rounding:
// --plain-bilinear samples where the library does.
TEST_F(PreviewTest, OnOpaquePicturesThePlainBlendIsTheSmoothOne) {
  std::string error;
  ASSERT_TRUE(WritePng(in_, RandomPicture(16, 12, true, 11), &error)) << error;
  for (const SmoothCase& c : kSmoothCases) {
    Picture blends[2];
    for (int plain = 0; plain < 2; ++plain) {
      std::vector<std::string> args = {in_, out_, plain ? "--plain-bilinear" : "--smooth"};
      if (c.repeat) args.push_back("--repeat");
      args.insert(args.end(), c.operation.begin(), c.operation.end());
      ASSERT_EQ(Preview(args).status, 0) << c.operation[0];
      blends[plain] = ReadPicture(out_);
    }
    int opaque = 0;
    for (size_t k = 0; k < blends[0].pixels.size(); ++k) {
      if (Byte(blends[0].pixels[k], 3) != 255) continue;
      ++opaque;
      for (int byte = 0; byte < 4; ++byte) {
        EXPECT_NEAR(Byte(blends[0].pixels[k], byte), Byte(blends[1].pixels[k], byte), 1)
            << c.operation[0] << ", pixel " << k << ", byte " << byte;
      }
    }
    EXPECT_GT(opaque, 50) << c.operation[0];
  }
}

// The fringe test: the star's transparent surroundings hold black on the left and white on the
// right. Smooth, every pixel drawn is the star's red, its edges fading over a pixel; the plain
// blend darkens the left edge and lightens the right.
TEST_F(PreviewTest, SmoothSpriteEdgesFadeWithoutTheFringeOfAPlainBlend) {
  ASSERT_EQ(Preview({"--test-sprite", in_}).status, 0);
  Picture sprite = ReadPicture(in_);
  ASSERT_EQ(sprite.width, 64);
  ASSERT_EQ(sprite.height, 64);
  int red = 0;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      uint32_t p = sprite.pixels[size_t(y * 64 + x)];
      if (p == 0xFF0000FFu)
        ++red;
      else
        EXPECT_EQ(p, x < 32 ? 0u : 0x00FFFFFFu) << x << ", " << y;
    }
  }
  EXPECT_GT(red, 800);
  EXPECT_LT(red, 1400);
  const std::vector<std::vector<std::string>> kMoves = {
      {"--turn", "30"},
      {"--size", "192", "192", "--zoom", "3", "--turn", "30"},
      {"--zoom", "0.6", "--turn", "-17"},
      {"--size", "90", "90", "--turn", "45", "--zoom", "1.3"},
      {"--skew", "0.4", "0", "--shift", "0.3", "0.6"},
  };
  for (const std::vector<std::string>& move : kMoves) {
    std::vector<std::string> args = {in_, out_, "--smooth"};
    args.insert(args.end(), move.begin(), move.end());
    ASSERT_EQ(Preview(args).status, 0);
    int faded = 0;
    for (uint32_t p : ReadPicture(out_).pixels) {
      if (p == 0) continue;
      EXPECT_EQ(p & 0xFFFFFFu, 0x0000FFu) << move[0] << ": pixel " << std::hex << p;
      if (Byte(p, 3) < 255) ++faded;
    }
    EXPECT_GT(faded, 40) << move[0];

    args[2] = "--plain-bilinear";
    ASSERT_EQ(Preview(args).status, 0);
    int dark = 0, light = 0;
    for (uint32_t p : ReadPicture(out_).pixels) {
      if (Byte(p, 3) == 0) continue;
      if (Byte(p, 0) < 200) ++dark;
      if (Byte(p, 1) > 55) ++light;
    }
    EXPECT_GT(dark, 10) << move[0];
    EXPECT_GT(light, 10) << move[0];
  }
}

// A character stands where ScreenSpotOf says a map point shows: the ground the camera draws at
// that screen pixel is that map point, for map points shown at least twice their size, and
// within a map pixel for those shown at their own size or more.
TEST(CameraTest, TheWayBackLandsOnTheDrawnPoint) {
  constexpr int32_t kMapWidth = 96, kMapHeight = 80, kWidth = 64, kHeight = 48;
  std::vector<quenlor::Pixel> map(size_t(kMapWidth * kMapHeight));
  for (int32_t y = 0; y < kMapHeight; ++y) {
    for (int32_t x = 0; x < kMapWidth; ++x) {
      // Stored rows run bottom-up; each pixel names its screen place on the map.
      map[size_t((kMapHeight - 1 - y) * kMapWidth + x)] = quenlor::Pixel(y * 4096 + x + 1);
    }
  }
  for (double heading : {0.0, 30.0, 90.0, 200.0}) {
    Camera camera = DefaultCamera(kWidth, kHeight);
    camera.heading = heading;
    camera.height = 20;
    camera.horizon = 10;
    double s, c;
    SineCosine(heading, &s, &c);
    camera.x = 48 - s * 24;
    camera.y = 40 + c * 24;
    quenlor::TransformMatrix matrix;
    std::string error;
    ASSERT_TRUE(DrawMatrix(CameraMove(camera, kMapWidth, kMapHeight, false), kMapWidth, kMapHeight,
                           kWidth, kHeight, &matrix, &error))
        << error;
    std::vector<quenlor::Pixel> screen(size_t(kWidth * kHeight));
    ASSERT_TRUE(quenlor::Resample({kWidth, kHeight, screen.data()},
                                  {kMapWidth, kMapHeight, map.data()},
                                  quenlor::MatrixMapping(matrix), 0));
    int checked = 0;
    for (int32_t j = 0; j < kMapHeight; ++j) {
      for (int32_t i = 0; i < kMapWidth; ++i) {
        ScreenSpot spot;
        if (!ScreenSpotOf(camera, i + 0.5, j + 0.5, &spot) || spot.scale < 1 || spot.x < 0 ||
            spot.x >= kWidth || spot.y >= kHeight) {
          continue;
        }
        quenlor::Pixel shown =
            screen[size_t((kHeight - 1 - int32_t(spot.y)) * kWidth + int32_t(spot.x))];
        int32_t shown_i = int32_t(shown - 1) % 4096, shown_j = int32_t(shown - 1) / 4096;
        int32_t slack = spot.scale >= 2 ? 0 : 1;
        EXPECT_LE(std::abs(shown_i - i), slack) << heading << ": " << i << ", " << j;
        EXPECT_LE(std::abs(shown_j - j), slack) << heading << ": " << i << ", " << j;
        ++checked;
      }
    }
    EXPECT_GT(checked, 200) << heading;
    ScreenSpot spot;
    EXPECT_FALSE(ScreenSpotOf(camera, camera.x - s, camera.y + c, &spot)) << "behind the eye";
  }
}

// Every map point gets a spot of finite numbers within kFarthestSpot, or none: points a hair in
// front of the eye, far aside, or so far off that their offsets overflow.
TEST(CameraTest, EverySpotIsFiniteOrNone) {
  Camera camera = DefaultCamera(544, 416);
  const double kPoints[][2] = {{0, -1e-310},    {0, -1e-300}, {1e300, -1}, {-1e300, -1e-300},
                               {1e308, -1e308}, {0, -1e308},  {3, -1e-12}, {5, -100}};
  for (double eye : {0.0, -1e308}) {
    camera.x = eye;
    camera.y = -eye;
    for (const auto& p : kPoints) {
      ScreenSpot spot;
      if (!ScreenSpotOf(camera, p[0], p[1], &spot)) continue;
      EXPECT_TRUE(std::isfinite(spot.scale)) << p[0] << ", " << p[1];
      EXPECT_LE(std::fabs(spot.x), kFarthestSpot) << p[0] << ", " << p[1];
      EXPECT_LE(std::fabs(spot.y), kFarthestSpot) << p[0] << ", " << p[1];
    }
  }
  camera.x = camera.y = 0;
  ScreenSpot spot;
  EXPECT_FALSE(ScreenSpotOf(camera, 0, -1e-310, &spot)) << "level with the eye, near enough";
  EXPECT_FALSE(ScreenSpotOf(camera, 1e300, -1, &spot)) << "far aside";
  ASSERT_TRUE(ScreenSpotOf(camera, 5, -100, &spot));
  EXPECT_DOUBLE_EQ(spot.x, 272 + 5 * 2.72);
}

}  // namespace
}  // namespace quenlor_tools
