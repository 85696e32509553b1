// What the Windows loader and a 32-bit script see of the library besides the entry points' own
// code. The exports are named and numbered in quenlor.def.
#include <cstdint>

#include "boundary/quenlor.h"

// Loading does no work: the library keeps no state, so every notification succeeds.
extern "C" int __stdcall QuenlorLoadNotification(void* /*module*/, uint32_t /*reason*/,
                                                 void* /*reserved*/) {
  return 1;
}

// Scripts usually read the one-byte result as a 32-bit integer, so the whole register is made 1
// or 0 and no stale upper byte can reach them.
extern "C" uint32_t __cdecl QuenlorAWide(int32_t handle, const void* angle) {
  return QuenlorA(handle, angle) ? 1u : 0u;
}

extern "C" uint32_t __cdecl QuenlorMWide(int32_t handle, const void* matrix) {
  return QuenlorM(handle, matrix) ? 1u : 0u;
}

extern "C" uint32_t __cdecl QuenlorDWide(int32_t destination, int32_t source, const void* matrix,
                                         uint32_t flags) {
  return QuenlorD(destination, source, matrix, flags) ? 1u : 0u;
}

extern "C" uint32_t __cdecl QuenlorLWide(int32_t levels, int32_t source) {
  return QuenlorL(levels, source) ? 1u : 0u;
}

extern "C" uint32_t __cdecl QuenlorFWide(int32_t destination, int32_t source, int32_t levels,
                                         const void* matrix, uint32_t flags) {
  return QuenlorF(destination, source, levels, matrix, flags) ? 1u : 0u;
}
