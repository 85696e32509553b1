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
};

Constants ConstantsOf(const ResampleFrame& f) {
  return {_mm_set1_ps(f.cx), _mm_set1_ps(f.cy),       _mm_set1_ps(f.fw),
          _mm_set1_ps(f.fh), _mm_set1_epi32(f.width), f.snapshot};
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
inline void Fetch(const Constants& k, __m128 sx, __m128 sy, Pixel* dst) {
  __m128 zero = _mm_setzero_ps();
  __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(sx, zero), _mm_cmplt_ps(sx, k.fw)),
                         _mm_and_ps(_mm_cmpge_ps(sy, zero), _mm_cmplt_ps(sy, k.fh)));
  uint32_t bits = uint32_t(_mm_movemask_ps(in));
  if (bits == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_setzero_si128());
    return;
  }
  __m128i index = _mm_add_epi32(MulLow(_mm_cvttps_epi32(sy), k.width), _mm_cvttps_epi32(sx));
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_and_si128(index, _mm_castps_si128(in)));
  FetchPixels<4>(k.snapshot, lanes, dst);
  ClearPixels(~bits & 0xFu, dst);
}

// single(x) - cx for four consecutive columns.
inline __m128 Offsets(__m128i x, const Constants& k) {
  return _mm_sub_ps(_mm_cvtepi32_ps(x), k.cx);
}

template <RowKind kKind>
void MatrixRow(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m128 m0 = _mm_set1_ps(f.m[0]), m2 = _mm_set1_ps(f.m[2]);
  __m128 m3 = _mm_set1_ps(f.m[3]), m5 = _mm_set1_ps(f.m[5]);
  __m128 m6 = _mm_set1_ps(f.m[6]), m8 = _mm_set1_ps(f.m[8]);
  __m128 ru = _mm_set1_ps(r.u), rv = _mm_set1_ps(r.v), rw = _mm_set1_ps(r.w);
  __m128 w0 = _mm_set1_ps(f.w), zero_w = _mm_set1_ps(0.001f), zero = _mm_setzero_ps();
  __m128i xs = _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3));
  for (int32_t i = 0; i < count; i += 4) {
    __m128 dx = Offsets(xs, k);
    xs = _mm_add_epi32(xs, _mm_set1_epi32(4));
    __m128 sx = _mm_add_ps(_mm_add_ps(_mm_add_ps(ru, _mm_mul_ps(m0, dx)), m2), k.cx);
    __m128 sy = _mm_add_ps(_mm_add_ps(_mm_add_ps(rv, _mm_mul_ps(m3, dx)), m5), k.cy);
    if (kKind == RowKind::kConstantW) {
      sx = _mm_div_ps(sx, w0);
      sy = _mm_div_ps(sy, w0);
    } else if (kKind == RowKind::kProjective) {
      __m128 w = _mm_add_ps(_mm_add_ps(rw, _mm_mul_ps(m6, dx)), m8);
      __m128 is_zero = _mm_cmpeq_ps(w, zero);
      w = _mm_or_ps(_mm_andnot_ps(is_zero, w), _mm_and_ps(is_zero, zero_w));
      sx = _mm_div_ps(sx, w);
      sy = _mm_div_ps(sy, w);
    }
    Fetch(k, sx, sy, dst + i);
  }
}

// narrow(widen(dx) * c + p) for four columns: two doubles at a time.
inline __m128 TurnTerm(__m128 dx, __m128d c, __m128d p) {
  __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(dx), c), p);
  __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(dx, dx)), c), p);
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

void TurnRow(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count, Pixel* dst) {
  Constants k = ConstantsOf(f);
  __m128d c = _mm_set1_pd(f.cosine), s = _mm_set1_pd(f.sine);
  __m128d p = _mm_set1_pd(r.p), q = _mm_set1_pd(r.q);
  __m128i xs = _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3));
  for (int32_t i = 0; i < count; i += 4) {
    __m128 dx = Offsets(xs, k);
    xs = _mm_add_epi32(xs, _mm_set1_epi32(4));
    // w is exactly 1 and a division by 1 changes nothing, NaN included.
    __m128 sx = _mm_add_ps(TurnTerm(dx, c, p), k.cx);
    __m128 sy = _mm_add_ps(TurnTerm(dx, s, q), k.cy);
    Fetch(k, sx, sy, dst + i);
  }
}

}  // namespace

void SampleRow_SSE2(const ResampleFrame& f, const RowTerms& r, int32_t x, int32_t count,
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
