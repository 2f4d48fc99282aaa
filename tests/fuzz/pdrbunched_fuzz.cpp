// fuzz-libs: wqengine wqrun vorq zrt
// The bunching reader over a candidate list: every record read ahead, held
// and handed out again, bunches cut by class, SIZE and weight. The first
// byte picks the bunch size and the equal-weight switch; the rest is the list.
#include <cstdint>
#include <cstdio>

#include "classes/basic/runctx.h"
#include "util/cand/pdrbunched.h"
#include "util/run/runsettings.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MigPolicyMTDR* visitor = [] {
        build_escape_specs(nullptr, nullptr, nullptr);
        siderr = fopen("/dev/null", "w");
        sidout = fopen("/dev/null", "w");
        policyHashZero = true;
        static PoolMap pools;
        return new MigPolicyMTDR("/", "RULE 'e' EXTERNAL POOL 'hsm' EXEC '' SIZE 1000\n"
                                      "RULE 'el' EXTERNAL LIST 'x' EXEC ''\n"
                                      "RULE 'm' MIGRATE TO POOL 'hsm'\n"
                                      "RULE 'l' LIST 'x'\n",
                                 "fuzz", 0, pools, 0, nullptr, false, false, false);
    }();
    if (size < 1) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
    if (!f) return 0;
    {
        WorkFile in(f, "fuzz", false);
        in.setSpecAndEOR(escbadsubList);
        PDRFileReaderBunched r(in);
        r.set_bunch_params(true, 1 + (data[0] & 7), (data[0] & 8) != 0, visitor);
        for (int i = 0; i < 10000; i++) {
            PDR rec;
            if (data[0] & 16) {
                PDRal v;
                if (r.read_buf(v) != 0) break;
            }
            long p = 0;
            if (r.getPos(p) == 0 && (data[0] & 32) && i == 3) r.setPos(p);
            if (r.read(rec) != 0) break;
        }
    }
    fclose(f);
    return 0;
}
