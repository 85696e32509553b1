// The vector row kernels, written once over a traits type V of vector steps. Each instruction
// set's file supplies its V and instantiates SampleRowWith<V> under its own flags; a rule (how w
// is fixed, how an edge is tested, how a position wraps) lives here and nowhere else. Internal
// linkage, as in sample_row_fetch.h.
//
// V provides, for kLanes lanes: F (singles), I (32-bit integers) and M (a lane mask) with
//   F Set(float), Load(const float*), Add, Mul, Div, Min, IfThen(M, F yes, F no)
//   M Ge, Lt, Eq, Gt (ordered, quiet: NaN fails), And; uint32_t Bits(M), one bit a lane
//   I SetI(int32_t), Trunc(F) (toward zero), F ToF(I), AddI, SubI, MulLo (low 32 bits),
//   M LtI(I, I), I AddWhere(M, I a, I b) (a + b where M, else a), SubWhere likewise
//   F NarrowAdd(const double* column, double row): narrow(column[j] + row) for every lane
//   void StoreF(float*, F); StoreIndex(uint32_t*, M, I) (0 where M is false); StoreEmpty(Pixel*);
//   ClearOutside(M, Pixel*): the empty pixel where M is false
#pragma once

#include <cstdint>

#include "resample/sample_row.h"
#include "resample/sample_row_fetch.h"
#include "resample/wrap.h"

namespace quenlor {
namespace {

template <class V>
struct RowKernels {
  using F = typename V::F;
  using I = typename V::I;
  using M = typename V::M;
  static constexpr int kLanes = V::kLanes;
  static constexpr uint32_t kAll = kLanes == 32 ? ~0u : (1u << kLanes) - 1;

  // Positions within this of 0 wrap in the vector registers; the rest, huge or not finite, take
  // the exact scalar rule. Below 2^22, floor(s) is exact and single(floor s) x (1 / n) is within
  // half of s / n, so the quotient it gives is off by at most one either way.
  static constexpr float kNearWrap = 4194304.0f;  // 2^22

  // Per-call constants: the source's centre, far edges and width.
  struct Source {
    F cx, cy, fw, fh;
    I width, height;
    F inv_width, inv_height;  // 1 / single(side), the quotient's estimate
    const Pixel* pixels;
    int32_t ahead, ahead_step;
    const ResampleFrame* frame;
  };

  static Source SourceOf(const ResampleFrame& f) {
    return {V::Set(f.source_cx),
            V::Set(f.source_cy),
            V::Set(f.fw),
            V::Set(f.fh),
            V::SetI(f.source_width),
            V::SetI(f.source_height),
            V::Set(1.0f / f.fw),
            V::Set(1.0f / f.fh),
            f.source,
            f.ahead,
            f.ahead_step,
            &f};
  }

