/*
 * Checks that the library's five entry points give the same results and pixels whatever x87 and
 * SSE control state the caller leaves, and that each call hands that state back with no exception
 * flags raised. UnderFloatState stores the real entry points, a state and a failure string in
 * file-level variables. It returns wrappers that set the state around each call through CallUnder,
 * and Ended appends a line when the state comes back changed. CompareUnderCallerFloatStates hashes
 * every case in kCases with RunCase under the first state, then under each other state, adding a
 * line for every CRC that differs.
 */
#include "float_state.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "substitute_host.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the caller's floating-point state is x86's"
#endif

namespace quenlor_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The smallest positive single denormal.
constexpr float kDenormal = 1.4e-45f;

// x87 status word: the six exception flags.
constexpr uint16_t kX87Flags = 0x3F;

struct FloatControl {
  uint16_t x87;
  uint16_t x87_flags;
  uint32_t mxcsr;
};

// Plain moves only, so that nothing rounds or traps under a hostile state: the harness's own
// arithmetic runs before the state is set and after it is put back.
inline FloatControl ReadFloatControl() {
  FloatControl c;
  // These are the no-wait forms, so reading does not raise a pending unmasked x87 exception.
  asm volatile("fnstcw %0" : "=m"(c.x87) : : "memory");
  asm volatile("fnstsw %0" : "=m"(c.x87_flags) : : "memory");
  asm volatile("stmxcsr %0" : "=m"(c.mxcsr) : : "memory");
  // This keeps only the six exception flags, dropping the stack top and condition codes, which are
  // not compared.
  c.x87_flags &= kX87Flags;
  return c;
}

