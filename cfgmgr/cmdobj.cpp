// The command protocol's connection half: segment, port range, listening
// socket, begin message, the wait for the daemon's connection and the message
// loop. The listening socket is bound to the loopback address: the daemon
// that read our begin message runs on this node, and no other host may take
// the command over. The request handlers live in cmdrequests.cpp.
#include "cfgmgr/bigendarglist.h"
#include "cfgmgr/cmdobj.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "cfgmgr/cmdpipes.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/cxiStd.h"
#include "classes/basic/vorqerrno.h"
#include "tasking/commSMsg.h"
#include "tasking/mastslav.h"

namespace {

// Both waits are variables rather than constants because cmdTestSetWaits changes them. pollMillis
// is the length of one poll period, portPauseSeconds the sleep between two passes over the port
// range.
int pollMillis = 30000;
int portPauseSeconds = 5;
const char* randomSource = "/dev/urandom";

constexpr int kMaxTimeouts = 10;       // an 11th time-out gives up
constexpr int kMaxPortPasses = 12;
// These are internal Errno values, which need not match the platform's errno. They go through
// VORQToSystemErrnoFull before strerror, perror or a comparison with names such as EAGAIN.
constexpr Errno kEADDRINUSE = 67;
constexpr Errno kECONNABORTED = 72;
constexpr Errno kECONNRESET = 73;
constexpr Errno kENOBUFS = 74;
constexpr Errno kETIMEDOUT = 78;
constexpr Errno kEBADMSG = 120;
constexpr Errno kEDITOR_NOT_FULL = 710;

// The text must go on starting with "/usr/qrv/zelt": getCmdPortRangeConfig skips that many
// characters and puts the directory back in front.
const char kPortRangeCommand[] = "/usr/qrv/zelt/bin/qzcommon run showCfgValue wqcCmdPortRange";

// Copies with memcpy, so the offset need not be aligned for T. The segment must be mapped, as
// SharedSegmentBase is not tested here.
template <typename T>
T segField(size_t off) {
    T v;
    memcpy(&v, SharedSegmentBase + off, sizeof v);
    return v;
}

const char* sysText(Errno internal) { return strerror(VORQToSystemErrnoFull(internal)); }

void printFailedToConnect(Errno rc) { fprintf(stderr, CATMSG(1, 258), sysText(rc)); }

// Reads the flags first and changes O_NONBLOCK alone, so other status flags of the descriptor
// survive.
Errno setBlocking(int fd, bool blocking) {
    int flags = 0;
    Errno rc = cxiFcntlGetfl(fd, &flags);
    if (rc != 0) return rc;
    return cxiFcntlSetfl(fd, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The port range text as the configuration gives it: true with the
// range, false after message 418.
bool parsePortRange(const char* text, UInt16* low, UInt16* high) {
    unsigned lo = 0, hi = 0;
    // n is 2 for "5000-5010", 1 for "5000", 0 for "abc" and negative for an empty text, which is
    // why the empty case is taken out before n is tested.
    int n = sscanf(text, "%u-%u", &lo, &hi);
    char shown[64];
    // An empty setting means no restriction. Low 0 makes socketSetUp bind to port 0, so the system
    // picks a free port.
    if (text[0] == '\0') {
        *low = 0;
        *high = 65535;
        return true;
    }
    if (n < 1) {
        fprintf(stderr, CATMSG(1, 418), text);
        return false;
    }
    if (n == 1) {
        // A lone number is the lower end: "5000" gives 5000 to 65535. "0" is accepted too and
        // again leaves the choice to the system.
        if (lo <= 65535) {
            *low = UInt16(lo);
            *high = 65535;
            return true;
        }
        snprintf(shown, sizeof shown, "%d", int(lo));
    } else {
        // With two numbers a zero is refused, since low 0 would switch the range off: "0-100" and
        // "5010-5000" both end in message 418.
        if (lo != 0 && hi != 0 && lo <= hi && hi <= 65535) {
            *low = UInt16(lo);
            *high = UInt16(hi);
            return true;
        }
        snprintf(shown, sizeof shown, "%d-%d", int(lo), int(hi));
    }
    fprintf(stderr, CATMSG(1, 418), shown);
    return false;
}

}  // namespace

// A value out of range restores the default. A pause of 0 is accepted and removes the sleep, while
// a poll time of 0 counts as out of range.
void cmdTestSetWaits(int pollMs, int portPauseSec) {
    pollMillis = pollMs > 0 ? pollMs : 30000;
    portPauseSeconds = portPauseSec >= 0 ? portPauseSec : 5;
}

// The pointer is kept, not the text, so the string must stay valid as long as fillRandomBuffer may
// be called.
void cmdTestSetRandomSource(const char* path) { randomSource = path ? path : "/dev/urandom"; }

int VORQToSystemErrno(Errno rc) { return rc == 0 ? 0 : VORQToSystemErrnoFull(rc); }

// -1 marks a socket as not open, which closeDupedSockets relies on. The incarnation starts with
// the same value begin_command stores when no segment is mapped.
CommandObj::CommandObj()
    : conSock(-1), listenSock(-1), cookie(0), daemonIncarnation(0xFFFFFFFF), commandActive(0),
      cmdPort(0), portLow(0), portHigh(0) {}

// Returns only with the segment mapped and a pid that is not negative; otherwise it ends the
// process with status 50. The caller has to unmap the segment afterwards.
void CommandObj::init_seg() {
    Errno rc = MapSharedSeg();
    if (rc == 0) {
        Int32 pid = segField<Int32>(ShSeg::kPidOff);
        cmdPrintf("init_seg: pid %d\n", pid);
        if (pid >= 0) return;
        UnMapSharedSeg();
        cmdPrintf("init_seg: [1] pid < 0,  UnMapSharedSeg, rc %d\n", rc);
    }
    cmdPrintf("init_seg: [2] exit, rc %d\n", rc);
    fprintf(stderr, CATMSG(1, 258), strerror(ESRCH));
    exit(50);
}

// The variant for callers that must survive a failure: it returns the internal form of ESRCH,
// whatever code the mapping gave. The pid is logged but not judged, so success says only that the
// segment is mapped.
Errno CommandObj::init_seg_e() {
    Errno rc = MapSharedSeg();
    if (rc == 0) {
        cmdPrintf("init_seg_e: pid %d\n", segField<Int32>(ShSeg::kPidOff));
        return 0;
    }
    cmdPrintf("init_seg_e: [2] exit, rc %d\n", rc);
    fprintf(stderr, CATMSG(1, 258), strerror(ESRCH));
    return VORQErrnoFull(ESRCH);
}

void CommandObj::unMapSharedSeg(int) { UnMapSharedSeg(); }

bool CommandObj::is_qz_command(const char* const* argv) {
    if (!argv || !argv[0]) return false;
    // Only the part after the last slash counts: "/usr/bin/qzlist" is tested as "qzlist" and
    // passes, "/opt/qz/list" is tested as "list" and does not.
    const char* slash = strrchr(argv[0], '/');
    const char* name = slash ? slash + 1 : argv[0];
    return strncmp(name, "qz", 2) == 0;
}

Errno CommandObj::fillRandomBuffer(char* buf, size_t length) {
    int fd = -1;
    Errno rc = cxiOpen(randomSource, O_RDONLY, &fd, cxiNoInherit);
    if (rc != 0) {
        fprintf(stderr, CATMSG(9, 3), rc);
        return rc;
    }
    Int64 got = 0;
    rc = cxiRead(fd, buf, length, nullptr, &got);
    cxiClose(fd);
    if (rc != 0) {
        fprintf(stderr, CATMSG(9, 4), rc, int(got));
        return rc;
    }
    // There is one read and no loop, so a short result is a failure. The caller then must not use
    // the buffer, of which only the first got bytes were filled.
    if (got < Int64(length)) {
        fprintf(stderr, CATMSG(9, 5), int(got), int(length), length ? int(buf[0]) : 0);
        return 22;
    }
    return 0;
}

void CommandObj::getCmdPortRangeConfig(UInt16* low, UInt16* high) {
    getCmdPortRangeConfig();
    *low = portLow;
    *high = portHigh;
}

// The environment variable wins over the configuration command. If the command fails, prints
// nothing or gives a bad range, portLow and portHigh keep their earlier values, which are 0 after
// construction.
void CommandObj::getCmdPortRangeConfig() {
    char line[256] = "";
    const char* env = getenv("VORQCMDPORTRANGE");
    if (env) {
        snprintf(line, sizeof line, "%s", env);
    } else {
        char command[100];
        snprintf(command, sizeof command, "%s%s", "/usr/qrv/zelt",
                 kPortRangeCommand + strlen("/usr/qrv/zelt"));
        // The command is run through the shell; one that is not there at all
        // is reported as such rather than as the shell's "not found".
        int pid = 0;
        FILE* out = nullptr;
        // out stays null when the program is not executable, so this case and a failed pipeOpen
        // share the message below.
        if (access("/usr/qrv/zelt/bin/qzcommon", X_OK) == 0) out = pipeOpen(command, "r", &pid);
        if (!out) {
            fprintf(stderr, CATMSG(9, 6), command);
            pipeClose(nullptr, pid);
            return;
        }
        bool got = fgets(line, sizeof line, out) != nullptr;
        pipeClose(out, pid);
        if (!got) return;
        // fgets keeps the newline. Without this cut a bare newline would not count as the empty
        // setting in parsePortRange and would be rejected as a bad range.
        line[strcspn(line, "\n")] = '\0';
    }
    UInt16 lo, hi;
    if (parsePortRange(line, &lo, &hi)) {
        portLow = lo;
        portHigh = hi;
    }
}

// Leaves a listening socket in listenSock and its port in cmdPort, and returns a system errno
// rather than an internal code. The outer loop makes a fresh socket per round, the inner one looks
// for a port it can be bound to. listenSock is set on success alone; the failure paths close the
// local socket themselves.
int CommandObj::socketSetUp() {
    bool ipv6 = SharedSegmentBase && segField<UInt32>(ShSeg::kIpv6Off) != 0;
    int passes = 0;
    Errno rc = 0;
    for (;;) {
        int sock = -1;
        rc = cxiSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0, &sock, cxiNoInherit);
        if (rc != 0) break;
        getCmdPortRangeConfig();
        // The counter is wider than a port number so that stepping past 65535 gives 65536 and ends
        // the pass. In 16 bits it would wrap to 0 and the comparison with portHigh would not stop
        // it.
        UInt32 port = portLow;
        for (;;) {
            sockaddr_storage ss;
            memset(&ss, 0, sizeof ss);
            socklen_t len;
            if (ipv6) {
                sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&ss);
                a->sin6_family = AF_INET6;
                a->sin6_addr = in6addr_loopback;
                a->sin6_port = htons(UInt16(port));
                len = sizeof *a;
            } else {
                sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&ss);
                a->sin_family = AF_INET;
                a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a->sin_port = htons(UInt16(port));
                len = sizeof *a;
            }
            rc = cxiBind(sock, reinterpret_cast<sockaddr*>(&ss), len);
            if (rc == 0) break;
            // Stepping to the next port helps only when a range is set and the port is taken.
            // Other errors would come back for the next port as well.
            if (portLow == 0 || rc != kEADDRINUSE) break;
            // For the range 5000-5002 the ports 5000, 5001 and 5002 are tried, then passes becomes
            // 1 and the search starts again at 5000 after the pause. The twelfth full pass gives
            // up, so there are at most 11 pauses, or 55 seconds by default.
            if (++port <= portHigh) continue;
            if (++passes >= kMaxPortPasses) break;
            sleep(unsigned(portPauseSeconds));
            port = portLow;
        }
        if (rc == 0) {
            sockaddr_storage ss;
            socklen_t len = sizeof ss;
            // After a bind to port 0 the real port is known only to the system. It must be asked
            // for here because begin_command sends cmdPort to the daemon, which connects back to
            // it.
            rc = cxiGetsockname(sock, reinterpret_cast<sockaddr*>(&ss), &len);
            if (rc == 0)
                cmdPort = ntohs(ss.ss_family == AF_INET6
                                    ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        }
        if (rc == 0) rc = cxiListen(sock, 1);
        // listen can also find the port taken, and then a new socket starts the search again. When
        // the bind loop has used up its 12 passes, passes equals the limit and the error goes to
        // the failure branch instead.
        if (rc == kEADDRINUSE && passes < kMaxPortPasses) {
            cxiClosesocket(sock);
            continue;
        }
        if (rc != 0) {
            cxiClosesocket(sock);
            break;
        }
        listenSock = sock;
        cmdPrintf("socketSetUp sock %d cmdPort %d\n", sock, int(cmdPort));
        return 0;
    }
    int sys = VORQToSystemErrnoFull(rc);
    // perror takes its text from errno, so the converted code has to be stored there first.
    if (sys != 0) {
        errno = sys;
        perror(CATMSG(1, 260));
    }
    return sys;
}

