// A caller's floating-point control, as a game process may leave it: the x87 control word (24-bit
// precision under Direct3D, other rounding, unmasked exceptions) and MXCSR (flush-to-zero,
// denormals-are-zero, other rounding, unmasked exceptions). Shared by the native tests and the
// DLL's 32-bit host; x86 only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cases.h"

namespace quenlor_test {

struct CallerFloatState {
  const char* name;
  uint16_t x87;    // control word
  uint32_t mxcsr;  // control bits; no flag raised
};

// kCallerFloatStates[0] is the state Windows starts a thread in; the rest are hostile, the last
// all of them at once.
extern const CallerFloatState kCallerFloatStates[];
extern const size_t kCallerFloatStateCount;

// `entries` with every call made under `state`: set just before the call (x87 flags cleared
// first), read back just after, then the harness's own state put back. A call that comes back
// with any other control word, MXCSR or x87 flag adds a line to `*failure`. A trap inside a call
// kills the process: FloatStateCallInProgress() names the call for the signal handler.
EntryPoints UnderFloatState(const EntryPoints& entries, const CallerFloatState& state,
                            std::string* failure);
const char* FloatStateCallInProgress();

// Every export on a table of cases chosen to feel the state (halfway positions, denormal, NaN and
// infinite matrices and angles, huge angles, smooth and repeated draws), under every state of
// kCallerFloatStates: each result and pixel must equal the first state's. Empty when they do,
// else what differed.
std::string CompareUnderCallerFloatStates(const EntryPoints& entries);

}  // namespace quenlor_test
