// fuzz-libs: vqutils zrt
// The command line as the older framework build parses it (the profile of
// qzsmb and of the library probe): the same parser with its parse reset,
// help processing and remote forms of that build.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/vqclifixture.h"

const VqProfile vqProgramProfile = vqOlderBuildProfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqclifuzz::parseCmdLine(data, size);
    return 0;
}
