// The master's serving thread of one helper connection: admission of the
// peer, the greeting, then either the relay of the helper's console lines or
// the command exchange that hands the helper the run's parameters and policy
// and leads it through the phases the run driver posts.
#include "util/run/xsserv.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runmodule.h"
#include "util/run/runsettings.h"
#include "util/run/vqbsmaster.h"
#include "util/run/xservice.h"
#include "util/run/xsproto.h"

namespace {

int helperImpactClass(bool robust) { return robust ? IMPACT_HELPER_RECOVERABLE : IMPACT_HELPER_NONRECOVERABLE; }

// Same family and address, port aside.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                      &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// A peer's line as a message quotes it (bounded; buffer of size bytes).
fcString lineText(const char* line, size_t size) {
    size_t n = strlen(line);
    fcString t;
    xsQuoteLine(line, n, n + 1 == size, t);
    return t;
}

UInt32 runFlags() {
    UInt32 f = 0;
    if (moveImm) f |= XS_FLAG_MOVE_IMM;
    if (xArchiving) f |= XS_FLAG_ARCHIVING;
    if (dynaModule && strcmp(dynaModule, "N/A") != 0) f |= XS_FLAG_DYNA_GXR;
    if (xxSetXattr) f |= XS_FLAG_SET_XATTR;
    if (xReEval) f |= XS_FLAG_REEVAL;
    if (iScanByNumber) f |= XS_FLAG_ISCAN_BY_NUMBER;
    return f;
}

// A fifth of the monitor period, for the test setting that staggers helpers.
void testPause() { usleep(static_cast<useconds_t>(periSecs > 0 ? periSecs : 1) * 200000u); }

// A serving thread's mark as one the inode scan may still wait for; it
// leaves with the thread.
class AheadOfIscan {
public:
    AheadOfIscan(XService& xs, ThreadThing& tt) : xs(xs), tt(tt) {}
    ~AheadOfIscan() { xs.leaveAheadOfIscan(tt, ahead); }
    AheadOfIscan(const AheadOfIscan&) = delete;
    AheadOfIscan& operator=(const AheadOfIscan&) = delete;
    bool ahead = false;

private:
    XService& xs;
    ThreadThing& tt;
};
}  // namespace

int XService::aliveIndexOf(int servingNumber) {
    static CodePlace cp("aliveIndexOf");
    aliveLock.lock(cp, nullptr);
    int found = -1;
    for (size_t i = 0; i < aliveTable.size(); i++)
        if (aliveTable[i] && aliveTable[i]->servingNumber == servingNumber) {
            found = static_cast<int>(i);
            break;
        }
    aliveLock.unlock(cp, nullptr);
    return found;
}

int XService::isClientRdy(ThreadThing& self, WorkFile& in) {
    const char* before = self.activity;
    self.activity = "master waiting for slave process to absorb parameters and policy";
    char line[256];
    int rc = 71;
    int code = 0;
    const char* got = in.fgets(line, sizeof line);
    self.activity = before;
    XsReady r = got ? xsParseReady(line, strlen(line), code) : XS_READY_BAD;
    if (r == XS_READY_Y) return 0;
    if (r == XS_READY_X) {
        if (debugg)
            fprintf(sidbug, "~ %s[%u]: Client %s sent exit msg. rc=%d\n", self.lt_name, self.index,
                    in.get_filename(), code);
        return code;
    }
    if (debugg) {
        if (!got) in.print_error_misc(errno ? errno : 42, "fgets");
        fprintf(sidbug, "~ %s[%u]: Expected ready or exit msg from client %s. Got: %s.\n", self.lt_name, self.index,
                in.get_filename(), got ? lineText(line, sizeof line).c_str() : "");
    }
    in.set_warnC(rc);
    xsReportBroken(in.get_filename(), XS_READY_LINE);
    impact(helperImpactClass(robust()), 1);
    return rc;
}

// Counts the connection among those not yet authenticated for as long as it
// lives, or until done() is called.
class XsUnauthSlot {
public:
    XsUnauthSlot(XService& xs, ThreadThing& tt) : xs(xs), tt(tt) {}
    // False when the cap is reached: the caller closes the connection.
    bool take() {
        static CodePlace cp("serv_unauth");
        xs.lock.lock(cp, &tt);
        held = xs.unauthenticated < xs.unauthenticatedCap;
        if (held)
            ++xs.unauthenticated;
        else
            ++xs.refusedOverCap;
        xs.lock.unlock(cp, &tt);
        return held;
    }
    void done() {
        static CodePlace cp("serv_unauth");
        if (!held) return;
        xs.lock.lock(cp, &tt);
        --xs.unauthenticated;
        xs.lock.unlock(cp, &tt);
        held = false;
    }
    ~XsUnauthSlot() { done(); }

private:
    XService& xs;
    ThreadThing& tt;
    bool held = false;
};

