/*
 * Loads a 32-bit Windows DLL into anonymous memory on the host and reads its version resource from
 * disk. LoadPeImage reads the file, parses the headers, maps the image away from its preferred
 * base, copies headers and sections, applies relocations, fills import slots from caller-supplied
 * bindings, and then sets page protections, in that order. ExportByName and ExportByOrdinal then
 * walk the export directory of the loaded image. ReadVersionResource parses the same headers from
 * the file bytes alone, follows the resource tree to the version resource, and decodes its fixed
 * part and strings while collecting every time stamp it passes. Functions returning std::string
 * give empty text on success and an error message otherwise.
 */
#include "pe_image.h"

#include <strings.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quenlor_test {
namespace {

// Section RVAs and the section alignment must be multiples of this, so each section can get its
// own mprotect.
constexpr uint32_t kPage = 4096;
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kFileIsDll = 0x2000;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint32_t kSectionExecute = 0x20000000u;
constexpr uint32_t kSectionWrite = 0x80000000u;
constexpr uint32_t kImportByOrdinal = 0x80000000u;
constexpr int kRelocationTypeAbsolute = 0;
// Only these two base-relocation types are handled: 0 is padding, 3 adds the full 32-bit delta.
constexpr int kRelocationTypeHighLow = 3;

// Data directory indices.
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kRelocationDirectory = 5;
constexpr uint32_t kTlsDirectory = 9;
constexpr uint32_t kDelayImportDirectory = 13;

struct Directory {
  uint32_t rva;
  uint32_t size;
};

struct Section {
  // Nine bytes, so an 8-character name still ends in NUL; the value-initialisation in ParseHeaders
  // supplies it.
  char name[9];
  uint32_t virtual_size;
  uint32_t rva;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t characteristics;
};

// The parts of the headers the loader acts on.
struct Headers {
  uint32_t timestamp;
  uint32_t preferred_base;
  uint32_t entry_rva;
  uint32_t section_alignment;
  uint32_t image_size;
  uint32_t headers_size;
  // Slots past the file's directory count are zeroed, so a missing directory reads as size 0.
  Directory directories[16];
  std::vector<Section> sections;
};

// memcpy reads a field at any alignment, in host byte order.
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Both arguments are always passed, and formats with one specifier ignore b; output is cut at 199
// characters.
std::string Format(const char* format, uint32_t a, uint32_t b = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Example: RoundUp(5000, 4096) is 8192, and exact multiples stay as they are.
uint32_t RoundUp(uint32_t n, uint32_t unit) {
  return (n + unit - 1) / unit * unit;
}

// Appends the whole file to bytes in 64 KiB reads; returns false only when the file cannot be
// opened.
bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + n);
  std::fclose(file);
  return true;
}

