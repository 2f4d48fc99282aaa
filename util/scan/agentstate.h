// AgentState: one node's part in the distributed directory walk, as the
// master sees it (its counters, watermarks and the directories sent to it and
// not yet acknowledged) or as a helper sees itself (the directories it gave
// back). The agent queue is guarded by the scanner's queue lock; the agent
// lock (this MutexThing) guards the counters and statistics.
#pragma once

#include <pthread.h>

#include <set>
#include <string>

#include "pc/fc/ccvectorpv.h"
#include "tasking/cleanable.h"
#include "tasking/lockthing.h"
#include "util/scan/dirscancounts.h"

class DirScan;
class DirScanProtoReader;
class DirScanProtoWriter;

class AgentState : public MutexThing, public Cleanable2 {
public:
    AgentState(unsigned runNumber, unsigned clientId, unsigned over, unsigned target, unsigned low);
    ~AgentState() override;
    AgentState(const AgentState&) = delete;
    AgentState& operator=(const AgentState&) = delete;

    const char* className() const override { return "AgentState"; }
    // Stores the three and lets the reader and the writer learn the agent,
    // the scanner and each other.
    void init(DirScan* scanner, DirScanProtoReader* reader, DirScanProtoWriter* writer);
    int spawn_checkpoint_thread();
    int terminate_checkpoint_thread(ThreadThing& self);
    static void* checkpoint_thread(void* agent);

    UInt32 runNumber;
    UInt32 clientId;
    bool local;
    Int32 busyReaders;
    UInt32 queued;
    unsigned long long sent;
    unsigned long long reportedReceived;
    long long requests;
    unsigned long long received;
    unsigned long long emptyAnswers;
    UInt32 over, low, target;
    unsigned long long directories, files, others, errors;
    unsigned long long infos;
    bool lost;
    bool finished;
    DirScan* scanner;
    DirScanProtoReader* reader;
    DirScanProtoWriter* writer;
    QueueElementQueue agentQueue;
    pthread_t checkpointTid;
    bool checkpointRunning;
    Int32 checkpointResult;
    // Directories re-queued from the queue log by the last logged recovery.
    unsigned long long loggedRecovered;
    // Directories the last recovery left out (unacknowledged, then logged):
    // each is back already or found again by the new walk of its parent.
    unsigned long long loggedSkipped;
    // The highest number the master acknowledged (under the queue lock).
    Int32 ackedCorr;
    // The paths of the directories the last unacknowledged recovery put
    // back (under the queue lock), for the logged recovery that follows.
    std::set<std::string> requeuedPaths;
    // On the master: the directories this helper gave back (under the
    // queue lock). The master walks them; a put-back directory whose new
    // walk would find one again must not queue it.
    std::set<std::string> givenBackPaths;
    // Those of them it put back itself (not left out): a logged directory
    // put back later must not find them again.
    std::set<std::string> requeuedUnacked;
    // The counts of the checkpoint the last recovery chose.
    CheckpointCounts chosenCounts;
};
