// fuzz-libs: vqutils zrt
// An administration tool's command line (VqCli::parseCmdLine, twice over the
// same words): subject and verb, long options, getopt's short options and
// their values, node definitions of -N and -a resolved against the cluster,
// --fullDecode's in-place decoding; then the encoded and quoted forms of
// what was parsed. Canonical build, without its daemon probe.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/vqclifixture.h"

const VqProfile vqProgramProfile = {
    "vqutils: 5.0.2-0.000", "vqutils: 20180621", true, true, false, nullptr, false, false, false, false, false,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqclifuzz::parseCmdLine(data, size);
    return 0;
}
