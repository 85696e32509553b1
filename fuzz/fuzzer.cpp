// A libFuzzer target: QUENLOR_FUZZ_TARGET names the FuzzTarget it drives. A broken property
// aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boundary/quenlor.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quenlor_test::EntryPoints kEntries{QuenlorA, QuenlorM, QuenlorD, QuenlorL, QuenlorF};
  std::string failure = quenlor_fuzz::RunFuzzInput(quenlor_fuzz::FuzzTarget::QUENLOR_FUZZ_TARGET,
                                                   kEntries, data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "property broken: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
