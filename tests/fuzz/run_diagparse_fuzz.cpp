// fuzz-libs: wqrun pcrulesexp zrt vorq
// Diagnostic commands as the operator writes them into the command file:
// one line through diag_parse, with the signal call and the debug-bits
// applier replaced so that a "k" command signals nothing. The text is an
// exact heap copy with its NUL, so a read past it shows.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "classes/basic/runctx.h"
#include "util/run/runsignals.h"

namespace {
int noKill(pid_t, int) { return 0; }
void noBits(const char* word) { (void)strlen(word); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* devnull = fopen("/dev/null", "w");
    sidbug = devnull;
    diagKill = noKill;
    runApplyDebugBits = noBits;
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = '\0';
    diag_parse(text.get());
    // The real applier on the same word, as a "d" command would.
    run_apply_debug_bits(text.get());
    return 0;
}
