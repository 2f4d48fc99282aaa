// fuzz-libs: buhelper pcrulesexp zrt
// A shadow update as the backup helper runs it: the previous shadow (its
// header line through parseHeader, then its records) merged with a
// candidate list into a new shadow and the backup, expire, unsupported and
// migrated lists. Input: the previous shadow and the candidate list,
// separated by a NUL byte; a second NUL selects the format migration (no
// candidate list). The files live in a directory of the harness's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/fuzz/fuzzinput.h"
#include "util/backup/buhelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static bool ready = false;
    if (!ready) {
        ready = true;
        // Standard error stays: the sanitizers report there.
        if (!freopen("/dev/null", "w", stdout)) abort();
        for (const char* v : {"QZBACKUP_DO_BACKUP_ONLY", "QZBACKUP_QBSC_INCR_SUPPORTED", "QZBACKUP_SHADOW_FORMAT"})
            unsetenv(v);
    }
    const std::string& dir = fuzzinput::privateDir("bushadow-fuzz");
    std::vector<std::string> parts = fuzzinput::split(data, size, '\0');
    const bool migration = parts.size() > 2;
    parts.resize(2);
    const std::string oldShadow = dir + "/old", newShadow = dir + "/new", cand = dir + "/cand", bk = dir + "/bk",
                      ex = dir + "/ex", unsupp = dir + "/unsupp", hsm = dir + "/hsm";
    fuzzinput::writeFile(oldShadow, parts[0]);
    fuzzinput::writeFile(cand, parts[1]);
    buhelper::UpdateShadowArgs a;
    a.oldShadow = oldShadow.c_str();
    a.newShadow = newShadow.c_str();
    if (!migration) {
        a.candidates = cand.c_str();
        a.backupList = bk.c_str();
        a.expireList = ex.c_str();
        a.unsupportedList = unsupp.c_str();
        a.hsmList = hsm.c_str();
    }
    buhelper::updateShadow(a);
    return 0;
}
