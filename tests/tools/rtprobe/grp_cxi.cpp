// rtprobe group of the system layer: one subcommand per wrapper family,
// printing the wrapper's result as rc= (internal errno value) and its
// out-parameters. "cloexec" creates a descriptor of a chosen kind under an
// Inherit_t value and reports its close-on-exec flag, or what a child sees.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "classes/basic/cxiStd.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Runs one system wrapper per subcommand and prints its raw results. runCxi picks the handler and
// shifts argv by one, so each handler sees its own name as argv[0]. Many output variables start
// with odd values, so that a wrapper which leaves them alone shows up in the printed line. For
// cloexec, create() makes one or two descriptors and either cloexecOf() or inheritedByChild()
// examines them. A wrapper error is ordinary output with return value 0, while a stream that
// cannot be opened gives 1.
int usageCxi() { return rtprobe::usage("cxi"); }

// The value is parsed as 64 bits and then converted to size_t; on failure out keeps its old value.
bool parseSize(const char* text, size_t* out) {
    uint64_t v;
    if (!rtprobe::parseUInt64(text, &v)) return false;
    *out = size_t(v);
    return true;
}

// "-" is standard input (or output); anything else is opened with mode.
FILE* streamOf(const char* name, const char* mode, bool output) {
    if (strcmp(name, "-") == 0) return output ? stdout : stdin;
    FILE* f = nullptr;
    // A failed open is reported on stderr here, so callers only test for null and return 1.
    Errno rc = cxiFopen(name, mode, &f, cxiNoInherit);
    if (rc) fprintf(stderr, "rtprobe: cannot open %s: rc=%d\n", name, rc);
    return f;
}

// dup() returns the lowest free number, and closing it frees that number again. Two calls with
// nothing opened or closed in between therefore agree; 3 before and 4 after means that descriptor
// 3 is now taken.
int nextFreeFd() {
    int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

// Returns -1 when the flags cannot be read, for example because fd is not open, which keeps that
// apart from a clear flag.
int cloexecOf(int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags < 0 ? -1 : (flags & FD_CLOEXEC) ? 1 : 0;
}

// Whether a child started with exec still holds descriptor fd.
int inheritedByChild(int fd) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        char path[64];
        // /proc/self resolves to the process that looks at it, which after the exec is the shell.
        // The path reaches the script as $0, so nothing has to be quoted into the command text.
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        execl("/bin/sh", "sh", "-c", "test -e \"$0\"", path, (char*)nullptr);
        // Reached only if execl fails. _exit skips the stdio flush, which would otherwise print
        // the parent's buffered output a second time.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    // test exits 0 when the entry exists and 1 when it does not. Other codes, such as the 127
    // above, mean that the check itself failed and give -1.
    return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status) == 1 ? 0 : -1;
}

