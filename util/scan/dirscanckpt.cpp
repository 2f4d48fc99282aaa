// Walk checkpoints on a helper and the recovery of a lost helper's work on
// the master: the checkpoint records (lowest pending queue-log position and
// the data lengths of the log and bucket files), their verification, the
// trim of the files they name and the re-queueing of logged directories.
// Trims touch only the lost helper's own files in the shared directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"

namespace {
long elem_pos(QueueElement* q) { return q ? static_cast<long>(static_cast<DirQElement*>(q)->spillPos) : -1; }

void take_lowest(long& lowest, long p) {
    if (p >= 0 && (lowest < 0 || p < lowest)) lowest = p;
}

// The directory of prefix (without the slash) and its file-name part.
void split_prefix(const char* prefix, fcString& dir, fcString& base) {
    const char* slash = strrchr(prefix, '/');
    if (!slash) {
        dir = ".";
        base = prefix;
        return;
    }
    dir.set(prefix, static_cast<int>(slash - prefix));
    base = slash + 1;
}

bool all_digits(const char* s, size_t n) {
    if (n == 0 || n > 9 || (n > 1 && s[0] == '0')) return false;
    for (size_t k = 0; k < n; k++)
        if (s[k] < '0' || s[k] > '9') return false;
    return true;
}

// A checkpoint names files to cut; only the lost helper's queue log and its
// bucket files in the run's shared "qz_tmp" directory qualify.
bool checkpoint_name_allowed(const char* prefix, int clientId, const char* name) {
    fcString dir, base;
    split_prefix(prefix, dir, base);
    const char* d = dir.c_str();
    size_t dl = strlen(d);
    if (strcmp(base.c_str(), "PRQ.") != 0 || dl < 6 || strcmp(d + dl - 6, "qz_tmp") != 0 ||
        (dl > 6 && d[dl - 7] != '/'))
        return false;
    if (strncmp(name, d, dl) != 0 || name[dl] != '/') return false;
    const char* file = name + dl + 1;
    char own[64];
    snprintf(own, sizeof own, "PRQ.%d.elQ", clientId);
    if (strcmp(file, own) == 0) return true;
    if (strncmp(file, "PIL.", 4) != 0) return false;
    const char* b = file + 4;
    const char* dot = strchr(b, '.');
    if (!dot || !all_digits(b, static_cast<size_t>(dot - b))) return false;
    char cid[16];
    snprintf(cid, sizeof cid, "%d", clientId);
    return strcmp(dot + 1, cid) == 0;
}
}  // namespace

int DirScan::checkpoint_client(ThreadThing& self, AgentState& agent) {
    static CodePlace cp("dirchkpt");
    ckptCur = ckptCur == ckptA ? ckptB : ckptA;
    WorkFile* f = ckptCur;
    f->setPos(0);
    unsigned long sum = 0;

    // What the helper reports as received is read first: whatever it
    // counts was queued before the state below is taken.
    agent.lock(cp, &self);
    unsigned long long rr = agent.reportedReceived;
    agent.unlock(cp, &self);
    queueLock.lock(cp, &self);
    long pending = -1;
    // Every entry being read and every one given back, not only the first:
    // nothing below the pending position may be unfinished.
    for (QueueElement* q = proc.first(); q; q = proc.after(q)) take_lowest(pending, elem_pos(q));
    for (QueueElement* q = agent.agentQueue.first(); q; q = agent.agentQueue.after(q))
        take_lowest(pending, elem_pos(q));
    if (!workQueue_isEmpty(self)) take_lowest(pending, elem_pos(work.first()));
    Int32 corr = lastLoggedCorr;
    lastLoggedCorr = 0;
    if (corr > ckptCovers) ckptCovers = corr;
    long covers = ckptCovers;
    bool idleAtStart = pending < 0 && busy <= 0 && workQueue_isEmpty(self);
    UInt64 enqueuedAtStart = enqueued;
    CheckpointCounts counts = fold_finished(pending);
    // The walk writes log records through the stream itself: mark it
    // written so that the pad, the flush and the recorded length follow.
    spill->setDirty();
    int result = spill->pad_and_flsh_and_cpr(f, sum, pending, 'Q');
    queueLock.unlock(cp, &self);
    spill->sync(false);

    SAMFileListMTDR* bw = static_cast<SAMFileListMTDR*>(ownedVisitor);
    bw->pad_and_flsh_and_cpr(f, sum);
    bw->sync(false);

    // What is never walked again if this checkpoint is the one chosen.
    fcString countText;
    counts.format(countText);
    if (int c = f->write_cpr('C', counts.ack, covers, countText, sum); c > result) result = c;

    f->write_cpv('V', sum);
    f->flush();
    long here = 0;
    f->getPos(here);
    f->truncate(here);
    f->sync(true);

    queueLock.lock(cp, &self);
    // Idle from its start to here: a loss from now on walks nothing again.
    if (idleAtStart && enqueued == enqueuedAtStart) ckptIdle = true;
    unsigned busyNow = 0, queuedNow = 0;
    reported_load(busyNow, queuedNow);
    queueLock.unlock(cp, &self);
    agent.lock(cp, &self);
    agent.busyReaders = static_cast<Int32>(busyNow);
    agent.queued = queuedNow;
    agent.unlock(cp, &self);

    if (debugx) fprintf(sidbug, "~ dir_write_inf(%u,%u,%llu,%d)%d\n", busyNow, queuedNow, rr, corr, agent.clientId);
    if (DirScanProtoWriter* w = agent.writer) {
        char line[96];
        snprintf(line, sizeof line, "i:%d:%u:%u:%llu", corr, busyNow, queuedNow, rr);
        w->lock.lock(cp, &self);
        int sent = w->put_locked(line);
        w->lock.unlock(cp, &self);
        if (sent == 0 && corr > 0) {
            queueLock.lock(cp, &self);
            if (corr > ckptSentAck) ckptSentAck = corr;
            queueLock.unlock(cp, &self);
        }
    }
    return result;
}

