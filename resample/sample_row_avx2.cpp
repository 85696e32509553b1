// AVX2 kernels, eight pixels a step, fetching with masked gathers. Never contracted into FMA:
// this file is built with -mavx2 only.
#include <immintrin.h>

#include "resample/sample_row.h"
#include "resample/sample_row_fetch.h"

namespace quenlor {
namespace {

struct Constants {
  __m256 cx, cy, fw, fh;
  __m256i width;
  const Pixel* snapshot;
};

Constants ConstantsOf(const ResampleFrame& f) {
  return {_mm256_set1_ps(f.cx), _mm256_set1_ps(f.cy),       _mm256_set1_ps(f.fw),
          _mm256_set1_ps(f.fh), _mm256_set1_epi32(f.width), f.snapshot};
}

// Tests eight source positions against the edges and writes their pixels, or empty ones, to dst.
// Ordered quiet comparisons: NaN fails them all; -0 >= 0 holds. Outside lanes fetch pixel 0 and
// are then cleared, so the truncation's 0x80000000 for out-of-range values is never an index.
inline void Fetch(const Constants& k, __m256 sx, __m256 sy, Pixel* dst) {
  __m256 zero = _mm256_setzero_ps();
  __m256 in = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_GE_OQ), _mm256_cmp_ps(sx, k.fw, _CMP_LT_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(sy, zero, _CMP_GE_OQ), _mm256_cmp_ps(sy, k.fh, _CMP_LT_OQ)));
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
  FetchPixels<8>(k.snapshot, lanes, dst);
  ClearPixels(~bits & 0xFFu, dst);
}

// single(x) - cx for eight consecutive columns.
inline __m256 Offsets(__m256i x, const Constants& k) {
  return _mm256_sub_ps(_mm256_cvtepi32_ps(x), k.cx);
}

inline __m256i FirstColumns(int32_t x) {
  return _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

template <RowKind kKind>
void MatrixRow(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m256 m0 = _mm256_set1_ps(f.m[0]), m2 = _mm256_set1_ps(f.m[2]);
  __m256 m3 = _mm256_set1_ps(f.m[3]), m5 = _mm256_set1_ps(f.m[5]);
  __m256 m6 = _mm256_set1_ps(f.m[6]), m8 = _mm256_set1_ps(f.m[8]);
  __m256 ru = _mm256_set1_ps(r.u), rv = _mm256_set1_ps(r.v), rw = _mm256_set1_ps(r.w);
  __m256 w0 = _mm256_set1_ps(f.w), zero_w = _mm256_set1_ps(0.001f);
  __m256i xs = FirstColumns(x);
  for (int32_t i = 0; i < count; i += 8) {
    __m256 dx = Offsets(xs, k);
    xs = _mm256_add_epi32(xs, _mm256_set1_epi32(8));
    __m256 sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ru, _mm256_mul_ps(m0, dx)), m2), k.cx);
    __m256 sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(rv, _mm256_mul_ps(m3, dx)), m5), k.cy);
    if (kKind == RowKind::kConstantW) {
      sx = _mm256_div_ps(sx, w0);
      sy = _mm256_div_ps(sy, w0);
    } else if (kKind == RowKind::kProjective) {
      __m256 w = _mm256_add_ps(_mm256_add_ps(rw, _mm256_mul_ps(m6, dx)), m8);
      w = _mm256_blendv_ps(w, zero_w, _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ));
      sx = _mm256_div_ps(sx, w);
      sy = _mm256_div_ps(sy, w);
    }
    Fetch(k, sx, sy, dst + i);
  }
}

// narrow(widen(dx) * c + p) for eight columns: four doubles at a time.
inline __m256 TurnTerm(__m256 dx, __m256d c, __m256d p) {
  __m256d lo = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(dx)), c), p);
  __m256d hi = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(dx, 1)), c), p);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}

void TurnRow(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m256d c = _mm256_set1_pd(f.cosine), s = _mm256_set1_pd(f.sine);
  __m256d p = _mm256_set1_pd(r.p), q = _mm256_set1_pd(r.q);
  __m256i xs = FirstColumns(x);
  for (int32_t i = 0; i < count; i += 8) {
    __m256 dx = Offsets(xs, k);
    xs = _mm256_add_epi32(xs, _mm256_set1_epi32(8));
    // w is exactly 1 and a division by 1 changes nothing, NaN included.
    __m256 sx = _mm256_add_ps(TurnTerm(dx, c, p), k.cx);
    __m256 sy = _mm256_add_ps(TurnTerm(dx, s, q), k.cy);
    Fetch(k, sx, sy, dst + i);
  }
}

}  // namespace

void SampleRow_AVX2(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count,
                    Pixel* dst) {
  switch (f.kind) {
    case RowKind::kAffine:
      return MatrixRow<RowKind::kAffine>(f, r, x, count, dst);
    case RowKind::kConstantW:
      return MatrixRow<RowKind::kConstantW>(f, r, x, count, dst);
    case RowKind::kProjective:
      return MatrixRow<RowKind::kProjective>(f, r, x, count, dst);
    case RowKind::kTurn:
      return TurnRow(f, r, x, count, dst);
  }
}

}  // namespace quenlor
