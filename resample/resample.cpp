#include "resample/resample.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

// Prefetching pays from here on, where the snapshot no longer stays in the caches close by.
constexpr int64_t kPrefetchFromPixels = int64_t{1} << 20;
constexpr double kPrefetchRows = 4;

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
}

struct RowKernel {
  SampleRowFunction run;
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
  if (features & kCpuAvx512) return {SampleRow_AVX512, kLanes_AVX512};
  if (features & kCpuAvx2) return {SampleRow_AVX2, kLanes_AVX2};
  if (features & kCpuSse2) return {SampleRow_SSE2, kLanes_SSE2};
#elif QUENLOR_SIMD128_KERNELS
  if (features & kCpuSimd128) return {SampleRow_SIMD128, kLanes_SIMD128};
#else
  (void)features;
#endif
  return {SampleRow_Scalar, 1};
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

RowTerms RowTermsOf(const ResampleFrame& f, int32_t y) {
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

// One past the last source row that destination rows y0 .. y1 - 1 can read, or -1 when that is
// not bounded here. Affine mappings and turns without repeat only: along any line of the
// destination their positions move along a line, so the band's corners bound every row. The
// margin covers the single-precision rounding of the positions many times over; two rows more
// cover truncation and smooth's second row.
int32_t BandReach(const ResampleFrame& f, int32_t y0, int32_t y1) {
  if (f.repeat || f.kind == RowKind::kProjective) return -1;
  bool turn = f.kind == RowKind::kTurn;
  double across = turn ? f.sine : double(f.m[3]), down = turn ? f.cosine : double(f.m[4]);
  double constant = turn ? 0.0 : double(f.m[5]), w = turn ? 1.0 : double(f.w);
  double dx[2] = {double(0.0f - f.cx), double(float(f.width - 1) - f.cx)};
  double dy[2] = {double(float(y0) - f.cy), double(float(y1 - 1) - f.cy)};
  double reach = -1e300;
  for (double x : dx) {
    for (double y : dy) {
      double s = (across * x + down * y + constant + double(f.source_cy)) / w;
      reach = s > reach ? s : reach;
    }
  }
  double size = Magnitude(across) * (Magnitude(dx[0]) + Magnitude(dx[1])) +
                Magnitude(down) * (Magnitude(dy[0]) + Magnitude(dy[1])) + Magnitude(constant) +
                double(f.source_cy);
  reach += size / Magnitude(w) / (1 << 20) + 2;
  if (!(reach < double(f.source_height))) return reach == reach ? f.source_height : -1;
  return reach < 0 ? 0 : int32_t(reach) + 1;
}

}  // namespace

void ResamplePass(const ResampleFrame& f, CpuFeatures features, Pixel* pixels,
                  SnapshotRows* snapshot, int32_t first, int32_t end) {
  RowKernel kernel = PickRowKernel(features);
  size_t width = size_t(f.width);
  if (end > f.height) end = f.height;
  ColumnTerms columns;
  for (int32_t y0 = first; y0 < end; y0 += kBandHeight) {
    int32_t y1 = end - y0 < kBandHeight ? end : y0 + kBandHeight;
    if (snapshot != nullptr && snapshot->copied < f.height) {
      // The band's own rows too: they are overwritten now, and later bands may read them.
      int32_t reach = BandReach(f, y0, y1);
      int32_t need = reach < 0 ? f.height : reach < y1 ? y1 : reach;
      if (need > snapshot->copied) {
        size_t from = size_t(snapshot->copied) * width;
        std::memcpy(snapshot->rows + from, snapshot->original + from,
                    size_t(need - snapshot->copied) * width * sizeof(Pixel));
        snapshot->copied = need;
      }
    }
    for (int32_t x = 0; x < f.width; x += kStripWidth) {
      int32_t count = f.width - x < kStripWidth ? f.width - x : kStripWidth;
      int32_t whole = count - count % kernel.lanes;
      FillColumnTerms(f, x, count, &columns);
      Pixel* dst = pixels + size_t(y0 - first) * width + size_t(x);
      for (int32_t y = y0; y < y1; ++y, dst += width) {
        RowTerms r = RowTermsOf(f, y);
        if (whole > 0) kernel.run(f, r, columns, 0, whole, dst);
        if (whole < count) SampleRow_Scalar(f, r, columns, whole, count - whole, dst + whole);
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
