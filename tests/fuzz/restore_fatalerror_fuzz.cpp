// fuzz-libs: wqrestore pcrulesexp zrt vorq
// The workspace's fatal-error file as the restore's phases read it back
// (checkFatalError), and appended to by logFatalError before a second read.
// The file lives in a temporary directory of the process, made once and
// rewritten per input.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzzinput.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string& shareDir = fuzzinput::privateDir("restorefatal");
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", shareDir.c_str());
    fuzzinput::writeFile(shareDir + "/fatal.error", data, size);
    const int first = checkFatalError();
    if (first == 0) __builtin_trap();  // a file present never reads as none
    logFatalError(28);
    const int again = checkFatalError();
    // Appending changes what is read only where the first line (the first
    // 15 bytes at most) was still open at the end of the file.
    const bool closed = size >= 15 || memchr(data, '\n', size) != nullptr;
    if (closed && again != first) __builtin_trap();
    return 0;
}
