/*
 * Runs the quenlor-preview command. The arguments are parsed into a PreviewCommand, then one mode
 * is taken in a fixed order: help first, then drawing a test picture, then printing a matrix, and
 * otherwise reading IN.png, transforming it and writing OUT.png. Every failure prints one line,
 * prefixed with the program's name, to the error stream and returns an exit status. The caller
 * only has to pass that status on. The help text here is the user's account of each option and
 * must agree with what ParsePreviewCommand accepts and TransformPicture does.
 */
#include "tools/preview.h"

#include "tools/preview_command.h"

namespace quenlor_tools {
namespace {

// The exit statuses: 0 on success, 1 when a picture cannot be read or written or the matrix cannot
// be built, 2 when the command line is rejected before anything is read or written.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kMisused = 2;

// Printed as it stands for --help. As a raw string every line is written exactly, so column
// alignment must be kept by hand. Its pixel limit of 67108864 is the value of kMaxPreviewPixels.
// Its defaults for --height, --horizon and --focal describe what DefaultCamera chooses.
const char kHelp[] = R"(Usage:
  quenlor-preview IN.png OUT.png OPERATION... [--size WIDTH HEIGHT] [--repeat]
                  [--smooth|--filter]
  quenlor-preview --print-matrix WIDTH HEIGHT [--size W H] [--repeat] [--smooth|--filter]
                  MOVE...|CAMERA...
  quenlor-preview --test-picture OUT.png
  quenlor-preview --test-map OUT.png
  quenlor-preview --test-sprite OUT.png
  quenlor-preview --test-checker OUT.png
  quenlor-preview --help

Runs Quenlor's own resampler on IN.png exactly as it would transform a game's Bitmap holding
that picture, or draw it into another, and writes the result to OUT.png. Without --size the
picture keeps its size: what moves outside is lost, what is uncovered becomes transparent (four
zero bytes).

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
or a Mode 7 camera over IN.png as a map, as the game script's Quenlor::Camera sees it
(bitmap.draw_from!(map, camera)); the rows above the horizon are left transparent:
  --camera X Y           the eye's place over the map, in map pixels from its top-left corner
  --heading DEGREES      where the eye looks, clockwise from up the map (default 0)
  --height H             the eye's height above the map in map pixels (default three quarters
                         of the output's height: the bottom edge shows the map at its own size)
  --horizon ROW          the output row, from the top, where the ground meets the sky (default
                         a quarter of the output's height)
  --focal F              the eye's distance from the screen in output pixels; larger narrows
                         the view (default half the output's width: 90 degrees across)

With --matrix, moves or a camera:
  --size WIDTH HEIGHT    draw into an output of this size (bitmap.draw_from!, QuenlorD) instead
                         of moving the picture within its own size. The moves are about the
                         picture's centre, which lands on the output's centre (where the moved
                         picture and the output differ by an odd number of pixels, half a pixel
                         left or up, so that pixels fall whole)
  --repeat               a position outside the picture wraps around, as a tiled floor does
  --smooth               blend the four pixels around each point, weighted by their alpha,
                         instead of taking the nearest (:smooth => true): edges fade over a
                         pixel, and transparent pixels never darken or tint what is drawn
  --filter               average all the pixels each output pixel covers where the picture
                         shows smaller than its own size, from its levels (half, a quarter,
                         ... of it), and blend as --smooth elsewhere (:filter => true): a far
                         ground or a shrunk picture without shimmer or moire
  --plain-bilinear       for comparison only, not what the library does: the blend of a
                         bilinear filter that ignores alpha, each byte blended on its own as
                         filters made for opaque or premultiplied pictures do; the colour that
                         transparent pixels hold bleeds into the edges (try it on --test-sprite)

Other modes:
  --print-matrix WIDTH HEIGHT MOVE...|CAMERA...
                         print the nine numbers the moves or the camera hand to the library for
                         a picture of WIDTH x HEIGHT pixels drawn into one of --size's size
                         (by default its own), as the game script computes them; with
                         --smooth, those for smooth sampling, which move about the pictures'
                         exact middles (the library's centres lie 0.001 short of them), and
                         with --filter the same; with --repeat, a camera's over tiles, its
                         eye's place taken modulo the picture's size
  --test-picture OUT.png draw the gallery's test picture (128 x 128 pixels)
  --test-map OUT.png     draw the gallery's map (1024 x 1024 pixels): grass, a race track, a
                         lake and an arrow pointing up the map
  --test-sprite OUT.png  draw the gallery's sprite (64 x 64 pixels): an opaque red star on a
                         transparent background whose pixels hold black in the left half and
                         white in the right, as straight-alpha pictures may
  --test-checker OUT.png draw the gallery's sea tile (64 x 64 pixels): a checker board of
                         8-pixel squares, which shimmers wherever it is drawn small
  --help                 show this text

Numbers are decimal (30, -1.5, 2e-3). PNGs of every kind are read as 8-bit RGBA, their stored
values as a game takes them: gamma and colour profiles are ignored, and 16-bit channels are
rounded to the nearest 8-bit value. OUT.png is written as 8-bit RGBA. Pictures above 67108864 pixels (8192 x 8192) are refused. OUT.png is written to a
temporary file beside it and renamed when complete: after a failure no half-written file is
left, and an OUT.png that was already there is unchanged.

Exit status: 0 done; 1 a picture could not be read or written, or the moves squash the
picture flat; 2 a malformed command line.
)";

}  // namespace

int RunPreview(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PreviewCommand c;
  std::string error;
  // A parse failure returns 2 before any file is touched; the second line points the user to the
  // help text.
  if (!ParsePreviewCommand(args, &c, &error)) {
    err << "quenlor-preview: " << error << "\n(quenlor-preview --help explains the options)\n";
    return kMisused;
  }
  // The parser skips its cross-option checks once --help is seen, so help is shown even beside
  // options that conflict, though an option with malformed values still fails first.
  if (c.help) {
    out << kHelp;
    return kDone;
  }
  // The parser accepts a test option only alone, so tests holds exactly one entry here; its name
  // picks the picture, with --test-picture as the remaining case.
  if (!c.tests.empty()) {
    const std::string& test = c.tests[0].first;
    Picture picture = test == "--test-map"       ? TestMap()
                      : test == "--test-sprite"  ? TestSprite()
                      : test == "--test-checker" ? TestChecker()
                                                 : TestPicture();
    if (!WritePng(c.tests[0].second, picture, &error)) {
      err << "quenlor-preview: " << error << "\n";
      return kFailed;
    }
    return kDone;
  }
  if (c.print_matrix) {
    quenlor::TransformMatrix matrix;
    // The output size is --size when given, else the picture's own WIDTH HEIGHT, so --print-matrix
    // 128 64 alone prints the matrix for a 128 x 64 picture drawn into 128 x 64.
    int32_t width = c.has_size ? c.size_width : c.print_width;
    int32_t height = c.has_size ? c.size_height : c.print_height;
    // A matrix that cannot be built is a failure at run time, status 1, not a usage error.
    if (!PreviewMatrix(c, c.print_width, c.print_height, width, height, &matrix, &error)) {
      err << "quenlor-preview: " << error << "\n";
      return kFailed;
    }
    out << MatrixText(matrix) << "\n";
    return kDone;
  }
  Picture picture;
  // The parser demands exactly two names here: files[0] is IN.png and files[1] is OUT.png.
  if (!ReadPng(c.files[0], &picture, &error)) {
    err << "quenlor-preview: " << error << "\n";
    return kFailed;
  }
  quenlor::TransformMatrix matrix;
  // The || short-circuits, so OUT.png is never written when the transform fails. If writing fails,
  // WritePng's temporary file leaves an existing OUT.png as it was.
  if (!TransformPicture(c, &picture, &matrix, &error) || !WritePng(c.files[1], picture, &error)) {
    err << "quenlor-preview: " << error << "\n";
    return kFailed;
  }
  return kDone;
}

}  // namespace quenlor_tools
