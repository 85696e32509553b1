// Every input of the fuzz corpus, and every crash input kept as a regression, run through the
// same property checks as the fuzz targets, in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boundary/quenlor.h"
#include "fuzz_input.h"

namespace quenlor_fuzz {
namespace {

namespace fs = std::filesystem;

// Pairs each fuzz target with the folder its inputs are kept in; the name also labels the test and
// its printed parameter.
struct TargetDirs {
  FuzzTarget target;
  const char* name;  // the folder under corpus/ and regression/
};

// Lets gtest print the parameter as its folder name in failure messages.
void PrintTo(const TargetDirs& dirs, std::ostream* os) {
  *os << dirs.name;
}

class Replay : public testing::TestWithParam<TargetDirs> {};

TEST_P(Replay, EveryKeptInputKeepsEveryProperty) {
  const quenlor_test::EntryPoints entries{QuenlorA, QuenlorM, QuenlorD, QuenlorL, QuenlorF};
  size_t replayed = 0;
  for (const char* kind : {"corpus", "regression"}) {
    fs::path dir = fs::path(QUENLOR_FUZZ_DIR) / kind / GetParam().name;
    // A missing folder is skipped, so a target may keep only corpus or only regression inputs.
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(dir)) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path(), std::ios::binary);
      // The extra parentheses keep this a variable definition rather than a function declaration.
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      // An empty string means every property held; EXPECT lets the remaining files still run, each
      // failure naming its file.
      EXPECT_EQ(RunFuzzInput(GetParam().target, entries, bytes.data(), bytes.size()), "")
          << file.path();
      ++replayed;
    }
  }
  // Fails when neither folder gave a regular file, so a wrong folder name cannot pass silently.
  EXPECT_GT(replayed, 0u) << "no corpus for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay,
                         testing::Values(TargetDirs{FuzzTarget::kMatrix, "matrix"},
                                         TargetDirs{FuzzTarget::kAngle, "angle"},
                                         TargetDirs{FuzzTarget::kResample, "resample"},
                                         TargetDirs{FuzzTarget::kDraw, "draw"},
                                         TargetDirs{FuzzTarget::kFilter, "filter"},
                                         TargetDirs{FuzzTarget::kLevels, "levels"}),
                         [](const testing::TestParamInfo<TargetDirs>& info) {
                           // Gives test names such as
                           // Fuzz/Replay.EveryKeptInputKeepsEveryProperty/matrix.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quenlor_fuzz