std::string ParseHeaders(const std::vector<uint8_t>& file, Headers* h) {
  auto fits = [&](size_t offset, size_t bytes) { return offset + bytes <= file.size(); };
  // 64 bytes cover the MZ header up to the PE header offset stored at 0x3C.
  if (!fits(0, 64) || file[0] != 'M' || file[1] != 'Z') return "no MZ header";
  uint32_t pe = Read32(&file[0x3C]);
  // Covers the 4-byte signature, the 20-byte COFF header and the first 96 bytes of the optional
  // header, which end with the directory count at offset 92.
  if (!fits(pe, 24 + 96) || std::memcmp(&file[pe], "PE\0\0", 4) != 0) return "no PE signature";
  const uint8_t* coff = &file[pe + 4];
  if (Read16(coff) != kMachineI386) return Format("machine 0x%04x is not i386", Read16(coff));
  if (!(Read16(coff + 18) & kFileIsDll)) return "not a DLL";
  // COFF header layout: machine at 0, section count at 2, time stamp at 4, optional header size at
  // 16, characteristics at 18.
  h->timestamp = Read32(coff + 4);
  uint32_t section_count = Read16(coff + 2);
  uint32_t optional_size = Read16(coff + 16);
  size_t optional_offset = pe + 24;
  const uint8_t* opt = &file[optional_offset];
  if (Read16(opt) != kMagicPe32)
    return Format("optional header magic 0x%04x is not PE32", Read16(opt));
  // PE32 optional header offsets: entry point 16, image base 28, section alignment 32, image size
  // 56, header size 60.
  h->entry_rva = Read32(opt + 16);
  h->preferred_base = Read32(opt + 28);
  h->section_alignment = Read32(opt + 32);
  h->image_size = Read32(opt + 56);
  h->headers_size = Read32(opt + 60);
  uint32_t directory_count = Read32(opt + 92);
  // Example: 16 directories need 96 + 128 = 224 bytes of optional header inside the file.
  if (directory_count > 16 || !fits(optional_offset, 96 + 8 * directory_count)) {
    return "bad data directory count";
  }
  for (uint32_t i = 0; i < 16; ++i) {
    h->directories[i] = i < directory_count
                            ? Directory{Read32(opt + 96 + 8 * i), Read32(opt + 100 + 8 * i)}
                            : Directory{0, 0};
  }
  if (h->section_alignment % kPage != 0) {
    return Format("section alignment 0x%x is not a multiple of the page", h->section_alignment);
  }
  // The section table follows the optional header at its declared size, which may differ from 96 +
  // 8 * directory_count.
  size_t table = optional_offset + optional_size;
  if (!fits(table, 40 * section_count)) return "section table runs past the file";
  for (uint32_t i = 0; i < section_count; ++i) {
    const uint8_t* s = &file[table + 40 * i];
    Section section{};
    std::memcpy(section.name, s, 8);
    section.virtual_size = Read32(s + 8);
    section.rva = Read32(s + 12);
    section.raw_size = Read32(s + 16);
    section.raw_offset = Read32(s + 20);
    section.characteristics = Read32(s + 36);
    // The larger of the two sizes bounds both the copy into memory and the later mprotect of the
    // section.
    uint32_t span =
        section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
    if (section.rva % kPage != 0 || section.rva + span > h->image_size ||
        !fits(section.raw_offset, section.raw_size)) {
      return std::string("section ") + section.name + " lies outside the image or the file";
    }
    h->sections.push_back(section);
  }
  if (h->headers_size > h->image_size || !fits(0, h->headers_size)) return "bad header size";
  return "";
}

// The address of `bytes` bytes at `rva`, or nullptr when they are not all inside the image.
uint8_t* At(const PeImage& image, uint32_t rva, uint32_t bytes) {
  // Written as bytes > size - rva so that rva + bytes cannot wrap: rva 0xFFFFFFF0 with 32 bytes is
  // refused.
  if (rva > image.size || bytes > image.size - rva) return nullptr;
  return image.base + rva;
}

// A NUL-terminated string at `rva`, or nullptr when it runs past the image.
const char* StringAt(const PeImage& image, uint32_t rva) {
  uint8_t* start = At(image, rva, 1);
  if (start == nullptr) return nullptr;
  // The NUL may lie anywhere up to the end of the image, not only within some fixed length.
  size_t room = image.size - rva;
  return std::memchr(start, 0, room) ? reinterpret_cast<const char*>(start) : nullptr;
}

// Adds the distance between the actual and the preferred base to every HIGHLOW target; the first
// bad block or unknown type stops with an error.
std::string ApplyRelocations(PeImage* image, Directory relocations) {
  // Unsigned wrap-around makes a lower base work: preferred 0x10000000 and base 0x08000000 give
  // delta 0xF8000000, and adding it subtracts 0x08000000.
  uint32_t delta = uint32_t(reinterpret_cast<uintptr_t>(image->base)) - image->preferred_base;
  // LoadPeImage never leaves the image at its preferred base, so an image without relocations
  // cannot be used.
  if (relocations.size == 0) return "the image has no base relocations, so it cannot move";
  uint32_t offset = 0;
  while (offset + 8 <= relocations.size) {
    const uint8_t* block = At(*image, relocations.rva + offset, 8);
    if (block == nullptr) return "relocation block outside the image";
    uint32_t page = Read32(block);
    // Each block is an 8-byte header (page RVA, then block size including the header) followed by
    // 16-bit entries.
    uint32_t block_size = Read32(block + 4);
    if (block_size < 8 || offset + block_size > relocations.size) return "bad relocation block";
    for (uint32_t k = 8; k + 2 <= block_size; k += 2) {
      uint16_t entry = Read16(block + k);
      // The top 4 bits are the type and the low 12 bits the offset within the page.
      int type = entry >> 12;
      if (type == kRelocationTypeAbsolute) continue;
      if (type != kRelocationTypeHighLow) return Format("relocation type %u", uint32_t(type));
      uint8_t* target = At(*image, page + (entry & 0xFFFu), 4);
      if (target == nullptr) return "relocation outside the image";
      uint32_t value = Read32(target) + delta;
      std::memcpy(target, &value, sizeof value);
      ++image->relocations_applied;
    }
    offset += block_size;
  }
  return "";
}