CheckpointCounts DirScan::fold_finished(long pending) {
    // What waited for the last acknowledgement is safe once it went out.
    if (ckptAwaitCorr > 0 && ckptSentAck >= ckptAwaitCorr) {
        ckptBase.add(ckptAwaitingAck);
        ckptAwaitingAck = WalkCounts();
        ckptAwaitCorr = 0;
    }
    auto stop = pending < 0 ? finishedDirs.end() : finishedDirs.lower_bound(pending);
    for (auto it = finishedDirs.begin(); it != stop; ++it) {
        const FinishedDir& d = it->second;
        // Below a received directory whose acknowledgement went out, or
        // below none: the master never puts it back.
        if (d.recvCorr <= 0 || d.recvCorr <= ckptSentAck) {
            ckptBase.add(d.counts);
        } else {
            ckptAwaitingAck.add(d.counts);
            if (d.recvCorr > ckptAwaitCorr) ckptAwaitCorr = d.recvCorr;
        }
    }
    finishedDirs.erase(finishedDirs.begin(), stop);
    CheckpointCounts c;
    c.present = true;
    c.ack = ckptAwaitCorr;
    c.base = ckptBase;
    c.acked = ckptAwaitingAck;
    return c;
}

bool DirScan::checkpoint_b_later(long pa, long ea, long pb, long eb) {
    auto far = [](long p) { return p < 0 ? LONG_MAX : p; };
    return eb != ea ? eb > ea : far(pb) > far(pa);
}

WalkCounts DirScan::lost_agent_counts(const CheckpointCounts& c, long ackedCorr) {
    WalkCounts w = c.base;
    if (c.ack > 0 && ackedCorr >= c.ack) w.add(c.acked);
    return w;
}

void DirScan::nudge_checkpoint(ThreadThing& self) {
    static CodePlace cp("DirScan_nudge_checkpoint");
    ckptLock.lock(cp, &self, "nudge");
    ckptNudged = true;
    ckptLock.broadcast(cp, &self);
    ckptLock.unlock(cp, &self);
}

int DirScan::checkpoint_thread(AgentState& agent) {
    static CodePlace cp("DirScan_checkpoint");
    ThreadThing self("DirScan_checkpoint", static_cast<int>(agent.clientId));
    Int32 period = ckptPeriod > 0 ? ckptPeriod : 1;
    if (iPause) sleep(static_cast<unsigned>(period / 3));
    ckptLock.lock(cp, &self, "thread");
    int rc = 0;
    if (ckptPosted) {
        self.state = "cp_early_fini";
        if (debugg) fprintf(sidbug, "~ cp_early_fini\n");
        rc = checkpoint_client(self, agent);
    } else {
        self.state = "cp_periodic";
        rc = checkpoint_client(self, agent);
        while (!ckptPosted) {
            timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += period;
            while (!ckptPosted && !ckptNudged) {
                if (ckptLock.wait(cp, &self, "cp_sleep", &deadline) == ETIMEDOUT) break;
            }
            ckptNudged = false;
            rc = checkpoint_client(self, agent);
        }
    }
    ckptLock.unlock(cp, &self);
    self.state = "done";
    return rc;
}

