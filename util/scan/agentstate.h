// AgentState: one node's part in the distributed directory walk, as the
// master sees it (its counters, watermarks and the directories sent to it and
// not yet acknowledged) or as a helper sees itself (the directories it gave
// back). The agent queue is guarded by the scanner's queue lock; the agent
// lock (this MutexThing) guards the counters and statistics.
#pragma once

#include <pthread.h>

#include "pc/fc/ccvectorpv.h"
#include "tasking/cleanable.h"
#include "tasking/lockthing.h"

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
};