// The connection's end once nothing more is sent: the liveness entry goes
// first, so that no other thread reaches the streams while they close. The
// connection of a lost helper closes at once: lingering would wait for a
// peer that acknowledges nothing any more.
static void endConnection(XService& xs, XsServConn& c, bool sendEnd, bool lost = false) {
    xs.decAlive(c.servingNumber, c.aliveIndex);
    if (lost) Mtconx::setsock_linger(c.fd, -1);
    if (sendEnd && c.out && c.out->stream()) c.out->fputs("T:\n", true);
    c.in.close(&c.tt);
    if (c.out) {
        c.out->close(&c.tt);
        delete c.out;
        c.out = nullptr;
    }
    ::close(c.fd);
}

int XService::serv(int fd, sockaddr_storage& peer) {
    ThreadThing admit("serv_admit");
    XsUnauthSlot slot(*this, admit);
    if (!slot.take()) {
        if (debugg) fprintf(sidbug, "~ serv: too many connections not yet authenticated; one closed\n");
        ::close(fd);
        return 0;
    }

    // 1. Serving number, thread record, name, streams.
    XsServConn c(fd, nextServingNumber(admit));
    c.tt.state = "s1";
    Mtconx::ntonamep(peer, c.name);
    c.tt.node = c.name.c_str();
    c.in.reopen(fd, c.name.c_str(), "r", false);
    c.in.setSpec(escbadsubNone);
    c.in.setEOR('\n', '\r');
    c.in.setLock(&c.inLock);
    c.out = new ComboListWriter(fd, c.name.c_str(), escbadsubNone);
    c.out->setEOR('\n', '\r');
    c.out->setFlushEachRecord(true);
    bool robustRun = robust();

    // 2. This end's address.
    sockaddr_storage own;
    memset(&own, 0, sizeof own);
    socklen_t ownLen = sizeof own;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) < 0) {
        int e = errno;
        fprintf(siderr, CATMSG(27, 326), "getsockname", "", strerror(e));
        set_warn(e);
        impact(helperImpactClass(robustRun), 1);
        endConnection(*this, c, false);
        return 0;
    }
    // 3. A peer on this very node must come over the loopback.
    if (sameAddress(peer, own) && !Mtconx::net_loopback(peer)) {
        if (debugg) {
            fcString numeric;
            Mtconx::ntop(peer, numeric);
            fprintf(siderr, "serv[%u]: spurious client %s (%s)\n", static_cast<unsigned>(c.servingNumber),
                    c.name.c_str(), numeric.c_str());
        }
        endConnection(*this, c, false);
        return 0;
    }
    // 4.
    if (!c.in.stream() || !c.out->stream()) {
        endConnection(*this, c, false);
        return 0;
    }
    // 5. Liveness: the local helper in this process is not watched.
    bool loopback = Mtconx::net_loopback(peer);
    if (!loopback || !clientInProcess) {
        regAlive(c.servingNumber, c.aliveIndex, &c.in, c.name.c_str());
        if (!loopback && robustRun) {
            c.in.setSecondWarning(true);
            c.out->setSecondWarning(true);
        }
    }
    c.tt.state = "s2";
    Mtconx::ntonamep(own, c.ownName);
    if (debugg) {
        fprintf(sidbug, "~ serv[%u]: call from %s to %s\n", static_cast<unsigned>(c.servingNumber), c.name.c_str(),
                c.ownName.c_str());
        c.tt.state = "s3";
    }

    // 6. The greeting, read with a time limit: the peer has not shown who
    // it is yet.
    setsock_nodelay(fd, true);
    c.tt.state = "s11";
    char first[4097];
    bool gotFirst;
    {
        SocketReadLimit limit(fd, peerReadTimeoutSecs);
        errno = 0;
        gotFirst = c.in.fgets(first, sizeof first) != nullptr;
    }
    if (!gotFirst) {
        if (debugg)
            fprintf(sidbug, "~ serv[%u]: fgets() failed: %s\n", static_cast<unsigned>(c.servingNumber),
                    strerror(errno ? errno : 42));
        endConnection(*this, c, false);
        return 0;
    }
    int greetRev = 0;
    XsGreeting kind = xsParseGreeting(first, strlen(first), greetRev);
    if (kind == XS_GREET_MSG && xsGreetingAccepted(kind, greetRev)) {
        serveMessages(c, slot);
        return 0;
    }
    serveCommands(c, slot, xsGreetingAccepted(kind, greetRev) ? nullptr : first, sizeof first);
    return 0;
}

