// Calls into code built for 32-bit Windows the way a Windows caller does, and reports what the
// callee did to the stack and to the registers it must keep.
#pragma once

#include <cstdint>

namespace quenlor_test {

struct ForeignCallReport {
  int32_t popped;           // argument bytes the callee removed: 0 for cdecl, 4 each for stdcall
  uint32_t registers_kept;  // 1 when EBX, ESI and EDI came back unchanged (a lost EBP crashes)
};

// Pushes `count` 4-byte arguments (args[0] last, so it sits lowest) and calls `function` with ESP
// at `skew` bytes past a 16-byte boundary at the call instruction: Windows keeps the stack
// aligned to 4 bytes only. Returns the whole of EAX.
extern "C" uint32_t CallForeign(const void* function, const uint32_t* args, uint32_t count,
                                uint32_t skew, ForeignCallReport* report);

}  // namespace quenlor_test
