// fuzz-libs: wqrestore pcrulesexp zrt vorq
// The decoding of the clone attributes: the first byte picks the attribute
// (clone or snapshot) and the errno a failed read would give; the rest is the
// value, whose exact size is the length the read reported.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/restore/restorediff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int sel = data[0];
    std::vector<char> value(data + 1, data + size);
    int len = static_cast<int>(value.size());
    if (sel & 0x80) len = -1 - (sel & 1);  // a failed read, or a negative length
    int err = sel & 0x40 ? ENOENT : EIO;
    if (sel & 0x20) {
        CloneSnapAttr s;
        decodeCloneSnapAttr(value.data(), len, err, &s);
    } else {
        CloneAttr a;
        int isClone = 0;
        if (decodeCloneAttr(value.data(), len, err, &a, &isClone) == 0 && isClone)
            (void)(a.parentIno() + static_cast<uint64_t>(a.kind() + a.depth()));
    }
    return 0;
}
