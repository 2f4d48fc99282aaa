// fuzz-libs: wqrun zrt
// The result of a bucket slip as a helper's report line carries it: two
// statistics records and the per-rule hit pairs, read strictly against a
// rule count taken from the input's first byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "classes/basic/runctx.h"
#include "util/run/bisstat.h"
#include "util/workfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    if (size < 1 || size > 8192) return 0;
    const int rules = data[0] % 8;
    int fd = memfd_create("bisresult", 0);
    if (fd < 0) return 0;
    if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    {
        WorkFile wf;
        if (wf.reopen(fd, "fuzz", "r", false) == 0) {
            BISStat bucket, helper;
            std::vector<RuleHits> hits;
            if (read_bucket_result(wf, bucket, helper, hits, rules) == 0 &&
                hits.size() > static_cast<size_t>(rules))
                __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