// Fills each import-address-table slot from the first binding whose DLL matches in any case and
// whose function name matches exactly; every import it cannot bind is collected and reported in
// one message.
std::string BindImports(PeImage* image, Directory imports, const ImportBinding* bindings,
                        size_t count) {
  std::string unbound;
  // Descriptors are 20 bytes: lookup table RVA at 0, DLL name RVA at 12, address table RVA at 16;
  // one with neither a name nor an address table ends the list.
  for (uint32_t d = 0;; d += 20) {
    const uint8_t* descriptor = At(*image, imports.rva + d, 20);
    if (descriptor == nullptr) return "import directory runs past the image";
    uint32_t lookup = Read32(descriptor);
    uint32_t name_rva = Read32(descriptor + 12);
    uint32_t address_table = Read32(descriptor + 16);
    if (name_rva == 0 && address_table == 0) break;
    const char* dll = StringAt(*image, name_rva);
    if (dll == nullptr) return "import DLL name outside the image";
    // Without a lookup table, the address table, still holding the file's thunks, is read instead.
    if (lookup == 0) lookup = address_table;
    for (uint32_t i = 0;; i += 4) {
      const uint8_t* entry = At(*image, lookup + i, 4);
      uint8_t* slot = At(*image, address_table + i, 4);
      if (entry == nullptr || slot == nullptr) return "import table runs past the image";
      uint32_t thunk = Read32(entry);
      if (thunk == 0) break;
      // Ordinal imports cannot match the name-based bindings, so they are listed as unbound and
      // their slots are left as loaded.
      if (thunk & kImportByOrdinal) {
        unbound += std::string(" ") + dll + "!#" + std::to_string(thunk & 0xFFFFu);
        continue;
      }
      // A name thunk points at a 2-byte hint followed by the name.
      const char* name = StringAt(*image, thunk + 2);
      if (name == nullptr) return "import name outside the image";
      const void* address = nullptr;
      for (size_t b = 0; b < count && address == nullptr; ++b) {
        if (strcasecmp(bindings[b].dll, dll) == 0 && std::strcmp(bindings[b].name, name) == 0) {
          address = bindings[b].address;
        }
      }
      if (address == nullptr) unbound += std::string(" ") + dll + "!" + name;
      // An unbound name gets zero in its slot; the unbound list makes the load fail in any case.
      uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(address));
      std::memcpy(slot, &value, sizeof value);
    }
  }
  return unbound.empty() ? "" : "imports the test host cannot bind:" + unbound;
}

// Read-only headers; each section as its characteristics say (always readable).
std::string Protect(const PeImage& image, const Headers& h) {
  // Sizes are rounded up to whole pages because mprotect works on pages.
  if (mprotect(image.base, RoundUp(h.headers_size, kPage), PROT_READ) != 0) return "mprotect";
  for (const Section& s : h.sections) {
    uint32_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    int protection = PROT_READ;
    if (s.characteristics & kSectionWrite) protection |= PROT_WRITE;
    if (s.characteristics & kSectionExecute) protection |= PROT_EXEC;
    if (mprotect(image.base + s.rva, RoundUp(span, kPage), protection) != 0) return "mprotect";
  }
  return "";
}

}  // namespace

