// The directory-walk harness: record reading and line formats, the master's
// serving threads, balancing and recovery, and the helper's receiver and
// monitor. Lock order: an agent's lock before the scanner's queue lock and
// before a writer's lock; the master's lock before an agent's lock.
#include "tests/util/scan/harness/dscanharness.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/mtdr.h"

// Chooses the wire code at run time: when set, sending goes through write_el and write_rq, serve
// runs the DirScanMasterRecvr loop and the helper uses HarnessRealSlave; when clear, the line
// parsers and HarnessSlave below do the work.
bool harness_real_proto = false;

namespace {
// A bound on a record while it is still being read, before its fields are known. The tighter limit
// of DirScan::maxPath on the path itself is checked in harness_parse_dir_line.
constexpr long kMaxLine = 2 * DirScan::maxPath + 128;

// The waits take an absolute time, so the delay is added to the clock and the nanoseconds are
// carried over. With 100 ms and a tv_nsec of 950000000 the sum is 1050000000, which becomes one
// second more and 50000000.
timespec after_ms(long ms) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_nsec += ms * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

// Waits for the scanner's agent-lock posting, at most ms; clears it and
// answers whether a tick came.
bool wait_posted(DirScan& s, ThreadThing& self, long ms, const char* what) {
    static CodePlace cp("harness.wait");
    s.agentLock.lock(cp, &self);
    timespec until = after_ms(ms);
    // The flag is tested before the first wait, so a posting made earlier is not missed, and again
    // after each wakeup, since a wakeup alone proves nothing.
    while (!s.agentPosted) {
        if (s.agentLock.wait(cp, &self, what, &until) == ETIMEDOUT) break;
    }
    s.agentPosted = false;
    bool tick = s.tick;
    s.tick = false;
    s.agentLock.unlock(cp, &self);
    return tick;
}

// Moves p past the number on success and leaves it alone on failure. A sign is refused up front
// because strtoull would accept "-1" and wrap it to the largest value.
bool parse_u64(const char*& p, int base, unsigned long long& v) {
    if (!*p || *p == '-' || *p == '+' || *p == ' ') return false;
    errno = 0;
    char* end = nullptr;
    v = strtoull(p, &end, base);
    if (errno || end == p) return false;
    p = end;
    return true;
}

// A minus sign is let through to strtol and left to the range check: with lo at 0, "-1" fails
// there. As in parse_u64, p moves only on success.
bool parse_i32(const char*& p, long lo, long hi, long& v) {
    if (!*p || *p == ' ' || *p == '+') return false;
    errno = 0;
    char* end = nullptr;
    v = strtol(p, &end, 10);
    if (errno || end == p || v < lo || v > hi) return false;
    p = end;
    return true;
}

bool expect(const char*& p, char c) {
    if (*p != c) return false;
    p++;
    return true;
}
}  // namespace

// Answers 0 when bytes were added, 42 at end of stream and otherwise the errno value. End and
// error are remembered, so later calls give the same answer without reading again.
int HarnessConn::fill() {
    if (eof || err) return err ? err : 42;
    // Consumed bytes are dropped before reading more, which keeps the buffer from growing with the
    // length of the connection.
    if (at > 0) {
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
        at = 0;
    }
    char tmp[65536];
    for (;;) {
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n > 0) {
            buf.insert(buf.end(), tmp, tmp + n);
            return 0;
        }
        if (n == 0) {
            eof = true;
            return 42;
        }
        if (errno == EINTR) continue;
        err = errno ? errno : EIO;
        return err;
    }
}

bool HarnessConn::getByte(char& c) {
    if (at >= buf.size() && fill() != 0) return false;
    c = buf[at++];
    return true;
}

// Answers 0 with the record, without its newline, in out; 42 when the stream ends between records;
// 71 for a malformed, oversized or cut-off record; otherwise the read error.
int HarnessConn::readRecord(std::string& out) {
    out.clear();
    char c;
    // Directory lines: the head up to "!", then exactly the path's length.
    bool dirLine = false;
    while (getByte(c)) {
        if (c == '\n' && !dirLine) return 0;
        out += c;
        // A path may itself contain a newline, so from here on the newline no longer ends the
        // record and the length field decides.
        if (out.size() == 2 && (out == "e:" || out == "r:")) dirLine = true;
        if (out.size() > static_cast<size_t>(kMaxLine)) return 71;
        // The first "!" closes the head, and the digits after the last colon are the length. For
        // "e:5:1a:2:4!/a/b" that is 4, so four bytes are taken as they come and the next one must
        // be the newline.
        if (dirLine && c == '!') {
            size_t colon = out.rfind(':');
            long len = 0;
            const char* p = out.c_str() + colon + 1;
            if (colon == std::string::npos || !parse_i32(p, 0, kMaxLine, len) || *p != '!') return 71;
            for (long k = 0; k < len; k++) {
                if (!getByte(c)) return 71;
                out += c;
            }
            if (!getByte(c) || c != '\n') return 71;
            return 0;
        }
    }
    if (err) return err;
    // Bytes left without a closing newline mean the peer stopped in mid-record, which must not
    // pass for an orderly end.
    return out.empty() ? 42 : 71;
}

