// The local directory walk: queue, spill file, reader threads and the
// reading of one directory.
#include "util/scan/dirscan.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanmaster.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/scan/agentstate.h"

// Walks a directory tree with a pool of reader threads sharing one queue. dirInodeWalk opens the
// spill file, queues the start paths, starts the readers and sleeps between agent posts until no
// reader is busy and nothing is queued in memory or in the file. Each reader loops through
// workersDequeue, read_dir and simpleDestroy, and read_dir feeds subdirectories back through
// EnqueueWork. queueLock guards the queue, its counters and the spill bookkeeping, while agentLock
// guards the wake-up flag. agentLock is also taken while queueLock is held, so the two must not be
// nested the other way round.
unsigned long long dirscan_open_counter = 0;

DirQElement::DirQElement(unsigned long long i, unsigned long long g, char t, const char* dir, const char* name)
    : ino(i), gen(g), spillPos(-1), corr(0), type(t), recvCorr(0), givenBack(false), wasGivenBack(false) {
    // An empty directory part adds no slash: "a" and "b" give "a/b", "" and "a" give "a", and the
    // root itself ends up as the empty path.
    if (dir && *dir) {
        path = dir;
        path += '/';
    }
    path += name ? name : "";
}

DirScan::DirScan()
    : queueLock("DS.queue"), ownedVisitor(nullptr), checkpointing(false), spill(nullptr), ckptCur(nullptr),
      ckptA(nullptr), ckptB(nullptr), lastLoggedCorr(0), ckptPeriod(0), ckptLock("DS.ckpt"), ckptPosted(false),
      agentLock("DS.agent"), agentPosted(false), waiting(0), busy(0), done(false), rebalance(false), tick(false),
      work("work"), proc("proc"), dequeueSeq(0), queued(0), spilled(0), reloadPos(0), memLimit(25000),
      reloadBatch(2500), spillReader(nullptr), over(24), low(12), target(16), hOver(24), hLow(12), hTarget(16),
      postWhenOver(false), postWhenLow(false), readers(nullptr), nReaders(0), tids(nullptr), master(nullptr),
      pathList(nullptr), ownAgent(nullptr), walkEnded(false), filtersOn(false), ckptAwaitCorr(0), ckptSentAck(0), ckptCovers(0),
      ckptNudged(false), idleNudged(false), ckptIdle(false), enqueued(0) {}

DirScan::~DirScan() {
    // The master of a distributed walk and the own agent were made by the
    // walk; the helpers' agents belong to the run control.
    delete master;
    delete ownAgent;
    delete spillReader;
    delete ownedVisitor;
    delete spill;
    // Entries still queued are not ours to delete; unlink them from the heads.
    while (QueueElement* e = work.first()) e->remove();
    while (QueueElement* e = proc.first()) e->remove();
    delete[] readers;
    delete[] tids;
}

// The flag is set under the lock, so a post made before the other side waits is kept, and several
// posts before it wakes merge into one.
void DirScan::agentPost(CodePlace& place, ThreadThing* tt, const char* what) {
    agentLock.lock(place, tt, what);
    agentPosted = true;
    agentLock.signal(place, tt);
    agentLock.unlock(place, tt);
}

void DirScan::simpleDestroy(ThreadThing& self, QueueElement* e) {
    static CodePlace cp("smplDestroy");
    queueLock.lock(cp, &self);
    e->remove();
    // A helper's checkpoints count what finished by its queue-log position.
    DirQElement* d = static_cast<DirQElement*>(e);
    // An entry that was never logged has position -1 and no place in a checkpoint, so its counts
    // are not kept here.
    if (ckptA && d->spillPos >= 0) {
        FinishedDir& f = finishedDirs[d->spillPos];
        f.counts.add(d->counts);
        f.recvCorr = d->recvCorr;
    }
    queueLock.unlock(cp, &self);
    delete e;
}

// Two wake-ups are needed because readers wait on the queue lock's condition and the coordinating
// thread on the agent lock's.
void DirScan::postFini(ThreadThing& self) {
    static CodePlace cp("postFini");
    queueLock.lock(cp, &self);
    done = true;
    queueLock.broadcast(cp, &self);
    queueLock.unlock(cp, &self);
    agentPost(cp, &self, "fini");
}

