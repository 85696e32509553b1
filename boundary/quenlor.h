/* Quenlor: turns or projectively maps a host Bitmap in place, or draws one Bitmap into another,
 * taking the nearest pixel or, for QuenlorD, blending the four around each position.
 *
 * handle: the Bitmap's identity number (half its address).
 * QuenlorM: `matrix` points to nine little-endian singles m0..m8, row-major, mapping destination
 *   offsets from the centre to source coordinates (u, v, w).
 * QuenlorA: `angle` points to one single, degrees; positive turns clockwise on screen.
 * QuenlorD: draws `source` into `destination` through `matrix`, read as QuenlorM reads it, with
 *   offsets from the destination's centre and positions re-centred on the source's. `flags`: 1
 *   samples smoothly, blending the four pixels around each position weighted by their alpha; 2
 *   repeats the source like tiles; every other bit is refused. The two may be the same bitmap;
 *   then, with flags 0, the result is QuenlorM's.
 * Result: true when the bitmap was transformed (or has no pixels); false when a bitmap has no
 * pixel storage, has impossible sizes, a flag is unknown, or no memory could be had for the
 * snapshot. Only the low byte of the result is defined. */
#ifndef QUENLOR_H_
#define QUENLOR_H_

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define QUENLOR_API
#define QUENLOR_CALL __cdecl
#else
#define QUENLOR_API __attribute__((visibility("default")))
#define QUENLOR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUENLOR_API bool QUENLOR_CALL QuenlorA(int32_t handle, const void* angle);
QUENLOR_API bool QUENLOR_CALL QuenlorM(int32_t handle, const void* matrix);
QUENLOR_API bool QUENLOR_CALL QuenlorD(int32_t destination, int32_t source, const void* matrix,
                                       uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* QUENLOR_H_ */
