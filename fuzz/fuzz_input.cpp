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

// Reads a picture's sizes and folds drawable ones above kMaxFuzzPixels below it. True when the
// picture is drawable: it has pixels and sizes the library accepts.
bool DecodeSizes(Reader& in, uint8_t flags, int32_t* width, int32_t* height) {
  if (flags & kRawSizes) {
    *width = int32_t(in.Word());
    *height = int32_t(in.Word());
  } else {
    *width = in.Byte();
    *height = in.Byte();
  }
  bool drawable =
      *width > 0 && *height > 0 && uint64_t(*width) * uint64_t(*height) < (uint64_t{1} << 30);
  if (drawable && uint64_t(*width) * uint64_t(*height) > kMaxFuzzPixels) {
    if (flags & kRawSizes) {
      *width = 1 + int32_t(uint32_t(*width) % kMaxFuzzPixels);
      *height = 1 + int32_t(uint32_t(*height) % kMaxFuzzPixels);
    }
    *height = std::min<int32_t>(*height, int32_t(kMaxFuzzPixels) / *width);
  }
  // A picture without pixels still has levels as wide or as high as its other side: fold that
  // side too, so that its levels fit their fence.
  if (!drawable && *width >= 0 && *height >= 0 && (*width == 0 || *height == 0)) {
    if (uint32_t(*width) > kMaxFuzzPixels) *width = 1 + int32_t(uint32_t(*width) % kMaxFuzzPixels);
    if (uint32_t(*height) > kMaxFuzzPixels)
      *height = 1 + int32_t(uint32_t(*height) % kMaxFuzzPixels);
  }
  return drawable;
}

void DecodeSingles(Reader& in, int count, float* values) {
  for (int i = 0; i < count; ++i) {
    uint32_t bits = in.Word();
    std::memcpy(&values[i], &bits, sizeof bits);
  }
}

void DecodePixels(Reader& in, size_t count, std::vector<Pixel>* picture) {
  picture->resize(count);
  for (size_t i = 0; i < count; ++i) {
    (*picture)[i] = in.HasWord() ? in.Word() : quenlor_test::SourcePixel(uint32_t(i));
  }
}