inline void WriteFloatControl(uint16_t x87, uint32_t mxcsr) {
  // fnclex runs before fldcw, so a pending flag cannot trap once the new word unmasks it, and the
  // flags read after the call come from the call alone. ldmxcsr also loads the SSE flags from the
  // value.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(x87) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

// These are file-level because the wrappers are plain functions with no captures. Each
// UnderFloatState call retargets every wrapper returned earlier, so only one state is in force at
// a time.
EntryPoints inner;
CallerFloatState current_state;
std::string* current_failure;
// Holds the text of a call that has begun and not ended, and is empty otherwise, so a call that
// never returns can still be named. Text longer than 199 characters is truncated.
char in_progress[200] = "";

void Began(const char* what) {
  std::snprintf(in_progress, sizeof in_progress, "%s under %s", what, current_state.name);
}

void Ended(const char* what, const FloatControl& after) {
  in_progress[0] = 0;
  // Every listed MXCSR value has bits 0-5 clear, so an SSE exception flag left raised also fails
  // this comparison.
  if (after.x87 == current_state.x87 && after.mxcsr == current_state.mxcsr &&
      after.x87_flags == 0) {
    return;
  }
  char line[200];
  // The message is formatted after the harness's own state is back. It is appended, so one run
  // collects every disturbed call.
  std::snprintf(line, sizeof line,
                "%s under %s: came back with x87 control 0x%04x (set 0x%04x), x87 flags 0x%02x, "
                "MXCSR 0x%04x (set 0x%04x)\n",
                what, current_state.name, after.x87, current_state.x87, after.x87_flags,
                after.mxcsr, current_state.mxcsr);
  *current_failure += line;
}

// Nothing but moves and the call between setting the state and reading it back.
template <typename Function, typename... Args>
bool CallUnder(const char* what, Function function, Args... args) {
  Began(what);
  // Reading the harness's own control first lets it be written back right after the call, so no
  // harness code runs under the hostile state.
  FloatControl own = ReadFloatControl();
  WriteFloatControl(current_state.x87, current_state.mxcsr);
  bool result = function(args...);
  // This is read before restoring, so it shows what the callee left.
  FloatControl after = ReadFloatControl();
  WriteFloatControl(own.x87, own.mxcsr);
  Ended(what, after);
  return result;
}

bool AngleUnder(int32_t handle, const void* angle) {
  // Each wrapper names its export in failure lines and in the in-progress text.
  return CallUnder("QuenlorA", inner.quenlor_a, handle, angle);
}

bool MatrixUnder(int32_t handle, const void* matrix) {
  return CallUnder("QuenlorM", inner.quenlor_m, handle, matrix);
}

bool DrawUnder(int32_t destination, int32_t source, const void* matrix, uint32_t flags) {
  return CallUnder("QuenlorD", inner.quenlor_d, destination, source, matrix, flags);
}

bool LevelsUnder(int32_t levels, int32_t source) {
  return CallUnder("QuenlorL", inner.quenlor_l, levels, source);
}

bool FilterUnder(int32_t destination, int32_t source, int32_t levels, const void* matrix,
                 uint32_t flags) {
  return CallUnder("QuenlorF", inner.quenlor_f, destination, source, levels, matrix, flags);
}

// kF makes its levels in the call; kLF first makes them with QuenlorL, under the same state.
enum class Export { kA, kM, kD, kL, kF, kLF };

struct FloatStateCase {
  const char* name;
  Export entry;
  // For kL these sizes are ignored, and RunCase uses the levels size instead.
  int32_t width;
  int32_t height;
  float args[9];  // the matrix, or the angle in args[0]
  uint32_t flags;
  int32_t source_width;  // draws and levels: the source is another bitmap
  int32_t source_height;
};

// This fills the diagonal, so SCALED(kDenormal) scales every coordinate, w included, by 1.4e-45.
#define SCALED(s) s, 0, 0, 0, s, 0, 0, 0, s
#define PERSPECTIVE 0.8f, 0.3f, 1.5f, -0.2f, 1.1f, -2, 0.01f, 0.02f, 1
#define TURN_30 0.8660254f, -0.5f, 0, 0.5f, 0.8660254f, 0, 0, 0, 1
#define SHRINKING_TURN 2.6f, -1.5f, 0, 1.5f, 2.6f, 0, 0, 0, 1
// Every nonzero entry is itself a single denormal, below about 1.18e-38, so denormals-are-zero
// reads them as zero.
#define DENORMAL_SUMS 1e-40f, 0, 1e-39f, 0, 1e-40f, -1e-39f, 0, 0, 1e-38f
#define HALFWAY_SKEW 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.5f, 0, 0, 1
#define HALFWAY_ZOOM 0.5f, 0, 0.25f, 0, 0.5f, 0.25f, 0, 0, 1

// Each line: name, export, destination width and height, matrix or angle, flags, source width
// and height.
const FloatStateCase kCases[] = {
    {"turn 90, 4 x 2", Export::kA, 4, 2, {90}, 0, 0, 0},
    {"turn -586.02478", Export::kA, 168, 217, {-586.02478f}, 0, 0, 0},
    {"turn -1e30", Export::kA, 64, 48, {-1e30f}, 0, 0, 0},
    {"turn by the largest single", Export::kA, 33, 20, {3.4028235e38f}, 0, 0, 0},
    {"turn 30", Export::kA, 40, 30, {30}, 0, 0, 0},
    {"turn by a denormal", Export::kA, 9, 9, {kDenormal}, 0, 0, 0},
    {"turn by infinity", Export::kA, 7, 5, {kInf}, 0, 0, 0},
    {"turn by -infinity", Export::kA, 7, 5, {-kInf}, 0, 0, 0},
    {"turn by NaN", Export::kA, 7, 5, {kNaN}, 0, 0, 0},
    {"matrix NaN", Export::kM, 6, 4, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0, 0},
    {"matrix infinite", Export::kM, 6, 4, {kInf, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0, 0},
    {"matrix infinite w", Export::kM, 8, 6, {1, 0, 0, 0, 1, 0, kInf, kInf, 1}, 0, 0, 0},
    {"matrix scaled by 1.4e-45", Export::kM, 9, 7, {SCALED(kDenormal)}, 0, 0, 0},
    {"matrix w 1.4e-45", Export::kM, 9, 7, {1, 0, 0, 0, 1, 0, 0, 0, kDenormal}, 0, 0, 0},
    {"matrix denormal sums", Export::kM, 9, 7, {DENORMAL_SUMS}, 0, 0, 0},
    {"matrix overflowing", Export::kM, 6, 4, {3e38f, 3e38f, 3e38f, 0, 1, 0, 0, 0, 1e-30f}, 0, 0, 0},
    {"matrix all zero", Export::kM, 5, 5, {0}, 0, 0, 0},
    {"matrix halfway skew", Export::kM, 13, 11, {HALFWAY_SKEW}, 0, 0, 0},
    {"matrix perspective", Export::kM, 20, 16, {PERSPECTIVE}, 0, 0, 0},
    {"draw repeat scaled by 1.4e-45", Export::kD, 9, 7, {SCALED(kDenormal)}, 2, 11, 5},
    {"draw smooth turn", Export::kD, 20, 20, {TURN_30}, 1, 16, 12},
    {"draw smooth repeat perspective", Export::kD, 24, 18, {PERSPECTIVE}, 3, 10, 7},
    {"draw smooth repeat denormal", Export::kD, 9, 7, {SCALED(kDenormal)}, 3, 5, 4},
    {"draw repeat NaN", Export::kD, 8, 6, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, 2, 5, 4},
    {"draw smooth infinite", Export::kD, 8, 6, {kInf, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 5, 4},
    {"draw repeat huge shift", Export::kD, 12, 8, {1, 0, 3e38f, 0, 1, -3e38f, 0, 0, 1}, 2, 7, 3},
    {"draw halfway shift", Export::kD, 10, 8, {1, 0, 0.5f, 0, 1, 0.5f, 0, 0, 1}, 0, 9, 9},
    {"draw smooth halfway zoom", Export::kD, 15, 13, {HALFWAY_ZOOM}, 1, 7, 6},
    {"levels of 13 x 9", Export::kL, 0, 0, {0}, 0, 13, 9},
    {"levels of 1 x 7", Export::kL, 0, 0, {0}, 0, 1, 7},
    {"filter shrinking turn", Export::kF, 12, 10, {SHRINKING_TURN}, 1, 40, 31},
    {"filter repeat horizon", Export::kLF, 24, 18, {1, 0, 0, 0, 0, 1, 0, 0.05f, 0.1f}, 3, 16, 16},
    {"filter perspective, made levels", Export::kLF, 20, 16, {PERSPECTIVE}, 1, 33, 27},
    {"filter scaled by 1.4e-45", Export::kF, 9, 7, {SCALED(kDenormal)}, 3, 11, 5},
    {"filter huge shrink", Export::kF, 8, 6, {3e30f, 0, 0, 0, 3e30f, 0, 0, 0, 1}, 1, 9, 9},
    {"filter NaN", Export::kF, 8, 6, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 5, 4},
    {"filter infinite", Export::kLF, 8, 6, {kInf, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 5, 4},
};

// The result and every pixel of the destination (for QuenlorL, the levels), as one CRC.
uint32_t RunCase(const EntryPoints& entries, const FloatStateCase& c) {
  int32_t levels_width = 0, levels_height = 0;
  if (c.entry == Export::kL || c.entry == Export::kLF) {
    // kLF needs the size for QuenlorL's levels bitmap. For kL, the destination itself takes that
    // size below.
    LevelsSize(c.source_width, c.source_height, &levels_width, &levels_height);
  }
  int32_t width = c.entry == Export::kL ? levels_width : c.width;
  int32_t height = c.entry == Export::kL ? levels_height : c.height;
  size_t count = size_t(width) * size_t(height);
  size_t source_count = size_t(c.source_width) * size_t(c.source_height);
  std::vector<Pixel> initial(count + source_count);
  // Destination and source take consecutive SourcePixel indices, so every state starts from
  // identical memory and a pixel a call leaves alone hashes the same each time.
  for (size_t i = 0; i < initial.size(); ++i) initial[i] = SourcePixel(uint32_t(i));
  Pixel* pixels = static_cast<Pixel*>(HostAlloc(count * sizeof(Pixel)));
  Pixel* source = static_cast<Pixel*>(HostAlloc((source_count + 1) * sizeof(Pixel)));
  std::memcpy(pixels, initial.data(), count * sizeof(Pixel));
  std::memcpy(source, initial.data() + count, source_count * sizeof(Pixel));
  HostBitmap bitmap = MakeHostBitmap(width, height, pixels);
  HostBitmap from = MakeHostBitmap(c.source_width, c.source_height, source);
  size_t levels_bytes = (size_t(levels_width) * size_t(levels_height) + 1) * sizeof(Pixel);
  Pixel* chain = static_cast<Pixel*>(HostAlloc(levels_bytes));
  HostBitmap levels = MakeHostBitmap(levels_width, levels_height, chain);
  bool result = false;
  switch (c.entry) {
    case Export::kA:
      result = entries.quenlor_a(bitmap.handle, c.args);
      break;
    case Export::kM:
      result = entries.quenlor_m(bitmap.handle, c.args);
      break;
    case Export::kD:
      result = entries.quenlor_d(bitmap.handle, from.handle, c.args, c.flags);
      break;
    case Export::kL:
      result = entries.quenlor_l(bitmap.handle, from.handle);
      break;
    case Export::kF:
      result = entries.quenlor_f(bitmap.handle, from.handle, 0, c.args, c.flags);
      break;
    case Export::kLF:
      // The && skips QuenlorF when QuenlorL fails, leaving the result false and the destination as
      // it started.
      result = entries.quenlor_l(levels.handle, from.handle) &&
               entries.quenlor_f(bitmap.handle, from.handle, levels.handle, c.args, c.flags);
      break;
  }
  uint8_t byte = result ? 1 : 0;
  // The result byte is hashed first, then the destination only. For kL that is the levels, and for
  // kLF the levels chain is not hashed.
  uint32_t crc = Crc32(Crc32(0, &byte, 1), pixels, count * sizeof(Pixel));
  FreeHostBitmap(&bitmap);
  FreeHostBitmap(&from);
  FreeHostBitmap(&levels);
  HostFree(chain, levels_bytes);
  HostFree(pixels, count * sizeof(Pixel));
  HostFree(source, (source_count + 1) * sizeof(Pixel));
  return crc;
}

}  // namespace

// x87 control word: precision in bits 8-9 (0 for 24 bits, 2 for 53, 3 for 64), rounding in
// 10-11 (0 nearest, 1 down, 2 up, 3 toward zero), masks in 0-5 (invalid, denormal, zero-divide,
// overflow, underflow, inexact). MXCSR: masks in 7-12 in the same order, rounding in 13-14,
// denormals-are-zero bit 6, flush-to-zero bit 15.
const CallerFloatState kCallerFloatStates[] = {
    {"Windows' default", 0x027F, 0x1F80},
    {"x87 24-bit (Direct3D)", 0x007F, 0x1F80},
    {"x87 64-bit", 0x037F, 0x1F80},
    {"x87 24-bit, toward zero", 0x0C7F, 0x1F80},
    {"x87 up", 0x0A7F, 0x1F80},
    {"x87 down", 0x067F, 0x1F80},
    {"x87 invalid, zero-divide, overflow unmasked", 0x0372, 0x1F80},
    {"SSE toward zero", 0x027F, 0x7F80},
    {"SSE up", 0x027F, 0x5F80},
    {"SSE down", 0x027F, 0x3F80},
    {"SSE flush-to-zero, denormals-are-zero", 0x027F, 0x9FC0},
    {"SSE invalid, zero-divide, overflow unmasked", 0x027F, 0x1900},
    {"everything but denormal unmasked", 0x0242, 0x0100},
    {"all at once", 0x0C40, 0xE040},
};
// Entry 0 is the reference, 0x027F and 0x1F80: 53-bit precision (0x200), rounding to nearest, and
// all x87 (0x3F) and SSE (bits 7-12) exceptions masked.
const size_t kCallerFloatStateCount = sizeof kCallerFloatStates / sizeof kCallerFloatStates[0];

EntryPoints UnderFloatState(const EntryPoints& entries, const CallerFloatState& state,
                            std::string* failure) {
  // The failure string is held by pointer and written through every later wrapped call, so it must
  // outlive their use.
  inner = entries;
  current_state = state;
  current_failure = failure;
  return EntryPoints{AngleUnder, MatrixUnder, DrawUnder, LevelsUnder, FilterUnder};
}

const char* FloatStateCallInProgress() {
  return in_progress;
}

std::string CompareUnderCallerFloatStates(const EntryPoints& entries) {
  std::string failure;
  uint32_t reference[sizeof kCases / sizeof kCases[0]];
  // The reference runs through the same wrappers, so its calls are also checked for handing the
  // state back.
  EntryPoints plain = UnderFloatState(entries, kCallerFloatStates[0], &failure);
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    reference[i] = RunCase(plain, kCases[i]);
  }
  // For example, 0x0372 masks only 0x32, leaving invalid, zero-divide and overflow unmasked.
  // 0xE040 sets flush-to-zero, toward-zero rounding and denormals-are-zero, with all SSE
  // exceptions unmasked.
  for (size_t s = 1; s < kCallerFloatStateCount; ++s) {
    EntryPoints hostile = UnderFloatState(entries, kCallerFloatStates[s], &failure);
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
      if (RunCase(hostile, kCases[i]) != reference[i]) {
        failure += std::string(kCases[i].name) + " under " + kCallerFloatStates[s].name +
                   ": the result or a pixel differs\n";
      }
    }
  }
  // This is empty when every CRC matched and every call handed the state back unchanged.
  return failure;
}

}  // namespace quenlor_test
