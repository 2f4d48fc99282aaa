// fuzz-libs: wqengine wqrun vorq zrt
// Slip requests as a receiver reads them from its work file: the first byte
// picks the slip type (the plain slip's counted text, a sort job, a
// weight-split slip over a prototype partition of sample size 4), the rest is
// the request.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "classes/basic/runctx.h"
#include "util/cand/parmergesort.h"
#include "util/cand/splitbw.h"
#include "util/workfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        FILE* n = fopen("/dev/null", "w");
        siderr = n;
        return n;
    }();
    static PdrPartition proto(nullptr, "//protoPdrPartition", 4, false, nullptr);
    if (size < 2 || size > 65536) return 0;
    std::unique_ptr<char[]> copy(new char[size - 1]);
    std::memcpy(copy.get(), data + 1, size - 1);
    FILE* f = fmemopen(copy.get(), size - 1, "r");
    if (!f) return 0;
    {
        WorkFile in(f, "fuzz", false);
        switch (data[0] % 3) {
        case 0: {
            VQBSlip s;
            if (s.read_req_parms(in) == 0) s.read_result(in);
            break;
        }
        case 1: {
            PMSJob j;
            if (j.read_req_parms(in) == 0) fputs(j.diagName(), sink);
            break;
        }
        default: {
            Split_bw_bs s;
            s.prototype = &proto;
            if (s.read_req_parms(in) == 0) s.dump(sink, true);
            break;
        }
        }
    }
    fclose(f);
    return 0;
}
