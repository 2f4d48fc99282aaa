// fuzz-libs: wqrestore pcrulesexp zrt vorq
// analyzeRecord over operation-list lines: the declared path and SHOW
// lengths, the numbers and the target. The input is copied to an exact-size
// heap buffer with its NUL, so a read past the line shows. A line that reads
// back is written again and must read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzzinput.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorerecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    auto line = fuzzinput::copy(data, size, true);
    OpRecord r;
    if (analyzeRecord(line.get(), &r) != 0) return 0;
    // Written again (without progress lines), it must read back the same;
    // a negative length has no unsigned form to write.
    if (r.path.empty() || r.path.size() > 2730 || r.ioLen < 0) return 0;
    rctx.pCacheDiff = true;
    char* text = nullptr;
    size_t textLen = 0;
    FILE* f = open_memstream(&text, &textLen);
    if (!f) return 0;
    const char* target = r.target.size() > 5 ? r.target.c_str() + 5 : nullptr;
    int rc = writeRecord(f, 0, r.ino, r.path.c_str(), r.opCode, r.ioOffset,
                         static_cast<uint64_t>(r.ioLen), r.hole, static_cast<unsigned>(r.cloneFile),
                         0, target, r.oldDepth, r.newDepth);
    fclose(f);
    if (rc == 0) {
        OpRecord back;
        if (analyzeRecord(text, &back) != 0 || back.ino != r.ino || back.path != r.path ||
            back.opCode != r.opCode || back.ioOffset != r.ioOffset || back.ioLen != r.ioLen ||
            back.target != r.target)
            abort();
    }
    free(text);
    return 0;
}