FuzzCase Decode(FuzzTarget target, const uint8_t* data, size_t size) {
  Reader in{data, size, 0};
  uint8_t flags = in.Byte();
  FuzzCase c{};
  c.storage = target == FuzzTarget::kResample || (flags & kNoStorage) == 0;
  c.turn = target == FuzzTarget::kAngle || (target == FuzzTarget::kResample && (flags & kTurn));
  bool drawable = DecodeSizes(in, flags, &c.width, &c.height);
  DecodeSingles(in, c.turn ? 1 : 9, c.args);
  if (drawable) DecodePixels(in, size_t(c.width) * size_t(c.height), &c.picture);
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
constexpr size_t kLargestFence = 8 * kMaxFuzzPixels * sizeof(Pixel);  // the levels'.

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
  static const std::vector<uint8_t> filler(kLargestFence, kFiller);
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

// --- Draws from a source into a destination.

struct DrawInput {
  int32_t width;  // the destination's
  int32_t height;
  int32_t source_width;
  int32_t source_height;
  bool storage;
  bool source_storage;
  bool same;         // one bitmap
  bool overlapping;  // the source's pixels begin a third of the way into the destination's
  uint32_t flags;
  float matrix[9];
  std::vector<Pixel> source_picture;
  std::vector<Pixel> picture;  // the destination's
};

bool Valid(int32_t width, int32_t height) {
  return width >= 0 && height >= 0 && uint64_t(width) * uint64_t(height) < (uint64_t{1} << 30);
}

size_t Count(int32_t width, int32_t height) {
  return Valid(width, height) ? size_t(width) * size_t(height) : 0;
}

DrawInput DecodeDraw(const uint8_t* data, size_t size) {
  Reader in{data, size, 0};
  uint8_t flags = in.Byte();
  DrawInput d{};
  d.storage = (flags & kNoStorage) == 0;
  d.source_storage = (flags & kNoSourceStorage) == 0;
  d.same = (flags & kSameBitmap) != 0;
  d.overlapping = !d.same && (flags & kOverlapping) != 0;
  DecodeSizes(in, flags, &d.width, &d.height);
  DecodeSizes(in, flags, &d.source_width, &d.source_height);
  if (d.same) {
    d.source_width = d.width, d.source_height = d.height, d.source_storage = d.storage;
  }
  uint8_t draw = in.Byte();
  d.flags = (draw & 0x7Fu) | (draw & 0x80u ? 0x80000000u : 0u);
  DecodeSingles(in, 9, d.matrix);
  DecodePixels(in, Count(d.source_width, d.source_height), &d.source_picture);
  DecodePixels(in, Count(d.width, d.height), &d.picture);
  return d;
}

// What a draw must do, worked out without the library's own classification: false with nothing
// touched for a missing storage or an impossible size, false with nothing written for a flag
// other than smooth and repeat; true with nothing touched for a destination without pixels;
// otherwise every destination pixel is rewritten, and the matrix is read only when the source has
// pixels.
struct DrawExpected {
  bool result;
  bool destination_real;  // its memory may be read, and is checked
  bool source_real;
  bool matrix_real;
};

DrawExpected ExpectedForDraw(const DrawInput& d) {
  bool storage = d.storage && d.source_storage;
  bool valid = Valid(d.width, d.height) && Valid(d.source_width, d.source_height);
  bool known = (d.flags & ~3u) == 0;  // smooth and repeat
  DrawExpected e{};
  e.result = storage && valid && known;
  e.destination_real = storage && valid && Count(d.width, d.height) > 0;
  e.source_real = e.destination_real && Count(d.source_width, d.source_height) > 0;
  e.matrix_real = e.source_real;
  return e;
}

std::string DescribeDraw(const DrawInput& d) {
  char text[400];
  int n = std::snprintf(text, sizeof text, "%dx%d%s from %dx%d%s%s, flags %x, matrix", d.width,
                        d.height, d.storage ? "" : " without storage", d.source_width,
                        d.source_height, d.source_storage ? "" : " without storage",
                        d.same          ? " (itself)"
                        : d.overlapping ? " (overlapping)"
                                        : "",
                        d.flags);
  for (int i = 0; i < 9 && n > 0 && size_t(n) < sizeof text; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &d.matrix[i], sizeof bits);
    n += std::snprintf(text + n, sizeof text - size_t(n), " %08x", bits);
  }
  return text;
}

// The destination fence holds both pictures when they share memory.
const Fence& DrawFence() {
  static const Fence fence = MakeFence(2 * kMaxFuzzPixels * sizeof(Pixel));
  return fence;
}

const Fence& SourceFence() {
  static const Fence fence = MakeFence(kMaxFuzzPixels * sizeof(Pixel));
  return fence;
}

void* SourceRecordsBlock() {
  static void* block = quenlor_test::HostAlloc(quenlor_test::kHostRecordsBytes);
  return block;
}

// The pixel memories of one draw, laid out afresh before every call.
struct DrawMemory {
  uint8_t* block;  // the destination's fenced bytes
  Pixel* destination;
  Pixel* source;
  size_t source_bytes;  // apart: the source's own fenced bytes, read-only during a call
  uint8_t* source_block;
};

DrawMemory LayDrawMemory(const DrawInput& d) {
  size_t count = d.picture.size(), source_count = d.source_picture.size();
  size_t at = d.overlapping ? count / 3 : 0;
  size_t block_pixels = d.overlapping ? std::max(count, at + source_count) : count;
  DrawMemory m{};
  m.block = FencedBytes(DrawFence(), block_pixels * sizeof(Pixel));
  m.destination = reinterpret_cast<Pixel*>(m.block);
  std::copy(d.picture.begin(), d.picture.end(), m.destination);
  if (d.same) {
    m.source = m.destination;
  } else if (d.overlapping) {
    m.source = m.destination + at;
  } else {
    m.source_bytes = source_count * sizeof(Pixel);
    m.source_block = FencedBytes(SourceFence(), m.source_bytes);
    m.source = reinterpret_cast<Pixel*>(m.source_block);
  }
  if (!d.same) std::copy(d.source_picture.begin(), d.source_picture.end(), m.source);
  return m;
}

