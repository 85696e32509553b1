// The vector row kernels, written once over a traits type V of vector steps. Each instruction
// set's file supplies its V and instantiates SampleRowWith<V> under its own flags; a rule (how w
// is fixed, how an edge is tested, how a position wraps) lives here and nowhere else. Internal
// linkage, as in sample_row_fetch.h.
//
// V provides, for kLanes lanes: F (singles), I (32-bit integers) and M (a lane mask) with
//   F Set(float), Load(const float*), Add, Sub, Mul, Div, Min, IfThen(M, F yes, F no)
//   M Ge, Lt, Eq, Gt (ordered, quiet: NaN fails), And; uint32_t Bits(M), one bit a lane
//   I SetI(int32_t), Trunc(F) (toward zero), F ToF(I), AsInt(F) (the bits), AddI, SubI, MulLo
//   (low 32 bits),
//   M LtI(I, I), I SubWhere(M, I a, I b) (a - b where M, else a)
//   F NarrowAdd(const double* column, double row): narrow(column[j] + row) for every lane
//   void StoreF(float*, F); StoreIndex(uint32_t*, M, I) (0 where M is false); StoreEmpty(Pixel*);
//   ClearOutside(M, Pixel*): the empty pixel where M is false
// and, for smooth sampling and power-of-two repeats, I Keep(M, I) (0 where M is false), AndI,
//   OrI, ShiftRight (arithmetic), ShiftRightU, ShiftLeft by a constant count, StoreI(Pixel*, I)
//   (unaligned), and I GatherI(const Pixel*, M, I index): the pixels at index, 0 where M is
//   false; GatherByLoads below does it with plain loads from LoadI(const Pixel*).
// Optional, where the instruction set has a shorter way (without them the kernels compose the
// same from the steps above): I FloorI(F) (floor to integer, for values within 2^31), I ByteI(I,
// int c) (byte c of every lane, zero-extended), Q Pairs(const Pixel* a, const Pixel* b) with
// Apart(const Q*, I* first, I* second) (PairsByLoads below) or LoadPairsAt(const Pixel*, I index,
// I* first, I* second): the pixels at index and at index + 1 by plain loads, GatherPairs (the
// same by the gather instruction), LoadPairs(const Pixel* p, I* first, I* second): the pixels
// p[2j] and p[2j + 1] of every lane j, and M LtU(I, I) (unsigned).
// Optional where it pays, with no stand-in (each lane then loads its own pixel): I Permute(I
// table, I index), lane index[j] of table in every lane j (index 0 .. kLanes - 1), and I
// PermuteWhere(M, I table, I index, I no), the same where M holds, else no. I MulSmall(I a, I b),
// the product where a lies within -2^15 .. 2^15 - 1 and b within 0 .. 2^15 - 1: where it is much
// cheaper than MulLo, the blends take it for products by a weight.
// Optional, with no stand-in, for 16 lanes: F Tiled<n>(const float* p), p[0 .. n - 1] in every n
// lanes (n 4 or 8); I Rows(const Pixel* a, const Pixel* b), a[0 .. 7] then b[0 .. 7]; I
// Permute2(I a, I b, I index), lane index[j] of the 32 in a then b (index 0 .. 31);
// StorePart<n, q>(Pixel*, I), lanes n q .. n q + n - 1. With them, repeated rows two or four at
// a time read a window of the source by permutes.
// Optional, with no stand-in: I MinU(I, I), the unsigned minimum, with which a repeated row's
// residues take a period either way without a branch (else a vector crossing a side steps its
// period out of line); kRowsAtOnce = true, where the nearest rows of a tile are drawn in one call
// with the per-call constants made once (else each row is a call of its own, as measured faster
// on SSE2).
// Trunc and FloorI give 0x80000000 for NaN and values beyond 32 bits, unless V says
// kSaturates = true (the nearest limit of 32 bits, and 0 for NaN).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "resample/filter.h"
#include "resample/sample_row.h"
#include "resample/sample_row_fetch.h"
#include "resample/smooth.h"
#include "resample/wrap.h"

namespace quenlor {
namespace {

// A gather done with plain loads, through the indices in memory: for instruction sets without a
// gather instruction, or whose gather does not pay.
template <class V>
typename V::I GatherByLoads(const Pixel* base, typename V::M m, typename V::I index) {
  alignas(64) uint32_t lanes[V::kLanes];
  alignas(64) Pixel pixels[V::kLanes];
  V::StoreIndex(lanes, m, index);
  FetchPixels<V::kLanes>(base, lanes, pixels);
  return V::Keep(m, V::LoadI(pixels));
}

// Pairs of pixels side by side, with plain loads: base[index] into *first, base[index + 1] into
// *second, for every lane.
template <class V>
void GatherPairsByLoads(const Pixel* base, typename V::I index, typename V::I* first,
                        typename V::I* second) {
  alignas(64) uint32_t lanes[V::kLanes];
  alignas(64) Pixel left[V::kLanes], right[V::kLanes];
  V::StoreIndex(lanes, V::Ge(V::Set(0.0f), V::Set(0.0f)), index);
  for (int j = 0; j < V::kLanes; ++j) {
    left[j] = base[lanes[j]];
    right[j] = base[lanes[j] + 1];
  }
  *first = V::LoadI(left);
  *second = V::LoadI(right);
}

// Where V has Pairs(a, b) (the two pixels at a and the two at b, in one Q) and Apart(const Q*,
// I* first, I* second) (kLanes / 2 such, in lane order, taken apart): each lane's pair by one
// plain 8-byte load, without a pixel going through memory; and each lane's two pairs one above
// the other, from one set of indices: there, the indices leave the vector two lanes at a time, as
// one 64-bit number, half the extractions, which compete with the pairs' shuffles.
template <class V>
__attribute__((always_inline)) inline void PairsByLoads(const Pixel* base, typename V::I index,
                                                        typename V::I* first,
                                                        typename V::I* second) {
  alignas(64) uint32_t at[V::kLanes];
  V::StoreI(at, index);
  typename V::Q q[V::kLanes / 2];
  for (int j = 0; j < V::kLanes / 2; ++j) q[j] = V::Pairs(base + at[2 * j], base + at[2 * j + 1]);
  V::Apart(q, first, second);
}

// The same for two rows: base[index] and base[index + 1] into *left0 and *right0, below[index]
// and below[index + 1] into *left1 and *right1. Each row read from its own base, the lane's index
// shared.
template <class V>
__attribute__((always_inline)) inline void BlocksByLoads(const Pixel* base, const Pixel* below,
                                                         typename V::I index, typename V::I* left0,
                                                         typename V::I* right0,
                                                         typename V::I* left1,
                                                         typename V::I* right1) {
  alignas(64) uint64_t at[V::kLanes / 2];
  V::StoreI(reinterpret_cast<Pixel*>(at), index);
  typename V::Q q0[V::kLanes / 2], q1[V::kLanes / 2];
  for (int j = 0; j < V::kLanes / 2; ++j) {
    uint32_t a = uint32_t(at[j]), b = uint32_t(at[j] >> 32);
    q0[j] = V::Pairs(base + a, base + b);
    q1[j] = V::Pairs(below + a, below + b);
  }
  V::Apart(q0, left0, right0);
  V::Apart(q1, left1, right1);
}

template <class V, class = void>
struct HasFloorI : std::false_type {};
template <class V>
struct HasFloorI<V, decltype(void(V::FloorI(V::Set(0.0f))))> : std::true_type {};

template <class V, class = void>
struct HasByteI : std::false_type {};
template <class V>
struct HasByteI<V, decltype(void(V::ByteI(V::SetI(0), 0)))> : std::true_type {};

template <class V, class = void>
struct HasLoadPairs : std::false_type {};
template <class V>
struct HasLoadPairs<V, decltype(void(V::LoadPairs(nullptr, nullptr, nullptr)))> : std::true_type {};

template <class V, class = void>
struct HasLtU : std::false_type {};
template <class V>
struct HasLtU<V, decltype(void(V::LtU(V::SetI(0), V::SetI(0))))> : std::true_type {};

template <class V, class = void>
struct Saturates : std::false_type {};
template <class V>
struct Saturates<V, std::enable_if_t<V::kSaturates>> : std::true_type {};

template <class V, class = void>
struct HasLoadPairsAt : std::false_type {};
template <class V>
struct HasLoadPairsAt<V, decltype(void(V::LoadPairsAt(nullptr, V::SetI(0), nullptr, nullptr)))>
    : std::true_type {};

template <class V, class = void>
struct HasGatherPairs : std::false_type {};
template <class V>
struct HasGatherPairs<V, decltype(void(V::GatherPairs(nullptr, V::SetI(0), nullptr, nullptr)))>
    : std::true_type {};

template <class V, class = void>
struct HasPairs : std::false_type {};
template <class V>
struct HasPairs<V, decltype(void(V::Apart(nullptr, nullptr, nullptr)))> : std::true_type {};

template <class V, class = void>
struct RowsAtOnce : std::false_type {};
template <class V>
struct RowsAtOnce<V, std::enable_if_t<V::kRowsAtOnce>> : std::true_type {};

template <class V, class = void>
struct HasMinU : std::false_type {};
template <class V>
struct HasMinU<V, decltype(void(V::MinU(V::SetI(0), V::SetI(0))))> : std::true_type {};

template <class V, class = void>
struct HasMulSmall : std::false_type {};
template <class V>
struct HasMulSmall<V, decltype(void(V::MulSmall(V::SetI(0), V::SetI(0))))> : std::true_type {};

// Set where the blend pays best called from the row's loop, its arguments and result in
// registers, and the fetch inline: the fetch's results then wait in registers instead of going
// through memory on their way back from a call.
template <class V, class = void>
struct BlendApart : std::false_type {};
template <class V>
struct BlendApart<V, std::enable_if_t<V::kBlendApart>> : std::true_type {};

template <class V, class = void>
struct HasPermute : std::false_type {};
template <class V>
struct HasPermute<V, decltype(void(V::Permute(V::SetI(0), V::SetI(0))))> : std::true_type {};

template <class V, class = void>
struct HasBlocks : std::false_type {};
template <class V>
struct HasBlocks<V, decltype(void(V::Permute2(V::SetI(0), V::SetI(0), V::SetI(0))))>
    : std::true_type {};

template <class V>
struct RowKernels {
  using F = typename V::F;
  using I = typename V::I;
  using M = typename V::M;
  static constexpr int kLanes = V::kLanes;
  static constexpr uint32_t kAll = kLanes == 32 ? ~0u : (1u << kLanes) - 1;

  // Positions within this of 0 wrap in the vector registers; the rest, huge or not finite, take
  // the exact scalar rule. Below 2^22, floor(s) is exact and so is its conversion to single.
  static constexpr float kNearWrap = 4194304.0f;  // 2^22

  // i0 and the fraction of smooth.h's SplitPosition, for -2^20 + 1/2 < s < 2^20, where s x 2048
  // is exact and it, less half a pixel, fits 32 bits. Farther positions take the scalar rule.
  static constexpr float kSmoothNear = 1048576.0f;        // 2^20
  static constexpr float kSmoothNearBelow = -1048575.5f;  // -2^20 + 1/2

  // Per-call constants: the source's centre, far edges and width; or those of one level.
  struct Source {
    F cx, cy, fw, fh;
    I width, height;
    I stride;                 // pixels from one row to the next
    int32_t row_stride;       // the same, once
    F inv_width, inv_height;  // 1 / single(side), the quotient's estimate
    // A smooth position touches the source, some neighbour inside, from half a pixel before the
    // near edges to below these, half a pixel beyond the far ones where that is a single.
    F fw_outer, fh_outer;
    // Half a pixel in from the far edges: a smooth position from half a pixel in from the near
    // edges up to these has all four neighbours inside. Used only while both sides are at most
    // kSmoothNear, within the registers' range.
    F fw_inner, fh_inner;
    bool inner_taps;
    // inner_taps, and both sides at least 2: BlendAtEdges serves the lanes at the edges.
    bool edge_pairs;
    // Both sides powers of two: a residue is the floor's low bits, two's complement taking care
    // of negative ones. Tiles and maps often are.
    bool powers_of_two;
    I width_mask, height_mask;
    // Neither: residues are stepped along the row (FetchRepeated), for sides up to kNearWrap.
    bool stepped_wrap;
    // Nearest: a vector whose lanes lie close together takes its pixels from whole rows of the
    // source by permutes (FetchSpans); tried where the mapping's steps make that likely.
    bool spans;
    int32_t span_rows;   // rows loaded a vector
    int32_t span_left;   // the lane of the leftmost column
    int32_t span_top;    // the lane of the first row
    int32_t row_pixels;  // the stride, as a number
    // One past the last index from which span_rows rows of kLanes pixels can be loaded.
    int64_t span_end;
    const Pixel* pixels;
    int32_t ahead, ahead_step;
    const ResampleFrame* frame;
  };

  // Positions at or past n + 1/2 have no neighbour inside; where n + 1/2 is no single, 2n stands
  // in for it, letting more through. Inlined: on i686 a float returned from a call travels through
  // the x87 stack.
  __attribute__((always_inline)) static float OuterEdge(int32_t n) {
    return n < (1 << 23) ? float(n) + 0.5f : float(n) + float(n);
  }

  static Source SourceOfImage(const LevelImage& image, const ResampleFrame& f) {
    return SourceImageInline(image, f);
  }

  __attribute__((always_inline)) static Source SourceImageInline(const LevelImage& image,
                                                                 const ResampleFrame& f) {
    Source k;
    float fw = float(image.width), fh = float(image.height);
    k.cx = k.cy = V::Set(0.0f);
    k.fw = V::Set(fw);
    k.fh = V::Set(fh);
    k.width = V::SetI(image.width);
    k.height = V::SetI(image.height);
    k.stride = V::SetI(image.stride);
    k.row_stride = image.stride;
    k.inv_width = V::Set(1.0f / fw);
    k.inv_height = V::Set(1.0f / fh);
    k.fw_outer = V::Set(OuterEdge(image.width));
    k.fh_outer = V::Set(OuterEdge(image.height));
    k.fw_inner = V::Set(fw - 0.5f);
    k.fh_inner = V::Set(fh - 0.5f);
    k.inner_taps = image.width <= int32_t(kSmoothNear) && image.height <= int32_t(kSmoothNear);
    k.edge_pairs = k.inner_taps && image.width >= 2 && image.height >= 2;
    k.powers_of_two =
        (image.width & (image.width - 1)) == 0 && (image.height & (image.height - 1)) == 0;
    k.width_mask = V::SetI(image.width - 1);
    k.stepped_wrap =
        !k.powers_of_two && image.width <= int32_t(kNearWrap) && image.height <= int32_t(kNearWrap);
    k.height_mask = V::SetI(image.height - 1);
    k.spans = false;
    k.span_rows = 0;
    k.row_pixels = image.stride;
    k.span_end = 0;
    k.pixels = image.pixels;
    k.ahead = 0;
    k.ahead_step = 1;
    k.frame = &f;
    return k;
  }

