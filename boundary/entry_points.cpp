/*
 * Every exported entry point: each resolves host bitmap handles into pixel surfaces, settles
 * refusals and bitmaps without pixels before the matrix or angle argument is read, and only then
 * hands the work to the resampler. Each export runs its body through WithLibraryFloatState, which
 * is why the bodies are kept out of line. The checks run in a fixed order: storage, unknown flags,
 * impossible sizes, the levels' fit, then an empty destination. Changing that order changes which
 * calls succeed.
 */
#include <cstring>

#include "boundary/float_control.h"
#include "boundary/host_bitmap.h"
#include "boundary/quenlor.h"
#include "resample/levels.h"
#include "resample/pixel_surface.h"
#include "resample/resample.h"

using quenlor::ClassifySurface;
using quenlor::kDrawKnownFlags;
using quenlor::PixelSurface;
using quenlor::SurfaceShape;

namespace {

// Resolves the handle and settles every call whose second argument must not be read: no pixel
// storage (false), no pixels (true), impossible sizes (false). Returns true when the caller is to
// go on and transform `surface`.
bool ReadyToTransform(int32_t handle, PixelSurface* surface, bool* result) {
  // A bitmap without a pixel store gives false before its sizes are even classified.
  if (!quenlor::ResolveHostBitmap(handle, surface)) {
    *result = false;
    return false;
  }
  SurfaceShape shape = ClassifySurface(*surface);
  *result = shape == SurfaceShape::kEmpty;
  return shape == SurfaceShape::kDrawable;
}

// The exports' bodies, run under the library's floating-point state (below).
__attribute__((noinline)) bool MapBitmap(int32_t handle, const void* matrix) {
  PixelSurface surface;
  bool result;
  if (!ReadyToTransform(handle, &surface, &result)) return result;
  quenlor::TransformMatrix m;
  // Copied with memcpy rather than dereferenced, so the argument pointer needs no particular
  // alignment.
  std::memcpy(&m, matrix, sizeof m);
  return quenlor::ResampleInPlace(surface, quenlor::MatrixMapping(m));
}

__attribute__((noinline)) bool TurnBitmap(int32_t handle, const void* angle) {
  PixelSurface surface;
  bool result;
  if (!ReadyToTransform(handle, &surface, &result)) return result;
  float degrees;
  std::memcpy(&degrees, angle, sizeof degrees);
  return quenlor::ResampleInPlace(surface, quenlor::RotationMapping(degrees));
}

__attribute__((noinline)) bool DrawBitmap(int32_t destination, int32_t source, const void* matrix,
                                          uint32_t flags) {
  PixelSurface to, from;
  if (!quenlor::ResolveHostBitmap(destination, &to)) return false;
  if (!quenlor::ResolveHostBitmap(source, &from)) return false;
  // The flag check comes before the empty-destination shortcut, so flags 4 on a destination
  // without pixels still gives false.
  if ((flags & ~kDrawKnownFlags) != 0) return false;
  SurfaceShape to_shape = ClassifySurface(to), from_shape = ClassifySurface(from);
  // An impossible size on either side refuses the call even when the destination is empty, because
  // this test precedes the success for an empty destination.
  if (to_shape == SurfaceShape::kRejected || from_shape == SurfaceShape::kRejected) return false;
  if (to_shape == SurfaceShape::kEmpty) return true;
  // A source without pixels empties the destination without a matrix.
  quenlor::TransformMatrix m{};
  // The zeroed matrix is what Resample gets when the source has no pixels; the caller's pointer is
  // then never dereferenced.
  if (from_shape == SurfaceShape::kDrawable) std::memcpy(&m, matrix, sizeof m);
  return quenlor::Resample(to, from, quenlor::MatrixMapping(m), flags);
}

__attribute__((noinline)) bool MakeBitmapLevels(int32_t levels, int32_t source) {
  PixelSurface to, from;
  if (!quenlor::ResolveHostBitmap(levels, &to)) return false;
  if (!quenlor::ResolveHostBitmap(source, &from)) return false;
  // Nothing is classified here: sizes, shapes and shared memory are all left to MakeLevels.
  return quenlor::MakeLevels(to, from);
}

__attribute__((noinline)) bool FilterBitmap(int32_t destination, int32_t source, int32_t levels,
                                            const void* matrix, uint32_t flags) {
  PixelSurface to, from, chain;
  if (!quenlor::ResolveHostBitmap(destination, &to)) return false;
  if (!quenlor::ResolveHostBitmap(source, &from)) return false;
  // A levels handle of 0 leaves chain unresolved and sends nullptr below, so the levels are made
  // inside the call.
  if (levels != 0 && !quenlor::ResolveHostBitmap(levels, &chain)) return false;
  if ((flags & ~kDrawKnownFlags) != 0) return false;
  SurfaceShape to_shape = ClassifySurface(to), from_shape = ClassifySurface(from);
  if (to_shape == SurfaceShape::kRejected || from_shape == SurfaceShape::kRejected) return false;
  // The chain must fit the shape derived from the source's width and height, and this is checked
  // before the empty-destination shortcut. A wrong-sized levels bitmap is therefore refused even
  // when nothing would be drawn.
  if (levels != 0 && !quenlor::FitsLevels(chain, quenlor::LevelsShapeOf(from.width, from.height))) {
    return false;
  }
  if (to_shape == SurfaceShape::kEmpty) return true;
  // A source without pixels empties the destination without a matrix.
  quenlor::TransformMatrix m{};
  if (from_shape == SurfaceShape::kDrawable) std::memcpy(&m, matrix, sizeof m);
  return quenlor::ResampleFiltered(to, from, levels != 0 ? &chain : nullptr, m, flags);
}

}  // namespace

extern "C" bool QUENLOR_CALL QuenlorM(int32_t handle, const void* matrix) {
  return quenlor::WithLibraryFloatState(MapBitmap, handle, matrix);
}

extern "C" bool QUENLOR_CALL QuenlorA(int32_t handle, const void* angle) {
  return quenlor::WithLibraryFloatState(TurnBitmap, handle, angle);
}

extern "C" bool QUENLOR_CALL QuenlorD(int32_t destination, int32_t source, const void* matrix,
                                      uint32_t flags) {
  return quenlor::WithLibraryFloatState(DrawBitmap, destination, source, matrix, flags);
}

extern "C" bool QUENLOR_CALL QuenlorL(int32_t levels, int32_t source) {
  return quenlor::WithLibraryFloatState(MakeBitmapLevels, levels, source);
}

extern "C" bool QUENLOR_CALL QuenlorF(int32_t destination, int32_t source, int32_t levels,
                                      const void* matrix, uint32_t flags) {
  return quenlor::WithLibraryFloatState(FilterBitmap, destination, source, levels, matrix, flags);
}