std::string LoadPeImage(const char* path, const ImportBinding* bindings, size_t count,
                        PeImage* image) {
  *image = PeImage{};
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file)) return std::string("cannot read ") + path;
  Headers h{};
  std::string error = ParseHeaders(file, &h);
  if (!error.empty()) return error;
  if (h.directories[kTlsDirectory].size != 0) {
    return "the image has a TLS directory, whose callbacks would run on loading";
  }
  if (h.directories[kDelayImportDirectory].size != 0) return "the image has delay-load imports";

  void* block =
      mmap(nullptr, h.image_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // When the first mapping lands exactly on the preferred base, a second one is taken while the
  // first is still held, so it must lie elsewhere, and then the first is released; the image
  // therefore always moves and its relocations are always exercised.
  if (block != MAP_FAILED && reinterpret_cast<uintptr_t>(block) == h.preferred_base) {
    void* elsewhere =
        mmap(nullptr, h.image_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(block, h.image_size);
    block = elsewhere;
  }
  if (block == MAP_FAILED) return "no memory for the image";
  image->base = static_cast<uint8_t*>(block);
  image->size = h.image_size;
  image->preferred_base = h.preferred_base;
  image->entry_rva = h.entry_rva;
  image->export_rva = h.directories[kExportDirectory].rva;
  image->export_size = h.directories[kExportDirectory].size;

  // Headers first, then each section at its RVA; any memory left uncopied stays zero, as an
  // anonymous mapping starts.
  std::memcpy(image->base, file.data(), h.headers_size);
  for (const Section& s : h.sections) {
    // The raw size is padded to file alignment, so a smaller non-zero virtual size limits the
    // copy: virtual 0x1234 with raw 0x1400 copies 0x1234 bytes.
    uint32_t raw = s.virtual_size != 0 && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
    std::memcpy(image->base + s.rva, file.data() + s.raw_offset, raw);
  }
  // Relocation and binding write into sections that may end up read-only, so protections are
  // applied only after both.
  error = ApplyRelocations(image, h.directories[kRelocationDirectory]);
  if (error.empty() && h.directories[kImportDirectory].size != 0) {
    error = BindImports(image, h.directories[kImportDirectory], bindings, count);
  }
  if (error.empty()) error = Protect(*image, h);
  // On any failure the mapping is released and image is reset.
  if (!error.empty()) UnloadPeImage(image);
  return error;
}

// Resets image afterwards, so a second call does nothing.
void UnloadPeImage(PeImage* image) {
  if (image->base != nullptr) munmap(image->base, image->size);
  *image = PeImage{};
}

namespace {

// The function behind export-address-table slot `index`, or nullptr for an empty slot or a
// forwarder (its address points back into the export directory).
const void* ExportAt(const PeImage& image, uint32_t index) {
  // Export directory layout: ordinal base at 16, function count at 20, name count at 24, and the
  // RVAs of the address, name and name-ordinal tables at 28, 32 and 36.
  const uint8_t* directory = At(image, image.export_rva, 40);
  if (directory == nullptr || index >= Read32(directory + 20)) return nullptr;
  const uint8_t* slot = At(image, Read32(directory + 28) + 4 * index, 4);
  if (slot == nullptr) return nullptr;
  uint32_t rva = Read32(slot);
  // An RVA inside the export directory's own range names a forwarder string, not code.
  if (rva == 0 || (rva >= image.export_rva && rva < image.export_rva + image.export_size)) {
    return nullptr;
  }
  return At(image, rva, 1);
}

}  // namespace

// Scans the name table linearly; the matching entry's 16-bit name ordinal indexes the address
// table with the ordinal base already removed.
const void* ExportByName(const PeImage& image, const char* name) {
  const uint8_t* directory = At(image, image.export_rva, 40);
  if (directory == nullptr) return nullptr;
  uint32_t name_count = Read32(directory + 24);
  uint32_t names = Read32(directory + 32);
  uint32_t ordinals = Read32(directory + 36);
  for (uint32_t i = 0; i < name_count; ++i) {
    const uint8_t* name_slot = At(image, names + 4 * i, 4);
    const uint8_t* ordinal_slot = At(image, ordinals + 2 * i, 2);
    // A table entry outside the image ends the search with nullptr.
    if (name_slot == nullptr || ordinal_slot == nullptr) return nullptr;
    const char* export_name = StringAt(image, Read32(name_slot));
    if (export_name != nullptr && std::strcmp(export_name, name) == 0) {
      return ExportAt(image, Read16(ordinal_slot));
    }
  }
  return nullptr;
}

const void* ExportByOrdinal(const PeImage& image, uint32_t ordinal) {
  const uint8_t* directory = At(image, image.export_rva, 40);
  if (directory == nullptr) return nullptr;
  uint32_t base = Read32(directory + 16);
  // Example: ordinal base 1 and ordinal 3 read address-table slot 2.
  return ordinal < base ? nullptr : ExportAt(image, ordinal - base);
}

namespace {

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kResourceSubdirectory = 0x80000000u;
constexpr uint32_t kAnyResourceId = 0xFFFFFFFFu;
// Checked at the start of the root block's value before any version number is read.
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr uint16_t kVersionValueIsText = 1;

// Where `bytes` bytes at `rva` lie in the file, or SIZE_MAX when no section holds them all.
size_t FileOffset(const Headers& h, uint32_t rva, uint32_t bytes) {
  for (const Section& s : h.sections) {
    // Compared by differences so that rva + bytes cannot wrap; only bytes present in the file
    // count, not zero-filled virtual space.
    if (rva >= s.rva && rva - s.rva <= s.raw_size && bytes <= s.raw_size - (rva - s.rva)) {
      return s.raw_offset + (rva - s.rva);
    }
  }
  return SIZE_MAX;
}

// Follows the entry with ID `id` (or the first entry, for kAnyResourceId) of the resource
// directory at `offset` in the resource section `tree`; its target, an offset in the section
// again, goes to `target`.
std::string FollowResourceEntry(const uint8_t* tree, uint32_t size, uint32_t offset, uint32_t id,
                                uint32_t* target, VersionResource* version) {
  if (offset > size || size - offset < 16) return "resource directory outside its section";
  const uint8_t* directory = tree + offset;
  // Every directory walked adds its time stamp after the file header's, so the test sees all of
  // them.
  version->timestamps.push_back(Read32(directory + 4));
  // Named entries and ID entries share one array of 8-byte entries after the 16-byte header, so
  // both counts add up.
  uint32_t entries = uint32_t(Read16(directory + 12)) + Read16(directory + 14);
  if ((size - offset - 16) / 8 < entries) return "resource entries outside their section";
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = directory + 16 + 8 * i;
    // Named entries have the top bit set in their first field, so they never equal a numeric ID;
    // kAnyResourceId takes the first entry of either kind.
    if (id == kAnyResourceId || Read32(entry) == id) {
      *target = Read32(entry + 4);
      return "";
    }
  }
  return id == kResourceTypeVersion ? "no version resource" : "an empty resource directory";
}

// Encodes one UTF-16 unit as 1 to 3 UTF-8 bytes: 0x00E9 becomes C3 A9.
void AppendUtf8(uint16_t unit, std::string* text) {
  if (unit < 0x80) {
    *text += char(unit);
  } else if (unit < 0x800) {
    *text += char(0xC0 | unit >> 6);
    *text += char(0x80 | (unit & 0x3F));
  } else {
    *text += char(0xE0 | unit >> 12);
    *text += char(0x80 | (unit >> 6 & 0x3F));
    *text += char(0x80 | (unit & 0x3F));
  }
}

// One block of a version resource: a length, a key, a value, and child blocks, each starting
// on a 4-byte boundary counted from the resource's start.
struct VersionBlock {
  std::string key;
  const uint8_t* value;
  uint32_t value_bytes;
  // True when the block's type field says text, which doubles the stored value length into
  // value_bytes.
  bool text;
  // Where child blocks start; equals end when there are none.
  const uint8_t* children;
  const uint8_t* end;
};

// Aligns relative to the resource's start, since the resource's position in the file buffer need
// not be 4-byte aligned.
const uint8_t* Align4(const uint8_t* start, const uint8_t* p) {
  return start + RoundUp(uint32_t(p - start), 4);
}

// A NUL-terminated UTF-16 string at `p`, none of it at or after `end`; nullptr when it does not
// end in time, else the address after its NUL.
const uint8_t* ReadUtf16(const uint8_t* p, const uint8_t* end, std::string* text) {
  text->clear();
  for (; end - p >= 2; p += 2) {
    uint16_t unit = Read16(p);
    if (unit == 0) return p + 2;
    AppendUtf8(unit, text);
  }
  return nullptr;
}

// Reads the 6-byte header (length, value length, type) and the key, then puts the value and the
// children each on the next 4-byte boundary; returns false when any part would pass limit or the
// block's own length.
bool ParseVersionBlock(const uint8_t* start, const uint8_t* p, const uint8_t* limit,
                       VersionBlock* block) {
  if (limit - p < 6) return false;
  uint32_t length = Read16(p);
  if (length < 6 || length > uint32_t(limit - p)) return false;
  block->end = p + length;
  block->text = Read16(p + 4) == kVersionValueIsText;
  // Text values count 16-bit units: a stored length of 6 means 12 bytes.
  block->value_bytes = Read16(p + 2) * (block->text ? 2u : 1u);
  const uint8_t* key_end = ReadUtf16(p + 6, block->end, &block->key);
  if (key_end == nullptr) return false;
  block->value = Align4(start, key_end);
  if (block->value > block->end || block->value_bytes > uint32_t(block->end - block->value)) {
    return false;
  }
  block->children = Align4(start, block->value + block->value_bytes);
  // Padding after a value that ends the block would otherwise point past its end.
  if (block->children > block->end) block->children = block->end;
  return true;
}

// Each 32-bit half holds two 16-bit parts: 0x00010002 and 0x00030004 give 1.2.3.4.
std::string DottedVersion(uint32_t most, uint32_t least) {
  return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." +
         std::to_string(least >> 16) + "." + std::to_string(least & 0xFFFF);
}

// The values of every StringTable under the StringFileInfo block `info`.
std::string ReadStringFileInfo(const uint8_t* start, const VersionBlock& info,
                               VersionResource* version) {
  // Children of StringFileInfo are StringTables; their own keys are not kept, and strings from all
  // tables go into one list in file order.
  for (const uint8_t* p = info.children; p < info.end;) {
    VersionBlock table;
    if (!ParseVersionBlock(start, p, info.end, &table)) return "bad StringTable block";
    for (const uint8_t* q = table.children; q < table.end;) {
      VersionBlock string;
      if (!ParseVersionBlock(start, q, table.end, &string)) return "bad String block";
      std::string value;
      // The value must be text, with its NUL inside the String block.
      if (!string.text || ReadUtf16(string.value, string.end, &value) == nullptr) {
        return "String " + string.key + " holds no text";
      }
      version->strings.emplace_back(string.key, value);
      q = Align4(start, string.end);
    }
    p = Align4(start, table.end);
  }
  return "";
}

}  // namespace

