// runprobe xs: the work service's connection layer, authentication and
// protocol lines from the command line, so that shell tests can put them
// against the fake peer xspeer. The secret is the first line of standard
// input, as a helper receives it.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tools/runprobe/probe.h"
#include "util/run/authproto.h"
#include "util/run/mtconx.h"
#include "util/run/xsproto.h"
#include "util/workfile.h"

namespace {

// Exposes the connection, authentication and parsing steps of the work service as subcommands.
// serve and connect each take a secret from standard input, obtain one connected socket through
// Mtconx and hand it to authenticate, whose result becomes the return code. params and policy
// parse standard input and print either the fields or the nonzero place the reader returned. bench
// plays both ends in one process with a fixed secret and reads no input.
const char* kUsage =
    "xs serve PORTFILE [--v6] [--timeout S]\n"
    "xs connect HOST PORT [--v6] [--timeout S]\n"
    "xs params\n"
    "xs bench N\n"
    "xs policy";

// Reads one line of at most 4095 characters and drops only its newline. End of input and an empty
// line both give an empty secret.
std::string readSecret() {
    char buf[4096];
    if (!fgets(buf, sizeof buf, stdin)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Leaves closing the descriptor to the caller. The return value is an exit code, so 0 means that
// the peer was accepted.
int authenticate(int fd, const std::string& secret, int timeout) {
    AuthState st(secret.c_str());
    st.readTimeoutSecs = timeout;
    WorkFile in, out;
    // Two buffered files share the one socket, one for each direction.
    in.reopen(fd, "xs", "r", false);
    out.reopen(fd, "xs", "w", false);
    bool ok = st.authproto(fd, in, out);
    printf("auth=%s\n", ok ? "ok" : "fail");
    return ok ? 0 : 1;
}

// Changes v6 and timeout only when their option appears, so the caller's defaults stand otherwise.
// An unknown word, or --timeout without a valid number after it, gives false.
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
    // The listener must exist before the port number is published, so a peer that finds the file
    // can connect at once.
    mc.setup_listenSock();
    // Written under another name and then renamed, so a script waiting for the port file never
    // sees it empty or half written.
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) return runprobe::usageError("xs", "cannot write the port file");
    fprintf(f, "%d\n", mc.port());
    fclose(f);
    rename(tmp.c_str(), argv[2]);
    // Exactly one connection is served, then the command ends.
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
    // argc is tested before argv[3] is read. Port 0 is refused, since a peer needs a definite port
    // to reach.
    if (argc < 4 || !runprobe::parseInt32(argv[3], &port) || port <= 0 || port > 65535 ||
        !options(argc, argv, 4, v6, timeout))
        return runprobe::usageError("xs", "bad arguments");
    std::string secret = readSecret();
    Mtconx mc(port, port, v6);
    int fd = -1;
    // The socket comes back through fd, and the return value is 0 or an error code.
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
    // The path is shown by its length, while the file system and snapshot names are shown as text.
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
    // Prints the length instead of the policy text, so the output stays one line even for a policy
    // of many lines.
    printf("time=%llu length=%d\n", static_cast<unsigned long long>(when), text.length());
    return 0;
}

// Benchmark of the set-up of N helpers: N threads connect to one listener at
// once and both ends authenticate, the serving side on the acceptor's
// threads. Prints the wall time; never compared with anything.
class BenchServer : public Mtconx {
public:
    // This secret must equal the one bench gives its helpers, or no connection would authenticate.
    BenchServer() : Mtconx(0, 0, false), state("bench secret") {}
    int serv(int fd, sockaddr_storage& peer) override {
        (void)peer;
        WorkFile in, out;
        in.reopen(fd, "bench", "r", false);
        out.reopen(fd, "bench", "w", false);
        // Counts proven peers only. Connections are served on several threads that share state and
        // served, hence the atomic counter.
        if (state.authproto(fd, in, out)) served++;
        close(fd);
        return 0;
    }
    AuthState state;
    std::atomic<int> served{0};
};

// The monotonic clock is not moved by changes to the system time. 2 s and 500000 ns give 2000.5.
double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int bench(int argc, char** argv) {
    int n = 0;
    if (argc != 3 || !runprobe::parseInt32(argv[2], &n) || n <= 0 || n > 1000)
        return runprobe::usageError("xs", "bench needs a helper count of 1 to 1000");
    static BenchServer* server = new BenchServer;  // its acceptor runs until the end
    server->setup_listenSock();
    server->spawn_acceptor();
    ThreadThing tt("bench");
    server->wait_until_server_listening(tt);
    AuthState helpers("bench secret");
    std::atomic<int> proved{0};
    double start = nowMs();
    std::vector<std::thread> threads;
    // Captures by reference are valid because every thread is joined before these locals go away;
    // the socket and files are separate for each thread.
    for (int i = 0; i < n; i++)
        threads.emplace_back([&] {
            int fd = -1;
            // A failed connect adds nothing to proved, so the final comparison with n reports it.
            if (server->connect(fd, "127.0.0.1", 0) != 0) return;
            WorkFile in, out;
            in.reopen(fd, "helper", "r", false);
            out.reopen(fd, "helper", "w", false);
            if (helpers.authproto(fd, in, out)) proved++;
            close(fd);
        });
    for (auto& t : threads) t.join();
    // Taken before the wait for the serving side, so ms covers the helpers' ends only. That wait
    // stops after 30 seconds, counted from the start.
    double helperMs = nowMs() - start;
    while (server->served.load() < proved.load() && nowMs() - start < 30000) usleep(1000);
    printf("helpers=%d proved=%d served=%d ms=%.1f\n", n, proved.load(), server->served.load(), helperMs);
    // Success needs all n connections proven at both ends.
    return proved.load() == n && server->served.load() == n ? 0 : 1;
}

int run(int argc, char** argv) {
    if (argc < 2) return runprobe::usage("xs");
    if (strcmp(argv[1], "serve") == 0) return serve(argc, argv);
    if (strcmp(argv[1], "connect") == 0) return connectTo(argc, argv);
    // params and policy accept no further arguments; with any, they end at the unknown subcommand
    // message. The other three check their own.
    if (strcmp(argv[1], "params") == 0 && argc == 2) return params();
    if (strcmp(argv[1], "policy") == 0 && argc == 2) return policy();
    if (strcmp(argv[1], "bench") == 0) return bench(argc, argv);
    return runprobe::usageError("xs", "unknown xs subcommand");
}

}  // namespace

RUNPROBE_CMD(xs, "xs", kUsage, run);