  static Source SourceOf(const ResampleFrame& f) { return SourceInline(f); }

  // SourceOf, for the nearest rows: inlined, whatever they leave unused is never made.
  __attribute__((always_inline)) static Source SourceInline(const ResampleFrame& f) {
    Source k = SourceImageInline(SourceImage(f), f);
    k.cx = V::Set(f.source_cx);
    k.cy = V::Set(f.source_cy);
    k.ahead = f.ahead;
    k.ahead_step = f.ahead_step;
    if constexpr (HasPermute<V>::value) {
      // The source steps of one destination column; a projective map's vary, so none.
      float ax = 0, ay = 0;
      bool steady = true;
      if (f.kind == RowKind::kTurn) {
        ax = float(f.cosine);
        ay = float(f.sine);
      } else if (f.kind == RowKind::kProjective) {
        steady = false;
      } else {
        ax = f.m[0] / f.w;
        ay = f.m[3] / f.w;
      }
      // The first and last lanes lie |ay| (kLanes - 1) rows apart: their floors, rows more.
      float spread = float(kLanes - 1), down = Magnitude(ay) * spread;
      k.spans = steady && Magnitude(ax) * spread <= spread && down < float(kSpanRows);
      if (k.spans) {
        int32_t whole = int32_t(down);
        k.span_rows = whole + (float(whole) < down ? 2 : 1);
        k.span_left = ax < 0 ? kLanes - 1 : 0;
        k.span_top = ay < 0 ? kLanes - 1 : 0;
        k.span_end =
            int64_t(f.source_height - k.span_rows) * k.row_pixels + f.source_width - kLanes + 1;
      }
    }
    return k;
  }

  __attribute__((always_inline)) static float Magnitude(float v) { return v < 0 ? -v : v; }

  // Blocks: kLanes destination pixels of `down` rows (2 or 4), read from a window of
  // kBlockColumns source columns by WindowRows(down) rows.
  static constexpr int32_t kBlockColumns = 8;
  __attribute__((always_inline)) static constexpr int32_t WindowRows(int32_t down) {
    return down == 2 ? 4 : 6;
  }

  // Whether an affine map's, constant w's or turn's blocks of `down` rows lie within a window:
  // a block's corners lie kLanes / down - 1 steps apart along a row and down - 1 across rows,
  // their floors one more. If so, span_left and span_top become the lanes of the window's first
  // column and row, as an affine row's positions run one way.
  __attribute__((always_inline)) static bool BlocksFit(const ResampleFrame& f, int32_t down,
                                                       Source* k) {
    bool turn = f.kind == RowKind::kTurn;
    float ax = turn ? float(f.cosine) : f.m[0] / f.w, bx = turn ? -float(f.sine) : f.m[1] / f.w;
    float ay = turn ? float(f.sine) : f.m[3] / f.w, by = turn ? float(f.cosine) : f.m[4] / f.w;
    float along = float(kLanes / down - 1), across = float(down - 1);
    bool fit = Magnitude(ax) * along + Magnitude(bx) * across < float(kBlockColumns - 1) &&
               Magnitude(ay) * along + Magnitude(by) * across < float(WindowRows(down) - 1);
    if (!fit || f.source_width < kBlockColumns || f.source_height < WindowRows(down)) return false;
    int32_t last = kLanes / down - 1, below = kLanes - kLanes / down;
    k->span_left = (ax < 0 ? last : 0) + (bx < 0 ? below : 0);
    k->span_top = (ay < 0 ? last : 0) + (by < 0 ? below : 0);
    return true;
  }

  // Blocks of four rows.
  __attribute__((always_inline)) static bool BlocksServe(const ResampleFrame& f, Source* k) {
    return BlocksFit(f, 4, k);
  }

  // Repeated blocks of two rows beat the rows loaded by spans, but for sources beyond this many
  // pixels (1 MiB, the second-level cache here), which the spans' whole lines read faster.
  static constexpr int64_t kBlocksOverSpans = int64_t{1} << 18;

  // The rows a repeated block takes, 2 or 4, where blocks are to be preferred, else 0. Where
  // they are, the corners are set and spans are off.
  __attribute__((always_inline)) static int32_t RepeatedBlocksServe(const ResampleFrame& f,
                                                                    Source* k) {
    if (!k->stepped_wrap || k->ahead != 0) return 0;
    bool large = int64_t(f.source_width) * f.source_height > kBlocksOverSpans;
    if ((!k->spans || !large) && BlocksFit(f, 2, k)) {
      k->spans = false;
      return 2;
    }
    return !k->spans && BlocksFit(f, 4, k) ? 4 : 0;
  }

  // The most source rows FetchSpans loads for one vector: beyond, the lanes' own loads were
  // faster.
  static constexpr int32_t kSpanRows = 5;

  // Lanes that all read within kLanes columns of one another, and within the call's span_rows
  // rows: each of those rows is loaded once, kLanes pixels from the leftmost column, and every lane
  // takes its pixel from its own row's load by a permute. The lanes at the ends give the leftmost
  // column and the first row, as an affine row's positions run one way; the test of every lane
  // keeps the result right for the rest. False, with nothing written, where the lanes lie
  // farther apart.
  __attribute__((always_inline)) static bool FetchSpans(const Source& k, I column, I row,
                                                        Pixel* dst) {
    if constexpr (HasPermute<V>::value) {
      I left = V::Permute(column, V::SetI(k.span_left));
      I top = V::Permute(row, V::SetI(k.span_top));
      I at = V::SubI(column, left), within = V::SubI(row, top);
      int32_t rows = k.span_rows;
      if (V::Bits(V::And(LtU(at, V::SetI(kLanes)), LtU(within, V::SetI(rows)))) != kAll) {
        return false;
      }
      // A pixel's index: below 2^30.
      int32_t start = FirstLane(top) * k.row_pixels + FirstLane(left);
      if (start >= k.span_end) return false;
      const Pixel* p = k.pixels + start;
      I out = V::Permute(V::LoadI(p), at);
      I level = V::SetI(0), one = V::SetI(1);
      for (int32_t r = 1; r < rows; ++r) {
        p += k.row_pixels;
        out = V::PermuteWhere(V::LtI(level, within), V::LoadI(p), at, out);
        level = V::AddI(level, one);
      }
      if (k.ahead != 0) {
        uint32_t first = uint32_t(start);
        for (int32_t r = 0; r < rows; ++r, first += uint32_t(k.row_pixels)) {
          PrefetchAhead<1>(k.pixels, k.ahead, 1, &first);
        }
      }
      V::StoreI(dst, out);
      return true;
    }
    return false;
  }

  static int32_t FirstLane(I a) {
    alignas(64) int32_t lanes[kLanes];
    V::StoreI(reinterpret_cast<Pixel*>(lanes), a);
    return lanes[0];
  }

  static int32_t LastLane(I a) {
    alignas(64) int32_t lanes[kLanes];
    V::StoreI(reinterpret_cast<Pixel*>(lanes), a);
    return lanes[kLanes - 1];
  }

  static void FetchIndices(const Source& k, M in, I index, Pixel* dst) {
    FetchIndicesInline(k, in, index, dst);
  }

  // FetchIndices, for the repeated rows' loop: on AVX2 and AVX-512 the inliner's limit leaves it
  // out of line there.
  __attribute__((always_inline)) static void FetchIndicesInline(const Source& k, M in, I index,
                                                                Pixel* dst) {
    alignas(64) uint32_t lanes[kLanes];
    V::StoreIndex(lanes, in, index);
    if (k.ahead != 0) PrefetchAhead<kLanes>(k.pixels, k.ahead, k.ahead_step, lanes);
    FetchPixels<kLanes>(k.pixels, lanes, dst);
  }

  // Tests the source positions against the edges and writes their pixels, or empty ones, to dst.
  // Both lower edges are one test on the smaller coordinate, in that operand order: min gives its
  // second operand when either is NaN, so a NaN sy fails there and a NaN sx its upper edge; -0
  // passes. Outside lanes fetch pixel 0 and are then cleared, so the truncation's 0x80000000 for
  // values out of range is never an index.
  // Where the floors do not saturate and unsigned compares are one step, the floors themselves
  // are tested: floor(s) lies in 0 .. n - 1 exactly where 0 <= s < n, -0 included, and NaN,
  // infinities and positions past 2^31 give 0x80000000.
  static constexpr bool kFloorsTested =
      HasFloorI<V>::value && HasLtU<V>::value && !Saturates<V>::value;

  static void Fetch(const Source& k, F sx, F sy, Pixel* dst) {
    M in;
    I column, row;
    if constexpr (kFloorsTested) {
      column = V::FloorI(sx);
      row = V::FloorI(sy);
      in = V::And(V::LtU(column, k.width), V::LtU(row, k.height));
    } else {
      in = V::And(V::Ge(V::Min(sx, sy), V::Set(0.0f)), V::And(V::Lt(sx, k.fw), V::Lt(sy, k.fh)));
    }
    uint32_t bits = V::Bits(in);
    if (bits == 0) return V::StoreEmpty(dst);
    if constexpr (!kFloorsTested) {
      column = V::Trunc(sx);
      row = V::Trunc(sy);
    }
    if (bits == kAll && k.spans && FetchSpans(k, column, row, dst)) return;
    FetchIndices(k, in, V::AddI(V::MulLo(row, k.width), column), dst);
    if (bits != kAll) V::ClearOutside(in, dst);
  }

  // floor(s) for |s| < 2^22: truncation, less one where it went up.
  static I Floor(F s) {
    if constexpr (HasFloorI<V>::value) {
      return V::FloorI(s);
    } else {
      I t = V::Trunc(s);
      return V::SubWhere(V::Gt(V::ToF(t), s), t, V::SetI(1));
    }
  }

  // t mod n for |t| <= 2^22: t - q n with q the floor of the estimated quotient t x single(1 / n).
  // Its error is below 1 / 2n, and t / n lies at least 1 / n short of the next integer, so q is
  // never too large, at most one too small: the residue lies in 0 .. 2n - 1 and one step down
  // corrects it.
  __attribute__((always_inline)) static I WrapInteger(I t, I n, F inv_n) {
    I r = V::SubI(t, V::MulLo(Floor(V::Mul(V::ToF(t), inv_n)), n));
    return V::SubWhere(V::LtI(V::SubI(n, V::SetI(1)), r), r, n);
  }

  // a < b as unsigned numbers.
  static M LtU(I a, I b) {
    if constexpr (HasLtU<V>::value) {
      return V::LtU(a, b);
    } else {
      I sign = V::SetI(INT32_MIN);
      return V::LtI(V::SubI(a, sign), V::SubI(b, sign));
    }
  }

  // The multiples of the sides that the last wrapped vector's floors lay past. Along a row the
  // positions seldom leave one period of the source from one vector to the next, so a vector
  // whose floors all lie within one period past them has its residues by one subtraction.
  struct Periods {
    I x, y;
  };

  // What a repeated row hands the next row of its tile, which begins near it: the periods of its
  // first vector, and the vectors (from its first) that crossed a side of the source, where the
  // next row most likely crosses too.
  struct Carried {
    Periods periods;
    int32_t crossings;
    int16_t crossing[kStripWidth / kLanes];
  };

  // The repeating fetch. A floor t less a multiple p of the side is t mod n when it lies in
  // 0 .. n - 1. Floor gives the floor itself for |s| < 2^31, and -2^31 or 2^31 - 1 for the rest
  // (and for NaN, unless the truncation saturates: NaN is then tested apart); with p taken from a
  // lane within 2^22 of 0 and sides up to 2^22, those two lie over 2^30 from 0 .. n - 1 and never
  // land in it, not even a period on. Where V has MinU, every vector takes a period either way
  // (rows loaded by spans keep the branch: a vector across a side cannot take them).
  __attribute__((always_inline)) static void FetchRepeated(const Source& k, F sx, F sy,
                                                           Periods* periods, Pixel* dst) {
    if (!k.stepped_wrap) return FetchWrapped(k, sx, sy, periods, dst);
    if constexpr (HasMinU<V>::value) {
      if (k.spans) return FetchRepeatedSpans(k, sx, sy, periods, dst);
      I column = Residue(V::SubI(Floor(sx), periods->x), k.width);
      I row = Residue(V::SubI(Floor(sy), periods->y), k.height);
      M within = Within(k, sx, sy, column, row);
      if (V::Bits(within) != kAll) return FetchNewPeriod(k, sx, sy, periods, dst);
      return FetchIndicesInline(k, within, V::AddI(V::MulLo(row, k.width), column), dst);
    }
    FetchRepeatedSpans(k, sx, sy, periods, dst);
  }

  __attribute__((always_inline)) static void FetchRepeatedSpans(const Source& k, F sx, F sy,
                                                                Periods* periods, Pixel* dst) {
    I tx = Floor(sx), ty = Floor(sy);
    I column = V::SubI(tx, periods->x), row = V::SubI(ty, periods->y);
    M within = Within(k, sx, sy, column, row);
    if (V::Bits(within) != kAll) return FetchNextPeriod(k, sx, sy, tx, ty, periods, dst);
    if (k.spans && FetchSpans(k, column, row, dst)) return;
    FetchIndices(k, within, V::AddI(V::MulLo(row, k.width), column), dst);
  }

  // The lanes whose residues lie in the source.
  static M Within(const Source& k, F sx, F sy, I column, I row) {
    M within = V::And(LtU(column, k.width), LtU(row, k.height));
    if constexpr (Saturates<V>::value) {
      F sum = V::Add(sx, sy);  // NaN where either is, or where they are infinities apart
      within = V::And(within, V::Eq(sum, sum));
    }
    return within;
  }

  // Of r - n, r and r + n, the one in 0 .. n - 1 where there is one: unsigned, the others are
  // larger. Where none is, the result lies outside 0 .. n - 1 too.
  static I Residue(I r, I n) { return V::MinU(r, V::MinU(V::SubI(r, n), V::AddI(r, n))); }

  // A vector more than a period from `periods`: the full wrap, out of line, as they are few.
  __attribute__((noinline)) static void FetchNewPeriod(const Source& k, F sx, F sy,
                                                       Periods* periods, Pixel* dst) {
    FetchWrapped(k, sx, sy, periods, dst);
  }