// Queues one entry, logging it first when there is a spill file. Returns 0, 36 for an overlong
// path, which is skipped with a warning, or EIO when the log write fails; in both failures nothing
// is queued.
int DirScan::EnqueueWork(ThreadThing& self, const char* dir, const char* name, unsigned long long ino,
                         unsigned long long gen, int corr, char type, Int32 from) {
    static CodePlace cp("dirEnqueue");
    const char* d = dir ? dir : "";
    const char* n = name ? name : "";
    if (strlen(d) + strlen(n) > maxPath) {
        fprintf(siderr, CATMSG(27, 472), d, n);
        impact(IMPACT_FILES_SKIPPED, 1);
        set_warn(36);
        return 36;
    }
    DirQElement* e = new DirQElement(ino, gen, type, d, n);
    e->corr = corr;
    // The entry's own number wins, else it inherits that of the directory it was found below: corr
    // 9 gives 9 whatever from is, corr 0 with from 7 gives 7, and 0 with 0 gives 0.
    e->recvCorr = corr > 0 ? corr : (from > 0 ? from : 0);
    bool postAgent = false;
    queueLock.lock(cp, &self);
    if (spill) {
        long pos = 0;
        // Taken before the write, the position marks the start of this entry's line, which is
        // where a reload has to seek.
        spill->getPos(pos);
        e->spillPos = pos;
        FILE* f = spill->stream();
        errno = 0;
        // One record holds inode, generation and type character in hex, the path length in
        // decimal, then the path. Inode 255, generation 1 and directory "a/b" give
        // "ff:1:44:3!a/b".
        if (!f || fprintf(f, "%llx:%llx:%x:%d!%s\n", e->ino, e->gen, static_cast<unsigned>(e->type ? e->type : 'D'),
                          e->path.length(), e->path.c_str()) < 0) {
            queueLock.unlock(cp, &self);
            spill->print_error(errno ? errno : EIO);
            delete e;
            return EIO;
        }
        spill->recordsWritten++;
        if (corr > 0) lastLoggedCorr = corr;
        e->corr = 0;
        // Once one entry lives only in the file, later ones must follow it there even if memory
        // has room again, or they would overtake it. With memLimit 25000 the first to stay out of
        // memory is the one that finds 25001 already queued.
        if (spilled || queued > memLimit) {
            // Only the first entry of a spilled run sets the reload position; from there
            // workQueue_isEmpty moves it forward line by line.
            if (!spilled) reloadPos = pos;
            spilled++;
            // The master's number comes back with the entry when it is
            // reloaded; once its acknowledgement has gone out the entry
            // counts like one found below nothing received.
            if (e->recvCorr > ckptSentAck) spilledCorr[pos] = e->recvCorr;
            delete e;
            e = nullptr;
        }
    }
    if (e) work.addLast(e);
    // Entries held only in the file count too, so a reload lowers spilled but leaves queued alone.
    queued++;
    enqueued++;
    ckptIdle = false;
    // A waiting reader has first claim on the new entry. The agent is told of a surplus only when
    // nobody waits and the queue has passed its upper mark, once for each time postWhenOver was
    // set.
    if (waiting > 0) {
        queueLock.signal(cp, &self);
    } else if (postWhenOver && queued > over) {
        postWhenOver = false;
        postAgent = true;
    }
    queueLock.unlock(cp, &self);
    if (postAgent) agentPost(cp, &self, "agent");
    if (master) sched_yield();
    return 0;
}