// Reads corr and the length in decimal, and ino, gen and the type in hexadecimal.
// "r:7:1f:2:46:3!abc" gives corr 7, ino 31, gen 2, type 'F' and path "abc". After a 71 the
// contents of d may be partly written and must be ignored.
int harness_parse_dir_line(const std::string& rec, DirLine& d) {
    const char* p = rec.c_str();
    bool typed = rec.compare(0, 2, "r:") == 0;
    if (!typed && rec.compare(0, 2, "e:") != 0) return 71;
    p += 2;
    long corr = 0, len = 0;
    unsigned long long type = 'D';
    if (!parse_i32(p, 0, 2147483647L, corr) || !expect(p, ':') || !parse_u64(p, 16, d.ino) || !expect(p, ':') ||
        !parse_u64(p, 16, d.gen) || !expect(p, ':'))
        return 71;
    if (typed && (!parse_u64(p, 16, type) || type > 0x7f || !expect(p, ':'))) return 71;
    if (!parse_i32(p, 0, DirScan::maxPath, len) || !expect(p, '!')) return 71;
    const char* end = rec.c_str() + rec.size();
    // The length must match what is left of the record exactly, so neither a short path nor
    // trailing bytes get through.
    if (end - p != len) return 71;
    d.corr = static_cast<int>(corr);
    d.type = typed ? static_cast<char>(type) : 'D';
    d.path.assign(p, static_cast<size_t>(len));
    // The path is handed on as a C string, where an embedded null byte would silently cut it to a
    // different path.
    if (d.path.find('\0') != std::string::npos) return 71;
    return 0;
}

// "i:12:3:40:57" acknowledges corr 12 and reports 3 busy readers, 40 queued and 57 received. A
// corr of 0 acknowledges nothing and makes the line a plain load report. On failure received may
// already have been changed; the other outputs are not.
int harness_parse_info_line(const std::string& rec, int& corr, int& busy, unsigned& queued,
                            unsigned long long& received) {
    if (rec.compare(0, 2, "i:") != 0) return 71;
    const char* p = rec.c_str() + 2;
    long c = 0, b = 0;
    unsigned long long q = 0;
    if (!parse_i32(p, 0, 2147483647L, c) || !expect(p, ':') || !parse_i32(p, 0, 1000000, b) || !expect(p, ':') ||
        !parse_u64(p, 10, q) || q > 0xffffffffULL || !expect(p, ':') || !parse_u64(p, 10, received) || *p)
        return 71;
    corr = static_cast<int>(c);
    busy = static_cast<int>(b);
    queued = static_cast<unsigned>(q);
    return 0;
}

// The four counts are directories, files, others and errors, in that order. A bad line can leave v
// half filled, so serve parses into a local array before it touches the agent.
int harness_parse_stat_line(const std::string& rec, unsigned long long (&v)[4]) {
    if (rec.compare(0, 2, "s:") != 0) return 71;
    const char* p = rec.c_str() + 2;
    for (int k = 0; k < 4; k++) {
        if (k && !expect(p, ':')) return 71;
        if (!parse_u64(p, 10, v[k])) return 71;
    }
    return *p ? 71 : 0;
}

// The inverse of harness_parse_dir_line, without the newline that ends the record on the wire. A
// type of 0 counts as 'D' and so takes the shorter "e:" form.
std::string harness_dir_line(const DirQElement& e, int corr) {
    char head[128];
    char t = e.type ? e.type : 'D';
    if (t == 'D')
        snprintf(head, sizeof head, "e:%d:%llx:%llx:%d!", corr, e.ino, e.gen, e.path.length());
    else
        snprintf(head, sizeof head, "r:%d:%llx:%llx:%x:%d!", corr, e.ino, e.gen, static_cast<unsigned>(t),
                 e.path.length());
    std::string line = head;
    // The path is appended by its length rather than formatted into head, whose 128 bytes suffice
    // for the numbers but not for a long path.
    line.append(e.path.c_str(), static_cast<size_t>(e.path.length()));
    return line;
}

HarnessWriter::HarnessWriter(int fd) {
    reopen(fd, "harness", "w", false);
    setEOR('\n', '\n');
}

HarnessWriter::~HarnessWriter() = default;

