// DirScan: the directory walk. Reader threads take directories from a shared
// work queue, read them by inode, visit every entry and queue the
// subdirectories. Every queued entry is also appended to a spill file; once
// more than the memory limit are queued, later entries live only in the file
// and come back in queue order, a batch at a time, when memory runs dry.
#pragma once

#include <map>
#include <set>
#include <string>

#include "pc/fc/ccvectorpv.h"
#include "tasking/lockthing.h"
#include "util/cand/pdrstream.h"
#include "util/run/statcounter.h"
#include "util/scan/dirscancounts.h"
#include "util/scan/mtdr.h"
#include "util/workfile.h"

class QueueSpillFileReader;
class DirScanMaster;
class AgentState;
class XService;
class DirScanSlaveRecvr;
class DirScanProtoWriter;

// A queued entry: type 'D' directory, 'F' file, 'L' link, 'O' other (0 is 'D').
class DirQElement : public QueueElement {
public:
    DirQElement(unsigned long long ino, unsigned long long gen, char type, const char* dir, const char* name);
    unsigned long long ino;
    unsigned long long gen;
    long long spillPos;
    Int32 corr;
    char type;
    // The number the master gave it, kept after the queue log took corr, or
    // that of the received directory it was found below (0: none). Until
    // the master has that number's acknowledgement, a loss puts that
    // directory back, and its new walk finds this one again.
    Int32 recvCorr;
    // On the master: sent to a helper that gave it back before its
    // acknowledgement; the master walks it, a loss does not put it back.
    bool givenBack;
    // On the master: dequeued for a helper that had given it back, which
    // is no longer counted as given back while it is that helper's.
    bool wasGivenBack;
    fcString path;
    // What reading it counted (a helper keeps them for its checkpoints).
    WalkCounts counts;
};

class DirScan : public HookFun, public virtual StatCounter {
public:
    static constexpr unsigned maxPath = 4096;

    DirScan();
    ~DirScan() override;
    DirScan(const DirScan&) = delete;
    DirScan& operator=(const DirScan&) = delete;

    // The periodic tick: sets the tick flag and wakes the node's monitor;
    // with thread statistics on the master also prints the agents.
    void hookfun() override;

    int dirInodeWalk(ThreadThing& self, MTDR* visitor);
    int dirEnqueueRoot(ThreadThing& self, MTDR* visitor);
    int dirEnqueueDir(ThreadThing& self, const char* path, MTDR* visitor, unsigned long long& ino);
    // from: the master's number of the received directory the entry was
    // found below (0 for none), which a helper's checkpoint counts it by.
    int EnqueueWork(ThreadThing& self, const char* dir, const char* name, unsigned long long ino,
                    unsigned long long gen, int corr, char type, Int32 from = 0);
    // The caller holds the queue lock.
    bool workQueue_isEmpty(ThreadThing& self);
    DirQElement* workersDequeue(TACS& ctx);
    int read_dir(DirQElement* e, TACS* ctx);
    void drThreadBody(TACS* ctx);
    static void* drThreadBodyStatic(void* ctx);
    int dirWalkSetupThreads(MTDR* visitor, bool ownAgent);
    int dirWalkReapThreads(ThreadThing& self);
    void agentPost(CodePlace& place, ThreadThing* tt, const char* what);
    void simpleDestroy(ThreadThing& self, QueueElement* e);
    void postFini(ThreadThing& self);

    // The bucket writer of a node (the scan by inode number when iScanByNumber).
    // The distributed walk (dirscandist.cpp).
    int dirWalkMaster(ThreadThing& self, XService* service, unsigned runNumber, unsigned clientId, MTDR* visitor,
                      const char* inodeListPath);
    int dirWalkClient(ThreadThing& self, unsigned runNumber, unsigned clientId, const char* rootPath,
                      DirScanSlaveRecvr& reader, DirScanProtoWriter& writer);
    DirQElement* simpleDequeue(ThreadThing& self, AgentState& agent);
    int simpleAck(ThreadThing& self, AgentState& agent, int corr);
    // A lost helper's checkpoint covers the directories sent to it up to
    // covers: they leave its agent queue as if acknowledged.
    void ack_covered(ThreadThing& self, AgentState& agent, long covers);
    // Puts e first in the queue. from: the agent it was dequeued for and
    // could not be sent to; if that agent had given it back, it counts as
    // given back again (its loss must not walk it once more).
    void simpleReQueue(ThreadThing& self, QueueElement* e, AgentState* from = nullptr);
    // A helper gives back a directory: if it is one of those sent to it and
    // not yet acknowledged, it is marked given back.
    void mark_given_back(ThreadThing& self, AgentState& agent, unsigned long long ino, const char* path);