  // r, less n where it is n or more, plus n where it is negative.
  static I OnePeriod(I r, I n) {
    r = V::SubWhere(V::LtI(V::SubI(n, V::SetI(1)), r), r, n);
    return V::SubWhere(V::LtI(r, V::SetI(0)), r, V::SubI(V::SetI(0), n));
  }

  // A vector that crosses a period's edge, most often into the next period on either axis: one
  // period on or back; the rest take the full wrap. Out of line, as they are few.
  __attribute__((noinline)) static void FetchNextPeriod(const Source& k, F sx, F sy, I tx, I ty,
                                                        Periods* periods, Pixel* dst) {
    I column = OnePeriod(V::SubI(tx, periods->x), k.width);
    I row = OnePeriod(V::SubI(ty, periods->y), k.height);
    M within = Within(k, sx, sy, column, row);
    if (V::Bits(within) != kAll) return FetchWrapped(k, sx, sy, periods, dst);
    alignas(64) int32_t px[kLanes], py[kLanes];
    V::StoreI(reinterpret_cast<Pixel*>(px), V::SubI(tx, column));
    V::StoreI(reinterpret_cast<Pixel*>(py), V::SubI(ty, row));
    periods->x = V::SetI(px[kLanes - 1]);
    periods->y = V::SetI(py[kLanes - 1]);
    if (k.spans && FetchSpans(k, column, row, dst)) return;
    FetchIndices(k, within, V::AddI(V::MulLo(row, k.width), column), dst);
  }

  // Every position near enough wraps here, inside ones to themselves; the others take the exact
  // scalar rule one by one. Where residues are stepped, `periods` is set from a near lane.
  __attribute__((always_inline)) static void FetchWrapped(const Source& k, F sx, F sy,
                                                          Periods* periods, Pixel* dst) {
    F near = V::Set(kNearWrap), far = V::Set(-kNearWrap);
    M in = V::And(V::And(V::Lt(sx, near), V::Ge(sx, far)), V::And(V::Lt(sy, near), V::Ge(sy, far)));
    uint32_t bits = V::Bits(in);
    if (bits != 0) {
      I column, row;
      if (k.powers_of_two) {
        column = V::AndI(Floor(sx), k.width_mask);
        row = V::AndI(Floor(sy), k.height_mask);
      } else {
        I tx = Floor(sx), ty = Floor(sy);
        column = WrapInteger(tx, k.width, k.inv_width);
        row = WrapInteger(ty, k.height, k.inv_height);
        if (k.stepped_wrap) {
          alignas(64) int32_t px[kLanes], py[kLanes];
          V::StoreI(reinterpret_cast<Pixel*>(px), V::SubI(tx, column));
          V::StoreI(reinterpret_cast<Pixel*>(py), V::SubI(ty, row));
          int j = 31 - __builtin_clz(bits);
          periods->x = V::SetI(px[j]);
          periods->y = V::SetI(py[j]);
        }
      }
      FetchIndices(k, in, V::AddI(V::MulLo(row, k.width), column), dst);
    }
    if (bits != kAll) FetchFar(k, ~bits & kAll, sx, sy, dst);
  }

  // The exact scalar rule for `lanes`, out of line: positions this far out are rare.
  __attribute__((noinline)) static void FetchFar(const Source& k, uint32_t lanes, F sx, F sy,
                                                 Pixel* dst) {
    alignas(64) float xs[kLanes], ys[kLanes];
    V::StoreF(xs, sx);
    V::StoreF(ys, sy);
    const ResampleFrame& f = *k.frame;
    for (; lanes != 0; lanes &= lanes - 1) {
      int j = __builtin_ctz(lanes);
      int32_t s = RepeatedIndex(xs[j], ys[j], f.source_width, f.source_height);
      dst[j] = s < 0 ? kEmptyPixel : k.pixels[s];
    }
  }

  // --- Smooth sampling, the rule of smooth.h for every lane.

  static void Split(F s, I* i0, I* fraction) {
    I x = V::SubI(Floor(V::Mul(s, V::Set(float(kSmoothOne)))), V::SetI(kSmoothHalf));
    *i0 = V::ShiftRight(x, kSmoothShift);
    *fraction = V::AndI(x, V::SetI(kSmoothOne - 1));
  }

  // The neighbours along one axis of n pixels: their positions and whether they are inside
  // (with repeat, always, wrapped), and the second one's weight.
  struct Taps {
    I first, second, fraction;
    M first_in, second_in;
  };

  // The wrapped neighbours of first position i0 (fraction left unset).
  static Taps WrappedTaps(I i0, I n, F inv_n, bool power_of_two) {
    Taps t;
    I last = V::SubI(n, V::SetI(1));
    if (power_of_two) {
      t.first = V::AndI(i0, last);
      t.second = V::AndI(V::AddI(i0, V::SetI(1)), last);
    } else {
      t.first = WrapInteger(i0, n, inv_n);
      I next = V::AddI(t.first, V::SetI(1));
      t.second = V::SubWhere(V::LtI(last, next), next, n);
    }
    return t;
  }

  template <bool kRepeat>
  static Taps TapsOf(F s, I n, F inv_n, bool power_of_two) {
    Taps t;
    I i0;
    Split(s, &i0, &t.fraction);
    if (kRepeat) {
      I fraction = t.fraction;
      t = WrappedTaps(i0, n, inv_n, power_of_two);
      t.fraction = fraction;
    } else {
      I before = V::SetI(-1);
      t.first = i0;
      t.second = V::AddI(i0, V::SetI(1));
      t.first_in = V::And(V::LtI(before, t.first), V::LtI(t.first, n));
      t.second_in = V::And(V::LtI(before, t.second), V::LtI(t.second, n));
    }
    return t;
  }

  // The source pixels at `index`, four zero bytes where `present` is false.
  static I Gather(const Source& k, M present, I index) {
    return V::GatherI(k.pixels, present, index);
  }

  static I Channel(I p, int c) {
    if constexpr (HasByteI<V>::value) {
      return V::ByteI(p, c);
    } else {
      return V::AndI(V::ShiftRightU(p, 8 * c), V::SetI(0xFF));
    }
  }

  // Pairs side by side: by the gather instruction where kGather asks and V has one, else by
  // plain loads. Measured, the gathers pay where the indices come late, from the wrap.
  template <bool kGather>
  static void GatherPairs(const Pixel* base, I index, I* first, I* second) {
    if constexpr (kGather && HasGatherPairs<V>::value) {
      V::GatherPairs(base, index, first, second);
    } else if constexpr (HasPairs<V>::value) {
      PairsByLoads<V>(base, index, first, second);
    } else if constexpr (HasLoadPairsAt<V>::value) {
      V::LoadPairsAt(base, index, first, second);
    } else {
      GatherPairsByLoads<V>(base, index, first, second);
    }
  }

  // One row of the rule: A_j and P_j of every colour channel. w x (c x a) is taken as
  // c x (w x a): the same integer, as no product reaches 2^31, with one product per channel fewer.
  static void BlendRow(I left, I right, I w0, I w1, I* alpha, I p[3]) {
    I wa0 = MulWeight(V::ShiftRightU(left, 24), w0), wa1 = MulWeight(V::ShiftRightU(right, 24), w1);
    *alpha = V::AddI(wa0, wa1);
    I rounding = V::SetI(64);
    for (int c = 0; c < 3; ++c) {
      I q = V::AddI(V::MulLo(Channel(left, c), wa0), V::MulLo(Channel(right, c), wa1));
      p[c] = V::ShiftRightU(V::AddI(q, rounding), 7);
    }
  }

  // The rule's sums A and P of the four neighbours with weights fx and fy of the second column
  // and row.
  static void Sums(I left0, I right0, I left1, I right1, I fx, I fy, I* blended, I p[3]) {
    I one = V::SetI(kSmoothOne);
    WeightedSums(left0, right0, left1, right1, V::SubI(one, fx), fx, V::SubI(one, fy), fy, blended,
                 p);
  }

  // The same with each neighbour's weight along each axis given.
  static void WeightedSums(I left0, I right0, I left1, I right1, I wx0, I wx1, I wy0, I wy1,
                           I* blended, I p[3]) {
    I a0, a1, q0[3], q1[3];
    BlendRow(left0, right0, wx0, wx1, &a0, q0);
    BlendRow(left1, right1, wx0, wx1, &a1, q1);
    *blended = V::AddI(V::MulLo(wy0, a0), V::MulLo(wy1, a1));
    for (int c = 0; c < 3; ++c) p[c] = V::AddI(V::MulLo(wy0, q0[c]), V::MulLo(wy1, q1[c]));
  }

  // The rule's blend of the four neighbours with weights fx and fy of the second column and row;
  // 0 where the blended alpha is.
  static I Blend(I left0, I right0, I left1, I right1, I fx, I fy) {
    I all = V::AndI(V::AndI(left0, right0), V::AndI(left1, right1));
    if (V::Bits(V::LtI(V::ShiftRightU(all, 24), V::SetI(255))) == 0) {
      return BlendOpaque(left0, right0, left1, right1, fx, fy);
    }
    I blended, p[3];
    Sums(left0, right0, left1, right1, fx, fy, &blended, p);
    return Finished(blended, p);
  }

  // Blend, for the row's loop where the instruction set sets kBlendApart.
  __attribute__((noinline)) static I BlendCalled(I left0, I right0, I left1, I right1, I fx, I fy) {
    return Blend(left0, right0, left1, right1, fx, fy);
  }

  // Blend where every neighbour's alpha is 255, as on most maps: A is 255 x 2^22 in every lane,
  // so alpha is 255 and the division the same in every lane, done once; w x 255 by a shift.
  static I BlendOpaque(I left0, I right0, I left1, I right1, I fx, I fy) {
    I one = V::SetI(kSmoothOne);
    I wx0 = V::SubI(one, fx), wy0 = V::SubI(one, fy);
    // Where whole-lane products are cheap, they take the constant factors here (255, and each
    // channel's place below), leaving the units that shift to the channels and the fetch's
    // shuffles: measured faster.
    I wa0, wa1;
    if constexpr (HasMulSmall<V>::value) {
      wa0 = V::SubI(V::ShiftLeft(wx0, 8), wx0);
      wa1 = V::SubI(V::ShiftLeft(fx, 8), fx);
    } else {
      wa0 = V::MulLo(wx0, V::SetI(255));
      wa1 = V::MulLo(fx, V::SetI(255));
    }
    I rounding = V::SetI(64);
    I p[3];
    for (int c = 0; c < 3; ++c) {
      I q0, q1;
      if constexpr (HasMulSmall<V>::value) {
        q0 = Times255(Lerp(Channel(left0, c), Channel(right0, c), fx));
        q1 = Times255(Lerp(Channel(left1, c), Channel(right1, c), fx));
      } else if (!HasByteI<V>::value && c == 2) {
        // The top two bytes, alpha 255 above red: the products carry 0xFF00 x (wa0 + wa1) =
        // 0xFF00 x 255 x 2048 more, wrapped in 32 bits, taken back with the rounding.
        q0 = V::AddI(V::MulLo(V::ShiftRightU(left0, 16), wa0),
                     V::MulLo(V::ShiftRightU(right0, 16), wa1));
        q1 = V::AddI(V::MulLo(V::ShiftRightU(left1, 16), wa0),
                     V::MulLo(V::ShiftRightU(right1, 16), wa1));
        rounding = V::SetI(int32_t(64u - 0xFF00u * uint32_t(255 * kSmoothOne)));
      } else {
        q0 = V::AddI(V::MulLo(Channel(left0, c), wa0), V::MulLo(Channel(right0, c), wa1));
        q1 = V::AddI(V::MulLo(Channel(left1, c), wa0), V::MulLo(Channel(right1, c), wa1));
      }
      q0 = V::ShiftRightU(V::AddI(q0, rounding), 7);
      q1 = V::ShiftRightU(V::AddI(q1, rounding), 7);
      if constexpr (HasMulSmall<V>::value) {
        p[c] = V::AddI(V::ShiftLeft(q0, kSmoothShift), V::MulLo(fy, V::SubI(q1, q0)));
      } else {
        p[c] = V::AddI(V::MulLo(wy0, q0), V::MulLo(fy, q1));
      }
    }
    constexpr int32_t kOpaque = 255 << 22;
    I out = V::SetI(int32_t(0xFF000000u));
    F scale = V::Set(128.0f / float(kOpaque)), half = V::Set(0.5f);
    for (int c = 0; c < 3; ++c) {
      I colour = V::Trunc(V::Add(V::Mul(V::ToF(p[c]), scale), half));
      if constexpr (HasMulSmall<V>::value) {
        out = V::OrI(out, V::ShiftLeft(colour, 8 * c));
      } else {
        out = V::OrI(out, c == 0 ? colour : V::MulLo(colour, V::SetI(1 << (8 * c))));
      }
    }
    return out;
  }

  // Blend where fx and fy are both half a pixel, as for the levels: every weight a power of two,
  // so the same integers come from shifts. A = 2^20 (sum of alphas), P = 2^13 (sum of c x a).
  static I BlendHalves(I left0, I right0, I left1, I right1) {
    I a00 = V::ShiftRightU(left0, 24), a10 = V::ShiftRightU(right0, 24);
    I a01 = V::ShiftRightU(left1, 24), a11 = V::ShiftRightU(right1, 24);
    I p[3];
    for (int c = 0; c < 3; ++c) {
      I q = V::AddI(V::AddI(V::MulLo(Channel(left0, c), a00), V::MulLo(Channel(right0, c), a10)),
                    V::AddI(V::MulLo(Channel(left1, c), a01), V::MulLo(Channel(right1, c), a11)));
      p[c] = V::ShiftLeft(q, 13);
    }
    return Finished(V::ShiftLeft(V::AddI(V::AddI(a00, a10), V::AddI(a01, a11)), 20), p);
  }

  // a x w for a within -2^15 .. 2^15 - 1 and a weight w (0 .. 2048).
  static I MulWeight(I a, I w) {
    if constexpr (HasMulSmall<V>::value) {
      return V::MulSmall(a, w);
    } else {
      return V::MulLo(a, w);
    }
  }

  // (2048 - w) a + w b for colours a and b, with one product: where V has MulSmall, its
  // multiplication of full lanes being slow.
  static I Lerp(I a, I b, I w) {
    return V::AddI(V::ShiftLeft(a, kSmoothShift), MulWeight(V::SubI(b, a), w));
  }

  static I Times255(I t) { return V::SubI(V::ShiftLeft(t, 8), t); }

