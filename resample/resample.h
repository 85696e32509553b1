// In-place nearest-neighbour resampling of a surface through a source mapping, with every
// rounding fixed so that each build selects the same source pixel for every destination pixel.
#pragma once

#include <cstdint>

#include "resample/cpu_features.h"
#include "resample/pixel_surface.h"

namespace quenlor {

// Nine singles, row-major: row 0 gives u, row 1 gives v, row 2 gives w; in each row the first
// number multiplies dx, the second dy, the third is the constant term. Maps destination offsets
// from the centre to source offsets.
struct TransformMatrix {
  float m[9];
};

enum class MappingKind : uint8_t { kMatrix, kRotation };

// The rule turning a destination offset (dx, dy) into source numerators and a denominator.
// kMatrix uses `matrix` in single precision; kRotation uses `sine` and `cosine` in double.
struct SourceMapping {
  MappingKind kind;
  TransformMatrix matrix;
  double sine;
  double cosine;
};

SourceMapping MatrixMapping(const TransformMatrix& matrix);
// The turn by `degrees` about the centre: sine and cosine of (degrees x pi) / 180 in double.
SourceMapping RotationMapping(float degrees);

// Rewrites every pixel of the surface from a snapshot of itself. Returns false, with the surface
// untouched, when the surface is rejected or the snapshot cannot be allocated; a surface with no
// pixels returns true and nothing is read or written.
bool ResampleInPlace(const PixelSurface& surface, const SourceMapping& mapping);

// The same, with the kernels limited to `features` instead of what the CPU reports.
bool ResampleInPlaceWith(const PixelSurface& surface, const SourceMapping& mapping,
                         CpuFeatures features);

}  // namespace quenlor
