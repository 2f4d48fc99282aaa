// The slip lines of one command connection. The master sends "U:\n", then
// one "b:" line per slip a helper asked for, and "f:" when it has no more;
// the helper answers each slip with a "q:" report (which also asks for the
// next one), and after the master's "f:" sends its statistics ("s:") and its
// own "f:". VQBSProtoWriter writes whole lines under its mutex; a
// VQBSProtoReader reads one line at a time and hands it to the receiving
// side's recv_* operation, which reads what follows the line's head.
#pragma once

#include <cstdio>

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"
#include "util/workfile.h"

class ThreadThing;
class VQBSlip;

// Slip statistics of one helper connection, or their total (id all ones).
class VQBSStat {
public:
    explicit VQBSStat(UInt32 id = 0xFFFFFFFFu);
    virtual ~VQBSStat();
    virtual const char* className() const;
    // Appends extra statistics text.
    virtual void stat_str_combine(fcString& more);
    // " id:%u bucks:%llu errors:%llu %s\n".
    virtual void dump(FILE* f, bool more);
    // The statistics line carries no extension: nothing written or read.
    virtual int write_ext(WorkFile& file);
    virtual int read_ext(WorkFile& file);
    // Counts one slip run, with its return code.
    void count(int rc);

    UInt32 st_id;
    UInt64 st_bucks;
    UInt64 st_errors;
    fcString st_text;
    MutexThing st_lock;
};

class VQBSProtoWriter : public virtual WorkFile {
public:
    VQBSProtoWriter();
    // Over another object's stream (which stays that object's).
    explicit VQBSProtoWriter(WorkFile& shared);
    ~VQBSProtoWriter() override;
    const char* className() const override;

    // "U:\n", written directly: 0 or the error number.
    int write_start();
    // "b:%llu:%d!%s:" and the slip's parameters.
    int write_buck(VQBSlip& slip);
    // "q:%llu:%d:" and the slip's result; a plain request (no slip) reads
    // "q:0:-1:0!".
    int write_rqrpt(VQBSlip* slip);
    // "s:%llu:%llu:".
    int write_stat(UInt64 bucks, UInt64 errors);
    // "f:"; 32 without writing when the stream is closed.
    int write_fini();

    MutexThing pw_lock;
    int pw_helperIndex;  // for debug lines

private:
    // Ends a line whose body write answered n (negative: failed): the end of
    // record, the record count; 0 or the error number.
    int endLine(int n);
};

class VQBSProtoReader : public virtual WorkFile, public VQBSStat {
public:
    explicit VQBSProtoReader(int helperIndex = -1);
    ~VQBSProtoReader() override;
    const char* className() const override;

    // The receiver's condition, guarding its state (slips held or inbound,
    // flags, status). A member rather than a base: in a combined reader of
    // a connection it stays apart from the record lock its record bases
    // share, and the reader converts to neither by accident.
    CondyThing pr_cond;
    int lock(CodePlace& place, ThreadThing* tt, const char* name = nullptr) { return pr_cond.lock(place, tt, name); }
    int unlock(CodePlace& place, ThreadThing* tt) { return pr_cond.unlock(place, tt); }
    int wait(CodePlace& place, ThreadThing* tt, const char* name, const timespec* deadline = nullptr) {
        return pr_cond.wait(place, tt, name, deadline);
    }
    int signal(CodePlace& place, ThreadThing* tt) { return pr_cond.signal(place, tt); }
    int broadcast(CodePlace& place, ThreadThing* tt) { return pr_cond.broadcast(place, tt); }

    // Reads one line and dispatches it: the handler's result, or the error
    // code of a line that does not parse (which also becomes the status).
    int read(ThreadThing& thread);
    // Reads lines until the status is set: the last result of read.
    int read_loop();
    static void* read_loop_thread(void* reader);

    // The receiving side: each reads what follows its line's head (the
    // parameters, the result, the end of record). 0 or an error code; a
    // line this side never expects gives 71.
    virtual int recv_buck(ThreadThing& thread, unsigned long bucket, fcString& type) = 0;
    virtual int recv_rqrpt(ThreadThing& thread, unsigned long bucket, int rc) = 0;
    virtual int recv_fini(ThreadThing& thread) = 0;
    virtual int recv_stat(ThreadThing& thread, unsigned long bucks, unsigned long errors) = 0;

    int pr_helperIndex;
    VQBSProtoWriter* pr_writer;  // the writer of the same connection
    fcRC pr_status;              // 0 running, 42 after a regular end, else the error
    pthread_t pr_thread;         // the reader thread (helper side)
    bool pr_finiReceived;
    bool pr_finiSent;
    bool pr_begun;
    bool pr_ended;

protected:
    // Sets the status (read under the condition's mutex by other threads).
    void setStatus(int rc);
    // A receiver's read of what follows a line's head failed: like a broken
    // line, it ends the phase on this connection. Returns rc.
    int failedRead(int rc);

private:
    int failed(int rc);
};