int HarnessWriter::sendDir(const DirQElement& e) {
    if (harness_real_proto) return write_el(e.ino, e.gen, e.path.c_str(), e.corr, e.type == 'D' ? 0 : e.type);
    return send(harness_dir_line(e, e.corr));
}

int HarnessWriter::sendGiveBack() { return harness_real_proto ? write_rq() : send("g:"); }

// The master's monitor and a serving thread send through the same writer; holding its lock for the
// whole line keeps their lines from mixing. Callers may hold an agent's lock, as balance does.
int HarnessWriter::send(const std::string& line) {
    static CodePlace cp("harness.send");
    lock.lock(cp, nullptr);
    int rc = put_locked(line.c_str());
    lock.unlock(cp, nullptr);
    return rc;
}

// ---- master side ----

UInt64 HarnessMaster::masterQueued() {
    static CodePlace cp("harness.queued");
    scanner->queueLock.lock(cp, nullptr);
    UInt64 q = scanner->queued;
    scanner->queueLock.unlock(cp, nullptr);
    return q;
}

// One round of balancing: judges whether the helpers are idle, hands out directories, notes the
// master's own load and, if that is low, asks one helper for some back. Answers true when no work
// was seen anywhere; monitor_local_state wants that twice before it ends the walk.
bool HarnessMaster::balance(ThreadThing& self) {
    static CodePlace cp("harness.balance");
    lock(cp, &self);
    // The master's lock is held just for the copy, since what follows writes to sockets. The
    // copied pointers stay valid because the agents are deleted in the service's destructor.
    std::vector<AgentState*> list = agents;
    unlock(cp, &self);
    bool idle = true;
    AgentState* fullest = nullptr;
    unsigned fullestQ = 0;
    for (AgentState* a : list) {
        if (a->local) continue;
        a->lock(cp, &self);
        if (a->finished || a->lost) {
            // A lost helper is idle only once its recovery has finished.
            if (!a->finished) idle = false;
            a->unlock(cp, &self);
            continue;
        }
        // Directories sent but not yet reported as received: 10 sent and 7 reported leave 3. They
        // show up in neither queue, so without this count the walk could look finished while they
        // travel.
        unsigned long long inflight = a->sent - a->reportedReceived;
        // Give-back requests still unanswered. With 5 requests, 2 directories received and 1 empty
        // answer, 2 are open; each may still bring a directory back.
        long long asked = a->requests - static_cast<long long>(a->received + a->emptyAnswers);
        if (a->busyReaders > 0 || a->queued > 0 || inflight > 0 || asked > 0) idle = false;
        // Directories it holds unacknowledged would come back if it were
        // lost: the walk waits for their acknowledgement.
        if (qRecovery) {
            scanner->queueLock.lock(cp, &self);
            for (QueueElement* q = a->agentQueue.first(); q; q = a->agentQueue.after(q))
                if (!static_cast<DirQElement*>(q)->givenBack) idle = false;
            scanner->queueLock.unlock(cp, &self);
        }
        // A helper qualifies only while its open requests are below its low mark and its queue is
        // above it, so it is not drained by repeated asking. Of equal queues the first one found
        // wins.
        if (asked < static_cast<long long>(a->low) && a->queued > a->low && a->queued > fullestQ) {
            fullest = a;
            fullestQ = a->queued;
        }
        a->unlock(cp, &self);
    }
    // One directory to each helper in turn while its queue is at most its
    // target, leaving the master's own readers their low mark.
    for (bool more = true; more;) {
        more = false;
        for (AgentState* a : list) {
            if (a->local) continue;
            a->lock(cp, &self);
            unsigned long long inflight = a->sent - a->reportedReceived;
            // What is in flight counts towards the target, because the helper's own report lags
            // behind. With a target of 6, a queue of 4 and 2 in flight, one more is sent; then 7
            // exceeds 6 and the helper is passed over.
            if (!a->lost && !a->finished && a->queued + inflight <= a->target && inflight < maxOutstanding &&
                masterQueued() > scanner->low) {
                if (DirQElement* e = scanner->simpleDequeue(self, *a)) {
                    // A copy is made under the queue lock: once it is sent,
                    // the helper's acknowledgement may delete the element.
                    scanner->queueLock.lock(cp, &self);
                    DirQElement copy(e->ino, e->gen, e->type, "", e->path.c_str());
                    copy.corr = e->corr;
                    scanner->queueLock.unlock(cp, &self);
                    if (static_cast<HarnessWriter*>(a->writer)->sendDir(copy) != 0) {
                        // The directory goes back to the scanner instead of being lost with the
                        // connection. Since more is not set here, a failing writer does not by
                        // itself keep the loop going.
                        scanner->simpleReQueue(self, e, a);
                    } else {
                        // The agent's lock is held from the send to this count, so serve cannot
                        // store a report of the directory first. Otherwise reportedReceived could
                        // pass sent and the unsigned difference would wrap to a huge number.
                        a->sent++;
                        idle = false;
                        more = true;
                    }
                }
            }
            a->unlock(cp, &self);
        }
    }
    // Busy readers and the queue are read under one hold of the lock. Read separately, a directory
    // moving from the queue to a reader could be missed in both.
    scanner->queueLock.lock(cp, &self);
    bool masterIdle = scanner->busy == 0 && scanner->workQueue_isEmpty(self);
    UInt64 q = scanner->queued;
    scanner->postWhenOver = q <= scanner->over;
    scanner->postWhenLow = true;
    ownAgent->busyReaders = scanner->busy;
    ownAgent->queued = static_cast<UInt32>(q);
    scanner->queueLock.unlock(cp, &self);
    if (!masterIdle || q > 0) idle = false;
    // Little left here: ask the helper with the longest queue for some.
    if (q <= scanner->low && fullest) {
        // The lock was given up since this helper was chosen, so its state and open requests are
        // read afresh. With a low mark of 2 and none open, two requests go out; each is counted
        // only after it was sent.
        fullest->lock(cp, &self);
        bool live = !fullest->lost && !fullest->finished;
        long long asked = fullest->requests - static_cast<long long>(fullest->received + fullest->emptyAnswers);
        for (; live && asked < static_cast<long long>(fullest->low); asked++) {
            if (static_cast<HarnessWriter*>(fullest->writer)->sendGiveBack() != 0) break;
            fullest->requests++;
        }
        fullest->unlock(cp, &self);
    }
    return idle;
}

