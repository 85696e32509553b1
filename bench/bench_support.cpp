/*
 * Supplies the helpers every comparison shares: size names, the vector variants the detected CPU
 * runs, host-allocated pictures of index-derived pixels, the rotated registration order, and
 * timing. The timing helpers build on one another: TimeWarm runs a call untimed and then timed,
 * MeasureWarm hands that time to Google Benchmark's manual timing, and MeasureAlternating times
 * two calls in turn and keeps their median ratio. A picture from MakePicture is released by
 * FreePicture, which frees the host bitmap and then the pixel memory.
 */
#include "bench_support.h"

#include <algorithm>
#include <chrono>

#include "cases.h"
#include "summary.h"

namespace quenlor_bench {

using quenlor::CpuFeatures;
using quenlor::Pixel;

std::string SizeName(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::vector<Variant> AvailableVariants() {
  const Variant kVariants[] = {
      {"sse2", quenlor::kCpuSse2}, {"avx2", quenlor::kCpuAvx2}, {"avx512", quenlor::kCpuAvx512}};
  std::vector<Variant> available;
  CpuFeatures cpu = quenlor::DetectCpuFeatures();
  for (const Variant& v : kVariants) {
    // A variant stays only when every bit it needs is reported, so one needing two bits is dropped
    // when the CPU reports just one of them.
    if ((cpu & v.features) == v.features) available.push_back(v);
  }
  return available;
}

Picture MakePicture(Size size) {
  Picture p;
  // Both sides are widened to size_t before multiplying, so 2048 x 2048 pixels cannot overflow
  // 32-bit arithmetic.
  p.bytes = size_t(size.width) * size_t(size.height) * sizeof(Pixel);
  Pixel* pixels = static_cast<Pixel*>(quenlor_test::HostAlloc(p.bytes));
  for (size_t i = 0; i < p.bytes / sizeof(Pixel); ++i) {
    pixels[i] = quenlor_test::SourcePixel(uint32_t(i));
  }
  p.surface = {size.width, size.height, pixels};
  p.host = quenlor_test::MakeHostBitmap(size.width, size.height, pixels);
  return p;
}

void FreePicture(Picture* p) {
  quenlor_test::FreeHostBitmap(&p->host);
  quenlor_test::HostFree(p->surface.pixels, p->bytes);
}

std::vector<size_t> RotatedOrder(size_t count, int round) {
  std::vector<size_t> order;
  // Rotates the indices: count 3 gives 0,1,2 in round 0, 1,2,0 in round 1 and 2,0,1 in round 2. A
  // count of 0 yields an empty order and never takes the modulo.
  for (size_t i = 0; i < count; ++i) order.push_back((i + size_t(round)) % count);
  return order;
}

bool TimeWarm(const std::function<bool()>& call, double* seconds) {
  using Clock = std::chrono::steady_clock;
  bool warm = call();
  // Compiler barrier, so the warm call's stores are not moved past the clock read and charged to
  // the timed call.
  benchmark::ClobberMemory();
  Clock::time_point start = Clock::now();
  // A failed warm call skips the timed one by short-circuit, and the near-zero span is still
  // written out.
  bool timed = warm && call();
  benchmark::ClobberMemory();
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return timed;
}

void MeasureWarm(benchmark::State& state, const std::function<bool()>& call, const char* failure) {
  for (auto _ : state) {
    double seconds;
    bool timed = TimeWarm(call, &seconds);
    // The time is recorded before the failure check, so a failing iteration still reports its
    // span.
    state.SetIterationTime(seconds);
    if (!timed) {
      state.SkipWithError(failure);
      break;
    }
  }
}

void MeasureAlternating(benchmark::State& state, const std::function<bool()>& timed,
                        const std::function<bool()>& other, const char* counter,
                        const char* failure) {
  std::vector<double> ratios;
  for (auto _ : state) {
    double t, o;
    // A failure in either call ends the whole benchmark; the ratios of earlier turns still yield
    // the counter below.
    if (!TimeWarm(timed, &t) || !TimeWarm(other, &o)) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(t);
    ratios.push_back(t / o);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  // Upper median: with four ratios sorted, index 2 is taken.
  state.counters[counter] = ratios[ratios.size() / 2];
}

void CountPixels(benchmark::State& state, Size size) {
  double pixels = double(size.width) * double(size.height);
  // Items are iterations x pixels, e.g. 4096 per iteration at 64 x 64.
  state.SetItemsProcessed(int64_t(state.iterations() * pixels));
  // The rate flag multiplies by iterations and divides by time, and kInvert flips it, giving
  // seconds per pixel.
  state.counters[kPerPixel] = benchmark::Counter(
      pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace quenlor_bench
