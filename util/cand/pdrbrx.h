// The shared bunch checkout. PDRReaderBRX hands whole bunches of one record
// source to several consumers: a slot remembers where a bunch starts and how
// many records it holds, so the bunch of a lost consumer is taken back and
// re-read from its start by another. PDRReaderMMX begins bunches round robin
// over several such readers, keeping each list within its share.
//
// The source is any GXRGenerator whose records carry the more-in-bunch mark
// (the last record of a bunch has it clear) and whose getPos/setPos name the
// position of a record. Every operation runs under the source's lock, which a
// consumer keeps from a successful beginBRX to its bunch's last record.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "util/cand/pdrstream.h"

struct BunchSlot {
    static constexpr UInt32 checkedOut = 1;
    static constexpr UInt32 checkedIn = 2;
    static constexpr UInt32 lost = 3;
    static constexpr UInt32 free = 0x600dbeef;

    Int64 position;
    UInt32 records;  // while free: the next free slot
    ThreadThing* holder;
    UInt32 state;
};

class PDRReaderBRX : public GXRGenShared {
public:
    // The source outlives the reader; recursive makes its lock recursive,
    // which reading a bunch needs.
    PDRReaderBRX(GXRGenerator& source, bool recursive);
    ~PDRReaderBRX() override;

    const char* className() const override { return "PDRReaderBRX"; }

    // 0: a bunch (slot set) and the source lock held; else the lock is free
    // and the answer is 11 (come back after a notification), 42 (all bunches
    // handed out and cleared), the thread's interrupt code or a source error.
    virtual int beginBRX(ThreadThing& thread, int& slot, bool* isNew);
    virtual void interrupt(CodePlace& place, ThreadThing* caller, ThreadThing& target, int code, const char* name);
    // 0, or 43 when the slot's holder is not holder (nothing changes).
    virtual int clearBRX(ThreadThing& thread, int slot, ThreadThing* holder);
    // Takes back every bunch the thread holds; records: their record count.
    virtual int recoverBRX(ThreadThing& thread, unsigned& records);
    // 0 with a record (the lock goes after the bunch's last one); 11 when the
    // source ended (the slot is dropped); else the source's error.
    virtual int readBRX(ThreadThing& thread, int slot, GXR& record);
    virtual int final_rc_advice() { return __atomic_load_n(&finalCode, __ATOMIC_RELAXED); }
    int final_rc() override;
    virtual void set_notify(HookFun* hook);
    virtual UInt64 get_count_cleared();
    virtual void bump_count_cleared(unsigned long n);

    // Releases the free slots (the run control does it after each list).
    void p_vec_delix();

    // Test access (under the lock): a slot's record, or null.
    BunchSlot* slotAt(int slot);
    int outstandingCount();

    bool finished;  // set by the round-robin reader that owns this one

protected:
    void lockSource(CodePlace& place, ThreadThing* tt, const char* name) { cond->lock(place, tt, name); }
    void unlockSource(CodePlace& place, ThreadThing* tt) { cond->unlock(place, tt); }
    void notifyAll(ThreadThing* tt);
    // Written under the lock; final_rc_advice reads it without.
    void setFinalCode(int rc) { __atomic_store_n(&finalCode, rc, __ATOMIC_RELAXED); }

    std::vector<std::unique_ptr<BunchSlot>> slots;
    Int32 freeHead;
    std::deque<int> recoveryQueue;
    ThreadThing* reader;
    UInt64 clearedRecords;
    Int64 bunchStart;
    UInt32 recordsRead;
    Int32 currentSlot;
    Int64 nextPosition;
    bool atNext;
    HookFun* notify;
    Int32 finalCode;
    Int32 outstanding;

private:
    int checkout(ThreadThing& thread, Int64 position);
    void checkin(int slot, Int64 position, UInt32 records);
    Int64 recheckout(ThreadThing& thread, int slot);
    void clear(int slot);
    // The end of the bunch being read: the bunch-read lock goes.
    void releaseBunch(ThreadThing& thread);
    long sourcePosition();
};

// The lock of a round-robin reader: a source that holds no records, whose
// condition is the reader's own recursive lock.
class NoRecordSource : public GXRGenerator {
public:
    NoRecordSource() : CondyThing(true) {}
    int read(GXR&) override { return 42; }
    int getPos(long& p) override {
        p = 0;
        return 0;
    }
    int setPos(long) override { return 0; }
};

struct MMXLockHolder {
    NoRecordSource ownLock;
};

class PDRReaderMMX : private MMXLockHolder, public PDRReaderBRX, public HookFun {
public:
    PDRReaderMMX();
    ~PDRReaderMMX() override;

    const char* className() const override { return "PDRReaderMMX"; }
    // Appends a list's reader (not owned) and makes this reader its notify;
    // every list is appended before the first consumer starts.
    void append(PDRReaderBRX* list);

    // For local threads: the next record, beginning, reading and clearing
    // bunches in turn.
    int read(ThreadThing& thread, GXR& record) override;
    UInt64 get_count_errors() override { return errorCount; }
    UInt64 get_count_reads() override;
    unsigned long stat_value() override;
    // Slots are combined: (list index << 20) | the list's slot.
    int beginBRX(ThreadThing& thread, int& slot, bool* isNew) override;
    int clearBRX(ThreadThing& thread, int slot, ThreadThing* holder) override;
    int recoverBRX(ThreadThing& thread, unsigned& records) override;
    int readBRX(ThreadThing& thread, int slot, GXR& record) override;
    UInt64 get_count_cleared() override;
    void hookfun() override;
    // Waits until a notification after seen, or the thread's interrupt code;
    // answers that code (0 after a notification) and clears it.
    int wait_for_notify(ThreadThing& thread, unsigned seen);

    static constexpr int slotBits = 20;
    static constexpr int slotMask = 0xfffff;

private:
    void markFinished(PDRReaderBRX& list);
    int waitOrInterrupt(ThreadThing& thread, unsigned seen);

    UInt32 cursor;
    Int32 lists;
    Int32 finishedLists;
    std::vector<PDRReaderBRX*> sources;
    UInt32 notifications;
    // The bunch each local thread is reading through read, by thread.
    std::map<ThreadThing*, int> readSlots;
};
