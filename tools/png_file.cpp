#include "tools/png_file.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quenlor_tools {
namespace {

// Bytes per row, negative: libpng then lays the rows out bottom-up, as the Bitmap stores them.
png_int_32 StoredRowStride(int32_t width) {
  return -png_int_32(width) * 4;
}

}  // namespace

bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  png_byte signature[8] = {};
  size_t got = std::fread(signature, 1, sizeof signature, file);
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *error = path + ": " + (std::ferror(file) ? std::strerror(errno) : "not a PNG file");
    std::fclose(file);
    return false;
  }
  std::rewind(file);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) {
    std::fclose(file);
    *error = path + ": damaged PNG (" + image.message + ")";
    return false;
  }
  uint64_t count = uint64_t(image.width) * image.height;
  if (count > kMaxPreviewPixels) {
    *error = path + ": too large to preview: " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " pixels, the most is " +
             std::to_string(kMaxPreviewPixels) + " (8192 x 8192)";
    png_image_free(&image);
    std::fclose(file);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  picture->width = int32_t(image.width);
  picture->height = int32_t(image.height);
  picture->pixels.assign(size_t(count), 0);
  bool ok = png_image_finish_read(&image, nullptr, picture->pixels.data(),
                                  StoredRowStride(picture->width), nullptr) != 0;
  if (!ok) *error = path + ": damaged PNG (" + image.message + ")";
  png_image_free(&image);
  std::fclose(file);
  return ok;
}

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; give it the mode a plain new file would get.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    *error = path + ": cannot write: " + std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  image.format = PNG_FORMAT_RGBA;
  bool ok = png_image_write_to_stdio(&image, file, 0, picture.pixels.data(),
                                     StoredRowStride(picture.width), nullptr) != 0;
  if (!ok) *error = path + ": cannot write: " + image.message;
  if (std::fflush(file) != 0 && ok) {
    ok = false;
    *error = path + ": cannot write: " + std::strerror(errno);
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    *error = path + ": cannot write: " + std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = path + ": cannot write: " + std::strerror(errno);
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace quenlor_tools