void DirScan::post_checkpoint_thread(ThreadThing& self) {
    static CodePlace cp("DirScan_post_checkpoint");
    ckptLock.lock(cp, &self, "post");
    ckptPosted = true;
    ckptLock.broadcast(cp, &self);
    ckptLock.unlock(cp, &self);
}

bool DirScan::put_back_found_again(const std::set<std::string>& back, const char* path, size_t len,
                                   const std::set<std::string>* given) {
    // Junctions the walk leaves out are not found again; with a depth of -1
    // a read queues nothing.
    if (useMaxdepth == -1 || stayinFileset || stayinInodeSpace || len == 0) return false;
    size_t cut = len;
    while (cut > 0 && path[cut - 1] != '/') cut--;
    std::string parent(path, cut > 0 ? cut - 1 : 0);
    unsigned depth = parent.empty() ? 0 : 1;
    for (char c : parent)
        if (c == '/') depth++;
    // Read without descending: it queues nothing.
    if (useMaxdepth >= 0 && depth >= static_cast<unsigned>(useMaxdepth)) return false;
    // From the parent up: a directory walked again finds everything below
    // it, unless the way down passes one given back (walked already, and
    // left out of the new walk).
    for (std::string up = parent;;) {
        if (back.find(up) != back.end()) return true;
        if (given && given->find(up) != given->end()) return false;
        if (up.empty()) return false;
        size_t slash = up.rfind('/');
        up.resize(slash == std::string::npos ? 0 : slash);
    }
}

int DirScan::recover_queue_unacked_dirs(ThreadThing& self, AgentState& agent, unsigned long& count) {
    static CodePlace cp("recoverQunack");
    count = 0;
    unsigned long skipped = 0;
    bool post = false;
    queueLock.lock(cp, &self);
    agent.requeuedPaths.clear();
    agent.requeuedUnacked.clear();
    for (QueueElement* q = agent.agentQueue.first(); q; q = agent.agentQueue.after(q)) {
        DirQElement* d = static_cast<DirQElement*>(q);
        // Only those walked again: one given back was walked here already.
        if (!d->givenBack && (d->type == 'D' || d->type == 0))
            agent.requeuedPaths.emplace(d->path.c_str(), static_cast<size_t>(d->path.length()));
    }
    // Each one in front of the previous: the last sent is walked first.
    while (QueueElement* q = agent.agentQueue.removeFirst()) {
        DirQElement* d = static_cast<DirQElement*>(q);
        d->corr = 0;
        count++;
        // One given back is walked here already; one whose parent comes
        // back too is found again by the parent's walk.
        if (d->givenBack || ((d->type == 'D' || d->type == 0) &&
                             put_back_found_again(agent.requeuedPaths, d->path.c_str(),
                                                  static_cast<size_t>(d->path.length()), &agent.givenBackPaths))) {
            skipped++;
            if (debugg)
                fprintf(sidbug, "~ Unacked dir %s left out (%s)\n", d->path.c_str(),
                        d->givenBack ? "given back" : "found again");
            delete q;
            continue;
        }
        if (d->type == 'D' || d->type == 0) {
            register_refound(agent, d->path.c_str(), static_cast<size_t>(d->path.length()));
            agent.requeuedUnacked.emplace(d->path.c_str(), static_cast<size_t>(d->path.length()));
        }
        if (QueueElement* f = work.first())
            q->linkBefore(f);
        else
            work.addLast(q);
        queued++;
    }
    if (waiting > 0 && queued > 0) {
        queueLock.broadcast(cp, &self);
    } else if (postWhenOver && queued > over) {
        postWhenOver = false;
        post = true;
    }
    queueLock.unlock(cp, &self);
    agent.lock(cp, &self);
    agent.loggedSkipped = skipped;
    agent.unlock(cp, &self);
    if (post) agentPost(cp, &self, "agent");
    if (debugg)
        fprintf(sidbug, "~ Recovered %lld unacked dirs for client %d\n", static_cast<long long>(count),
                static_cast<int>(agent.clientId));
    return 0;
}

