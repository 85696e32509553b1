// The blend of a bilinear filter that ignores alpha, for comparison with the library's smooth
// sampling: each of the four bytes of the four pixels around a position is blended on its own,
// as filters made for opaque or premultiplied pictures blend them. On a straight-alpha picture
// the colour that transparent pixels happen to hold then bleeds into the edges of what is drawn.
#pragma once

#include "resample/pixel_surface.h"
#include "resample/resample.h"

namespace quenlor_tools {

// Rewrites every pixel of `destination` from `source` through `matrix`, with the positions the
// library's Resample computes for MatrixMapping(matrix). A neighbour outside the source is four
// zero bytes, or with `repeat` wraps around; a NaN or infinite position gives the empty pixel.
// The two surfaces must not overlap.
void PlainBilinear(const quenlor::PixelSurface& destination, const quenlor::PixelSurface& source,
                   const quenlor::TransformMatrix& matrix, bool repeat);

}  // namespace quenlor_tools