// Runs a balancing round at least about every 10 ms, sooner when a posting arrives, and returns
// when the walk has no work left.
int HarnessMaster::monitor_local_state(ThreadThing& self, MTDR* visitor) {
    // Two idle rounds in a row: reports in flight get one round to arrive.
    int idleRounds = 0;
    for (;;) {
        if (balance(self)) {
            if (++idleRounds >= 2) return 0;
        } else {
            idleRounds = 0;
        }
        if (wait_posted(*scanner, self, 10, "agentWait.master") && scanner->ownedVisitor) {
            MTDR* v = scanner->ownedVisitor;
            static CodePlace cp("harness.tick");
            ownAgent->lock(cp, &self);
            // Reader threads may be updating these counters meanwhile. Relaxed loads are enough
            // for a progress figure, which needs no order between the four.
            ownAgent->directories = __atomic_load_n(&v->directories, __ATOMIC_RELAXED);
            ownAgent->files = __atomic_load_n(&v->files, __ATOMIC_RELAXED);
            ownAgent->others = __atomic_load_n(&v->others, __ATOMIC_RELAXED);
            ownAgent->errors = __atomic_load_n(&v->skipped, __ATOMIC_RELAXED);
            ownAgent->unlock(cp, &self);
            scanner->stat_set_value(static_cast<unsigned long>(stats_totaling()));
        }
        (void)visitor;
    }
}

// Blocks until each agent in the list is finished and answers the largest recovery code. The locks
// are taken master first, then agent, as in the last step of serve.
int HarnessMaster::wait_all_fini(ThreadThing& self) {
    static CodePlace cp("harness.fini");
    lock(cp, &self);
    for (;;) {
        bool all = true;
        for (AgentState* a : agents) {
            a->lock(cp, &self);
            if (!a->finished) all = false;
            a->unlock(cp, &self);
        }
        if (all) break;
        timespec until = after_ms(100);
        // Waiting gives up the master's lock, which serve needs to set finished and broadcast. The
        // 100 ms limit makes the loop look again even without a broadcast.
        wait(cp, &self, "allFini", &until);
    }
    int w = worst;
    unlock(cp, &self);
    return w;
}

void HarnessMaster::stats_g_printf(FILE* out, const char* prefix) {
    static CodePlace cp("harness.print");
    lock(cp, nullptr);
    for (AgentState* a : agents) {
        a->lock(cp, nullptr);
        fprintf(out, "%sagent %u dirs:%llu files:%llu other:%llu errors:%llu sent:%llu\n", prefix, a->clientId,
                a->directories, a->files, a->others, a->errors, a->sent);
        a->unlock(cp, nullptr);
    }
    unlock(cp, nullptr);
}

