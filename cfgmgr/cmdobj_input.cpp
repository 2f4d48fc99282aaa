// What the clients read from files and quote in messages: argument, command
// and policy files open without waiting on a FIFO or device planted at the
// name (the stand-ins' rule of platform/regularfile.h), and outside input is
// quoted in messages cut to a bounded size.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cfgmgr/cmdobj.h"
#include "platform/regularfile.h"

FILE* cmdOpenInputFile(const char* path) {
    int fd = standinfile::openRegular(path, O_RDONLY);
    if (fd < 0) {
        if (standinfile::refusedAsNotRegular(path, errno)) errno = EINVAL;
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (!f) {
        int e = errno ? errno : ENOMEM;
        close(fd);
        errno = e;
    }
    return f;
}

const char* cmdInputErrorText(const char* path, int err) {
    struct stat st;
    if (err == EINVAL && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return "not a regular file";
    return strerror(err);
}

std::string cmdQuotedBytes(const char* text, size_t length, size_t keep) {
    if (length <= keep) return std::string(text, length);
    return std::string(text, keep) + "... (" + std::to_string(length) + " bytes)";
}

std::string cmdQuoted(const char* text, size_t keep) { return cmdQuotedBytes(text, strlen(text), keep); }
