// fuzz-libs: wqengine wqrun vorq zrt
// What a peer sends the work service on a new connection, and what the
// master sends a helper's message connection:
// - XService::serv over one end of a local socket pair (the other end holds
//   the input, shut for writing, so no read waits): the greeting line, then
//   the exchange before authentication. Behind a message greeting the
//   harness answers the challenge as a peer that knows the secret, so the
//   rest of the input reaches the relay of the helpers' console lines;
// - XService::diag_rdr reading the input as the master's diagnostic lines,
//   with the signal call and the debug-bits applier replaced.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/authproto.h"
#include "util/run/runsignals.h"
#include "util/run/xservice.h"
#include "util/run/xsproto.h"
#include "util/workfile.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

const char kSecret[] = "fuzz secret";
// A local socket's address text, on both ends.
const char kLocal[] = "ERROR(inet_ntop)";

int noKill(pid_t, int) { return 0; }
void noBits(const char* word) { (void)strlen(word); }

// The service, made once, with its exchange state made and its nonce drawn
// (one refused exchange), so that the harness knows the challenge it sends.
XService& service() {
    static XService* s = [] {
        XService* x = new XService();
        x->secret = kSecret;
        x->peerReadTimeoutSecs = 1;
        x->auth = std::make_unique<AuthState>(kSecret, &x->lock);
        x->auth->readTimeoutSecs = 1;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            fuzzinput::writeAll(fds[1], "x\n", 2);
            shutdown(fds[1], SHUT_WR);
            WorkFile in, out;
            in.reopen(fds[0], "warm-up", "r", false);
            out.reopen(fds[0], "warm-up", "w", false);
            x->auth->authproto(fds[0], in, out);
            close(fds[0]);
            close(fds[1]);
        }
        return x;
    }();
    return *s;
}

void serveOne(const uint8_t* data, size_t size) {
    XService& xs = service();
    const char* text = reinterpret_cast<const char*>(data);
    const void* nl = memchr(text, '\n', size);
    size_t first = nl ? size_t(static_cast<const char*>(nl) - text) + 1 : size;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    fuzzinput::writeAll(fds[1], text, first);
    std::string greeting(text, first);
    int revision = 0;
    XsGreeting kind = xsParseGreeting(greeting.c_str(), greeting.size(), revision);
    if (kind == XS_GREET_MSG && xsGreetingAccepted(kind, revision)) {
        // The challenge the service will send, and the proof it expects.
        fcString own, peer, proof;
        authMakeChallenge(xs.auth->nonceText(), xs.auth->counter() + 1, fcString(kLocal), own);
        authMakeChallenge(fcString("N"), 1, fcString(kLocal), peer);
        authMakeProof(fcString(kSecret), own, peer, proof);
        fuzzinput::writeAll(fds[1], peer.c_str(), size_t(peer.length()));
        fuzzinput::writeAll(fds[1], proof.c_str(), size_t(proof.length()));
    }
    fuzzinput::writeAll(fds[1], text + first, size - first);
    shutdown(fds[1], SHUT_WR);
    // A helper on this node comes over the loopback.
    sockaddr_storage from;
    memset(&from, 0, sizeof from);
    sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&from);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(4000);
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    xs.serv(fds[0], from);  // closes its end
    close(fds[1]);
    // The liveness table keeps a slot per connection served: empty it.
    for (XService::Alive* a : xs.aliveTable) delete a;
    xs.aliveTable.clear();
}

void diagnosticLines(const uint8_t* data, size_t size) {
    int fd = fuzzinput::pipeHolding(data, size);
    if (fd < 0) return;
    XService& xs = service();
    WorkFile reader;
    reader.reopen(fd, "master", "r", false);
    xs.msgReader = &reader;
    xs.diag_rdr();
    xs.msgReader = nullptr;
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Socket and pipe buffers take the whole input: the writer never waits.
    if (size > 16384) return 0;
    static bool quiet = [] {
        FILE* devnull = fopen("/dev/null", "w");
        siderr = devnull;
        sidout = devnull;
        sidbug = devnull;
        diagKill = noKill;
        runApplyDebugBits = noBits;
        return true;
    }();
    (void)quiet;
    serveOne(data, size);
    diagnosticLines(data, size);
    runcodes_reset_for_test();
    return 0;
}