// Needs cmdPort from socketSetUp, and the segment still mapped if a restart of the daemon is to be
// noticed later. Returns 22 for a failed random read or an overlong name and 50 when the message
// cannot be sent.
Errno CommandObj::begin_command(CommandType type, const char* fsName, int) {
    UInt32 random = 0;
    Errno rc = fillRandomBuffer(reinterpret_cast<char*>(&random), sizeof random);
    if (rc != 0) {
        cmdPrintf("begin_command msg fillRandomBuffer failed rc %d\n", rc);
        fputs(CATMSG(9, 1), stderr);
        fprintf(stderr, CATMSG(9, 2), VORQToSystemErrnoFull(rc), sysText(rc));
        return 22;
    }
    // connectToCfgMgr accepts the connection that sends this number back, so it is drawn anew for
    // each command.
    cookie = random;
    commandType = type;
    // Recorded before the message goes out: if the daemon restarts afterwards, periodTimedOut sees
    // a different number and stops waiting.
    daemonIncarnation =
        SharedSegmentBase ? segField<UInt32>(ShSeg::kIncarnationOff) : 0xFFFFFFFF;
    BeginCommandMsg msg;
    // Clears the padding and the unused end of fsName as well, so no leftover stack bytes are
    // sent.
    memset(&msg, 0, sizeof msg);
    msg.hdr.majorType = kBeginCommandMajor;
    msg.hdr.minorType = UInt8(type);
    msg.cookie = cookie;
    msg.cmdPort = cmdPort;
    if (fsName) {
        const char* name = fsName;
        // "/dev/fs1" and "/dev//fs1" are both sent as "fs1". A bare "/dev/" has nothing after the
        // prefix and is sent unchanged.
        if (strncmp(name, "/dev/", 5) == 0 && strlen(name) > 5) {
            name += 5;
            while (*name == '/') name++;
        }
        if (strlen(name) > 255) {
            fprintf(stderr, CATMSG(1, 468), name, 255);
            return 22;
        }
        memcpy(msg.fsName, name, strlen(name));  // the rest stays zero
    }
    cmdPrintf("begin_command msg %d:%d cmdPort %d\n", int(msg.hdr.majorType),
              int(msg.hdr.minorType), int(cmdPort));
    rc = SendMessage(&msg.hdr, int(sizeof msg));
    if (rc != 0) {
        fputs(CATMSG(1, 261), stderr);
        fprintf(stderr, CATMSG(9, 7), sysText(rc));
        return 50;
    }
    // Set after a successful send, since until then the daemon knows of no command to end.
    commandActive = 1;
    return 0;
}

