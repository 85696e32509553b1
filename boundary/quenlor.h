/* Quenlor: turns or projectively maps a host Bitmap in place, nearest neighbour.
 *
 * handle: the Bitmap's identity number (half its address).
 * QuenlorM: `matrix` points to nine little-endian singles m0..m8, row-major, mapping destination
 *   offsets from the centre to source coordinates (u, v, w).
 * QuenlorA: `angle` points to one single, degrees; positive turns clockwise on screen.
 * Result: true when the bitmap was transformed (or has no pixels); false when it has no pixel
 * storage, has impossible sizes, or no memory could be had for the snapshot. Only the low byte of
 * the result is defined. */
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

#ifdef __cplusplus
}
#endif

#endif /* QUENLOR_H_ */