  // The smooth rule's last steps from A and P.
  static I Finished(I blended, const I p[3]) {
    I alpha = V::ShiftRightU(V::AddI(blended, V::SetI(1 << 21)), 22);
    // A lane whose blend is 0 is emptied below; 1 keeps its division quiet.
    F total = V::ToF(blended);
    F scale = V::Div(V::Set(128.0f), V::IfThen(V::Eq(total, V::Set(0.0f)), V::Set(1.0f), total));
    // The rule's limit of 255 is left out: P <= (255 A + 2^17) / 128, so a kept lane (A >= 2^21)
    // gives P x 128 / A + 0.5 <= 255.5625, and single rounding adds well under 0.01.
    I out = V::ShiftLeft(alpha, 24);
    F half = V::Set(0.5f);
    for (int c = 0; c < 3; ++c) {
      I colour = V::Trunc(V::Add(V::Mul(V::ToF(p[c]), scale), half));
      out = V::OrI(out, V::ShiftLeft(colour, 8 * c));
    }
    return V::Keep(V::LtI(V::SetI(0), alpha), out);
  }

  // The four neighbours of every lane and the weights of the second column and row.
  struct Corners {
    I left0, right0, left1, right1, fx, fy;
  };

  // True when every lane's four neighbours are inside, the common case: no edge and no wrap.
  __attribute__((always_inline)) static bool AllInside(const Source& k, F sx, F sy) {
    if (!k.inner_taps) return false;
    F half = V::Set(0.5f);
    M inside = V::And(V::And(V::Ge(sx, half), V::Lt(sx, k.fw_inner)),
                      V::And(V::Ge(sy, half), V::Lt(sy, k.fh_inner)));
    return V::Bits(inside) == kAll;
  }

  // Where AllInside holds: each row's two neighbours one pair of pixels side by side, both rows'
  // from one set of indices where the instruction set can.
  static Corners CornersInside(const Source& k, F sx, F sy) { return CornersInline(k, sx, sy); }

  __attribute__((always_inline)) static Corners CornersInline(const Source& k, F sx, F sy) {
    I i0, j0, fx, fy;
    Split(sx, &i0, &fx);
    Split(sy, &j0, &fy);
    return CornersAtInline(k, i0, j0, fx, fy);
  }

  // The neighbours of lanes whose first column i0 and row j0 lie within 0 .. side - 2.
  static Corners CornersAt(const Source& k, I i0, I j0, I fx, I fy) {
    return CornersAtInline(k, i0, j0, fx, fy);
  }

  __attribute__((always_inline)) static Corners CornersAtInline(const Source& k, I i0, I j0, I fx,
                                                                I fy) {
    Corners n;
    n.fx = fx;
    n.fy = fy;
    if (k.spans && CornersSpans(k, i0, j0, &n)) return n;
    I at = V::AddI(V::MulLo(j0, k.stride), i0);
    if constexpr (HasPairs<V>::value) {
      BlocksByLoads<V>(k.pixels, k.pixels + k.row_stride, at, &n.left0, &n.right0, &n.left1,
                       &n.right1);
    } else {
      GatherPairs<false>(k.pixels, at, &n.left0, &n.right0);
      GatherPairs<false>(k.pixels, V::AddI(at, k.stride), &n.left1, &n.right1);
    }
    return n;
  }

  // FetchSpans for the four neighbours: lanes whose pairs all lie within kLanes columns, and whose
  // upper rows within span_rows, take them from span_rows + 1 rows each loaded once. False, with
  // nothing written, for any other.
  __attribute__((always_inline)) static bool CornersSpans(const Source& k, I i0, I j0, Corners* n) {
    if constexpr (HasPermute<V>::value) {
      I left = V::Permute(i0, V::SetI(k.span_left));
      I top = V::Permute(j0, V::SetI(k.span_top));
      I at = V::SubI(i0, left), within = V::SubI(j0, top);
      int32_t rows = k.span_rows + 1;
      if (V::Bits(V::And(LtU(at, V::SetI(kLanes - 1)), LtU(within, V::SetI(k.span_rows)))) !=
          kAll) {
        return false;
      }
      int64_t start = int64_t(FirstLane(top)) * k.row_pixels + FirstLane(left);
      if (start + int64_t(rows - 1) * k.row_pixels >= k.span_end) return false;
      I next = V::AddI(at, V::SetI(1));
      const Pixel* p = k.pixels + start;
      I row = V::LoadI(p);
      n->left0 = V::Permute(row, at);
      n->right0 = V::Permute(row, next);
      for (int32_t r = 1; r < rows; ++r) {
        p += k.row_pixels;
        row = V::LoadI(p);
        // Row r is the upper row of the lanes from r on, the lower of those from r - 1 on; the
        // last row written is each lane's own.
        M upper = V::LtI(V::SetI(r - 1), within), lower = V::LtI(V::SetI(r - 2), within);
        if (r < rows - 1) {
          n->left0 = V::PermuteWhere(upper, row, at, n->left0);
          n->right0 = V::PermuteWhere(upper, row, next, n->right0);
        }
        if (r == 1) {
          n->left1 = V::Permute(row, at);
          n->right1 = V::Permute(row, next);
        } else {
          n->left1 = V::PermuteWhere(lower, row, at, n->left1);
          n->right1 = V::PermuteWhere(lower, row, next, n->right1);
        }
      }
      return true;
    }
    return false;
  }

  // With repeat, where every lane is near: the neighbours of lanes within one period past
  // `periods`, as along most of a row, as if inside after one subtraction; for the rest,
  // CornersWrapped.
  __attribute__((always_inline)) static Corners CornersNear(const Source& k, F sx, F sy,
                                                            Periods* periods) {
    I i0, j0, fx, fy;
    Split(sx, &i0, &fx);
    Split(sy, &j0, &fy);
    I one = V::SetI(1);
    I column = V::SubI(i0, periods->x), row = V::SubI(j0, periods->y);
    M within = V::And(LtU(column, V::SubI(k.width, one)), LtU(row, V::SubI(k.height, one)));
    if (V::Bits(within) == kAll) {
      if (BlendApart<V>::value) return CornersAtInline(k, column, row, fx, fy);
      return CornersAt(k, column, row, fx, fy);
    }
    return CornersWrapped(k, i0, j0, fx, fy, periods);
  }

  // Each lane wrapped, `periods` set from the last; each row's two neighbours are one pair of
  // pixels side by side unless the wrap parts a lane's pair, when all four are fetched apart. Out
  // of line: most vectors of a row stay within one period.
  __attribute__((noinline)) static Corners CornersWrapped(const Source& k, I i0, I j0, I fx, I fy,
                                                          Periods* periods) {
    Corners n;
    Taps x = WrappedTaps(i0, k.width, k.inv_width, k.powers_of_two);
    Taps y = WrappedTaps(j0, k.height, k.inv_height, k.powers_of_two);
    alignas(64) int32_t px[kLanes], py[kLanes];
    V::StoreI(reinterpret_cast<Pixel*>(px), V::SubI(i0, x.first));
    V::StoreI(reinterpret_cast<Pixel*>(py), V::SubI(j0, y.first));
    periods->x = V::SetI(px[kLanes - 1]);
    periods->y = V::SetI(py[kLanes - 1]);
    n.fx = fx;
    n.fy = fy;
    I row0 = V::MulLo(y.first, k.stride), row1 = V::MulLo(y.second, k.stride);
    if (V::Bits(V::LtI(x.first, V::SubI(k.width, V::SetI(1)))) == kAll) {
      GatherPairs<true>(k.pixels, V::AddI(row0, x.first), &n.left0, &n.right0);
      GatherPairs<true>(k.pixels, V::AddI(row1, x.first), &n.left1, &n.right1);
    } else {
      M all = V::Ge(V::Set(0.0f), V::Set(0.0f));
      n.left0 = Gather(k, all, V::AddI(row0, x.first));
      n.right0 = Gather(k, all, V::AddI(row0, x.second));
      n.left1 = Gather(k, all, V::AddI(row1, x.first));
      n.right1 = Gather(k, all, V::AddI(row1, x.second));
    }
    return n;
  }

  // The neighbours of a vector that needs no care lane by lane: wholly inside or, with repeat,
  // wholly near. False, nothing fetched, for any other.
  template <bool kRepeat>
  __attribute__((always_inline)) static bool PlainCorners(const Source& k, F sx, F sy,
                                                          Periods* periods, Corners* n) {
    if (AllInside(k, sx, sy)) {
      *n = BlendApart<V>::value ? CornersInline(k, sx, sy) : CornersInside(k, sx, sy);
      return true;
    }
    uint32_t far;
    if (!kRepeat || V::Bits(NearLanes<true>(k, sx, sy, &far)) != kAll) return false;
    *n = CornersNear(k, sx, sy, periods);
    return true;
  }

  // Without repeat, the lanes with some neighbour inside: beyond these every neighbour is outside;
  // NaN fails.
  static M Touching(const Source& k, F sx, F sy) {
    F before = V::Set(-0.5f);
    return V::And(V::And(V::Ge(sx, before), V::Lt(sx, k.fw_outer)),
                  V::And(V::Ge(sy, before), V::Lt(sy, k.fh_outer)));
  }

  // The lanes whose smooth blend can be done in the registers: within about 2^20 of 0 and, without
  // repeat, touching the source. *rest gets the lanes that may touch it but lie too far out.
  template <bool kRepeat>
  static M NearLanes(const Source& k, F sx, F sy, uint32_t* rest) {
    F near = V::Set(kSmoothNear), far = V::Set(kSmoothNearBelow);
    M valid =
        V::And(V::And(V::Lt(sx, near), V::Gt(sx, far)), V::And(V::Lt(sy, near), V::Gt(sy, far)));
    *rest = ~V::Bits(valid) & kAll;
    if (!kRepeat) {
      M touching = Touching(k, sx, sy);
      valid = V::And(valid, touching);
      *rest &= V::Bits(touching);
    }
    return valid;
  }

  // The four neighbours of the lanes in `valid` (some lane at least): four zero bytes where a
  // neighbour is outside, anything in the other lanes.
  template <bool kRepeat>
  static Corners CornersOf(const Source& k, M valid, F sx, F sy) {
    uint32_t bits = V::Bits(valid);
    Taps x = TapsOf<kRepeat>(sx, k.width, k.inv_width, k.powers_of_two);
    Taps y = TapsOf<kRepeat>(sy, k.height, k.inv_height, k.powers_of_two);
    M p00 = valid, p10 = valid, p01 = valid, p11 = valid;
    if (!kRepeat) {
      p00 = V::And(valid, V::And(x.first_in, y.first_in));
      p10 = V::And(valid, V::And(x.second_in, y.first_in));
      p01 = V::And(valid, V::And(x.first_in, y.second_in));
      p11 = V::And(valid, V::And(x.second_in, y.second_in));
    }
    I row0 = V::MulLo(y.first, k.stride), row1 = V::MulLo(y.second, k.stride);
    // Where every lane's four neighbours are inside, a row's two are one pair of pixels side by
    // side, unless a repeat wraps them apart. Lanes left out read the pair at 0, which exists:
    // some lane's pair shows the source is two pixels wide.
    M paired = kRepeat ? V::And(valid, V::LtI(x.first, V::SubI(k.width, V::SetI(1))))
                       : V::And(V::And(p00, p11), V::And(p10, p01));
    Corners n;
    n.fx = x.fraction;
    n.fy = y.fraction;
    if (V::Bits(paired) == bits) {
      GatherPairs<kRepeat>(k.pixels, V::Keep(valid, V::AddI(row0, x.first)), &n.left0, &n.right0);
      GatherPairs<kRepeat>(k.pixels, V::Keep(valid, V::AddI(row1, x.first)), &n.left1, &n.right1);
    } else {
      n.left0 = Gather(k, p00, V::AddI(row0, x.first));
      n.right0 = Gather(k, p10, V::AddI(row0, x.second));
      n.left1 = Gather(k, p01, V::AddI(row1, x.first));
      n.right1 = Gather(k, p11, V::AddI(row1, x.second));
    }
    return n;
  }

  // Plain vectors are blended in the caller's loop, where its constants stay in registers; the
  // rest are called out.
  template <bool kRepeat>
  __attribute__((always_inline)) static void FetchSmooth(const Source& k, F sx, F sy, Pixel* dst) {
    Corners n;
    Periods periods = {V::SetI(0), V::SetI(0)};
    if (PlainCorners<kRepeat>(k, sx, sy, &periods, &n)) {
      return V::StoreI(dst, Blend(n.left0, n.right0, n.left1, n.right1, n.fx, n.fy));
    }
    FetchSmoothNear<kRepeat>(k, sx, sy, dst);
  }

  // Lanes near enough are blended here; the others are empty, or take the scalar rule one by one
  // when they may not be (positions about 2^20 or more from 0 that may still touch the source).
  template <bool kRepeat>
  __attribute__((noinline)) static void FetchSmoothNear(const Source& k, F sx, F sy, Pixel* dst) {
    uint32_t rest;
    M valid = NearLanes<kRepeat>(k, sx, sy, &rest);
    if (!kRepeat && k.edge_pairs && V::Bits(valid) != 0) {
      V::StoreI(dst, V::Keep(valid, BlendAtEdges(k, valid, sx, sy)));
    } else if (V::Bits(valid) != 0) {
      Corners n = CornersOf<kRepeat>(k, valid, sx, sy);
      V::StoreI(dst, V::Keep(valid, Blend(n.left0, n.right0, n.left1, n.right1, n.fx, n.fy)));
    } else {
      V::StoreEmpty(dst);
    }
    if (rest == 0) return;
    alignas(64) float xs[kLanes], ys[kLanes];
    V::StoreF(xs, sx);
    V::StoreF(ys, sy);
    for (; rest != 0; rest &= rest - 1) {
      int j = __builtin_ctz(rest);
      dst[j] = SmoothPixel(*k.frame, xs[j], ys[j]);
    }
  }

