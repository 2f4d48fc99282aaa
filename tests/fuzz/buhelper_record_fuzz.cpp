// fuzz-libs: buhelper pcrulesexp zrt
// Shadow and candidate lines: every record the reader accepts is also compared,
// given a state and turned into a list line, and its SHOW text is taken
// apart as the shadow rebuild takes it (parsePolicyShow).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util/backup/buhelper.h"

using namespace buhelper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!in) return 0;
    PolicyRecord rec, prev;
    std::string out;
    migDiff = size % 2;
    for (int i = 0; i < 64; i++) {
        int rc = readPolicyRecord(in, rec, i % 2 == 0);
        if (rc < 0 || rec.eof) break;
        ShowParts parts;
        if (parsePolicyShow(rec.line, parts) == 0 && parts.mig.size() > 8) __builtin_trap();
        diffShowData(rec.show, rec.show, rec.fileset, rec.fileset, rec.migState, "resdnt");
        updatePDRForBackupExpire(rec.line, rec.lineLen, "updated ", 0x10, out);
        changePDRState(rec.line, static_cast<UInt32>(i % 16));
    }
    migDiff = false;
    fclose(in);
    return 0;
}