void ProtectSource(const DrawMemory& m, int protection) {
  if (m.source_block == nullptr) return;
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(m.source_block) / page * page;
  uintptr_t end = reinterpret_cast<uintptr_t>(m.source_block) + m.source_bytes;
  mprotect(reinterpret_cast<void*>(start), end - start, protection);
}

// The destination as the draw must leave it: the oracle's picks from the source as it was, empty
// where the source has no pixels, or untouched.
std::string CheckDraw(const DrawInput& d, bool result, const std::vector<Pixel>& source_before,
                      const std::vector<Pixel>& destination_before, const Pixel* out) {
  char text[160];
  for (size_t i = 0; i < destination_before.size(); ++i) {
    int32_t x = int32_t(i % size_t(d.width)), y = int32_t(i / size_t(d.width));
    Pixel want = destination_before[i];
    if (result) {
      want = source_before.empty() ? 0
                                   : quenlor_test::OracleDrawPixel(
                                         d.matrix, d.flags, d.width, d.height, d.source_width,
                                         d.source_height, source_before.data(), x, y);
    }
    if (out[i] != want) {
      std::snprintf(text, sizeof text, ": pixel (%d, %d) = %08x, expected %08x", x, y, out[i],
                    want);
      return text;
    }
  }
  return "";
}

// Lays the memories out, calls `draw` and checks everything around it. `draw` gets the two
// surfaces' pixel addresses and the matrix's.
template <class Draw>
std::string RunOneDraw(const DrawInput& d, const DrawExpected& e, Draw draw) {
  DrawMemory m = LayDrawMemory(d);
  std::vector<Pixel> destination_before, source_before;
  if (e.destination_real)
    destination_before.assign(m.destination, m.destination + d.picture.size());
  if (e.source_real) source_before.assign(m.source, m.source + d.source_picture.size());
  uint8_t* matrix = FencedBytes(ArgumentFence(), sizeof d.matrix);
  std::memcpy(matrix, d.matrix, sizeof d.matrix);
  const void* guard = quenlor_test::GuardAddress();

  ProtectSource(m, PROT_READ);
  bool result = draw(e.destination_real ? m.destination : guard, e.source_real ? m.source : guard,
                     e.matrix_real ? static_cast<const void*>(matrix) : guard);
  ProtectSource(m, PROT_READ | PROT_WRITE);

  if (result != e.result) return result ? ": returned true" : ": returned false";
  if (!FillerIntact(DrawFence(), m.block) || !FillerIntact(ArgumentFence(), matrix) ||
      (m.source_block != nullptr && !FillerIntact(SourceFence(), m.source_block))) {
    return ": memory in front of the pixels or the matrix changed";
  }
  if (std::memcmp(matrix, d.matrix, sizeof d.matrix) != 0) return ": the matrix changed";
  if (m.source_block != nullptr &&
      !std::equal(source_before.begin(), source_before.end(), m.source)) {
    return ": the source changed";
  }
  return CheckDraw(d, result, source_before, destination_before, m.destination);
}

