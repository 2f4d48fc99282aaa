// Mtconx: listening socket over a port range, accept loop with one detached
// serving thread per connection, outgoing connections and the socket
// utilities both ends share. Threads start through xsig_pthread_create, so
// none of them receives the process-control signals.
#include "util/run/mtconx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/ipaddr.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"

namespace {

CodePlace& postListeningPlace() {
    static CodePlace cp("post_server_listening");
    return cp;
}
CodePlace& waitListeningPlace() {
    static CodePlace cp("wait_until_server_listening");
    return cp;
}
CodePlace& pendingPlace() {
    static CodePlace cp("Mtconx_pending");
    return cp;
}

int setCloexec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 ? errno : 0; }

// With lingering off, close returns at once and the kernel still delivers queued data in the
// background.
int lingerOff(int fd) {
    linger l{0, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0 ? errno : 0;
}

}  // namespace

Mtconx::Mtconx(int firstPort, int lastPort, bool useIPv6)
    : CondyThing("CT"),
      firstPort(firstPort),
      lastPort(lastPort),
      listening(false),
      pendingLock("MU"),
      listenSock(-1),
      useIPv6(useIPv6) {}

Mtconx::~Mtconx() = default;

// The callee owns fd: p_start_serv does not close it afterwards, so an override must close it on
// every path.
int Mtconx::serv(int fd, sockaddr_storage& peer) {
    (void)peer;
    ::close(fd);
    return 0;
}

// Never returns, which is why callers carry on after it without a check of their own. The error
// number becomes both the warning and the exit code, and must be passed in because the calls here
// may change errno.
void Mtconx::socketFailure(const char* call, const char* detail, int e) {
    fprintf(siderr, CATMSG(27, 326), call, detail, strerror(e));
    impact(robustProtocols ? IMPACT_HELPER_RECOVERABLE : IMPACT_HELPER_NONRECOVERABLE, 1);
    set_warn(e);
    xsig_exit(e);
}

// Binds the first free port of the range; the stored first port moves along.
int Mtconx::bindInRange() {
    // With a range of 5000 to 5002 and 5000 in use, firstPort becomes 5001 and is tried next. A
    // busy 5002 ends the search with EADDRINUSE, and an error other than that ends it at whatever
    // port it occurs.
    for (;;) {
        IpAddr any;
        any.setAny(useIPv6);
        sockaddr_storage ss;
        any.toSockaddr(firstPort, &ss);
        socklen_t len = useIPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (::bind(listenSock, reinterpret_cast<sockaddr*>(&ss), len) == 0) return 0;
        int e = errno;
        if (e != EADDRINUSE || firstPort >= lastPort) return e;
        firstPort++;
    }
}

