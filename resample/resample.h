// Nearest-neighbour or smooth resampling of a source surface into a destination through a source
// mapping, in place or between two surfaces, with every rounding fixed so that each build selects
// the same source pixel for every destination pixel.
#pragma once

#include <cstdint>

#include "resample/cpu_features.h"
#include "resample/levels.h"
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

// How Resample reads the source. Every other bit is refused.
constexpr uint32_t kDrawSmooth = 1u;  // the four pixels around a position, blended by alpha
constexpr uint32_t kDrawRepeat = 2u;  // a position outside wraps around: a tiled floor
constexpr uint32_t kDrawKnownFlags = kDrawSmooth | kDrawRepeat;

// Rewrites every pixel of `destination` from `source` through `mapping`: offsets from the
// destination's centre, positions re-centred on the source's. When the two pixel memories
// overlap at all (the same surface, above all), the source is read from a snapshot of itself;
// otherwise nothing is allocated and the source is only read. Returns false, with nothing
// written, for an unknown flag, a rejected surface on either side, or a snapshot that cannot be
// had. A destination with no pixels returns true with nothing read or written; a source with no
// pixels empties the destination.
bool Resample(const PixelSurface& destination, const PixelSurface& source,
              const SourceMapping& mapping, uint32_t flags);

// Rows `first` .. `end` - 1 of a destination of `width` x `height`, held in `pixels`: row `first`
// at pixels[0], row after row, no gap.
struct DestinationRows {
  int32_t width;
  int32_t height;
  int32_t first;
  int32_t end;
  Pixel* pixels;
};

// Resample's bytes for rows first .. end - 1 of the destination, written to `rows.pixels`: every
// row depends only on its own y, so bands drawn apart (by several threads, say) put together give
// the whole draw. Returns false, with nothing written, where Resample does and for rows outside
// 0 .. height; no rows return true.
bool ResampleRows(const DestinationRows& rows, const PixelSurface& source,
                  const SourceMapping& mapping, uint32_t flags);

// Resample of a surface into itself, without flags.
bool ResampleInPlace(const PixelSurface& surface, const SourceMapping& mapping);

// The same, with the kernels limited to `features` instead of what the CPU reports.
bool ResampleWith(const PixelSurface& destination, const PixelSurface& source,
                  const SourceMapping& mapping, uint32_t flags, CpuFeatures features);
bool ResampleInPlaceWith(const PixelSurface& surface, const SourceMapping& mapping,
                         CpuFeatures features);
bool ResampleRowsWith(const DestinationRows& rows, const PixelSurface& source,
                      const SourceMapping& mapping, uint32_t flags, CpuFeatures features);

// Filtered drawing: Resample's mapping and repeat, each destination pixel the average of the
// source over its footprint, read from the source's levels (levels.h, filter.h). `levels` is a
// picture MakeLevels wrote from this source, or nullptr to make them in the call. kDrawSmooth is
// accepted and changes nothing. Returns false, with nothing written, where Resample does, for
// levels of the wrong size, and when memory for the levels or a snapshot cannot be had.
bool ResampleFiltered(const PixelSurface& destination, const PixelSurface& source,
                      const PixelSurface* levels, const TransformMatrix& matrix, uint32_t flags);
bool ResampleFilteredWith(const PixelSurface& destination, const PixelSurface& source,
                          const PixelSurface* levels, const TransformMatrix& matrix, uint32_t flags,
                          CpuFeatures features);

// ResampleFiltered's bytes for some rows of the destination, as ResampleRows gives Resample's.
bool ResampleFilteredRows(const DestinationRows& rows, const PixelSurface& source,
                          const PixelSurface* levels, const TransformMatrix& matrix,
                          uint32_t flags);
bool ResampleFilteredRowsWith(const DestinationRows& rows, const PixelSurface& source,
                              const PixelSurface* levels, const TransformMatrix& matrix,
                              uint32_t flags, CpuFeatures features);

}  // namespace quenlor
