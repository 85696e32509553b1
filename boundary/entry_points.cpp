#include <cstring>

#include "boundary/host_bitmap.h"
#include "boundary/quenlor.h"
#include "resample/pixel_surface.h"
#include "resample/resample.h"

using quenlor::ClassifySurface;
using quenlor::PixelSurface;
using quenlor::SurfaceShape;

namespace {

// Resolves the handle and settles every call whose second argument must not be read: no pixel
// storage (false), no pixels (true), impossible sizes (false). Returns true when the caller is to
// go on and transform `surface`.
bool ReadyToTransform(int32_t handle, PixelSurface* surface, bool* result) {
  if (!quenlor::ResolveHostBitmap(handle, surface)) {
    *result = false;
    return false;
  }
  SurfaceShape shape = ClassifySurface(*surface);
  *result = shape == SurfaceShape::kEmpty;
  return shape == SurfaceShape::kDrawable;
}

}  // namespace

extern "C" bool QUENLOR_CALL QuenlorM(int32_t handle, const void* matrix) {
  PixelSurface surface;
  bool result;
  if (!ReadyToTransform(handle, &surface, &result)) return result;
  quenlor::TransformMatrix m;
  std::memcpy(&m, matrix, sizeof m);
  return quenlor::ResampleInPlace(surface, quenlor::MatrixMapping(m));
}

extern "C" bool QUENLOR_CALL QuenlorA(int32_t handle, const void* angle) {
  PixelSurface surface;
  bool result;
  if (!ReadyToTransform(handle, &surface, &result)) return result;
  float degrees;
  std::memcpy(&degrees, angle, sizeof degrees);
  return quenlor::ResampleInPlace(surface, quenlor::RotationMapping(degrees));
}
