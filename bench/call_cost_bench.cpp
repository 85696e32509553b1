/*
 * Measures what a library call costs beyond its pixel work: an empty function with and without
 * WithLibraryFloatState, the library's SineCosine against std::sin and std::cos over a drifting
 * angle, and the exports QuenlorA and QuenlorM against ResampleInPlace on a 64 x 64 picture. Each
 * pair is registered kRounds times in RotatedOrder, so neither member always runs first. Only the
 * export comparison uses manual time through MeasureWarm; the other pairs are timed by the
 * framework's own loop.
 */
#include "call_cost_bench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench_support.h"
#include "boundary/float_control.h"
#include "boundary/quenlor.h"
#include "resample/resample.h"
#include "resample/sine_cosine.h"

namespace quenlor_bench {
namespace {

// noinline keeps a real call to compare the guard against; DoNotOptimize keeps the argument live.
__attribute__((noinline)) bool Nothing(int32_t handle) {
  benchmark::DoNotOptimize(handle);
  return true;
}

void MeasureSwitch(benchmark::State& state, bool guarded) {
  for (auto _ : state) {
    bool done = guarded ? quenlor::WithLibraryFloatState(Nothing, 1) : Nothing(1);
    benchmark::DoNotOptimize(done);
  }
}

// Angles up to a few turns, then the odd huge one, as a game might pass them.
void MeasureSineCosine(benchmark::State& state, bool library) {
  float degrees = 0;
  for (auto _ : state) {
    // Sequence: 7.31, 14.62, ... up to the first value past 1000 (1001.47 after 137 steps), then
    // -3e30, then 0, then 7.31 again.
    degrees = degrees > 1000 ? -3e30f : degrees < 0 ? 0.0f : degrees + 7.31f;
    // The float angle is widened to double before conversion to radians, and both paths get the
    // same theta.
    double theta = (double(degrees) * 3.141592653589793) / 180.0, s, c;
    if (library) {
      quenlor::SineCosine(theta, &s, &c);
    } else {
      s = std::sin(theta);
      c = std::cos(theta);
    }
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(c);
  }
}

struct Call {
  const char* name;
  bool turn;
  float args[9];
};

// For "turn30" only args[0] is set, the angle in degrees; the other eight are zero. The identity
// case holds a full 3 x 3 matrix.
const Call kCalls[] = {{"identity", false, {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {"turn30", true, {30}}};

// The export as a game calls it, or the resampling it does with nothing around it.
void MeasureCall(benchmark::State& state, const Call& call, bool entry) {
  const Size size = {64, 64};
  Picture p = MakePicture(size);
  quenlor::TransformMatrix m;
  for (int i = 0; i < 9; ++i) m.m[i] = call.args[i];
  // The unguarded path gets the same mapping the matching export builds from the same arguments.
  quenlor::SourceMapping mapping =
      call.turn ? quenlor::RotationMapping(call.args[0]) : quenlor::MatrixMapping(m);
  MeasureWarm(
      state,
      [&]() {
        // Resampling in place writes back into p.surface, so each call works on what the previous
        // call left.
        if (!entry) return quenlor::ResampleInPlace(p.surface, mapping);
        return call.turn ? QuenlorA(p.host.handle, call.args) : QuenlorM(p.host.handle, call.args);
      },
      "no memory for the snapshot");
  FreePicture(&p);
}

}  // namespace

void RegisterCallCostBenchmarks() {
  for (int round = 0; round < kRounds; ++round) {
    // RotatedOrder(2, round) gives 0,1 in even rounds and 1,0 in odd ones; index 0 is the
    // library's.
    for (size_t i : RotatedOrder(2, round)) {
      bool library = i == 0;
      benchmark::RegisterBenchmark(
          library ? "sine_cosine/library" : "sine_cosine/glibc",
          [library](benchmark::State& s) { MeasureSineCosine(s, library); });
    }
    for (size_t i : RotatedOrder(2, round)) {
      bool guarded = i == 0;
      benchmark::RegisterBenchmark(guarded ? "float_state/guard" : "float_state/none",
                                   [guarded](benchmark::State& s) { MeasureSwitch(s, guarded); });
    }
    for (const Call& call : kCalls) {
      for (size_t i : RotatedOrder(2, round)) {
        bool entry = i == 0;
        std::string name =
            std::string("float_state/64x64/") + call.name + (entry ? "/entry" : "/unguarded");
        // call refers to an element of the static kCalls array, which outlives registration.
        benchmark::RegisterBenchmark(name.c_str(), [&call, entry](benchmark::State& s) {
          MeasureCall(s, call, entry);
        })->UseManualTime();
      }
    }
  }
}

}  // namespace quenlor_bench