// The agent's lock is taken here, after the checkpoint files were dealt with, so the caller must
// not hold it. The counts are stored whatever the result; recover uses them only when it is 0.
int HarnessMaster::verify_checkpoint(AgentState& agent, bool trim, long* pos, long* end) {
    CheckpointCounts counts;
    int rc = DirScan::choose_and_trim_checkpoint(usePRQname, agent.runNumber, agent.clientId, trim, pos, end, &counts);
    static CodePlace cp("harness.verify");
    agent.lock(cp, nullptr);
    agent.chosenCounts = counts;
    agent.unlock(cp, nullptr);
    return rc;
}

HarnessService::HarnessService(std::vector<HarnessHelper>& h, unsigned run) : helpers(h), runNumber(run) {}

// The serving threads and the scanner work with these objects through plain pointers, so join has
// to come before the service is destroyed.
HarnessService::~HarnessService() {
    for (AgentState* a : made) delete a;
    for (HarnessWriter* w : writers) delete w;
    for (DirScanProtoReader* r : readers) delete r;
}

DirScanMaster* HarnessService::newDirScanMaster(DirScan* scanner, AgentState* own) {
    return new HarnessMaster(scanner, own);
}

void HarnessService::postDirScan(ThreadThing& self, DirScanMaster* m) {
    XService::postDirScan(self, m);
    tids.resize(helpers.size());
    args.clear();
    // args is filled completely before a thread starts: each thread gets a pointer to its element,
    // and a later push_back could move them all.
    for (HarnessHelper& h : helpers) args.push_back({this, &h});
    for (size_t k = 0; k < helpers.size(); k++)
        xsig_pthread_create(&tids[k], nullptr, serveStatic, &args[k], "harness.serve", static_cast<int>(k));
}

void HarnessService::join(ThreadThing& self) {
    for (pthread_t t : tids) xsig_pthread_join(self, t, "harness.serve");
    tids.clear();
}

void* HarnessService::serveStatic(void* arg) {
    auto* p = static_cast<std::pair<HarnessService*, HarnessHelper*>*>(arg);
    p->first->serve(*p->second);
    return nullptr;
}

// Serves one helper for its whole life: registers its agent, handles its records until the end or
// an error, recovers its work if it was lost, and at last marks it finished.
void HarnessService::serve(HarnessHelper& h) {
    static CodePlace cp("harness.serve");
    ThreadThing self("harness.serve", static_cast<int>(h.cid));
    HarnessMaster& m = *static_cast<HarnessMaster*>(dirScan);
    DirScan& s = *m.scanner;
    int n = nThreads > 0 ? nThreads : 1;
    AgentState* a = new AgentState(runNumber, h.cid, static_cast<unsigned>(6 * n), static_cast<unsigned>(3 * n),
                                   static_cast<unsigned>(n));
    HarnessWriter* w = new HarnessWriter(h.fd);
    DirScanMasterRecvr* r = new DirScanMasterRecvr;
    a->init(&s, r, w);
    lock.lock(cp, &self);
    // Ownership is recorded before the closed check, so the objects are deleted even when the
    // thread returns early.
    made.push_back(a);
    writers.push_back(w);
    readers.push_back(r);
    lock.unlock(cp, &self);
    m.lock(cp, &self);
    // Testing closed and joining the list happen under one hold of the lock, so no agent is added
    // after the master was seen to close.
    bool closed = m.closed;
    if (!closed) m.agents.push_back(a);
    m.unlock(cp, &self);
    if (closed) return;

    HarnessConn conn(h.fd);
    std::string rec;
    bool ended = false;
    int rc = 0;
    if (harness_real_proto) {
        r->reopen(h.fd, "harness", "r", false);
        r->setEOR('\n', '\n');
        r->read_loop();
        rc = r->status();
        // In this mode the end of the stream counts as an end line; whether it came at the right
        // time is decided below by m.closed.
        ended = rc == 42;
    }
    while (!harness_real_proto && (rc = conn.readRecord(rec)) == 0) {
        if (rec.compare(0, 2, "e:") == 0 || rec.compare(0, 2, "r:") == 0) {
            DirLine d;
            if ((rc = harness_parse_dir_line(rec, d)) != 0) break;
            // The element sent earlier can still be in the agent's queue. Once marked, balance no
            // longer takes it for a directory the helper holds.
            s.mark_given_back(self, *a, d.ino, d.path.c_str());
            s.EnqueueWork(self, "", d.path.c_str(), d.ino, d.gen, 0, d.type);
            char ack[64];
            snprintf(ack, sizeof ack, "i:%d:0:0:0", d.corr);
            w->send(ack);
            a->lock(cp, &self);
            // Counted only after the directory is queued. Until then the request stays open, so
            // balance cannot find the walk idle while the directory is between the two queues.
            a->received++;
            a->unlock(cp, &self);
        } else if (rec.compare(0, 2, "i:") == 0) {
            int corr = 0, busy = 0;
            unsigned queued = 0;
            unsigned long long got = 0;
            if ((rc = harness_parse_info_line(rec, corr, busy, queued, got)) != 0) break;
            if (corr > 0) s.simpleAck(self, *a, corr);
            a->lock(cp, &self);
            a->busyReaders = busy;
            a->queued = queued;
            a->reportedReceived = got;
            a->infos++;
            a->unlock(cp, &self);
            s.agentPost(cp, &self, "agent");
        } else if (rec == "g:") {
            a->lock(cp, &self);
            // A "g:" from the helper means it had nothing to give. Counting it closes the request,
            // which would otherwise keep the walk from ending.
            a->emptyAnswers++;
            a->unlock(cp, &self);
        } else if (rec.compare(0, 2, "s:") == 0) {
            unsigned long long v[4];
            if ((rc = harness_parse_stat_line(rec, v)) != 0) break;
            a->lock(cp, &self);
            // A lost agent's counts are set by its recovery and must not be overwritten by a late
            // report.
            if (a->lost) {
                a->unlock(cp, &self);
                continue;
            }
            a->directories = v[0];
            a->files = v[1];
            a->others = v[2];
            a->errors = v[3];
            a->unlock(cp, &self);
        } else if (rec == "f:") {
            ended = true;
            break;
        } else if (rec == "D:") {
            continue;
        } else {
            rc = 71;
            break;
        }
    }
    if (ended) {
        // An end line before the master's own is a helper that gave up.
        m.lock(cp, &self);
        ended = m.closed;
        m.unlock(cp, &self);
    }
    if (!ended) {
        // A vanished connection is the expected form of a loss and gets no message of its own, but
        // recovery runs for it all the same.
        if (rc != 42 && rc != ECONNRESET && rc != EPIPE) fprintf(siderr, "harness: bad line from helper %u (%d)\n", h.cid, rc);
        recover(self, h, *a, m);
    }
    // Closing the sending direction lets the helper's reader see the end of the stream and finish,
    // while the descriptor itself stays open.
    shutdown(h.fd, SHUT_WR);
    m.lock(cp, &self);
    a->lock(cp, &self);
    // Set after any recovery, because balance holds the walk open for a lost agent until this flag
    // is up. The broadcast then wakes wait_all_fini and the posting below wakes the balancing
    // loop.
    a->finished = true;
    a->unlock(cp, &self);
    m.broadcast(cp, &self);
    m.unlock(cp, &self);
    s.agentPost(cp, &self, "agent");
}

