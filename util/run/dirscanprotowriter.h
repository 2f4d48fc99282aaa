// DirScanProtoWriter: the writer of directory-scan lines over one command
// connection (on each connection a part of the combined writer, sharing its
// stream). Every line is written whole under the writer's mutex; the phase
// line "D:" goes out first, once, while it is owed. The master's balancing,
// its receiver and the helper's reader, monitor and checkpoint thread all
// write through the same writer.
#pragma once

#include <cstdio>

#include "classes/basic/zbasetypes.h"
#include "tasking/lockthing.h"
#include "util/workfile.h"

class AgentState;
class DirScan;
class DirScanProtoReader;
class ThreadThing;

class DirScanProtoWriter : public virtual WorkFile {
public:
    DirScanProtoWriter();
    ~DirScanProtoWriter() override;
    DirScanProtoWriter(const DirScanProtoWriter&) = delete;
    DirScanProtoWriter& operator=(const DirScanProtoWriter&) = delete;
    const char* className() const override { return "DirScanProtoWriter"; }

    void link(AgentState* a, DirScan* s, DirScanProtoReader* r) {
        agent = a;
        scanner = s;
        reader = r;
    }
    // Writes over a stream that stays its owner's (newline records).
    void adopt(FILE* stream, const char* name);

    // "D:\n", clearing the owed flag; 0 or the send error.
    int write_begin2();
    // "e:%d:%llx:%llx:%d!%s" when type is 0, else "r:%d:%llx:%llx:%x:%d!%s".
    // A name longer than DirScan's path limit is refused with 36.
    int write_el(unsigned long long inode, unsigned long long generation, const char* name, int seq, char type);
    // "f:".
    int write_fini();
    // "g:": give one queued directory back.
    int write_rq();
    // The agent's state as "i:%d:%u:%u:%llu": the scanner's busy readers and
    // queue length (stored in the agent) and the agent's received count.
    int write_inf(ThreadThing& self, int seq);
    // "i:%d:%u:%u:%llu" with the values given (the master's acknowledgement
    // of a given-back directory carries three zeros).
    int write_inf4(int seq, unsigned busy, unsigned queued, unsigned long long received);
    // "s:%llu:%llu:%llu:%llu".
    int write_stat(unsigned long dirs, unsigned long files, unsigned long other, unsigned long errors);

    // The caller holds the lock: the phase line when owed, then text and the
    // end-of-record character, flushed; a good send raises the record count.
    int put_locked(const char* text);

    MutexThing lock;
    bool phaseOwed;
    AgentState* agent;
    DirScan* scanner;
    DirScanProtoReader* reader;

private:
    // Under the lock: head, then length bytes of body, then the end of record.
    int put_locked(const char* head, const char* body, size_t length);
    // One whole line under the lock.
    int put_line(CodePlace& cp, const char* text);
    // Under the lock: "D:\n" unflushed, the owed flag cleared.
    int begin_locked();
    int clientId() const;
};