// Besides answering, this refills memory from the spill file when the memory queue has run dry.
// With reloadBatch above zero, a false result therefore means that work holds an entry the caller
// can take under the same hold of the lock. A reload that fails ends the run, since the entries
// behind it would be lost.
bool DirScan::workQueue_isEmpty(ThreadThing& self) {
    static CodePlace cp("spillReload");
    if (!work.isEmpty()) return false;
    if (!spilled) return true;
    CodePlace* oldPlace = self.waitingPlace;
    self.waitingPlace = &cp;
    // Recent entries may still sit in the writer's buffer, where the separate reader cannot see
    // them.
    spill->flush();
    if (!spillReader) spillReader = new QueueSpillFileReader(spill->get_filename(), true, false);
    if (int e = spillReader->setPos(reloadPos)) {
        spillReader->print_error_reading(e);
        xsig_exit(e);
    }
    spillReader->sticky = 0;
    // With 6000 entries spilled and a batch of 2500, successive reloads bring back 2500, 2500 and
    // 1000.
    UInt64 n = spilled < reloadBatch ? spilled : reloadBatch;
    for (UInt64 k = 0; k < n; k++) {
        unsigned long long i = 0, g = 0;
        unsigned short t = 0;
        fcString p;
        // The position before the read is the one EnqueueWork noted for this entry, and so its key
        // in spilledCorr and later in finishedDirs.
        long before = static_cast<long>(reloadPos);
        int rc = spillReader->readNext(i, g, &p, nullptr, &t);
        if (rc != 0) {
            // The end of the file (42) is an error here: spilled promised more entries than the
            // file yielded.
            int e = rc == 42 ? EIO : rc;
            spillReader->print_error_reading(e);
            xsig_exit(e);
        }
        DirQElement* el = new DirQElement(i, g, static_cast<char>(t), "", p.c_str());
        el->spillPos = before;
        auto sc = spilledCorr.find(before);
        if (sc != spilledCorr.end()) {
            el->recvCorr = sc->second;
            spilledCorr.erase(sc);
        }
        work.addLast(el);
        spilled--;
        long after = 0;
        spillReader->getPos(after);
        reloadPos = after;
    }
    self.waitingPlace = oldPlace;
    return false;
}

// Hands a reader its next entry, or null when the walk is over. busy drops first because the
// caller is done with its previous entry, and rises again only if it gets another. The first call
// balances too, since dirWalkSetupThreads counts all readers as busy beforehand.
DirQElement* DirScan::workersDequeue(TACS& ctx) {
    static CodePlace cp("dirDequeue");
    ThreadThing& self = *ctx.tt;
    if (master) sched_yield();
    queueLock.lock(cp, &self);
    busy--;
    // The queue is tested again after each wake-up because another reader may have taken the
    // entry. done ends only the waiting: entries still queued are handed out before a reader gets
    // null.
    while (workQueue_isEmpty(self) && !done) {
        if (busy == 0) {
            postWhenLow = false;
            agentPost(cp, &self, "workers-idle");
            // A helper gone idle checkpoints at once: the master then has
            // its acknowledgements and need not wait a whole period.
            if (ckptA && !idleNudged) {
                idleNudged = true;
                // The nudge is made without the queue lock, so work may arrive or done may be set
                // meanwhile; the loop tests both again before waiting. idleNudged is already set,
                // which stops a second nudge in the same idle spell.
                queueLock.unlock(cp, &self);
                nudge_checkpoint(self);
                queueLock.lock(cp, &self);
                continue;
            }
        }
        waiting++;
        queueLock.wait(cp, &self, "COND_WAIT");
        waiting--;
    }
    DirQElement* e = nullptr;
    bool postAgent = false;
    if (!work.isEmpty()) {
        e = static_cast<DirQElement*>(work.removeFirst());
        // The move to proc happens under the same hold of the lock, so an entry in a reader's
        // hands stays linked until simpleDestroy takes it out.
        proc.addLast(e);
        queued--;
        busy++;
        idleNudged = false;
        // With low at 8, the dequeue that leaves 8 entries posts the agent; further ones stay
        // silent until postWhenLow is set again.
        if (postWhenLow && low >= queued) {
            postWhenLow = false;
            postAgent = true;
        }
    }
    queueLock.unlock(cp, &self);
    if (postAgent) agentPost(cp, &self, "agent");
    ctx.current = e;
    return e;
}

void DirScan::reported_load(unsigned& busyOut, unsigned& queuedOut) const {
    busyOut = busy > 0 ? static_cast<unsigned>(busy) : 0;
    queuedOut = static_cast<unsigned>(queued);
    // An idle helper whose checkpoint is still outstanding thus reports 1 busy and 0 queued
    // instead of 0 and 0.
    if (checkpointing && !ckptIdle && busyOut == 0 && queuedOut == 0) busyOut = 1;
}

