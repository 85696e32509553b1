/*
 * Reads and writes PNG files on disk around the in-memory DecodePng and EncodePng. ReadPng loads
 * the whole file into memory, then decodes it. WritePng encodes first, and only then creates a
 * temporary file. That file is renamed over the target once it has been written, flushed and
 * closed.
 */
#include "tools/png_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quenlor_tools {

bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    data.insert(data.end(), block, block + got);
  }
  bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may change it.
  int reason = errno;
  std::fclose(file);
  if (failed) {
    *error = path + ": " + std::strerror(reason);
    return false;
  }
  return DecodePng(data.data(), data.size(), path, picture, error);
}

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
  std::vector<uint8_t> png;
  if (!EncodePng(picture, &png, error)) {
    *error = path + ": " + *error;
    return false;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; give it the mode a plain new file would get.
  mode_t mask = umask(0);
  umask(mask);
  // The umask can only be read by setting it, so it is set to 0 and put straight back; with a mask
  // of 022 the file gets 0644.
  fchmod(fd, 0666 & ~mask);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    *error = path + ": cannot write: " + std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  ok = std::fflush(file) == 0 && ok;
  if (!ok) *error = path + ": cannot write: " + std::strerror(errno);
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    *error = path + ": cannot write: " + std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = path + ": cannot write: " + std::strerror(errno);
  }
  // Every failure after mkstemp removes the temporary file, so nothing is left beside path.
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace quenlor_tools
