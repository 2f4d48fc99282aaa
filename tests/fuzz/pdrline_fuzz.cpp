// fuzz-libs: wqengine wqrun vorq zrt
// The candidate line reader and its lazy text parser: one input is one list
// file read with read_buf, every line's texts parsed.
#include <stdlib.h>
#include <unistd.h>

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
    char path[] = "/tmp/pdrline-fuzz.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    {
        PDRFileListReader r(path, escbadsubSort, false, false);
        PDRal v;
        for (int i = 0; i < 10000 && r.read_buf(v) == 0; i++) {
            v.parse_buf();
            PDR copy;
            copy.set(v);
        }
    }
    unlink(path);
    return 0;
}
