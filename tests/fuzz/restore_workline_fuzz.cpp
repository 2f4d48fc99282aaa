// fuzz-libs: wqrestore pcrulesexp zrt vorq vorqpath
// A work unit's file-list line as the engine writes it: the four values
// before " -- ", the shown text with its six values and target, the path
// start, both percent-decoded, without carrying out the operation. The line
// is an exact heap copy without a NUL, so a read past it shows.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzzinput.h"
#include "util/restore/restorework.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto line = fuzzinput::copy(data, size, false);
    for (bool snapdiff : {false, true}) {
        WorkOp op;
        if (parseWorkLine(line.get(), size, snapdiff, op) == 0) {
            (void)workOpNeedsTarget(op.opCode);
            if (op.path.size() >= 4096 || op.target.size() >= 4096) __builtin_trap();
        }
    }
    return 0;
}
