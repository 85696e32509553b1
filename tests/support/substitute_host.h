// A stand-in for the scripting host: lays out a Bitmap object's records the way the host's
// 32-bit process does, in memory a 32-bit pointer can reach. Builds for 64-bit Linux and for
// i386 (the DLL test host).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlor_test {

using Pixel = uint32_t;

// Memory below 4 GiB (above 2 GiB where the system allows, so a sign-extended pointer faults).
// Filled with junk bytes. Aborts when none can be had.
void* HostAlloc(size_t bytes);
void HostFree(void* block, size_t bytes);

// An address whose pages may be neither read nor written: a pixel memory or an argument that
// must never be touched points here. Any access faults.
const void* GuardAddress();

// Size of the block that holds one bitmap's records (HostBitmap::records).
constexpr size_t kHostRecordsBytes = 256;

struct HostBitmap {
  int32_t handle;  // half the object's address
  Pixel* pixels;   // as given to MakeHostBitmap
  uint8_t* records;
};

// Lays out object, bitmap data, pixel store and header with the given sizes. Without storage
// the bitmap data's store pointer is 0 and only the object and bitmap data exist.
HostBitmap MakeHostBitmap(int32_t width, int32_t height, const void* pixels, bool storage = true);
// The same in a block of kHostRecordsBytes from HostAlloc that the caller keeps and reuses; such
// a bitmap is not passed to FreeHostBitmap.
HostBitmap LayHostBitmap(void* records, int32_t width, int32_t height, const void* pixels,
                         bool storage = true);
void FreeHostBitmap(HostBitmap* bitmap);

}  // namespace quenlor_test
