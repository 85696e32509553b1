// Row kernels of the resampler, one name per operation with the instruction set as suffix.
// SampleRow_Scalar is the reference every other variant must match byte for byte, for every
// input; the vector variants are only ever handed whole vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/cpu_features.h"
#include "resample/levels.h"
#include "resample/pixel_surface.h"
#include "resample/resample.h"

namespace quenlor {

// What the per-pixel work of a whole call reduces to. Only facts that hold exactly for every
// pixel: dx and dy are always finite, so with m6 and m7 zero their products are zeros and w is
// m8 for every pixel (0.001 when m8 is a zero), and a division by exactly 1 changes nothing.
enum class RowKind : uint8_t {
  kAffine,      // w is exactly 1: no division
  kConstantW,   // w is the same for every pixel: no per-pixel w
  kProjective,  // w per pixel
  kTurn,        // the rotation mapping, in double; w is 1
};

// Per-call facts shared by every row. The destination gives the offsets dx and dy from its
// centre; the source is where every pixel is read, re-centred on its own centre. In place, both
// have the same size and the source is the snapshot.
struct ResampleFrame {
  const Pixel* source;
  int32_t width;  // the destination's
  int32_t height;
  float cx;  // the destination's centre, a hair short of the exact middle
  float cy;
  int32_t source_width;
  int32_t source_height;
  float source_cx;  // the source's centre
  float source_cy;
  float fw;  // single(source_width), single(source_height): the far edges, themselves outside
  float fh;
  RowKind kind;
  bool repeat;  // a position outside wraps around instead of giving the empty pixel
  bool smooth;  // the four pixels around a position are blended, weighted by alpha
  // Filtered: each pixel the average of the source over its footprint, from `levels` (filter.h),
  // whose level 0 is the source.
  bool filter;
  const LevelChain* levels;
  float m[9];  // the matrix, for every kind but kTurn
  float w;     // kConstantW: the denominator of every pixel, zero already replaced
  // m2 or m5 is not a zero. When both are zeros of either sign, adding them may be left out:
  // t + -0 is t, t + +0 differs only for t = -0, and -0 and +0 then gain the same positive centre.
  bool shifted;
  double sine;    // kTurn
  double cosine;  // kTurn
  // On pictures too large to stay in cache, the kernels ask early for the source lines a few rows
  // further on: that far from a fetched pixel's index (0: they do not), for every `ahead_step`th
  // lane. Only a guess, which changes no pixel.
  int32_t ahead;
  int32_t ahead_step;
};

// The source as a level image.
inline LevelImage SourceImage(const ResampleFrame& f) {
  return {f.source, f.source_width, f.source_height, f.source_width};
}

// Columns per strip: the pass works in tiles of a strip of columns by a band of rows, and the
// per-column products of one strip are computed once per tile. Each row of a strip is one kernel
// call with its own set-up, which a small picture's rows feel: a screen's row is better one call.
constexpr int32_t kStripWidth = 1024;

// The terms of one row: products with dy, which vary only with the row.
struct RowTerms {
  float u;        // m1 * dy
  float v;        // m4 * dy
  float w;        // m7 * dy
  double turn_u;  // widen(dy) * -sine
  double turn_v;  // widen(dy) * cosine
};

// The terms of the columns x .. x + count - 1 of a strip, indexed from 0: products with dx, which
// vary only with the column. Only those the frame's kind uses are filled in.
struct ColumnTerms {
  int32_t x;
  alignas(64) float u[kStripWidth];        // m0 * dx
  alignas(64) float v[kStripWidth];        // m3 * dx
  alignas(64) float w[kStripWidth];        // m6 * dx
  alignas(64) double turn_u[kStripWidth];  // widen(dx) * cosine
  alignas(64) double turn_v[kStripWidth];  // widen(dx) * sine
};

// The centre of an axis of `extent` pixels: narrow(widen(single(extent) * 0.5) - 0.001). Inline:
// a float returned from a call travels through the x87 stack on i686, and the DLL keeps away from
// the x87 unit altogether.
inline float CentreOf(int32_t extent) {
  return float(double(float(extent) * 0.5f) - 0.001);
}

// `source.pixels` is where the pixels are read from (the snapshot, in place); `destination`
// gives only the size. `flags` as for Resample.
ResampleFrame MakeFrame(const PixelSurface& destination, const PixelSurface& source,
                        const SourceMapping& mapping, uint32_t flags);
void FillColumnTerms(const ResampleFrame& frame, int32_t x, int32_t count, ColumnTerms* c);

// Inline, as the kernels make a row's terms between rows.
inline RowTerms RowTermsOf(const ResampleFrame& f, int32_t y) {
  float dy = float(y) - f.cy;
  RowTerms r{};
  if (f.kind == RowKind::kTurn) {
    r.turn_u = double(dy) * -f.sine;
    r.turn_v = double(dy) * f.cosine;
  } else {
    r.u = f.m[1] * dy;
    r.v = f.m[4] * dy;
    r.w = f.m[7] * dy;
  }
  return r;
}

// True when every pixel provably takes itself, so an in-place pass changes nothing: the identity
// matrix (zeros of either sign) with source and destination of one size, on sides up to 2^24,
// where single(x) - cx + cx is exactly x.
bool LeavesEveryPixel(const ResampleFrame& frame);

// Source index of destination (x, y) when sampling the nearest pixel, or -1 for the empty pixel.
int32_t SourceIndex_Scalar(const ResampleFrame& frame, int32_t x, int32_t y);

// Writes the pixels of columns c.x + first .. c.x + first + count - 1 of the row with terms `r`
// to dst[0 .. count - 1]. The reference, which works from the frame alone and leaves the column
// terms aside.
void SampleRow_Scalar(const ResampleFrame& frame, const RowTerms& r, const ColumnTerms& c,
                      int32_t first, int32_t count, Pixel* dst);

// The same for rows y0 .. y1 - 1, each row's pixels `stride` pixels after the last's. The vector
// variants take a count that is a multiple of their lane count.
using SampleRowsFunction = void (*)(const ResampleFrame& frame, int32_t y0, int32_t y1,
                                    const ColumnTerms& c, int32_t first, int32_t count, Pixel* dst,
                                    size_t stride);
void SampleRows_Scalar(const ResampleFrame& frame, int32_t y0, int32_t y1, const ColumnTerms& c,
                       int32_t first, int32_t count, Pixel* dst, size_t stride);
void SampleRows_SSE2(const ResampleFrame& frame, int32_t y0, int32_t y1, const ColumnTerms& c,
                     int32_t first, int32_t count, Pixel* dst, size_t stride);
void SampleRows_AVX2(const ResampleFrame& frame, int32_t y0, int32_t y1, const ColumnTerms& c,
                     int32_t first, int32_t count, Pixel* dst, size_t stride);
void SampleRows_AVX512(const ResampleFrame& frame, int32_t y0, int32_t y1, const ColumnTerms& c,
                       int32_t first, int32_t count, Pixel* dst, size_t stride);
void SampleRows_SIMD128(const ResampleFrame& frame, int32_t y0, int32_t y1, const ColumnTerms& c,
                        int32_t first, int32_t count, Pixel* dst, size_t stride);
constexpr int32_t kLanes_SSE2 = 4;
constexpr int32_t kLanes_AVX2 = 8;
constexpr int32_t kLanes_AVX512 = 16;
constexpr int32_t kLanes_SIMD128 = 4;

// A snapshot filled as a pass goes: rows 0 .. copied - 1 of `original` are in `rows` already,
// whole or in the columns that the rest of the pass can read.
struct SnapshotRows {
  const Pixel* original;
  Pixel* rows;
  int32_t copied;
};

// Level pixels 0 .. count - 1 of one row (levels.h) from the two rows before them, pixel i
// blending row0[2i], row0[2i + 1], row1[2i] and row1[2i + 1]; count a multiple of the lanes.
using HalveRowFunction = void (*)(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out);
void HalveRow_SSE2(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out);
void HalveRow_AVX2(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out);
void HalveRow_AVX512(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out);

// Writes rows first .. end - 1 of the frame's destination (every row, by default) to `pixels`,
// row `first` at pixels[0], no gap, from the frame's source, with the best kernel `features`
// allows. `pixels` must not overlap the source. With `snapshot`, the whole destination: the
// frame's source is snapshot->rows, and `pixels` is snapshot->original, of the source's size:
// before each band overwrites its rows they are saved, and with them the rows it reads from the
// snapshot. Where an affine map or turn without repeat bounds what is read, only the columns
// later bands can read are saved, and a tile that reads only rows not yet overwritten reads
// `original` itself.
void ResamplePass(const ResampleFrame& frame, CpuFeatures features, Pixel* pixels,
                  SnapshotRows* snapshot = nullptr, int32_t first = 0, int32_t end = INT32_MAX);

}  // namespace quenlor
