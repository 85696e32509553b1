// AVX-512 kernels, sixteen pixels a step, with compare masks. Built with -mavx512f only: no FMA
// contraction, nothing past the foundation instructions.

// GCC 12's AVX-512 headers start many results from _mm512_undefined_*(), which its own
// maybe-uninitialized check then reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "resample/sample_row.h"
#include "resample/sample_row_fetch.h"

namespace quenlor {
namespace {

struct Constants {
  __m512 cx, cy, fw, fh;
  __m512i width;
  const Pixel* snapshot;
  int32_t ahead, ahead_step;
};

Constants ConstantsOf(const ResampleFrame& f) {
  return {_mm512_set1_ps(f.cx),
          _mm512_set1_ps(f.cy),
          _mm512_set1_ps(f.fw),
          _mm512_set1_ps(f.fh),
          _mm512_set1_epi32(f.width),
          f.snapshot,
          f.ahead,
          f.ahead_step};
}

// Tests sixteen source positions against the edges and writes their pixels, or empty ones, to
// dst. Ordered quiet comparisons: NaN fails them all; -0 >= 0 holds. Outside lanes fetch pixel 0
// and are then cleared, so the truncation's 0x80000000 for out-of-range values is never an index.
inline void Fetch(const Constants& k, __m512 sx, __m512 sy, Pixel* dst) {
  __m512 zero = _mm512_setzero_ps();
  __mmask16 in = _mm512_cmp_ps_mask(sx, zero, _CMP_GE_OQ);
  in = _mm512_mask_cmp_ps_mask(in, sx, k.fw, _CMP_LT_OQ);
  in = _mm512_mask_cmp_ps_mask(in, sy, zero, _CMP_GE_OQ);
  in = _mm512_mask_cmp_ps_mask(in, sy, k.fh, _CMP_LT_OQ);
  if (in == 0) {
    _mm512_storeu_si512(dst, _mm512_setzero_si512());
    return;
  }
  __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvttps_epi32(sy), k.width),
                                   _mm512_cvttps_epi32(sx));
  alignas(64) uint32_t lanes[16];
  _mm512_store_si512(lanes, _mm512_maskz_mov_epi32(in, index));
  if (k.ahead != 0) PrefetchAhead<16>(k.snapshot, k.ahead, k.ahead_step, lanes);
  FetchPixels<16>(k.snapshot, lanes, dst);
  if (in != 0xFFFF) _mm512_mask_storeu_epi32(dst, __mmask16(~in), _mm512_setzero_si512());
}

// (row + column) + constant, the order the rounding rules give, then re-centred; the constant
// only when the frame is shifted.
template <bool kShifted>
inline __m512 Recentred(__m512 row, const float* column, __m512 constant, __m512 centre) {
  __m512 t = _mm512_add_ps(row, _mm512_loadu_ps(column));
  if (kShifted) t = _mm512_add_ps(t, constant);
  return _mm512_add_ps(t, centre);
}

template <RowKind kKind, bool kShifted>
void MatrixRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
               int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m512 m2 = _mm512_set1_ps(f.m[2]), m5 = _mm512_set1_ps(f.m[5]), m8 = _mm512_set1_ps(f.m[8]);
  __m512 ru = _mm512_set1_ps(r.u), rv = _mm512_set1_ps(r.v), rw = _mm512_set1_ps(r.w);
  __m512 w0 = _mm512_set1_ps(f.w), zero_w = _mm512_set1_ps(0.001f);
  for (int32_t i = first; i < first + count; i += 16) {
    __m512 sx = Recentred<kShifted>(ru, c.u + i, m2, k.cx);
    __m512 sy = Recentred<kShifted>(rv, c.v + i, m5, k.cy);
    if (kKind == RowKind::kConstantW) {
      sx = _mm512_div_ps(sx, w0);
      sy = _mm512_div_ps(sy, w0);
    } else if (kKind == RowKind::kProjective) {
      __m512 w = _mm512_add_ps(_mm512_add_ps(rw, _mm512_loadu_ps(c.w + i)), m8);
      w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(w, _mm512_setzero_ps(), _CMP_EQ_OQ), w, zero_w);
      sx = _mm512_div_ps(sx, w);
      sy = _mm512_div_ps(sy, w);
    }
    Fetch(k, sx, sy, dst + (i - first));
  }
}

template <RowKind kKind>
void MatrixRowOf(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
                 int32_t count, Pixel* dst) {
  if (f.shifted) return MatrixRow<kKind, true>(f, r, c, first, count, dst);
  MatrixRow<kKind, false>(f, r, c, first, count, dst);
}

// narrow(column + row) for sixteen columns, eight doubles at a time, then re-centred.
inline __m512 TurnRecentred(const double* column, __m512d row, __m512 centre) {
  __m256 lo = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_loadu_pd(column), row));
  __m256 hi = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_loadu_pd(column + 8), row));
  __m512d both =
      _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1);
  return _mm512_add_ps(_mm512_castpd_ps(both), centre);
}

// w is exactly 1 and a division by 1 changes nothing, NaN included.
void TurnRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
             int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m512d ru = _mm512_set1_pd(r.turn_u), rv = _mm512_set1_pd(r.turn_v);
  for (int32_t i = first; i < first + count; i += 16) {
    Fetch(k, TurnRecentred(c.turn_u + i, ru, k.cx), TurnRecentred(c.turn_v + i, rv, k.cy),
          dst + (i - first));
  }
}

}  // namespace

void SampleRow_AVX512(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                      int32_t first, int32_t count, Pixel* dst) {
  switch (f.kind) {
    case RowKind::kAffine:
      return MatrixRowOf<RowKind::kAffine>(f, r, c, first, count, dst);
    case RowKind::kConstantW:
      return MatrixRowOf<RowKind::kConstantW>(f, r, c, first, count, dst);
    case RowKind::kProjective:
      return MatrixRowOf<RowKind::kProjective>(f, r, c, first, count, dst);
    case RowKind::kTurn:
      return TurnRow(f, r, c, first, count, dst);
  }
}

}  // namespace quenlor
