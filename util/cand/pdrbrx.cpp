// The bunch checkout over one record source.
#include "util/cand/pdrbrx.h"

#include <cstdio>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"

namespace {
// Shares one record source among threads by whole bunches. A thread calls beginBRX(), then
// readBRX() until a record has no more in its bunch, and later clearBRX(); when a thread fails,
// recoverBRX() queues its bunches to be read again from their start. The source's lock guards this
// state: a successful beginBRX() returns with it held, and the end of the bunch gives it up.
// finalRc holds the source's last end or error, which a recovered bunch resets; finalCode means
// that no more bunches will come.
CodePlace& beginPlace() {
    static CodePlace cp("rdrBRX_begin");
    return cp;
}
CodePlace& readPlace() {
    static CodePlace cp("rdrBRX_read");
    return cp;
}
CodePlace& sharePlace() {
    static CodePlace cp("gxrRdrShare");
    return cp;
}
CodePlace& clearPlace() {
    static CodePlace cp("clrBRX");
    return cp;
}
CodePlace& recoverPlace() {
    static CodePlace cp("recoverBRX");
    return cp;
}
}  // namespace

PDRReaderBRX::PDRReaderBRX(GXRGenerator& source, bool recursive)
    : GXRGenShared(&source, &source),
      finished(false),
      freeHead(-1),
      reader(nullptr),
      clearedRecords(0),
      bunchStart(0),
      recordsRead(0),
      currentSlot(-1),
      nextPosition(0),
      atNext(true),
      notify(nullptr),
      finalCode(0),
      outstanding(0) {
    // A consumer re-enters the lock it keeps through a bunch.
    if (recursive) static_cast<MutexThing&>(source).init(true);
    lockSource(beginPlace(), nullptr, "beginBRX");
    nextPosition = sourcePosition();
    atNext = true;
    bunchStart = nextPosition;
    unlockSource(beginPlace(), nullptr);
}

PDRReaderBRX::~PDRReaderBRX() { p_vec_delix(); }

long PDRReaderBRX::sourcePosition() {
    long p = 0;
    src->getPos(p);
    return p;
}

void PDRReaderBRX::notifyAll(ThreadThing* tt) {
    cond->broadcast(beginPlace(), tt);
    if (notify) notify->hookfun();
}

// Takes the head of the free chain, or adds a slot at the end. A free slot's records field links
// to the next one, so the link must be taken out before records is reset; ffffffff read as signed
// is the -1 that ends the chain.
int PDRReaderBRX::checkout(ThreadThing& thread, Int64 position) {
    int slot = freeHead;
    BunchSlot* s;
    if (slot == -1) {
        slot = static_cast<int>(slots.size());
        slots.emplace_back(new BunchSlot());
        s = slots.back().get();
    } else {
        s = (slot >= 0 && slot < static_cast<int>(slots.size())) ? slots[slot].get() : nullptr;
        if (!s || s->state != BunchSlot::free) {
            // A broken free chain: handing the slot out could give one bunch
            // to two consumers.
            fprintf(siderr, "[X] checkoutBRX error (%d,%p,%x). Report to NQX service.\n", slot, static_cast<void*>(s),
                    s ? s->state : 0u);
            impact(IMPACT_SERIOUS, 1);
            set_fatal(14);
            xsig_exit(14);
        }
        freeHead = static_cast<Int32>(s->records);
    }
    s->position = position;
    s->records = 0;
    s->holder = &thread;
    s->state = BunchSlot::checkedOut;
    return slot;
}

// The holder stays set: a bunch read to its end is still owned until cleared, so clearBRX() can
// match it and recoverBRX() can take it back.
void PDRReaderBRX::checkin(int slot, Int64 position, UInt32 records) {
    BunchSlot* s = slots[slot].get();
    s->state = BunchSlot::checkedIn;
    s->position = position;
    s->records = records;
}

Int64 PDRReaderBRX::recheckout(ThreadThing& thread, int slot) {
    BunchSlot* s = slots[slot].get();
    s->holder = &thread;
    s->state = BunchSlot::checkedOut;
    return s->position;
}

// The count is added up before its field becomes the chain link. With freeHead 3, clearing slot 5
// stores 3 in slot 5 and makes 5 the head, so 5 is handed out next.
void PDRReaderBRX::clear(int slot) {
    BunchSlot* s = slots[slot].get();
    clearedRecords += s->records;
    s->state = BunchSlot::free;
    s->holder = nullptr;
    s->records = static_cast<UInt32>(freeHead);
    freeHead = slot;
}

