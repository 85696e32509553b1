// SSE2 steps, four pixels a step: the baseline of every build, the 32-bit one included.
#include <emmintrin.h>

#include "resample/sample_row_kernel.h"

namespace quenlor {
namespace {

// Sse2 supplies the four-lane SSE2 operations that the shared SampleRowsWith and HalveRowWith
// templates are written against; a mask M has each lane all ones or all zeros, so And and IfThen
// select whole lanes bit by bit.
struct Sse2 {
  using F = __m128;
  using I = __m128i;
  using M = __m128;  // all ones in a lane that holds
  static constexpr int kLanes = kLanes_SSE2;

  static F Set(float v) { return _mm_set1_ps(v); }
  static F Load(const float* p) { return _mm_loadu_ps(p); }
  static F Add(F a, F b) { return _mm_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm_div_ps(a, b); }
  // When either lane is NaN, _mm_min_ps returns b's lane, so a NaN in a passes through as b.
  static F Min(F a, F b) { return _mm_min_ps(a, b); }
  static F IfThen(M m, F yes, F no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); }
  // These compares are ordered, so a lane holding NaN is false in each of them.
  static M Ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  static M Lt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static M Eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
  static M Gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static M And(M a, M b) { return _mm_and_ps(a, b); }
  // Lane i's sign bit becomes bit i; for example, lanes 0 and 2 holding gives 0b0101.
  static uint32_t Bits(M m) { return uint32_t(_mm_movemask_ps(m)); }

  static I SetI(int32_t v) { return _mm_set1_epi32(v); }
  // This truncates toward zero; a NaN or out-of-range lane gives 0x80000000.
  static I Trunc(F a) { return _mm_cvttps_epi32(a); }
  static F ToF(I a) { return _mm_cvtepi32_ps(a); }
  static I AsInt(F a) { return _mm_castps_si128(a); }
  static I AddI(I a, I b) { return _mm_add_epi32(a, b); }
  static I SubI(I a, I b) { return _mm_sub_epi32(a, b); }
  // SSE2 multiplies only lanes 0 and 2, into 64 bits.
  static I MulLo(I a, I b) {
    // _mm_mul_epu32 multiplies only lanes 0 and 2, so the odd lanes are shifted down into those
    // places for a second multiply; the low 32 bits of each product are the same signed or
    // unsigned.
    __m128i even = _mm_mul_epu32(a, b);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Shuffling with (0,0,2,0) puts each product's low word in lanes 0 and 1, and unpacking
    // interleaves them back into lane order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  // One step: the low halves' product, b's high half being zero.
  static I MulSmall(I a, I b) { return _mm_madd_epi16(a, b); }
  static M LtI(I a, I b) { return _mm_castsi128_ps(_mm_cmplt_epi32(a, b)); }
  static I SubWhere(M m, I a, I b) {
    // Each holding lane subtracts b; every other lane subtracts 0 and keeps a.
    return _mm_sub_epi32(a, _mm_and_si128(_mm_castps_si128(m), b));
  }

  static I Keep(M m, I a) { return _mm_and_si128(_mm_castps_si128(m), a); }
  static I AndI(I a, I b) { return _mm_and_si128(a, b); }
  static I OrI(I a, I b) { return _mm_or_si128(a, b); }
  // This shift is arithmetic and copies the sign, while ShiftRightU fills with zeros.
  static I ShiftRight(I a, int n) { return _mm_srai_epi32(a, n); }
  static I ShiftRightU(I a, int n) { return _mm_srli_epi32(a, n); }
  static I ShiftLeft(I a, int n) { return _mm_slli_epi32(a, n); }
  static I LoadI(const Pixel* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // SSE2 has no gather instruction, so GatherByLoads does the gather with separate loads.
  static I GatherI(const Pixel* base, M m, I index) { return GatherByLoads<Sse2>(base, m, index); }
  // The pairs at a and b, side by side.
  using Q = __m128;
  static Q Pairs(const Pixel* a, const Pixel* b) {
    // This loads the two pixels at a into the low half and zeroes the high half; loadh_pd then
    // fills the high half with the two pixels at b.
    __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_castpd_ps(_mm_loadh_pd(low, reinterpret_cast<const double*>(b)));
  }
  // Four pairs in order, two a vector, taken apart into their first and second pixels.
  static void Apart(const Q* q, I* first, I* second) {
    *first = _mm_castps_si128(_mm_shuffle_ps(q[0], q[1], _MM_SHUFFLE(2, 0, 2, 0)));
    *second = _mm_castps_si128(_mm_shuffle_ps(q[0], q[1], _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void StoreI(Pixel* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }
  static void LoadPairs(const Pixel* p, I* first, I* second) {
    // These are eight consecutive pixels, unaligned; first receives pixels 0, 2, 4, 6 and second
    // receives 1, 3, 5, 7.
    Q q[2] = {_mm_castsi128_ps(LoadI(p)), _mm_castsi128_ps(LoadI(p + 4))};
    Apart(q, first, second);
  }

  // Two doubles at a time.
  static F NarrowAdd(const double* column, double row) {
    __m128d r = _mm_set1_pd(row);
    // Each sum is formed in double and only then rounded to single, two lanes at a time; movelh
    // then joins the halves in column order.
    __m128 lo = _mm_cvtpd_ps(_mm_add_pd(_mm_loadu_pd(column), r));
    __m128 hi = _mm_cvtpd_ps(_mm_add_pd(_mm_loadu_pd(column + 2), r));
    return _mm_movelh_ps(lo, hi);
  }

  // _mm_store_ps needs p aligned to 16 bytes; StoreIndex's store has the same need.
  static void StoreF(float* p, F a) { _mm_store_ps(p, a); }
  static void StoreIndex(uint32_t* p, M m, I index) {
    // Index lanes outside m are stored as 0.
    _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_and_si128(index, _mm_castps_si128(m)));
  }
  static void StoreEmpty(Pixel* dst) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_setzero_si128());
  }
  // This passes the lanes that do not hold, as a four-bit mask; m holding lanes 0 and 2 clears
  // lanes 1 and 3.
  static void ClearOutside(M m, Pixel* dst) { ClearPixels(~Bits(m) & 0xFu, dst); }
};

}  // namespace

void SampleRows_SSE2(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                     int32_t first, int32_t count, Pixel* dst, size_t stride) {
  SampleRowsWith<Sse2>(f, y0, y1, c, first, count, dst, stride);
}

void HalveRow_SSE2(const Pixel* row0, const Pixel* row1, int32_t count, Pixel* out) {
  HalveRowWith<Sse2>(row0, row1, count, out);
}

}  // namespace quenlor
