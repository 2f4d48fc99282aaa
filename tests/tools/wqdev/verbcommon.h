// What every verb file of wqdev shares: the usage error (exit 2), signed
// numbers in any C base, the closing rc= line and the temporary directory.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace wqdevcommon {

[[noreturn]] inline void usage(const char* why) {
    fprintf(stderr, "wqdev: usage: %s\n", why);
    exit(2);
}

inline long long inum(const char* t, const char* what) {
    if (!t || !*t) usage(what);
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(t, &end, 0);
    if (errno || !end || *end) usage(what);
    return v;
}

// Prints rc=N; the exit status is 0 for N 0, else 1.
inline int finish(int rc) {
    printf("rc=%d\n", rc);
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}

inline std::string tmpDir() {
    const char* t = getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

}  // namespace wqdevcommon
