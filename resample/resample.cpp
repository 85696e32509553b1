#include "resample/resample.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "resample/levels.h"
#include "resample/sample_row.h"
#include "resample/sine_cosine.h"

namespace quenlor {
namespace {

// Sides up to this give single(x) exactly and a centre whose subtraction and re-addition are
// exact for every column: x - cx is exact by Sterbenz's lemma where cx/2 <= x, a multiple of
// cx's unit in the last place no larger than cx elsewhere, and x > 2 cx cannot happen.
constexpr int32_t kExactSide = 1 << 24;

// Rows per band. A tile of a strip by a band keeps the source lines that a steep mapping reads
// for one row close at hand for the next, and its pages few.
constexpr int32_t kBandHeight = 32;

// Columns per strip in place with the kernels that draw a tile in one call: the bands' reads of
// a steep map over a large picture then stay among fewer lines and pages.
constexpr int32_t kInPlaceStripWidth = 256;

// Prefetching pays from here on, where the snapshot no longer stays in the caches close by.
constexpr int64_t kPrefetchFromPixels = int64_t{1} << 20;
constexpr double kPrefetchRows = 4;
// Slopes from which a vector's lanes cross source rows quickly enough to plan by the drift along
// them, and how many destination rows ahead.
constexpr double kSteep = 0.25;
constexpr double kDriftRows = 8;

double Magnitude(double v) {
  return v < 0 ? -v : v;
}

// Plans the prefetch from the source steps of one destination column (`across`) and one row
// (`down`), in pixels. Mappings that keep a vector of pixels within a source row or two are left
// to the hardware, which follows rows well. Plain SSE arithmetic throughout: the library calls
// no maths functions.
void PlanPrefetch(ResampleFrame* f, double across_x, double across_y, double down_x,
                  double down_y) {
  if (int64_t(f->source_width) * f->source_height < kPrefetchFromPixels) return;
  if (!(Magnitude(across_y) * kLanes_AVX512 >= 1)) return;  // NaN included
  double rows = kPrefetchRows * down_y, columns = kPrefetchRows * down_x;
  if (!(Magnitude(rows) < 1 << 20 && Magnitude(columns) < 1 << 20)) return;
  auto nearest = [](double v) { return int32_t(v < 0 ? v - 0.5 : v + 0.5); };
  int64_t ahead = int64_t(nearest(rows)) * f->source_width + nearest(columns);
  constexpr int64_t kFar = int64_t{1} << 30;
  if (ahead == 0 || ahead >= kFar || ahead <= -kFar) return;
  // Successive prefetched lanes at most a row and a cache line apart.
  double step = 1 / Magnitude(across_y);
  if (16 / Magnitude(across_x) < step) step = 16 / Magnitude(across_x);
  f->ahead = int32_t(ahead);
  f->ahead_step = step >= 1 ? int32_t(step) : 1;
  // Steep maps, whose vectors cross several source rows: each source row is read by a short
  // window that drifts along the row from one destination row to the next, so the line it reaches
  // a few rows on is the one to ask for, and fewer lanes need to ask. Lanes `lanes` apart ask
  // for rows |across_y| x lanes apart, and the rows asked for move on by |down_y| a destination
  // row; within the 16 rows / |along| that a line of 16 pixels lasts, they must cover the gaps.
  if (Magnitude(across_y) >= kSteep) {
    double along = down_x - down_y * across_x / across_y;
    double drift = kDriftRows * along;
    double lanes = 16 * Magnitude(down_y) / Magnitude(across_x * down_y - across_y * down_x);
    if (Magnitude(drift) >= 1 && Magnitude(drift) < 1 << 20) {
      f->ahead = nearest(drift);
      f->ahead_step = lanes >= kLanes_AVX512 ? kLanes_AVX512 : lanes >= 1 ? int32_t(lanes) : 1;
    }
  }
}

struct RowKernel {
  SampleRowsFunction run;
  int32_t lanes;
};

// Width x height for the CPU question; a rejected surface gives some number, never used.
uint64_t PixelCount(const PixelSurface& s) {
  return uint64_t(uint32_t(s.width)) * uint64_t(uint32_t(s.height));
}

PixelSurface SizeOf(const DestinationRows& rows) {
  return {rows.width, rows.height, rows.pixels};
}

DestinationRows WholeOf(const PixelSurface& s) {
  return {s.width, s.height, 0, s.height, s.pixels};
}

// Rows of a destination ClassifySurface accepted.
bool WithinRows(const DestinationRows& rows) {
  return 0 <= rows.first && rows.first <= rows.end && rows.end <= rows.height;
}

size_t RowBytes(const DestinationRows& rows) {
  return size_t(rows.width) * size_t(rows.end - rows.first) * sizeof(Pixel);
}

RowKernel PickRowKernel(CpuFeatures features) {
#if QUENLOR_X86_KERNELS
  if (features & kCpuAvx512) return {SampleRows_AVX512, kLanes_AVX512};
  if (features & kCpuAvx2) return {SampleRows_AVX2, kLanes_AVX2};
  if (features & kCpuSse2) return {SampleRows_SSE2, kLanes_SSE2};
#elif QUENLOR_SIMD128_KERNELS
  if (features & kCpuSimd128) return {SampleRows_SIMD128, kLanes_SIMD128};
#else
  (void)features;
#endif
  return {SampleRows_Scalar, 1};
}

}  // namespace

SourceMapping MatrixMapping(const TransformMatrix& matrix) {
  SourceMapping mapping{};
  mapping.kind = MappingKind::kMatrix;
  mapping.matrix = matrix;
  return mapping;
}

SourceMapping RotationMapping(float degrees) {
  double theta = (double(degrees) * 3.141592653589793) / 180.0;
  SourceMapping mapping{};
  mapping.kind = MappingKind::kRotation;
  SineCosine(theta, &mapping.sine, &mapping.cosine);
  return mapping;
}

ResampleFrame MakeFrame(const PixelSurface& destination, const PixelSurface& source,
                        const SourceMapping& mapping, uint32_t flags) {
  ResampleFrame f{};
  f.source = source.pixels;
  f.width = destination.width;
  f.height = destination.height;
  f.cx = CentreOf(destination.width);
  f.cy = CentreOf(destination.height);
  f.source_width = source.width;
  f.source_height = source.height;
  f.source_cx = CentreOf(source.width);
  f.source_cy = CentreOf(source.height);
  f.fw = float(source.width);
  f.fh = float(source.height);
  f.repeat = (flags & kDrawRepeat) != 0;
  f.smooth = (flags & kDrawSmooth) != 0;
  if (mapping.kind == MappingKind::kRotation) {
    f.kind = RowKind::kTurn;
    f.sine = mapping.sine;
    f.cosine = mapping.cosine;
    PlanPrefetch(&f, f.cosine, f.sine, -f.sine, f.cosine);
    return f;
  }
  std::memcpy(f.m, mapping.matrix.m, sizeof f.m);
  f.kind = RowKind::kProjective;
  f.shifted = !(f.m[2] == 0.0f && f.m[5] == 0.0f);
  if (f.m[6] == 0.0f && f.m[7] == 0.0f) {
    f.w = f.m[8] == 0.0f ? 0.001f : f.m[8];
    f.kind = f.w == 1.0f ? RowKind::kAffine : RowKind::kConstantW;
  }
  // A perspective map's steps change across the picture, so one plan guesses wrong most of the
  // time: measured on a Mode 7 ground from a 2048 x 2048 map, the prefetches cost more than
  // they saved.
  if (f.kind != RowKind::kProjective) {
    PlanPrefetch(&f, f.m[0] / f.w, f.m[3] / f.w, f.m[1] / f.w, f.m[4] / f.w);
  }
  return f;
}

bool LeavesEveryPixel(const ResampleFrame& f) {
  const float* m = f.m;
  return f.kind == RowKind::kAffine && !f.smooth && m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f &&
         m[3] == 0.0f && m[4] == 1.0f && m[5] == 0.0f && f.width == f.source_width &&
         f.height == f.source_height && f.width <= kExactSide && f.height <= kExactSide;
}

void FillColumnTerms(const ResampleFrame& f, int32_t x, int32_t count, ColumnTerms* c) {
  c->x = x;
  if (f.kind == RowKind::kTurn) {
    for (int32_t i = 0; i < count; ++i) {
      double dx = double(float(x + i) - f.cx);
      c->turn_u[i] = dx * f.cosine;
      c->turn_v[i] = dx * f.sine;
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    float dx = float(x + i) - f.cx;
    c->u[i] = f.m[0] * dx;
    c->v[i] = f.m[3] * dx;
    c->w[i] = f.m[6] * dx;
  }
}

namespace {

// A position's affine parts, in double: sx = (ax dx + bx dy + xc) / w and sy = (ay dx + by dy +
// yc) / w, re-centred on the source; and a slack that covers the single-precision rounding of
// the kernels' positions many times over, with two pixels more for truncation and smooth's
// second row and column. Affine mappings and turns without repeat only: there, along any line
// of the destination the positions move along a line, so the corners of a rectangle of the
// destination bound what every pixel in it reads.
struct AffineReach {
  double ax, bx, xc, ay, by, yc, w;
  double slack;
};

bool AffineReachOf(const ResampleFrame& f, AffineReach* a) {
  if (f.repeat || f.kind == RowKind::kProjective) return false;
  bool turn = f.kind == RowKind::kTurn;
  const float* m = f.m;
  *a = turn ? AffineReach{f.cosine, -f.sine, 0.0, f.sine, f.cosine, 0.0, 1.0, 0.0}
            : AffineReach{m[0], m[1], m[2], m[3], m[4], m[5], f.w, 0.0};
  a->xc += double(f.source_cx);
  a->yc += double(f.source_cy);
  double x = Magnitude(double(0.0f - f.cx)) + Magnitude(double(float(f.width - 1) - f.cx));
  double y = Magnitude(double(0.0f - f.cy)) + Magnitude(double(float(f.height - 1) - f.cy));
  double size = (Magnitude(a->ax) + Magnitude(a->ay)) * x +
                (Magnitude(a->bx) + Magnitude(a->by)) * y + Magnitude(a->xc) + Magnitude(a->yc);
  a->slack = size / Magnitude(a->w) / (1 << 20) + 2;
  return a->slack < 1e9;  // NaN and infinities fail
}

struct Corner {
  double x, y;
};

// Source positions of destination corners (x, y), without the slack.
Corner SourceAt(const ResampleFrame& f, const AffineReach& a, int32_t x, int32_t y) {
  double dx = double(float(x) - f.cx), dy = double(float(y) - f.cy);
  return {(a.ax * dx + a.bx * dy + a.xc) / a.w, (a.ay * dx + a.by * dy + a.yc) / a.w};
}

// Whole pixels lo .. hi - 1 of an axis of `extent` covering lo_s .. hi_s, widened by `slack`.
void PixelsCovering(double lo_s, double hi_s, double slack, int32_t extent, int32_t* lo,
                    int32_t* hi) {
  double from = lo_s - slack, to = hi_s + slack + 1;
  *lo = from <= 0 ? 0 : from >= extent ? extent : int32_t(from);
  *hi = to <= 0 ? 0 : to >= extent ? extent : int32_t(to);
}

// Source rows lo .. hi - 1 that destination columns x0 .. x1 - 1 of rows y0 .. y1 - 1 can read.
void TileRows(const ResampleFrame& f, const AffineReach& a, int32_t x0, int32_t x1, int32_t y0,
              int32_t y1, int32_t* lo, int32_t* hi) {
  Corner c[4] = {SourceAt(f, a, x0, y0), SourceAt(f, a, x1 - 1, y0), SourceAt(f, a, x0, y1 - 1),
                 SourceAt(f, a, x1 - 1, y1 - 1)};
  double low = c[0].y, high = c[0].y;
  for (const Corner& k : c) {
    low = k.y < low ? k.y : low;
    high = k.y > high ? k.y : high;
  }
  PixelsCovering(low, high, a.slack, f.source_height, lo, hi);
}

// Source columns lo .. hi - 1 of source rows r0 .. r1 - 1 that destination rows from y0 on can
// read: the x extent of those rows' slab within the image of the destination's rectangle.
void SlabColumns(const ResampleFrame& f, const AffineReach& a, int32_t y0, int32_t r0, int32_t r1,
                 int32_t* lo, int32_t* hi) {
  Corner c[4] = {SourceAt(f, a, 0, y0), SourceAt(f, a, f.width - 1, y0),
                 SourceAt(f, a, f.width - 1, f.height - 1), SourceAt(f, a, 0, f.height - 1)};
  double bottom = double(r0) - a.slack, top = double(r1) + a.slack;
  double left = 1e300, right = -1e300;
  auto take = [&](double x) {
    left = x < left ? x : left;
    right = x > right ? x : right;
  };
  for (int i = 0; i < 4; ++i) {
    Corner p = c[i], q = c[(i + 1) % 4];
    if (bottom <= p.y && p.y <= top) take(p.x);
    for (double line : {bottom, top}) {
      if ((p.y < line && line < q.y) || (q.y < line && line < p.y)) {
        take(p.x + (q.x - p.x) * ((line - p.y) / (q.y - p.y)));
      }
    }
  }
  if (left > right) {
    *lo = *hi = 0;
    return;
  }
  PixelsCovering(left, right, a.slack, f.source_width, lo, hi);
}

// Saves rows snapshot->copied .. need - 1 of the picture into the snapshot before any of them is
// overwritten: with `reach`, only the columns that destination rows from y0 on can read.
void SaveRows(const ResampleFrame& f, const AffineReach* reach, int32_t y0, int32_t need,
              SnapshotRows* snapshot) {
  int32_t from = snapshot->copied;
  if (need <= from) return;
  snapshot->copied = need;
  size_t width = size_t(f.width);
  int32_t lo = 0, hi = f.width;
  if (reach != nullptr) SlabColumns(f, *reach, y0, from, need, &lo, &hi);
  if (lo == 0 && hi == f.width) {
    std::memcpy(snapshot->rows + size_t(from) * width, snapshot->original + size_t(from) * width,
                size_t(need - from) * width * sizeof(Pixel));
    return;
  }
  if (lo == hi) return;
  for (int32_t r = from; r < need; ++r) {
    size_t at = size_t(r) * width + size_t(lo);
    std::memcpy(snapshot->rows + at, snapshot->original + at, size_t(hi - lo) * sizeof(Pixel));
  }
}

}  // namespace

void ResamplePass(const ResampleFrame& f, CpuFeatures features, Pixel* pixels,
                  SnapshotRows* snapshot, int32_t first, int32_t end) {
  RowKernel kernel = PickRowKernel(features);
  size_t width = size_t(f.width);
  if (end > f.height) end = f.height;
  ColumnTerms columns;
  AffineReach reach;
  bool bounded = snapshot != nullptr && AffineReachOf(f, &reach);
  ResampleFrame unwritten = f;
  if (snapshot != nullptr) unwritten.source = snapshot->original;
  int32_t strip =
      snapshot != nullptr && kernel.lanes >= kLanes_AVX2 ? kInPlaceStripWidth : kStripWidth;
  for (int32_t y0 = first; y0 < end; y0 += kBandHeight) {
    int32_t y1 = end - y0 < kBandHeight ? end : y0 + kBandHeight;
    if (snapshot != nullptr) {
      SaveRows(f, bounded ? &reach : nullptr, y0, bounded ? y1 : f.height, snapshot);
    }
    for (int32_t x = 0; x < f.width; x += strip) {
      int32_t count = f.width - x < strip ? f.width - x : strip;
      int32_t whole = count - count % kernel.lanes;
      const ResampleFrame* from = &f;
      if (bounded) {
        // A tile that reads only rows no pixel written so far lies in reads the picture itself;
        // any other reads the snapshot, which then needs every row the tile reads.
        int32_t lo, hi;
        TileRows(f, reach, x, x + count, y0, y1, &lo, &hi);
        if (lo >= y1) {
          from = &unwritten;
        } else {
          SaveRows(f, &reach, y0, hi, snapshot);
        }
      }
      FillColumnTerms(f, x, count, &columns);
      Pixel* dst = pixels + size_t(y0 - first) * width + size_t(x);
      if (whole > 0) kernel.run(*from, y0, y1, columns, 0, whole, dst, width);
      if (whole < count) {
        SampleRows_Scalar(*from, y0, y1, columns, whole, count - whole, dst + whole, width);
      }
    }
  }
}

bool ResampleInPlace(const PixelSurface& surface, const SourceMapping& mapping) {
  return ResampleWith(surface, surface, mapping, 0, CallCpuFeatures(PixelCount(surface)));
}

bool ResampleInPlaceWith(const PixelSurface& surface, const SourceMapping& mapping,
                         CpuFeatures features) {
  return ResampleWith(surface, surface, mapping, 0, features);
}

bool Resample(const PixelSurface& destination, const PixelSurface& source,
              const SourceMapping& mapping, uint32_t flags) {
  return ResampleWith(destination, source, mapping, flags,
                      CallCpuFeatures(PixelCount(destination)));
}

bool ResampleWith(const PixelSurface& destination, const PixelSurface& source,
                  const SourceMapping& mapping, uint32_t flags, CpuFeatures features) {
  return ResampleRowsWith(WholeOf(destination), source, mapping, flags, features);
}

bool ResampleRows(const DestinationRows& rows, const PixelSurface& source,
                  const SourceMapping& mapping, uint32_t flags) {
  return ResampleRowsWith(rows, source, mapping, flags, CallCpuFeatures(PixelCount(SizeOf(rows))));
}

bool ResampleRowsWith(const DestinationRows& rows, const PixelSurface& source,
                      const SourceMapping& mapping, uint32_t flags, CpuFeatures features) {
  if ((flags & ~kDrawKnownFlags) != 0) return false;
  PixelSurface destination = SizeOf(rows);
  SurfaceShape to = ClassifySurface(destination), from = ClassifySurface(source);
  if (to == SurfaceShape::kRejected || from == SurfaceShape::kRejected) return false;
  if (!WithinRows(rows)) return false;
  if (to == SurfaceShape::kEmpty || rows.first == rows.end) return true;
  size_t destination_bytes = RowBytes(rows);
  if (from == SurfaceShape::kEmpty) {
    std::memset(rows.pixels, 0, destination_bytes);
    return true;
  }
  ResampleFrame frame = MakeFrame(destination, source, mapping, flags);
  size_t source_bytes = SurfaceBytes(source);
  if (!Overlap(rows.pixels, destination_bytes, source.pixels, source_bytes)) {
    ResamplePass(frame, features, rows.pixels, nullptr, rows.first, rows.end);
    return true;
  }
  // The scalar reference always does the arithmetic; it is what the shortcut is checked against.
  bool itself = destination.pixels == source.pixels && destination.width == source.width &&
                destination.height == source.height && rows.first == 0 && rows.end == rows.height;
  bool unchanged = features != kCpuScalar && itself && LeavesEveryPixel(frame);
  // Obtained even when nothing will change, so that every call without room for it fails alike.
  Pixel* snapshot = static_cast<Pixel*>(std::malloc(source_bytes));
  if (snapshot == nullptr) return false;
  if (!unchanged) {
    frame.source = snapshot;
    if (itself && features != kCpuScalar) {
      // Rows copied as the bands come to need them, still in cache when they are read; the
      // scalar reference copies all at once, and is what this is checked against. Only for one
      // surface: a destination of another size that merely starts at the source's first pixel
      // has rows of another width, and the source rows it does not cover must be copied too.
      SnapshotRows saved{source.pixels, snapshot, 0};
      ResamplePass(frame, features, destination.pixels, &saved);
    } else {
      std::memcpy(snapshot, source.pixels, source_bytes);
      ResamplePass(frame, features, rows.pixels, nullptr, rows.first, rows.end);
    }
  }
  std::free(snapshot);
  return true;
}

bool ResampleFiltered(const PixelSurface& destination, const PixelSurface& source,
                      const PixelSurface* levels, const TransformMatrix& matrix, uint32_t flags) {
  return ResampleFilteredWith(destination, source, levels, matrix, flags,
                              CallCpuFeatures(PixelCount(destination)));
}

bool ResampleFilteredWith(const PixelSurface& destination, const PixelSurface& source,
                          const PixelSurface* levels, const TransformMatrix& matrix, uint32_t flags,
                          CpuFeatures features) {
  return ResampleFilteredRowsWith(WholeOf(destination), source, levels, matrix, flags, features);
}

bool ResampleFilteredRows(const DestinationRows& rows, const PixelSurface& source,
                          const PixelSurface* levels, const TransformMatrix& matrix,
                          uint32_t flags) {
  return ResampleFilteredRowsWith(rows, source, levels, matrix, flags,
                                  CallCpuFeatures(PixelCount(SizeOf(rows))));
}

bool ResampleFilteredRowsWith(const DestinationRows& rows, const PixelSurface& source,
                              const PixelSurface* levels, const TransformMatrix& matrix,
                              uint32_t flags, CpuFeatures features) {
  if ((flags & ~kDrawKnownFlags) != 0) return false;
  PixelSurface destination = SizeOf(rows);
  SurfaceShape to = ClassifySurface(destination), from = ClassifySurface(source);
  if (to == SurfaceShape::kRejected || from == SurfaceShape::kRejected) return false;
  if (!WithinRows(rows)) return false;
  LevelsShape shape = LevelsShapeOf(source.width, source.height);
  if (levels != nullptr && !FitsLevels(*levels, shape)) return false;
  if (to == SurfaceShape::kEmpty || rows.first == rows.end) return true;
  // Levels no picture can hold (a source thousands of times wider than high) cannot be made.
  if (uint64_t(shape.width) * uint64_t(shape.height) > kMaxPixelCount) return false;
  size_t destination_bytes = RowBytes(rows);
  if (from == SurfaceShape::kEmpty) {
    std::memset(rows.pixels, 0, destination_bytes);
    return true;
  }
  // Everything read comes from memory the pass does not write: the caller's, or copies made
  // before the first pixel is written. Every block is had before anything is written.
  size_t source_bytes = SurfaceBytes(source);
  size_t levels_bytes = size_t(shape.width) * size_t(shape.height) * sizeof(Pixel);
  bool copy_source = Overlap(rows.pixels, destination_bytes, source.pixels, source_bytes);
  bool copy_levels =
      levels != nullptr && Overlap(rows.pixels, destination_bytes, levels->pixels, levels_bytes);
  Pixel* source_copy = copy_source ? static_cast<Pixel*>(std::malloc(source_bytes)) : nullptr;
  Pixel* levels_copy =
      levels == nullptr || copy_levels ? static_cast<Pixel*>(std::malloc(levels_bytes)) : nullptr;
  bool ready = (source_copy != nullptr || !copy_source) &&
               (levels_copy != nullptr || (levels != nullptr && !copy_levels));
  if (ready) {
    PixelSurface from_copy = source;
    if (copy_source) {
      std::memcpy(source_copy, source.pixels, source_bytes);
      from_copy.pixels = source_copy;
    }
    const Pixel* level_pixels = levels != nullptr ? levels->pixels : levels_copy;
    if (levels == nullptr) {
      BuildLevels(from_copy, shape, levels_copy, features);
    } else if (copy_levels) {
      std::memcpy(levels_copy, levels->pixels, levels_bytes);
      level_pixels = levels_copy;
    }
    LevelChain chain = ChainOf(from_copy, shape, level_pixels);
    ResampleFrame frame =
        MakeFrame(destination, from_copy, MatrixMapping(matrix), flags & kDrawRepeat);
    frame.filter = true;
    frame.levels = &chain;
    ResamplePass(frame, features, rows.pixels, nullptr, rows.first, rows.end);
  }
  std::free(source_copy);
  std::free(levels_copy);
  return ready;
}

}  // namespace quenlor
