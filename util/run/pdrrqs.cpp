// Bunch serving on the master (servPDRs, the request reader servPDRrqs2) and
// the helper's request line. The serving thread checks a bunch out, reads it
// whole into a memory buffer (the checkout's lock is held only for that) and
// sends it; a failing connection gives its bunches back for re-issue.
#include "util/run/pdrrqs.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrfilelist.h"
#include "util/run/runsettings.h"
#include "util/run/xsproto.h"
#include "util/workfile.h"

namespace {

CodePlace& queuePlace() {
    static CodePlace cp("pdrRqr5");
    return cp;
}
CodePlace& readerPlace() {
    static CodePlace cp("servPDRrqs");
    return cp;
}
CodePlace& countPlace() {
    static CodePlace cp("servPDRrqs_count");
    return cp;
}
CodePlace& servePlace() {
    static CodePlace cp("servPDRs");
    return cp;
}

// One bunch as it goes on the wire, built in memory with the connection's
// framing (escape spec and both end-of-record characters), so the bytes
// are those a writer over the connection itself would send.
class BunchBuffer {
public:
    BunchBuffer(WorkFile& conn, const char* fsPath)
        : mem(open_memstream(&data, &size)),
          file(mem, conn.instanceName(), false),
          writer(nullptr) {
        file.setSpec(conn.spec());
        file.setEOR(conn.eor(), conn.altEor());
        writer = new PDRFileListWriter(fsPath, file);
    }
    ~BunchBuffer() {
        delete writer;
        if (mem) fclose(mem);
        free(data);
    }
    BunchBuffer(const BunchBuffer&) = delete;
    BunchBuffer& operator=(const BunchBuffer&) = delete;

