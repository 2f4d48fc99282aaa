// fuzz-libs: buhelper pcrulesexp zrt
// One line of backup-client output through the recogniser of the bunch runs.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "util/backup/buhelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> line(new char[size + 1]);
    memcpy(line.get(), data, size);
    line[size] = '\0';
    std::string path;
    UInt32 state = 0;
    buhelper::classifyClientLine(line.get(), 0, path, &state);
    return 0;
}
