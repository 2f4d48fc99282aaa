// fuzz-libs: wqrestore pcrulesexp zrt vorq
// The find-inode command's output line as the restore reads it: the input is
// the line, in an exact-size buffer, with the length the reader got.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/restore/restorepending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> line(data, data + size);
    uint64_t ino = 0;
    char path[4096];
    if (parseFindInodeLine(line.data(), line.size(), &ino, path, sizeof path) == 0 && strlen(path) == 0) __builtin_trap();
    return 0;
}
