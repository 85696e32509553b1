// Substitute host bitmaps for the game script's tests, for Ruby to call through Fiddle: Ruby's
// own objects may live above 4 GiB, where a 32-bit handle cannot reach them.
#include <cstdint>
#include <cstring>
#include <map>

#include "substitute_host.h"

#define SHIM_API extern "C" __attribute__((visibility("default")))

namespace {

using quenlor_test::HostBitmap;

struct Entry {
  HostBitmap bitmap;
  size_t bytes;
};

std::map<int32_t, Entry>& Bitmaps() {
  static std::map<int32_t, Entry> bitmaps;
  return bitmaps;
}

}  // namespace

// A width x height bitmap, its pixels junk until written; without storage when `storage` is 0.
// Returns its handle.
SHIM_API int32_t QuenlorTestMakeBitmap(int32_t width, int32_t height, int32_t storage) {
  size_t bytes = size_t(width) * size_t(height) * 4;
  void* pixels = quenlor_test::HostAlloc(bytes == 0 ? 4 : bytes);
  HostBitmap bitmap = quenlor_test::MakeHostBitmap(width, height, pixels, storage != 0);
  Bitmaps()[bitmap.handle] = Entry{bitmap, bytes};
  return bitmap.handle;
}

// Copies the bitmap's pixel memory, in stored order, from or to `pixels`.
SHIM_API void QuenlorTestWritePixels(int32_t handle, const void* pixels) {
  const Entry& e = Bitmaps().at(handle);
  std::memcpy(e.bitmap.pixels, pixels, e.bytes);
}

SHIM_API void QuenlorTestReadPixels(int32_t handle, void* pixels) {
  const Entry& e = Bitmaps().at(handle);
  std::memcpy(pixels, e.bitmap.pixels, e.bytes);
}

SHIM_API void QuenlorTestFreeBitmap(int32_t handle) {
  Entry& e = Bitmaps().at(handle);
  quenlor_test::HostFree(e.bitmap.pixels, e.bytes == 0 ? 4 : e.bytes);
  quenlor_test::FreeHostBitmap(&e.bitmap);
  Bitmaps().erase(handle);
}
