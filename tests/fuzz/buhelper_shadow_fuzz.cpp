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

namespace {

std::string dir;

const char* const kFiles[] = {"/old", "/new", "/cand", "/bk", "/ex", "/unsupp", "/hsm", "/new.lock"};

void removeDir() {
    for (const char* f : kFiles) unlink((dir + f).c_str());
    rmdir(dir.c_str());
}

void writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) abort();
    if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    if (dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bushadow-fuzz-XXXXXX";
        if (!mkdtemp(templ.data())) abort();
        dir = templ;
        atexit(removeDir);
        // Standard error stays: the sanitizers report there.
        if (!freopen("/dev/null", "w", stdout)) abort();
        for (const char* v : {"QZBACKUP_DO_BACKUP_ONLY", "QZBACKUP_QBSC_INCR_SUPPORTED", "QZBACKUP_SHADOW_FORMAT"})
            unsetenv(v);
    }
    std::vector<std::string> parts = fuzzinput::split(data, size, '\0');
    const bool migration = parts.size() > 2;
    parts.resize(2);
    const std::string oldShadow = dir + "/old", newShadow = dir + "/new", cand = dir + "/cand", bk = dir + "/bk",
                      ex = dir + "/ex", unsupp = dir + "/unsupp", hsm = dir + "/hsm";
    writeFile(oldShadow, parts[0]);
    writeFile(cand, parts[1]);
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
