// What the in-place and the drawing comparisons share: sizes, the variants this CPU has, pictures
// a 32-bit host pointer reaches, and the per-pixel counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "resample/cpu_features.h"
#include "resample/pixel_surface.h"
#include "substitute_host.h"

namespace quenlor_bench {

struct Size {
  int32_t width;
  int32_t height;
};

std::string SizeName(Size size);

// The least share of pixels a peer must pick as the library does; below it, its matrix is wrong.
// The rest differ where a source coordinate lies within rounding of a pixel edge.
constexpr double kPeerAgreement = 0.95;

struct Variant {
  const char* name;
  quenlor::CpuFeatures features;
};

// The vector variants this CPU runs, narrowest first.
std::vector<Variant> AvailableVariants();

// A bitmap of distinct pixels, laid out as the host lays one out.
struct Picture {
  quenlor::PixelSurface surface;
  size_t bytes;
  quenlor_test::HostBitmap host;
};

Picture MakePicture(Size size);
void FreePicture(Picture* p);

// How many times each path of a case is measured, each time in another order, so that no path
// always follows the same other one.
constexpr int kRounds = 3;

// The methods' order in round `round`: `count` indices rotated by the round.
std::vector<size_t> RotatedOrder(size_t count, int round);

// Times each call right after an untimed identical one, so that no path is charged the caches,
// predictors and pages the previous path left behind. Stops with an error when a call fails.
void MeasureWarm(benchmark::State& state, const std::function<bool()>& call, const char* failure);

// One such measurement: the seconds the second of two identical calls took into *seconds; false
// when either call failed.
bool TimeWarm(const std::function<bool()>& call, double* seconds);

// Two calls timed in turn, each as MeasureWarm times it: the iteration's time is `timed`'s, and
// the counter `counter` the median of the turns' ratios timed / other, which a load that moves
// between two benchmarks run one after the other leaves alone.
void MeasureAlternating(benchmark::State& state, const std::function<bool()>& timed,
                        const std::function<bool()>& other, const char* counter,
                        const char* failure);

// Reports time per pixel of a `size` picture, and pixels per second.
void CountPixels(benchmark::State& state, Size size);

}  // namespace quenlor_bench
