// ctest-label: run
// Peer authentication: the text helpers, two of our own ends over loopback,
// and our end against xspeer, an independent implementation of the other
// end that can also break the exchange at every stage (wrong secret, another
// claimed address, a broken length field, an early close, a late or cut
// proof).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "classes/basic/runcodes.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/authproto.h"
#include "util/run/mtconx.h"
#include "util/run/runrandom.h"
#include "util/workfile.h"

// Tests the mutual proof of a shared secret, from its text pieces up to whole exchanges over
// loopback sockets. Challenge line, identity, proof and random secret are checked alone first.
// Then runEnd gives AuthState::authproto a socket and two record streams, with a second AuthState
// in a thread or the child process xspeer at the other end. The ends swap challenges and then
// proofs, and a failure is recognised by the code and rc in the captured error text. The failure
// records are global, so the tests that look at them reset them before and after.
extern char** environ;

namespace {

TEST(AuthText, Challenge) {
    fcString out;
    authMakeChallenge(fcString("AB12"), 3, fcString("10.0.0.1:7000"), out);
    EXPECT_STREQ("13!10.0.0.1:7000:3:4!AB12\n", out.c_str());
    authMakeChallenge(fcString(""), 1, fcString(""), out);
    EXPECT_STREQ("0!:1:0!\n", out.c_str()) << "an empty nonce still gives a well-formed line";
}

// The length before the '!' decides where the identity ends, not a colon, so 5!::1:9:1:0! yields
// ::1:9. The result tells the kind of error: -1 for no '!', -2 for a prefix that is not a plain
// number within int, -3 for a length past the end. The bound is exact: with abc after the '!', 3
// is accepted and 4 refused.
TEST(AuthText, ExtractIdentity) {
    struct Case {
        const char* why;
        const char* challenge;
        int rc;
        const char* identity;
    } cases[] = {
        {"a normal challenge", "9!127.0.0.1:5:2!AB\n", 0, "127.0.0.1"},
        {"an IPv6 address with colons", "5!::1:9:1:0!\n", 0, "::1:9"},
        {"a zero length", "0!:1:0!\n", 0, ""},
        {"a length up to the very end", "3!abc", 0, "abc"},
        {"no bang at all", "127.0.0.1:5\n", -1, nullptr},
        {"no number before the bang", "x!127.0.0.1\n", -2, nullptr},
        {"a negative length", "-3!abc\n", -2, nullptr},
        {"a sign before the number", "+3!abc\n", -2, nullptr},
        {"a length beyond the int range", "99999999999!abc\n", -2, nullptr},
        {"a length past the end of the line", "99!127.0.0.1\n", -3, nullptr},
        {"a length one past the end", "4!abc", -3, nullptr},
    };
    for (const Case& c : cases) {
        // The old text shows that a success replaces it, even by an empty identity; after a
        // failure it is not checked.
        fcString id("unchanged");
        EXPECT_EQ(c.rc, authExtractIdentity(fcString(c.challenge), id)) << c.why;
        if (c.identity) {
            EXPECT_STREQ(c.identity, id.c_str()) << c.why;
        }
    }
}

TEST(AuthText, ProofIsTheUpperCaseHmacOfBothChallengesInOrder) {
    fcString proof;
    authMakeProof(fcString("sekrit"), fcString("9!127.0.0.1:1:2!AB\n"), fcString("9!127.0.0.2:7:0!\n"), proof);
    // Computed independently (Python hmac/hashlib).
    EXPECT_STREQ("B2013D047F44AA51AEFD8F525CAA4AB52312F30C9C0F77D05096B769B246A723\n", proof.c_str());
    // The order of the challenges counts, so both ends have to join them the same way round or
    // their proofs would not match.
    fcString swapped;
    authMakeProof(fcString("sekrit"), fcString("9!127.0.0.2:7:0!\n"), fcString("9!127.0.0.1:1:2!AB\n"), swapped);
    EXPECT_NE(std::string(proof.c_str()), std::string(swapped.c_str()));
    fcString hex;
    // The length is passed because the bytes begin with a zero, where a C string would end.
    authHexify_append("\x00\x7f\xff", 3, hex);
    EXPECT_STREQ("007FFF", hex.c_str());
}

TEST(AuthText, RandomSecretsAreSixtyFourUpperCaseHexDigitsAndDiffer) {
    fcString a("old text"), b;
    ASSERT_EQ(0, authMakeRandomSecret(a));
    ASSERT_EQ(0, authMakeRandomSecret(b));
    ASSERT_EQ(64, a.length()) << "the old text is replaced";
    EXPECT_EQ(std::string::npos, std::string(a.c_str()).find_first_not_of("0123456789ABCDEF"));
    EXPECT_NE(std::string(a.c_str()), std::string(b.c_str()));
    unsigned char big[100000] = {};
    EXPECT_EQ(0, fillRandomBuffer(reinterpret_cast<char*>(big), sizeof big));
    // Random bytes hold about 100000 / 256, or 390, zeros, well below the limit. The buffer starts
    // as all zeros, so an unfilled tail of 1000 bytes would break it.
    int zeros = 0;
    for (unsigned char c : big) zeros += c == 0;
    EXPECT_LT(zeros, 1000) << "the whole buffer is filled";
    EXPECT_EQ(0, fillRandomBuffer(reinterpret_cast<char*>(big), 0));
}

// A connected loopback pair: the listener's accepted end and the client end.
struct LoopPair {
    int server = -1;
    int client = -1;
    // The listener has its port only once setup_listenSock has run, so connect comes after it. The
    // kernel completes the connection in the listen queue, which lets one thread connect first and
    // accept afterwards. The accepted pair stays usable when the listener is closed.
    LoopPair() {
        Mtconx mc(0, 0, false);
        mc.setup_listenSock();
        EXPECT_EQ(0, mc.connect(client, "127.0.0.1", 0));
        server = accept(mc.listenSocket(), nullptr, nullptr);
        close(mc.listenSocket());
    }
    ~LoopPair() {
        if (server >= 0) close(server);
        if (client >= 0) close(client);
    }
};

// One end of the exchange over fd, with record streams of its own.
struct End {
    WorkFile in, out;
    // One descriptor serves both streams, one for each direction.
    explicit End(int fd) {
        in.reopen(fd, "conn", "r", false);
        out.reopen(fd, "conn", "w", false);
    }
};

// The streams last for this one exchange; the callers close fd after it returns.
bool runEnd(AuthState& st, int fd) {
    End e(fd);
    return st.authproto(fd, e.in, e.out);
}

// Each end waits for lines from the other, so one of them needs a thread of its own; called in
// turn, the first would block. okB is read after the join, when the thread is done writing it.
TEST(Authproto, TwoEndsWithTheSameSecretProveEachOther) {
    AuthState a("same secret"), b("same secret");
    LoopPair p;
    bool okB = false;
    std::thread t([&] { okB = runEnd(b, p.server); });
    bool okA = runEnd(a, p.client);
    t.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(64, a.nonceText().length());
}

TEST(Authproto, OneByteOfSecretDifferentFailsBothEndsAtTheProof) {
    runcodes_reset_for_test();
    AuthState a("secret-A"), b("secret-B");
    LoopPair p;
    RunStreamCapture err(siderr);
    // Both results start as true, so a false has to come from authproto.
    bool okB = true;
    std::thread t([&] { okB = runEnd(b, p.server); });
    bool okA = runEnd(a, p.client);
    t.join();
    EXPECT_FALSE(okA);
    EXPECT_FALSE(okB);
    std::string text = err.text();
    // Both ends print to the same captured stream, so the second search starts just past the first
    // hit.
    size_t first = text.find("(code=75 rc=0)");
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_NE(std::string::npos, text.find("(code=75 rc=0)", first + 1)) << "both ends print the failure";
    EXPECT_NE(std::string::npos, text.find("[E] Authentication failed: 127.0.0.1:"));
    EXPECT_EQ(2u, impact_count(IMPACT_SERIOUS));
    EXPECT_EQ(std::string::npos, text.find("secret-")) << "the secret is never printed";
    runcodes_reset_for_test();
}

TEST(Authproto, AnEmptySecretAuthenticatesNothing) {
    runcodes_reset_for_test();
    AuthState a(""), b("");
    LoopPair p;
    RunStreamCapture err(siderr);
    // One end alone is enough: it gives up before it sends or reads, so nobody has to answer on
    // p.server.
    EXPECT_FALSE(runEnd(a, p.client));
    EXPECT_NE(std::string::npos, err.text().find("(code=1 rc=13)"));
    EXPECT_EQ(0, a.counter()) << "nothing was sent";
    runcodes_reset_for_test();
}

// --- against xspeer -------------------------------------------------------

std::string xspeerPath() {
    // The environment variable wins over the directory compiled in under the same name.
    const char* dir = getenv("ZELT_BIN_DIR");
    return std::string(dir ? dir : ZELT_BIN_DIR) + "/xspeer";
}

// xspeer as a child: the secret on its standard input, its output collected.
struct Xspeer {
    pid_t pid = -1;
    int outFd = -1;
    std::string output;