  // Without repeat, the lanes in `valid` (touching the source, each side at least two pixels):
  // a lane's first column i0 is -1 .. width - 1, and the pair of columns moved into the source,
  // c = i0 clamped to 0 .. width - 2, holds every neighbour inside. The neighbour outside weighs
  // nothing in the rule, so the neighbour inside takes its own weight at its place in the pair
  // and the other place none: the same integers. Rows likewise.
  static I BlendAtEdges(const Source& k, M valid, F sx, F sy) {
    I i0, j0, fx, fy;
    Split(sx, &i0, &fx);
    Split(sy, &j0, &fy);
    I one = V::SetI(kSmoothOne);
    I wx0, wx1, wy0, wy1;
    I column = MovedIn(i0, k.width, V::SubI(one, fx), fx, &wx0, &wx1);
    I row = MovedIn(j0, k.height, V::SubI(one, fy), fy, &wy0, &wy1);
    I at = V::Keep(valid, V::AddI(V::MulLo(row, k.stride), column));
    I left0, right0, left1, right1;
    if constexpr (HasPairs<V>::value) {
      BlocksByLoads<V>(k.pixels, k.pixels + k.row_stride, at, &left0, &right0, &left1, &right1);
    } else {
      GatherPairs<false>(k.pixels, at, &left0, &right0);
      GatherPairs<false>(k.pixels, V::AddI(at, k.stride), &left1, &right1);
    }
    I blended, p[3];
    WeightedSums(left0, right0, left1, right1, wx0, wx1, wy0, wy1, &blended, p);
    return Finished(blended, p);
  }

  // i0 (-1 .. n - 1) clamped to 0 .. n - 2, and the weights of the two pixels there from w0 and
  // w1, those of i0 and i0 + 1.
  static I MovedIn(I i0, I n, I w0, I w1, I* first, I* second) {
    I one = V::SetI(1), zero = V::SetI(0);
    I c = V::SubWhere(V::LtI(i0, zero), i0, V::SetI(-1));
    c = V::SubWhere(V::LtI(V::SubI(n, V::SetI(2)), c), c, one);
    M before = V::LtI(i0, c), after = V::LtI(c, i0);
    // before: (w1, 0); after: (0, w0); else (w0, w1).
    *first = V::Keep(V::LtI(i0, V::AddI(c, one)), V::SubWhere(before, w0, V::SubI(w0, w1)));
    *second = V::Keep(V::LtI(V::SubI(c, one), i0), V::SubWhere(after, w1, V::SubI(w1, w0)));
    return c;
  }

  // The filtered rule's last step with alpha = (total + 2^(shift - 1)) >> shift: the pixels,
  // empty where alpha is 0 or `keep` is false.
  static I Finish(M keep, I total, const I p[3], int shift) {
    I alpha = V::ShiftRightU(V::AddI(total, V::SetI(1 << (shift - 1))), shift);
    // A lane whose blend is 0 is emptied below; 1 keeps its division quiet.
    F sum = V::ToF(total);
    F scale = V::Div(V::Set(128.0f), V::IfThen(V::Eq(sum, V::Set(0.0f)), V::Set(1.0f), sum));
    return V::Keep(V::And(keep, V::LtI(V::SetI(0), alpha)), Coloured(alpha, scale, p));
  }

  // Alpha and the colours single(P) x scale, rounded and limited as the rule says.
  static I Coloured(I alpha, F scale, const I p[3]) {
    I out = V::ShiftLeft(alpha, 24);
    F half = V::Set(0.5f), top = V::Set(255.0f);
    for (int c = 0; c < 3; ++c) {
      I colour = V::Trunc(V::Min(V::Add(V::Mul(V::ToF(p[c]), scale), half), top));
      out = V::OrI(out, V::ShiftLeft(colour, 8 * c));
    }
    return out;
  }

  // A row of `count` pixels from `first` on, position(i, &sx, &sy) giving the source positions
  // of the vector at i. With repeat, `start` carries the periods of a row's first vector to the
  // next row's, which begins near it: where V has MinU (without it, rows measured faster from 0).
  // With kOneWay, each axis's positions only grow or only shrink along the row. With kAhead, for
  // positions long in the making (a turn's, in double; a perspective map's, through a division),
  // the nearest rows without repeat make the next vector's positions before moving this one's
  // pixels, so that the one overlaps the other; affine positions measured no faster so.
  template <bool kRepeat, bool kSmooth, bool kOneWay, bool kAhead, class Position>
  __attribute__((always_inline)) static void RowThrough(const Source& k, int32_t first,
                                                        int32_t count, Pixel* dst,
                                                        const Position& position,
                                                        Carried* start = nullptr) {
    if (kSmooth) return SmoothRow<kRepeat>(k, first, count, dst, position);
    // Sixteen lanes make rows too few vectors long for the runs to pay: they measured slower.
    if constexpr (kRepeat && kOneWay && HasMinU<V>::value && kLanes < 16) {
      if (start != nullptr && k.stepped_wrap && !k.spans) {
        return RepeatedRuns(k, first, count, dst, position, start);
      }
    }
    if constexpr (kAhead && !kRepeat) {
      F sx, sy;
      position(first, &sx, &sy);
      int32_t end = first + count;
      for (int32_t i = first; i < end; i += kLanes) {
        F nx = sx, ny = sy;
        if (i + kLanes < end) position(i + kLanes, &nx, &ny);
        Fetch(k, sx, sy, dst + (i - first));
        sx = nx;
        sy = ny;
      }
      return;
    }
    Periods periods = {V::SetI(0), V::SetI(0)};
    if (start != nullptr) periods = start->periods;
    for (int32_t i = first; i < first + count; i += kLanes) {
      F sx, sy;
      position(i, &sx, &sy);
      if (kRepeat) {
        FetchRepeated(k, sx, sy, &periods, dst + (i - first));
        if (start != nullptr && i == first) start->periods = periods;
      } else {
        Fetch(k, sx, sy, dst + (i - first));
      }
    }
  }

  // A repeated row whose positions go one way along it: every lane's floors lie between those of
  // any two vectors around it, so a run of vectors whose first and last lie within the current
  // periods needs neither residues nor tests in between (not even for NaN: with both ends finite,
  // no lane between is NaN). Runs end where the row before crossed a side; a vector that crosses
  // one takes its residues a period either way and moves the periods on to its last lane's.
  template <class Position>
  __attribute__((always_inline)) static void RepeatedRuns(const Source& k, int32_t first,
                                                          int32_t count, Pixel* dst,
                                                          const Position& position,
                                                          Carried* carried) {
    Periods periods = carried->periods;
    int32_t end = first + count, before = carried->crossings, next = 0, found = 0;
    int16_t crossing[kStripWidth / kLanes];
    bool runs = true;  // false from a run that failed to the next crossing
    for (int32_t i = first; i < end;) {
      while (next < before && first + carried->crossing[next] * kLanes < i) ++next;
      F sx, sy;
      position(i, &sx, &sy);
      I column = V::SubI(Floor(sx), periods.x), row = V::SubI(Floor(sy), periods.y);
      M within = Within(k, sx, sy, column, row);
      Pixel* out = dst + (i - first);
      if (V::Bits(within) == kAll) {
        FetchIndicesInline(k, within, V::AddI(V::MulLo(row, k.width), column), out);
        int32_t stop = next < before ? first + carried->crossing[next] * kLanes : end;
        i += kLanes;
        if (!runs || stop - i < kLanes) continue;
        F lx, ly;
        position(stop - kLanes, &lx, &ly);
        I last_column = V::SubI(Floor(lx), periods.x), last_row = V::SubI(Floor(ly), periods.y);
        if (V::Bits(Within(k, lx, ly, last_column, last_row)) != kAll) {
          runs = false;
          continue;
        }
        for (; i < stop; i += kLanes) {
          position(i, &sx, &sy);
          column = V::SubI(Floor(sx), periods.x);
          row = V::SubI(Floor(sy), periods.y);
          FetchIndicesInline(k, within, V::AddI(V::MulLo(row, k.width), column), dst + (i - first));
        }
        continue;
      }
      crossing[found++] = int16_t((i - first) / kLanes);
      runs = true;
      I tx = V::AddI(column, periods.x), ty = V::AddI(row, periods.y);
      column = Residue(column, k.width);
      row = Residue(row, k.height);
      within = Within(k, sx, sy, column, row);
      if (V::Bits(within) != kAll) {
        FetchNewPeriod(k, sx, sy, &periods, out);
      } else {
        FetchIndicesInline(k, within, V::AddI(V::MulLo(row, k.width), column), out);
        periods = {V::SetI(LastLane(V::SubI(tx, column))), V::SetI(LastLane(V::SubI(ty, row)))};
      }
      if (i == first) carried->periods = periods;
      i += kLanes;
    }
    carried->crossings = found;
    std::memcpy(carried->crossing, crossing, sizeof(int16_t) * size_t(found));
  }

  // (row + column) + constant, the order the rounding rules give, then re-centred; the constant
  // only when the frame is shifted.
  template <bool kShifted>
  static F Recentred(F row, const float* column, F constant, F centre) {
    F t = V::Add(row, V::Load(column));
    if (kShifted) t = V::Add(t, constant);
    return V::Add(t, centre);
  }

  template <RowKind kKind, bool kShifted, bool kRepeat, bool kSmooth>
  static void MatrixRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                        int32_t first, int32_t count, Pixel* dst) {
    if (kSmooth)
      return SmoothMatrixRows<kKind, kShifted, kRepeat>(f, 0, 1, &r, c, first, count, dst, 0);
    MatrixRowFrom<kKind, kShifted, kRepeat, false>(SourceInline(f), f, r, c, first, count, dst,
                                                   nullptr);
  }

  // Smooth rows y0 .. y1 - 1 (or the one row of `terms`), `stride` pixels apart in dst, with the
  // per-call constants made once: a short row spends a noticeable share of its time on them.
  template <RowKind kKind, bool kShifted, bool kRepeat>
  static void SmoothMatrixRows(const ResampleFrame& f, int32_t y0, int32_t y1,
                               const RowTerms* terms, const ColumnTerms& c, int32_t first,
                               int32_t count, Pixel* dst, size_t stride) {
    Source k = SourceOf(f);
    for (int32_t y = y0; y < y1; ++y, dst += stride) {
      RowTerms r = terms != nullptr ? *terms : RowTermsOf(f, y);
      MatrixRowFrom<kKind, kShifted, kRepeat, true>(k, f, r, c, first, count, dst, nullptr);
    }
  }

  template <RowKind kKind, bool kShifted, bool kRepeat, bool kSmooth>
  __attribute__((always_inline)) static void MatrixRowFrom(const Source& k, const ResampleFrame& f,
                                                           const RowTerms& r, const ColumnTerms& c,
                                                           int32_t first, int32_t count, Pixel* dst,
                                                           Carried* start) {
    F m2 = V::Set(f.m[2]), m5 = V::Set(f.m[5]), m8 = V::Set(f.m[8]);
    F ru = V::Set(r.u), rv = V::Set(r.v), rw = V::Set(r.w);
    F w0 = V::Set(f.w), zero_w = V::Set(0.001f), zero = V::Set(0.0f);
    auto position = [&](int32_t i, F* x, F* y) {
      F sx = Recentred<kShifted>(ru, c.u + i, m2, k.cx);
      F sy = Recentred<kShifted>(rv, c.v + i, m5, k.cy);
      if (kKind == RowKind::kConstantW) {
        sx = V::Div(sx, w0);
        sy = V::Div(sy, w0);
      } else if (kKind == RowKind::kProjective) {
        F w = V::Add(V::Add(rw, V::Load(c.w + i)), m8);
        w = V::IfThen(V::Eq(w, zero), zero_w, w);
        sx = V::Div(sx, w);
        sy = V::Div(sy, w);
      }
      *x = sx;
      *y = sy;
    };
    RowThrough<kRepeat, kSmooth, kKind != RowKind::kProjective, kKind == RowKind::kProjective>(
        k, first, count, dst, position, start);
  }

  // Nearest rows y0 .. y1 - 1, `stride` pixels apart in dst, with the per-call constants made
  // once: a row of a small picture is short, and each call's set-up shows.
  template <RowKind kKind, bool kShifted, bool kRepeat>
  static void MatrixRows(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                         int32_t first, int32_t count, Pixel* dst, size_t stride) {
    Source k = SourceInline(f);
    Carried start;
    start.periods = {V::SetI(0), V::SetI(0)};
    start.crossings = 0;
    int32_t y = y0;
    if constexpr (kRepeat && HasBlocks<V>::value && kKind != RowKind::kProjective) {
      int32_t down = RepeatedBlocksServe(f, &k);
      if (down == 2) {
        for (; y + 2 <= y1; y += 2, dst += 2 * stride) {
          RepeatedBlocks<kKind, kShifted, 2>(k, f, y, c, first, count, dst, stride, &start.periods);
        }
      } else if (down == 4) {
        for (; y + 4 <= y1; y += 4, dst += 4 * stride) {
          RepeatedBlocks<kKind, kShifted, 4>(k, f, y, c, first, count, dst, stride, &start.periods);
        }
      }
    }
    for (; y < y1; ++y, dst += stride) {
      MatrixRowFrom<kKind, kShifted, kRepeat, false>(k, f, RowTermsOf(f, y), c, first, count, dst,
                                                     HasMinU<V>::value ? &start : nullptr);
    }
  }

  // The row terms `u` and `v` of rows y .. y + kDown - 1 for every lane of a block: lane n r + q
  // takes row y + r's, n = kLanes / kDown.
  template <int32_t kDown, class T>
  __attribute__((always_inline)) static void BlockRowTerms(const ResampleFrame& f, int32_t y,
                                                           T RowTerms::*u, T RowTerms::*v, T* us,
                                                           T* vs) {
    constexpr int32_t n = kLanes / kDown;
    for (int r = 0; r < kDown; ++r) {
      RowTerms t = RowTermsOf(f, y + r);
      for (int q = 0; q < n; ++q) {
        us[n * r + q] = t.*u;
        vs[n * r + q] = t.*v;
      }
    }
  }