  static void FetchIndices(const Source& k, M in, I index, Pixel* dst) {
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
  static void Fetch(const Source& k, F sx, F sy, Pixel* dst) {
    M in = V::And(V::Ge(V::Min(sx, sy), V::Set(0.0f)), V::And(V::Lt(sx, k.fw), V::Lt(sy, k.fh)));
    uint32_t bits = V::Bits(in);
    if (bits == 0) return V::StoreEmpty(dst);
    FetchIndices(k, in, V::AddI(V::MulLo(V::Trunc(sy), k.width), V::Trunc(sx)), dst);
    if (bits != kAll) V::ClearOutside(in, dst);
  }

  // floor(s) for |s| < 2^22: truncation, less one where it went up.
  static I Floor(F s) {
    I t = V::Trunc(s);
    return V::SubWhere(V::Gt(V::ToF(t), s), t, V::SetI(1));
  }

  // floor(s) mod n, for |s| < 2^22: t - q n with q the floor of the estimated quotient, which is
  // off by at most one, so the residue lies in -n .. 2n - 1 and one step each way corrects it.
  static I Wrap(F s, I n, F inv_n) {
    I t = Floor(s);
    I r = V::SubI(t, V::MulLo(Floor(V::Mul(V::ToF(t), inv_n)), n));
    r = V::AddWhere(V::LtI(r, V::SetI(0)), r, n);
    return V::SubWhere(V::LtI(V::SubI(n, V::SetI(1)), r), r, n);
  }

  // The repeating fetch: every position near enough wraps here, inside ones to themselves; the
  // others take the exact scalar rule one by one.
  static void FetchRepeated(const Source& k, F sx, F sy, Pixel* dst) {
    F near = V::Set(kNearWrap), far = V::Set(-kNearWrap);
    M in = V::And(V::And(V::Lt(sx, near), V::Ge(sx, far)), V::And(V::Lt(sy, near), V::Ge(sy, far)));
    uint32_t bits = V::Bits(in);
    if (bits != 0) {
      I index = V::AddI(V::MulLo(Wrap(sy, k.height, k.inv_height), k.width),
                        Wrap(sx, k.width, k.inv_width));
      FetchIndices(k, in, index, dst);
    }
    if (bits == kAll) return;
    alignas(64) float xs[kLanes], ys[kLanes];
    V::StoreF(xs, sx);
    V::StoreF(ys, sy);
    const ResampleFrame& f = *k.frame;
    for (uint32_t rest = ~bits & kAll; rest != 0; rest &= rest - 1) {
      int j = __builtin_ctz(rest);
      bool finite = IsFinite(xs[j]) && IsFinite(ys[j]);
      dst[j] = finite ? k.pixels[WrapCoordinate(ys[j], f.source_height) * f.source_width +
                                 WrapCoordinate(xs[j], f.source_width)]
                      : kEmptyPixel;
    }
  }

  template <bool kRepeat>
  static void FetchAny(const Source& k, F sx, F sy, Pixel* dst) {
    if (kRepeat) return FetchRepeated(k, sx, sy, dst);
    Fetch(k, sx, sy, dst);
  }

  // (row + column) + constant, the order the rounding rules give, then re-centred; the constant
  // only when the frame is shifted.
  template <bool kShifted>
  static F Recentred(F row, const float* column, F constant, F centre) {
    F t = V::Add(row, V::Load(column));
    if (kShifted) t = V::Add(t, constant);
    return V::Add(t, centre);
  }

  template <RowKind kKind, bool kShifted, bool kRepeat>
  static void MatrixRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                        int32_t first, int32_t count, Pixel* dst) {
    Source k = SourceOf(f);
    F m2 = V::Set(f.m[2]), m5 = V::Set(f.m[5]), m8 = V::Set(f.m[8]);
    F ru = V::Set(r.u), rv = V::Set(r.v), rw = V::Set(r.w);
    F w0 = V::Set(f.w), zero_w = V::Set(0.001f), zero = V::Set(0.0f);
    for (int32_t i = first; i < first + count; i += kLanes) {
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
      FetchAny<kRepeat>(k, sx, sy, dst + (i - first));
    }
  }

  // w is exactly 1 and a division by 1 changes nothing, NaN included.
  template <bool kRepeat>
  static void TurnRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                      int32_t first, int32_t count, Pixel* dst) {
    Source k = SourceOf(f);
    for (int32_t i = first; i < first + count; i += kLanes) {
      F sx = V::Add(V::NarrowAdd(c.turn_u + i, r.turn_u), k.cx);
      F sy = V::Add(V::NarrowAdd(c.turn_v + i, r.turn_v), k.cy);
      FetchAny<kRepeat>(k, sx, sy, dst + (i - first));
    }
  }

  template <bool kRepeat>
  static void Row(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
                  int32_t count, Pixel* dst) {
    switch (f.kind) {
      case RowKind::kAffine:
        if (f.shifted)
          return MatrixRow<RowKind::kAffine, true, kRepeat>(f, r, c, first, count, dst);
        return MatrixRow<RowKind::kAffine, false, kRepeat>(f, r, c, first, count, dst);
      case RowKind::kConstantW:
        if (f.shifted) {
          return MatrixRow<RowKind::kConstantW, true, kRepeat>(f, r, c, first, count, dst);
        }
        return MatrixRow<RowKind::kConstantW, false, kRepeat>(f, r, c, first, count, dst);
      case RowKind::kProjective:
        if (f.shifted) {
          return MatrixRow<RowKind::kProjective, true, kRepeat>(f, r, c, first, count, dst);
        }
        return MatrixRow<RowKind::kProjective, false, kRepeat>(f, r, c, first, count, dst);
      case RowKind::kTurn:
        return TurnRow<kRepeat>(f, r, c, first, count, dst);
    }
  }
};

// The row kernel of one instruction set: count is a multiple of V::kLanes.
template <class V>
void SampleRowWith(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
                   int32_t count, Pixel* dst) {
  if (f.repeat) return RowKernels<V>::template Row<true>(f, r, c, first, count, dst);
  RowKernels<V>::template Row<false>(f, r, c, first, count, dst);
}

}  // namespace
}  // namespace quenlor
