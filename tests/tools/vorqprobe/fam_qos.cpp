// Family "qos": the value of a quality-of-service class for a path's file system.
#include <cmath>
#include <cstdio>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

int run(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc != 3) return usage("qos");
    double value = 0;
    int rc = vorq_qos_set(argv[1], argv[2], 0, 0, &value);
    if (rc != 0) return callFailed(rc);
    if (std::isinf(value)) printf("value=inf\n");
    else printf("value=%g\n", value);
    return 0;
}

}  // namespace

VORQPROBE_FAMILY(qos, "qos", "qos PATH CLASS", run);
