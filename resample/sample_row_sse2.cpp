// SSE2 kernels, four pixels a step: the baseline of every build, the 32-bit one included.
#include <emmintrin.h>

#include "resample/sample_row.h"
#include "resample/sample_row_fetch.h"

namespace quenlor {
namespace {

struct Constants {
  __m128 cx, cy, fw, fh;
  __m128i width;
  const Pixel* snapshot;
  int32_t ahead, ahead_step;
};

Constants ConstantsOf(const ResampleFrame& f) {
  return {_mm_set1_ps(f.cx),       _mm_set1_ps(f.cy), _mm_set1_ps(f.fw), _mm_set1_ps(f.fh),
          _mm_set1_epi32(f.width), f.snapshot,        f.ahead,           f.ahead_step};
}

// The low 32 bits of a * b in each lane; SSE2 multiplies only lanes 0 and 2, into 64 bits.
inline __m128i MulLow(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Tests four source positions against the edges and writes their pixels, or empty ones, to dst.
// NaN fails every ordered comparison; -0 >= 0 holds. Outside lanes fetch pixel 0 and are then
// cleared, so the truncation's 0x80000000 for out-of-range values is never used as an index.
// Both lower edges are one test on the smaller coordinate, in that operand order: min gives its
// second operand when either is NaN, so a NaN sy fails there and a NaN sx fails its upper edge.
inline void Fetch(const Constants& k, __m128 sx, __m128 sy, Pixel* dst) {
  __m128 zero = _mm_setzero_ps();
  __m128 in = _mm_and_ps(_mm_cmpge_ps(_mm_min_ps(sx, sy), zero),
                         _mm_and_ps(_mm_cmplt_ps(sx, k.fw), _mm_cmplt_ps(sy, k.fh)));
  uint32_t bits = uint32_t(_mm_movemask_ps(in));
  if (bits == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_setzero_si128());
    return;
  }
  __m128i index = _mm_add_epi32(MulLow(_mm_cvttps_epi32(sy), k.width), _mm_cvttps_epi32(sx));
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_and_si128(index, _mm_castps_si128(in)));
  if (k.ahead != 0) PrefetchAhead<4>(k.snapshot, k.ahead, k.ahead_step, lanes);
  FetchPixels<4>(k.snapshot, lanes, dst);
  ClearPixels(~bits & 0xFu, dst);
}

// (row + column) + constant, the order the rounding rules give, then re-centred; the constant
// only when the frame is shifted.
template <bool kShifted>
inline __m128 Recentred(__m128 row, const float* column, __m128 constant, __m128 centre) {
  __m128 t = _mm_add_ps(row, _mm_loadu_ps(column));
  if (kShifted) t = _mm_add_ps(t, constant);
  return _mm_add_ps(t, centre);
}

template <RowKind kKind, bool kShifted>
void MatrixRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
               int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m128 m2 = _mm_set1_ps(f.m[2]), m5 = _mm_set1_ps(f.m[5]), m8 = _mm_set1_ps(f.m[8]);
  __m128 ru = _mm_set1_ps(r.u), rv = _mm_set1_ps(r.v), rw = _mm_set1_ps(r.w);
  __m128 w0 = _mm_set1_ps(f.w), zero_w = _mm_set1_ps(0.001f), zero = _mm_setzero_ps();
  for (int32_t i = first; i < first + count; i += 4) {
    __m128 sx = Recentred<kShifted>(ru, c.u + i, m2, k.cx);
    __m128 sy = Recentred<kShifted>(rv, c.v + i, m5, k.cy);
    if (kKind == RowKind::kConstantW) {
      sx = _mm_div_ps(sx, w0);
      sy = _mm_div_ps(sy, w0);
    } else if (kKind == RowKind::kProjective) {
      __m128 w = _mm_add_ps(_mm_add_ps(rw, _mm_loadu_ps(c.w + i)), m8);
      __m128 is_zero = _mm_cmpeq_ps(w, zero);
      w = _mm_or_ps(_mm_andnot_ps(is_zero, w), _mm_and_ps(is_zero, zero_w));
      sx = _mm_div_ps(sx, w);
      sy = _mm_div_ps(sy, w);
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

// narrow(column + row) for four columns, two doubles at a time, then re-centred.
inline __m128 TurnRecentred(const double* column, __m128d row, __m128 centre) {
  __m128d lo = _mm_add_pd(_mm_loadu_pd(column), row);
  __m128d hi = _mm_add_pd(_mm_loadu_pd(column + 2), row);
  return _mm_add_ps(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)), centre);
}

// w is exactly 1 and a division by 1 changes nothing, NaN included.
void TurnRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
             int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m128d ru = _mm_set1_pd(r.turn_u), rv = _mm_set1_pd(r.turn_v);
  for (int32_t i = first; i < first + count; i += 4) {
    Fetch(k, TurnRecentred(c.turn_u + i, ru, k.cx), TurnRecentred(c.turn_v + i, rv, k.cy),
          dst + (i - first));
  }
}

}  // namespace

void SampleRow_SSE2(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
                    int32_t count, Pixel* dst) {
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