  // Rows y .. y + kDown - 1 with repeat, a vector n = kLanes / kDown columns of each: lane
  // n r + q is column first + i + q of row y + r. Under a steady map those positions lie within
  // a few pixels each way, so where their residues fall in one window of the source, the
  // window's rows are loaded whole and each lane takes its pixel by a permute; elsewhere the
  // lanes move their pixels one by one. `periods` as in FetchRepeated, from the blocks of the
  // rows before.
  template <RowKind kKind, bool kShifted, int32_t kDown>
  __attribute__((always_inline)) static void RepeatedBlocks(const Source& k, const ResampleFrame& f,
                                                            int32_t y, const ColumnTerms& c,
                                                            int32_t first, int32_t count,
                                                            Pixel* dst, size_t stride,
                                                            Periods* start) {
    constexpr int32_t n = kLanes / kDown;
    alignas(64) float us[kLanes], vs[kLanes];
    BlockRowTerms<kDown>(f, y, &RowTerms::u, &RowTerms::v, us, vs);
    F ru = V::Load(us), rv = V::Load(vs);
    F m2 = V::Set(f.m[2]), m5 = V::Set(f.m[5]), w0 = V::Set(f.w);
    int32_t right = f.source_width - kBlockColumns, bottom = f.source_height - WindowRows(kDown);
    Periods periods = *start;
    for (int32_t i = first; i < first + count; i += n) {
      F sx = V::Add(ru, V::template Tiled<n>(c.u + i));
      F sy = V::Add(rv, V::template Tiled<n>(c.v + i));
      if (kShifted) {
        sx = V::Add(sx, m2);
        sy = V::Add(sy, m5);
      }
      sx = V::Add(sx, k.cx);
      sy = V::Add(sy, k.cy);
      if (kKind == RowKind::kConstantW) {
        sx = V::Div(sx, w0);
        sy = V::Div(sy, w0);
      }
      Pixel* out = dst + (i - first);
      I column = Residue(V::SubI(Floor(sx), periods.x), k.width);
      I row = Residue(V::SubI(Floor(sy), periods.y), k.height);
      M within = Within(k, sx, sy, column, row);
      if (V::Bits(within) != kAll) {
        BlockNewPeriod<kDown>(k, sx, sy, &periods, out, stride);
      } else if (!FetchWindow<kDown>(k, column, row, out, stride, right, bottom)) {
        alignas(64) uint32_t lanes[kLanes];
        V::StoreI(reinterpret_cast<Pixel*>(lanes), V::AddI(V::MulLo(row, k.width), column));
        for (int r = 0; r < kDown; ++r) FetchPixels<n>(k.pixels, lanes + n * r, out + r * stride);
      }
      if (i == first) *start = periods;
    }
  }

  // A block of kDown rows whose lanes' columns and rows (inside the source) all lie in one
  // window of the source, whose first column is at most `right` and first row at most `bottom`:
  // the window's rows are loaded whole and each lane takes its pixel by a permute, stored as the
  // block's rows. False, with nothing written, where they do not.
  template <int32_t kDown>
  __attribute__((always_inline)) static bool FetchWindow(const Source& k, I column, I row,
                                                         Pixel* out, size_t stride, int32_t right,
                                                         int32_t bottom) {
    if constexpr (HasBlocks<V>::value) {
      constexpr int32_t kRows = WindowRows(kDown);
      I left = V::Permute(column, V::SetI(k.span_left)), top = V::Permute(row, V::SetI(k.span_top));
      I at = V::SubI(column, left), down = V::SubI(row, top);
      int32_t x0 = FirstLane(left), y0 = FirstLane(top);
      if (V::Bits(V::And(LtU(at, V::SetI(kBlockColumns)), LtU(down, V::SetI(kRows)))) != kAll ||
          x0 > right || y0 > bottom) {
        return false;
      }
      const Pixel* p = k.pixels + (int64_t(y0) * k.row_pixels + x0);
      size_t s = size_t(k.row_pixels);
      I index = V::AddI(V::ShiftLeft(down, 3), at);
      I pixels = V::Permute2(V::Rows(p, p + s), V::Rows(p + 2 * s, p + 3 * s), index);
      if (kRows > 4) {
        pixels = V::PermuteWhere(V::LtI(V::SetI(2 * kLanes - 1), index),
                                 V::Rows(p + 4 * s, p + 5 * s), index, pixels);
      }
      StoreBlock<kDown>(out, stride, pixels);
      return true;
    }
    return false;
  }

  // A block's vector as its kDown rows, `stride` pixels apart.
  template <int32_t kDown>
  __attribute__((always_inline)) static void StoreBlock(Pixel* out, size_t stride, I pixels) {
    if constexpr (HasBlocks<V>::value) {
      constexpr int32_t n = kLanes / kDown;
      V::template StorePart<n, 0>(out, pixels);
      V::template StorePart<n, 1>(out + stride, pixels);
      if constexpr (kDown == 4) {
        V::template StorePart<n, 2>(out + 2 * stride, pixels);
        V::template StorePart<n, 3>(out + 3 * stride, pixels);
      }
    }
  }

  // Rows y .. y + 3 of a turn without repeat, a vector four columns of the four rows as in
  // RepeatedBlocks: lane 4r + q is column first + i + q of row y + r. A turn's block reads within
  // a window of the source at every angle; blocks across an edge of the source move their pixels
  // one by one. The next block's positions are made before this one's pixels are moved.
  __attribute__((always_inline)) static void TurnBlocks(const Source& k, const ResampleFrame& f,
                                                        int32_t y, const ColumnTerms& c,
                                                        int32_t first, int32_t count, Pixel* dst,
                                                        size_t stride) {
    alignas(64) double us[kLanes], vs[kLanes];
    BlockRowTerms<4>(f, y, &RowTerms::turn_u, &RowTerms::turn_v, us, vs);
    int32_t right = f.source_width - kBlockColumns, bottom = f.source_height - WindowRows(4);
    auto position = [&](int32_t i, F* x, F* y) {
      *x = V::Add(V::NarrowAddQuads(c.turn_u + i, us), k.cx);
      *y = V::Add(V::NarrowAddQuads(c.turn_v + i, vs), k.cy);
    };
    F sx, sy;
    position(first, &sx, &sy);
    int32_t end = first + count;
    for (int32_t i = first; i < end; i += 4) {
      F nx = sx, ny = sy;
      if (i + 4 < end) position(i + 4, &nx, &ny);
      Pixel* out = dst + (i - first);
      I column = V::FloorI(sx), row = V::FloorI(sy);
      M in = V::And(V::LtU(column, k.width), V::LtU(row, k.height));
      uint32_t bits = V::Bits(in);
      if (bits == 0) {
        StoreBlock<4>(out, stride, V::SetI(0));
      } else if (bits != kAll || !FetchWindow<4>(k, column, row, out, stride, right, bottom)) {
        alignas(64) uint32_t lanes[kLanes];
        V::StoreIndex(lanes, in, V::AddI(V::MulLo(row, k.width), column));
        for (int r = 0; r < 4; ++r) {
          FetchPixels<4>(k.pixels, lanes + 4 * r, out + r * stride);
          if (bits != kAll) ClearPixels(~bits >> (4 * r) & 0xFu, out + r * stride);
        }
      }
      sx = nx;
      sy = ny;
    }
  }

  // A block more than a period from `periods`: the full wrap, out of line, as they are few.
  template <int32_t kDown>
  __attribute__((noinline)) static void BlockNewPeriod(const Source& k, F sx, F sy,
                                                       Periods* periods, Pixel* dst,
                                                       size_t stride) {
    constexpr int32_t n = kLanes / kDown;
    alignas(64) Pixel lanes[kLanes];
    FetchWrapped(k, sx, sy, periods, lanes);
    for (int r = 0; r < kDown; ++r) std::memcpy(dst + r * stride, lanes + n * r, n * sizeof(Pixel));
  }

  // A smooth row, each vector's neighbours fetched while the one before is blended.
  template <bool kRepeat, class Position>
  __attribute__((always_inline)) static void SmoothRow(const Source& k, int32_t first,
                                                       int32_t count, Pixel* dst,
                                                       const Position& position) {
    F sx, sy;
    position(first, &sx, &sy);
    Corners n{};
    Periods periods = {V::SetI(0), V::SetI(0)};
    bool inside = PlainCorners<kRepeat>(k, sx, sy, &periods, &n);
    for (int32_t i = first; i < first + count; i += kLanes) {
      F nx = sx, ny = sy;
      bool next_inside = false;
      Corners next = n;
      if (i + kLanes < first + count) {
        position(i + kLanes, &nx, &ny);
        next_inside = PlainCorners<kRepeat>(k, nx, ny, &periods, &next);
      }
      Pixel* out = dst + (i - first);
      if (inside && BlendApart<V>::value) {
        V::StoreI(out, BlendCalled(n.left0, n.right0, n.left1, n.right1, n.fx, n.fy));
      } else if (inside) {
        V::StoreI(out, Blend(n.left0, n.right0, n.left1, n.right1, n.fx, n.fy));
      } else if (!kRepeat && V::Bits(Touching(k, sx, sy)) == 0) {
        V::StoreEmpty(out);
      } else {
        FetchSmoothNear<kRepeat>(k, sx, sy, out);
      }
      sx = nx;
      sy = ny;
      inside = next_inside;
      n = next;
    }
  }

  // --- Filtered sampling, the rule of filter.h for every lane.

  // The levels' constants, made when a row first reads a level.
  struct Levels {
    const ResampleFrame* frame;
    uint32_t made;
    Source level[kMaxLevels + 1];

    const Source& Of(int32_t l) {
      if (!(made >> l & 1u)) {
        level[l] = SourceOfImage(frame->levels->level[l], *frame);
        made |= 1u << l;
      }
      return level[l];
    }
  };

  // The footprint of every lane (filter.h): the long side (lx, ly), the taps n and the level;
  // `two` holds where n is 2.
  struct Footprints {
    F lx, ly;
    I taps, level;
    M two;
  };

  // The source steps of one destination column (ax, ay) and one row (bx, by), before the rule
  // multiplies them by 1 / w.
  struct Steps {
    F ax, ay, bx, by;
  };

  // What a row's vectors share where m6 is a zero and the row's ends are finite (`steady`, from
  // RowEnds): w, 1 / w, and the column step (m0, m3) with its squared length, before and after
  // the factor r. Every position of such a row is finite, and m0 - sx m6 is then m0 but for the
  // sign of a zero, which moves no pixel: squares and the determinant's square ignore it, and a
  // long side of zeros leaves the taps at the centre, where ±0 split alike. `inside`: both ends,
  // and so every position of the row, lie in the source, and no vector is beyond it.
  struct RowEnds;

  struct RowSteady {
    bool steady, inside;
    F w, r, ax, ay, p, w2, rax, ray, rp;
  };

  static RowSteady RowSteadyOf(const ResampleFrame& f, const RowEnds* e) {
    RowSteady st{};
    st.steady = e != nullptr;
    st.inside = false;
    if (!st.steady) return st;
    auto in = [](const float s[2], float far_edge) {
      return s[0] >= 0.0f && s[1] >= 0.0f && s[0] < far_edge && s[1] < far_edge;
    };
    st.inside = in(e->sx, f.fw) && in(e->sy, f.fh);
    float r = 1.0f / e->w, rax = f.m[0] * r, ray = f.m[3] * r;
    st.w = V::Set(e->w);
    st.r = V::Set(r);
    st.ax = V::Set(f.m[0]);
    st.ay = V::Set(f.m[3]);
    st.p = V::Set(f.m[0] * f.m[0] + f.m[3] * f.m[3]);
    st.w2 = V::Set(e->w2);
    st.rax = V::Set(rax);
    st.ray = V::Set(ray);
    st.rp = V::Set(rax * rax + ray * ray);
    return st;
  }

  static Steps StepsOf(const ResampleFrame& f, const RowSteady& st, F sx, F sy) {
    const float* m = f.m;
    F m6 = V::Set(m[6]), m7 = V::Set(m[7]);
    Steps s;
    if (st.steady) {
      s.ax = st.ax;
      s.ay = st.ay;
    } else {
      s.ax = V::Sub(V::Set(m[0]), V::Mul(sx, m6));
      s.ay = V::Sub(V::Set(m[3]), V::Mul(sy, m6));
    }
    s.bx = V::Sub(V::Set(m[1]), V::Mul(sx, m7));
    s.by = V::Sub(V::Set(m[4]), V::Mul(sy, m7));
    return s;
  }

  // The squared lengths of the steps, times w^2 (p for the column's, q for the row's), and w^2.
  struct Lengths {
    F p, q, w2;
  };

  static Lengths LengthsOf(const Steps& s, const RowSteady& st, F w) {
    F q = V::Add(V::Mul(s.bx, s.bx), V::Mul(s.by, s.by));
    if (st.steady) return {st.p, q, st.w2};
    return {V::Add(V::Mul(s.ax, s.ax), V::Mul(s.ay, s.ay)), q, V::Mul(w, w)};
  }

  // True when every lane's footprint is provably at most one source pixel long, so that every
  // lane takes the smooth sample: without a division, each side's squared length against w^2,
  // with a margin far wider than the rule's roundings. With w^2 within 2^-100 .. 2^100 nothing
  // overflows and underflow moves nothing that matters; NaN fails.
  static bool AllShort(const Lengths& n) {
    F bound = V::Mul(n.w2, V::Set(1.0f - 1.0f / 1024));
    M sane = V::And(V::Gt(n.w2, V::Set(0x1p-100f)), V::Lt(n.w2, V::Set(0x1p100f)));
    return V::Bits(V::And(sane, V::And(V::Lt(n.p, bound), V::Lt(n.q, bound)))) == kAll;
  }

  // The two end columns of a row's run first .. first + count - 1, where m6 is a zero: w is then
  // the row's own, so is the column step (m0, m3) wherever the position is finite, and along the
  // row sx, sy, and with them the row step's coordinates, move one way, each rounded step keeping
  // the order. Finite at both ends, every position is, and lies between the ends'; each squared
  // coordinate of the row step is at most the larger of its ends', and their rounded sum, q, at
  // most the sum of those. False where m6 is not a zero or an end is not finite.
  struct RowEnds {
    float w, w2, p, q;
    float sx[2], sy[2];
  };

  static bool RowEndsOf(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                        int32_t first, int32_t count, RowEnds* e) {
    const float* m = f.m;
    if (!(m[6] == 0.0f)) return false;
    float w = (r.w + c.w[first]) + m[8];
    w = w == 0.0f ? 0.001f : w;
    float bx[2], by[2], ax = 0, ay = 0;
    for (int j = 0; j < 2; ++j) {
      int32_t i = j == 0 ? first : first + count - 1;
      float sx = (((r.u + c.u[i]) + m[2]) + f.source_cx) / w;
      float sy = (((r.v + c.v[i]) + m[5]) + f.source_cy) / w;
      if (!IsFinite(sx) || !IsFinite(sy)) return false;
      e->sx[j] = sx;
      e->sy[j] = sy;
      ax = m[0] - sx * m[6];
      ay = m[3] - sy * m[6];
      bx[j] = m[1] - sx * m[7];
      by[j] = m[4] - sy * m[7];
    }
    float x0 = bx[0] * bx[0], x1 = bx[1] * bx[1], y0 = by[0] * by[0], y1 = by[1] * by[1];
    e->w = w;
    e->w2 = w * w;
    e->p = ax * ax + ay * ay;
    e->q = (x0 > x1 ? x0 : x1) + (y0 > y1 ? y0 : y1);
    return true;
  }

