// One fuzz input, decoded into a picture and a transform, run through an entry point or the
// resampler, and checked against every property the library promises. Shared by the libFuzzer
// targets and by the test that replays the corpus in every build.
//
// Input layout (bytes past the end read as zero):
//   flags    1 byte: kRawSizes, kNoStorage, kTurn; for draws also kNoSourceStorage, kSameBitmap,
//            kOverlapping
//   sizes    2 bytes (width, height: 0..255), or two little-endian int32 with kRawSizes (those
//            of a drawable picture larger than kMaxFuzzPixels are folded below it); draws give
//            the destination's, then the source's
//   draw     draws only, 1 byte: its low 7 bits are the flags passed, its top bit adds 2^31
//   argument 36 bytes (nine singles), or 4 bytes (one single, degrees) for the angle entry
//            point and for the resampler with kTurn
//   pixels   the rest, 4 bytes each, from pixel 0 on (for draws, of the source, then of the
//            destination); pixels not given get distinct values
// Filtered draws (QuenlorF) read a draw's input, kMadeLevels asking for levels made by QuenlorL.
// Levels (QuenlorL) read the flags (kNoStorage for the levels, kNoSourceStorage), the source's
// sizes, one byte whose bits 0-1 and 2-3 change the levels' width and height (0, +1, -1, 0) and
// whose bit 4 lays the levels over the source's last pixel, then the source's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cases.h"

namespace quenlor_fuzz {

enum class FuzzTarget { kMatrix, kAngle, kResample, kDraw, kFilter, kLevels };

constexpr uint8_t kRawSizes = 1u << 0;
constexpr uint8_t kNoStorage = 1u << 1;        // the entry points only; for draws, the destination
constexpr uint8_t kTurn = 1u << 2;             // the resampler only: a turn instead of a matrix
constexpr uint8_t kNoSourceStorage = 1u << 3;  // draws: the source has no pixel storage
constexpr uint8_t kSameBitmap = 1u << 4;       // draws: the source is the destination bitmap
constexpr uint8_t kOverlapping = 1u << 5;      // draws: the source's pixels begin inside the
                                               // destination's, a third of the way in
constexpr uint8_t kMadeLevels = 1u
                                << 6;  // filtered draws: levels made by QuenlorL, not in the call

// Drawable pictures larger than this are folded to smaller sizes, so that one run stays fast.
constexpr uint32_t kMaxFuzzPixels = 1u << 13;

// Runs the input and returns an empty string when every property holds, else the first broken
// one. The entry-point targets call through `entries`; the resampler target ignores it and runs
// every kernel variant this CPU has; the draw target calls QuenlorD through `entries`, then every
// kernel variant on the same pictures.
std::string RunFuzzInput(FuzzTarget target, const quenlor_test::EntryPoints& entries,
                         const uint8_t* data, size_t size);

}  // namespace quenlor_fuzz