int Mtconx::setup_listenSock() {
    for (;;) {
        errno = 0;
        listenSock = useIPv6 ? socket(AF_INET6, SOCK_STREAM, 0) : socket(AF_INET, SOCK_STREAM, IPPROTO_IP);
        if (listenSock < 0)
            socketFailure("socket", useIPv6 ? "AF_INET6,SOCK_STREAM,0" : "AF_INET,SOCK_STREAM,IPPROTO_IP",
                          errno);
        // A failure that leaves errno at 0 is no failure worth ending for.
        if (int e = setCloexec(listenSock)) socketFailure("fcntl", "F_SETFD,FD_CLOEXEC", e);
        int one = 1;
        // Has to be set before bind to have an effect there: it lets a restarted master take a
        // port whose old connections are still in TIME_WAIT.
        if (setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
            socketFailure("setsockopt", "SO_REUSEADDR", errno);
        if (int e = lingerOff(listenSock)) socketFailure("setsockopt", "SO_LINGER", e);
        if (int e = bindInRange()) socketFailure("bind", "", e);

        sockaddr_storage bound;
        socklen_t blen = sizeof bound;
        // When port 0 was bound, only the socket knows which port the kernel chose. Storing it in
        // firstPort makes port() and a connect with port 0 use the real number.
        if (getsockname(listenSock, reinterpret_cast<sockaddr*>(&bound), &blen) < 0)
            socketFailure("getsockname", "", errno);
        firstPort = bound.ss_family == AF_INET6
                        ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

        if (listen(listenSock, 128) == 0) return 0;
        int e = errno;
        if (e != EADDRINUSE) socketFailure("listen", "", e);
        // Another process took the port between bind and listen: start over.
        ::close(listenSock);
        listenSock = -1;
    }
}

void Mtconx::post_server_listening(ThreadThing& tt) {
    // The flag changes under the same lock the waiter tests it under, so the broadcast cannot fall
    // between its test and its wait and get lost.
    lock(postListeningPlace(), &tt);
    listening = true;
    broadcast(postListeningPlace(), &tt);
    unlock(postListeningPlace(), &tt);
}

bool Mtconx::wait_until_server_listening(ThreadThing& tt) {
    // The loop tests the flag again after each wake-up, since a condition wait may return without
    // a broadcast. A caller that comes after the post does not wait at all.
    lock(waitListeningPlace(), &tt);
    while (!listening) wait(waitListeningPlace(), &tt, "COND_WAIT");
    unlock(waitListeningPlace(), &tt);
    return true;
}

// Thread entry: it detaches itself because nobody joins it, and it needs no return value because
// the member acceptor never returns.
void* Mtconx::acceptor(void* self) {
    xsig_pthread_detach("Mtconx_acceptor");
    static_cast<Mtconx*>(self)->acceptor();
}

// Call setup_listenSock first, since the new thread accepts on listenSock straight away.
int Mtconx::spawn_acceptor() {
    pthread_t id;
    return xsig_pthread_create(&id, nullptr, &Mtconx::acceptor, this, "Mtconx_spawn_acceptor", 0);
}

void Mtconx::acceptor() {
    ThreadThing tt("acceptor");
    // Posted before the first accept. That is early enough, because the socket already listens and
    // the kernel queues clients until they are accepted.
    post_server_listening(tt);
    for (;;) {
        Pending p;
        memset(&p.peer, 0, sizeof p.peer);
        // accept overwrites len with the size of the peer's address, so it is set afresh on each
        // round.
        socklen_t len = sizeof p.peer;
        p.fd = ::accept(listenSock, reinterpret_cast<sockaddr*>(&p.peer), &len);
        if (p.fd < 0) {
            // A connection that went away before it was taken is no reason to
            // stop serving the others.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            socketFailure("accept", "", errno);
        }
        // An accepted socket does not inherit the close-on-exec flag from the listening one;
        // without it, programs the process starts would hold the connection open.
        setCloexec(p.fd);
        // The entry is queued before its thread is created, so a thread that runs at once already
        // finds it.
        pendingLock.lock(pendingPlace(), &tt);
        pending.push_back(p);
        pendingLock.unlock(pendingPlace(), &tt);
        pthread_t id;
        // The thread is given the object, not the connection: it takes the oldest entry, which
        // need not be the one pushed just before it was created. One entry per thread keeps the
        // numbers even.
        xsig_pthread_create(&id, nullptr, &Mtconx::p_start_serv, this, "Mtconx_acceptor", p.fd);
    }
}

void* Mtconx::p_start_serv(void* self) {
    xsig_pthread_detach("Mtconx_p_start_serv");
    Mtconx* mc = static_cast<Mtconx*>(self);
    ThreadThing tt("Mtconx_p_start_serv");
    mc->pendingLock.lock(pendingPlace(), &tt);
    // The test and the removal share one hold of the lock, so two threads cannot take the same
    // entry.
    bool empty = mc->pending.empty();
    Pending p{-1, {}};
    if (!empty) {
        p = mc->pending.front();
        mc->pending.pop_front();
    }
    // Released before serv, which may last as long as the connection; holding it would stop the
    // acceptor from queueing further ones.
    mc->pendingLock.unlock(pendingPlace(), &tt);
    // Without an entry there is no descriptor to serve, so the thread only reports this and ends.
    if (empty) {
        set_warn(22);
        fprintf(siderr, "%s", CATMSG(27, 327));
        impact(IMPACT_SERIOUS, 1);
        return nullptr;
    }
    mc->serv(p.fd, p.peer);
    return nullptr;
}

int Mtconx::connect(int& fd, const char* address, short port) {
    fd = -1;
    IpAddr addr;
    if (addr.parse(address, useIPv6 ? 1 : 0, nullptr) != 0) {
        errno = EINVAL;
        return EINVAL;
    }
    // The cast undoes the sign of a high port: 40000 arrives in a short as -25536 and becomes
    // 40000 again.
    int usePort = port == 0 ? firstPort : static_cast<unsigned short>(port);
    sockaddr_storage ss;
    addr.toSockaddr(usePort, &ss);
    // The family follows the parsed address, and both the socket and the address length must agree
    // with it.
    int family = ss.ss_family;
    socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int s = socket(family, SOCK_STREAM, 0);
    int e = 0;
    if (s < 0)
        e = errno;
    else if ((e = setCloexec(s)) == 0 && ::connect(s, reinterpret_cast<sockaddr*>(&ss), len) < 0)
        e = errno;
    if (e == 0) {
        fd = s;
        return 0;
    }
    if (s >= 0) {
        // An aborting close: nothing was sent that must still arrive.
        setsock_linger(s, -1);
        shutdown(s, SHUT_RDWR);
        ::close(s);
    }
    // The clean-up calls may have changed errno, so the error that made the connection fail is put
    // back.
    errno = e;
    return e;
}

bool Mtconx::net_loopback(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&ss);
        return ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK;
    }
    if (ss.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        static const unsigned char mappedLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        return memcmp(a.s6_addr, mappedLoop, 16) == 0;
    }
    return false;
}

