// runprobe xs: the work service's connection layer, authentication and
// protocol lines from the command line, so that shell tests can put them
// against the fake peer xspeer. The secret is the first line of standard
// input, as a helper receives it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tools/runprobe/probe.h"
#include "util/run/authproto.h"
#include "util/run/mtconx.h"
#include "util/run/xsproto.h"
#include "util/workfile.h"

namespace {

const char* kUsage =
    "xs serve PORTFILE [--v6] [--timeout S]\n"
    "xs connect HOST PORT [--v6] [--timeout S]\n"
    "xs params\n"
    "xs policy";

std::string readSecret() {
    char buf[4096];
    if (!fgets(buf, sizeof buf, stdin)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int authenticate(int fd, const std::string& secret, int timeout) {
    AuthState st(secret.c_str());
    st.readTimeoutSecs = timeout;
    WorkFile in, out;
    in.reopen(fd, "xs", "r", false);
    out.reopen(fd, "xs", "w", false);
    bool ok = st.authproto(fd, in, out);
    printf("auth=%s\n", ok ? "ok" : "fail");
    return ok ? 0 : 1;
}

bool options(int argc, char** argv, int from, bool& v6, int& timeout) {
    for (int i = from; i < argc; i++) {
        if (strcmp(argv[i], "--v6") == 0)
            v6 = true;
        else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc && runprobe::parseInt32(argv[i + 1], &timeout))
            i++;
        else
            return false;
    }
    return true;
}

int serve(int argc, char** argv) {
    bool v6 = false;
    int timeout = 60;
    if (argc < 3 || !options(argc, argv, 3, v6, timeout)) return runprobe::usageError("xs", "bad arguments");
    std::string secret = readSecret();
    Mtconx mc(0, 0, v6);
    mc.setup_listenSock();
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) return runprobe::usageError("xs", "cannot write the port file");
    fprintf(f, "%d\n", mc.port());
    fclose(f);
    rename(tmp.c_str(), argv[2]);
    int fd = accept(mc.listenSocket(), nullptr, nullptr);
    if (fd < 0) return 1;
    int rc = authenticate(fd, secret, timeout);
    close(fd);
    return rc;
}

int connectTo(int argc, char** argv) {
    bool v6 = false;
    int timeout = 60;
    int port = 0;
    if (argc < 4 || !runprobe::parseInt32(argv[3], &port) || port <= 0 || port > 65535 ||
        !options(argc, argv, 4, v6, timeout))
        return runprobe::usageError("xs", "bad arguments");
    std::string secret = readSecret();
    Mtconx mc(port, port, v6);
    int fd = -1;
    if (int e = mc.connect(fd, argv[2], 0)) {
        printf("connect=%d\n", e);
        return 1;
    }
    int rc = authenticate(fd, secret, timeout);
    close(fd);
    return rc;
}

int params() {
    XsParams p;
    int place = xsReadParams(stdin, p);
    if (place) {
        printf("place=%d\n", place);
        return 1;
    }
    printf("rev=%d flags=%x pid=%u index=%u buckets=%u bits=%u inode=%llx path=%d fs=%s snap=%s\n", p.revision,
           p.flags, p.masterPid, p.serveIndex, p.mBuckets, p.lBits, static_cast<unsigned long long>(p.rootInode),
           p.path.length(), p.fsName.c_str(), p.snapName.c_str());
    return 0;
}

int policy() {
    UInt64 when = 0;
    fcString text;
    int place = xsReadPolicy(stdin, when, text);
    if (place) {
        printf("place=%d\n", place);
        return 1;
    }
    printf("time=%llu length=%d\n", static_cast<unsigned long long>(when), text.length());
    return 0;
}

int run(int argc, char** argv) {
    if (argc < 2) return runprobe::usage("xs");
    if (strcmp(argv[1], "serve") == 0) return serve(argc, argv);
    if (strcmp(argv[1], "connect") == 0) return connectTo(argc, argv);
    if (strcmp(argv[1], "params") == 0 && argc == 2) return params();
    if (strcmp(argv[1], "policy") == 0 && argc == 2) return policy();
    return runprobe::usageError("xs", "unknown xs subcommand");
}

}  // namespace

RUNPROBE_CMD(xs, "xs", kUsage, run);