namespace {
// Depth counts path components: the empty path of the root is 0, "a" is 1 and "a/b/c" is 3.
unsigned path_depth(const fcString& p) {
    if (p.isEmpty()) return 0;
    unsigned d = 1;
    for (const char* c = p.c_str(); *c; c++)
        if (*c == '/') d++;
    return d;
}

// The results are directory-entry type values: 8 for a regular file, 10 for a symbolic link and 0
// for unknown, which is what 'O' becomes.
unsigned short qtype_to_dtype(char t) { return t == 'F' ? 8 : (t == 'L' ? 10 : 0); }
}  // namespace

// Reads one queued entry and visits what it finds. A queued subdirectory is not visited from its
// parent's listing but through the "." entry of its own read, so that it is visited once. Returns
// 0, or what chk_fatal makes of an open or read error.
int DirScan::read_dir(DirQElement* e, TACS* ctx) {
    MTDR* v = ctx->visitor;
    WalkCounts& c = e->counts;
    char ebuf[256];
    // A start path may name something other than a directory; it is visited directly, with its
    // whole path and an empty name.
    if (e->type == 'F' || e->type == 'L' || e->type == 'O') {
        v->visit(e->ino, e->gen, qtype_to_dtype(e->type), "", e->path.c_str(), ctx);
        c.count(qtype_to_dtype(e->type));
        ctx->visits++;
        return 0;
    }
    // A useMaxdepth of 2 lets the root (depth 0) and "a" (1) descend but not "a/b" (2), which is
    // only visited itself. Negative values pass this test at any depth; -1 is treated separately
    // where subdirectories are queued.
    bool descend = useMaxdepth <= -1 || path_depth(e->path) < static_cast<unsigned>(useMaxdepth);
    errno = 0;
    vorq_ifile_t* f = nullptr;
    int openErr = 0;
    bool injected = false;
    if (eInject) {
        unsigned long long prev = __atomic_fetch_add(&dirscan_open_counter, 1, __ATOMIC_RELAXED);
        // The counter is atomic because readers open directories in parallel. With a limit of 2,
        // prev runs through 0, 1 and 2, and the fourth open fails with EDOM and starts the count
        // again.
        if (prev > static_cast<unsigned long long>(eInjectLimit)) {
            __atomic_store_n(&dirscan_open_counter, 0, __ATOMIC_RELAXED);
            injected = true;
            openErr = EDOM;
        }
    }
    if (!injected) {
        f = vorq_iopen64(ctx->snap, e->ino, 0, nullptr, nullptr);
        if (!f) openErr = errno ? errno : EIO;
    }
    if (!f) {
        // A directory can vanish or be replaced between being queued and being opened, so these
        // two errors stay silent unless the verbosity flag asks for them. They are still counted
        // as errors and skips.
        if ((openErr != ENOTDIR && openErr != ENOENT) || (verbflags & 0x40)) {
            set_warn(openErr);
            fprintf(siderr, CATMSG(27, 278), v->root(), e->path.c_str(), e->ino,
                    scan_errtext(openErr, ebuf, sizeof ebuf));
            impact(IMPACT_DIRSCAN, 1);
        }
        ctx->errors++;
        v->countSkip();
        c.errors++;
        return chk_fatal(openErr, false);
    }
    ctx->dirsRead++;
    vorq_direntx64 dot;
    bool haveDot = false, seen = false;
    int rc = 0;
    for (;;) {
        const vorq_direntx64* d = nullptr;
        errno = 0;
        int r = vorq_ireaddir64(f, &d);
        if (r != 0) {
            // A failure partway leaves the entries handled so far visited or queued, but the
            // directory itself goes unvisited, since its "." entry is handled only after the loop.
            int err = errno ? errno : EIO;
            if ((err != ENOTDIR && err != ENOENT) || (verbflags & 0x40)) {
                fprintf(siderr, CATMSG(27, 302), v->root(), e->path.c_str(), scan_errtext(err, ebuf, sizeof ebuf));
                if (err == ENOTDIR) err = ENOENT;
                set_warn(err);
                impact(IMPACT_DIRSCAN, 1);
            }
            ctx->errors++;
            v->countSkip();
            c.errors++;
            vorq_iclose(f);
            return chk_fatal(err, false);
        }
        if (!d) break;
        if (strcmp(d->d_name, ".") == 0) {
            // The entry is copied because it is used after further reads, when the loop knows
            // whether the directory holds anything else.
            memcpy(&dot, d, sizeof dot);
            haveDot = true;
            continue;
        }
        if (strcmp(d->d_name, "..") == 0) continue;
        seen = true;
        // At the depth limit only two facts are wanted: the "." entry and whether there is any
        // other entry. Reading stops as soon as both are known.
        if (!descend) {
            if (!haveDot) continue;
            break;
        }
        if (d->d_type == 4) {
            if (stayinFileset && (d->d_flags & VORQ_DE_FSET_JUNCTION)) {
                if (debugv) fprintf(sidbug, "~ Skipping junction %s/%s/%s\n", v->root(), e->path.c_str(), d->d_name);
                continue;
            }
            if (stayinInodeSpace && (d->d_flags & VORQ_DE_ISPACE_JUNCTION)) {
                if (debugv) fprintf(sidbug, "~ Skipping ijunction %s/%s/%s\n", v->root(), e->path.c_str(), d->d_name);
                continue;
            }
            // At -1 a subdirectory is visited from its parent's listing and not queued, which
            // keeps the walk one level deep below each start path.
            if (useMaxdepth == -1) {
                v->visit(d->d_ino, d->d_gen, 4, d->d_name, e->path.c_str(), ctx);
                c.count(4);
                ctx->visits++;
            } else if (!__atomic_load_n(&filtersOn, __ATOMIC_ACQUIRE) ||
                       !drop_walked_elsewhere(*ctx->tt, e->path.c_str(), d->d_name)) {
                // Passing recvCorr on ties everything found below a received directory to the
                // number the master gave that directory.
                EnqueueWork(*ctx->tt, e->path.c_str(), d->d_name, d->d_ino, d->d_gen, 0, 'D', e->recvCorr);
            }
            continue;
        }
        v->visit(d->d_ino, d->d_gen, d->d_type, d->d_name, e->path.c_str(), ctx);
        c.count(d->d_type);
        ctx->visits++;
    }
    if (haveDot) {
        // The name tells the visitor whether the directory was empty: "." if no other entry was
        // seen, the empty string otherwise.
        v->visit(dot.d_ino, dot.d_gen, dot.d_type, seen ? "" : ".", e->path.c_str(), ctx);
        c.count(dot.d_type);
        ctx->visits++;
    }
    vorq_iclose(f);
    return rc;
}

