// fuzz-libs: wqrun zrt
// The work service's exchange before authentication: the input is what the
// peer sends (its challenge line, then its proof line), read by
// AuthState::authproto over one end of a local socket pair whose other end
// holds the input and is shut for writing, so no read ever waits. A local
// socket's address text is "ERROR(inet_ntop)" on both ends, so a challenge
// claiming it ("16!ERROR(inet_ntop):1:0!") passes to the proof line.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/authproto.h"
#include "util/workfile.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The socket's buffer takes the whole input: the peer never blocks.
    if (size > 16384) return 0;
    static AuthState* state = [] {
        AuthState* s = new AuthState("fuzz secret");
        s->readTimeoutSecs = 1;
        return s;
    }();
    static bool quiet = [] {
        siderr = fopen("/dev/null", "w");
        return true;
    }();
    (void)quiet;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    fuzzinput::writeAll(fds[1], data, size);
    shutdown(fds[1], SHUT_WR);
    {
        WorkFile in, out;
        in.reopen(fds[0], "peer", "r", false);
        out.reopen(fds[0], "peer", "w", false);
        bool proved = state->authproto(fds[0], in, out);
        // The proof covers a nonce the peer never saw: no input proves it.
        if (proved) __builtin_trap();
    }
    close(fds[0]);
    close(fds[1]);
    runcodes_reset_for_test();
    return 0;
}
