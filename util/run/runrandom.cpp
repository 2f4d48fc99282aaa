// Random bytes from the kernel: getrandom() first, /dev/urandom when the
// call is missing (old kernels, seccomp filters).
#include "util/run/runrandom.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/fc/fcstring.h"

namespace {

int readUrandom(unsigned char* out, size_t len) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    size_t got = 0;
    int rc = 0;
    while (got < len) {
        ssize_t n = read(fd, out + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = errno ? errno : EIO;
            break;
        }
        if (n == 0) {
            rc = 42;  // the source ended early
            break;
        }
        got += size_t(n);
    }
    close(fd);
    return rc;
}

}  // namespace

int fillRandomBuffer(void* buf, size_t len) {
    unsigned char* out = static_cast<unsigned char*>(buf);
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(out + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return readUrandom(out + got, len - got);
        got += size_t(n);
    }
    return 0;
}

int authMakeRandomSecret(fcString& s) {
    s = "";
    char bytes[32];
    int rc = fillRandomBuffer(bytes, sizeof bytes);
    if (rc != 0) {
        fprintf(stderr, "!!problem with authMakeRandomSecret: %s (%d)\n", strerror(rc), rc);
        return rc;
    }
    s.hexify_append(bytes, int(sizeof bytes));
    memset(bytes, 0, sizeof bytes);
    return 0;
}