    // Gives the child one pipe as input and one as output. The result is false if a pipe or the
    // spawn fails; after a success finish() has to be called once, to collect the output and reap
    // the process.
    bool start(const std::string& secret, std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // Without this the child would hold a write end of its own input pipe and never see the
        // end of that input.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string path = xspeerPath();
        // argv points into path and args, which both outlive the posix_spawn call.
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        // A copy of the write end left open here would keep finish() waiting for an end of file
        // that never comes.
        close(out[1]);
        std::string line = secret + "\n";
        // The short line fits into the pipe's buffer, so this does not wait for the child to read.
        if (rc == 0) (void)!write(in[1], line.data(), line.size());
        close(in[1]);
        outFd = out[0];
        return rc == 0;
    }
    // Reads to the end of file before it waits, because a child blocked on a full pipe would never
    // exit. The result is the exit status, or 128 plus the signal number for a killed child.
    int finish() {
        char buf[4096];
        ssize_t n;
        while ((n = read(outFd, buf, sizeof buf)) > 0) output.append(buf, size_t(n));
        close(outFd);
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/authproto_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
};

int waitForPort(const std::string& file) {
    // A thousand tries 10 ms apart give the child about ten seconds. A file that is missing or
    // still empty yields no port and counts as not ready.
    for (int i = 0; i < 1000; i++) {
        std::ifstream f(file);
        int port = 0;
        if (f >> port && port > 0) return port;
        usleep(10000);
    }
    return -1;
}

// The peerOptions go between --listen and the auth command. A null failure or peerSays means that
// nothing is looked for on that side.
struct PeerCase {
    const char* why;
    const char* peerSecret;
    std::vector<std::string> peerOptions;
    int timeoutSecs;
    bool proved;
    const char* failure;  // the failure line's tail on our side
    const char* peerSays;
};

// The instances get no name function, so GoogleTest just numbers them; this text tells which case
// failed.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.why; }

class AuthVersusXspeer : public testing::TestWithParam<PeerCase> {};

// Our end connects (the helper's role); xspeer accepts as a master would.
TEST_P(AuthVersusXspeer, OurConnectingEnd) {
    const PeerCase& c = GetParam();
    runcodes_reset_for_test();
    TempDir dir;
    std::string portFile = dir.path + "/port";
    std::vector<std::string> args{"--listen", portFile};
    args.insert(args.end(), c.peerOptions.begin(), c.peerOptions.end());
    args.push_back("auth");
    Xspeer peer;
    ASSERT_TRUE(peer.start(c.peerSecret, args));
    int port = waitForPort(portFile);
    ASSERT_GT(port, 0);

    Mtconx mc(port, port, false);
    int fd = -1;
    ASSERT_EQ(0, mc.connect(fd, "127.0.0.1", 0));
    AuthState st("the run's secret");
    // The limit is 1 second in the late cases, where xspeer holds its line back for 3, so this end
    // gives up first.
    st.readTimeoutSecs = c.timeoutSecs;
    RunStreamCapture err(siderr);
    bool ok = runEnd(st, fd);
    // Closed before finish(), so that a peer still reading from us sees the end of the stream;
    // finish() waits for the child's output to end and could otherwise hang.
    close(fd);
    peer.finish();
    std::string text = err.text();
    EXPECT_EQ(c.proved, ok) << c.why << "\n" << text << peer.output;
    if (c.failure) {
        EXPECT_NE(std::string::npos, text.find(c.failure)) << c.why << ": " << text;
    }
    if (c.peerSays) {
        EXPECT_NE(std::string::npos, peer.output.find(c.peerSays)) << c.why << ": " << peer.output;
    }
    runcodes_reset_for_test();
}

// The code names the stage and rc the cause. Code 20 is a challenge that did not arrive, 25 one
// that was refused, 60 a proof that did not arrive and 75 a wrong one; rc is 42 after a close, 11
// after a time-out and 0 where the content itself was refused. A cut proof counts as a wrong one,
// unlike no proof at all. The right secret does not help a peer that claims another address: that
// ends at 25, before the proofs.
const PeerCase peerCases[] = {
    {"a good peer", "the run's secret", {}, 5, true, nullptr, "auth=ok"},
    {"one byte of the secret differs", "the run's secret!", {}, 5, false, "(code=75 rc=0)", "reason=wrong-proof"},
    {"the peer claims another address", "the run's secret", {"--claim", "10.9.8.7:4000"}, 5, false,
     "(code=25 rc=0)", nullptr},
    {"a length field beyond the line", "the run's secret", {"--challenge", "99!127.0.0.1:1:0!\\n"}, 5, false,
     "(code=25 rc=0)", nullptr},
    {"a challenge without a bang", "the run's secret", {"--challenge", "127.0.0.1:1:0\\n"}, 5, false,
     "(code=25 rc=0)", nullptr},
    {"a wrong proof", "the run's secret", {"--proof", "wrong"}, 5, false, "(code=75 rc=0)", nullptr},
    {"a cut proof", "the run's secret", {"--proof", "truncated"}, 5, false, "(code=75 rc=0)", nullptr},
    {"the peer closes instead of proving", "the run's secret", {"--proof", "none"}, 5, false, "(code=60 rc=42)",
     nullptr},
    {"a proof later than the read time-out", "the run's secret", {"--proof", "late:3"}, 1, false,
     "(code=60 rc=11)", nullptr},
    {"a challenge later than the read time-out", "the run's secret", {"--challenge-delay", "3"}, 1, false,
     "(code=20 rc=11)", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Stages, AuthVersusXspeer, testing::ValuesIn(peerCases));

TEST(Authproto, ACloseBeforeTheChallengeIsStage20With42) {
    // The peer reads our challenge and closes without sending its own.
    runcodes_reset_for_test();
    TempDir dir;
    std::string portFile = dir.path + "/port";
    Xspeer peer;
    ASSERT_TRUE(peer.start("s", {"--listen", portFile, "line", "close"}));
    int port = waitForPort(portFile);
    Mtconx mc(port, port, false);
    int fd = -1;
    ASSERT_EQ(0, mc.connect(fd, "127.0.0.1", 0));
    AuthState st("s");
    RunStreamCapture err(siderr);
    EXPECT_FALSE(runEnd(st, fd));
    close(fd);
    peer.finish();
    EXPECT_NE(std::string::npos, err.text().find("(code=20 rc=42)")) << err.text();
    EXPECT_EQ(42, get_warn_rc()) << "the stage's error is recorded as a warning";
    runcodes_reset_for_test();
}

// Our end accepts (the master's role); xspeer connects twice as one helper
// process would, so the second challenge it receives from us carries
// counter 2 and the same nonce.
TEST(Authproto, TheSecondAuthenticationCarriesCounterTwoAndTheSameNonce) {
    Mtconx mc(0, 0, false);
    mc.setup_listenSock();
    // The port is read after setup_listenSock, since the 0 given above names none.
    std::string where = "127.0.0.1:" + std::to_string(mc.port());
    // One AuthState serves both rounds: its nonce stays, and its counter goes up by one with each
    // exchange.
    AuthState st("shared");
    std::string outputs[2];
    for (int round = 0; round < 2; round++) {
        Xspeer peer;
        ASSERT_TRUE(peer.start("shared", {"--connect", where, "auth"}));
        // A connection that xspeer opens before this call waits in the listen queue.
        int fd = accept(mc.listenSocket(), nullptr, nullptr);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(runEnd(st, fd));
        close(fd);
        EXPECT_EQ(0, peer.finish());
        outputs[round] = peer.output;
        EXPECT_NE(std::string::npos, peer.output.find("auth=ok")) << peer.output;
    }
    close(mc.listenSocket());
    std::string nonce = st.nonceText().c_str();
    // xspeer prints the counter and nonce that it received, so its output shows what was really
    // sent in each round.
    EXPECT_NE(std::string::npos, outputs[0].find("counter=1 nonce=" + nonce)) << outputs[0];
    EXPECT_NE(std::string::npos, outputs[1].find("counter=2 nonce=" + nonce)) << outputs[1];
    EXPECT_EQ(2, st.counter());
}

}  // namespace