namespace {

// Connections accepted on the listening socket that have not yet shown the
// cookie. Any local user can connect to the port, so a connection earns
// nothing by being first: each is read without blocking, for a bounded time,
// beside the others, and only the one whose greeting carries the cookie
// becomes the daemon's. The rest are closed when the wait ends.
class PendingGreetings {
public:
    // Waiting keeps the connection for a later poll. After Refused the caller must drop it, and
    // after Matched take it, because read itself leaves the table as it is.
    enum Outcome { Waiting, Matched, Refused };
    // Also sizes the poll array in connectToCfgMgr, which has one more slot for the listening
    // socket.
    static constexpr size_t kMaxPending = 8;

    PendingGreetings() = default;
    // The destructor closes the descriptors, so a copy would close them a second time.
    PendingGreetings(const PendingGreetings&) = delete;
    PendingGreetings& operator=(const PendingGreetings&) = delete;
    ~PendingGreetings() {
        for (size_t i = 0; i < count; i++) cxiClosesocket(peers[i].fd);
    }

    size_t size() const { return count; }
    int fd(size_t i) const { return peers[i].fd; }

    // Takes a new connection; when the table is full the oldest one goes.
    void add(int fd, Int64 now) {
        // Entries stay in order of arrival, so index 0 is the oldest. With 8 pending, a ninth
        // connection pushes out the first.
        if (count == kMaxPending) drop(0, "oldest pending connection closed");
        peers[count++] = Peer{fd, 0, {}, now + kGreetingMillis};
    }