// Brings a lost helper's work back: first the directories it had not acknowledged, then, if it had
// acknowledged some, those logged behind its chosen checkpoint. Its statistics shrink to what will
// not be walked again, and a failure reaches the walk's result through m.worst.
void HarnessService::recover(ThreadThing& self, HarnessHelper& h, AgentState& a, HarnessMaster& m) {
    static CodePlace cp("harness.recover");
    DirScan& s = *m.scanner;
    a.lock(cp, &self);
    // balance tests this flag and sends under the same lock, so nothing more goes to the helper
    // after this point and the sent count read next is final.
    a.lost = true;
    unsigned long long sent = a.sent;
    a.unlock(cp, &self);
    m.lock(cp, &self);
    bool walkOver = m.closed;
    m.unlock(cp, &self);
    h.lost = true;
    int rc = 0;
    // What stays of its statistics: the counts of the work not walked again.
    WalkCounts kept;
    if (qRecovery) {
        s.recover_queue_unacked_dirs(self, a, h.unacked);
        // Those given back or found again by a put-back parent are not back.
        a.lock(cp, &self);
        // With 5 unacknowledged and 2 skipped, 3 directories really returned. This number decides
        // below whether anything is left without a reader.
        unsigned long long back = h.unacked - a.loggedSkipped;
        a.unlock(cp, &self);
        // Fewer unacknowledged than sent means some were acknowledged: of 10 sent with 4 open, 6
        // are. The master no longer holds those, so the helper's checkpoint has to account for
        // them.
        if (h.unacked < sent) {
            long pos = -1, end = -1;
            rc = m.verify_checkpoint(a, true, &pos, &end);
            if (rc == 42) {
                rc = 0;  // neither checkpoint complete: the bucket files are gone
            } else if (rc == 0) {
                if (pos >= 0 && pos < end) {
                    rc = s.recover_queue_logged_dirs(self, a, pos);
                    h.logged = a.loggedRecovered;
                }
                s.queueLock.lock(cp, &self);
                long acked = a.ackedCorr;
                s.queueLock.unlock(cp, &self);
                kept = DirScan::lost_agent_counts(a.chosenCounts, acked);
            }
        } else {
            // Everything it was given comes back: what it wrote is redone.
            for (int b = 0; b < (iscanMBuckets > 0 ? iscanMBuckets : 1); b++) {
                fcString name;
                fab_pilname(name, usePILname ? usePILname : "", 0, static_cast<unsigned>(b), h.cid, nullptr);
                unlink(name.c_str());
            }
        }
        // The master's readers are gone: nothing could walk what came back.
        if (rc == 0 && walkOver && (back > 0 || h.logged > 0)) rc = EIO;
    } else {
        // Without qRecovery nothing is put back, so the loss becomes an error of the whole walk.
        rc = EIO;
    }
    a.lock(cp, &self);
    a.directories = kept.directories;
    a.files = kept.files;
    a.others = kept.others;
    a.errors = kept.errors;
    a.unlock(cp, &self);
    h.recovered = true;
    h.recoveryRc = rc;
    if (rc)
        fprintf(siderr, "[E] Errors occurred during directory traversal on node %s (%s[%d]) and recovery failed.\n",
                "helper", "cid", static_cast<int>(h.cid));
    else
        fprintf(siderr,
                "[I] An error occurred during directory traversal on node %s (%s[%d]), but all work items were "
                "recovered.\n",
                "helper", "cid", static_cast<int>(h.cid));
    m.lock(cp, &self);
    // The largest code wins. It is stored before serve sets finished, so wait_all_fini cannot miss
    // it.
    if (rc > m.worst) m.worst = rc;
    m.unlock(cp, &self);
}

