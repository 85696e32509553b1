// Reads the version resource of Quenlor.dll, what Windows shows under Properties > Details, and
// checks that it names the library and carries the version the build was given, and that the
// file's time stamps are fixed.
//
// Usage: quenlor_dll_version path/to/Quenlor.dll MAJOR.MINOR.PATCH
#include <cstdio>
#include <string>

#include "pe_image.h"

namespace quenlor_test {
namespace {

int failures = 0;

void Expect(const std::string& what, const std::string& got, const std::string& expected) {
  if (got == expected) return;
  std::fprintf(stderr, "FAIL: %s is \"%s\", expected \"%s\"\n", what.c_str(), got.c_str(),
               expected.c_str());
  ++failures;
}

// The value of the string `key`; "(missing)" when there is none.
std::string StringValue(const VersionResource& version, const std::string& key) {
  for (const auto& string : version.strings) {
    if (string.first == key) return string.second;
  }
  return "(missing)";
}

int Check(const char* path, const std::string& expected) {
  VersionResource version;
  std::string error = ReadVersionResource(path, &version);
  if (!error.empty()) {
    std::fprintf(stderr, "FAIL: %s: %s\n", path, error.c_str());
    return 1;
  }
  std::printf("%s: file version %s, product version %s\n", path, version.file_version.c_str(),
              version.product_version.c_str());
  for (const auto& string : version.strings) {
    std::printf("  %s: %s\n", string.first.c_str(), string.second.c_str());
  }

  Expect("the numeric file version", version.file_version, expected + ".0");
  Expect("the numeric product version", version.product_version, expected + ".0");
  Expect("FileVersion", StringValue(version, "FileVersion"), expected);
  Expect("ProductVersion", StringValue(version, "ProductVersion"), expected);
  Expect("ProductName", StringValue(version, "ProductName"), "Quenlor");
  Expect("InternalName", StringValue(version, "InternalName"), "Quenlor");
  Expect("OriginalFilename", StringValue(version, "OriginalFilename"), "Quenlor.dll");
  for (const char* key : {"FileDescription", "CompanyName", "LegalCopyright"}) {
    if (StringValue(version, key) == "(missing)" || StringValue(version, key).empty()) {
      Expect(key, StringValue(version, key), "some text");
    }
  }
  // Zero, so that the same sources give the same bytes whenever they are built.
  for (uint32_t stamp : version.timestamps) {
    Expect("a time stamp (file header, resource directories)", std::to_string(stamp), "0");
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quenlor_test

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s Quenlor.dll MAJOR.MINOR.PATCH\n", argv[0]);
    return 2;
  }
  return quenlor_test::Check(argv[1], argv[2]);
}