// The draw of the source as it was, in three bands of rows each drawn apart into its own buffer,
// put together against the whole draw: the same bytes. Empty when they match.
std::string BandsApart(const DrawInput& d, quenlor::CpuFeatures features) {
  std::vector<Pixel> from = d.same ? d.picture : d.source_picture;
  std::vector<Pixel> whole(Count(d.width, d.height), 0x12345678u), bands(whole.size(), 0x9ABCDEF0u);
  quenlor::TransformMatrix matrix;
  std::memcpy(matrix.m, d.matrix, sizeof matrix.m);
  quenlor::PixelSurface source{d.source_width, d.source_height, from.data()};
  quenlor::SourceMapping mapping = quenlor::MatrixMapping(matrix);
  if (!quenlor::ResampleWith({d.width, d.height, whole.data()}, source, mapping, d.flags,
                             features)) {
    return "";
  }
  const int32_t cuts[] = {0, d.height / 3, d.height / 3 + (d.height > 0), d.height};
  for (int i = 0; i < 3; ++i) {
    Pixel* rows = bands.data() + size_t(cuts[i]) * size_t(d.width);
    if (!quenlor::ResampleRowsWith({d.width, d.height, cuts[i], cuts[i + 1], rows}, source, mapping,
                                   d.flags, features)) {
      return ": a band of the draw was refused";
    }
  }
  if (bands != whole) return ": bands drawn apart differ from the whole draw";
  return "";
}

std::string RunDraw(const quenlor_test::EntryPoints& entries, const DrawInput& d) {
  DrawExpected e = ExpectedForDraw(d);
  std::vector<uint8_t> records, source_records;
  std::string failure = RunOneDraw(d, e, [&](const void* to, const void* from, const void* m) {
    quenlor_test::HostBitmap destination =
        quenlor_test::LayHostBitmap(RecordsBlock(), d.width, d.height, to, d.storage);
    quenlor_test::HostBitmap source =
        d.same ? destination
               : quenlor_test::LayHostBitmap(SourceRecordsBlock(), d.source_width, d.source_height,
                                             from, d.source_storage);
    records.assign(destination.records, destination.records + quenlor_test::kHostRecordsBytes);
    source_records.assign(source.records, source.records + quenlor_test::kHostRecordsBytes);
    bool result = entries.quenlor_d(destination.handle, source.handle, m, d.flags);
    if (!std::equal(records.begin(), records.end(), destination.records) ||
        !std::equal(source_records.begin(), source_records.end(), source.records)) {
      records.clear();
    }
    return result;
  });
  if (failure.empty() && records.empty()) failure = ": the host records changed";
  if (!failure.empty()) return DescribeDraw(d) + failure;
  // The kernels, each limited to what lies below it, on the pictures the entry point drew.
  if (!e.destination_real || !e.result) return "";
  for (quenlor::CpuFeatures features : VariantsOfThisCpu()) {
    // The resampler takes the matrix by value: the entry point alone reads the caller's.
    failure = RunOneDraw(d, e, [&](const void* to, const void* from, const void*) {
      quenlor::TransformMatrix matrix;
      std::memcpy(matrix.m, d.matrix, sizeof matrix.m);
      auto pixels = [](const void* p) {
        return static_cast<quenlor::Pixel*>(const_cast<void*>(p));
      };
      return quenlor::ResampleWith({d.width, d.height, pixels(to)},
                                   {d.source_width, d.source_height, pixels(from)},
                                   quenlor::MatrixMapping(matrix), d.flags, features);
    });
    if (!failure.empty()) {
      char variant[40];
      std::snprintf(variant, sizeof variant, " (cpu features %x)", features);
      return DescribeDraw(d) + variant + failure;
    }
    failure = BandsApart(d, features);
    if (!failure.empty()) return DescribeDraw(d) + failure;
  }
  return "";
}

// --- Filtered draws, and the levels they read.

const Fence& LevelsFence() {
  // A source of up to kMaxFuzzPixels, or with no pixels and no side above it, has at most this
  // many level pixels (8192 x 1 or 8192 x 0: 4096 x 13 or 4096 x 14).
  static const Fence fence = MakeFence(kLargestFence);
  return fence;
}

void* LevelsRecordsBlock() {
  static void* block = quenlor_test::HostAlloc(quenlor_test::kHostRecordsBytes);
  return block;
}

void Protect(const void* block, size_t bytes, int protection) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(block) / page * page;
  uintptr_t end = reinterpret_cast<uintptr_t>(block) + bytes;
  if (bytes > 0) mprotect(reinterpret_cast<void*>(start), end - start, protection);
}