int Mtconx::setsock_linger(int fd, int seconds) {
    linger l;
    // With 30, close may wait up to 30 seconds for unsent data. With -1 lingering is on with time
    // 0, so close drops unsent data and resets the connection.
    l.l_onoff = seconds != 0 ? 1 : 0;
    l.l_linger = seconds > 0 ? seconds : 0;
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0 ? errno : 0;
}

int Mtconx::setsock_nodelay(int fd, bool on) {
    // Switching the delay off sends small writes at once instead of holding them back to be merged
    // while earlier data is unacknowledged.
    int v = on ? 1 : 0;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) < 0 ? errno : 0;
}

int Mtconx::setsock_watch(int fd, Int64 seconds) {
    if (seconds <= 0) return 0;
    // Probes begin after a quarter of the bound and three unanswered ones
    // end the connection; the same bound holds for unacknowledged data.
    constexpr Int64 kMaxProbeSecs = 32767;  // TCP_KEEPIDLE and TCP_KEEPINTVL
    constexpr Int64 kMaxTimeoutMs = INT_MAX;  // TCP_USER_TIMEOUT
    // For 60 seconds the quarter is 15: probes start after 15 idle seconds and three more
    // intervals of 15 make up the 60. Below 4 the division gives 0, so 1 is used.
    Int64 quarter = seconds / 4 > 0 ? seconds / 4 : 1;
    int idle = static_cast<int>(quarter < kMaxProbeSecs ? quarter : kMaxProbeSecs);
    int on = 1, count = 3;
    // The product is formed in 64 bits and only below 2,147,483 seconds; from there on the limit
    // is INT_MAX milliseconds.
    unsigned timeoutMs =
        static_cast<unsigned>(seconds < kMaxTimeoutMs / 1000 ? seconds * 1000 : kMaxTimeoutMs);
    int first = 0;
    auto set = [&](int level, int name, const void* v, socklen_t len) {
        if (setsockopt(fd, level, name, v, len) < 0 && first == 0) first = errno ? errno : EINVAL;
    };
    set(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    set(IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    set(IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    set(IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
    return first;
}

int Mtconx::ntop(const sockaddr_storage& ss, fcString& out) {
    char text[INET6_ADDRSTRLEN + 1];
    const char* shown = nullptr;
    int port = 0;
    if (ss.ss_family == AF_INET) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&ss);
        shown = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        port = ntohs(in6->sin6_port);
        // A mapped address carries its IPv4 part in the last 4 of its 16 bytes, hence the offset
        // of 12.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            shown = inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof text);
        else
            shown = inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    } else {
        out = "ERROR(inet_ntop)";
        return 0;
    }
    // The port is appended even when the conversion failed, so the text keeps its "address:port"
    // shape.
    out = shown ? shown : "ERROR(inet_ntop)";
    out.appendf(":%d", port);
    return 0;
}

int Mtconx::ntonamep(const sockaddr_storage& ss, fcString& out) {
    // Only the two network families have a name; anything else is shown
    // the way ntop shows it.
    if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) {
        ntop(ss, out);
        return EAI_FAMILY;
    }
    char host[512];
    char serv[16];
    socklen_t len = ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // The port stays a number, and NI_NOFQDN shortens local hosts to their name without the
    // domain.
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                         NI_NOFQDN | NI_NUMERICSERV);
    if (rc != 0) {
        ntop(ss, out);
        return rc;
    }
    out = host;
    out += ":";
    out += serv;
    return 0;
}

SocketReadLimit::SocketReadLimit(int fd, int seconds) : fd(fd) {
    socklen_t len = sizeof saved;
    // The old time-out must be read before it is replaced; if that fails, no limit is set, because
    // it could not be undone.
    active = seconds > 0 && getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &saved, &len) == 0;
    if (!active) return;
    // The limit applies to each read call, not to a whole exchange: a peer that sends a byte in
    // time starts it anew. A read that runs out fails with EAGAIN.
    timeval tv{seconds, 0};
    active = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

SocketReadLimit::~SocketReadLimit() {
    // Runs on fd, so the object must end before the descriptor is closed; otherwise the old
    // time-out could land on another socket that was given the same number.
    if (active) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &saved, sizeof saved);
}
