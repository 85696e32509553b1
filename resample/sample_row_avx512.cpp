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
};

Constants ConstantsOf(const ResampleFrame& f) {
  return {_mm512_set1_ps(f.cx), _mm512_set1_ps(f.cy),       _mm512_set1_ps(f.fw),
          _mm512_set1_ps(f.fh), _mm512_set1_epi32(f.width), f.snapshot};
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
  FetchPixels<16>(k.snapshot, lanes, dst);
  if (in != 0xFFFF) _mm512_mask_storeu_epi32(dst, __mmask16(~in), _mm512_setzero_si512());
}

// single(x) - cx for sixteen consecutive columns.
inline __m512 Offsets(__m512i x, const Constants& k) {
  return _mm512_sub_ps(_mm512_cvtepi32_ps(x), k.cx);
}

inline __m512i FirstColumns(int32_t x) {
  return _mm512_add_epi32(_mm512_set1_epi32(x),
                          _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

template <RowKind kKind>
void MatrixRow(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m512 m0 = _mm512_set1_ps(f.m[0]), m2 = _mm512_set1_ps(f.m[2]);
  __m512 m3 = _mm512_set1_ps(f.m[3]), m5 = _mm512_set1_ps(f.m[5]);
  __m512 m6 = _mm512_set1_ps(f.m[6]), m8 = _mm512_set1_ps(f.m[8]);
  __m512 ru = _mm512_set1_ps(r.u), rv = _mm512_set1_ps(r.v), rw = _mm512_set1_ps(r.w);
  __m512 w0 = _mm512_set1_ps(f.w), zero_w = _mm512_set1_ps(0.001f);
  __m512i xs = FirstColumns(x);
  for (int32_t i = 0; i < count; i += 16) {
    __m512 dx = Offsets(xs, k);
    xs = _mm512_add_epi32(xs, _mm512_set1_epi32(16));
    __m512 sx = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(ru, _mm512_mul_ps(m0, dx)), m2), k.cx);
    __m512 sy = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(rv, _mm512_mul_ps(m3, dx)), m5), k.cy);
    if (kKind == RowKind::kConstantW) {
      sx = _mm512_div_ps(sx, w0);
      sy = _mm512_div_ps(sy, w0);
    } else if (kKind == RowKind::kProjective) {
      __m512 w = _mm512_add_ps(_mm512_add_ps(rw, _mm512_mul_ps(m6, dx)), m8);
      w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(w, _mm512_setzero_ps(), _CMP_EQ_OQ), w, zero_w);
      sx = _mm512_div_ps(sx, w);
      sy = _mm512_div_ps(sy, w);
    }
    Fetch(k, sx, sy, dst + i);
  }
}

inline __m256 UpperHalf(__m512 v) {
  return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

inline __m512 Join(__m256 lo, __m256 hi) {
  return _mm512_castpd_ps(
      _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
}

// narrow(widen(dx) * c + p) for sixteen columns: eight doubles at a time.
inline __m512 TurnTerm(__m512 dx, __m512d c, __m512d p) {
  __m512d lo = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(dx)), c), p);
  __m512d hi = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(UpperHalf(dx)), c), p);
  return Join(_mm512_cvtpd_ps(lo), _mm512_cvtpd_ps(hi));
}

void TurnRow(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m512d c = _mm512_set1_pd(f.cosine), s = _mm512_set1_pd(f.sine);
  __m512d p = _mm512_set1_pd(r.p), q = _mm512_set1_pd(r.q);
  __m512i xs = FirstColumns(x);
  for (int32_t i = 0; i < count; i += 16) {
    __m512 dx = Offsets(xs, k);
    xs = _mm512_add_epi32(xs, _mm512_set1_epi32(16));
    // w is exactly 1 and a division by 1 changes nothing, NaN included.
    __m512 sx = _mm512_add_ps(TurnTerm(dx, c, p), k.cx);
    __m512 sy = _mm512_add_ps(TurnTerm(dx, s, q), k.cy);
    Fetch(k, sx, sy, dst + i);
  }
}

}  // namespace

void SampleRow_AVX512(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count,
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