// ---- helper side ----

int HarnessSlave::read_loop() {
    static CodePlace cp("harness.slave");
    ThreadThing self("DirScanProtoReader", static_cast<int>(agent->clientId));
    DirScan& s = *scanner;
    HarnessWriter& w = *static_cast<HarnessWriter*>(writer);
    std::string rec;
    int rc;
    while ((rc = conn.readRecord(rec)) == 0) {
        if (rec.compare(0, 2, "e:") == 0 || rec.compare(0, 2, "r:") == 0) {
            DirLine d;
            if ((rc = harness_parse_dir_line(rec, d)) != 0) break;
            s.EnqueueWork(self, "", d.path.c_str(), d.ino, d.gen, d.corr, d.type);
            agent->lock(cp, &self);
            unsigned long long got = ++agent->reportedReceived;
            agent->unlock(cp, &self);
            // With qRecovery no acknowledgement is sent at this point: it would let the master
            // drop its copy although the directory has merely been queued here, not walked.
            if (!qRecovery) {
                char ack[96];
                s.queueLock.lock(cp, &self);
                snprintf(ack, sizeof ack, "i:%d:%d:%u:%llu", d.corr, s.busy, static_cast<unsigned>(s.queued), got);
                s.queueLock.unlock(cp, &self);
                w.send(ack);
            }
        } else if (rec.compare(0, 2, "i:") == 0) {
            int corr = 0, busy = 0;
            unsigned queued = 0;
            unsigned long long got = 0;
            if ((rc = harness_parse_info_line(rec, corr, busy, queued, got)) != 0) break;
            if (corr > 0) s.simpleAck(self, *agent, corr);
        } else if (rec == "g:") {
            DirQElement* e = s.simpleDequeue(self, *agent);
            // Each request gets an answer. If the queue is empty or the send fails, the element,
            // if there is one, is put back and an empty answer is tried, so the master can close
            // the request.
            if (!e || w.send(harness_dir_line(*e, e->corr)) != 0) {
                if (e) s.simpleReQueue(self, e);
                w.send("g:");
            }
        } else if (rec == "f:") {
            s.agentLock.lock(cp, &self);
            // The loop goes on reading after this, since acknowledgements or further requests may
            // follow; it ends when the stream does.
            s.walkEnded = true;
            s.agentLock.unlock(cp, &self);
            s.agentPost(cp, &self, "fini");
        } else {
            rc = 71;
            break;
        }
    }
    // The master is gone or the walk is over: end the helper's walk too.
    s.agentLock.lock(cp, &self);
    s.walkEnded = true;
    s.agentLock.unlock(cp, &self);
    s.agentPost(cp, &self, "eof");
    return rc == 42 ? 0 : rc;
}

