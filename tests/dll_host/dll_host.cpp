// Runs Quenlor.dll's own machine code in this 32-bit Linux process (under qemu-i386 on a 64-bit
// kernel): loads it as the Windows loader does, calls it as a 32-bit Windows script host does,
// and runs the same case tables as the native tests against it.
//
// Usage: quenlor_dll_host path/to/Quenlor.dll [sse2|avx2|avx512]
// With the second argument, the host first checks that the best kernels the CPU lets the DLL
// choose are those: under qemu, -cpu picks the CPU, and so the kernels that run.
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cases.h"
#include "float_state.h"
#include "foreign_call.h"
#include "pe_image.h"
#include "substitute_host.h"

namespace quenlor_test {
namespace {

// Load-notification reasons.
constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kThreadAttach = 2;
constexpr uint32_t kThreadDetach = 3;

int failures = 0;
// For a fault report: what the host is doing, and the DLL function it is in, if any.
const char* current = "loading";
const char* calling = "";

void Fail(const std::string& message) {
  if (++failures <= 20) std::fprintf(stderr, "FAIL: %s\n", message.c_str());
}

// A fault inside the DLL (an access it must not make, a misaligned SSE access, or a trap the
// caller's floating-point state unmasked) kills the process; say during what.
void OnFault(int signal) {
  const char* what = signal == SIGSEGV  ? "SIGSEGV"
                     : signal == SIGBUS ? "SIGBUS"
                     : signal == SIGFPE ? "SIGFPE"
                                        : "SIGILL";
  dprintf(2, "FAIL: %s during %s, in %s %s\n", what, current, *calling ? calling : "the host",
          FloatStateCallInProgress());
  _exit(2);
}

// --- What the DLL imports from msvcrt.dll, provided by this process's C library. The DLL calls
// them on a stack aligned to 4 bytes only; the C library here expects 16, so each realigns.
// The heap hands out blocks aligned to 8 bytes but never 16, as msvcrt.dll's does, and can be
// told to refuse.

#define MSVCRT_FUNCTION __attribute__((force_align_arg_pointer))

int live_blocks = 0;
bool refuse_heap = false;

MSVCRT_FUNCTION void* MsvcrtMalloc(size_t bytes) {
  void* block = nullptr;
  if (refuse_heap || posix_memalign(&block, 16, bytes + 8) != 0) return nullptr;
  ++live_blocks;
  return static_cast<char*>(block) + 8;
}

MSVCRT_FUNCTION void MsvcrtFree(void* block) {
  if (block == nullptr) return;
  --live_blocks;
  std::free(static_cast<char*>(block) - 8);
}

MSVCRT_FUNCTION void* MsvcrtMemcpy(void* to, const void* from, size_t bytes) {
  return std::memcpy(to, from, bytes);
}

MSVCRT_FUNCTION void* MsvcrtMemset(void* to, int value, size_t bytes) {
  return std::memset(to, value, bytes);
}

// kernel32.dll's answer from the CPU this process runs on, as Windows 10 and later give it. With
// QUENLOR_HOST_OLD_WINDOWS set, it answers no for AVX2 and AVX-512, as earlier Windows does, so
// large calls must ask the CPU themselves. With QUENLOR_HOST_NO_AVX512 set, it answers no for
// AVX-512 alone, as for a CPU that stops at AVX2: calls below a million pixels then take the AVX2
// kernels even on a CPU that has more.
constexpr uint32_t kPfXmmi64 = 10, kPfAvx2 = 40, kPfAvx512f = 41;

bool NoAvx512() {
  static const bool no_avx512 = std::getenv("QUENLOR_HOST_NO_AVX512") != nullptr;
  return no_avx512;
}

__attribute__((stdcall, force_align_arg_pointer)) int Kernel32IsProcessorFeaturePresent(
    uint32_t feature) {
  static const bool old_windows = std::getenv("QUENLOR_HOST_OLD_WINDOWS") != nullptr;
  __builtin_cpu_init();
  switch (feature) {
    case kPfXmmi64:
      return __builtin_cpu_supports("sse2");
    case kPfAvx2:
      return !old_windows && __builtin_cpu_supports("avx2");
    case kPfAvx512f:
      return !old_windows && !NoAvx512() && __builtin_cpu_supports("avx512f");
    default:
      return 0;
  }
}

const ImportBinding kMsvcrt[] = {
    {"kernel32.dll", "IsProcessorFeaturePresent",
     reinterpret_cast<const void*>(Kernel32IsProcessorFeaturePresent)},
    {"msvcrt.dll", "malloc", reinterpret_cast<const void*>(MsvcrtMalloc)},
    {"msvcrt.dll", "free", reinterpret_cast<const void*>(MsvcrtFree)},
    {"msvcrt.dll", "memcpy", reinterpret_cast<const void*>(MsvcrtMemcpy)},
    {"msvcrt.dll", "memset", reinterpret_cast<const void*>(MsvcrtMemset)},
};

// --- Calling the DLL. Every call checks the calling convention, the whole result register and
// that the heap is back where it was; the stack skew turns through 4, 8 and 12 bytes past a
// 16-byte boundary.

PeImage image;
const void* quenlor_a = nullptr;
const void* quenlor_m = nullptr;
const void* quenlor_d = nullptr;
const void* quenlor_l = nullptr;
const void* quenlor_f = nullptr;
uint32_t calls = 0;

uint32_t Call(const void* function, const uint32_t* args, uint32_t count, int32_t popped,
              const char* what) {
  ForeignCallReport report;
  calling = what;
  uint32_t eax = CallForeign(function, args, count, 4 + 4 * (calls++ % 3), &report);
  calling = "";
  if (report.popped != popped) {
    Fail(std::string(what) + ": callee removed " + std::to_string(report.popped) +
         " bytes of arguments, expected " + std::to_string(popped));
  }
  if (!report.registers_kept) Fail(std::string(what) + ": EBX, ESI or EDI not preserved");
  return eax;
}

bool CallExport(const void* function, const char* what, const uint32_t* args, uint32_t count) {
  uint32_t eax = Call(function, args, count, 0, what);
  if (eax > 1) {
    char text[100];
    std::snprintf(text, sizeof text, "%s returned EAX = 0x%08x, not 0 or 1", what, eax);
    Fail(text);
  }
  if (live_blocks != 0) Fail(std::string(what) + " kept heap memory after returning");
  live_blocks = 0;
  return (eax & 0xFF) != 0;
}

uint32_t Word(const void* address) {
  return uint32_t(reinterpret_cast<uintptr_t>(address));
}

bool DllQuenlorA(int32_t handle, const void* angle) {
  uint32_t args[2] = {uint32_t(handle), Word(angle)};
  return CallExport(quenlor_a, "QuenlorA", args, 2);
}

bool DllQuenlorM(int32_t handle, const void* matrix) {
  uint32_t args[2] = {uint32_t(handle), Word(matrix)};
  return CallExport(quenlor_m, "QuenlorM", args, 2);
}

bool DllQuenlorD(int32_t destination, int32_t source, const void* matrix, uint32_t flags) {
  uint32_t args[4] = {uint32_t(destination), uint32_t(source), Word(matrix), flags};
  return CallExport(quenlor_d, "QuenlorD", args, 4);
}

bool DllQuenlorL(int32_t levels, int32_t source) {
  uint32_t args[2] = {uint32_t(levels), uint32_t(source)};
  return CallExport(quenlor_l, "QuenlorL", args, 2);
}

bool DllQuenlorF(int32_t destination, int32_t source, int32_t levels, const void* matrix,
                 uint32_t flags) {
  uint32_t args[5] = {uint32_t(destination), uint32_t(source), uint32_t(levels), Word(matrix),
                      flags};
  return CallExport(quenlor_f, "QuenlorF", args, 5);
}

void Notify(uint32_t reason, const char* what) {
  uint32_t args[3] = {uint32_t(reinterpret_cast<uintptr_t>(image.base)), reason, 0};
  uint32_t eax = Call(image.base + image.entry_rva, args, 3, 12, what);
  if (eax != 1) Fail(std::string(what) + ": load notification returned " + std::to_string(eax));
}

void FindExports() {
  quenlor_a = ExportByName(image, "QuenlorA");
  quenlor_m = ExportByName(image, "QuenlorM");
  quenlor_d = ExportByName(image, "QuenlorD");
  quenlor_l = ExportByName(image, "QuenlorL");
  quenlor_f = ExportByName(image, "QuenlorF");
  if (quenlor_a == nullptr || quenlor_m == nullptr || quenlor_d == nullptr ||
      quenlor_l == nullptr || quenlor_f == nullptr) {
    Fail("QuenlorA, QuenlorM, QuenlorD, QuenlorL or QuenlorF not exported");
  }
  if (ExportByOrdinal(image, 1) != quenlor_a) Fail("ordinal 1 is not QuenlorA");
  if (ExportByOrdinal(image, 2) != quenlor_m) Fail("ordinal 2 is not QuenlorM");
  if (ExportByOrdinal(image, 3) != quenlor_d) Fail("ordinal 3 is not QuenlorD");
  if (ExportByOrdinal(image, 4) != quenlor_l) Fail("ordinal 4 is not QuenlorL");
  if (ExportByOrdinal(image, 5) != quenlor_f) Fail("ordinal 5 is not QuenlorF");
}

// Without memory for the snapshot the call reports false and leaves every pixel as it was.
void RefusedHeap(const EntryPoints& entries) {
  const int32_t w = 5, h = 4;
  Pixel* pixels = static_cast<Pixel*>(HostAlloc(w * h * sizeof(Pixel)));
  for (int32_t i = 0; i < w * h; ++i) pixels[i] = SourcePixel(uint32_t(i));
  HostBitmap bitmap = MakeHostBitmap(w, h, pixels);
  const float matrix[9] = {0.5f, 0, 1, 0, 2, 0, 0, 0, 1};
  const float angle = 30.0f;
  refuse_heap = true;
  bool by_matrix = entries.quenlor_m(bitmap.handle, matrix);
  bool by_angle = entries.quenlor_a(bitmap.handle, &angle);
  refuse_heap = false;
  if (by_matrix || by_angle) Fail("a refused snapshot did not give false");
  for (int32_t i = 0; i < w * h; ++i) {
    if (pixels[i] != SourcePixel(uint32_t(i))) {
      Fail("a refused snapshot changed pixel " + std::to_string(i));
      break;
    }
  }
  FreeHostBitmap(&bitmap);
  HostFree(pixels, w * h * sizeof(Pixel));
}

// A filtered draw needs memory for levels made in the call or for a snapshot; without, false and
// nothing written. With levels made before, apart from the destination, it needs none.
void RefusedHeapFilter(const EntryPoints& entries) {
  const int32_t w = 6, h = 5;
  Pixel* pixels = static_cast<Pixel*>(HostAlloc(2 * w * h * sizeof(Pixel)));
  Pixel* levels = static_cast<Pixel*>(HostAlloc(3 * 6 * sizeof(Pixel)));
  for (int32_t i = 0; i < 2 * w * h; ++i) pixels[i] = SourcePixel(uint32_t(i));
  HostBitmap bitmap = MakeHostBitmap(w, h, pixels);
  HostBitmap other = MakeHostBitmap(w, h, pixels + w * h);
  HostBitmap chain = MakeHostBitmap(3, 6, levels);
  const float shrink[9] = {3, 1, 0, -1, 3, 0, 0, 0, 1};
  if (!entries.quenlor_l(chain.handle, bitmap.handle)) Fail("QuenlorL refused its levels");
  refuse_heap = true;
  bool in_call = entries.quenlor_f(other.handle, bitmap.handle, 0, shrink, 2);
  bool itself = entries.quenlor_f(bitmap.handle, bitmap.handle, chain.handle, shrink, 2);
  bool made = entries.quenlor_f(other.handle, bitmap.handle, chain.handle, shrink, 2);
  refuse_heap = false;
  if (in_call || itself) Fail("a filtered draw without memory did not give false");
  if (!made) Fail("a filtered draw with its levels asked for memory");
  for (int32_t i = 0; i < w * h; ++i) {
    if (pixels[i] != SourcePixel(uint32_t(i))) {
      Fail("a filtered draw without memory changed pixel " + std::to_string(i));
      break;
    }
  }
  FreeHostBitmap(&bitmap);
  FreeHostBitmap(&other);
  FreeHostBitmap(&chain);
  HostFree(pixels, 2 * w * h * sizeof(Pixel));
  HostFree(levels, 3 * 6 * sizeof(Pixel));
}

// A draw whose memories overlap needs the snapshot and fails like the in-place calls without
// one; every other draw asks for no memory at all, so it goes on as before.
void RefusedHeapDraws(const EntryPoints& entries) {
  refuse_heap = true;
  for (size_t i = 0; i < kDrawCaseCount; ++i) {
    DrawCase c = kDrawCases[i];
    bool overlapping = c.layout == DrawLayout::kSameBitmap ||
                       c.layout == DrawLayout::kSourceInside ||
                       c.layout == DrawLayout::kSourceBefore || c.layout == DrawLayout::kSameMemory;
    if (overlapping) c.result = false;
    current = c.name;
    std::string message = RunDrawCase(entries, c);
    if (!message.empty()) Fail("with the heap refused, " + message);
  }
  refuse_heap = false;
}

int Run(const char* path) {
  std::string error = LoadPeImage(path, kMsvcrt, sizeof kMsvcrt / sizeof kMsvcrt[0], &image);
  if (!error.empty()) {
    Fail(std::string(path) + ": " + error);
    return 1;
  }
  std::printf("%s mapped at %p (preferred base 0x%08x), %u relocations applied\n", path,
              static_cast<void*>(image.base), image.preferred_base, image.relocations_applied);

  Notify(kProcessAttach, "process attach");
  Notify(kThreadAttach, "thread attach");
  FindExports();
  if (quenlor_a == nullptr || quenlor_m == nullptr || quenlor_d == nullptr ||
      quenlor_l == nullptr || quenlor_f == nullptr) {
    return 1;
  }

  EntryPoints entries{DllQuenlorA, DllQuenlorM, DllQuenlorD, DllQuenlorL, DllQuenlorF};
  for (size_t i = 0; i < kBehaviourCaseCount; ++i) {
    current = kBehaviourCases[i].name;
    std::string message = RunBehaviourCase(entries, kBehaviourCases[i]);
    if (!message.empty()) Fail(message);
  }
  for (size_t i = 0; i < kDrawCaseCount; ++i) {
    current = kDrawCases[i].name;
    std::string message = RunDrawCase(entries, kDrawCases[i]);
    if (!message.empty()) Fail(message);
  }
  current = "the snapshot refused";
  RefusedHeap(entries);
  RefusedHeapDraws(entries);
  RefusedHeapFilter(entries);

  current = "the random table";
  std::string failure;
  uint32_t crc = RunRandomTable(entries, &failure);
  if (!failure.empty()) Fail(failure);
  if (crc != kRandomTableCrc) {
    char text[100];
    std::snprintf(text, sizeof text, "random table CRC 0x%08X, golden 0x%08X", crc,
                  kRandomTableCrc);
    Fail(text);
  }
  std::printf("random table CRC 0x%08X Quenlor.dll in the 32-bit host\n",
              crc);  // collected by scripts/golden.sh

  current = "the draw table";
  failure.clear();
  uint32_t draw_crc = RunDrawTable(entries, &failure);
  if (!failure.empty()) Fail(failure);
  if (draw_crc != kDrawTableCrc) {
    char text[100];
    std::snprintf(text, sizeof text, "draw table CRC 0x%08X, golden 0x%08X", draw_crc,
                  kDrawTableCrc);
    Fail(text);
  }
  std::printf("draw table CRC 0x%08X Quenlor.dll in the 32-bit host\n", draw_crc);

  current = "the filter table";
  failure.clear();
  uint32_t filter_crc = RunFilterTable(entries, &failure);
  if (!failure.empty()) Fail(failure);
  if (filter_crc != kFilterTableCrc) {
    char text[100];
    std::snprintf(text, sizeof text, "filter table CRC 0x%08X, golden 0x%08X", filter_crc,
                  kFilterTableCrc);
    Fail(text);
  }
  std::printf("filter table CRC 0x%08X Quenlor.dll in the 32-bit host\n", filter_crc);

  current = "levels and filtered draws";
  failure = CheckFilterBehaviour(entries);
  if (!failure.empty()) Fail(failure);

  current = "the turn's sine and cosine, as compiled for i386";
  failure = CheckTurnSineCosine();
  if (!failure.empty()) Fail(failure);

  current = "draws into the bitmap itself";
  failure = CompareSameBitmapDrawWithMatrix(entries);
  if (!failure.empty()) Fail(failure);

  // Whatever floating-point state the game leaves, the same pixels, no trap, and the state handed
  // back as it was: every export under each state, then the tables under all of them at once.
  current = "the caller's floating-point states";
  failure = CompareUnderCallerFloatStates(entries);
  if (!failure.empty()) Fail(failure);
  std::string state_failure;
  EntryPoints hostile =
      UnderFloatState(entries, kCallerFloatStates[kCallerFloatStateCount - 1], &state_failure);
  failure.clear();
  if (RunRandomTable(hostile, &failure) != kRandomTableCrc ||
      RunDrawTable(hostile, &failure) != kDrawTableCrc ||
      RunFilterTable(hostile, &failure) != kFilterTableCrc || !failure.empty() ||
      !state_failure.empty()) {
    Fail("the tables under every hostile state at once: " + failure + state_failure);
  }

  Notify(kThreadDetach, "thread detach");
  Notify(kProcessDetach, "process detach");
  UnloadPeImage(&image);

  std::printf(
      "%zu behaviour cases, %zu draw cases, %u random cases, %u random draws, %zu floating-point "
      "states, %u calls: %s\n",
      kBehaviourCaseCount, kDrawCaseCount, kRandomTableSize, kDrawTableSize, kCallerFloatStateCount,
      calls, failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}

// The widest vector kernels this CPU, with its operating system, allows.
const char* VectorLevel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && !NoAvx512()) return "avx512";
  if (__builtin_cpu_supports("avx2")) return "avx2";
  if (__builtin_cpu_supports("sse2")) return "sse2";
  return "none";
}

}  // namespace
}  // namespace quenlor_test

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s Quenlor.dll [sse2|avx2|avx512]\n", argv[0]);
    return 2;
  }
  const char* level = quenlor_test::VectorLevel();
  std::printf("vector kernels: %s\n", level);
  if (argc == 3 && std::strcmp(argv[2], level) != 0) {
    std::fprintf(stderr, "FAIL: the CPU offers %s kernels, not %s\n", level, argv[2]);
    return 1;
  }
  signal(SIGSEGV, quenlor_test::OnFault);
  signal(SIGBUS, quenlor_test::OnFault);
  signal(SIGILL, quenlor_test::OnFault);
  signal(SIGFPE, quenlor_test::OnFault);
  return quenlor_test::Run(argv[1]);
}