  // AllShort for every vector of the run at once, from its ends.
  static bool ShortRow(const RowEnds& e) {
    float bound = e.w2 * (1.0f - 1.0f / 1024);
    return e.w2 > 0x1p-100f && e.w2 < 0x1p100f && e.p < bound && e.q < bound;
  }

  // AllBeyond for every vector of the run at once, from its ends: both beyond one edge, the
  // nearer end's distance against the longest footprint the run can have. Every lane's own test
  // in AllBeyond compares a distance no shorter with a reach no longer.
  static bool BeyondRow(const ResampleFrame& f, const RowEnds& e) {
    float longest = e.p > e.q ? e.p : e.q;
    if (!(e.w2 > 0x1p-40f && e.w2 < 0x1p40f && longest < 0x1p60f)) return false;
    float reach = 16.0f * (longest > e.w2 ? longest : e.w2);
    auto beyond = [&](const float s[2], float far_edge) {
      for (int j = 0; j < 2; ++j) {
        if (!(s[j] < 0x1p40f && s[j] > -0x1p40f)) return false;
      }
      float out;
      if (s[0] < 0.0f && s[1] < 0.0f) {
        out = -(s[0] > s[1] ? s[0] : s[1]);
      } else if (s[0] >= 0.0f && s[1] >= 0.0f) {
        out = (s[0] < s[1] ? s[0] : s[1]) - far_edge;
      } else {
        return false;
      }
      return out > 0.0f && (out * out) * e.w2 > reach;
    };
    return beyond(e.sx, f.fw) || beyond(e.sy, f.fh);
  }

  // Without repeat: true when no tap of any lane can touch any level, nor a smooth sample the
  // source, so that every pixel is empty. A lane's level l has 2^l <= sqrt(2 max(L, 1)) (L the
  // long side's squared length, within rounding of max(p, q) / w^2); level l, read in the source's
  // units, is touched from 2^l / 2 before the near edges to 1.5 x 2^l beyond the far ones, and
  // the taps lie within 1/4 sqrt(L) of the position. A position 4 sqrt(max(L, 1)) beyond an edge
  // is thus out of reach with room to spare. Within the ranges tested nothing overflows.
  static bool AllBeyond(const ResampleFrame& f, const Lengths& n, F sx, F sy) {
    F zero = V::Set(0.0f), big = V::Set(0x1p40f), small = V::Set(-0x1p40f);
    // A position in the source is beyond nothing: most vectors of a ground stop here.
    M in = V::And(V::Ge(V::Min(sx, sy), zero),
                  V::And(V::Lt(sx, V::Set(f.fw)), V::Lt(sy, V::Set(f.fh))));
    if (V::Bits(in) != 0) return false;
    F longest = V::IfThen(V::Gt(n.p, n.q), n.p, n.q);
    M sane = V::And(V::And(V::Gt(n.w2, V::Set(0x1p-40f)), V::Lt(n.w2, V::Set(0x1p40f))),
                    V::Lt(longest, V::Set(0x1p60f)));
    sane = V::And(sane, V::And(V::And(V::Lt(sx, big), V::Gt(sx, small)),
                               V::And(V::Lt(sy, big), V::Gt(sy, small))));
    F reach = V::Mul(V::Set(16.0f), V::IfThen(V::Gt(longest, n.w2), longest, n.w2));
    auto beyond = [&](F s, float far_edge) {
      F out = V::IfThen(V::Lt(s, zero), V::Sub(zero, s), V::Sub(s, V::Set(far_edge)));
      return V::And(V::Gt(out, zero), V::Gt(V::Mul(V::Mul(out, out), n.w2), reach));
    };
    uint32_t gone = V::Bits(beyond(sx, f.fw)) | V::Bits(beyond(sy, f.fh));
    return (V::Bits(sane) & gone) == kAll;
  }

  static Footprints FootprintsOf(const Steps& s, const RowSteady& st, F w, int32_t last) {
    F r, ax, ay, p;
    if (st.steady) {
      r = st.r;
      ax = st.rax;
      ay = st.ray;
      p = st.rp;
    } else {
      r = V::Div(V::Set(1.0f), w);
      ax = V::Mul(s.ax, r);
      ay = V::Mul(s.ay, r);
      p = V::Add(V::Mul(ax, ax), V::Mul(ay, ay));
    }
    F bx = V::Mul(s.bx, r), by = V::Mul(s.by, r);
    F q = V::Add(V::Mul(bx, bx), V::Mul(by, by));
    M across = V::Ge(p, q);
    F longest = V::IfThen(across, p, q);
    F det = V::Sub(V::Mul(ax, by), V::Mul(bx, ay));
    F shortest = V::Div(V::Mul(det, det), longest);
    F spread = V::Mul(longest, V::Set(kSpread));
    F d = V::IfThen(V::Gt(shortest, spread), shortest, spread);
    F one = V::Set(1.0f), zero = V::Set(0.0f);
    d = V::IfThen(V::Eq(d, d), d, V::Set(FloatOf(0x7F800000u)));
    d = V::IfThen(V::Lt(d, one), one, d);
    M two = V::Gt(longest, V::Mul(V::Set(4.0f), d));
    Footprints fp;
    fp.lx = V::IfThen(two, V::IfThen(across, ax, bx), zero);
    fp.ly = V::IfThen(two, V::IfThen(across, ay, by), zero);
    fp.taps = V::AddI(V::SetI(1), V::Keep(two, V::SetI(1)));
    fp.two = two;
    I level = V::ShiftRightU(
        V::AddI(V::SubI(V::AsInt(d), V::SetI(int32_t(kOneBits))), V::SetI(1 << (kLevelShift - 1))),
        kLevelShift);
    I beyond = V::SubI(level, V::SetI(last));
    fp.level = V::SubWhere(V::LtI(V::SetI(0), beyond), level, beyond);
    return fp;
  }

  // (s - floor(s)) + floor(s) mod n as a single, for |s| < 2^22.
  static F IntoSource(F s, I n, F inv_n, I mask, bool power_of_two) {
    I t = Floor(s);
    I r = power_of_two ? V::AndI(t, mask) : WrapInteger(t, n, inv_n);
    return V::Add(V::ToF(r), V::Sub(s, V::ToF(t)));
  }

  // The footprints' centres: the positions, with repeat brought into the source. The lanes
  // within reach of the registers' wrap; the others take the scalar rule.
  template <bool kRepeat>
  static uint32_t Centres(const Source& k0, F sx, F sy, F* cx, F* cy) {
    *cx = sx;
    *cy = sy;
    if (!kRepeat) return kAll;
    F near = V::Set(kNearWrap), far = V::Set(-kNearWrap);
    M in = V::And(V::And(V::Lt(sx, near), V::Ge(sx, far)), V::And(V::Lt(sy, near), V::Ge(sy, far)));
    *cx = IntoSource(sx, k0.width, k0.inv_width, k0.width_mask, k0.powers_of_two);
    *cy = IntoSource(sy, k0.height, k0.inv_height, k0.height_mask, k0.powers_of_two);
    return V::Bits(in);
  }

  // A tap's position on level l: (centre + long side x at) x 2^-l, where x 1 changes nothing.
  static void TapOn(int32_t l, F scale, F cx, F cy, const Footprints& fp, F at, F* qx, F* qy) {
    *qx = V::Add(cx, V::Mul(fp.lx, at));
    *qy = V::Add(cy, V::Mul(fp.ly, at));
    if (l != 0) {
      *qx = V::Mul(*qx, scale);
      *qy = V::Mul(*qy, scale);
    }
  }

  // What a vector needs before its taps: the positions and, unless every footprint is short,
  // the footprints and the lanes that filter (the others are smooth).
  struct Plan {
    F sx, sy, w;
    Footprints fp;
    M filtering;
    uint32_t filtered;
    bool empty;  // every pixel
  };

  // Written in place: the plan is most of what a vector carries to its blend.
  template <bool kRepeat>
  static void PlanOf(const ResampleFrame& f, const RowSteady& st, F sx, F sy, F w, Plan* plan) {
    plan->sx = sx;
    plan->sy = sy;
    plan->w = w;
    plan->filtered = 0;
    plan->empty = false;
    Steps steps = StepsOf(f, st, sx, sy);
    Lengths lengths = LengthsOf(steps, st, w);
    if (AllShort(lengths)) return;
    if (!kRepeat && !st.inside && AllBeyond(f, lengths, sx, sy)) {
      plan->empty = true;
      return;
    }
    F zero = V::Set(0.0f);
    M finite = V::And(V::Eq(V::Mul(sx, zero), zero), V::Eq(V::Mul(sy, zero), zero));
    Footprints& fp = plan->fp;
    fp = FootprintsOf(steps, st, w, f.levels->count);
    // Lanes with more than one tap or past level 0 filter.
    plan->filtering =
        V::And(finite, V::LtI(V::SetI(0), V::AddI(fp.level, V::SubI(fp.taps, V::SetI(1)))));
    plan->filtered = V::Bits(plan->filtering);
  }

  template <bool kRepeat>
  static void FilterPixels(const Source& k0, Levels& levels, const Plan& plan, Pixel* dst) {
    if (plan.empty) return V::StoreEmpty(dst);
    const ResampleFrame& f = *k0.frame;
    F sx = plan.sx, sy = plan.sy, w = plan.w;
    uint32_t filtered = plan.filtered;
    if (filtered == 0) return FetchSmooth<kRepeat>(k0, sx, sy, dst);
    const Footprints& fp = plan.fp;
    M filtering = plan.filtering;
    alignas(64) Pixel smooth[kLanes];
    if (filtered != kAll) FetchSmooth<kRepeat>(k0, sx, sy, smooth);

    F cx, cy;
    uint32_t scalar = filtered & ~Centres<kRepeat>(k0, sx, sy, &cx, &cy);
    // The taps any lane needs; then each level some lane reads, lowest lane first.
    uint32_t twos = V::Bits(V::And(filtering, fp.two));
    int32_t most = twos ? 2 : 1;
    // Every lane takes as many taps as the most: each tap lies at the same k in every lane.
    bool uniform = (twos ? twos : filtered) == filtered;
    alignas(64) int32_t level[kLanes];
    V::StoreI(reinterpret_cast<Pixel*>(level), fp.level);
    // 0.5 / n, exactly.
    F half_over_n = V::IfThen(fp.two, V::Set(0.25f), V::Set(0.5f));
    I total = V::SetI(0), colour[3] = {total, total, total};
    uint32_t touched = 0;  // lanes some tap reached
    for (uint32_t pending = filtered; pending != 0;) {
      int32_t l = level[__builtin_ctz(pending)];
      M on = V::And(filtering,
                    V::And(V::LtI(V::SetI(l - 1), fp.level), V::LtI(fp.level, V::SetI(l + 1))));
      pending &= ~V::Bits(on);
      const Source& k = levels.Of(l);
      const LevelImage& image = f.levels->level[l];
      // On levels under 2^20 a side, the span where a tap touches the level without repeat lies
      // within the registers' range: that one test does.
      bool small = image.width < int32_t(kSmoothNear) && image.height < int32_t(kSmoothNear);
      F before = V::Set(-0.5f);
      F scale = V::Set(LevelScale(l));
      for (int32_t i = 0; i < most; ++i) {
        M active = uniform ? on : V::And(on, V::LtI(V::SetI(i), fp.taps));
        uint32_t bits = V::Bits(active);
        if (bits == 0) continue;
        // k = (2i + 1 - n) x (0.5 / n), exact either way.
        F at = uniform ? V::Set(float(2 * i + 1 - most) * (0.5f / float(most)))
                       : V::Mul(V::ToF(V::SubI(V::SetI(2 * i + 1), fp.taps)), half_over_n);
        F qx, qy;
        TapOn(l, scale, cx, cy, fp, at, &qx, &qy);
        M valid = active;
        bool inside = bits == kAll && AllInside(k, qx, qy);
        if (!inside) {
          if (kRepeat || !small) {
            uint32_t far;
            valid = V::And(active, NearLanes<kRepeat>(k, qx, qy, &far));
            scalar |= far & bits;
          } else {
            valid = V::And(active, V::And(V::And(V::Ge(qx, before), V::Lt(qx, k.fw_outer)),
                                          V::And(V::Ge(qy, before), V::Lt(qy, k.fh_outer))));
          }
        }
        uint32_t valid_bits = V::Bits(valid);
        if (valid_bits == 0) continue;
        touched |= valid_bits;
        bool all = valid_bits == kAll;
        Corners n = inside ? CornersInside(k, qx, qy) : CornersOf<kRepeat>(k, valid, qx, qy);
        I a, p[3];
        Sums(n.left0, n.right0, n.left1, n.right1, n.fx, n.fy, &a, p);
        a = V::ShiftRightU(a, kTapShift);
        for (int c = 0; c < 3; ++c) p[c] = V::ShiftRightU(p[c], kTapShift);
        if (!all) {
          a = V::Keep(valid, a);
          for (int c = 0; c < 3; ++c) p[c] = V::Keep(valid, p[c]);
        }
        total = V::AddI(total, a);
        for (int c = 0; c < 3; ++c) colour[c] = V::AddI(colour[c], p[c]);
      }
    }
    // Scaled by the most taps / n, every lane's shift is that of the most taps: the same alpha,
    // and the same colours, as powers of two leave every rounding where it was.
    if (touched == 0) {
      V::StoreEmpty(dst);
    } else {
      I scale = V::SubI(V::SetI(2), V::Keep(fp.two, V::SetI(1)));
      for (int c = 0; c < 3; ++c) colour[c] = V::MulLo(colour[c], scale);
      constexpr int kShift = kSmoothAlphaShift - kTapShift + kMaxTapsLog2;
      V::StoreI(dst, Finish(filtering, V::MulLo(total, scale), colour, kShift));
    }
    for (uint32_t rest = ~filtered & kAll; rest != 0; rest &= rest - 1) {
      int j = __builtin_ctz(rest);
      dst[j] = smooth[j];
    }
    if (scalar == 0) return;
    alignas(64) float xs[kLanes], ys[kLanes], ws[kLanes];
    V::StoreF(xs, sx);
    V::StoreF(ys, sy);
    V::StoreF(ws, w);
    for (; scalar != 0; scalar &= scalar - 1) {
      int j = __builtin_ctz(scalar);
      dst[j] = FilteredPixel(f, xs[j], ys[j], ws[j]);
    }
  }

