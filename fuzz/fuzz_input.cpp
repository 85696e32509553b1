#include "fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "oracle.h"
#include "resample/cpu_features.h"
#include "resample/resample.h"
#include "substitute_host.h"

namespace quenlor_fuzz {
namespace {

using quenlor_test::Pixel;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at;

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t(Byte()) << (8 * i);
    return word;
  }
  bool HasWord() const { return at + 4 <= size; }
};

struct FuzzCase {
  int32_t width;
  int32_t height;
  bool storage;
  bool turn;  // an angle in args[0] instead of a matrix
  float args[9];
  std::vector<Pixel> picture;  // the input pixels, when the picture has any
};

// What a call on this picture must do, worked out without the library's own classification.
struct Expected {
  bool result;
  bool touches;  // reads the argument and rewrites the pixels
};

Expected ExpectedFor(const FuzzCase& c) {
  if (!c.storage || c.width < 0 || c.height < 0) return {false, false};
  uint64_t count = uint64_t(c.width) * uint64_t(c.height);
  if (count >= (uint64_t{1} << 30)) return {false, false};
  return {true, count > 0};
}

FuzzCase Decode(FuzzTarget target, const uint8_t* data, size_t size) {
  Reader in{data, size, 0};
  uint8_t flags = in.Byte();
  FuzzCase c{};
  c.storage = target == FuzzTarget::kResample || (flags & kNoStorage) == 0;
  c.turn = target == FuzzTarget::kAngle || (target == FuzzTarget::kResample && (flags & kTurn));
  if (flags & kRawSizes) {
    c.width = int32_t(in.Word());
    c.height = int32_t(in.Word());
  } else {
    c.width = in.Byte();
    c.height = in.Byte();
  }
  bool drawable =
      c.width > 0 && c.height > 0 && uint64_t(c.width) * uint64_t(c.height) < (uint64_t{1} << 30);
  if (drawable && uint64_t(c.width) * uint64_t(c.height) > kMaxFuzzPixels) {
    if (flags & kRawSizes) {
      c.width = 1 + int32_t(uint32_t(c.width) % kMaxFuzzPixels);
      c.height = 1 + int32_t(uint32_t(c.height) % kMaxFuzzPixels);
    }
    c.height = std::min<int32_t>(c.height, int32_t(kMaxFuzzPixels) / c.width);
  }
  for (int i = 0; i < (c.turn ? 1 : 9); ++i) {
    uint32_t bits = in.Word();
    std::memcpy(&c.args[i], &bits, sizeof bits);
  }
  if (drawable) {
    c.picture.resize(size_t(c.width) * size_t(c.height));
    for (size_t i = 0; i < c.picture.size(); ++i) {
      c.picture[i] = in.HasWord() ? in.Word() : quenlor_test::SourcePixel(uint32_t(i));
    }
  }
  return c;
}

// Low host memory ending where an untouchable page begins, with another such page in front:
// a read or write past either end faults. The bytes handed out lie at the upper end; the rest is
// filler, compared after each call. Kept for the whole run, since mapping and unmapping for
// every input would cost more than the call under test.
struct Fence {
  uint8_t* inner;
  size_t capacity;
};

constexpr uint8_t kFiller = 0x5C;

Fence MakeFence(size_t capacity) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  capacity = (capacity + page - 1) / page * page;
  uint8_t* base = static_cast<uint8_t*>(quenlor_test::HostAlloc(capacity + 2 * page));
  mprotect(base, page, PROT_NONE);
  mprotect(base + page + capacity, page, PROT_NONE);
  return Fence{base + page, capacity};
}

uint8_t* FencedBytes(const Fence& fence, size_t bytes) {
  std::memset(fence.inner, kFiller, fence.capacity);
  return fence.inner + fence.capacity - bytes;
}

bool FillerIntact(const Fence& fence, const uint8_t* data) {
  static const std::vector<uint8_t> filler(kMaxFuzzPixels * sizeof(Pixel), kFiller);
  size_t front = size_t(data - fence.inner);
  return front <= filler.size() && std::memcmp(fence.inner, filler.data(), front) == 0;
}

const Fence& PixelFence() {
  static const Fence fence = MakeFence(kMaxFuzzPixels * sizeof(Pixel));
  return fence;
}

