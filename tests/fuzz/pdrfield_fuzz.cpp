// fuzz-libs: wqengine wqrun vorq zrt
// The candidate field reader (streams and connections) and the slot marks:
// one input is one stream with newline and carriage return as its ends.
#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "util/cand/pdrfilelist.h"
#include "util/run/runsettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        build_escape_specs(nullptr, nullptr, nullptr);
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    {
        WorkFile in(f, "fuzz", false);
        in.setSpec(escbadsubSort);
        PDRFileListReader r(in);
        PDRal v;
        for (int i = 0; i < 10000; i++) {
            int slot;
            if (size && (data[0] & 1) && r.readCorr(slot) != 0) break;
            if (r.read(v) != 0) break;
        }
    }
    fclose(f);
    return 0;
}