  template <bool kRepeat>
  static void FilterRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                        int32_t first, int32_t count, Pixel* dst, const RowEnds* e) {
    Source k = SourceOf(f);
    RowSteady st = RowSteadyOf(f, e);
    Levels levels;
    levels.frame = &f;
    levels.made = 0;
    F m2 = V::Set(f.m[2]), m5 = V::Set(f.m[5]), m8 = V::Set(f.m[8]);
    F ru = V::Set(r.u), rv = V::Set(r.v), rw = V::Set(r.w);
    F zero_w = V::Set(0.001f), zero = V::Set(0.0f);
    // Each vector's plan, and the neighbours of the plain ones, are had before the one before is
    // blended: the reads wait less. Each in one place: the inliner then takes in both.
    Ahead ahead[2];
    int now = 0;
    for (int32_t i = first; i <= first + count; i += kLanes, now ^= 1) {
      if (i < first + count) {
        F w = st.w;
        if (!st.steady) {
          w = V::Add(V::Add(rw, V::Load(c.w + i)), m8);
          w = V::IfThen(V::Eq(w, zero), zero_w, w);
        }
        F sx = V::Div(Recentred<true>(ru, c.u + i, m2, k.cx), w);
        F sy = V::Div(Recentred<true>(rv, c.v + i, m5, k.cy), w);
        PlanOf<kRepeat>(f, st, sx, sy, w, &ahead[now].plan);
        FetchAhead<kRepeat>(k, levels, &ahead[now]);
      }
      if (i > first) BlendAhead<kRepeat>(k, levels, ahead[now ^ 1], dst + (i - kLanes - first));
    }
  }

  // A vector's plan and, for the plain ones, every tap's neighbours: all lanes smooth and wholly
  // inside, or all filtering on one level with one count of taps, every tap wholly inside.
  struct Ahead {
    Plan plan;
    bool smooth;
    int32_t taps;  // taps whose neighbours are in `corners`; 0 for the vectors that are not plain
    Corners corners[1 << kMaxTapsLog2];
  };

  // The neighbours for the plan in a->plan.
  template <bool kRepeat>
  static void FetchAhead(const Source& k0, Levels& levels, Ahead* a) {
    const Plan& plan = a->plan;
    a->smooth = false;
    a->taps = 0;
    F sx = plan.sx, sy = plan.sy;
    if (plan.filtered == 0) {
      if (!AllInside(k0, sx, sy)) return;
      a->smooth = true;
      a->taps = 1;
      a->corners[0] = CornersInside(k0, sx, sy);
      return;
    }
    if (plan.filtered != kAll) return;
    const Footprints& fp = plan.fp;
    uint32_t twos = V::Bits(fp.two);
    if (twos != 0 && twos != kAll) return;
    int32_t n = twos ? 2 : 1;
    alignas(64) int32_t level[kLanes];
    V::StoreI(reinterpret_cast<Pixel*>(level), fp.level);
    int32_t l = level[0];
    I same = V::SetI(l);
    if (V::Bits(V::And(V::LtI(V::SubI(same, V::SetI(1)), fp.level),
                       V::LtI(fp.level, V::AddI(same, V::SetI(1))))) != kAll) {
      return;
    }
    F cx, cy;
    if (Centres<kRepeat>(k0, sx, sy, &cx, &cy) != kAll) return;
    const Source& k = levels.Of(l);
    F scale = V::Set(LevelScale(l));
    for (int32_t i = 0; i < n; ++i) {
      F qx, qy;
      TapOn(l, scale, cx, cy, fp, V::Set(float(2 * i + 1 - n) * (0.5f / float(n))), &qx, &qy);
      if (!AllInside(k, qx, qy)) return;
      a->corners[i] = CornersInside(k, qx, qy);
    }
    a->taps = n;
  }

  // The pixels of a vector FetchAhead saw: FilterPixels' blends for the plain ones.
  template <bool kRepeat>
  static void BlendAhead(const Source& k0, Levels& levels, const Ahead& a, Pixel* dst) {
    if (a.taps == 0) return FilterPixels<kRepeat>(k0, levels, a.plan, dst);
    const Corners* n = a.corners;
    if (a.smooth)
      return V::StoreI(dst, Blend(n->left0, n->right0, n->left1, n->right1, n->fx, n->fy));
    I total = V::SetI(0), colour[3] = {total, total, total};
    for (int32_t t = 0; t < a.taps; ++t, ++n) {
      I sum, p[3];
      Sums(n->left0, n->right0, n->left1, n->right1, n->fx, n->fy, &sum, p);
      total = V::AddI(total, V::ShiftRightU(sum, kTapShift));
      for (int c = 0; c < 3; ++c) colour[c] = V::AddI(colour[c], V::ShiftRightU(p[c], kTapShift));
    }
    // As in FilterPixels: scaled to the shift of the most taps.
    int up = kMaxTapsLog2 - TapsLog2(a.taps);
    if (up != 0) {
      total = V::ShiftLeft(total, up);
      for (int c = 0; c < 3; ++c) colour[c] = V::ShiftLeft(colour[c], up);
    }
    // The most any total can be, where every neighbour of every tap is opaque: alpha 255, and
    // the division the same in every lane, done once.
    constexpr int32_t kOpaque = (255 << (2 * kSmoothShift - kTapShift)) << kMaxTapsLog2;
    if (V::Bits(V::LtI(total, V::SetI(kOpaque))) == 0) {
      return V::StoreI(dst, Coloured(V::SetI(255), V::Set(128.0f / float(kOpaque)), colour));
    }
    constexpr int kShift = kSmoothAlphaShift - kTapShift + kMaxTapsLog2;
    F zero = V::Set(0.0f);
    V::StoreI(dst, Finish(V::Eq(zero, zero), total, colour, kShift));
  }

  // w is exactly 1 and a division by 1 changes nothing, NaN included.
  template <bool kRepeat, bool kSmooth>
  static void TurnRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                      int32_t first, int32_t count, Pixel* dst) {
    if (kSmooth) return SmoothTurnRows<kRepeat>(f, 0, 1, &r, c, first, count, dst, 0);
    TurnRowFrom<kRepeat, false>(SourceInline(f), r, c, first, count, dst, nullptr);
  }

  // SmoothMatrixRows for the turn.
  template <bool kRepeat>
  static void SmoothTurnRows(const ResampleFrame& f, int32_t y0, int32_t y1, const RowTerms* terms,
                             const ColumnTerms& c, int32_t first, int32_t count, Pixel* dst,
                             size_t stride) {
    Source k = SourceOf(f);
    for (int32_t y = y0; y < y1; ++y, dst += stride) {
      RowTerms r = terms != nullptr ? *terms : RowTermsOf(f, y);
      TurnRowFrom<kRepeat, true>(k, r, c, first, count, dst, nullptr);
    }
  }

  template <bool kRepeat, bool kSmooth>
  __attribute__((always_inline)) static void TurnRowFrom(const Source& k, const RowTerms& r,
                                                         const ColumnTerms& c, int32_t first,
                                                         int32_t count, Pixel* dst,
                                                         Carried* start) {
    auto position = [&](int32_t i, F* x, F* y) {
      *x = V::Add(V::NarrowAdd(c.turn_u + i, r.turn_u), k.cx);
      *y = V::Add(V::NarrowAdd(c.turn_v + i, r.turn_v), k.cy);
    };
    RowThrough<kRepeat, kSmooth, true, true>(k, first, count, dst, position, start);
  }

  // MatrixRows for the turn.
  template <bool kRepeat>
  static void TurnRows(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                       int32_t first, int32_t count, Pixel* dst, size_t stride) {
    Source k = SourceInline(f);
    Carried start;
    start.periods = {V::SetI(0), V::SetI(0)};
    start.crossings = 0;
    int32_t y = y0;
    // Where the rows loaded by spans do not serve, and no prefetch is asked for, blocks of four
    // rows.
    if constexpr (!kRepeat && HasBlocks<V>::value) {
      Source b = k;
      if (!k.spans && k.ahead == 0 && BlocksServe(f, &b)) {
        for (; y + 4 <= y1; y += 4, dst += 4 * stride) {
          TurnBlocks(b, f, y, c, first, count, dst, stride);
        }
      }
    }
    for (; y < y1; ++y, dst += stride) {
      TurnRowFrom<kRepeat, false>(k, RowTermsOf(f, y), c, first, count, dst,
                                  HasMinU<V>::value ? &start : nullptr);
    }
  }

  // Rows y0 .. y1 - 1 of any kind, nearest or smooth, the per-call constants made once.
  template <bool kRepeat, bool kSmooth>
  static void Rows(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                   int32_t first, int32_t count, Pixel* dst, size_t stride) {
    switch (f.kind) {
      case RowKind::kAffine:
        return MatrixRowsOf<RowKind::kAffine, kRepeat, kSmooth>(f, y0, y1, c, first, count, dst,
                                                                stride);
      case RowKind::kConstantW:
        return MatrixRowsOf<RowKind::kConstantW, kRepeat, kSmooth>(f, y0, y1, c, first, count, dst,
                                                                   stride);
      case RowKind::kProjective:
        return MatrixRowsOf<RowKind::kProjective, kRepeat, kSmooth>(f, y0, y1, c, first, count, dst,
                                                                    stride);
      case RowKind::kTurn:
        if constexpr (kSmooth) {
          return SmoothTurnRows<kRepeat>(f, y0, y1, nullptr, c, first, count, dst, stride);
        } else {
          return TurnRows<kRepeat>(f, y0, y1, c, first, count, dst, stride);
        }
    }
  }

  template <RowKind kKind, bool kRepeat, bool kSmooth>
  static void MatrixRowsOf(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                           int32_t first, int32_t count, Pixel* dst, size_t stride) {
    if constexpr (kSmooth) {
      if (f.shifted) {
        return SmoothMatrixRows<kKind, true, kRepeat>(f, y0, y1, nullptr, c, first, count, dst,
                                                      stride);
      }
      SmoothMatrixRows<kKind, false, kRepeat>(f, y0, y1, nullptr, c, first, count, dst, stride);
    } else {
      if (f.shifted)
        return MatrixRows<kKind, true, kRepeat>(f, y0, y1, c, first, count, dst, stride);
      MatrixRows<kKind, false, kRepeat>(f, y0, y1, c, first, count, dst, stride);
    }
  }

  template <bool kRepeat, bool kSmooth>
  static void Row(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
                  int32_t count, Pixel* dst) {
    switch (f.kind) {
      case RowKind::kAffine:
        return MatrixRowOf<RowKind::kAffine, kRepeat, kSmooth>(f, r, c, first, count, dst);
      case RowKind::kConstantW:
        return MatrixRowOf<RowKind::kConstantW, kRepeat, kSmooth>(f, r, c, first, count, dst);
      case RowKind::kProjective:
        return MatrixRowOf<RowKind::kProjective, kRepeat, kSmooth>(f, r, c, first, count, dst);
      case RowKind::kTurn:
        return TurnRow<kRepeat, kSmooth>(f, r, c, first, count, dst);
    }
  }

  template <RowKind kKind, bool kRepeat, bool kSmooth>
  static void MatrixRowOf(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                          int32_t first, int32_t count, Pixel* dst) {
    if (f.shifted) return MatrixRow<kKind, true, kRepeat, kSmooth>(f, r, c, first, count, dst);
    MatrixRow<kKind, false, kRepeat, kSmooth>(f, r, c, first, count, dst);
  }
};

// The row kernel of one instruction set: count is a multiple of V::kLanes.
template <class V>
void SampleRowWith(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
                   int32_t count, Pixel* dst) {
  using K = RowKernels<V>;
  bool smooth = f.smooth;
  if (f.filter) {
    typename K::RowEnds e;
    bool ends = K::RowEndsOf(f, r, c, first, count, &e);
    if (ends && !f.repeat && K::BeyondRow(f, e)) {
      for (int32_t i = 0; i < count; i += V::kLanes) V::StoreEmpty(dst + i);
      return;
    }
    // A row whose every footprint is short is the smooth draw's row: the same positions.
    smooth = ends && K::ShortRow(e);
    const typename K::RowEnds* steady = ends ? &e : nullptr;
    if (!smooth && f.repeat) {
      return K::template FilterRow<true>(f, r, c, first, count, dst, steady);
    }
    if (!smooth) return K::template FilterRow<false>(f, r, c, first, count, dst, steady);
  }
  if (smooth) {
    if (f.repeat) return K::template Row<true, true>(f, r, c, first, count, dst);
    return K::template Row<false, true>(f, r, c, first, count, dst);
  }
  // Nearest rows come here only where the instruction set takes them one by one.
  if constexpr (!RowsAtOnce<V>::value) {
    if (f.repeat) return K::template Row<true, false>(f, r, c, first, count, dst);
    K::template Row<false, false>(f, r, c, first, count, dst);
  }
}

// Rows y0 .. y1 - 1 of the kernel above, each row's pixels `stride` pixels after the last's.
template <class V>
void SampleRowsWith(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                    int32_t first, int32_t count, Pixel* dst, size_t stride) {
  using K = RowKernels<V>;
  if constexpr (RowsAtOnce<V>::value) {
    if (!f.filter && !f.smooth) {
      if (f.repeat) return K::template Rows<true, false>(f, y0, y1, c, first, count, dst, stride);
      return K::template Rows<false, false>(f, y0, y1, c, first, count, dst, stride);
    }
  }
  if (!f.filter && f.smooth) {
    if (f.repeat) return K::template Rows<true, true>(f, y0, y1, c, first, count, dst, stride);
    return K::template Rows<false, true>(f, y0, y1, c, first, count, dst, stride);
  }
  for (int32_t y = y0; y < y1; ++y, dst += stride) {
    SampleRowWith<V>(f, RowTermsOf(f, y), c, first, count, dst);
  }
}

// The levels' row kernel of one instruction set: the smooth rule midway between four pixels, the
// pairs side by side taken apart from whole vectors where the instruction set can.
template <class V>
void HalveRowWith(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out) {
  using K = RowKernels<V>;
  alignas(64) Pixel lanes[V::kLanes];
  for (int j = 0; j < V::kLanes; ++j) lanes[j] = Pixel(2 * j);
  typename V::I step = V::LoadI(lanes);
  for (int32_t i = 0; i < count; i += V::kLanes) {
    typename V::I left0, right0, left1, right1;
    if constexpr (HasLoadPairs<V>::value) {
      V::LoadPairs(row0 + 2 * i, &left0, &right0);
      V::LoadPairs(row1 + 2 * i, &left1, &right1);
    } else {
      typename V::I at = V::AddI(V::SetI(2 * i), step);
      GatherPairsByLoads<V>(row0, at, &left0, &right0);
      GatherPairsByLoads<V>(row1, at, &left1, &right1);
    }
    V::StoreI(out + i, K::BlendHalves(left0, right0, left1, right1));
  }
}

}  // namespace
}  // namespace quenlor
