// fuzz-libs: wqrestore pcrulesexp zrt vorq
// The trimming's two line forms: an operation-list record line (inode, path
// length, path, SHOW length and text) and a checkpoint line. The input is
// copied to an exact-size heap buffer with its NUL, so a read past it shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "util/restore/restorepolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> line(new char[size + 1]);
    memcpy(line.get(), data, size);
    line[size] = '\0';
    size_t len = strlen(line.get());
    std::string key;
    recordKey(line.get(), len, key);
    checkpointKey(line.get(), key);
    return 0;
}
