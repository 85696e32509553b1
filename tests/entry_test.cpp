// The exported entry points of the built shared library, loaded as a game host would load it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cases.h"
#include "float_state.h"
#include "substitute_host.h"

namespace quenlor_test {

// A case is named, not dumped byte by byte: its first bytes are a pointer.
void PrintTo(const BehaviourCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const DrawCase& c, std::ostream* os) {
  *os << c.name;
}

namespace {

const EntryPoints& Library() {
  static EntryPoints entries = [] {
    void* library = dlopen(QUENLOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", QUENLOR_LIBRARY, dlerror());
      std::abort();
    }
    EntryPoints e;
    e.quenlor_a = reinterpret_cast<decltype(e.quenlor_a)>(dlsym(library, "QuenlorA"));
    e.quenlor_m = reinterpret_cast<decltype(e.quenlor_m)>(dlsym(library, "QuenlorM"));
    e.quenlor_d = reinterpret_cast<decltype(e.quenlor_d)>(dlsym(library, "QuenlorD"));
    e.quenlor_l = reinterpret_cast<decltype(e.quenlor_l)>(dlsym(library, "QuenlorL"));
    e.quenlor_f = reinterpret_cast<decltype(e.quenlor_f)>(dlsym(library, "QuenlorF"));
    if (e.quenlor_a == nullptr || e.quenlor_m == nullptr || e.quenlor_d == nullptr ||
        e.quenlor_l == nullptr || e.quenlor_f == nullptr) {
      std::abort();
    }
    return e;
  }();
  return entries;
}

class Behaviour : public testing::TestWithParam<BehaviourCase> {};

TEST_P(Behaviour, MatchesItsRule) {
  EXPECT_EQ(RunBehaviourCase(Library(), GetParam()), "");
}

template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Behaviour,
                         testing::ValuesIn(kBehaviourCases, kBehaviourCases + kBehaviourCaseCount),
                         CaseName<BehaviourCase>);

class Draw : public testing::TestWithParam<DrawCase> {};

TEST_P(Draw, MatchesItsRule) {
  EXPECT_EQ(RunDrawCase(Library(), GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Draw, testing::ValuesIn(kDrawCases, kDrawCases + kDrawCaseCount),
                         CaseName<DrawCase>);

TEST(RandomTable, EveryPixelIsTheOracleAndTheCrcIsGolden) {
  std::string failure;
  uint32_t crc = RunRandomTable(Library(), &failure);
  std::printf("random table CRC 0x%08X libquenlor.so\n", crc);  // collected by scripts/golden.sh
  EXPECT_EQ(failure, "");
  EXPECT_EQ(crc, kRandomTableCrc) << std::hex << "crc 0x" << crc;
}

TEST(DrawTable, EveryPixelIsTheOracleAndTheCrcIsGolden) {
  std::string failure;
  uint32_t crc = RunDrawTable(Library(), &failure);
  std::printf("draw table CRC 0x%08X libquenlor.so\n", crc);  // collected by scripts/golden.sh
  EXPECT_EQ(failure, "");
  EXPECT_EQ(crc, kDrawTableCrc) << std::hex << "crc 0x" << crc;
}

TEST(FilterTable, EveryPropertyHoldsAndTheCrcIsGolden) {
  std::string failure;
  uint32_t crc = RunFilterTable(Library(), &failure);
  std::printf("filter table CRC 0x%08X libquenlor.so\n", crc);  // collected by scripts/golden.sh
  EXPECT_EQ(failure, "");
  EXPECT_EQ(crc, kFilterTableCrc) << std::hex << "crc 0x" << crc;
}

TEST(Filter, LevelsAndFilteredDrawsKeepTheirPromises) {
  EXPECT_EQ(CheckFilterBehaviour(Library()), "");
}

void OnFloatTrap(int) {
  dprintf(2, "SIGFPE during %s\n", FloatStateCallInProgress());
  _exit(1);
}

// Whatever floating-point state the caller leaves, every call gives the pixels of the default
// state, traps on nothing, and hands the state back as it was.
TEST(CallerFloatState, EveryExportGivesTheDefaultStatesPixels) {
  signal(SIGFPE, OnFloatTrap);
  EXPECT_EQ(CompareUnderCallerFloatStates(Library()), "");
}

// The seeded tables, every call under all the hostile states at once.
TEST(CallerFloatState, TablesStayGolden) {
  signal(SIGFPE, OnFloatTrap);
  std::string failure, state_failure;
  const CallerFloatState& all = kCallerFloatStates[kCallerFloatStateCount - 1];
  EntryPoints hostile = UnderFloatState(Library(), all, &state_failure);
  EXPECT_EQ(RunRandomTable(hostile, &failure), kRandomTableCrc);
  EXPECT_EQ(RunDrawTable(hostile, &failure), kDrawTableCrc);
  EXPECT_EQ(RunFilterTable(hostile, &failure), kFilterTableCrc);
  EXPECT_EQ(failure + state_failure, "");
}

TEST(Entry, TheTurnsSineAndCosineAreCorrectlyRounded) {
  EXPECT_EQ(CheckTurnSineCosine(), "");
}

TEST(Entry, ADrawIntoItselfIsTheMatrixEntryPoint) {
  EXPECT_EQ(CompareSameBitmapDrawWithMatrix(Library()), "");
}

TEST(Entry, ASecondCallTransformsTheFirstOutput) {
  Pixel pixels[4] = {1, 2, 3, 4};
  HostBitmap bitmap = MakeHostBitmap(4, 1, HostAlloc(sizeof pixels));
  std::memcpy(bitmap.pixels, pixels, sizeof pixels);
  const float shift[9] = {1, 0, 1, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(Library().quenlor_m(bitmap.handle, shift));
  EXPECT_TRUE(Library().quenlor_m(bitmap.handle, shift));
  EXPECT_EQ(bitmap.pixels[0], 3u);
  EXPECT_EQ(bitmap.pixels[1], 4u);
  EXPECT_EQ(bitmap.pixels[2], 0u);
  EXPECT_EQ(bitmap.pixels[3], 0u);
  HostFree(bitmap.pixels, sizeof pixels);
  FreeHostBitmap(&bitmap);
}

TEST(Entry, FourQuarterTurnsGiveBackTheOriginal) {
  const int32_t n = 37;
  size_t bytes = n * n * sizeof(Pixel);
  HostBitmap bitmap = MakeHostBitmap(n, n, HostAlloc(bytes));
  for (int32_t i = 0; i < n * n; ++i) bitmap.pixels[i] = SourcePixel(uint32_t(i));
  const float quarter = 90.0f;
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(Library().quenlor_a(bitmap.handle, &quarter));
  for (int32_t i = 0; i < n * n; ++i) ASSERT_EQ(bitmap.pixels[i], SourcePixel(uint32_t(i))) << i;
  HostFree(bitmap.pixels, bytes);
  FreeHostBitmap(&bitmap);
}

#if defined(__SANITIZE_ADDRESS__)
#define QUENLOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENLOR_ASAN 1
#endif
#endif

// In a child process the snapshot cannot be had: its address space is capped just above what it
// already uses, or, in the sanitizer build, whose shadow memory cannot live under such a cap, the
// sanitizer's allocator refuses it. The pixel memory is read-only, so any write kills the child.
enum class Call { kAngle, kMatrix, kDrawIntoItself, kDrawOverlapping, kDrawApart };

void CallWithoutRoomForTheSnapshot(Call call) {
  const int32_t w = 4096, h = 2048;
  size_t bytes = size_t(w) * h * sizeof(Pixel);
  HostBitmap bitmap = MakeHostBitmap(w, h, HostAlloc(bytes));
  for (size_t i = 0; i < bytes / sizeof(Pixel); i += 1021) bitmap.pixels[i] = SourcePixel(i);
  // A source sharing all but the first row of the bitmap's pixels, and a destination apart.
  HostBitmap shifted = MakeHostBitmap(w, h - 1, bitmap.pixels + w);
  HostBitmap apart = MakeHostBitmap(w, h, HostAlloc(bytes));
  mprotect(bitmap.pixels, bytes, PROT_READ);

#ifndef QUENLOR_ASAN
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
  std::fclose(statm);
  rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (16u << 20);
  rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
#endif

  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float degrees = 30.0f;
  const EntryPoints& e = Library();
  switch (call) {
    case Call::kAngle:
      _exit(e.quenlor_a(bitmap.handle, &degrees) ? 1 : 0);
    case Call::kMatrix:
      _exit(e.quenlor_m(bitmap.handle, identity) ? 1 : 0);
    case Call::kDrawIntoItself:
      _exit(e.quenlor_d(bitmap.handle, bitmap.handle, identity, 2) ? 1 : 0);
    case Call::kDrawOverlapping:
      _exit(e.quenlor_d(bitmap.handle, shifted.handle, identity, 0) ? 1 : 0);
    case Call::kDrawApart: {
      // Needs no snapshot, so it draws: the source shows through the identity.
      bool drawn = e.quenlor_d(apart.handle, bitmap.handle, identity, 0);
      _exit(drawn && apart.pixels[1021] == SourcePixel(1021) ? 0 : 1);
    }
  }
  _exit(5);
}

TEST(Entry, NoMemoryForTheSnapshotLeavesTheBitmapAndReportsFalse) {
  Library();  // loaded before the fork, so the child does not allocate for it
#ifdef QUENLOR_ASAN
  // The sanitizer reads its options when a process starts: the child is a fresh run of this
  // program that inherits them, and refuses any allocation over 16 MiB (the snapshot is 32 MiB).
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string saved = inherited == nullptr ? "" : inherited;
  std::string options = saved + ":allocator_may_return_null=1:max_allocation_size_mb=16";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#else
  GTEST_FLAG_SET(death_test_style, "fast");
#endif
  for (Call call : {Call::kMatrix, Call::kAngle, Call::kDrawIntoItself, Call::kDrawOverlapping,
                    Call::kDrawApart}) {
    EXPECT_EXIT(CallWithoutRoomForTheSnapshot(call), testing::ExitedWithCode(0), "")
        << "call " << int(call);
  }
#ifdef QUENLOR_ASAN
  if (inherited == nullptr) {
    unsetenv("ASAN_OPTIONS");
  } else {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  }
#endif
}

}  // namespace
}  // namespace quenlor_test