    // Reads what connection i has sent so far of its greeting.
    Outcome read(size_t i, UInt32 expected) {
        Peer& p = peers[i];
        Int64 n = 0;
        // The socket must be non-blocking, or one silent peer would hold up the rest. Asking for
        // just the missing bytes of the header leaves whatever follows it in the socket for
        // main_loop.
        Errno rc = cxiRecv(p.fd, p.greeting + p.got, size_t(kCmdHeaderBytes - p.got), 0, &n);
        if (rc == 0 && n > 0) p.got += int(n);
        cmdPrintf("connectToCfgMgr(): read conSock %d RcvMessage rc %d\n", p.fd, p.got);
        // Readiness reported by poll may turn out to be nothing to read. That is no fault of the
        // peer, so it keeps its place and the bytes gathered so far.
        if (rc != 0 && VORQToSystemErrnoFull(rc) == EAGAIN) return Waiting;
        if (rc != 0 || n <= 0) return Refused;  // closed or failed before a whole greeting
        if (p.got < kCmdHeaderBytes) return Waiting;
        // The cookie is the big-endian word at bytes 12 to 15, so the comparison has to wait until
        // the whole header is there.
        if (getBE32(p.greeting + 12) == expected) return Matched;
        cmdPrintf("connectToCfgMgr(): rmsg.cookie and cookie don't match\n");
        return Refused;
    }

    // Connection i leaves the table, closed or handed over.
    void drop(size_t i, const char* why) {
        cmdPrintf("connectToCfgMgr(): %s, conSock %d\n", why, peers[i].fd);
        cxiClosesocket(peers[i].fd);
        forget(i);
    }
    // Hands the open descriptor to the caller, who must close it; the destructor no longer knows
    // about it.
    int take(size_t i) {
        int fd = peers[i].fd;
        forget(i);
        return fd;
    }