// Creates descriptors of one kind; n gets 1 or 2 of them.
Errno create(const char* kind, Inherit_t inherit, int fds[2], int* n) {
    *n = 1;
    // Preset so that a failed creation prints -1 for a descriptor the wrapper did not touch.
    fds[0] = fds[1] = -1;
    if (strcmp(kind, "open") == 0) return cxiOpen("/dev/null", O_RDONLY, &fds[0], inherit);
    if (strcmp(kind, "device") == 0) return cxiOpen("/dev/trace0", O_WRONLY, &fds[0], inherit);
    if (strcmp(kind, "socket") == 0) return cxiSocket(AF_UNIX, SOCK_STREAM, 0, &fds[0], inherit);
    if (strcmp(kind, "mkstemp") == 0) {
        // Must be a writable array because the name is filled in over the X characters. The file
        // is unlinked at once; the open descriptor stays usable without a name.
        char templ[] = "/tmp/rtprobe-cxi-XXXXXX";
        Errno rc = cxiMkstemp(templ, &fds[0], inherit);
        if (rc == 0) unlink(templ);
        return rc;
    }
    if (strcmp(kind, "dup") == 0 || strcmp(kind, "dup2") == 0) {
        int src = -1;
        // The source is opened as inheritable, so a close-on-exec flag on the copy can only come
        // from the inherit value under test.
        if (Errno rc = cxiOpen("/dev/null", O_RDONLY, &src, cxiInherit)) return rc;
        Errno rc;
        // Tells the two kinds apart by their fourth character: for "dup" it is the terminating
        // null.
        if (kind[3] == '2') {
            // A target that is open and inheritable, as after a plain open.
            int target = dup(src);
            rc = cxiDup2(src, target, inherit);
            fds[0] = rc ? -1 : target;
        } else {
            rc = cxiDup(src, &fds[0], inherit);
        }
        close(src);
        return rc;
    }
    if (strcmp(kind, "fopen") == 0) {
        FILE* f = nullptr;
        Errno rc = cxiFopen("/dev/null", "r", &f, inherit);
        if (rc == 0) {
            fds[0] = dup(fileno(f));  // the flag of the stream's descriptor, copied below
            int flag = cloexecOf(fileno(f));
            // dup() always clears close-on-exec on the copy, so the stream's flag has to be set
            // again by hand. The copy is needed because fclose() closes the stream's own
            // descriptor, and both ways of checking want an open one.
            fcntl(fds[0], F_SETFD, flag == 1 ? FD_CLOEXEC : 0);
            fclose(f);
        }
        return rc;
    }
    if (strcmp(kind, "accept") == 0) {
        int lsock = -1;
        if (Errno rc = cxiSocket(AF_INET, SOCK_STREAM, 0, &lsock, cxiNoInherit)) return rc;
        // The port stays 0, so the system picks a free one at bind; cxiGetsockname then writes it
        // into the same structure that cxiConnect uses.
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        Errno rc = cxiBind(lsock, (struct sockaddr*)&a, len);
        // The backlog lets the connect finish before anyone accepts, which is what allows one
        // thread to play both sides in this order.
        if (!rc) rc = cxiListen(lsock, 1);
        if (!rc) rc = cxiGetsockname(lsock, (struct sockaddr*)&a, &len);
        int csock = -1;
        if (!rc) rc = cxiSocket(AF_INET, SOCK_STREAM, 0, &csock, cxiNoInherit);
        if (!rc) rc = cxiConnect(csock, (struct sockaddr*)&a, len);
        if (!rc) rc = cxiAccept(lsock, nullptr, nullptr, &fds[0], inherit);
        // Only the accepted socket outlives this block. Each step above runs only if the one
        // before succeeded, so csock may still be -1 here.
        if (csock >= 0) close(csock);
        close(lsock);
        return rc;
    }
    *n = 2;
    if (strcmp(kind, "pipe") == 0) return cxiPipe(fds, inherit);
    if (strcmp(kind, "socketpair") == 0)
        return cxiSocketpair(AF_UNIX, SOCK_STREAM, 0, fds, inherit);
    *n = 0;
    // Marks an unknown kind, which runCloexec turns into a usage message instead of printing it as
    // a wrapper result.
    return -2;
}

// cloexec INHERIT [KIND] [--fallback] [--fail-setfd] [--exec]
int runCloexec(int argc, char** argv) {
    int inherit;
    // Any 32-bit number is let through and cast to Inherit_t, so values outside the enum can be
    // tried too.
    if (argc < 2 || !rtprobe::parseInt32(argv[1], &inherit)) return usageCxi();
    const char* kind = "open";
    bool exec = false;
    // Flags and the kind may come in any order, and the last kind wins. The hooks are global state
    // and must be set before create() runs.
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--fallback") == 0)
            cxiCloexecTestHooks.forceFallback = true;
        else if (strcmp(argv[i], "--fail-setfd") == 0)
            cxiCloexecTestHooks.failSetfdErrno = EBADF;
        else if (strcmp(argv[i], "--exec") == 0)
            exec = true;
        else if (argv[i][0] != '-')
            kind = argv[i];
        else
            return usageCxi();
    }
    // The next free descriptor shows whether a failed creation leaked one.
    int before = nextFreeFd();
    int fds[2], n;
    Errno rc = create(kind, Inherit_t(inherit), fds, &n);
    if (rc == -2) return usageCxi();
    if (rc) {
        printf("rc=%d fds=%d,%d leaked=%d\n", rc, fds[0], fds[1], nextFreeFd() != before);
        return 0;
    }
    int a = exec ? inheritedByChild(fds[0]) : cloexecOf(fds[0]);
    // For a single descriptor b copies a, so the output has one number. Two numbers, as in
    // "FD_CLOEXEC=1,0", appear only when the ends of a pair differ.
    int b = n == 2 ? (exec ? inheritedByChild(fds[1]) : cloexecOf(fds[1])) : a;
    const char* key = exec ? "inherited" : "FD_CLOEXEC";
    if (a == b)
        printf("%s=%d\n", key, a);
    else
        printf("%s=%d,%d\n", key, a, b);
    return 0;
}