    // Checkpoints and recovery (dirscanckpt.cpp).
    int checkpoint_client(ThreadThing& self, AgentState& agent);
    int checkpoint_thread(AgentState& agent);
    void post_checkpoint_thread(ThreadThing& self);
    int recover_queue_unacked_dirs(ThreadThing& self, AgentState& agent, unsigned long& count);
    static int checkpoint_verify_trims(const char* prefix, int runNumber, int clientId, const char* which, long* pos,
                                       long* end, bool trim, CheckpointCounts* counts = nullptr);
    int recover_queue_logged_dirs(ThreadThing& self, AgentState& agent, long pos);
    // The choice between a lost helper's checkpoints A and B and the trim of
    // the chosen one, for the run control's verify_checkpoint.
    static int choose_and_trim_checkpoint(const char* prefix, unsigned runNumber, unsigned clientId, bool trim,
                                          long* pos, long* end, CheckpointCounts* counts = nullptr);
    // Whether checkpoint B (pending position pb, log length eb) is later
    // than A: its log is longer, or as long and it is further on (-1,
    // nothing pending, is furthest). The later one is the one to take.
    static bool checkpoint_b_later(long pa, long ea, long pb, long eb);
    // The statistics a lost helper keeps once its work is put back: the
    // chosen checkpoint's counts (its acknowledgement-bound part only when
    // the master got that acknowledgement), zero when all came back.
    static WalkCounts lost_agent_counts(const CheckpointCounts& c, long ackedCorr);
    // Whether the new walk of the put-back directories back finds the
    // directory at path (len bytes) again: an ancestor is among them, no
    // directory on the way down is among those given (given back, so left
    // out of the new walk), and the walk's rules let its parent's read
    // queue it.
    static bool put_back_found_again(const std::set<std::string>& back, const char* path, size_t len,
                                     const std::set<std::string>* given = nullptr);
    // Under the queue lock: a put-back directory at path will be walked
    // again; the lost agent's given-back directories below it are left out
    // of that walk.
    void register_refound(AgentState& agent, const char* path, size_t len);
    // A reader's subdirectory that was walked already: true (and forgotten)
    // when it must not be queued.
    bool drop_walked_elsewhere(ThreadThing& self, const char* dir, const char* name);
    // Under the queue lock: folds the finished directories below pending
    // (all with -1) into the checkpoint's counts and returns them.
    CheckpointCounts fold_finished(long pending);
    // Wakes the checkpoint thread for a checkpoint now (the readers went idle).
    void nudge_checkpoint(ThreadThing& self);
    // Under the queue lock: the busy readers and queued entries a helper
    // reports to its master. With checkpoints an idle helper reports one
    // busy reader until a checkpoint with nothing pending is on disk: the
    // master ends the walk on an idle report, and a loss after that end
    // must find nothing to walk again.
    void reported_load(unsigned& busyOut, unsigned& queuedOut) const;

    static MTDR* SAMFactory(const char* rootPath, const char* prefix, bool shared, char* escapeSpec,
                            unsigned buckets, unsigned chunkBits, unsigned runNumber, unsigned clientId);

    CondyThing queueLock;
    MTDR* ownedVisitor;
    bool checkpointing;
    WorkFile* spill;
    WorkFile* ckptCur;
    WorkFile* ckptA;
    WorkFile* ckptB;
    Int32 lastLoggedCorr;
    Int32 ckptPeriod;
    CondyThing ckptLock;
    bool ckptPosted;
    CondyThing agentLock;
    bool agentPosted;
    Int32 waiting;
    Int32 busy;
    bool done;
    bool rebalance;
    bool tick;
    QueueElementQueue work;
    QueueElementQueue proc;
    UInt32 dequeueSeq;
    UInt64 queued;
    UInt64 spilled;
    long long reloadPos;
    UInt32 memLimit;
    UInt32 reloadBatch;
    QueueSpillFileReader* spillReader;
    UInt32 over, low, target;
    UInt32 hOver, hLow, hTarget;
    bool postWhenOver;
    bool postWhenLow;
    TACS* readers;
    Int32 nReaders;
    pthread_t* tids;
    DirScanMaster* master;
    // The start-path list of the walk (escbadsubList lines); null: the root.
    const char* pathList;
    // The node's own agent during a distributed walk, else null.
    AgentState* ownAgent;
    // The helper's monitor ends once the master's end line has come.
    bool walkEnded;

    // A helper's counts for its checkpoints, under the queue lock: the
    // directories finished and not yet in a checkpoint, by queue-log
    // position; the folded counts of those below an earlier checkpoint's
    // pending position; the part of them that waits for the acknowledgement
    // sent with the last checkpoint, and the highest acknowledgement sent.
    struct FinishedDir {
        WalkCounts counts;
        Int32 recvCorr;
    };
    std::map<long long, FinishedDir> finishedDirs;
    // On the master after a recovery (under the queue lock): directories
    // walked already that the new walk of a put-back ancestor would queue
    // again, and the directories on the way to them, which only this
    // node's readers walk so that the first set applies. filtersOn tells
    // the readers (without the lock) that the sets are in use.
    std::set<std::string> walkedElsewhere;
    std::set<std::string> keepHere;
    bool filtersOn;
    // The master's numbers of received entries that live only in the
    // spill, by position.
    std::map<long long, Int32> spilledCorr;
    WalkCounts ckptBase;
    WalkCounts ckptAwaitingAck;
    Int32 ckptAwaitCorr;
    Int32 ckptSentAck;
    // The highest master number logged by the last checkpoint.
    Int32 ckptCovers;
    // The checkpoint thread is asked for a checkpoint now (under ckptLock);
    // the readers ask once per idle spell (under the queue lock).
    bool ckptNudged;
    bool idleNudged;
    // A helper's last checkpoint found nothing pending and nothing was
    // queued from its start to its end on disk (under the queue lock); the
    // entries queued so far, which tell whether that held.
    bool ckptIdle;
    UInt64 enqueued;
};

// Process-wide count of directory opens under error injection.
extern unsigned long long dirscan_open_counter;