bool XService::xsAuthenticate(XsServConn& c) {
    static CodePlace cp("serv_auth");
    lock.lock(cp, &c.tt);
    if (!auth) {
        auth = std::make_unique<AuthState>(secret.c_str(), &lock);
        auth->readTimeoutSecs = peerReadTimeoutSecs;
        // Anyone may call the port: a caller that fails to prove itself is
        // not a helper, and its failure is not the run's.
        auth->peerFailureNoted = true;
    }
    AuthState* a = auth.get();
    lock.unlock(cp, &c.tt);
    // An empty secret proves nothing: such a peer is refused like any other
    // that fails to prove itself.
    return a->authproto(c.fd, c.in, *c.out, &c.tt);
}

void XService::serveMessages(XsServConn& c, XsUnauthSlot& slot) {
    static CodePlace cp("servMsgs");
    c.tt.state = "s21";
    bool proved = xsAuthenticate(c);
    slot.done();
    bool counted = false;
    if (proved) {
        c.tt.state = "servMsgs";
        counted = st_connecting(c.tt, true);
        setAliveWriter(c.aliveIndex, c.out);
        lock.lock(cp, &c.tt);
        int tag = --provisionalTag;
        lock.unlock(cp, &c.tt);
        bool announce = true;
        UInt64 lastTick = __atomic_load_n(&tick, __ATOMIC_RELAXED);
        UInt64 burstNoted = lastTick;
        unsigned printed = 0;
        char line[1024];
        for (;;) {
            errno = 0;
            if (!c.in.fgets(line, sizeof line)) break;
            showLife(c.aliveIndex, lastTick);
            size_t len = strlen(line);
            int index = 0;
            XsMsgKind k = xsClassifyMessage(line, len, index);
            if (k == XS_MSG_KEEPALIVE) continue;
            if (k == XS_MSG_ANNOUNCE) {
                linkAlive(c.aliveIndex, aliveIndexOf(index));
                tag = index;
                announce = true;
                continue;
            }
            if (k == XS_MSG_DEBUG) {
                fprintf(sidbug, "<%d>%s", tag, line);
                continue;
            }
            fcString shown;
            if (announce) {
                fcString host = c.name;
                if (const char* colon = strchr(c.name.c_str(), ':'))
                    host.set(c.name.c_str(), static_cast<int>(colon - c.name.c_str()));
                shown.appendf(CATMSG(27, 347), tag, host.c_str());
                announce = false;
            }
            shown.appendf("<%d> %s", tag, line);
            fputs(shown.c_str(), sidout);
            if (++printed % 21 == 0) {
                UInt64 now = __atomic_load_n(&tick, __ATOMIC_RELAXED);
                if (now <= burstNoted + 1) noteBurst(c.tt);
                burstNoted = now;
            }
        }
        // A read error (a reset, a connection that timed out) rather than
        // the end of input: the helper is lost, and its command connection
        // need not wait for the liveness watch.
        int broke = c.in.feof() ? 0 : errno;
        fflush(sidout);
        if (broke) {
            if (debugg)
                fprintf(sidbug, "~ serv[%u]: messages broke: %s\n", static_cast<unsigned>(c.servingNumber),
                        strerror(broke));
            cutOffLinked(c.tt, c.aliveIndex);
        }
    }
    c.tt.state = "exitMsgs";
    endConnection(*this, c, true);
    if (counted) st_disconnecting(c.tt, true);
}

void XService::serveCommands(XsServConn& c, XsUnauthSlot& slot, const char* incompatible, size_t firstSize) {
    c.tt.state = "s31";
    bool proved = xsAuthenticate(c);
    slot.done();
    // Only a peer that proved itself is a helper of this run: a stranger's
    // first line is not shown and raises no code.
    if (proved && incompatible) {
        fprintf(siderr, CATMSG(27, 328), c.name.c_str(), lineText(incompatible, firstSize).c_str());
        set_warn2(71);
    }
    bool counted = false;
    int rc = 0;
    if (proved && !incompatible) {
        st_admitting(c.tt, true);
        rc = commandPhases(c, counted);
        st_admitting(c.tt, false);
    }
    c.tt.state = "exit";
    if (c.out->stream()) c.out->fputs("T:\n", true);
    if (debugg)
        fprintf(sidbug, "~ serv[%u]: sent XPROTO_TERM, serv exit rc=%d\n", static_cast<unsigned>(c.servingNumber),
                rc);
    // The helper's last "X:" line is not awaited.
    c.in.shutdown(SHUT_RD, &c.tt);
    endConnection(*this, c, false, rc != 0);
    if (counted) st_disconnecting(c.tt, false);
}

