// Checks the library's sine and cosine on the turn angles a single can give: for each single
// `degrees`, theta = (double(degrees) x pi) / 180, compared with glibc's sin and cos, and with the
// rounding boundaries nearest the library's double-double values.
//
// Usage: quenlor_sine_cosine_check [--stride N] [--threads N] [--samples N] > records
//
// Every non-negative finite single whose bits are a multiple of the stride is checked (stride 1:
// all 2^31 - 2^23 of them); negative angles give -theta exactly (rounding to nearest is
// symmetric), and the library works on |theta| and sets the sign last, which is checked on every
// 16th angle. Writes one record a line for the high-precision reference
// (tests/sine_cosine_reference.py) to settle:
//   d BITS FUNCTION LIBRARY GLIBC   the two disagree (FUNCTION sin or cos, results as hex bits)
//   c BITS FUNCTION LIBRARY -       the double-double lies within 2^-90 of its size of a rounding
//                                   boundary, so its rounding needs the reference's word
//   s BITS SIN_HI SIN_LO COS_HI COS_LO   every `samples`-th angle's double-double, whose error the
//                                   reference measures (it must stay below 2^-100)
// and a summary on stderr. Exits 1 on a broken symmetry or a non-finite result for a finite
// angle.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resample/sine_cosine.h"