// The helper's monitor: reports its load when that matters to the master, sends statistics on a
// tick and, in a kill test, ends the process at the chosen point. It returns once read_loop has
// set walkEnded.
int HarnessSlave::monitor_local_state(ThreadThing& self, MTDR* visitor) {
    static CodePlace cp("harness.smon");
    DirScan& s = *scanner;
    HarnessWriter& w = *static_cast<HarnessWriter*>(writer);
    std::string last;
    bool midCheckpoint = false;
    for (;;) {
        s.agentLock.lock(cp, &self);
        bool ended = s.walkEnded;
        s.agentLock.unlock(cp, &self);
        if (ended) return 0;
        if (killAfter >= 0) {
            unsigned long long seen = __atomic_load_n(&visitor->directories, __ATOMIC_RELAXED) +
                                      __atomic_load_n(&visitor->files, __ATOMIC_RELAXED) +
                                      __atomic_load_n(&visitor->others, __ATOMIC_RELAXED);
            // SIGKILL cannot be caught, so no cleanup or last message happens and the master sees
            // a sudden loss. A negative killAfter turns this off.
            if (seen >= static_cast<unsigned long long>(killAfter)) raise(SIGKILL);
            // Halfway, one checkpoint more: the loss then falls between a
            // checkpoint that acknowledged directories and the next one.
            if (!midCheckpoint && s.checkpointing && seen * 2 >= static_cast<unsigned long long>(killAfter)) {
                midCheckpoint = true;
                static CodePlace cpMid("harness.midckpt");
                s.ckptLock.lock(cpMid, &self);
                s.checkpoint_client(self, *agent);
                s.ckptLock.unlock(cpMid, &self);
            }
        }
        // The received count first: a report never shows a directory as
        // received before it is queued.
        agent->lock(cp, &self);
        unsigned long long got = agent->reportedReceived;
        agent->unlock(cp, &self);
        s.queueLock.lock(cp, &self);
        int busy = s.busy;
        UInt64 queued = s.queued;
        s.queueLock.unlock(cp, &self);
        // Between the two marks the helper is neither short of work nor overfull and stays silent.
        // With a target of 12 and an over of 24, queues of 12 and 25 are reported, but not those
        // from 13 to 24.
        if (queued <= agent->target || queued > agent->over) {
            char line[96];
            snprintf(line, sizeof line, "i:0:%d:%u:%llu", busy, static_cast<unsigned>(queued), got);
            if (last != line) {
                w.send(line);
                last = line;
            }
        }
        if (wait_posted(s, self, 10, "agentWait.slave")) {
            w.write_stat(__atomic_load_n(&visitor->directories, __ATOMIC_RELAXED),
                         __atomic_load_n(&visitor->files, __ATOMIC_RELAXED),
                         __atomic_load_n(&visitor->others, __ATOMIC_RELAXED),
                         __atomic_load_n(&visitor->skipped, __ATOMIC_RELAXED));
            // Forgetting the last line makes the next round send its report even if nothing
            // changed, provided the queue is in the reported range.
            last.clear();
        }
    }
}

HarnessRealSlave::HarnessRealSlave(int fd, long after) : killAfter(after) {
    reopen(fd, "harness", "r", false);
    setEOR('\n', '\n');
}

// The same kill and halfway checkpoint as in HarnessSlave, but for a single round: the loop is
// elsewhere, so midCheckpoint is a member and survives between calls.
void HarnessRealSlave::monitor_round(ThreadThing& self, MTDR* visitor) {
    if (killAfter < 0) return;
    unsigned long long seen = __atomic_load_n(&visitor->directories, __ATOMIC_RELAXED) +
                              __atomic_load_n(&visitor->files, __ATOMIC_RELAXED) +
                              __atomic_load_n(&visitor->others, __ATOMIC_RELAXED);
    if (seen >= static_cast<unsigned long long>(killAfter)) raise(SIGKILL);
    if (!midCheckpoint && scanner->checkpointing && seen * 2 >= static_cast<unsigned long long>(killAfter)) {
        midCheckpoint = true;
        static CodePlace cpMid("harness.midckpt");
        scanner->ckptLock.lock(cpMid, &self);
        scanner->checkpoint_client(self, *agent);
        scanner->ckptLock.unlock(cpMid, &self);
    }
}

// Runs one helper's walk over fd, which reader and writer share, and answers the result of
// dirWalkClient. In both branches the scanner is declared first and so destroyed last, after the
// reader and writer that work with it.
int harness_helper_walk(int fd, unsigned runNumber, unsigned cid, const char* root, long killAfter) {
    ThreadThing self("helper", static_cast<int>(cid));
    int rc;
    if (harness_real_proto) {
        DirScan ds;
        HarnessRealSlave reader(fd, killAfter);
        DirScanProtoWriter writer;
        writer.reopen(fd, "harness", "w", false);
        writer.setEOR('\n', '\n');
        rc = ds.dirWalkClient(self, runNumber, cid, root, reader, writer);
        return rc;
    }
    {
        DirScan ds;
        HarnessSlave reader(fd, killAfter);
        HarnessWriter writer(fd);
        rc = ds.dirWalkClient(self, runNumber, cid, root, reader, writer);
    }
    return rc;
}
