// The behaviour table and the seeded random table, shared by every build's tests: the native
// library through dlopen, and the Windows DLL inside the 32-bit test host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenlor_test {

// The exports as a caller sees them; a test host wraps its own calling convention in these.
struct EntryPoints {
  bool (*quenlor_a)(int32_t handle, const void* angle);
  bool (*quenlor_m)(int32_t handle, const void* matrix);
  bool (*quenlor_d)(int32_t destination, int32_t source, const void* matrix, uint32_t flags);
  bool (*quenlor_l)(int32_t levels, int32_t source);
  bool (*quenlor_f)(int32_t destination, int32_t source, int32_t levels, const void* matrix,
                    uint32_t flags);
};

enum class Entry { kAngle, kMatrix };

// Source index for destination (x, y) of a width x height picture, or -1 for the empty pixel.
using SourceRule = int64_t (*)(int32_t x, int32_t y, int32_t width, int32_t height);

struct BehaviourCase {
  const char* name;
  Entry entry;
  int32_t width;
  int32_t height;
  float args[9];  // the matrix, or the angle in args[0]
  // nullptr: the pixel memory and the argument point at guard pages, so the call must touch
  // neither; the bitmap's pixel storage exists unless `no_storage`.
  SourceRule rule;
  bool result;
  bool no_storage;
};

extern const BehaviourCase kBehaviourCases[];
extern const size_t kBehaviourCaseCount;

// Runs one case on a fresh substitute bitmap. Empty when it passes, else what went wrong.
std::string RunBehaviourCase(const EntryPoints& entries, const BehaviourCase& c);

// Distinct non-zero pixel values, so each output pixel names its source.
uint32_t SourcePixel(uint32_t index);

// The seeded random table: turns, scales, skews, shifts and perspective, with NaN, infinities,
// signed zeros, denormals, zero and negative w, and huge and tiny scales; angles likewise.
struct RandomCase {
  Entry entry;
  int32_t width;
  int32_t height;
  float args[9];
  uint64_t pixel_seed;
};

constexpr uint32_t kRandomTableSize = 3000;
RandomCase RandomTableCase(uint32_t index);

// Runs the whole table, checking every output pixel against the oracle. Returns the CRC-32 of all
// results and output pixels; `failure` gets the first mismatch, if any.
uint32_t RunRandomTable(const EntryPoints& entries, std::string* failure);

// The CRC-32 the random table gives on every build of the library.
constexpr uint32_t kRandomTableCrc = 0x23435B85u;

// Sizes of a draw from a source into a destination.
struct DrawSizes {
  int32_t width;  // the destination's
  int32_t height;
  int32_t source_width;
  int32_t source_height;
};

// Source index for destination (x, y) of a draw, or -1 for the empty pixel.
using DrawRule = int64_t (*)(int32_t x, int32_t y, const DrawSizes& sizes);

// Where the two pixel memories lie, and what the call may touch.
enum class DrawLayout {
  kApart,         // separate memories; the source's pages are read-only
  kSameBitmap,    // the source is the destination bitmap itself
  kSourceInside,  // the source's pixels begin inside the destination's
  kSourceBefore,  // the source's pixels end inside the destination's
  kSameMemory,    // two bitmaps of different sizes over one pixel memory
  kEmptySource,   // the source's pixels and the matrix on guard pages, the destination real
  kGuarded,       // both pixel memories and the matrix on guard pages: nothing is touched
};

// Bits of DrawCase::no_storage.
constexpr uint8_t kNoDestinationStorage = 1;
constexpr uint8_t kNoSourceStorage = 2;

struct DrawCase {
  const char* name;
  uint32_t flags;
  int32_t width;  // the destination's
  int32_t height;
  int32_t source_width;
  int32_t source_height;
  float matrix[9];
  DrawRule rule;  // for a true result; with false, both bitmaps keep every pixel
  bool result;
  DrawLayout layout;
  uint8_t no_storage;
};

extern const DrawCase kDrawCases[];
extern const size_t kDrawCaseCount;

std::string RunDrawCase(const EntryPoints& entries, const DrawCase& c);

// The seeded random table of draws: two bitmaps of independent sizes (1xN, Nx1, a source far
// larger or far smaller than the destination), nearest or smooth, with or without repeat, through
// the random table's kinds of matrices and shifts that carry positions far beyond 2^22 and 2^30.
// The source is read-only. `flags` is passed as it stands.
struct RandomDrawCase {
  uint32_t flags;
  int32_t width;
  int32_t height;
  int32_t source_width;
  int32_t source_height;
  float matrix[9];
  uint64_t pixel_seed;
};

// The pixel a draw gives destination (x, y) by the independent oracles: nearest (flags 0 or 2) or
// smooth (1 or 3), from the source's pixels.
uint32_t OracleDrawPixel(const float matrix[9], uint32_t flags, int32_t width, int32_t height,
                         int32_t source_width, int32_t source_height, const uint32_t* source,
                         int32_t x, int32_t y);

constexpr uint32_t kDrawTableSize = 2000;
RandomDrawCase DrawTableCase(uint32_t index);

// Runs the whole draw table, checking every output pixel against the oracle. Returns the CRC-32
// of all results and destination pixels; `failure` gets the first mismatch, if any.
uint32_t RunDrawTable(const EntryPoints& entries, std::string* failure);

// The CRC-32 the draw table gives on every build of the library.
constexpr uint32_t kDrawTableCrc = 0xCA957D1Au;

// A draw of a bitmap into itself gives the matrix entry point's result, bit for bit, on every
// matrix case of the random table. Empty when it does, else the first difference.
std::string CompareSameBitmapDrawWithMatrix(const EntryPoints& entries);

// The levels picture's size for a source of width x height, by the rule as a game script states
// it: max(1, ceil(W / 2)) wide, the sum over k = 1 .. K of max(1, ceil(H / 2^k)) high.
void LevelsSize(int32_t width, int32_t height, int32_t* levels_width, int32_t* levels_height);

// The seeded random table of filtered draws: the draw table's kinds of sizes and matrices, with
// shrinks, turns and perspective views that shrink many times over, horizons included; flags 0 to
// 3 and now and then an unknown bit; the levels made by QuenlorL (and the same draw made with
// levels made in the call, which must give the same bytes) or in the call.
struct RandomFilterCase {
  RandomDrawCase draw;
  bool made_levels;
};

constexpr uint32_t kFilterTableSize = 1000;
RandomFilterCase FilterTableCase(uint32_t index);

// Runs the whole filter table. Returns the CRC-32 of every QuenlorL and QuenlorF result, the
// levels and the destination pixels; `failure` gets the first broken property, if any.
uint32_t RunFilterTable(const EntryPoints& entries, std::string* failure);

// The CRC-32 the filter table gives on every build of the library.
constexpr uint32_t kFilterTableCrc = 0x9775466Bu;

// What QuenlorL and QuenlorF promise beyond their bytes: the levels' sizes, layout and blend,
// refusals that touch nothing, snapshots, levels made once or in the call, and QuenlorD's smooth
// pixels where nothing shrinks. Empty when every check holds, else the first failure.
std::string CheckFilterBehaviour(const EntryPoints& entries);

uint32_t Crc32(uint32_t crc, const void* data, size_t bytes);

// The turn's sine and cosine, as this build compiles the library's code, on angles whose correctly
// rounded values are known: exact turns, huge and denormal angles, and angles where C runtimes
// are wrong. Empty when every one is right, else the first that is not.
std::string CheckTurnSineCosine();

}  // namespace quenlor_test