void DirScan::drThreadBody(TACS* ctx) {
    static CodePlace cp("drThreadBody");
    ThreadThing& self = *ctx->tt;
    self.waitingPlace = &cp;
    self.state = "directory reader thread";
    errno = 0;
    ctx->snap = ctx->visitor->new_fssnaphandle();
    ctx->iscan = nullptr;
    if (!ctx->snap) {
        int e = errno ? errno : EIO;
        char buf[256];
        set_fatal(e);
        fprintf(siderr, CATMSG(27, 308), ctx->visitor->root(), scan_errtext(e, buf, sizeof buf));
        impact(IMPACT_SERIOUS, 1);
        // Leave as an idle reader so that the walk can still end.
        static CodePlace cpq("dirDequeue");
        // This reader was counted as busy at setup and will not reach workersDequeue, so it must
        // give up its count here or busy would never fall to 0.
        queueLock.lock(cpq, &self);
        busy--;
        queueLock.unlock(cpq, &self);
        agentPost(cpq, &self, "workers-idle");
        self.state = "done";
        return;
    }
    int last = 0;
    while (DirQElement* e = workersDequeue(*ctx)) {
        last = read_dir(e, ctx);
        simpleDestroy(self, e);
        ctx->current = nullptr;
    }
    ctx->visitor->free_fssnaphandle(ctx->snap);
    ctx->snap = nullptr;
    if (last) chk_fatal(last, false);
    self.state = "done";
}

