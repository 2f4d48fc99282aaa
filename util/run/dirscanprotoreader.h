// DirScanProtoReader: reads the directory-scan lines of one command
// connection and hands each to its side's recv_* operation. The master's
// form (DirScanMasterRecvr) runs in the connection's serving thread and
// feeds the directory-scan master and the helper's agent; the helper's form
// (DirScanSlaveRecvr) runs in a thread of its own beside the helper's walk,
// whose monitor it also provides. A malformed line sets the status to the
// corruption code and ends the loop; the status is 42 after "f:".
#pragma once

#include <pthread.h>

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"
#include "util/workfile.h"

class AgentState;
class DirScan;
class DirScanProtoWriter;
class MTDR;
class ThreadThing;

class DirScanProtoReader : public virtual WorkFile {
public:
    static constexpr int maxName = 4096;

    DirScanProtoReader();
    ~DirScanProtoReader() override;
    DirScanProtoReader(const DirScanProtoReader&) = delete;
    DirScanProtoReader& operator=(const DirScanProtoReader&) = delete;
    const char* className() const override { return "DirScanProtoReader"; }

    void link(AgentState* a, DirScan* s, DirScanProtoWriter* w) {
        agent = a;
        scanner = s;
        writer = w;
    }
    // Reads from a stream that stays its owner's (newline records).
    void adopt(FILE* stream, const char* name);

    // Reads one line: the call's result, or the error of a line that does
    // not parse or of the stream (which also becomes the status).
    int read(ThreadThing& self);
    // Thread start routine: runs the reader's loop.
    static void* read_loop(void* reader) {
        static_cast<DirScanProtoReader*>(reader)->read_loop();
        return nullptr;
    }
    // Reads lines until the status is set; the last result.
    virtual int read_loop();
    int status();

    virtual int recv_el(ThreadThing& self, unsigned long long inode, unsigned long long generation, const char* name,
                        int seq, char type) = 0;
    virtual int recv_rq(ThreadThing& self) = 0;
    virtual int recv_fini(ThreadThing& self) = 0;
    virtual int recv_inf(ThreadThing& self, unsigned busy, unsigned queued, unsigned long received, int seq) = 0;
    virtual int recv_stat(ThreadThing& self, unsigned long directories, unsigned long files, unsigned long other,
                          unsigned long errors) = 0;

    AgentState* agent;
    DirScan* scanner;
    DirScanProtoWriter* writer;
    pthread_t thread;
    char name[maxName + 1];

protected:
    // The status is read by other threads under this lock.
    MutexThing statusLock;
    fcRC rd_status;
    int failed(int rc);
    int clientId() const;

private:
    int read_el(ThreadThing& self, bool typed);
};

// The master's side: directories given back go into the master's shared
// queue, information lines update the agent and may ask for balancing,
// "f:" marks the agent finished.
class DirScanMasterRecvr : public DirScanProtoReader {
public:
    DirScanMasterRecvr() = default;
    const char* className() const override { return "DirScanMasterRecvr"; }
    int recv_el(ThreadThing& self, unsigned long long inode, unsigned long long generation, const char* name, int seq,
                char type) override;
    int recv_rq(ThreadThing& self) override;
    int recv_fini(ThreadThing& self) override;
    int recv_inf(ThreadThing& self, unsigned busy, unsigned queued, unsigned long received, int seq) override;
    int recv_stat(ThreadThing& self, unsigned long directories, unsigned long files, unsigned long other,
                  unsigned long errors) override;
};

// The helper's side: directories received go into the helper's work queue,
// "g:" gives one back, "f:" ends the local walk.
class DirScanSlaveRecvr : public DirScanProtoReader {
public:
    DirScanSlaveRecvr() = default;
    const char* className() const override { return "DirScanSlaveRecvr"; }
    int recv_el(ThreadThing& self, unsigned long long inode, unsigned long long generation, const char* name, int seq,
                char type) override;
    int recv_rq(ThreadThing& self) override;
    int recv_fini(ThreadThing& self) override;
    int recv_inf(ThreadThing& self, unsigned busy, unsigned queued, unsigned long received, int seq) override;
    int recv_stat(ThreadThing& self, unsigned long directories, unsigned long files, unsigned long other,
                  unsigned long errors) override;
    // A reader that stops without the master's "f:" (the connection failed
    // or a line was malformed) also ends the local walk, so that the
    // monitor and the walk's readers are not left waiting.
    int read_loop() override;
    // Reports the helper's state to the master until the walk has finished.
    virtual int monitor_local_state(ThreadThing& self, MTDR* visitor);

protected:
    // Called once per round of the monitor, after it has reported; nothing here.
    virtual void monitor_round(ThreadThing& self, MTDR* visitor);
    // Sets the scanner's finished flag and wakes the readers and the monitor.
    void end_local_walk(ThreadThing& self);
};
