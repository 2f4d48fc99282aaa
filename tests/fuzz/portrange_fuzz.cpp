// fuzz-libs: zcmd zrt
// The command port range text (VORQCMDPORTRANGE or the configuration
// command's answer).
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "cfgmgr/cmdobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The range's complaints go to standard error, where libFuzzer also
    // reports: they stay there.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // an environment value has no NUL
    setenv("VORQCMDPORTRANGE", text.c_str(), 1);
    CommandObj cmd;
    UInt16 lo, hi;
    cmd.getCmdPortRangeConfig(&lo, &hi);
    if (lo != 0 && lo > hi) abort();
    return 0;
}
