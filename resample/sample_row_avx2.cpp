// AVX2 steps, eight pixels a step. Built with -mavx2 only, so nothing is contracted into FMA.
#include <immintrin.h>

#include "resample/sample_row_kernel.h"

namespace quenlor {
namespace {

struct Avx2 {
  using F = __m256;
  using I = __m256i;
  using M = __m256;  // all ones in a lane that holds
  static constexpr int kLanes = kLanes_AVX2;
  static constexpr bool kBlendApart = true;
  static constexpr bool kRowsAtOnce = true;

  static F Set(float v) { return _mm256_set1_ps(v); }
  static F Load(const float* p) { return _mm256_loadu_ps(p); }
  static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm256_div_ps(a, b); }
  static F Min(F a, F b) { return _mm256_min_ps(a, b); }
  static F IfThen(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
  static M Ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static M Lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static M Eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static M Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static M And(M a, M b) { return _mm256_and_ps(a, b); }
  static uint32_t Bits(M m) { return uint32_t(_mm256_movemask_ps(m)); }

  static I SetI(int32_t v) { return _mm256_set1_epi32(v); }
  static I Trunc(F a) { return _mm256_cvttps_epi32(a); }
  static I FloorI(F a) { return _mm256_cvttps_epi32(_mm256_floor_ps(a)); }
  static I ByteI(I a, int c) {
    const char z = char(0x80), b = char(c);
    return _mm256_shuffle_epi8(
        a, _mm256_setr_epi8(b, z, z, z, char(b + 4), z, z, z, char(b + 8), z, z, z, char(b + 12), z,
                            z, z, b, z, z, z, char(b + 4), z, z, z, char(b + 8), z, z, z,
                            char(b + 12), z, z, z));
  }
  static F ToF(I a) { return _mm256_cvtepi32_ps(a); }
  static I AsInt(F a) { return _mm256_castps_si256(a); }
  static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
  static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I MulLo(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static M LtI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a)); }
  static I MinU(I a, I b) { return _mm256_min_epu32(a, b); }
  static I SubWhere(M m, I a, I b) {
    return _mm256_sub_epi32(a, _mm256_and_si256(_mm256_castps_si256(m), b));
  }

  static I Keep(M m, I a) { return _mm256_and_si256(_mm256_castps_si256(m), a); }
  static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
  static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
  static I ShiftRight(I a, int n) { return _mm256_srai_epi32(a, n); }
  static I ShiftRightU(I a, int n) { return _mm256_srli_epi32(a, n); }
  static I ShiftLeft(I a, int n) { return _mm256_slli_epi32(a, n); }
  static I LoadI(const Pixel* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  // Plain loads, as the nearest kernels fetch: about as fast here as the gather instruction, and
  // what qemu-i386, which the 32-bit DLL's tests run under, emulates right.
  static I GatherI(const Pixel* base, M m, I index) { return GatherByLoads<Avx2>(base, m, index); }
  // The pairs at a and b, side by side: with Apart, the fetch of pairs by plain loads.
  using Q = __m128;
  static Q Pairs(const Pixel* a, const Pixel* b) {
    __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_castpd_ps(_mm_loadh_pd(low, reinterpret_cast<const double*>(b)));
  }
  // The pairs of lanes 0 and 1, 2 and 3, 4 and 5, 6 and 7 taken apart into their first and second
  // pixels. Halves of lanes 0, 1, 4, 5 and 2, 3, 6, 7: one in-lane shuffle then puts them in order.
  static void Apart(const Q* q, I* first, I* second) {
    __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(q[0]), q[2], 1);
    __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(q[1]), q[3], 1);
    *first = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *second = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Four pairs a gather, each pair one 64-bit element, then taken apart.
  static void GatherPairs(const Pixel* base, I index, I* first, I* second) {
    InOrder(GatherQuads(base, _mm256_castsi256_si128(index)),
            GatherQuads(base, _mm256_extracti128_si256(index, 1)), first, second);
  }
  // Eight pairs in order, four a vector, taken apart into their first and second pixels.
  static void InOrder(I low, I high, I* first, I* second) {
    __m256 a = _mm256_castsi256_ps(low), b = _mm256_castsi256_ps(high);
    *first = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), 0xD8);
    *second = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8);
  }
  // The 8 bytes at base + 4 x index for four indices. Written out so that the index never sits in
  // xmm4: qemu, which the 32-bit DLL's checks run under, reads an index there wrongly.
  static I GatherQuads(const Pixel* base, __m128i index) {
    I out = _mm256_setzero_si256(), mask = _mm256_set1_epi32(-1);
    __asm__("vpgatherdq %[mask], (%[base], %[index], 4), %[out]"
            : [out] "+&x"(out), [mask] "+&x"(mask)
            : [base] "r"(base), [index] "x"(index)
            : "xmm4", "memory");
    return out;
  }
  static void StoreI(Pixel* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
  static void LoadPairs(const Pixel* p, I* first, I* second) {
    InOrder(LoadI(p), LoadI(p + 8), first, second);
  }

  // Four doubles at a time.
  static F NarrowAdd(const double* column, double row) {
    __m256d r = _mm256_set1_pd(row);
    __m128 lo = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_loadu_pd(column), r));
    __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_loadu_pd(column + 4), r));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
  }

  static void StoreF(float* p, F a) { _mm256_store_ps(p, a); }
  static void StoreIndex(uint32_t* p, M m, I index) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p),
                       _mm256_and_si256(index, _mm256_castps_si256(m)));
  }
  static void StoreEmpty(Pixel* dst) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_setzero_si256());
  }
  static void ClearOutside(M m, Pixel* dst) { ClearPixels(~Bits(m) & 0xFFu, dst); }
};

}  // namespace

void SampleRows_AVX2(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                     int32_t first, int32_t count, Pixel* dst, size_t stride) {
  SampleRowsWith<Avx2>(f, y0, y1, c, first, count, dst, stride);
}

void HalveRow_AVX2(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out) {
  HalveRowWith<Avx2>(row0, row1, count, out);
}

}  // namespace quenlor