int runOpen(int argc, char** argv) {
    if (argc != 2) return usageCxi();
    // A value no descriptor is expected to have, so output that was left alone on failure can be
    // recognised.
    int fd = 12345;
    Errno rc = cxiOpen(argv[1], O_RDONLY, &fd, cxiNoInherit);
    printf("rc=%d fd=%d\n", rc, fd);
    return 0;
}

// read FILE SIZE [OFFSET]
int runRead(int argc, char** argv) {
    size_t size;
    int64_t offset = 0;
    if (argc < 3 || argc > 4 || !parseSize(argv[2], &size) || size > 65536 ||
        (argc == 4 && !rtprobe::parseInt64(argv[3], &offset)))
        return usageCxi();
    int fd = -1;
    Errno rc = cxiOpen(argv[1], O_RDONLY, &fd, cxiNoInherit);
    if (rc) {
        printf("rc=%d\n", rc);
        return 0;
    }
    char buf[65537];
    Int64 count = -7;
    Int64 off = offset;
    // With OFFSET given, the wrapper gets a pointer to off; without it, null, and the read uses
    // the file's own position. Printing offset= and pos= side by side shows which of the two
    // moved.
    rc = cxiRead(fd, buf, size, argc == 4 ? &off : nullptr, &count);
    if (rc) {
        printf("rc=%d count=%lld\n", rc, (long long)count);
    } else {
        Int64 pos = -1;
        cxiLseek(fd, 0, SEEK_CUR, &pos);
        // The precision limits the output to the bytes read, because buf has no terminating null.
        // Printing also stops at the first null byte in the data.
        printf("rc=0 count=%lld offset=%lld pos=%lld data=%.*s\n", (long long)count,
               (long long)off, (long long)pos, int(count), buf);
    }
    cxiClose(fd);
    return 0;
}

// fread FILE|- [SIZE COUNT]
int runFread(int argc, char** argv) {
    size_t size = 1, count = 16;
    if ((argc != 2 && argc != 4) ||
        (argc == 4 && (!parseSize(argv[2], &size) || !parseSize(argv[3], &count))) ||
        size * count > 65536)
        return usageCxi();
    FILE* f = streamOf(argv[1], "r", false);
    if (!f) return 1;
    char buf[65536];
    // More than any permitted request could return, so it shows whether the wrapper set the count.
    size_t items = 99999;
    Errno rc = cxiFread(buf, size, count, f, &items);
    printf("rc=%d items=%zu\n", rc, items);
    return 0;
}

// fgets FILE|- [SIZE]
int runFgets(int argc, char** argv) {
    int size = 256;
    if (argc < 2 || argc > 3 || (argc == 3 && (!rtprobe::parseInt32(argv[2], &size) || size < 1 ||
                                               size > 65536)))
        return usageCxi();
    FILE* f = streamOf(argv[1], "r", false);
    if (!f) return 1;
    char buf[65536];
    Errno rc = cxiFgets(buf, size, f);
    if (rc)
        printf("rc=%d\n", rc);
    else
        printf("rc=0 line=%.*s\n", int(strcspn(buf, "\n")), buf);
    return 0;
}

// fputs FILE TEXT [MODE]: MODE "r" makes the write fail.
int runFputs(int argc, char** argv) {
    // "-" is refused because the stream is closed at the end, and here that would be stdout, which
    // still carries the results.
    if (argc < 3 || argc > 4 || strcmp(argv[1], "-") == 0) return usageCxi();
    FILE* f = streamOf(argv[1], argc == 4 ? argv[3] : "w", true);
    if (!f) return 1;
    Errno rc = cxiFputs(argv[2], f);
    // Short text normally stays in the stream's buffer, so a device error may appear only at the
    // flush; hence two separate codes.
    Errno frc = cxiFflush(f);
    printf("rc=%d flush=%d\n", rc, frc);
    fclose(f);
    return 0;
}

int runBasename(int argc, char** argv) {
    if (argc != 2) return usageCxi();
    printf("%s\n", cxiBasename(argv[1]));
    return 0;
}

int runMkdirp(int argc, char** argv) {
    if (argc != 2) return usageCxi();
    Errno rc = cxiMkdirDashP(argv[1], 0755);
    printf("rc=%d\n", rc);
    return 0;
}

// platformpath PATH SIZE
int runPlatformPath(int argc, char** argv) {
    size_t size;
    if (argc != 3 || !parseSize(argv[2], &size) || size > 4096) return usageCxi();
    char buf[4097];
    // The filler makes any bytes the wrapper leaves alone visible. The array is one byte larger
    // than the largest size accepted.
    memset(buf, 'x', sizeof buf);
    Errno rc = cxiPlatformPath(argv[1], buf, size);
    // With size 0 the wrapper has no room to write, so the filler is not printed.
    printf("rc=%d buf=%s\n", rc, size ? buf : "");
    return 0;
}