    bool ok() const { return mem != nullptr; }
    void begin(int slot) {
        rewind(mem);
        writer->writeCorr(slot);
        records = 0;
    }
    int add(const GXR& record) {
        records++;
        return writer->write(record);
    }
    // Sends what was built since begin; 0 or the errno of the send.
    int sendTo(WorkFile& conn) {
        if (fflush(mem) != 0) return ENOMEM;
        long n = ftell(mem);
        FILE* out = conn.stream();
        if (!out) return EBADF;
        errno = 0;
        if (n > 0 && fwrite(data, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
            return errno ? errno : EIO;
        if (fflush(out) != 0) return errno ? errno : EIO;
        return 0;
    }

    unsigned records = 0;

private:
    char* data = nullptr;
    size_t size = 0;
    FILE* mem;
    WorkFile file;
    PDRFileListWriter* writer;
};

// The end marker "!" and the end of record; 0 or the errno.
int sendEndMarker(WorkFile& conn) {
    FILE* out = conn.stream();
    if (!out) return EBADF;
    errno = 0;
    if (fputc('!', out) == EOF || fputc(conn.eor(), out) == EOF || fflush(out) != 0) return errno ? errno : EIO;
    return 0;
}

// The node part of a connection name "host:port".
fcString nodeOf(const char* connName) {
    fcString node(connName ? connName : "");
    const char* s = node.c_str();
    const char* colon = strrchr(s, ':');
    if (colon && colon != s) return fcString(s, static_cast<int>(colon - s));
    return node;
}

int requestCheck(const XsRequest& r) {
    // Counts are never negative, and the kind is one of the three.
    return r.kind >= -1 && r.kind <= 1 && r.ok >= 0 && r.errors >= 0 && r.skipped >= 0 && r.slot >= -1;
}

}  // namespace

// ---- the queue ----

XService::PdrRqs::PdrRqs(XService& svc, WorkFile& in, ThreadThing& serving, PDRReaderBRX& source)
    : CondyThing("PdrRqs.c"),
      readerThing("servPDRrqs", static_cast<int>(serving.index)),
      server(serving),
      service(svc),
      reader(in),
      brx(source),
      acked(0),
      interruptCode(0),
      helperDone(false) {}

XService::PdrRqs::~PdrRqs() = default;

bool XService::PdrRqs::nextRequest(int& code) {
    lock(queuePlace(), &server, "pdrRqr5");
    while (requests.empty() && interruptCode == 0 && !helperDone) wait(queuePlace(), &server, "pdrRqrQwait");
    code = interruptCode;
    // After its last request the helper reads no bunch any more.
    bool got = code == 0 && !helperDone;
    if (got) requests.pop_front();
    interruptCode = 0;
    unlock(queuePlace(), &server);
    return got;
}

void XService::PdrRqs::push(Int32 slot) {
    lock(queuePlace(), &readerThing, "pdrRqr5");
    requests.push_back(slot < 0 ? -1 : slot);
    if (int e = signal(queuePlace(), &readerThing)) fprintf(siderr, CATMSG(27, 179), ::strerror(e));
    unlock(queuePlace(), &readerThing);
}

void XService::PdrRqs::interruptServer(int code) {
    lock(queuePlace(), &readerThing, "pdrRqr5");
    interruptCode = code;
    lost = true;
    if (int e = signal(queuePlace(), &readerThing)) fprintf(siderr, CATMSG(27, 179), ::strerror(e));
    unlock(queuePlace(), &readerThing);
}

void XService::PdrRqs::helperEnded() {
    lock(queuePlace(), &readerThing, "pdrRqr5");
    helperDone = true;
    if (int e = signal(queuePlace(), &readerThing)) fprintf(siderr, CATMSG(27, 179), ::strerror(e));
    unlock(queuePlace(), &readerThing);
}

bool XService::PdrRqs::connectionLost() {
    lock(queuePlace(), &server, "pdrRqr5");
    bool l = lost;
    unlock(queuePlace(), &server);
    return l;
}

UInt64 XService::PdrRqs::acknowledged() {
    lock(queuePlace(), &server, "pdrRqr5");
    UInt64 n = acked;
    unlock(queuePlace(), &server);
    return n;
}

// ---- the request reader ----

void* XService::servPDRrqs(void* queue) {
    PdrRqs* q = static_cast<PdrRqs*>(queue);
    q->service.servPDRrqs2(*q);
    return nullptr;
}

void XService::servPDRrqs2(PdrRqs& q) {
    ThreadThing& self = q.readerThing;
    const char* name = q.reader.instanceName();
    char line[XS_REQUEST_MAX + 1];
    for (;;) {
        self.state = "fgets";
        errno = 0;
        char* got = q.reader.fgets(line, sizeof line);
        if (!got) {
            // End of input or a read error: the same loss, one code.
            int e = q.reader.feof() ? 0 : errno;
            fprintf(siderr, CATMSG(27, 326), "fgets", name, e ? q.reader.strerror(e) : "end of input");
            impact(robust() ? IMPACT_HELPER_RECOVERABLE : IMPACT_HELPER_NONRECOVERABLE, 1);
            q.reader.set_warnC(XS_CONN_LOST);
            break;
        }
        size_t len = strlen(line);
        XsRequest r;
        // A full buffer without its end of record is a line that is too long.
        bool tooLong = len == sizeof line - 1 && line[len - 1] != '\n' && line[len - 1] != '\r';
        if (tooLong || !xsParseRequest(line, len, r) || !requestCheck(r)) {
            // Quoted as messages quote a peer's line: no control bytes of
            // the peer reach the console, a cut line says so.
            fcString shown;
            xsQuoteLine(line, len, tooLong, shown);
            fprintf(siderr, CATMSG(27, 329), name, shown.c_str());
            fputc('\n', siderr);
            impact(IMPACT_SERIOUS, 1);
            q.reader.set_warnC(XS_CONN_LOST);
            break;
        }
        self.state = "request";
        q.lock(queuePlace(), &self, "pdrRqr5");
        q.acked += static_cast<UInt64>(r.ok) + static_cast<UInt64>(r.errors) + static_cast<UInt64>(r.skipped);
        q.unlock(queuePlace(), &self);
        if (r.errors || r.skipped) {
            q.brx.cond->lock(countPlace(), &self, "count");
            q.brx.errorCount += static_cast<UInt64>(r.errors) + static_cast<UInt64>(r.skipped);
            q.brx.cond->unlock(countPlace(), &self);
            if (r.errors) {
                set_warn(9);
                impact(IMPACT_BUNCH_ERRORS, 1);
            }
            if (r.skipped) set_warn2(9);
        }
        // Only the connection holding the bunch can clear it (else 43, and
        // nothing changes).
        if (r.slot >= 0) {
            int c = q.brx.clearBRX(self, r.slot, &q.server);
            if (c && debugx) fprintf(sidbug, "~ %s: acknowledgement of slot %d refused (%d)\n", name, r.slot, c);
        }
        if (r.kind == -1) {
            // Normally the serving thread has sent the end marker already;
            // if it still waits for a request, it stops serving this helper.
            q.helperEnded();
            self.state = "done";
            return;
        }
        q.push(r.slot);
    }
    // The connection broke or spoke nonsense: the serving thread stops, a
    // check-out waiting for other connections' bunches returns, and the
    // serving thread gives this connection's bunches back.
    q.interruptServer(XS_CONN_LOST);
    q.brx.interrupt(readerPlace(), &self, q.server, XS_CONN_LOST, "interrupt");
    q.reader.shutdown(SHUT_RD, &self);
    self.state = "done";
}

// ---- serving ----

int XService::servPDRs(ThreadThing& thing, WorkFile& reader, WorkFile& conn, const char* fsPath) {
    lock.lock(servePlace(), &thing, "execSource");
    PDRReaderBRX* brx = execSource;
    lock.unlock(servePlace(), &thing);
    const char* name = conn.instanceName();
    int impactClass = robust() ? IMPACT_HELPER_RECOVERABLE : IMPACT_SERIOUS;
    if (!brx) return sendEndMarker(conn);

    // 1. The bunch buffer with its candidate writer, and an empty record.
    BunchBuffer bunch(conn, fsPath ? fsPath : "");
    if (!bunch.ok()) return ENOMEM;
    PDR record;

    // 2. The queue and its request reader.
    PdrRqs q(*this, reader, thing, *brx);
    pthread_t tid;
    xsig_pthread_create(&tid, nullptr, servPDRrqs, &q, "servPDRrqs", static_cast<int>(thing.index));

    // 3. One bunch per request.
    UInt64 served = 0, rechecks = 0;
    int rc = 0;
    int sendError = 0;
    int interruptCode = 0;
    bool ended = false;
    while (!ended) {
        if (!q.nextRequest(interruptCode)) break;
        for (;;) {
            int slot = -1;
            bool isNew = true;
            int b = brx->beginBRX(thing, slot, &isNew);
            if (b == 11) {
                rechecks++;
                continue;
            }
            if (b) {
                // A check-out that the request reader interrupted: the
                // connection is gone, the round is not over.
                if (q.connectionLost())
                    interruptCode = XS_CONN_LOST;
                else
                    ended = true;
                break;
            }
            thing.state = "read bunch";
            int r = 0;
            unsigned n = 0;
            for (;;) {
                r = brx->readBRX(thing, slot, record);
                if (r) break;
                if (n++ == 0) bunch.begin(slot);
                bunch.add(record);
                if (debugx && served < 5)
                    fprintf(sidbug, "~ PDR serving %s for %s #%llu.\n", record.diagnostic(), name,
                            static_cast<unsigned long long>(served));
                served++;
                if (!record.more_in_bunch()) break;
            }
            // The checkout's lock is free again: send outside it.
            thing.state = "send bunch";
            if (n) sendError = bunch.sendTo(conn);
            if (sendError) {
                fprintf(siderr, CATMSG(27, 326), "write", name, conn.strerror(sendError));
                rc = XS_CONN_LOST;
                break;
            }
            // A bunch a lost helper held went out again to this one.
            if (n && !isNew) noteReissued(n);
            if (r == 11) {
                rechecks++;
                continue;
            }
            if (r) ended = true;
            break;
        }
        if (sendError) break;
    }

    unsigned recovered = 0;
    if (ended) {
        // 4. The end of the phase for this helper.
        int e = sendEndMarker(conn);
        if (e) {
            fprintf(siderr, CATMSG(27, 326), "writeEOS", name, conn.strerror(e));
            impact(impactClass, 1);
            reader.set_warnC(XS_CONN_LOST);
            rc = XS_CONN_LOST;
        }
        brx->recoverBRX(thing, recovered);
        if (!e && recovered > 0)
            fprintf(sidout, CATMSG(27, 373), nodeOf(name).c_str(), thing.lt_name, static_cast<int>(thing.index),
                    recovered);
    } else if (!sendError && interruptCode == 0) {
        // The helper ended its phase early: it reads nothing more, so no
        // end marker; what it still holds goes back for re-issue.
        brx->recoverBRX(thing, recovered);
        if (recovered > 0)
            fprintf(sidout, CATMSG(27, 373), nodeOf(name).c_str(), thing.lt_name, static_cast<int>(thing.index),
                    recovered);
    } else {
        // 6. Interrupted by the request reader; 5. serving failed.
        if (!sendError) {
            if (debugg)
                fprintf(sidbug, "~ Thread %s[%u] interrupted at pdrRqrQwait\n", thing.lt_name,
                        static_cast<unsigned>(thing.index));
            rc = interruptCode;
        }
    }
    if (rc) {
        if (!ended) brx->recoverBRX(thing, recovered);
        // Where the run survives the loss of a helper (its streams record
        // second warnings) the loss is a warning, not an error of the run.
        if (reader.secondWarning())
            fprintf(siderr, "[W:%d] A helper was lost during policy execution; the run goes on without it.\n", rc);
        else
            fprintf(siderr, CATMSG(27, 322), rc);
        impact(impactClass, 1);
        reader.set_warnC(rc);
        conn.shutdown(SHUT_WR, &thing);
        fprintf(sidout, CATMSG(27, 373), nodeOf(name).c_str(), thing.lt_name, static_cast<int>(thing.index),
                recovered);
    }

    noteRecovered(recovered);

    // 7. The reader ends with the helper's last request or the connection.
    xsig_pthread_join(thing, tid, "servPDRrqs");
    if (statThreads)
        fprintf(sidbug, "~ PDR serving for client %s ending. Served:%llu Acked:%llu rexacts:%llu\n", name,
                static_cast<unsigned long long>(served), static_cast<unsigned long long>(q.acknowledged()),
                static_cast<unsigned long long>(rechecks));
    // An interrupt the reader posted late must not end the next round.
    brx->cond->lock(servePlace(), &thing, "interrupt");
    thing.interrupt = 0;
    brx->cond->unlock(servePlace(), &thing);
    thing.state = "servPDRs done";
    return rc;
}

// ---- the helper's request line ----

int pdrSendRequest(WorkFile& out, int kind, int ok, int errors, int skipped, int slot) {
    if (int e = out.errors()) return e;
    XsRequest r;
    r.kind = kind;
    r.ok = ok;
    r.errors = errors;
    r.skipped = skipped;
    r.slot = slot;
    fcString line;
    xsEncodeRequest(r, line);
    line += out.eor();
    bool noCounts = ok == 0 && errors == 0 && skipped == 0;
    int e = out.fputs(line.c_str(), noCounts);
    if (e == 0 && out.stream() && fflush(out.stream()) != 0) {
        e = errno ? errno : EIO;
        out.sticky_error = e;
        if (!(noCounts && (e == EPIPE || e == ECONNRESET))) {
            fprintf(siderr, CATMSG(27, 326), "fputs+fflush", out.instanceName(), out.strerror());
            out.handle_error(e);
        }
    }
    return e;
}
