#include "resample/sine_cosine.h"

#include <cstdint>
#include <cstring>

// Everything below is round-to-nearest double arithmetic in the order written: the error-free
// sums and products need -ffp-contract=off and no FMA, which every build of the library has.
// Integers reach doubles only from 32 bits through the exponent trick, never through a 64-bit
// conversion (x87 on i686).

namespace quenlor {
namespace {

using Dd = DoubleDouble;

// 2/pi, bits 1 to 1280 after the binary point, 32 to a word: enough for every finite double.
constexpr uint32_t kTwoOverPi[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D};

constexpr Dd kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// (-1)^k / (2k + 1)! and (-1)^k / (2k)!, k = 1..7, as double-doubles; the terms after them
// (below 2^-50 of the sum on |r| <= pi/4) need only doubles.
constexpr Dd kSineHead[7] = {{-0x1.5555555555555p-3, -0x1.5555555555555p-57},
                             {0x1.1111111111111p-7, 0x1.1111111111111p-63},
                             {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},
                             {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
                             {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},
                             {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
                             {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97}};
constexpr double kSineTail[6] = {0x1.952c77030ad4ap-49, -0x1.2f49b46814157p-57,
                                 0x1.71b8ef6dcf572p-66, -0x1.761b41316381ap-75,
                                 0x1.3f3ccdd165fa9p-84, -0x1.d1ab1c2dccea3p-94};
constexpr Dd kCosineHead[7] = {{-0x1p-1, 0},
                               {0x1.5555555555555p-5, 0x1.5555555555555p-59},
                               {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},
                               {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
                               {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},
                               {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
                               {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92}};
constexpr double kCosineTail[7] = {
    0x1.ae7f3e733b81fp-45, -0x1.6827863b97d97p-53, 0x1.e542ba4020225p-62, -0x1.0ce396db7f853p-70,
    0x1.f2cf01972f578p-80, -0x1.88e85fc6a4e5ap-89, 0x1.0a18a2635085dp-98};

// Up to this (pi/4 rounded down), x needs no reduction.
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;

uint64_t BitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

double FromBits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// 2^e for a normal result.
double Power2(int e) {
  return FromBits(uint64_t(1023 + e) << 52);
}

// u exactly: 2^52 + u has u as its low mantissa bits.
double FromUint32(uint32_t u) {
  return FromBits(0x4330000000000000u | u) - 0x1p52;
}

Dd TwoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// |a| >= |b|, or a = 0.
Dd FastTwoSum(double a, double b) {
  double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp's split into two halves of 26 bits at most: exact for |a| < 2^995.
Dd Split(double a) {
  double t = 134217729.0 * a;
  double hi = t - (t - a);
  return {hi, a - hi};
}

// Dekker's exact product.
Dd TwoProduct(double a, double b) {
  double p = a * b;
  Dd x = Split(a), y = Split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Dd Add(Dd a, Dd b) {
  Dd s = TwoSum(a.hi, b.hi);
  Dd t = TwoSum(a.lo, b.lo);
  s = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(s.hi, s.lo + t.lo);
}

Dd Multiply(Dd a, Dd b) {
  Dd p = TwoProduct(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// Bits top-31 .. top of the little-endian number `p` of `count` words; bits below 0 read as 0.
uint32_t Bits32(const uint32_t* p, int count, int top) {
  int low = top - 31;
  if (low < 0) return top < 0 ? 0 : p[0] << -low;
  int w = low / 32, s = low % 32;
  uint64_t two = p[w] | (uint64_t(w + 1 < count ? p[w + 1] : 0) << 32);
  return uint32_t(two >> s);
}

// x = k pi/2 + r with |r| <= pi/4 (to within 2^-100), for finite x > pi/4; returns k mod 4.
// Payne and Hanek's reduction: x = M 2^E, and of M 2^E 2/pi only the bits from 2^1 down matter,
// taken to 254 bits below the point or more. x is never within 2^-62 x of a multiple of pi/2
// (Kahan and McDonald's bound for doubles), so at least 190 bits survive the cancellation.
int Reduce(double x, Dd* r) {
  uint64_t bits = BitsOf(x);
  uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int e = int(bits >> 52) - 1075;
  int first = e >= 2 ? e - 1 : 1;  // the first bit of 2/pi that can reach 2^1 of the product
  int fraction_bits = first + 255 - e;

  // 256 bits of 2/pi from `first` on, little-endian.
  uint32_t window[8];
  int j = (first - 1) / 32, s = (first - 1) % 32;
  for (int k = 0; k < 8; ++k) {
    uint32_t word = kTwoOverPi[j + k] << s;
    if (s != 0) word |= kTwoOverPi[j + k + 1] >> (32 - s);
    window[7 - k] = word;
  }

  // product = mantissa x window, so that x 2/pi = product 2^-fraction_bits (mod 4).
  const uint32_t m[2] = {uint32_t(mantissa), uint32_t(mantissa >> 32)};
  uint32_t product[10] = {};
  for (int a = 0; a < 2; ++a) {
    uint64_t carry = 0;
    for (int b = 0; b < 8; ++b) {
      uint64_t t = uint64_t(m[a]) * window[b] + product[a + b] + carry;
      product[a + b] = uint32_t(t);
      carry = t >> 32;
    }
    product[a + 8] = uint32_t(carry);
  }
  auto bit = [&](int n) { return int(product[n / 32] >> (n % 32)) & 1; };
  int k = bit(fraction_bits) | bit(fraction_bits + 1) << 1;

  // A fraction of a half or more rounds k up and leaves 1 - fraction, negated.
  bool negative = bit(fraction_bits - 1) != 0;
  if (negative) {
    k = (k + 1) & 3;
    uint32_t carry = 1;
    for (uint32_t& word : product) {
      word = ~word + carry;
      carry = carry && word == 0;
    }
  }
  int top_word = (fraction_bits - 1) / 32;
  product[top_word] &= (fraction_bits % 32 == 0) ? ~0u : (1u << fraction_bits % 32) - 1;
  for (int w = top_word + 1; w < 10; ++w) product[w] = 0;

  int top = -1;
  for (int w = top_word; w >= 0 && top < 0; --w) {
    if (product[w] != 0) top = 32 * w + 31 - __builtin_clz(product[w]);
  }
  if (top < 0) {  // cannot happen for a double; kept total
    *r = {0, 0};
    return k;
  }
  // The 128 bits from the leading one down, as four exact doubles summed.
  Dd f = {0, 0};
  for (int q = 0; q < 4; ++q) {
    double part =
        FromUint32(Bits32(product, 10, top - 32 * q)) * Power2(top - 31 - 32 * q - fraction_bits);
    f = q == 0 ? Dd{part, 0} : Add(f, Dd{part, 0});
  }
  f = Multiply(f, kHalfPi);
  *r = negative ? Dd{-f.hi, -f.lo} : f;
  return k;
}

// sin r = r + r z S(z) and cos r = 1 + z C(z), z = r^2, |r| <= pi/4.
Dd SinePolynomial(Dd r, Dd z) {
  double tail = kSineTail[5];
  for (int k = 4; k >= 0; --k) tail = tail * z.hi + kSineTail[k];
  Dd sum = {tail, 0};
  for (int k = 6; k >= 0; --k) sum = Add(Multiply(sum, z), kSineHead[k]);
  return Add(r, Multiply(r, Multiply(z, sum)));
}

Dd CosinePolynomial(Dd z) {
  double tail = kCosineTail[6];
  for (int k = 5; k >= 0; --k) tail = tail * z.hi + kCosineTail[k];
  Dd sum = {tail, 0};
  for (int k = 6; k >= 0; --k) sum = Add(Multiply(sum, z), kCosineHead[k]);
  return Add(Dd{1, 0}, Multiply(z, sum));
}

Dd Negate(Dd a) {
  return {-a.hi, -a.lo};
}

}  // namespace

// Worked on |x|: sin(-x) = -sin x and cos(-x) = cos x, bit for bit.
void SineCosineWide(double x, DoubleDouble* sine, DoubleDouble* cosine) {
  double a = FromBits(BitsOf(x) & ~(uint64_t{1} << 63));
  bool negative = BitsOf(x) >> 63 != 0;
  if (!(a <= 0x1.fffffffffffffp+1023)) {
    double nan = x - x;
    *sine = {nan, 0};
    *cosine = {nan, 0};
    return;
  }
  Dd r = {a, 0};
  int k = a <= kQuarterPi ? 0 : Reduce(a, &r);
  Dd z = Multiply(r, r);
  Dd s = SinePolynomial(r, z), c = CosinePolynomial(z);
  Dd sin_a, cos_a;
  switch (k) {
    case 0:
      sin_a = s, cos_a = c;
      break;
    case 1:
      sin_a = c, cos_a = Negate(s);
      break;
    case 2:
      sin_a = Negate(s), cos_a = Negate(c);
      break;
    default:
      sin_a = Negate(c), cos_a = s;
      break;
  }
  *sine = negative ? Negate(sin_a) : sin_a;
  *cosine = cos_a;
}

void SineCosine(double x, double* sine, double* cosine) {
  DoubleDouble s, c;
  SineCosineWide(x, &s, &c);
  *sine = s.hi;
  *cosine = c.hi;
}

}  // namespace quenlor