void* DirScan::drThreadBodyStatic(void* arg) {
    TACS* ctx = static_cast<TACS*>(arg);
    ctx->scanner->drThreadBody(ctx);
    return nullptr;
}

// The watermarks grow with the number of readers: 8 readers give over 48, target 24 and low 8.
// With an own agent the node's marks shrink to 9, 3 and 1, while hOver, hTarget and hLow keep the
// larger figures.
int DirScan::dirWalkSetupThreads(MTDR* visitor, bool ownAgent) {
    static CodePlace cp("dirWalkSetup");
    int n = nThreads > 0 ? nThreads : 1;
    over = hOver = static_cast<UInt32>(6 * n);
    target = hTarget = static_cast<UInt32>(3 * n);
    low = hLow = static_cast<UInt32>(n);
    if (ownAgent) {
        over = static_cast<UInt32>(n + 1);
        low = 1;
        target = static_cast<UInt32>(n / 3 + 1);
    }
    ckptPeriod = periSecs;
    nReaders = n;
    readers = new TACS[n];
    tids = new pthread_t[n];
    for (int i = 0; i < n; i++) {
        readers[i].tt = new ThreadThing("dirWalker", i);
        readers[i].name = "dirWalker";
        readers[i].visitor = visitor;
        readers[i].scanner = this;
    }
    queueLock.lock(cp, nullptr);
    // All readers count as busy before the first one starts; otherwise an early one could find
    // busy at 0 and report the walk idle while others are still being created.
    busy += n;
    queueLock.unlock(cp, nullptr);
    for (int i = 0; i < n; i++)
        xsig_pthread_create(&tids[i], nullptr, drThreadBodyStatic, &readers[i], "dirInodeWalk", i);
    return 0;
}

int DirScan::dirWalkReapThreads(ThreadThing& self) {
    unsigned long long dirs = 0, visits = 0, errs = 0;
    for (int i = 0; i < nReaders; i++) {
        // A reader's counters are read only after its join, when it can no longer change them.
        xsig_pthread_join(self, tids[i], "dirWalkReadThreads");
        if (statThreads)
            fprintf(sidbug, "~ %s[%u]:\t%llu\t%llu\n", readers[i].name.c_str(), static_cast<unsigned>(i),
                    readers[i].dirsRead, readers[i].visits);
        dirs += readers[i].dirsRead;
        visits += readers[i].visits;
        errs += readers[i].errors;
    }
    if (statThreads)
        fprintf(sidbug, "~ %u Threads:\t%llu Directories\t%llu Visits\t%llu Errors\n", static_cast<unsigned>(nReaders),
                dirs, visits, errs);
    // Cleared pointers and a zero count let the destructor, or a second call, find nothing left to
    // do.
    delete[] readers;
    readers = nullptr;
    delete[] tids;
    tids = nullptr;
    nReaders = 0;
    return 0;
}

namespace {
char qtype_of_mode(mode_t m) {
    if (S_ISDIR(m)) return 'D';
    if (S_ISREG(m)) return 'F';
    if (S_ISLNK(m)) return 'L';
    return 'O';
}
}  // namespace