    // Closes the connections whose time for a greeting has passed.
    void expire(Int64 now) {
        // Counting down is needed because drop moves the later entries one place forward, and
        // those have been looked at already.
        for (size_t i = count; i-- > 0;)
            if (peers[i].deadline <= now) drop(i, "no greeting in time");
    }
    // Milliseconds until the first greeting time ends, or limit.
    Int64 nextDeadline(Int64 limit) const {
        // The result is a point on the monotonic clock, not a duration; connectToCfgMgr subtracts
        // the present time from it.
        for (size_t i = 0; i < count; i++)
            if (peers[i].deadline < limit) limit = peers[i].deadline;
        return limit;
    }

private:
    // The daemon sends its greeting as soon as it has connected.
    static constexpr Int64 kGreetingMillis = 5000;
    // got counts the greeting bytes received, from 0 to kCmdHeaderBytes, and is where the next
    // read continues. deadline is a time on the clock of monotonicMillis.
    struct Peer {
        int fd;
        int got;
        char greeting[kCmdHeaderBytes];
        Int64 deadline;
    };
    // Closes nothing: drop closes first and take passes the descriptor on. Shifting instead of
    // swapping keeps the order that add relies on to find the oldest.
    void forget(size_t i) {
        for (size_t k = i + 1; k < count; k++) peers[k - 1] = peers[k];
        count--;
    }
    Peer peers[kMaxPending];
    size_t count = 0;
};

// This clock is not moved by changes of the system time, so deadlines hold. 7 seconds and
// 250000000 nanoseconds give 7250.
Int64 monotonicMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Int64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An accept failure that concerns only the connection it would have given.
bool transientAcceptError(Errno rc) {
    int e = VORQToSystemErrnoFull(rc);
    return e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED || e == EINTR || e == EPROTO;
}

}  // namespace

