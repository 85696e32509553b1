// Moves of a picture as a game maker describes them (x to the right, y down, distances in pixels
// from the picture's centre) and the library matrix that makes them. The game script
// script/Quenlor.rb does the same arithmetic in the same order, so both hand the library the
// same nine singles; the script's tests compare the two.
#pragma once

#include <cstdint>
#include <string>

#include "resample/resample.h"

namespace quenlor_tools {

// Where each point of the picture goes: a projective map of screen offsets, row-major.
struct ScreenMove {
  double m[9];
};

ScreenMove IdentityMove();
// `next` applied after `first`.
ScreenMove Then(const ScreenMove& first, const ScreenMove& next);

// Clockwise on screen. Whole quarter turns are exact.
ScreenMove Turn(double degrees);
// Widths times x, heights times y; a zoom is Stretch(f, f).
ScreenMove Stretch(double x, double y);
// Leans the picture: a point h pixels above the centre moves h * x to the right, a point d
// pixels right of the centre moves d * y up.
ScreenMove Skew(double x, double y);
// Right by x and down by y pixels.
ScreenMove Shift(double x, double y);
// Lays the picture down as a floor seen from an eye `distance` pixels in front of its centre:
// the top edge tips away by `tilt` degrees and shrinks, the bottom comes nearer and grows.
ScreenMove Floor(double tilt, double distance);
// Empty when Floor accepts the numbers, else why not.
std::string FloorProblem(double tilt, double distance);

// The sine and cosine of a turn clockwise by `degrees`; whole quarter turns are exact.
void SineCosine(double degrees, double* sine, double* cosine);

// The matrix QuenlorM needs to make `move` on a width x height bitmap: the inverse of the move,
// in the bitmap's bottom-up stored rows, sampling each pixel at its centre, with the library's
// re-centring before the perspective divide taken into account. False, with the reason in
// `error`, when the move squashes the picture flat or needs numbers beyond a single's range.
bool LibraryMatrix(const ScreenMove& move, int32_t width, int32_t height,
                   quenlor::TransformMatrix* matrix, std::string* error);

// The matrix QuenlorD needs to draw a source_width x source_height picture, moved by `move`, into
// a destination of its own size. The move is about the source's centre, which lands on the
// destination's centre. When the move is not a perspective one and the moved picture spans a
// whole number of pixels across (or down) whose difference from the destination's is odd, it
// lands half a pixel left (or up) instead, so that the pixels of a picture unturned, quarter
// turned or zoomed by a whole factor fall whole on the destination's rather than on their edges,
// as a blt to ((dest - moved) div 2) would put them. Equal sizes give LibraryMatrix's numbers.
bool DrawMatrix(const ScreenMove& move, int32_t source_width, int32_t source_height,
                int32_t dest_width, int32_t dest_height, quenlor::TransformMatrix* matrix,
                std::string* error);

// DrawMatrix's numbers for smooth sampling (kDrawSmooth), which turn and zoom about the two
// pictures' exact middles. The library's centres lie a hair (0.001) short of them; DrawMatrix
// moves about those, as nearest sampling needs to settle ties between pixels, but a smooth
// position would then miss a pixel's centre by 0.002 wherever a move mirrors the picture or
// turns it a quarter, and blend in a trace of the next pixel.
bool SmoothDrawMatrix(const ScreenMove& move, int32_t source_width, int32_t source_height,
                      int32_t dest_width, int32_t dest_height, quenlor::TransformMatrix* matrix,
                      std::string* error);

}  // namespace quenlor_tools
