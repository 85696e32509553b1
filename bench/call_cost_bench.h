// What a call costs beside its pixels: setting the library's floating-point state on entry and
// the caller's on return, and the turn's sine and cosine.
#pragma once

namespace quenlor_bench {

// "float_state/guard" and "float_state/none": an empty call with and without the switch;
// "float_state/64x64/<case>/entry" and ".../unguarded": an export at 64 x 64 against the same
// resampling called without it; "sine_cosine/library" and "sine_cosine/glibc": the turn's sine and
// cosine of one angle. Each pair alternates over kRounds rounds.
void RegisterCallCostBenchmarks();

}  // namespace quenlor_bench
