// The floating-point state the library's arithmetic is defined under, set on entry to every
// export and the caller's put back before returning. A game process can leave SSE rounding
// another way, flushing denormals to zero or trapping on invalid operations (graphics and audio
// libraries do); none of that may reach the pixels or crash the game.
#pragma once

#include <cstdint>

namespace quenlor {

#if defined(__i386__) || defined(__x86_64__)

// Round to nearest, denormals kept (no flush-to-zero, no denormals-are-zero), every exception
// masked, no flag raised.
constexpr uint32_t kLibraryMxcsr = 0x1F80;

inline uint32_t ReadMxcsr() {
  uint32_t value;
  asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
  return value;
}

inline void WriteMxcsr(uint32_t value) {
  asm volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

// Runs `body` under kLibraryMxcsr and gives the caller back its whole MXCSR, flags included.
// `body` must not be inlined, so that none of its arithmetic is scheduled outside the switch. The
// x87 control word needs nothing: the library has no x87 instruction (its DLL build is checked).
template <typename Result, typename... Params, typename... Args>
Result WithLibraryFloatState(Result (*body)(Params...), Args... args) {
  uint32_t caller = ReadMxcsr();
  WriteMxcsr(kLibraryMxcsr);
  Result result = body(args...);
  WriteMxcsr(caller);
  return result;
}

#else

// Elsewhere (WebAssembly) arithmetic always rounds to nearest and never traps.
template <typename Result, typename... Params, typename... Args>
Result WithLibraryFloatState(Result (*body)(Params...), Args... args) {
  return body(args...);
}

#endif

}  // namespace quenlor
