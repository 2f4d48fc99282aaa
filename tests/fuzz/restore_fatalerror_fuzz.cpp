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

namespace {

std::string* shareDir = nullptr;

void removeShareDir() {
    if (!shareDir) return;
    unlink((*shareDir + "/fatal.error").c_str());
    rmdir(shareDir->c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    if (!shareDir) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/restorefatal.XXXXXX";
        if (!mkdtemp(templ.data())) abort();
        shareDir = new std::string(templ);
        atexit(removeShareDir);
    }
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", shareDir->c_str());
    const std::string path = *shareDir + "/fatal.error";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    fuzzinput::writeAll(fd, data, size);
    close(fd);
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
