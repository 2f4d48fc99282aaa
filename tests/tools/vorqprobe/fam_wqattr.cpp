// Family "wqattr": the cache's generic kernel call, one operation per verb. Each verb first
// gets the home handle (operation 88) for HOME, then issues its operation on PATH.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/vorqprobe/vorqprobe.h"

namespace {

// Gets a home handle for a path and, except for the verb home, issues one further operation with
// it. run picks the verb by name and argument count, and the later operations copy the handle into
// a zeroed request block. Replies come back in the block that carried the request, so results are
// read out of it after the call. A descriptor obtained by a single open passes to listFd, which
// closes it.
const char kUsage[] =
    "wqattr home PATH HOME                         (88: handle=)\n"
    "wqattr open PATH HOME FSETID INO [NAME] [--tries N]  (43: the entries read, sorted)\n"
    "wqattr stale PATH HOME FSETID                 (94: stale=0|1)\n"
    "wqattr rattr PATH HOME FSETID INO PARENT NAME (90: ino=, the inode at home)";

// Mirrors the record that the getdents64 system call writes. The name is NUL-terminated and varies
// in length, so a reader steps by d_reclen and not by sizeof.
struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

int getHandle(const char* path, const char* homeDir, uint64_t& handle) {
    wqattr_home_handle_blk_t b{};
    snprintf(b.homeMount, sizeof b.homeMount, "%s", homeDir);
    int rc = wqattr(path, WQATTR_HOME_HANDLE, &b, 0);
    if (rc != 0) return rc;
    // The reply lies over the request: the handle is taken from the first eight bytes of the block
    // that carried homeMount in. On failure the caller's handle stays untouched.
    memcpy(&handle, &b, sizeof handle);
    return 0;
}

// Takes over fd and closes it on both ways out. Lines are printed after the whole directory has
// been read, so an error midway prints no entries.
int listFd(int fd) {
    std::vector<std::string> lines;
    // Records are read in place through a Dirent64 pointer, whose 64-bit fields need 8-byte
    // alignment.
    alignas(8) char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0) {
            // close may change errno, so the value from the failed read is kept across it for
            // callFailed.
            int e = errno;
            close(fd);
            errno = e;
            return vorqprobe::callFailed(-1);
        }
        if (n == 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<Dirent64*>(buf + off);
            // off moves on before the skip below, or "." would be read forever. With n=56 and
            // record lengths 24 and 32, off goes 0, 24, 56 and the loop ends.
            off += d->d_reclen;
            if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
            lines.push_back("name=" + vorqprobe::escaped(d->d_name) + " ino=" + std::to_string(d->d_ino));
        }
    }
    close(fd);
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) printf("%s\n", l.c_str());
    return 0;
}

int run(int argc, char** argv) {
    using namespace vorqprobe;
    if (argc < 4) return usage("wqattr");
    const char* verb = argv[1];
    const char* path = argv[2];
    uint64_t handle = 0;
    if (strcmp(verb, "home") == 0 && argc == 4) {
        int rc = getHandle(path, argv[3], handle);
        if (rc != 0) return callFailed(rc);
        kvHex("handle", handle);
        return 0;
    }
    uint64_t fsetId = 0, ino = 0, parent = 0;
    // The request blocks hold a 32-bit fileset id, so 4294967296 is refused here rather than cut
    // to 0.
    if (argc < 5 || !parseUInt64(argv[4], &fsetId) || fsetId > UINT32_MAX)
        return usageError("wqattr", "FSETID must be a number");
    if (strcmp(verb, "stale") == 0 && argc == 5) {
        if (int rc = getHandle(path, argv[3], handle)) return callFailed(rc);
        wqattr_stale_blk_t b{};
        b.handle = handle;
        b.filesetId = static_cast<uint32_t>(fsetId);
        int rc = wqattr(path, WQATTR_STALE_ROOT, &b, 0);
        // A negative return is an answer here and not a failed call, so the exit status stays 0.
        kv("stale", rc < 0 ? 1ull : 0ull);
        if (rc < 0) kv("errno", static_cast<unsigned long long>(errno));
        return 0;
    }
    if (strcmp(verb, "open") == 0 && argc >= 6) {
        if (!parseUInt64(argv[5], &ino)) return usageError("wqattr", "INO must be a number");
        const char* name = ".";
        int64_t tries = 1;
        for (int i = 6; i < argc; ++i) {
            if (!strcmp(argv[i], "--tries") && i + 1 < argc) {
                if (!parseInt64(argv[++i], &tries) || tries < 1 || tries > 100)
                    return usageError("wqattr", "--tries takes 1 to 100");
            } else if (i == 6) {
                name = argv[i];
            } else {
                return usageError("wqattr", "unknown argument");
            }
        }
        if (int rc = getHandle(path, argv[3], handle)) return callFailed(rc);
        for (int64_t t = 1; t <= tries; ++t) {
            // The block is built anew for every try, because a successful call leaves the
            // descriptor in its first bytes.
            wqattr_open_blk_t b{};
            b.handle = handle;
            b.uid.inode = ino;
            b.uid.gen = -1;
            b.uid.filesetId = static_cast<uint32_t>(fsetId);
            snprintf(b.name, sizeof b.name, "%s", name);
            int rc = wqattr(path, WQATTR_OPEN_BY_FILEID, &b, 0);
            // With several tries the results are just reported, descriptors are closed unread so
            // that they do not pile up, and the exit status is 0 even if tries failed. A single
            // try returns in the first pass.
            if (tries > 1) {
                printf("try=%lld rc=%d\n", static_cast<long long>(t), rc);
                if (rc == 0) {
                    int32_t fd;
                    memcpy(&fd, &b, sizeof fd);
                    close(fd);
                }
                continue;
            }
            if (rc != 0) return callFailed(rc);
            int32_t fd;
            memcpy(&fd, &b, sizeof fd);
            return listFd(fd);
        }
        return 0;
    }
    if (strcmp(verb, "rattr") == 0 && argc == 8) {
        if (!parseUInt64(argv[5], &ino) || !parseUInt64(argv[6], &parent))
            return usageError("wqattr", "INO and PARENT must be numbers");
        if (int rc = getHandle(path, argv[3], handle)) return callFailed(rc);
        wqattr_rattr_blk_t b{};
        b.kind = 8;
        b.filesetId = static_cast<uint32_t>(fsetId);
        b.inode = ino;
        b.parentInode = parent;
        snprintf(b.name, sizeof b.name, "%s", argv[7]);
        b.handle = handle;
        b.nlink = 1;
        int rc = wqattr(path, WQATTR_REMOTE_ATTRS, &b, 0);
        if (rc != 0) return callFailed(rc);
        kv("ino", static_cast<unsigned long long>(b.inode));
        return 0;
    }
    return usageError("wqattr", "unknown verb or wrong arguments");
}

}  // namespace

VORQPROBE_FAMILY(wqattr, "wqattr", kUsage, run);
