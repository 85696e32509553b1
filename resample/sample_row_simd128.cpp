// WebAssembly's 128-bit SIMD steps, four pixels a step: the module built with -msimd128. Its
// float steps round as IEEE 754 says, denormals included; only the bits of a NaN are left open,
// and no result here depends on them.
#include <wasm_simd128.h>

#include "resample/sample_row_kernel.h"

namespace quenlor {
namespace {

struct Simd128 {
  using F = v128_t;
  using I = v128_t;
  using M = v128_t;  // all ones in a lane that holds
  static constexpr int kLanes = kLanes_SIMD128;

  static F Set(float v) { return wasm_f32x4_splat(v); }
  static F Load(const float* p) { return wasm_v128_load(p); }
  static F Add(F a, F b) { return wasm_f32x4_add(a, b); }
  static F Sub(F a, F b) { return wasm_f32x4_sub(a, b); }
  static F Mul(F a, F b) { return wasm_f32x4_mul(a, b); }
  static F Div(F a, F b) { return wasm_f32x4_div(a, b); }
  // a < b ? a : b, as the kernel wants it: the second operand when either is NaN, and of two
  // zeros. pmin(x, y) is y < x ? y : x.
  static F Min(F a, F b) { return wasm_f32x4_pmin(b, a); }
  static F IfThen(M m, F yes, F no) { return wasm_v128_bitselect(yes, no, m); }
  static M Ge(F a, F b) { return wasm_f32x4_ge(a, b); }
  static M Lt(F a, F b) { return wasm_f32x4_lt(a, b); }
  static M Eq(F a, F b) { return wasm_f32x4_eq(a, b); }
  static M Gt(F a, F b) { return wasm_f32x4_gt(a, b); }
  static M And(M a, M b) { return wasm_v128_and(a, b); }
  static uint32_t Bits(M m) { return wasm_i32x4_bitmask(m); }

  static I SetI(int32_t v) { return wasm_i32x4_splat(v); }
  // Saturating where SSE gives 0x80000000, and 0 for NaN: the kernel uses neither, only lanes
  // within range, and where it does look at the rest, kSaturates tells it.
  static constexpr bool kSaturates = true;
  static constexpr bool kRowsAtOnce = true;
  static I Trunc(F a) { return wasm_i32x4_trunc_sat_f32x4(a); }
  static I FloorI(F a) { return wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_floor(a)); }
  static F ToF(I a) { return wasm_f32x4_convert_i32x4(a); }
  static I AsInt(F a) { return a; }
  static I AddI(I a, I b) { return wasm_i32x4_add(a, b); }
  static I SubI(I a, I b) { return wasm_i32x4_sub(a, b); }
  static I MulLo(I a, I b) { return wasm_i32x4_mul(a, b); }
  // The low halves' product, b's high half being zero.
  static I MulSmall(I a, I b) { return wasm_i32x4_dot_i16x8(a, b); }
  static M LtI(I a, I b) { return wasm_i32x4_lt(a, b); }
  static M LtU(I a, I b) { return wasm_u32x4_lt(a, b); }
  static I SubWhere(M m, I a, I b) { return wasm_i32x4_sub(a, wasm_v128_and(m, b)); }

  static I Keep(M m, I a) { return wasm_v128_and(m, a); }
  static I AndI(I a, I b) { return wasm_v128_and(a, b); }
  static I OrI(I a, I b) { return wasm_v128_or(a, b); }
  static I ShiftRight(I a, int n) { return wasm_i32x4_shr(a, uint32_t(n)); }
  static I ShiftRightU(I a, int n) { return wasm_u32x4_shr(a, uint32_t(n)); }
  static I ShiftLeft(I a, int n) { return wasm_i32x4_shl(a, uint32_t(n)); }
  static I LoadI(const Pixel* p) { return wasm_v128_load(p); }
  // WebAssembly has no gather: four loads straight from the lanes, outside ones from pixel 0.
  static I GatherI(const Pixel* base, M m, I index) {
    v128_t i = wasm_v128_and(index, m);
    return wasm_v128_and(
        m,
        wasm_u32x4_make(base[wasm_u32x4_extract_lane(i, 0)], base[wasm_u32x4_extract_lane(i, 1)],
                        base[wasm_u32x4_extract_lane(i, 2)], base[wasm_u32x4_extract_lane(i, 3)]));
  }
  // Each pair one 64-bit load, taken apart by shuffles.
  static void LoadPairsAt(const Pixel* base, I index, I* first, I* second) {
    v128_t a = wasm_v128_load64_zero(base + wasm_u32x4_extract_lane(index, 0));
    a = wasm_v128_load64_lane(base + wasm_u32x4_extract_lane(index, 1), a, 1);
    v128_t b = wasm_v128_load64_zero(base + wasm_u32x4_extract_lane(index, 2));
    b = wasm_v128_load64_lane(base + wasm_u32x4_extract_lane(index, 3), b, 1);
    *first = wasm_i32x4_shuffle(a, b, 0, 2, 4, 6);
    *second = wasm_i32x4_shuffle(a, b, 1, 3, 5, 7);
  }
  static void StoreI(Pixel* p, I a) { wasm_v128_store(p, a); }

  // Two doubles at a time, each pair narrowed into the low half of a vector.
  static F NarrowAdd(const double* column, double row) {
    v128_t r = wasm_f64x2_splat(row);
    v128_t lo = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_add(wasm_v128_load(column), r));
    v128_t hi = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_add(wasm_v128_load(column + 2), r));
    return wasm_i32x4_shuffle(lo, hi, 0, 1, 4, 5);
  }

  static void StoreF(float* p, F a) { wasm_v128_store(p, a); }
  static void StoreIndex(uint32_t* p, M m, I index) { wasm_v128_store(p, wasm_v128_and(index, m)); }
  static void StoreEmpty(Pixel* dst) { wasm_v128_store(dst, wasm_i32x4_const_splat(0)); }
  static void ClearOutside(M m, Pixel* dst) { ClearPixels(~Bits(m) & 0xFu, dst); }
};

}  // namespace

void SampleRows_SIMD128(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                        int32_t first, int32_t count, Pixel* dst, size_t stride) {
  SampleRowsWith<Simd128>(f, y0, y1, c, first, count, dst, stride);
}

}  // namespace quenlor
