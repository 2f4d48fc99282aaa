// fuzz-libs: buhelper pcrulesexp zrt
// Backup-client option lines: one line split in place, then the whole input
// read as an option listing with an echo.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/backup/buhelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> line(new char[size + 1]);
    memcpy(line.get(), data, size);
    line[size] = '\0';
    char *name = nullptr, *value = nullptr;
    buhelper::parseQBSOptionLine(line.get(), &name, &value);
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    FILE* echo = fopen("/dev/null", "w");
    if (in && echo) {
        buhelper::QBSUserOption opt;
        buhelper::parseQBSOptions(in, opt, echo);
    }
    if (in) fclose(in);
    if (echo) fclose(echo);
    return 0;
}
