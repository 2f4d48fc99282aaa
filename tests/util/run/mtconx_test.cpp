// ctest-label: run
// Connection layer: binding inside a port range (system-chosen, skipping
// taken ports, all taken), one serving thread per accepted connection,
// outgoing connections and the address texts and socket options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/mtconx.h"

namespace {

sockaddr_storage v4(const char* addr, int port) {
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, addr, &in->sin_addr);
    return ss;
}

sockaddr_storage v6(const char* addr, int port) {
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    inet_pton(AF_INET6, addr, &in6->sin6_addr);
    return ss;
}

// Tells which port the kernel chose after a bind to port 0. The port field lies at the same offset
// in sockaddr_in and sockaddr_in6, so the cast serves both families.
int boundPort(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// A listening socket on the wildcard address and port, or -1.
int occupy(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss = v4("0.0.0.0", port);
    // A failed socket() ends here as well, because bind() on -1 fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in)) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Three consecutive ports of which the test holds all, released on request.
struct PortRun {
    // First port of the run; it means something only after take() has returned true.
    int base = 0;
    // -1 marks a port that is not held, so free() and release() can be called repeatedly.
    int fds[3] = {-1, -1, -1};
    // Lets the kernel name a free port, gives it back, then tries to hold it and the two above it:
    // 41000 leads to 41000, 41001 and 41002. Another process may own or grab one of them, in which
    // case everything is released and a new start is tried, up to 50 times.
    bool take() {
        for (int attempt = 0; attempt < 50; attempt++) {
            int probe = occupy(0);
            if (probe < 0) return false;
            base = boundPort(probe);
            close(probe);
            // Keeps base + 2 well below the highest port, 65535.
            if (base > 65000) continue;
            bool all = true;
            for (int i = 0; i < 3; i++) {
                fds[i] = occupy(base + i);
                // The loop goes on after a failure; the failed slot holds -1, which release()
                // skips.
                all = all && fds[i] >= 0;
            }
            if (all) return true;
            release();
        }
        return false;
    }
    void free(int i) {
        if (fds[i] >= 0) close(fds[i]);
        // Without this the destructor would close the number again, and by then it could belong to
        // another socket.
        fds[i] = -1;
    }
    void release() {
        for (int i = 0; i < 3; i++) free(i);
    }
    ~PortRun() { release(); }
};

TEST(Mtconx, RangeZeroTakesThePortTheSystemChooses) {
    Mtconx mc(0, 0, false);
    ASSERT_EQ(0, mc.setup_listenSock());
    EXPECT_GT(mc.port(), 0);
    EXPECT_EQ(mc.port(), boundPort(mc.listenSocket()));
    // Close-on-exec keeps a program started by this process from inheriting the listening socket
    // and holding the port.
    EXPECT_EQ(FD_CLOEXEC, fcntl(mc.listenSocket(), F_GETFD) & FD_CLOEXEC);
    close(mc.listenSocket());
}

TEST(Mtconx, TakenPortsOfTheRangeAreSkipped) {
    PortRun run;
    ASSERT_TRUE(run.take());
    // With base 41000, ports 41000 and 41001 stay taken, so 41002 is the one port of the range
    // that can be bound.
    run.free(2);
    Mtconx mc(run.base, run.base + 2, false);
    ASSERT_EQ(0, mc.setup_listenSock());
    EXPECT_EQ(run.base + 2, mc.port());
    close(mc.listenSocket());
}

TEST(MtconxDeathTest, AWholeRangeTakenEndsWithTheBindMessageAndEADDRINUSE) {
    // This style starts the test binary anew for the dying child instead of only forking. The
    // child runs the test from its beginning and so takes a port run of its own while the parent
    // still holds another.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PortRun run;
    ASSERT_TRUE(run.take());
    Mtconx mc(run.base, run.base + 2, false);
    EXPECT_EXIT(mc.setup_listenSock(), testing::ExitedWithCode(EADDRINUSE),
                "Error on socket bind\\(\\): Address already in use");
}

// Records each connection it serves (the byte the client sent first), and
// holds every serving thread until three are inside serv() at once: only
// three threads, one per connection, get there.
class RecordingServer : public Mtconx {
public:
    RecordingServer() : Mtconx(0, 0, false) {}
    // Reads and closes before taking the lock, so a slow client holds up no other thread. The wait
    // releases mu, which lets the next thread in. If one thread served all connections in turn,
    // the first call would wait its 20 seconds alone and set timedOut.
    int serv(int fd, sockaddr_storage& peer) override {
        (void)peer;
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        close(fd);
        std::unique_lock<std::mutex> g(mu);
        if (n == 1) seen.push_back(c);
        inside++;
        allInside.notify_all();
        if (!allInside.wait_for(g, std::chrono::seconds(20), [this] { return inside >= 3; })) timedOut = true;
        return 0;
    }
    // Guards seen, inside and timedOut, which the serving threads write and the test reads.
    std::mutex mu;
    std::condition_variable allInside;
    std::vector<char> seen;
    // Counts arrivals and is never lowered, so the wait condition stays true for threads that wake
    // late.
    int inside = 0;
    bool timedOut = false;
};

TEST(Mtconx, EachQuickConnectionIsServedOnceOnAThreadOfItsOwn) {
    // The acceptor never ends: the server lives as long as the process.
    static RecordingServer* server = new RecordingServer;
    ASSERT_EQ(0, server->setup_listenSock());
    server->spawn_acceptor();
    ThreadThing tt("test");
    // The acceptor runs on another thread, so the clients wait until it reports that it is
    // listening.
    ASSERT_TRUE(server->wait_until_server_listening(tt));

    std::vector<int> clients;
    // Different letters make a lost connection or one served twice visible in the collected bytes.
    for (char c : {'a', 'b', 'c'}) {
        int fd = -1;
        ASSERT_EQ(0, server->connect(fd, "127.0.0.1", 0)) << "port 0 means the listening port";
        ASSERT_EQ(1, write(fd, &c, 1));
        clients.push_back(fd);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t served = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> g(server->mu);
            served = server->seen.size();
        }
        if (served >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Leaves time for a surplus fourth call of serv() to show up before the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(server->mu);
    // The threads finish in no fixed order, so order is ignored, while duplicates still count.
    std::multiset<char> got(server->seen.begin(), server->seen.end());
    EXPECT_EQ((std::multiset<char>{'a', 'b', 'c'}), got);
    EXPECT_EQ(3, server->inside);
    EXPECT_FALSE(server->timedOut) << "the connections were not served on three threads at once";
    for (int fd : clients) close(fd);
}

TEST(Mtconx, AnEmptyPendingQueueIsReportedAndNothingServed) {
    runcodes_reset_for_test();
    Mtconx mc(0, 0, false);
    RunStreamCapture err(siderr);
    // The serving thread detaches itself; its end is seen through a flag.
    static std::atomic<bool> done;
    // Static storage lets the local struct's function reach the flag; the reset is for a repeated
    // run in the same process.
    done = false;
    struct Runner {
        static void* body(void* self) {
            Mtconx::p_start_serv(self);
            done = true;
            return nullptr;
        }
    };
    pthread_t id;
    ASSERT_EQ(0, pthread_create(&id, nullptr, &Runner::body, &mc));
    // Waits at least 10 seconds before giving up, 2000 rounds of 5 ms.
    for (int i = 0; i < 2000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done);
    EXPECT_EQ(1u, impact_count(IMPACT_SERIOUS));
    EXPECT_EQ(22, get_warn_rc());
    EXPECT_NE(std::string::npos, err.text().find("p_accepts should not be empty"));
    runcodes_reset_for_test();
}

TEST(Mtconx, ConnectToAnAddressThatDoesNotParseMakesNoSocket) {
    Mtconx mc(0, 0, false);
    for (const char* bad : {"", "not an address!", "999.1.2.3.4"}) {
        // open() returns the lowest free descriptor number, so the same number before and after
        // connect() shows that nothing stayed open.
        int before = open("/dev/null", O_RDONLY);
        close(before);
        // An arbitrary value other than -1, so the check below proves that connect() overwrote it.
        int fd = 7;
        EXPECT_EQ(EINVAL, mc.connect(fd, bad, 1)) << bad;
        EXPECT_EQ(-1, fd);
        int after = open("/dev/null", O_RDONLY);
        close(after);
        EXPECT_EQ(before, after) << "a socket was left open for '" << bad << "'";
    }
}

TEST(Mtconx, ARefusedConnectionLeavesNoSocket) {
    int probe = occupy(0);
    int port = boundPort(probe);
    close(probe);  // nothing listens there now
    // The range holds just the freed port, and setup_listenSock() is not called, so the connection
    // has no listener to meet.
    Mtconx mc(port, port, false);
    int before = open("/dev/null", O_RDONLY);
    close(before);
    int fd = 7;
    EXPECT_EQ(ECONNREFUSED, mc.connect(fd, "127.0.0.1", 0));
    EXPECT_EQ(-1, fd);
    int after = open("/dev/null", O_RDONLY);
    close(after);
    EXPECT_EQ(before, after);
}

TEST(Mtconx, NetLoopback) {
    sockaddr_storage unixAddr;
    memset(&unixAddr, 0, sizeof unixAddr);
    unixAddr.ss_family = AF_UNIX;
    struct Case {
        const char* why;
        sockaddr_storage ss;
        bool loopback;
    } cases[] = {
        {"IPv4 loopback", v4("127.0.0.1", 1), true},
        {"IPv6 loopback", v6("::1", 1), true},
        {"IPv4-mapped loopback", v6("::ffff:127.0.0.1", 1), true},
        {"another address of 127/8", v4("127.0.0.2", 1), false},
        {"mapped 127.0.0.2", v6("::ffff:127.0.0.2", 1), false},
        {"another IPv6 address", v6("::2", 1), false},
        {"a routable IPv4 address", v4("10.0.0.1", 1), false},
        {"another family", unixAddr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.loopback, Mtconx::net_loopback(c.ss)) << c.why;
}

TEST(Mtconx, NtopText) {
    sockaddr_storage unixAddr;
    memset(&unixAddr, 0, sizeof unixAddr);
    unixAddr.ss_family = AF_UNIX;
    struct Case {
        const char* why;
        sockaddr_storage ss;
        const char* text;
    } cases[] = {
        {"IPv4", v4("192.168.1.5", 22), "192.168.1.5:22"},
        {"IPv4-mapped shown as IPv4", v6("::ffff:10.1.2.3", 40000), "10.1.2.3:40000"},
        {"IPv6", v6("fe80::1", 5), "fe80::1:5"},
        {"IPv6 loopback", v6("::1", 65535), "::1:65535"},
        {"another family", unixAddr, "ERROR(inet_ntop)"},
    };
    for (const Case& c : cases) {
        fcString out;
        // An unsupported family still returns 0 here and is recognised by the text alone, whereas
        // ntonamep() below returns nonzero for it. IPv6 addresses get no brackets: fe80::1 with
        // port 5 reads fe80::1:5.
        EXPECT_EQ(0, Mtconx::ntop(c.ss, out));
        EXPECT_STREQ(c.text, out.c_str()) << c.why;
    }
}

TEST(Mtconx, NtonamepGivesNameAndPortOrFallsBack) {
    fcString out;
    EXPECT_EQ(0, Mtconx::ntonamep(v4("127.0.0.1", 8080), out));
    std::string text = out.c_str();
    // The name depends on the machine's resolver, so only the five characters of ":8080" are
    // compared, plus the fact that something precedes them.
    ASSERT_GT(text.size(), 5u);
    EXPECT_EQ(":8080", text.substr(text.size() - 5));

    sockaddr_storage unixAddr;
    memset(&unixAddr, 0, sizeof unixAddr);
    unixAddr.ss_family = AF_UNIX;
    EXPECT_NE(0, Mtconx::ntonamep(unixAddr, out));
    EXPECT_STREQ("ERROR(inet_ntop)", out.c_str());
}

TEST(Mtconx, LingerAndNoDelay) {
    struct Case {
        int seconds;
        int onoff;
        int time;
    } cases[] = {{600, 1, 600}, {0, 0, 0}, {-1, 1, 0}};
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    for (const Case& c : cases) {
        ASSERT_EQ(0, Mtconx::setsock_linger(fd, c.seconds));
        linger l;
        socklen_t len = sizeof l;
        getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
        EXPECT_EQ(c.onoff, l.l_onoff) << c.seconds;
        if (c.onoff) {
            EXPECT_EQ(c.time, l.l_linger) << c.seconds;
        }
    }
    for (bool on : {true, false}) {
        ASSERT_EQ(0, Mtconx::setsock_nodelay(fd, on));
        // Starting at -1 makes the "off" case fail if getsockopt() writes nothing.
        int v = -1;
        socklen_t len = sizeof v;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
        EXPECT_EQ(on, v != 0);
    }
    close(fd);
    // The error number itself is returned, here for a descriptor that has just been closed.
    EXPECT_EQ(EBADF, Mtconx::setsock_nodelay(fd, true));
}

// Creating an IPv6 socket can succeed on a machine without an IPv6 loopback address, so only the
// bind to ::1 settles it.
bool hasIPv6() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_storage ss = v6("::1", 0);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in6)) == 0;
    close(fd);
    return ok;
}

// An IPv6 listener takes IPv4 peers as IPv4-mapped addresses; the texts and
// the loopback test show them as the IPv4 peers they are.
TEST(Mtconx, AnIPv6ListenerSeesIPv4PeersInTheirIPv4Form) {
    if (!hasIPv6()) GTEST_SKIP() << "no IPv6 on this machine";
    Mtconx mc(0, 0, true);
    ASSERT_EQ(0, mc.setup_listenSock());
    struct Case {
        const char* address;
        const char* shown;
    } cases[] = {{"127.0.0.1", "127.0.0.1:"}, {"::1", "::1:"}};
    for (const Case& c : cases) {
        int client = -1;
        // The kernel completes the connection from the listen queue, so one thread can connect
        // first and accept afterwards.
        ASSERT_EQ(0, mc.connect(client, c.address, 0)) << c.address;
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        int fd = accept(mc.listenSocket(), reinterpret_cast<sockaddr*>(&peer), &len);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(AF_INET6, peer.ss_family);
        EXPECT_TRUE(Mtconx::net_loopback(peer)) << c.address;
        fcString text;
        Mtconx::ntop(peer, text);
        // Only the start is compared, because the client's own port is chosen by the kernel.
        EXPECT_EQ(0, strncmp(c.shown, text.c_str(), strlen(c.shown))) << text.c_str();
        close(fd);
        close(client);
    }
    close(mc.listenSocket());
}

TEST(Mtconx, AReadLimitEndsASilentReadAndIsTakenBackAfterwards) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    // A time-out of 7 seconds that differs from the limit, so its return can be recognised.
    timeval before{7, 0};
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &before, sizeof before);
    {
        SocketReadLimit limit(pair[0], 1);
        char c;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, read(pair[0], &c, 1));
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
        // Five seconds lies between the limit of 1 and the old time-out of 7, so passing shows
        // that the limit ended the read. Nothing is ever written to the other end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    timeval after{0, 0};
    socklen_t len = sizeof after;
    getsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &after, &len);
    EXPECT_EQ(7, after.tv_sec) << "the previous time-out is back";
    {
        SocketReadLimit none(pair[0], 0);
        getsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &after, &len);
        EXPECT_EQ(7, after.tv_sec) << "a limit of 0 changes nothing";
    }
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
