// The only code that knows how the host lays out a Bitmap object in memory.
#pragma once

#include <cstdint>

#include "resample/pixel_surface.h"

namespace quenlor {

// A script's identity number for a host object: half the object's address.
using BitmapHandle = int32_t;

// The object's address, handle x 2 in 32-bit wrap-around arithmetic.
inline uint32_t HostObjectAddress(BitmapHandle handle) {
  return uint32_t(handle) * 2u;
}

// Reads the bitmap behind `handle` into `surface`. Returns false, having read nothing past the
// bitmap record, when the bitmap has no pixel storage. Only reads host memory.
bool ResolveHostBitmap(BitmapHandle handle, PixelSurface* surface);

}  // namespace quenlor