// The filtered draw of the source as it was, made apart from every memory of the call, with
// levels made in the call and the kernels `features` allows.
std::vector<Pixel> FilteredApart(const DrawInput& d, const std::vector<Pixel>& source,
                                 quenlor::CpuFeatures features) {
  std::vector<Pixel> out(Count(d.width, d.height), 0x12345678u), from = source;
  quenlor::TransformMatrix matrix;
  std::memcpy(matrix.m, d.matrix, sizeof matrix.m);
  quenlor::ResampleFilteredWith({d.width, d.height, out.data()},
                                {d.source_width, d.source_height, from.data()}, nullptr, matrix,
                                d.flags, features);
  return out;
}

// QuenlorF with levels made by QuenlorL, or in the call: false with nothing written where QuenlorD
// refuses; otherwise what every kernel gives apart from the call's memories, with levels made in
// the call; nothing read or written beyond the pictures, the levels and the matrix.
std::string RunFilter(const quenlor_test::EntryPoints& entries, const DrawInput& d, bool made) {
  DrawExpected e = ExpectedForDraw(d);
  DrawMemory m = LayDrawMemory(d);
  std::vector<Pixel> destination_before, source_before;
  if (e.destination_real) {
    destination_before.assign(m.destination, m.destination + d.picture.size());
  }
  if (e.source_real) source_before.assign(m.source, m.source + d.source_picture.size());
  uint8_t* matrix = FencedBytes(ArgumentFence(), sizeof d.matrix);
  std::memcpy(matrix, d.matrix, sizeof d.matrix);
  const void* guard = quenlor_test::GuardAddress();
  quenlor_test::HostBitmap destination = quenlor_test::LayHostBitmap(
      RecordsBlock(), d.width, d.height, e.destination_real ? m.destination : guard, d.storage);
  quenlor_test::HostBitmap source =
      d.same ? destination
             : quenlor_test::LayHostBitmap(SourceRecordsBlock(), d.source_width, d.source_height,
                                           e.source_real ? m.source : guard, d.source_storage);
  // Levels only for a source QuenlorL takes.
  made = made && d.source_storage && Valid(d.source_width, d.source_height);
  int32_t levels_width = 0, levels_height = 0;
  if (made)
    quenlor_test::LevelsSize(d.source_width, d.source_height, &levels_width, &levels_height);
  size_t levels_bytes = size_t(levels_width) * size_t(levels_height) * sizeof(Pixel);
  uint8_t* levels = FencedBytes(LevelsFence(), levels_bytes);
  int32_t levels_handle = 0;
  if (made) {
    quenlor_test::HostBitmap chain =
        quenlor_test::LayHostBitmap(LevelsRecordsBlock(), levels_width, levels_height, levels);
    bool source_real = Count(d.source_width, d.source_height) > 0;
    quenlor_test::HostBitmap from =
        quenlor_test::LayHostBitmap(SourceRecordsBlock(), d.source_width, d.source_height,
                                    source_real ? m.source : guard, true);
    if (!entries.quenlor_l(chain.handle, from.handle)) return DescribeDraw(d) + ": no levels";
    levels_handle = chain.handle;
    if (!d.same) {
      source = quenlor_test::LayHostBitmap(SourceRecordsBlock(), d.source_width, d.source_height,
                                           e.source_real ? m.source : guard, d.source_storage);
    }
  }
  std::vector<uint8_t> levels_before(levels, levels + levels_bytes);

  ProtectSource(m, PROT_READ);
  Protect(levels, levels_bytes, PROT_READ);
  bool result =
      entries.quenlor_f(destination.handle, source.handle, levels_handle,
                        e.matrix_real ? static_cast<const void*>(matrix) : guard, d.flags);
  Protect(levels, levels_bytes, PROT_READ | PROT_WRITE);
  ProtectSource(m, PROT_READ | PROT_WRITE);

  std::string failure;
  if (result != e.result) {
    failure = result ? ": returned true" : ": returned false";
  } else if (!FillerIntact(DrawFence(), m.block) || !FillerIntact(ArgumentFence(), matrix) ||
             !FillerIntact(LevelsFence(), levels) ||
             (m.source_block != nullptr && !FillerIntact(SourceFence(), m.source_block))) {
    failure = ": memory in front of the pixels, the levels or the matrix changed";
  } else if (std::memcmp(matrix, d.matrix, sizeof d.matrix) != 0) {
    failure = ": the matrix changed";
  } else if (!std::equal(levels_before.begin(), levels_before.end(), levels)) {
    failure = ": the levels changed";
  } else if (m.source_block != nullptr &&
             !std::equal(source_before.begin(), source_before.end(), m.source)) {
    failure = ": the source changed";
  } else if (!result || !e.destination_real) {
    if (!std::equal(destination_before.begin(), destination_before.end(), m.destination)) {
      failure = ": a refused draw wrote";
    }
  } else {
    for (quenlor::CpuFeatures features : VariantsOfThisCpu()) {
      std::vector<Pixel> want = FilteredApart(d, source_before, features);
      if (!std::equal(want.begin(), want.end(), m.destination)) {
        char text[80];
        std::snprintf(text, sizeof text, ": differs from the draw apart (cpu features %x)",
                      features);
        failure = text;
        break;
      }
    }
  }
  return failure.empty() ? failure : DescribeDraw(d) + (made ? " with levels" : "") + failure;
}