namespace {
struct CpRecord {
    char type;
    long pos;
    long len;
    fcString name;
};

// Cuts one named file to length; the status text for the debug line.
int trim_one(const CpRecord& r, const char*& status) {
    if (r.len == -1) {
        status = "- not trimmed";
        return 0;
    }
    int fd = open(r.name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = fd < 0 ? (errno ? errno : EIO) : EINVAL;
        if (fd >= 0) close(fd);
        status = "- open failed!!";
        return e;
    }
    FILE* s = fdopen(fd, "a");
    if (!s) {
        close(fd);
        status = "- open failed!!";
        return EIO;
    }
    int rc;
    {
        WorkFile w(s, r.name.c_str(), false);
        rc = w.truncate(r.len);
    }
    fclose(s);
    status = rc ? "- trim failed!!" : "- trimmed";
    return rc;
}
}  // namespace

int DirScan::checkpoint_verify_trims(const char* prefix, int, int clientId, const char* which, long* pos, long* end,
                                     bool trim, CheckpointCounts* counts) {
    fcString name;
    fab_pilname(name, prefix ? prefix : "", 0, 0xffffffffu, static_cast<unsigned>(clientId), which);
    WorkFile f;
    f.setQuietOpen(true);
    f.reopen(name.c_str(), "rf", false, false);
    if (f.sticky_error) return f.sticky_error;
    // The whole file is verified, and every name checked, before anything
    // is cut: a damaged or foreign checkpoint must not truncate anything.
    unsigned long sum = 0;
    int readErr = 0;
    std::vector<CpRecord*> records;
    CheckpointCounts found;
    for (;;) {
        CpRecord* r = new CpRecord;
        int rc = f.read_cprv(r->type, r->pos, r->len, r->name, sum);
        if (rc != 0 || r->type == 'V') {
            readErr = rc;
            delete r;
            break;
        }
        if (r->type == 'C') {
            // The counts: once, and well formed, else the file is damaged.
            if (found.present || r->pos < 0 ||
                !CheckpointCounts::parse(r->name.c_str(), static_cast<size_t>(r->name.length()), found)) {
                readErr = f.corruption(7360);
                delete r;
                break;
            }
            found.ack = r->pos;
            found.covers = r->len > 0 ? r->len : 0;
            delete r;
            continue;
        }
        if (!checkpoint_name_allowed(prefix ? prefix : "", clientId, r->name.c_str())) {
            if (debugg) fprintf(sidbug, "~ cpr: %c %llx %llx %s %s\n", r->type, static_cast<unsigned long long>(r->pos),
                                static_cast<unsigned long long>(r->len), r->name.c_str(), "- not the helper's file!!");
            readErr = 71;
            delete r;
            break;
        }
        if (r->type == 'Q') {
            if (pos) *pos = r->pos;
            if (end) *end = r->len;
        }
        records.push_back(r);
    }
    int worstTrim = 0;
    for (CpRecord* r : records) {
        int t = 0;
        const char* status = "- verified";
        if (trim && readErr == 0) {
            t = trim_one(*r, status);
            if (t > worstTrim) worstTrim = t;
        }
        if ((debugg && t) || debugx)
            fprintf(sidbug, "~ cpr: %c %llx %llx %s %s\n", r->type, static_cast<unsigned long long>(r->pos),
                    static_cast<unsigned long long>(r->len), r->name.c_str(), status);
        delete r;
    }
    if (counts) *counts = readErr == 0 ? found : CheckpointCounts();
    if (debugg) {
        if (readErr)
            fprintf(sidbug, "~ Error verifying %s (%d) %s\n", name.c_str(), readErr, f.strerror(readErr));
        else
            fprintf(sidbug, "~ Verified %s %llx\n", name.c_str(), static_cast<unsigned long long>(sum));
    }
    return readErr > worstTrim ? readErr : worstTrim;
}

