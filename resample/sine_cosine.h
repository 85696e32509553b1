// The library's own double-precision sine and cosine: plain double arithmetic (no FMA, no x87,
// no maths library), so the turn's sine and cosine are the same bits on every build and under
// every C runtime.
#pragma once

namespace quenlor {

// The unevaluated sum hi + lo; hi is the sum rounded to nearest.
struct DoubleDouble {
  double hi;
  double lo;
};

// sin x and cos x within 2^-100 of their size, for every finite x. NaN or an infinity gives NaN in
// both, with lo = 0.
void SineCosineWide(double x, DoubleDouble* sine, DoubleDouble* cosine);

// sin x and cos x rounded to nearest: the his of SineCosineWide. They are the correctly rounded
// values wherever the true value lies further than the error above from a rounding boundary,
// which the exhaustive check in tests/sine_cosine shows for every turn angle a single can give.
void SineCosine(double x, double* sine, double* cosine);

}  // namespace quenlor
