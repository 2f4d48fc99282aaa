// fuzz-libs: pcsql zrt
// The command line of the SYSTEM_LW function as it is split before it runs
// without a shell (sqlxfSystem_lw::splitLine): words at blanks, the
// redirections and their target, over a NUL-terminated copy of exactly the
// input's size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pc/sql/sqlxfsystem.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    auto line = fuzzinput::copy(data, size, true);
    const char* begin = line.get();
    const char* end = begin + size + 1;
    sqlxfSystem_lw::Split split;
    sqlxfSystem_lw::splitLine(line.get(), split);
    // The words point into the line, and argv ends with a null entry.
    if (split.argv.empty() || split.argv.back() != nullptr) __builtin_trap();
    for (size_t i = 0; i + 1 < split.argv.size(); i++)
        if (split.argv[i] < begin || split.argv[i] >= end) __builtin_trap();
    if (split.target && (split.target < begin || split.target >= end)) __builtin_trap();
    return 0;
}
