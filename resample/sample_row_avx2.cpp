// AVX2 kernels, eight pixels a step. Built with -mavx2 only, so nothing is contracted into FMA.
#include <immintrin.h>

#include "resample/sample_row.h"
#include "resample/sample_row_fetch.h"

namespace quenlor {
namespace {

struct Constants {
  __m256 cx, cy, fw, fh;
  __m256i width;
  const Pixel* snapshot;
  int32_t ahead, ahead_step;
};

Constants ConstantsOf(const ResampleFrame& f) {
  return {_mm256_set1_ps(f.cx),
          _mm256_set1_ps(f.cy),
          _mm256_set1_ps(f.fw),
          _mm256_set1_ps(f.fh),
          _mm256_set1_epi32(f.width),
          f.snapshot,
          f.ahead,
          f.ahead_step};
}

// Tests eight source positions against the edges and writes their pixels, or empty ones, to dst.
// Ordered quiet comparisons: NaN fails them all; -0 >= 0 holds. Outside lanes fetch pixel 0 and
// are then cleared, so the truncation's 0x80000000 for out-of-range values is never an index.
// Both lower edges are one test on the smaller coordinate, in that operand order: min gives its
// second operand when either is NaN, so a NaN sy fails there and a NaN sx fails its upper edge.
inline void Fetch(const Constants& k, __m256 sx, __m256 sy, Pixel* dst) {
  __m256 zero = _mm256_setzero_ps();
  __m256 in = _mm256_and_ps(
      _mm256_cmp_ps(_mm256_min_ps(sx, sy), zero, _CMP_GE_OQ),
      _mm256_and_ps(_mm256_cmp_ps(sx, k.fw, _CMP_LT_OQ), _mm256_cmp_ps(sy, k.fh, _CMP_LT_OQ)));
  uint32_t bits = uint32_t(_mm256_movemask_ps(in));
  if (bits == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_setzero_si256());
    return;
  }
  __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(sy), k.width),
                                   _mm256_cvttps_epi32(sx));
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                     _mm256_and_si256(index, _mm256_castps_si256(in)));
  if (k.ahead != 0) PrefetchAhead<8>(k.snapshot, k.ahead, k.ahead_step, lanes);
  FetchPixels<8>(k.snapshot, lanes, dst);
  ClearPixels(~bits & 0xFFu, dst);
}

// (row + column) + constant, the order the rounding rules give, then re-centred; the constant
// only when the frame is shifted.
template <bool kShifted>
inline __m256 Recentred(__m256 row, const float* column, __m256 constant, __m256 centre) {
  __m256 t = _mm256_add_ps(row, _mm256_loadu_ps(column));
  if (kShifted) t = _mm256_add_ps(t, constant);
  return _mm256_add_ps(t, centre);
}

template <RowKind kKind, bool kShifted>
void MatrixRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
               int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m256 m2 = _mm256_set1_ps(f.m[2]), m5 = _mm256_set1_ps(f.m[5]), m8 = _mm256_set1_ps(f.m[8]);
  __m256 ru = _mm256_set1_ps(r.u), rv = _mm256_set1_ps(r.v), rw = _mm256_set1_ps(r.w);
  __m256 w0 = _mm256_set1_ps(f.w), zero_w = _mm256_set1_ps(0.001f);
  for (int32_t i = first; i < first + count; i += 8) {
    __m256 sx = Recentred<kShifted>(ru, c.u + i, m2, k.cx);
    __m256 sy = Recentred<kShifted>(rv, c.v + i, m5, k.cy);
    if (kKind == RowKind::kConstantW) {
      sx = _mm256_div_ps(sx, w0);
      sy = _mm256_div_ps(sy, w0);
    } else if (kKind == RowKind::kProjective) {
      __m256 w = _mm256_add_ps(_mm256_add_ps(rw, _mm256_loadu_ps(c.w + i)), m8);
      w = _mm256_blendv_ps(w, zero_w, _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ));
      sx = _mm256_div_ps(sx, w);
      sy = _mm256_div_ps(sy, w);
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

// narrow(column + row) for eight columns, four doubles at a time, then re-centred.
inline __m256 TurnRecentred(const double* column, __m256d row, __m256 centre) {
  __m128 lo = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_loadu_pd(column), row));
  __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_loadu_pd(column + 4), row));
  return _mm256_add_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1), centre);
}

// w is exactly 1 and a division by 1 changes nothing, NaN included.
void TurnRow(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
             int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m256d ru = _mm256_set1_pd(r.turn_u), rv = _mm256_set1_pd(r.turn_v);
  for (int32_t i = first; i < first + count; i += 8) {
    Fetch(k, TurnRecentred(c.turn_u + i, ru, k.cx), TurnRecentred(c.turn_v + i, rv, k.cy),
          dst + (i - first));
  }
}

}  // namespace

void SampleRow_AVX2(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c, int32_t first,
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