// QuenlorL: false with nothing written for a wrong size, shared memory or missing storage;
// otherwise every level pixel blends its block of the level before (alpha exactly, colours
// within those of the block's pixels that have alpha), and nothing else is written.
std::string RunLevels(const quenlor_test::EntryPoints& entries, const uint8_t* data, size_t size) {
  Reader in{data, size, 0};
  uint8_t flags = in.Byte();
  int32_t width, height;
  DecodeSizes(in, flags, &width, &height);
  uint8_t shape = in.Byte();
  bool shared = (shape & 0x10) != 0, valid = Valid(width, height);
  std::vector<Pixel> picture;
  DecodePixels(in, Count(width, height), &picture);
  int32_t levels_width = 1, levels_height = 1;
  if (valid) quenlor_test::LevelsSize(width, height, &levels_width, &levels_height);
  const int32_t kChange[4] = {0, 1, -1, 0};
  levels_width += kChange[shape & 3];
  levels_height += kChange[(shape >> 2) & 3];
  bool storage = (flags & kNoStorage) == 0, source_storage = (flags & kNoSourceStorage) == 0;
  bool exact = kChange[shape & 3] == 0 && kChange[(shape >> 2) & 3] == 0;
  size_t levels_count = Count(levels_width, levels_height);
  // Shared: the levels begin on the source's last pixel, where the fence has room.
  size_t count = picture.size();
  shared = shared && count > 0 && count + levels_count <= 2 * kMaxFuzzPixels;
  bool expected = storage && source_storage && valid && exact && !shared && levels_count > 0;
  size_t at = shared ? count - 1 : count;
  size_t block_pixels = shared ? std::max(count, at + levels_count) : count;
  uint8_t* block = FencedBytes(DrawFence(), block_pixels * sizeof(Pixel));
  Pixel* source = reinterpret_cast<Pixel*>(block);
  std::copy(picture.begin(), picture.end(), source);
  Pixel* levels =
      shared ? source + at
             : reinterpret_cast<Pixel*>(FencedBytes(LevelsFence(), levels_count * sizeof(Pixel)));
  if (!shared) std::fill(levels, levels + levels_count, 0xA5A5A5A5u);
  std::vector<Pixel> levels_before(levels, levels + (shared ? 0 : levels_count));
  quenlor_test::HostBitmap to = quenlor_test::LayHostBitmap(LevelsRecordsBlock(), levels_width,
                                                            levels_height, levels, storage);
  quenlor_test::HostBitmap from =
      quenlor_test::LayHostBitmap(SourceRecordsBlock(), width, height, source, source_storage);
  Protect(source, count * sizeof(Pixel), shared ? PROT_READ | PROT_WRITE : PROT_READ);
  bool result = entries.quenlor_l(to.handle, from.handle);
  Protect(source, count * sizeof(Pixel), PROT_READ | PROT_WRITE);

  char text[200];
  std::snprintf(text, sizeof text, "%dx%d into %dx%d%s%s%s", width, height, levels_width,
                levels_height, storage ? "" : " without storage",
                source_storage ? "" : ", source without storage", shared ? ", shared" : "");
  std::string describe = text;
  if (result != expected) return describe + (result ? ": returned true" : ": returned false");
  if (!FillerIntact(DrawFence(), block) ||
      (!shared && !FillerIntact(LevelsFence(), reinterpret_cast<uint8_t*>(levels)))) {
    return describe + ": memory in front of the pictures changed";
  }
  if (!std::equal(picture.begin(), picture.end(), source)) return describe + ": the source changed";
  if (!result) {
    return std::equal(levels_before.begin(), levels_before.end(), levels)
               ? ""
               : describe + ": refused levels were written";
  }
  // Each level from the one before as written, level 1 from the source.
  std::vector<Pixel> before = picture;
  int32_t w = width, h = height, top = levels_height;
  while (top > 0) {
    int32_t nw = std::max(1, (w + 1) / 2), nh = std::max(1, (h + 1) / 2);
    top -= nh;
    std::vector<Pixel> next(size_t(nw) * size_t(nh));
    for (int32_t j = 0; j < nh; ++j) {
      for (int32_t i = 0; i < levels_width; ++i) {
        Pixel got = levels[size_t(top + j) * size_t(levels_width) + size_t(i)];
        bool fine = got == 0;
        if (i < nw && !before.empty()) {
          int32_t alpha = 0, low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
          for (int32_t y : {2 * j, std::min(2 * j + 1, h - 1)}) {
            for (int32_t x : {2 * i, std::min(2 * i + 1, w - 1)}) {
              Pixel p = before[size_t(y) * size_t(w) + size_t(x)];
              alpha += int32_t(p >> 24);
              for (int c = 0; c < 3 && (p >> 24) != 0; ++c) {
                low[c] = std::min(low[c], int32_t((p >> (8 * c)) & 0xFF));
                high[c] = std::max(high[c], int32_t((p >> (8 * c)) & 0xFF));
              }
            }
          }
          fine = int32_t(got >> 24) == (alpha + 2) >> 2;
          for (int c = 0; c < 3 && fine && (got >> 24) != 0; ++c) {
            int32_t v = int32_t((got >> (8 * c)) & 0xFF);
            fine = v >= low[c] && v <= high[c];
          }
          if ((got >> 24) == 0) fine = got == 0;
        }
        if (!fine) {
          std::snprintf(text, sizeof text, ": levels pixel (%d, %d) = %08x", i, top + j, got);
          return describe + text;
        }
        if (i < nw) next[size_t(j) * size_t(nw) + size_t(i)] = got;
      }
    }
    before.swap(next), w = nw, h = nh;
  }
  return "";
}

}  // namespace

std::string RunFuzzInput(FuzzTarget target, const quenlor_test::EntryPoints& entries,
                         const uint8_t* data, size_t size) {
  if (target == FuzzTarget::kDraw) return RunDraw(entries, DecodeDraw(data, size));
  if (target == FuzzTarget::kFilter) {
    return RunFilter(entries, DecodeDraw(data, size), size > 0 && (data[0] & kMadeLevels) != 0);
  }
  if (target == FuzzTarget::kLevels) return RunLevels(entries, data, size);
  FuzzCase c = Decode(target, data, size);
  return target == FuzzTarget::kResample ? RunResampler(c) : RunEntryPoint(target, entries, c);
}

}  // namespace quenlor_fuzz
