// PNG decoding and encoding in memory, with no files: shared by quenlor-preview and the browser
// playground's module, so that both read every file alike.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "tools/png_file.h"

namespace quenlor_tools {
namespace {

// The read cursor handed to libpng through its io pointer: at starts at 0 and only grows, never
// past size.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

// The check compares count with the bytes left rather than computing at + count, so a huge count
// cannot overflow. Running short raises a libpng error, which unwinds to the setjmp in DecodeRows.
void ReadBytes(png_structp png, png_bytep out, size_t count) {
  Source* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->size - source->at < count) png_error(png, "the file ends early");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}

// The error pointer is DecodePng's problem string; the message is stored there before png_longjmp
// leaves for the setjmp in DecodeRows.
void OnError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

// Warnings are dropped, so only errors reach the caller's message.
void OnWarning(png_structp, png_const_charp) {}

// Everything libpng may leave by longjmp; what it fills lives in the caller's frame.
bool DecodeRows(png_structp png, png_infop info, const std::string& name, Picture* picture,
                std::vector<png_bytep>* rows, std::string* error) {
  // A libpng error returns here as false with error left empty, so DecodePng falls back to
  // libpng's message; the size refusal below sets error instead.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  uint64_t count = uint64_t(width) * height;
  // The size is checked after the header alone, so no pixel memory is taken for an oversize
  // picture; width times height is formed in 64 bits so it cannot wrap.
  if (count > kMaxPreviewPixels) {
    *error = name + ": too large to preview: " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels, the most is " + std::to_string(kMaxPreviewPixels) +
             " (8192 x 8192)";
    return false;
  }
  // These steps turn every colour type into 8-bit RGBA. For example, a 2-bit grey picture with
  // tRNS is expanded to 8-bit grey, takes alpha from tRNS and becomes RGB; it gets no filler,
  // since tRNS already supplied alpha.
  bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the update each row must be exactly four bytes per pixel, because rows are read straight
  // into the 32-bit pixels.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  picture->width = int32_t(width);
  picture->height = int32_t(height);
  picture->pixels.assign(size_t(count), 0);
  rows->resize(height);
  // Top row first in the file, bottom row first in the Bitmap.
  for (png_uint_32 y = 0; y < height; ++y) {
    (*rows)[y] = reinterpret_cast<png_bytep>(&picture->pixels[size_t(height - 1 - y) * width]);
  }
  // png_set_interlace_handling above makes png_read_image run every interlace pass itself.
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const std::string& name, Picture* picture,
               std::string* error) {
  // The eight-byte signature is checked first, so data that is not a PNG gets a plain message
  // rather than a libpng error.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    *error = name + ": not a PNG file";
    return false;
  }
  std::string problem;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = name + ": out of memory";
    return false;
  }
  Source source{data, size, 0};
  png_set_read_fn(png, &source, ReadBytes);
  Picture read;
  std::vector<png_bytep> rows;
  std::string refusal;
  // Decoding into the local read means *picture changes only on success.
  bool ok = DecodeRows(png, info, name, &read, &rows, &refusal);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    *error = !refusal.empty() ? refusal : name + ": damaged PNG (" + problem + ")";
    return false;
  }
  *picture = std::move(read);
  return true;
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* png, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  image.format = PNG_FORMAT_RGBA;
  // Bytes per row, negative: libpng then takes the rows bottom-up, as the Bitmap stores them.
  png_int_32 stride = -png_int_32(picture.width) * 4;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the size needed. The second writes into a
  // buffer of that size and sets size to the bytes actually written.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), stride,
                                nullptr)) {
    png->resize(size);
    if (png_image_write_to_memory(&image, png->data(), &size, 0, picture.pixels.data(), stride,
                                  nullptr)) {
      png->resize(size);
      return true;
    }
  }
  *error = std::string("cannot write: ") + image.message;
  // png_image_free releases whatever libpng still holds in the image after a failed write.
  png_image_free(&image);
  return false;
}

}  // namespace quenlor_tools
