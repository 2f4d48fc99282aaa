// runprobe module SPEC: loads an -l module and calls its two factories.
#include <cstdio>

#include "tests/tools/runprobe/probe.h"
#include "tests/tools/runprobe/runcodes_print.h"
#include "util/run/driver/dravoarch.h"
#include "util/run/runmodule.h"

namespace {
const char kUsage[] =
    "module SPEC [EVALTIME [SHAREDDIR]]   load=RC, then gxr=set|null arch=set|null (the -l module and its factories)";

// An argc of 2 to 4 stands for SPEC alone, with EVALTIME, or with SHAREDDIR too. Left out, they
// become 0 and a null pointer.
int run(int argc, char** argv) {
    if (argc < 2 || argc > 4) return runprobe::usageError("module", "SPEC is needed");
    int64_t eval = 0;
    if (argc >= 3 && !runprobe::parseInt64(argv[2], &eval)) return runprobe::usageError("module", "bad EVALTIME");
    int rc = dyna_load_module(argv[1], static_cast<long>(eval), argc == 4 ? argv[3] : nullptr);
    fflush(stderr);
    printf("load=%d module=%s\n", rc, dynaModule);
    // The factories are called only after a successful load; otherwise just the load line and the
    // run codes are printed.
    if (rc == 0) {
        GXRFactories* g = dynaGXRFactories();
        // The second call checks that the same object comes back. Two null results compare equal
        // too, so cached=1 says something only together with gxr=set.
        GXRFactories* g2 = dynaGXRFactories();
        fflush(stderr);
        printf("gxr=%s cached=%d\n", g ? "set" : "null", g == g2 ? 1 : 0);
        DravoArchive* d = dynaDravoArchFactory();
        fflush(stderr);
        printf("arch=%s\n", d ? "set" : "null");
        delete d;  // a fresh object per call, the caller's
    }
    runprobe::printRunCodes();
    return 0;
}
}  // namespace

RUNPROBE_CMD(module, "module", kUsage, run);