// Works on the file bytes, not on a loaded image, so every RVA goes through FileOffset.
std::string ReadVersionResource(const char* path, VersionResource* version) {
  *version = VersionResource{};
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file)) return std::string("cannot read ") + path;
  Headers h{};
  std::string error = ParseHeaders(file, &h);
  if (!error.empty()) return error;
  // The file header's time stamp comes first in timestamps.
  version->timestamps.push_back(h.timestamp);
  Directory resources = h.directories[kResourceDirectory];
  if (resources.size == 0) return "no resource directory";
  size_t tree_offset = FileOffset(h, resources.rva, resources.size);
  if (tree_offset == SIZE_MAX) return "resource directory outside the sections";
  const uint8_t* tree = &file[tree_offset];

  // Type, then name, then language; the version resource has one of each.
  const uint32_t ids[] = {kResourceTypeVersion, kAnyResourceId, kAnyResourceId};
  uint32_t offset = 0;
  for (int level = 0; level < 3; ++level) {
    uint32_t target = 0;
    error = FollowResourceEntry(tree, resources.size, offset, ids[level], &target, version);
    if (!error.empty()) return error;
    // Levels 0 and 1 must lead to subdirectories and level 2 to a data entry; the high bit of the
    // target tells which.
    if (bool(target & kResourceSubdirectory) == (level == 2)) {
      return "the resource tree is not type, name, language";
    }
    offset = target & ~kResourceSubdirectory;
  }
  // A data entry is 16 bytes, with the data RVA at 0 and the size at 4; that RVA is relative to
  // the image, not to the resource section.
  if (offset > resources.size || resources.size - offset < 16) return "bad resource data entry";
  uint32_t data_rva = Read32(tree + offset);
  uint32_t data_size = Read32(tree + offset + 4);
  size_t data_offset = FileOffset(h, data_rva, data_size);
  if (data_offset == SIZE_MAX) return "version resource data outside the sections";

  const uint8_t* start = &file[data_offset];
  VersionBlock root;
  if (!ParseVersionBlock(start, start, start + data_size, &root) || root.key != "VS_VERSION_INFO" ||
      root.value_bytes < 24 || Read32(root.value) != kFixedFileInfoSignature) {
    return "the version resource does not start with VS_VERSION_INFO and its fixed part";
  }
  version->file_version = DottedVersion(Read32(root.value + 8), Read32(root.value + 12));
  version->product_version = DottedVersion(Read32(root.value + 16), Read32(root.value + 20));
  for (const uint8_t* p = root.children; p < root.end;) {
    VersionBlock child;
    if (!ParseVersionBlock(start, p, root.end, &child)) return "bad block in the version resource";
    // Other top-level blocks, such as VarFileInfo, are parsed only to find where the next one
    // starts.
    if (child.key == "StringFileInfo") {
      error = ReadStringFileInfo(start, child, version);
      if (!error.empty()) return error;
    }
    p = Align4(start, child.end);
  }
  return "";
}

}  // namespace quenlor_test
