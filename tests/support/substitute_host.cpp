#include "substitute_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quenlor_test {
namespace {

constexpr uint8_t kJunk = 0xA7;

size_t PageRound(size_t bytes) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void* MapLow(size_t bytes) {
  // Walk the upper half of the 32-bit space first: pointers there have the top bit set. A system
  // that takes the address as a mere hint may put the block elsewhere; that one goes back. Where
  // the upper half is taken from the start (AddressSanitizer keeps its shadow there), stop asking.
  static uintptr_t next = 0x80000000u;
  static bool upper_half_usable = true;
  static bool upper_half_seen = false;
  void* block = MAP_FAILED;
  for (int tries = 0; tries < 64 && block == MAP_FAILED && upper_half_usable; ++tries) {
    // Start again from the middle once the block would not end below 0xFFFF0000 (next itself
    // may have passed it, where the subtraction would wrap).
    if (next < 0x80000000u || next > 0xFFFF0000u || bytes > 0xFFFF0000u - next) {
      next = 0x80000000u;
    }
    void* want = reinterpret_cast<void*>(next);
    block = mmap(want, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (block != MAP_FAILED && block != want) {
      munmap(block, bytes);
      block = MAP_FAILED;
    }
    next += bytes + 0x10000;
  }
  upper_half_seen = upper_half_seen || block != MAP_FAILED;
  upper_half_usable = upper_half_seen;
#if UINTPTR_MAX > 0xFFFFFFFFu
  if (block == MAP_FAILED) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
  }
#else
  if (block == MAP_FAILED) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
#endif
  if (block == MAP_FAILED) {
    std::fprintf(stderr, "substitute host: no memory below 4 GiB for %zu bytes\n", bytes);
    std::abort();
  }
  return block;
}

void Put32(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, sizeof value);
}

uint32_t Address32(const void* p) {
  return uint32_t(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

void* HostAlloc(size_t bytes) {
  void* block = MapLow(PageRound(bytes));
  std::memset(block, kJunk, bytes);
  return block;
}

void HostFree(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, PageRound(bytes));
}

const void* GuardAddress() {
  static void* guard = nullptr;
  if (guard == nullptr) {
    size_t bytes = PageRound(1 << 16);
    guard = MapLow(bytes);
    mprotect(guard, bytes, PROT_NONE);
  }
  return guard;
}

HostBitmap MakeHostBitmap(int32_t width, int32_t height, const void* pixels, bool storage) {
  return LayHostBitmap(HostAlloc(kHostRecordsBytes), width, height, pixels, storage);
}

HostBitmap LayHostBitmap(void* records, int32_t width, int32_t height, const void* pixels,
                         bool storage) {
  // Record layout inside one block, junk everywhere the host would keep its own words.
  uint8_t* block = static_cast<uint8_t*>(records);
  std::memset(block, kJunk, kHostRecordsBytes);
  uint8_t* object = block + 8;  // even, but not page-aligned
  uint8_t* data = block + 40;
  uint8_t* store = block + 72;
  uint8_t* header = block + 112;
  Put32(object + 16, Address32(data));
  Put32(data + 8, storage ? Address32(store) : 0);
  if (storage) {
    Put32(store + 8, Address32(header));
    Put32(store + 16, Address32(pixels));
    Put32(header + 0, 40);  // biSize
    Put32(header + 4, uint32_t(width));
    Put32(header + 8, uint32_t(height));
  }
  HostBitmap bitmap;
  bitmap.handle = int32_t(Address32(object) / 2);
  bitmap.pixels = static_cast<Pixel*>(const_cast<void*>(pixels));
  bitmap.records = block;
  return bitmap;
}

void FreeHostBitmap(HostBitmap* bitmap) {
  HostFree(bitmap->records, kHostRecordsBytes);
  bitmap->records = nullptr;
}

}  // namespace quenlor_test
