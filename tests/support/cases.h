// The behaviour table and the seeded random table, shared by every build's tests: the native
// library through dlopen, and the Windows DLL inside the 32-bit test host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenlor_test {

// The two exports as a caller sees them; a test host wraps its own calling convention in these.
struct EntryPoints {
  bool (*quenlor_a)(int32_t handle, const void* angle);
  bool (*quenlor_m)(int32_t handle, const void* matrix);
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

uint32_t Crc32(uint32_t crc, const void* data, size_t bytes);

}  // namespace quenlor_test