int XService::commandPhases(XsServConn& c, bool& counted) {
    static CodePlace cp("servCmds");
    ThreadThing& tt = c.tt;
    // 3. Parameters.
    tt.state = "s32";
    setsock_linger(c.fd, 600);
    XsParams p;
    p.flags = runFlags();
    lock.lock(cp, &tt);
    p.masterPid = static_cast<UInt32>(masterPid);
    p.rootInode = pathInode;
    p.path = path;
    p.fsName = fsName;
    p.snapName = snapName;
    lock.unlock(cp, &tt);
    p.serveIndex = static_cast<UInt32>(c.servingNumber);
    p.mBuckets = static_cast<UInt32>(iscanMBuckets);
    p.lBits = static_cast<UInt32>(iscanLBits);
    fcString text;
    xsEncodeParams(p, text);
    if (c.out->fputs(text.c_str(), false) != 0) return c.out->sticky_error;

    // 4. Policy.
    waitforPolicy(tt);
    tt.state = "s41";
    lock.lock(cp, &tt);
    fcString policyNow = policyText;
    UInt64 when = evalTime;
    lock.unlock(cp, &tt);
    xsEncodePolicy(when, policyNow.c_str(), policyNow.length(), text);
    if (c.out->fputs(text.c_str(), false) != 0) return c.out->sticky_error;

    // 5. First readiness.
    tt.state = "s43";
    if (int rc = isClientRdy(tt, c.in)) return rc;
    counted = st_connecting(tt, false);
    // Until it reaches the inode scan, or leaves, the scan may wait for it.
    AheadOfIscan ahead(*this, tt);
    if (!execOnly) aheadOfIscan(tt, ahead.ahead);

    bool pauseDir = iPause && (c.servingNumber / 2) % 3 == 2;
    bool pauseSlip = iPause && (c.servingNumber / 2) % 3 == 1;
    if (!execOnly) {
        // 6. Directory scan.
        if (engageDirScan(tt)) {
            if (pauseDir) testPause();
            int rc = servDirScanPhase(tt, c);
            if (rc == xsPhaseSkipped && debugg)
                fprintf(sidbug, "~ serv[%u]: skipped par DirScan\n", static_cast<unsigned>(c.servingNumber));
            disengageDirScan(tt);
            tt.state = "s45";
            if (rc != xsPhaseSkipped)
                if (int r = isClientRdy(tt, c.in)) return r;
        }
        // 7. Inode scan.
        if (engageIscan(tt, ahead.ahead)) {
            int rc = servIscanPhase(tt, c);
            disengageIscan(tt);
            tt.state = "s47";
            int r = rc != 114 ? isClientRdy(tt, c.in) : 0;
            settled(tt, r != 0, counted);
            if (r) return r;
        }
        // 8. Slips.
        lock.lock(cp, &tt);
        bool bucketed = biscan != nullptr;
        lock.unlock(cp, &tt);
        if (slipPhase && bucketed && engageVQBS(tt)) {
            if (pauseSlip) testPause();
            int rc = servSlipPhase(tt, c);
            disengageVQBS(tt);
            tt.state = "s48";
            if (rc != 114)
                if (int r = isClientRdy(tt, c.in)) return r;
        }
    }
    // 9. Execution rounds until the run is done or the helper stops.
    unsigned seen = 0;
    for (;;) {
        if (!engagePDRx(tt, seen)) return 0;
        if (c.out->fputs("P:\n", true) == 0) servBunches(tt, c);
        disengagePDRx(tt);
        tt.state = "s49";
        int r = isClientRdy(tt, c.in);
        settled(tt, r != 0, counted);
        if (r) return r;
    }
}

int XService::servIscanPhase(ThreadThing&, XsServConn&) { return 114; }
// The slip phase on one connection: the posted slip master serves it through
// the slip parts of the connection's reader and writer.
int XService::servSlipPhase(ThreadThing& self, XsServConn& c) {
    static CodePlace cp("servSlipPhase");
    lock.lock(cp, &self);
    VQBSMasterState* state = vqbs;
    lock.unlock(cp, &self);
    return servSlipState(self, c, state);
}

int XService::servSlipState(ThreadThing& self, XsServConn& c, VQBSMasterState* state) {
    if (!state || !c.out) return 114;
    return state->serv(self, c.in.slipPart(), c.out->slipPart(), static_cast<unsigned>(c.servingNumber),
                       c.name.c_str(), self.lt_name);
}

int XService::servBunches(ThreadThing& self, XsServConn& c) {
    if (debugg)
        fprintf(sidbug, "~ serv[%u]: no bunch server in this build\n", static_cast<unsigned>(c.servingNumber));
    (void)self;
    return xsNotAvailable;
}