int DirScan::choose_and_trim_checkpoint(const char* prefix, unsigned runNumber, unsigned clientId, bool trim,
                                        long* pos, long* end, CheckpointCounts* counts) {
    if (counts) *counts = CheckpointCounts();
    long pa = -1, ea = -1, pb = -1, eb = -1;
    int run = static_cast<int>(runNumber), cid = static_cast<int>(clientId);
    int ra = checkpoint_verify_trims(prefix, run, cid, "cpA", &pa, &ea, false);
    int rb = checkpoint_verify_trims(prefix, run, cid, "cpB", &pb, &eb, false);
    if (!trim) return 0;
    const char* chosen;
    if (ra == 0 && rb == 0)
        chosen = checkpoint_b_later(pa, ea, pb, eb) ? "cpB" : "cpA";
    else if (ra == 0)
        chosen = "cpA";
    else if (rb == 0)
        chosen = "cpB";
    else if (ra == 42 && rb == 42) {
        // Neither checkpoint was ever complete, so nothing was acknowledged:
        // every directory comes back from the agent queue.
        int worst = 0;
        for (unsigned b = 0; b < static_cast<unsigned>(iscanMBuckets > 0 ? iscanMBuckets : 1); b++) {
            fcString name;
            fab_pilname(name, usePILname ? usePILname : "", 0, b, clientId, nullptr);
            if (unlink(name.c_str()) != 0 && errno != ENOENT && !worst) worst = errno;
        }
        return worst ? worst : 42;
    } else {
        return ra != 42 ? ra : rb;
    }
    int r = checkpoint_verify_trims(prefix, run, cid, chosen, pos, end, true, counts);
    return r < 0 ? 0 : r;
}

int DirScan::recover_queue_logged_dirs(ThreadThing& self, AgentState& agent, long pos) {
    fcString name;
    fab_pilname(name, usePRQname ? usePRQname : "", 0, 0xffffffffu, agent.clientId, "elQ");
    QueueSpillFileReader r(name.c_str(), false, false);
    int rc = r.sticky;
    int n = 0;
    if (rc == 0) {
        if (int e = r.setPos(pos)) {
            r.print_error_reading(e);
            rc = e;
        }
    }
    // The paths walked again: those of the unacknowledged directories put
    // back, then each logged one taken or left out (a parent is logged
    // before anything its read queued). The directories it gave back are
    // walked here already.
    static CodePlace cpq("recoverQlogged");
    queueLock.lock(cpq, &self);
    std::set<std::string> back;
    back.swap(agent.requeuedPaths);
    queueLock.unlock(cpq, &self);
    agent.lock(cpq, &self);
    unsigned long long skipped = agent.loggedSkipped;
    agent.unlock(cpq, &self);
    while (rc == 0) {
        unsigned long long ino = 0, gen = 0;
        unsigned short type = 0;
        fcString path;
        int got = r.readNext(ino, gen, &path, nullptr, &type);
        if (got == 42) break;
        if (got != 0) {
            rc = got;
            break;
        }
        bool dir = type == 'D' || type == 0;
        size_t len = static_cast<size_t>(path.length());
        std::string p(path.c_str(), len);
        queueLock.lock(cpq, &self);
        bool given = agent.givenBackPaths.count(p) > 0;
        bool again = dir && !given &&
                     (back.count(p) || put_back_found_again(back, path.c_str(), len, &agent.givenBackPaths));
        queueLock.unlock(cpq, &self);
        if (dir && (given || again)) {
            // Walked here already, back already, or found again by the new
            // walk of its parent.
            if (!given) back.emplace(path.c_str(), len);
            skipped++;
            if (debugg)
                fprintf(sidbug, "~ Logged dir %s left out (%s)\n", path.c_str(),
                        given ? "given back" : "back already or found again");
            continue;
        }
        if (dir) {
            back.emplace(path.c_str(), len);
            // Before it is queued: its new walk may start at once.
            queueLock.lock(cpq, &self);
            register_refound(agent, path.c_str(), len);
            queueLock.unlock(cpq, &self);
        }
        rc = EnqueueWork(self, "", path.c_str(), ino, gen, 0, static_cast<char>(type));
        if (rc == 0) n++;
    }
    agent.lock(CodePlace::unknownCP, &self);
    agent.loggedRecovered = static_cast<UInt64>(n);
    agent.loggedSkipped = skipped;
    agent.unlock(CodePlace::unknownCP, &self);
    if (debugg) {
        fprintf(sidbug, "~ Recovered %d logged dirs for client %d\n", n, static_cast<int>(agent.clientId));
        if (rc)
            fprintf(sidbug, "~ Recover_queue_logged_dirs error for client %d rc=%d: %s\n",
                    static_cast<int>(agent.clientId), rc, r.strerror(rc));
    }
    return rc;
}
