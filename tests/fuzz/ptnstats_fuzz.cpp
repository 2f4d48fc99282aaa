// fuzz-libs: wqengine wqrun vorq zrt
// A partition's statistics text as a statistics file or a slip request
// holds it: read into a partition of sample size 4, then written and dumped,
// so a count taken past the partition's arrays shows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "classes/basic/runctx.h"
#include "util/cand/pdrpartition.h"
#include "util/workfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        FILE* n = fopen("/dev/null", "w");
        siderr = n;
        return n;
    }();
    if (size == 0 || size > 65536) return 0;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), data, size);
    FILE* f = fmemopen(copy.get(), size, "r");
    if (!f) return 0;
    {
        WorkFile in(f, "fuzz", false);
        PdrPartition p(nullptr, "//fuzz", 4, false, "fuzz");
        if (p.read(in) == 0) {
            WorkFile out(sink, "sink", false);
            p.write(out);
        }
        p.dump(sink);
    }
    fclose(f);
    return 0;
}