// Checks a start path and queues it relative to the root. A path that cannot be examined is
// skipped with a warning and its error returned, but one on another device or in another snapshot
// ends the run. ino is set once these checks have passed.
int DirScan::dirEnqueueDir(ThreadThing& self, const char* path, MTDR* visitor, unsigned long long& ino) {
    const char* root = visitor->root();
    size_t rl = strlen(root);
    fcString full, rel;
    if (path[0] != '/') {
        full = root;
        full += '/';
        full += path;
        rel = path;
    } else {
        full = path;
        // The character after the root must be a slash or the end. With root "/fs/a", "/fs/a/b"
        // becomes "b" and "/fs/a" becomes empty, while "/fs/ab" merely shares the prefix and keeps
        // its full form.
        if (strncmp(path, root, rl) == 0 && (path[rl] == '/' || path[rl] == '\0'))
            rel = path[rl] == '/' ? path + rl + 1 : "";
        else
            rel = path;
    }
    struct stat st;
    errno = 0;
    int r = vorq_stat(full.c_str(), &st);
    // Only EINVAL falls back to the plain system call; any other error is final.
    if (r != 0 && errno == EINVAL) {
        errno = 0;
        r = stat(full.c_str(), &st);
    }
    if (r != 0) {
        int e = errno ? errno : EIO;
        char buf[256];
        set_warn(e);
        fprintf(siderr, CATMSG(27, 297), full.c_str(), scan_errtext(e, buf, sizeof buf));
        impact(IMPACT_FILES_SKIPPED, 1);
        return e;
    }
    if (static_cast<unsigned long long>(st.st_dev) != visitor->rootDev) {
        fprintf(siderr, CATMSG(27, 394), full.c_str(), root);
        impact(IMPACT_DIRSCAN, 1);
        xsig_exit(20);
    }
    vorq_fssnap_handle* h = scan_snaphandle(full.c_str());
    const char* sn = h ? vorq_get_snapname_from_fssnaphandle(h) : nullptr;
    if (!h || !sn || strcmp(sn, useSnapName.c_str()) != 0) {
        if (h) vorq_free_fssnaphandle(h);
        fprintf(siderr, CATMSG(27, 646), full.c_str(), root);
        impact(IMPACT_DIRSCAN, 1);
        set_fatal(20);
        xsig_exit(20);
    }
    vorq_free_fssnaphandle(h);
    ino = st.st_ino;
    // The generation is passed as 0, since stat does not supply one.
    return EnqueueWork(self, "", rel.c_str(), st.st_ino, 0, 0, qtype_of_mode(st.st_mode));
}

int DirScan::dirEnqueueRoot(ThreadThing& self, MTDR* visitor) {
    // The scanner's own list takes precedence over the visitor's; with neither, the root is the
    // single start path and its inode is recorded in the visitor.
    const char* list = pathList ? pathList : visitor->pathList;
    if (!list) {
        unsigned long long ino = 0;
        int rc = dirEnqueueDir(self, visitor->root(), visitor, ino);
        if (rc == 0) visitor->set_rootinode(ino, 0);
        return rc;
    }
    TrivFileListReader reader(list, escbadsubList, true, false);
    int result = 0;
    for (;;) {
        unsigned long long i, g;
        fcString p;
        int rc = reader.readNext(i, g, &p, nullptr, nullptr);
        if (rc == 42) break;
        if (rc != 0) xsig_exit(71);  // the reader reported the corruption
        unsigned long long ino = 0;
        // Later lines are still tried after a failure, so each bad path gets its own message. The
        // last error is returned, and dirInodeWalk then starts no readers.
        if (int e = dirEnqueueDir(self, p.c_str(), visitor, ino)) result = e;
    }
    reader.close();
    return result;
}

int DirScan::dirInodeWalk(ThreadThing& self, MTDR* visitor) {
    static CodePlace cp("dirInodeWalk");
    spill = new WorkFile(useQSpillName.c_str(), "wx", !keepWorkFiles, true);
    spill->setEOR('\n', '\n');
    laundry += spill;
    if (int rc = dirEnqueueRoot(self, visitor)) {
        delete spill;
        spill = nullptr;
        return rc;
    }
    dirWalkSetupThreads(visitor, false);
    for (;;) {
        queueLock.lock(cp, &self);
        // Both tests share one hold of the queue lock. With no reader busy and nothing queued, no
        // reader is left that could add work, so the state is final.
        if (busy == 0 && workQueue_isEmpty(self)) {
            done = true;
            queueLock.broadcast(cp, &self);
        }
        bool d = done;
        queueLock.unlock(cp, &self);
        if (d) break;
        // A post made between the test above and this wait is not lost: agentPosted is already set
        // and the wait is skipped.
        agentLock.lock(cp, &self);
        while (!agentPosted) agentLock.wait(cp, &self, "agentWait.simp");
        agentPosted = false;
        agentLock.unlock(cp, &self);
    }
    // When the test above ended the walk, no reader is inside read_dir and spilled is 0, so the
    // readers leave without touching the spill and it can go before they are joined.
    delete spillReader;
    spillReader = nullptr;
    delete spill;
    spill = nullptr;
    dirWalkReapThreads(self);
    return 0;
}
