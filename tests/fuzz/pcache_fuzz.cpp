// fuzz-libs: zcmd zrt
// wqpcache's readers of outside input: a command file through the chunker
// (with a small chunk size, so that cuts, line extensions and the spare-byte
// limit all happen), its first-line marker, and each removal-list line.
#include <stdio.h>

#include <cstdint>
#include <cstring>

#include "cfgmgr/pcachechunk.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

int check(const char* text, int length, int, void*, int*) {
    // The sink sees a NUL-terminated chunk of length bytes; touch its ends.
    volatile char first = text[0];
    volatile char last = text[length - 1];
    (void)first;
    return last == '\0' ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> block = fuzzinput::copy(data, size, false);
    pcacheFirstLineMarked(block.get(), size);
    for (const std::string& line : fuzzinput::split(data, size, '\n')) {
        fuzzinput::ExactText text(line);
        const char* word = nullptr;
        size_t n = 0;
        if (pcacheListLine(text.data(), size_t(text.length()), &word, &n) == 1 &&
            n > size_t(text.length())) __builtin_trap();
    }
    FILE* f = size ? fmemopen(block.get(), size, "r") : nullptr;
    if (f) {
        pcacheTestSetChunkSize(16);
        int code = 0;
        pcacheSendChunks(f, (long long)size, true, check, nullptr, &code);
        fclose(f);
    }
    return 0;
}