const Fence& ArgumentFence() {
  static const Fence fence = MakeFence(9 * sizeof(float));
  return fence;
}

void* RecordsBlock() {
  static void* block = quenlor_test::HostAlloc(quenlor_test::kHostRecordsBytes);
  return block;
}

// What the arguments alone settle about every output pixel.
enum class Shape { kAny, kAllEmpty, kOriginOrEmpty };

// A NaN anywhere, or an infinite angle, makes every coordinate NaN. An infinity in the u or v
// row makes that numerator infinite or NaN for every pixel (no offset from the centre is zero
// at these sizes), so every pixel is outside. An infinity in the w row alone divides a finite
// numerator by an infinite w, giving zero of either sign, which is inside: such a pixel takes
// stored pixel (0, 0), and one whose w came out NaN is empty.
Shape ShapeFor(const FuzzCase& c) {
  if (c.turn) return std::isfinite(c.args[0]) ? Shape::kAny : Shape::kAllEmpty;
  bool infinite_uv = false, infinite_w = false;
  for (int i = 0; i < 9; ++i) {
    if (std::isnan(c.args[i])) return Shape::kAllEmpty;
    if (std::isinf(c.args[i])) (i < 6 ? infinite_uv : infinite_w) = true;
  }
  if (infinite_uv) return Shape::kAllEmpty;
  return infinite_w ? Shape::kOriginOrEmpty : Shape::kAny;
}

std::string Describe(const FuzzCase& c) {
  char text[400];
  int n = std::snprintf(text, sizeof text, "%dx%d%s %s", c.width, c.height,
                        c.storage ? "" : " without storage", c.turn ? "angle" : "matrix");
  for (int i = 0; i < (c.turn ? 1 : 9) && n > 0 && size_t(n) < sizeof text; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &c.args[i], sizeof bits);
    n += std::snprintf(text + n, sizeof text - size_t(n), " %08x", bits);
  }
  return text;
}

// Checks the rewritten picture: exactly what the independent arithmetic selects, nothing that
// was not in the input, and whatever the arguments alone settle.
std::string CheckPicture(const FuzzCase& c, const Pixel* out) {
  std::vector<Pixel> sorted = c.picture;
  std::sort(sorted.begin(), sorted.end());
  Shape shape = ShapeFor(c);
  quenlor_test::OracleTurn turn = quenlor_test::OracleTurnOf(c.args[0]);
  char text[160];
  for (size_t i = 0; i < c.picture.size(); ++i) {
    int32_t x = int32_t(i % size_t(c.width)), y = int32_t(i / size_t(c.width));
    Pixel got = out[i];
    const char* broken = nullptr;
    if (got != 0 && !std::binary_search(sorted.begin(), sorted.end(), got)) {
      broken = "is not a pixel of the input";
    } else if (shape == Shape::kAllEmpty && got != 0) {
      broken = "is not empty";
    } else if (shape == Shape::kOriginOrEmpty && got != 0 && got != c.picture[0]) {
      broken = "is neither empty nor pixel (0, 0)";
    } else {
      int64_t source = c.turn ? quenlor_test::OracleTurnSource(turn, c.width, c.height, x, y)
                              : quenlor_test::OracleMatrixSource(c.args, c.width, c.height, x, y);
      if (got != (source < 0 ? 0 : c.picture[size_t(source)])) broken = "differs from the oracle";
    }
    if (broken != nullptr) {
      std::snprintf(text, sizeof text, ": pixel (%d, %d) = %08x %s", x, y, got, broken);
      return text;
    }
  }
  return "";
}