// Writes one byte into the first end and reads it from the second.
int runPair(int argc, char** argv, bool sockets) {
    int inherit = 0;
    if (argc > 2 || (argc == 2 && !rtprobe::parseInt32(argv[1], &inherit))) return usageCxi();
    // Equal presets show on failure whether the wrapper wrote to the array.
    int fds[2] = {7, 7};
    Errno rc = sockets ? cxiSocketpair(AF_UNIX, SOCK_STREAM, 0, fds, Inherit_t(inherit))
                       : cxiPipe(fds, Inherit_t(inherit));
    if (rc) {
        printf("rc=%d fds=%d,%d\n", rc, fds[0], fds[1]);
        return 0;
    }
    // A pipe is written at fds[1] and read at fds[0]. A socket pair works both ways, so there the
    // first end can be the writer.
    int writeEnd = sockets ? fds[0] : fds[1], readEnd = sockets ? fds[1] : fds[0];
    Int64 count = 0;
    char c = 0;
    rc = cxiWrite(writeEnd, "x", 1, &count);
    if (!rc) rc = cxiRead(readEnd, &c, 1, nullptr, &count);
    // A null c means that no byte arrived and is printed as "-", since a raw null would end up in
    // the output.
    printf("rc=%d cloexec=%d,%d data=%c\n", rc, cloexecOf(fds[0]), cloexecOf(fds[1]), c ? c : '-');
    cxiClose(fds[0]);
    cxiClose(fds[1]);
    return 0;
}

int runGethostbyname(int argc, char** argv) {
    if (argc != 2) return usageCxi();
    // A non-null marker that is never dereferenced: found=0 appears only if the wrapper itself
    // stores null.
    struct hostent* h = (struct hostent*)1;
    Errno rc = cxiGethostbyname(argv[1], &h);
    printf("rc=%d found=%d\n", rc, h ? 1 : 0);
    return 0;
}

int runCxi(int argc, char** argv) {
    if (argc < 2) return usageCxi();
    struct Sub {
        const char* name;
        int (*fn)(int, char**);
    };
    // The two pair commands are matched after the table because runPair takes a third argument and
    // does not fit the function pointer type.
    static const Sub subs[] = {
        {"open", runOpen},       {"read", runRead},         {"fread", runFread},
        {"fgets", runFgets},     {"fputs", runFputs},       {"basename", runBasename},
        {"mkdirp", runMkdirp},   {"platformpath", runPlatformPath},
        {"cloexec", runCloexec}, {"gethostbyname", runGethostbyname},
    };
    for (const Sub& s : subs)
        if (strcmp(argv[1], s.name) == 0) return s.fn(argc - 1, argv + 1);
    if (strcmp(argv[1], "pipe") == 0) return runPair(argc - 1, argv + 1, false);
    if (strcmp(argv[1], "socketpair") == 0) return runPair(argc - 1, argv + 1, true);
    return usageCxi();
}

}  // namespace

RTPROBE_GROUP(cxi, "cxi",
              "cxi open PATH                      rc= fd= (read-only open)\n"
              "cxi read FILE SIZE [OFFSET]        rc= count= offset= pos= data= (OFFSET: pread)\n"
              "cxi fread FILE|- [SIZE COUNT]      rc= items= (default 1 x 16)\n"
              "cxi fgets FILE|- [SIZE]            rc= line=\n"
              "cxi fputs FILE TEXT [MODE]         rc= flush= (MODE default w)\n"
              "cxi basename PATH                  the base name\n"
              "cxi mkdirp PATH                    rc=\n"
              "cxi platformpath PATH SIZE         rc= buf=\n"
              "cxi cloexec INHERIT [KIND] [--fallback] [--fail-setfd] [--exec]\n"
              "                                   FD_CLOEXEC= of a new descriptor (--exec: inherited=\n"
              "                                   by an exec'd child); KIND open (default), device,\n"
              "                                   socket, socketpair, pipe, mkstemp, dup, dup2,\n"
              "                                   fopen, accept; on failure rc= fds= leaked=0|1\n"
              "cxi pipe [INHERIT]                 rc= cloexec=R,W data=\n"
              "cxi socketpair [INHERIT]           rc= cloexec=A,B data=\n"
              "cxi gethostbyname NAME             rc= found=",
              runCxi);
