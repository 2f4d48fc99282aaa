// fuzz-libs: wqengine wqrun zrt vorq
// The counted weight lists of a partition's statistics text ("%d(" count,
// "%.12g," per value, ")"), read twice in a row as the statistics line holds
// them, into arrays of a fixed capacity. The input is an exact heap copy
// read through a memory stream of its size, so a read past it shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/cand/sample.h"
#include "util/workfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), data, size);
    FILE* f = fmemopen(text.get(), size, "r");
    if (!f) return 0;
    {
        WorkFile file(f, "fuzz.stat", false);
        double values[8];
        double distinct[9];
        int n = 0;
        if (Sample::read_da(file, values, n, 8) == 0) Sample::read_da(file, distinct, n, 9);
    }
    fclose(f);
    return 0;
}