void PDRReaderBRX::releaseBunch(ThreadThing& thread) {
    reader = nullptr;
    unlockSource(readPlace(), &thread);
}

int PDRReaderBRX::beginBRX(ThreadThing& thread, int& slot, bool* isNew) {
    lockSource(beginPlace(), &thread, "beginBRX");
    for (;;) {
        if (finalCode != 0) {
            reader = nullptr;
            unlockSource(beginPlace(), &thread);
            return finalCode;
        }
        reader = &thread;
        // Lost bunches go out again, in the order they came back, before any
        // new one.
        if (!recoveryQueue.empty()) {
            // The queue must go first: an unfinished lost bunch may start at nextPosition, and a
            // new bunch begun before it would hand out the same records twice.
            int lostSlot = recoveryQueue.front();
            recoveryQueue.pop_front();
            Int64 position = recheckout(thread, lostSlot);
            // The source may already have ended, and readBRX() does not read while finalRc is set.
            // The end is met again later.
            finalRc = 0;
            int rc = src->setPos(position);
            if (rc == 0) {
                // Only a bunch that starts at nextPosition may move that position on once read.
                // With nextPosition 500, re-reading the bunch at 200 leaves it at 500.
                atNext = nextPosition == position;
                bunchStart = position;
                recordsRead = 0;
                currentSlot = lostSlot;
                slot = lostSlot;
                // outstanding is not raised, because recoverBRX() left the lost bunch counted.
                if (isNew) *isNew = false;
                return 0;
            }
            finalRc = rc;
            setFinalCode(rc);
            notifyAll(&thread);
            continue;
        }
        if (finalRc == 0) {
            if (!atNext) {
                int rc = src->setPos(nextPosition);
                if (rc) {
                    finalRc = rc;
                    setFinalCode(rc);
                    notifyAll(&thread);
                    continue;
                }
                atNext = true;
            }
            bunchStart = nextPosition;
            currentSlot = checkout(thread, nextPosition);
            outstanding++;
            if (isNew) *isNew = true;
            recordsRead = 0;
            slot = currentSlot;
            return 0;
        }
        // The source has ended.
        if (outstanding == 0) {
            setFinalCode(finalRc);
            notifyAll(&thread);
            continue;
        }
        // Outstanding bunches may still come back lost.
        reader = nullptr;
        if (notify) {
            unlockSource(beginPlace(), &thread);
            return 11;
        }
        // Testing first catches an interrupt set before this thread got here, whose broadcast it
        // would have missed. The code is cleared on delivery, so it is answered once.
        if (thread.interrupt == 0) cond->wait(beginPlace(), &thread, "BRXwait");
        if (thread.interrupt != 0) {
            int code = thread.interrupt;
            thread.interrupt = 0;
            unlockSource(beginPlace(), &thread);
            if (debugg) fprintf(sidbug, "~ Thread %s[%u] interrupted at BRXwait\n", thread.lt_name, thread.index);
            return code;
        }
    }
}

int PDRReaderBRX::readBRX(ThreadThing& thread, int, GXR& record) {
    lockSource(sharePlace(), &thread, "gxrRdrShare");
    if (reader != &thread) {
        // No bunch begun by this thread: nothing to read.
        unlockSource(sharePlace(), &thread);
        return 22;
    }
    int rc = finalRc;
    if (rc == 0) {
        rc = src->read(record);
        if (rc) {
            finalRc = rc;
            cond->broadcast(sharePlace(), &thread);
        }
    }
    // Gives back only the hold taken at the top; the one from beginBRX() still protects the fields
    // used below.
    unlockSource(sharePlace(), &thread);
    if (rc == 0) {
        recordsRead++;
        if (record.more_in_bunch()) return 0;
        checkin(currentSlot, bunchStart, recordsRead);
        if (atNext) nextPosition = sourcePosition();
        releaseBunch(thread);
        return 0;
    }
    // The end of the source is not yet the end of the work, as other bunches may still come back
    // lost, so the caller gets 11 and beginBRX() decides. Any other error is final for all
    // threads.
    if (rc == 42) {
        rc = 11;
    } else {
        setFinalCode(rc);
        notifyAll(&thread);
    }
    checkin(currentSlot, bunchStart, recordsRead);
    clear(currentSlot);
    outstanding--;
    releaseBunch(thread);
    return rc;
}

