// AVX-512 steps, sixteen pixels a step, with compare masks. Built with -mavx512f only: no FMA
// contraction, nothing past the foundation instructions.

// GCC 12's AVX-512 headers start many results from _mm512_undefined_*(), which its own
// uninitialized checks then report at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "resample/sample_row_kernel.h"

namespace quenlor {
namespace {

struct Avx512 {
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  static constexpr int kLanes = kLanes_AVX512;
  static constexpr bool kBlendApart = true;
  static constexpr bool kRowsAtOnce = true;

  static F Set(float v) { return _mm512_set1_ps(v); }
  static F Load(const float* p) { return _mm512_loadu_ps(p); }
  static F Add(F a, F b) { return _mm512_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm512_div_ps(a, b); }
  static F Min(F a, F b) { return _mm512_min_ps(a, b); }
  static F IfThen(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
  static M Ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  static M Lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static M Eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  static M Gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static M And(M a, M b) { return M(a & b); }
  static uint32_t Bits(M m) { return uint32_t(m); }

  static I SetI(int32_t v) { return _mm512_set1_epi32(v); }
  static I Trunc(F a) { return _mm512_cvttps_epi32(a); }
  static I FloorI(F a) {
    return _mm512_cvt_roundps_epi32(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  static F ToF(I a) { return _mm512_cvtepi32_ps(a); }
  static I AsInt(F a) { return _mm512_castps_si512(a); }
  static I AddI(I a, I b) { return _mm512_add_epi32(a, b); }
  static I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I MulLo(I a, I b) { return _mm512_mullo_epi32(a, b); }
  static M LtI(I a, I b) { return _mm512_cmplt_epi32_mask(a, b); }
  static M LtU(I a, I b) { return _mm512_cmplt_epu32_mask(a, b); }
  static I MinU(I a, I b) { return _mm512_min_epu32(a, b); }
  static I SubWhere(M m, I a, I b) { return _mm512_mask_sub_epi32(a, m, a, b); }

  static I Keep(M m, I a) { return _mm512_maskz_mov_epi32(m, a); }
  static I AndI(I a, I b) { return _mm512_and_si512(a, b); }
  static I OrI(I a, I b) { return _mm512_or_si512(a, b); }
  static I ShiftRight(I a, int n) { return _mm512_srai_epi32(a, unsigned(n)); }
  static I ShiftRightU(I a, int n) { return _mm512_srli_epi32(a, unsigned(n)); }
  static I ShiftLeft(I a, int n) { return _mm512_slli_epi32(a, unsigned(n)); }
  static I GatherI(const Pixel* base, M m, I index) {
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base, 4);
  }
  static I LoadI(const Pixel* p) { return _mm512_loadu_si512(p); }
  // Eight pairs a gather, each pair one 64-bit element, then taken apart.
  static void GatherPairs(const Pixel* base, I index, I* first, I* second) {
    __m512i low = _mm512_i32gather_epi64(_mm512_castsi512_si256(index), base, 4);
    __m512i high = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(index, 1), base, 4);
    InOrder(low, high, first, second);
  }
  // The pairs at a and b, side by side: with Apart, the fetch of pairs by plain loads, measured
  // faster than the gathers where the indices come straight from the positions.
  using Q = __m128i;
  static Q Pairs(const Pixel* a, const Pixel* b) {
    __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(b)));
  }
  __attribute__((always_inline)) static void Apart(const Q* q, I* first, I* second) {
    InOrder(Whole(q), Whole(q + 4), first, second);
  }
  static I Whole(const Q* q) {
    __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(q[0]), q[1], 1);
    __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(q[2]), q[3], 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }
  // Sixteen pairs in order, eight a vector, taken apart into their first and second pixels.
  static void InOrder(I low, I high, I* first, I* second) {
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    *first = _mm512_permutex2var_epi32(low, even, high);
    *second = _mm512_permutex2var_epi32(low, _mm512_add_epi32(even, _mm512_set1_epi32(1)), high);
  }
  static void StoreI(Pixel* p, I a) { _mm512_storeu_si512(p, a); }
  static I Permute(I table, I index) { return _mm512_permutexvar_epi32(index, table); }
  static I PermuteWhere(M m, I table, I index, I no) {
    return _mm512_mask_permutexvar_epi32(no, m, index, table);
  }
  // Repeated blocks: p[0 .. n - 1] in every n lanes; eight pixels from a, then eight from b;
  // lane index[j] of the 32 in a and b; lanes n q .. n q + n - 1 stored.
  template <int n>
  static F Tiled(const float* p) {
    if constexpr (n == 4) return _mm512_broadcast_f32x4(_mm_loadu_ps(p));
    return _mm512_castpd_ps(
        _mm512_broadcast_f64x4(_mm256_loadu_pd(reinterpret_cast<const double*>(p))));
  }
  static I Rows(const Pixel* a, const Pixel* b) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    return _mm512_inserti64x4(_mm512_castsi256_si512(low),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), 1);
  }
  static I Permute2(I a, I b, I index) { return _mm512_permutex2var_epi32(a, index, b); }
  template <int n, int q>
  static void StorePart(Pixel* p, I a) {
    if constexpr (n == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_extracti32x4_epi32(a, q));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_extracti64x4_epi64(a, q));
    }
  }
  static void LoadPairs(const Pixel* p, I* first, I* second) {
    InOrder(LoadI(p), LoadI(p + 16), first, second);
  }

  // Eight doubles at a time. The forms with a mask leave no lane undefined, which GCC reports
  // wherever this is inlined.
  static F NarrowAdd(const double* column, double row) {
    __m512d r = _mm512_set1_pd(row);
    __m256 lo = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(_mm512_loadu_pd(column), r));
    __m256 hi = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(_mm512_loadu_pd(column + 8), r));
    __m512d low = _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(lo), 0);
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, low, _mm256_castps_pd(hi), 1));
  }

  // narrow(column[j % 4] + rows[j]) in every lane j.
  static F NarrowAddQuads(const double* column, const double* rows) {
    __m512d c = _mm512_broadcast_f64x4(_mm256_loadu_pd(column));
    __m256 lo = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(c, _mm512_loadu_pd(rows)));
    __m256 hi = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(c, _mm512_loadu_pd(rows + 8)));
    __m512d low = _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(lo), 0);
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, low, _mm256_castps_pd(hi), 1));
  }

  static void StoreF(float* p, F a) { _mm512_store_ps(p, a); }
  static void StoreIndex(uint32_t* p, M m, I index) {
    _mm512_store_si512(p, _mm512_maskz_mov_epi32(m, index));
  }
  static void StoreEmpty(Pixel* dst) { _mm512_storeu_si512(dst, _mm512_setzero_si512()); }
  static void ClearOutside(M m, Pixel* dst) {
    _mm512_mask_storeu_epi32(dst, M(~m), _mm512_setzero_si512());
  }
};

}  // namespace

void SampleRows_AVX512(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                       int32_t first, int32_t count, Pixel* dst, size_t stride) {
  SampleRowsWith<Avx512>(f, y0, y1, c, first, count, dst, stride);
}

void HalveRow_AVX512(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out) {
  HalveRowWith<Avx512>(row0, row1, count, out);
}

}  // namespace quenlor
