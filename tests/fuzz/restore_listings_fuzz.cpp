// fuzz-libs: wqrestore pcrulesexp zrt vorq
// Listing lines of the file system's commands as the restore reads them: a
// snapshot listing line, an active and a snapshot fileset line (every field
// through the column extractor with its limit, the junction decoded and
// mapped). Exact-size heap copy of the input with its NUL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/restore/restorectx.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> line(new char[size + 1]);
    memcpy(line.get(), data, size);
    line[size] = '\0';
    snprintf(rctx.snapPath, sizeof rctx.snapPath, "/vorq/fs1/.snapshots/s1");
    snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "/vorq/fs1");
    snapListEntry snap;
    parseSnapLine(line.get(), snap);
    std::unique_ptr<fsetListEntry> entry(new fsetListEntry());
    parseFsetLine(line.get(), false, *entry);
    parseFsetLine(line.get(), true, *entry);
    char column[16];
    getColumnFromString(line.get(), ':', 3, column, sizeof column);
    return 0;
}
