// The random source over "/dev/urandom", read with the plain system calls so
// that any thread may use it.
#include "util/run/runrandom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"

namespace {
// Each fill opens the path held here, reads until the requested size is met and closes it again;
// the secret is one such 32-byte fill turned into hexadecimal text.
const char* randomSourcePath = "/dev/urandom";
}

void setRandomSourceForTest(const char* path) { randomSourcePath = path ? path : "/dev/urandom"; }

int fillRandomBuffer(char* buf, unsigned long size) {
    int fd = open(randomSourcePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno ? errno : 5;
    unsigned long got = 0;
    int rc = 0;
    while (got < size) {
        // A read may return less than asked, so each pass asks for the rest: after 20 of 32 bytes,
        // 12 more go to buf + 20.
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = errno ? errno : 5;
            break;
        }
        // End of file; without this exit the loop would never end.
        if (n == 0) {
            rc = 42;
            break;
        }
        got += static_cast<unsigned long>(n);
    }
    close(fd);
    return rc;
}

int authMakeRandomSecret(fcString& s) {
    s = "";
    char bytes[32];
    int rc = fillRandomBuffer(bytes, sizeof bytes);
    if (rc != 0) {
        fprintf(stderr, CATMSG(27, 730), strerror(rc), rc);
        return rc;
    }
    s.hexify_append(bytes, sizeof bytes);
    memset(bytes, 0, sizeof bytes);
    return 0;
}
