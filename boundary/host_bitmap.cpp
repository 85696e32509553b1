#include "boundary/host_bitmap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quenlor {
namespace {

// Byte offsets in the host's records; every pointer there is 4 bytes, little-endian.
constexpr size_t kObjectBitmapData = 16;  // object record -> bitmap data
constexpr size_t kBitmapDataStore = 8;    // bitmap data -> pixel store, 0 without storage
constexpr size_t kStoreHeader = 8;        // pixel store -> BITMAPINFOHEADER
constexpr size_t kStorePixels = 16;       // pixel store -> lowest-addressed pixel byte
constexpr size_t kHeaderWidth = 4;        // biWidth
constexpr size_t kHeaderHeight = 8;       // biHeight

// The records come from a 32-bit process. A 64-bit build zero-extends their pointers, so its
// host memory has to lie in the low 4 GiB.
inline uint8_t* HostPointer(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

inline uint32_t ReadWord(const uint8_t* record, size_t offset) {
  uint32_t word;
  std::memcpy(&word, record + offset, sizeof word);
  return word;
}

}  // namespace

bool ResolveHostBitmap(BitmapHandle handle, PixelSurface* surface) {
  const uint8_t* object = HostPointer(HostObjectAddress(handle));
  const uint8_t* data = HostPointer(ReadWord(object, kObjectBitmapData));
  uint32_t store_address = ReadWord(data, kBitmapDataStore);
  if (store_address == 0) return false;
  const uint8_t* store = HostPointer(store_address);
  const uint8_t* header = HostPointer(ReadWord(store, kStoreHeader));
  surface->width = int32_t(ReadWord(header, kHeaderWidth));
  surface->height = int32_t(ReadWord(header, kHeaderHeight));
  surface->pixels = reinterpret_cast<Pixel*>(HostPointer(ReadWord(store, kStorePixels)));
  return true;
}

}  // namespace quenlor