namespace {

using quenlor::DoubleDouble;

constexpr uint32_t kInfinityBits = 0x7F800000u;

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double Theta(float degrees) {
  return (double(degrees) * 3.141592653589793) / 180.0;
}

// True when hi + lo lies within 2^-90 |hi| of a point halfway between two doubles.
bool NearBoundary(const DoubleDouble& v) {
  double magnitude = std::fabs(v.hi);
  if (magnitude == 0) return v.lo != 0;
  bool outward = (v.lo < 0) == (v.hi < 0);  // lo points away from zero
  double neighbour = std::nextafter(magnitude, outward ? INFINITY : 0.0);
  double half_step = std::fabs(neighbour - magnitude) / 2;
  return half_step - std::fabs(v.lo) < std::ldexp(magnitude, -90);
}

struct Counts {
  uint64_t angles = 0;
  uint64_t sine_disagreements = 0;
  uint64_t cosine_disagreements = 0;
  uint64_t near_boundary = 0;
  uint64_t broken = 0;
};

struct Shared {
  uint32_t stride;
  uint32_t samples;
  std::atomic<uint32_t> next{0};
  std::mutex lock;
  Counts total;
};

constexpr uint32_t kBlock = 1u << 20;

void Record(std::string* out, char kind, uint32_t bits, const char* function, double library,
            const double* glibc) {
  char line[120];
  if (glibc != nullptr) {
    std::snprintf(line, sizeof line, "%c %08x %s %016llx %016llx\n", kind, bits, function,
                  (unsigned long long)Bits(library), (unsigned long long)Bits(*glibc));
  } else {
    std::snprintf(line, sizeof line, "%c %08x %s %016llx -\n", kind, bits, function,
                  (unsigned long long)Bits(library));
  }
  *out += line;
}

void Check(uint32_t bits, const Shared& shared, Counts* counts, std::string* out) {
  float degrees;
  std::memcpy(&degrees, &bits, sizeof degrees);
  double theta = Theta(degrees);
  DoubleDouble s, c;
  quenlor::SineCosineWide(theta, &s, &c);
  ++counts->angles;
  if (!std::isfinite(s.hi) || !std::isfinite(c.hi)) {
    ++counts->broken;
    std::fprintf(stderr, "angle 0x%08x: non-finite result\n", bits);
  }
  double gs = std::sin(theta), gc = std::cos(theta);
  if (Bits(gs) != Bits(s.hi)) {
    ++counts->sine_disagreements;
    Record(out, 'd', bits, "sin", s.hi, &gs);
  }
  if (Bits(gc) != Bits(c.hi)) {
    ++counts->cosine_disagreements;
    Record(out, 'd', bits, "cos", c.hi, &gc);
  }
  if (NearBoundary(s)) {
    ++counts->near_boundary;
    Record(out, 'c', bits, "sin", s.hi, nullptr);
  }
  if (NearBoundary(c)) {
    ++counts->near_boundary;
    Record(out, 'c', bits, "cos", c.hi, nullptr);
  }
  uint32_t index = bits / shared.stride;
  if (index % 16 == 0) {
    float negative = -degrees;
    double minus = Theta(negative);
    double ms, mc;
    quenlor::SineCosine(minus, &ms, &mc);
    if (Bits(minus) != Bits(-theta) || Bits(ms) != Bits(-s.hi) || Bits(mc) != Bits(c.hi)) {
      ++counts->broken;
      std::fprintf(stderr, "angle 0x%08x: the negative angle is not symmetric\n", bits);
    }
  }
  if (shared.samples != 0 && index % shared.samples == 0) {
    char line[120];
    std::snprintf(line, sizeof line, "s %08x %a %a %a %a\n", bits, s.hi, s.lo, c.hi, c.lo);
    *out += line;
  }
}

void Work(Shared* shared) {
  Counts counts;
  std::string out;
  for (;;) {
    uint64_t start = uint64_t(shared->next.fetch_add(1)) * kBlock;
    if (start >= kInfinityBits) break;
    uint64_t end = start + kBlock < kInfinityBits ? start + kBlock : kInfinityBits;
    uint64_t first = (start + shared->stride - 1) / shared->stride * shared->stride;
    for (uint64_t bits = first; bits < end; bits += shared->stride) {
      Check(uint32_t(bits), *shared, &counts, &out);
    }
    if (out.size() > (1u << 20)) {
      std::lock_guard<std::mutex> hold(shared->lock);
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::lock_guard<std::mutex> hold(shared->lock);
  std::fwrite(out.data(), 1, out.size(), stdout);
  shared->total.angles += counts.angles;
  shared->total.sine_disagreements += counts.sine_disagreements;
  shared->total.cosine_disagreements += counts.cosine_disagreements;
  shared->total.near_boundary += counts.near_boundary;
  shared->total.broken += counts.broken;
}

// NaN and the infinities give NaN, as the C library's do.
bool NonFiniteAnglesGiveNan() {
  const double inputs[] = {INFINITY, -INFINITY, NAN, -NAN};
  for (double x : inputs) {
    double s, c;
    quenlor::SineCosine(x, &s, &c);
    if (!std::isnan(s) || !std::isnan(c)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Shared shared;
  shared.stride = 1;
  shared.samples = 0;
  unsigned threads = std::thread::hardware_concurrency();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (option == "--stride" && value >= 1) {
      shared.stride = uint32_t(value);
    } else if (option == "--threads" && value >= 1) {
      threads = unsigned(value);
    } else if (option == "--samples") {
      shared.samples = uint32_t(value);
    } else {
      std::fprintf(stderr, "usage: %s [--stride N] [--threads N] [--samples N]\n", argv[0]);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--stride N] [--threads N] [--samples N]\n", argv[0]);
    return 2;
  }
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < (threads ? threads : 1); ++t) workers.emplace_back(Work, &shared);
  for (std::thread& w : workers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::fflush(stdout);
  const Counts& t = shared.total;
  bool nan_ok = NonFiniteAnglesGiveNan();
  std::fprintf(
      stderr,
      "%llu angles (stride %u), %u threads, %.1f s: glibc disagrees on %llu sines and "
      "%llu cosines; %llu values near a rounding boundary; %s\n",
      (unsigned long long)t.angles, shared.stride, threads, seconds,
      (unsigned long long)t.sine_disagreements, (unsigned long long)t.cosine_disagreements,
      (unsigned long long)t.near_boundary,
      t.broken == 0 && nan_ok ? "symmetric, finite, NaN for NaN and infinities" : "BROKEN");
  return t.broken == 0 && nan_ok ? 0 : 1;
}
