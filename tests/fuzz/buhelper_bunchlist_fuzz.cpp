// fuzz-libs: buhelper pcrulesexp zrt
// A bunch list through a whole bunch run with no client commands set: the list
// is split, the index filled and the shadow opened and locked, in a directory
// of the harness's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "util/backup/buhelper.h"

namespace {
std::string dir;
void quiet() {
    // Standard error stays: the sanitizers report there (-close_fd_mask=2 quiets it).
        if (!freopen("/dev/null", "w", stdout)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (dir.empty()) {
        char templ[] = "/tmp/buhelper-fuzz-XXXXXX";
        if (!mkdtemp(templ)) abort();
        dir = templ;
        quiet();
        unsetenv("QZBACKUP_EXPIRE_CMD");
        unsetenv("QZBACKUP_BACKUP_CMD");
        unsetenv("QZBACKUP_UPDATE_CMD");
        setenv("QZBACKUP_LOCK_SHADOW", "1", 1);
    }
    std::string in = dir + "/bunch", shd = dir + "/shadow";
    FILE* f = fopen(in.c_str(), "w");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    f = fopen(shd.c_str(), "w");
    if (f) fclose(f);
    buhelper::ExecBunchArgs a;
    std::string bk = dir + "/bk", ex = dir + "/ex", up = dir + "/up";
    a.inList = in.c_str();
    a.outChange = bk.c_str();
    a.outExpire = ex.c_str();
    a.outStateCh = up.c_str();
    a.shadowDB = shd.c_str();
    a.bunchSize = 100;
    a.pathToRemove = size % 3 == 0 ? "/vorq/fs1" : nullptr;
    buhelper::execBunch(a);
    return 0;
}