std::string RunEntryPoint(FuzzTarget target, const quenlor_test::EntryPoints& entries,
                          const FuzzCase& c) {
  Expected expected = ExpectedFor(c);
  size_t arg_bytes = (c.turn ? 1 : 9) * sizeof(float);
  uint8_t* pixels = FencedBytes(PixelFence(), c.picture.size() * sizeof(Pixel));
  uint8_t* arg = FencedBytes(ArgumentFence(), arg_bytes);
  std::copy(c.picture.begin(), c.picture.end(), reinterpret_cast<Pixel*>(pixels));
  std::memcpy(arg, c.args, arg_bytes);
  // A call that must touch neither gets addresses where any access faults.
  const void* pixel_address = expected.touches ? pixels : quenlor_test::GuardAddress();
  const void* arg_address = expected.touches ? arg : quenlor_test::GuardAddress();
  quenlor_test::HostBitmap bitmap =
      quenlor_test::LayHostBitmap(RecordsBlock(), c.width, c.height, pixel_address, c.storage);
  std::vector<uint8_t> records(bitmap.records, bitmap.records + quenlor_test::kHostRecordsBytes);

  auto entry = target == FuzzTarget::kAngle ? entries.quenlor_a : entries.quenlor_m;
  bool result = entry(bitmap.handle, arg_address);

  std::string failure;
  if (result != expected.result) {
    failure = result ? ": returned true" : ": returned false";
  } else if (!std::equal(records.begin(), records.end(), bitmap.records)) {
    failure = ": the host records changed";
  } else if (!FillerIntact(PixelFence(), pixels) || !FillerIntact(ArgumentFence(), arg)) {
    failure = ": memory in front of the pixels or the argument changed";
  } else if (std::memcmp(arg, c.args, arg_bytes) != 0) {
    failure = ": the argument changed";
  } else if (expected.touches) {
    failure = CheckPicture(c, reinterpret_cast<const Pixel*>(pixels));
  }
  return failure.empty() ? failure : Describe(c) + failure;
}

// Every kernel level the CPU has, each limited to what lies below it.
std::vector<quenlor::CpuFeatures> VariantsOfThisCpu() {
  const quenlor::CpuFeatures kLevels[] = {
      quenlor::kCpuScalar,
      quenlor::kCpuSse2,
      quenlor::kCpuSse2 | quenlor::kCpuAvx2,
      quenlor::kCpuSse2 | quenlor::kCpuAvx2 | quenlor::kCpuAvx512,
  };
  quenlor::CpuFeatures present = quenlor::DetectCpuFeatures();
  std::vector<quenlor::CpuFeatures> variants;
  for (quenlor::CpuFeatures level : kLevels) {
    quenlor::CpuFeatures features = level & present;
    if (std::find(variants.begin(), variants.end(), features) == variants.end()) {
      variants.push_back(features);
    }
  }
  return variants;
}

std::string RunResampler(const FuzzCase& c) {
  Expected expected = ExpectedFor(c);
  quenlor::TransformMatrix matrix;
  std::memcpy(matrix.m, c.args, sizeof matrix.m);
  quenlor::SourceMapping mapping =
      c.turn ? quenlor::RotationMapping(c.args[0]) : quenlor::MatrixMapping(matrix);
  uint8_t* pixels = FencedBytes(PixelFence(), c.picture.size() * sizeof(Pixel));
  const void* address = expected.touches ? pixels : quenlor_test::GuardAddress();
  quenlor::PixelSurface surface{c.width, c.height,
                                static_cast<quenlor::Pixel*>(const_cast<void*>(address))};

  for (quenlor::CpuFeatures features : VariantsOfThisCpu()) {
    std::copy(c.picture.begin(), c.picture.end(), reinterpret_cast<Pixel*>(pixels));
    bool result = quenlor::ResampleInPlaceWith(surface, mapping, features);
    std::string failure;
    if (result != expected.result) {
      failure = result ? ": returned true" : ": returned false";
    } else if (!FillerIntact(PixelFence(), pixels)) {
      failure = ": memory in front of the pixels changed";
    } else if (expected.touches) {
      failure = CheckPicture(c, reinterpret_cast<const Pixel*>(pixels));
    }
    if (!failure.empty()) {
      char variant[40];
      std::snprintf(variant, sizeof variant, " (cpu features %x)", features);
      return Describe(c) + variant + failure;
    }
  }
  return "";
}

}  // namespace

std::string RunFuzzInput(FuzzTarget target, const quenlor_test::EntryPoints& entries,
                         const uint8_t* data, size_t size) {
  FuzzCase c = Decode(target, data, size);
  return target == FuzzTarget::kResample ? RunResampler(c) : RunEntryPoint(target, entries, c);
}

}  // namespace quenlor_fuzz
