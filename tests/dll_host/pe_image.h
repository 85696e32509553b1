// Maps a 32-bit Windows DLL into this 32-bit process the way the Windows loader does: headers and
// sections at their addresses, base relocations applied for wherever the image lands, imports
// bound to functions the caller supplies, section protections set. Nothing of the DLL runs here:
// calling its entry point is up to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quenlor_test {

// One function a DLL may import. DLL names compare without regard to case, as on Windows.
struct ImportBinding {
  const char* dll;
  const char* name;
  const void* address;
};

struct PeImage {
  uint8_t* base;  // where the image lies in this process
  uint32_t size;
  uint32_t preferred_base;
  uint32_t entry_rva;
  uint32_t export_rva;
  uint32_t export_size;
  uint32_t relocations_applied;
};

// Empty on success, else what stopped the load; every import without a binding is named. The
// image is never placed at its preferred base, so its relocations always matter.
std::string LoadPeImage(const char* path, const ImportBinding* bindings, size_t count,
                        PeImage* image);
void UnloadPeImage(PeImage* image);

// What GetProcAddress gives for an export name or ordinal; nullptr when there is no such export
// or it forwards to another DLL.
const void* ExportByName(const PeImage& image, const char* name);
const void* ExportByOrdinal(const PeImage& image, uint32_t ordinal);

// A DLL's version resource, read from the file (nothing is mapped or run): the numeric file and
// product versions as "a.b.c.d", the time stamps of the file header and of the resource
// directories on the way to the resource, and each StringFileInfo value with its key (UTF-16 in
// the file, UTF-8 here).
struct VersionResource {
  std::string file_version;
  std::string product_version;
  std::vector<uint32_t> timestamps;
  std::vector<std::pair<std::string, std::string>> strings;
};

// Empty on success, else why the resource could not be read.
std::string ReadVersionResource(const char* path, VersionResource* version);

}  // namespace quenlor_test