// After recoverBRX() took a bunch back and another thread began it, a late clear by the first
// holder gets 43 and neither counts nor frees it.
int PDRReaderBRX::clearBRX(ThreadThing& thread, int slot, ThreadThing* holder) {
    lockSource(clearPlace(), &thread, "clearBRX");
    BunchSlot* s = (slot >= 0 && slot < static_cast<int>(slots.size())) ? slots[slot].get() : nullptr;
    // Free and lost slots have no holder: a null holder matches nothing.
    if (!s || !holder || s->holder != holder ||
        (s->state != BunchSlot::checkedOut && s->state != BunchSlot::checkedIn)) {
        unlockSource(clearPlace(), &thread);
        return 43;
    }
    clear(slot);
    // With the last bunch gone, threads waiting in beginBRX() can turn the ended source into the
    // final code.
    if (--outstanding == 0) notifyAll(&thread);
    unlockSource(clearPlace(), &thread);
    return 0;
}

// Slots keep their start position, and outstanding stays as it is, since these bunches are still
// to be done. A new bunch lost before its last record adds 0 to records, because checkin() sets
// the count.
int PDRReaderBRX::recoverBRX(ThreadThing& thread, unsigned& records) {
    lockSource(recoverPlace(), &thread, "recoverBRX");
    records = 0;
    bool any = false;
    for (size_t i = 0; i < slots.size(); i++) {
        BunchSlot* s = slots[i].get();
        if (!s || s->holder != &thread) continue;
        if (s->state != BunchSlot::checkedOut && s->state != BunchSlot::checkedIn) continue;
        s->state = BunchSlot::lost;
        s->holder = nullptr;
        records += s->records;
        recoveryQueue.push_back(static_cast<int>(i));
        any = true;
    }
    if (any) notifyAll(&thread);
    // The thread holds the lock twice here: releaseBunch() drops the hold from beginBRX(), the
    // unlock below the one taken above.
    if (reader == &thread) {
        // It failed inside a bunch: the source stands somewhere in it.
        atNext = false;
        releaseBunch(thread);
    }
    unlockSource(recoverPlace(), &thread);
    return 0;
}

void PDRReaderBRX::interrupt(CodePlace& place, ThreadThing* caller, ThreadThing& target, int code, const char* name) {
    cond->lock(place, caller, name);
    target.interrupt = code;
    cond->broadcast(place, caller);
    cond->unlock(place, caller);
}

// May block for a whole bunch, since a reading thread keeps the lock; final_rc_advice() reads the
// code without it.
int PDRReaderBRX::final_rc() {
    lockSource(sharePlace(), nullptr, "gxrRdrShare");
    int rc = finalCode;
    unlockSource(sharePlace(), nullptr);
    return rc;
}

void PDRReaderBRX::set_notify(HookFun* hook) {
    lockSource(sharePlace(), nullptr, "gxrRdrShare");
    notify = hook;
    unlockSource(sharePlace(), nullptr);
}

UInt64 PDRReaderBRX::get_count_cleared() {
    lockSource(clearPlace(), nullptr, "clearBRX");
    UInt64 n = clearedRecords;
    unlockSource(clearPlace(), nullptr);
    return n;
}

void PDRReaderBRX::bump_count_cleared(unsigned long n) {
    lockSource(clearPlace(), nullptr, "clearBRX");
    clearedRecords += n;
    unlockSource(clearPlace(), nullptr);
}

// Freed entries stay in the vector as null, so the numbers of slots in use do not shift; later
// checkouts append. The link is read before its slot is deleted.
void PDRReaderBRX::p_vec_delix() {
    lockSource(clearPlace(), nullptr, "clearBRX");
    while (freeHead != -1) {
        int head = freeHead;
        BunchSlot* s = (head >= 0 && head < static_cast<int>(slots.size())) ? slots[head].get() : nullptr;
        if (!s || s->state != BunchSlot::free) {
            if (debugg)
                fprintf(sidbug, "~ [X] p_vec_delix error (%d,%p,%x). Report to NQX service.\n", head,
                        static_cast<void*>(s), s ? s->state : 0u);
            break;
        }
        freeHead = static_cast<Int32>(s->records);
        slots[head].reset();
    }
    unlockSource(clearPlace(), nullptr);
}

BunchSlot* PDRReaderBRX::slotAt(int slot) {
    return (slot >= 0 && slot < static_cast<int>(slots.size())) ? slots[slot].get() : nullptr;
}

int PDRReaderBRX::outstandingCount() {
    lockSource(sharePlace(), nullptr, "gxrRdrShare");
    int n = outstanding;
    unlockSource(sharePlace(), nullptr);
    return n;
}