// The daemon connects back and proves with the cookie that it read our begin
// message. Polls of pollMillis count as time-outs by the clock, whatever other
// connections arrive meanwhile, so no local peer can stretch the wait.
Errno CommandObj::connectToCfgMgr(UInt32 expected, int retryTimeout) {
    cmdPrintf("connectToCfgMgr() enter, retryTimeout %d\n", retryTimeout);
    conSock = -1;
    // A connection can vanish between poll and accept. On a blocking socket accept would then wait
    // for the next one and stop the clock checks.
    Errno rc = setBlocking(listenSock, false);
    // Its destructor closes the connections that were not chosen, whichever way the method is
    // left.
    PendingGreetings pending;
    int timeouts = 0;
    int left = retryTimeout;
    Int64 periodEnd = monotonicMillis() + pollMillis;
    while (rc == 0) {
        struct pollfd pfd[1 + PendingGreetings::kMaxPending];
        nfds_t n = 0;
        // Slot 0 is the listening socket and pending connection i is in slot 1 + i. The loop after
        // the poll depends on this mapping.
        pfd[n++] = {listenSock, POLLIN, 0};
        for (size_t i = 0; i < pending.size(); i++) pfd[n++] = {pending.fd(i), POLLIN, 0};
        Int64 now = monotonicMillis();
        // The poll ends at the earlier of the period's end and the first greeting deadline. With a
        // period end of 30000, a deadline of 5000 and now at 1000 it waits 4000 ms. A time already
        // past is raised to 0 below, since poll takes a negative time-out as no limit.
        Int64 wait = pending.nextDeadline(periodEnd) - now;
        cmdPrintf("connectToCfgMgr() before poll\n");
        int ready = 0;
        rc = cxiPollSock(pfd, n, int(wait > 0 ? wait : 0), &ready);
        cmdPrintf("connectToCfgMgr() poll() returned %d retryCount %d\n", ready, timeouts);
        // A signal does not start a new period: the next round computes the wait again from the
        // same periodEnd.
        if (rc == 4) {  // EINTR
            rc = 0;
            continue;
        }
        if (rc != 0) {
            cmdPrintf("connectToCfgMgr(): poll() err %d\n", rc);
            break;
        }
        // Greetings first, newest last, so that indexes stay valid as peers leave.
        for (size_t i = pending.size(); i-- > 0;) {
            // POLLHUP and POLLERR are included so that a peer that hung up is read, found refused
            // and removed; otherwise poll would return at once for it again and again.
            if (!(pfd[1 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            PendingGreetings::Outcome got = pending.read(i, expected);
            if (got == PendingGreetings::Matched) {
                conSock = pending.take(i);
                break;
            }
            if (got == PendingGreetings::Refused) pending.drop(i, "connection refused");
        }
        if (conSock != -1) break;
        now = monotonicMillis();
        // Runs after the reads, so a greeting that has arrived by its deadline still counts, and
        // before the accept, so stale entries free their places for the new connection.
        pending.expire(now);
        if (pfd[0].revents & POLLIN) {
            int fd = -1;
            rc = cxiAccept(listenSock, nullptr, nullptr, &fd, cxiNoInherit);
            if (rc != 0 && transientAcceptError(rc)) {
                rc = 0;
            } else if (rc != 0) {
                cmdPrintf("connectToCfgMgr(): accept() err %d\n", rc);
                break;
            } else {
                cmdPrintf("connectToCfgMgr(): accept() returned conSock %d\n", fd);
                // The new descriptor is not in the table yet, so on failure it must be closed
                // here.
                if ((rc = setBlocking(fd, false)) != 0) {
                    cxiClosesocket(fd);
                    break;
                }
                cmdPrintf("connectToCfgMgr(): read conSock %d\n", fd);
                pending.add(fd, now);
            }
        }
        if (now < periodEnd) continue;
        // The end moves by a fixed step rather than being set from the present time, so time spent
        // on other connections does not add up over the periods.
        periodEnd += pollMillis;
        rc = periodTimedOut(&timeouts, retryTimeout, &left);
    }
    // The listening socket stays open, as a later reset message brings main_loop back here for
    // another connection. It gets its blocking mode back on success and on failure.
    if (listenSock != -1) setBlocking(listenSock, true);
    if (rc == 0 && conSock != -1) rc = establish();
    if (rc == 0 && conSock != -1) {
        cmdPrintf("connectToCfgMgr(): exit conSock %d\n", conSock);
        return 0;
    }
    cmdPrintf("connectToCfgMgr(): exit conSock %d err %d\n", conSock, rc);
    if (conSock != -1) {
        cxiClosesocket(conSock);
        cmdPrintf("connectToCfgMgr(): after cxiClosesocket conSock %d\n", conSock);
        conSock = -1;
    }
    return rc;
}

// One poll period without the daemon's connection: 0 to go on waiting, else
// the end of the wait (78 after the last period or the retry time-out, 72
// when the daemon was restarted and will never answer this command).
Errno CommandObj::periodTimedOut(int* timeouts, int retryTimeout, int* left) {
    // The old count is compared, so ten periods pass and the eleventh ends the wait: about 330
    // seconds with the default period.
    if ((*timeouts)++ >= kMaxTimeouts) return kETIMEDOUT;
    // -1 sets no limit beyond the eleven periods. Otherwise a period counts as 30 seconds whatever
    // pollMillis is: with 60, left falls to 30 and then to 0, and the second time-out ends the
    // wait.
    if (retryTimeout != -1) {
        *left -= 30;
        if (*left <= 0) return kETIMEDOUT;
    }
    // main_loop unmapped the segment before the wait, so it is mapped for this one look and
    // released at once. If the daemon is gone, init_seg ends the process with status 50 and this
    // method does not return.
    init_seg();
    UInt32 now = segField<UInt32>(ShSeg::kIncarnationOff);
    UnMapSharedSeg();
    if (now != daemonIncarnation) return kECONNABORTED;
    cmdPrintf("connectToCfgMgr() about to try again\n");
    return 0;
}

// The daemon's connection, its greeting read: blocking, with keep-alive.
Errno CommandObj::establish() {
    // The connection was made non-blocking for the greeting. readi expects to wait inside recv and
    // would take EAGAIN for a failure.
    Errno rc = setBlocking(conSock, true);
    if (rc != 0) return rc;
    int on = 1;
    // Keep-alive lets a blocked read end with an error when the other side disappears without
    // closing.
    rc = cxiSetsockopt(conSock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (rc != 0)
        cmdPrintf("connectToCfgMgr(): cxiSetsockopt conSock %d SO_KEEPALIVE err %d\n", conSock, rc);
    return rc;
}

Errno CommandObj::end_command() {
    commandActive = 0;
    return 0;
}

// The common way out once the connection phase has begun: closes both sockets and turns the
// internal code into the system errno that main_loop returns.
int CommandObj::exit_command(Errno rc) {
    if (rc != 0) end_command();
    closeDupedSockets();
    commandActive = 0;
    return rc == 0 ? 0 : VORQToSystemErrnoFull(rc);
}

void CommandObj::closeDupedSockets() {
    if (conSock != -1) cxiClosesocket(conSock);
    if (listenSock != -1) cxiClosesocket(listenSock);
    // Resetting to -1 makes a second call harmless; without it a descriptor number already reused
    // elsewhere could be closed.
    conSock = listenSock = -1;
}

// Collects exactly length bytes unless the stream ends. A short count with *rc 0 means the peer
// closed, with another value that recv failed. rc may be null.
int CommandObj::readi(int fd, char* buf, int length, Errno* rc) {
    int got = 0;
    Errno last = 0;
    while (got < length) {
        Int64 n = 0;
        last = cxiRecv(fd, buf + got, size_t(length - got), 0, &n);
        // 4 is an interrupted call: nothing was lost, so the read goes on at the same place.
        if (last == 4) continue;
        if (last != 0 || n <= 0) break;
        got += int(n);
    }
    if (rc) *rc = last;
    return got;
}

int CommandObj::read(int fd, char* buf, int length) {
    Errno rc = 0;
    int got = readi(fd, buf, length, &rc);
    // Reduces the outcome to one number: -1 for an error, even if some bytes had arrived, and a
    // short count when the peer closed.
    return rc != 0 && got < length ? -1 : got;
}

int CommandObj::write(int fd, const char* buf, int length, Errno* rc) {
    int sent = 0;
    Errno last = 0;
    while (sent < length) {
        Int64 n = 0;
        // MSG_NOSIGNAL: a daemon that went away shows as EPIPE, not SIGPIPE.
        last = cxiSend(fd, buf + sent, size_t(length - sent), MSG_NOSIGNAL, &n);
        if (last == 4) continue;
        if (last != 0) {
            if (rc) *rc = last;
            return -1;
        }
        // Sending nothing without an error would loop for ever, so it ends with a short count and
        // *rc 0. vorqCmdConnSendData turns that case into 32.
        if (n == 0) break;
        sent += int(n);
    }
    if (rc) *rc = last;
    return sent;
}

// Sends a four-byte big-endian length and then the data: 300 bytes are announced as 00 00 01 2C.
// With length 0 the word goes out alone, which the receivers report as 2.
Errno vorqCmdConnSendData(int fd, const char* data, int length) {
    // Serves just for its transfer loops; the descriptor is passed to them, and the object's own
    // sockets stay at -1.
    CommandObj io;
    char word[4];
    putBE32(word, UInt32(length));
    Errno rc = 0;
    if (io.write(fd, word, 4, &rc) != 4) return rc ? rc : 32;
    if (length > 0 && io.write(fd, data, length, &rc) != length) return rc ? rc : 32;
    return 0;
}

Errno vorqCmdConnRecvData(int fd, char* buf, int max, int* got) {
    CommandObj io;
    char word[4];
    *got = 0;
    // A closed connection and a failed read both come back as 120; the cause is not passed on.
    if (io.readi(fd, word, 4, nullptr) != 4) return kEBADMSG;
    Int32 len = Int32(getBE32(word));
    // Tested before buf is touched. A word of 0x80000000 or more turns negative here. After a
    // refusal the announced data is still in the socket, so the next read would not start at a
    // length word.
    if (len < 0 || len > max) return kEBADMSG;
    if (len == 0) return 2;
    if (io.readi(fd, buf, len, nullptr) != len) return kEBADMSG;
    *got = len;
    return 0;
}

// Allocates what the length word announces, without an upper limit. On 0 the caller owns the block
// and releases it with delete[]; on other results *data is null and *got is 0.
Errno vorqCmdConnRecvData(int fd, char** data, int* got) {
    CommandObj io;
    char word[4];
    *data = nullptr;
    *got = 0;
    if (io.readi(fd, word, 4, nullptr) != 4) return kEBADMSG;
    Int32 len = Int32(getBE32(word));
    if (len < 0) return kEBADMSG;
    if (len == 0) return 2;
    char* block = new (std::nothrow) char[size_t(len)];
    if (!block) return 12;
    if (io.readi(fd, block, len, nullptr) != len) {
        delete[] block;
        return kEBADMSG;
    }
    *data = block;
    *got = len;
    return 0;
}

// Expects the shared segment to be mapped, since socketSetUp reads the address family and
// begin_command the incarnation from it, and has unmapped it on return. The listening socket must
// exist before the begin message, which carries its port. After that the daemon drives the
// command: each header names a request, and a handler reads what follows it.
int CommandObj::main_loop(CommandType type, const char* fsName, int argc,
                          const char* const* argv, CommandCallback callback,
                          const char* callerBuffer, int callerBufSize, int retryTimeout) {
    callerBufferSize = callerBuffer ? callerBufSize : 0;
    cmdPrintf("main_loop(): Before socketSetUp().\n");
    int sys = socketSetUp();
    cmdPrintf("main_loop(): socketSetUp() returned %d.\n", sys);
    if (sys != 0) {
        UnMapSharedSeg();
        return sys;
    }
    Errno rc = begin_command(type, fsName, listenSock);
    cmdPrintf("main_loop(): begin_command() returned %d.\n", rc);
    if (rc != 0) {
        UnMapSharedSeg();
        closeDupedSockets();
        return rc;
    }
    UnMapSharedSeg();
    cmdPrintf("main_loop(): UnMapSharedSeg() returned.\n");
    rc = connectToCfgMgr(cookie, retryTimeout);
    cmdPrintf("main_loop(): connectToCfgMgr() returned %d.\n", rc);
    if (rc != 0) {
        printFailedToConnect(rc);
        return exit_command(rc);
    }
    cmdPrintf("main_loop(): wait for messages from cfgmgr() conSock %d.\n", conSock);
    for (;;) {
        char hdr[kCmdHeaderBytes];
        Errno rrc = 0;
        cmdPrintf("main_loop(): Before readi() conSock %d.\n", conSock);
        int got = readi(conSock, hdr, kCmdHeaderBytes, &rrc);
        if (got < kCmdHeaderBytes) {
            cmdPrintf("main_loop(): readi(): %d < %d  errno %d.\n", got, kCmdHeaderBytes, rrc);
            // A close between two messages gives 73, a close in the middle of a header 120, and an
            // error from recv is passed on as it is.
            rc = rrc != 0 ? rrc : got == 0 ? kECONNRESET : kEBADMSG;
            break;
        }
        // The cast keeps kinds of 128 and above positive where char is signed.
        int kind = (unsigned char)hdr[1];
        Int32 cmdRC = Int32(getBE32(hdr + 8));
        cmdPrintf("main_loop(): amtRead %d minorType %d cmdRC %d.\n", got, kind, cmdRC);
        rc = 0;
        // The range test relies on the printing kinds having consecutive values from
        // cmdPrintStdout to cmdErrnoText.
        if (kind >= cmdPrintStdout && kind <= cmdErrnoText) {
            Errno r = parseCprintf(kind);
            // 120 and 73 mean the connection cannot be read further, so the loop ends. Other
            // failures are reported and the next message is read, except 32, which ends the
            // command without a message.
            if (r == kEBADMSG || r == kECONNRESET) {
                rc = r;
                break;
            }
            if (r == 32) return exit_command(32);
            if (r != 0) fprintf(stderr, CATMSG(9, 9), CATMSG(1, 253), sysText(r));
        } else if (kind == cmdSendParams) {
            sendparams(conSock, type, argc, argv);
        } else if (kind == cmdResetConn) {
            cxiClosesocket(conSock);
            cmdPrintf("main_loop(): After cxiClosesocket (%d).\n", conSock);
            conSock = -1;
            // The daemon connects again to the listening socket, which is still open, and must
            // show the same cookie. -1 leaves just the limit of eleven periods.
            Errno r = connectToCfgMgr(cookie, -1);
            cmdPrintf("main_loop(): connectToCfgMgr() after RESETCONN returned %d.\n", r);
            if (r != 0) {
                printFailedToConnect(r);
                return exit_command(r);
            }
        } else if (kind == cmdEditText) {
            Errno r = editString();
            if (r == kEBADMSG || r == kECONNRESET || r == kEDITOR_NOT_FULL) {
                rc = r;
                break;
            }
            if (r != 0) fprintf(stderr, CATMSG(9, 9), CATMSG(1, 328), sysText(r));
        } else if (kind == cmdDone) {
            // The normal end: the result of the command comes in the header of the last message.
            return exit_command(cmdRC);
        } else if (kind == cmdSendFileList || kind == cmdSendCriteria) {
            Errno r = sendDiskDesc(conSock, type, argc, argv, kind == cmdSendCriteria ? 1 : 0);
            if (r != 0) return exit_command(r);
        } else if (kind == cmdCallback) {
            // Without a callback the message is passed over. A callback can stop the command by
            // returning a code other than 0.
            if (callback) {
                Errno r = callback(cmdRC);
                if (r != 0) return exit_command(r);
            }
        } else if (kind == cmdSendBuffer) {
            Errno r = readString(callerBuffer);
            if (r == kEBADMSG || r == kECONNRESET || r == kEDITOR_NOT_FULL) {
                rc = r;
                break;
            }
            if (r != 0) fprintf(stderr, CATMSG(9, 9), CATMSG(1, 347), sysText(r));
        } else if (kind == cmdInodeList) {
            Errno r = recevInterestingInodes(conSock);
            if (r != 0) return exit_command(r);
        } else {
            // It is not known how many bytes follow a header of an unknown kind, so the next
            // message could not be found and the loop has to end.
            rc = kEBADMSG;
            break;
        }
    }
    // Reached through the breaks above alone; the branches that return have printed their own
    // message or need none here.
    if (rc == kECONNRESET)
        fputs(CATMSG(1, 256), stderr);
    else if (rc == kEDITOR_NOT_FULL)
        fputs(CATMSG(1, 251), stderr);
    else if (rc == kENOBUFS || rc == 12)
        fprintf(stderr, CATMSG(1, 701), sysText(rc));
    else
        fprintf(stderr, CATMSG(1, 710), rc);
    return exit_command(rc);
}
