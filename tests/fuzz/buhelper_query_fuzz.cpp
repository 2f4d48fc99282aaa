// fuzz-libs: buhelper pcrulesexp zrt
// Server query lines and path index lines, read to the end of the input.
#include <cstdint>
#include <cstdio>

#include "util/backup/buhelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    for (int pass = 0; pass < 2; pass++) {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (!in) return 0;
        bool eof = false;
        for (int i = 0; i < 64 && !eof; i++) {
            int rc;
            if (pass == 0) {
                buhelper::QueryRecord q;
                rc = buhelper::readQueryRecord(in, q, &eof);
            } else {
                std::string path;
                UInt64 pos = 0;
                rc = buhelper::readIndexFile(in, path, &pos, &eof);
            }
            if (rc != 0) break;
        }
        fclose(in);
    }
    return 0;
}
