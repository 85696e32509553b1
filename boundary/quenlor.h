/* Quenlor: turns or projectively maps a host Bitmap in place, or draws one Bitmap into another,
 * taking the nearest pixel, blending the four around each position, or averaging all it covers.
 *
 * handle: the Bitmap's identity number (half its address).
 * QuenlorM: `matrix` points to nine little-endian singles m0..m8, row-major, mapping destination
 *   offsets from the centre to source coordinates (u, v, w).
 * QuenlorA: `angle` points to one single, degrees; positive turns clockwise on screen.
 * QuenlorD: draws `source` into `destination` through `matrix`, read as QuenlorM reads it, with
 *   offsets from the destination's centre and positions re-centred on the source's. `flags`: 1
 *   samples smoothly, blending the four pixels around each position weighted by their alpha; 2
 *   repeats the source like tiles; every other bit is refused. The two may share memory, even be
 *   the same bitmap: the source is then read from a snapshot, and the same bitmap with flags 0
 *   gives QuenlorM's result.
 * QuenlorL: writes the smaller levels of `source` (a mip chain) into `levels`, which must be
 *   max(1, ceil(W / 2)) wide and, over k = 1 .. K, the sum of max(1, ceil(H / 2^k)) high, K the
 *   first k at which both ceil(W / 2^k) and ceil(H / 2^k) are at most 1 (at least 1). Level 1
 *   takes the highest stored rows (the top of a bottom-up Bitmap), each level under the one
 *   before, at the left edge; pixels no level covers are four zero bytes. False, with nothing
 *   written, for a wrong size or when the two share memory.
 * QuenlorF: draws as QuenlorD does, each destination pixel the source's alpha-weighted average
 *   over its footprint, from the levels: `levels` a bitmap QuenlorL made from this source (made
 *   again by the caller after the source changed), or 0 to make them in the call. `flags`: 2
 *   repeats (the levels too); 1 is accepted and changes nothing; every other bit is refused.
 *   Where a footprint's long side is at most one source pixel, the pixel is QuenlorD's smooth
 *   one.
 * Result: true when the bitmap was drawn (or has no pixels); false when a bitmap has no pixel
 * storage, has impossible sizes, a flag is unknown, levels have the wrong size, or no memory
 * could be had for a snapshot or the levels; then nothing is written. Only the low byte of the
 * result is defined. */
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
QUENLOR_API bool QUENLOR_CALL QuenlorL(int32_t levels, int32_t source);
QUENLOR_API bool QUENLOR_CALL QuenlorF(int32_t destination, int32_t source, int32_t levels,
                                       const void* matrix, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* QUENLOR_H_ */
