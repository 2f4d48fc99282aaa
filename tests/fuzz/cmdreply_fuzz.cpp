// fuzz-libs: zcmd zrt
// The daemon's byte stream as the request handlers read it: the first byte
// picks the handler (the print and prompt kinds 1 to 7, or the caller-buffer
// request), the rest arrives on the connection, which then closes. Prompts
// read an empty standard input.
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "cfgmgr/cmdobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        // Standard error stays open: libFuzzer reports its progress and findings there.
        return true;
    }();
    (void)once;
    if (size < 1 || size > 65536) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    // The stream is written whole before the handler reads: socket buffers
    // hold 64 KiB, so the write never blocks.
    if (size > 1 && write(sv[1], data + 1, size - 1) != ssize_t(size - 1)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[1], SHUT_WR);
    CommandObj cmd;
    cmd.conSock = sv[0];
    int kind = data[0] % 8;
    const char buffer[] = "caller buffer";
    if (kind == 0) cmd.readString(buffer);
    else cmd.parseCprintf(kind);
    cmd.conSock = -1;
    close(sv[0]);
    close(sv[1]);
    return 0;
}
