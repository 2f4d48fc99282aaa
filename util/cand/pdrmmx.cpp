// Round-robin bunch checkout over several lists. The lists' locks are taken
// only inside their own operations, never while this reader's lock is held,
// so the notify hook (called under a list's lock) cannot deadlock with it.
#include "util/cand/pdrbrx.h"

namespace {
// Hands out bunches of records from several list readers as if they were one. beginBRX() tries the
// lists in turn from cursor and returns a slot holding both the list's index and the list's own
// slot, which readBRX() and clearBRX() take apart to reach the same list. The shared counters
// change under the lock of cond, and hookfun() wakes threads that found no work yet. read() wraps
// begin, read and clear for local threads and remembers one slot per thread.
CodePlace& mmxPlace() {
    static CodePlace cp("mmxBRX");
    return cp;
}
CodePlace& skipCountsPlace() {
    static CodePlace cp("mmxSkipCnts");
    return cp;
}
CodePlace& notifyPlace() {
    static CodePlace cp("mmxNotify");
    return cp;
}
CodePlace& waitPlace() {
    static CodePlace cp("MMX_wait_for_notify");
    return cp;
}
}  // namespace

PDRReaderMMX::PDRReaderMMX() : PDRReaderBRX(ownLock, false), cursor(0), lists(0), finishedLists(0), notifications(0) {}

PDRReaderMMX::~PDRReaderMMX() = default;

void PDRReaderMMX::append(PDRReaderBRX* list) {
    cond->lock(mmxPlace(), nullptr, "append");
    sources.push_back(list);
    lists++;
    cond->unlock(mmxPlace(), nullptr);
    // From here on the list can call hookfun(), which takes this reader's lock, so that lock is
    // released first.
    list->set_notify(this);
}

// The caller holds this reader's lock. The flag lets a list count once even when several threads
// see its end, which keeps lists - finishedLists usable as the number of lists still running.
void PDRReaderMMX::markFinished(PDRReaderBRX& list) {
    if (list.finished) return;
    list.finished = true;
    finishedLists++;
}

int PDRReaderMMX::beginBRX(ThreadThing& thread, int& slot, bool* isNewOut) {
    // Cleared after a pass that skipped a busy list, so that the next pass tries the lists
    // whatever their load.
    bool mayskip = true;
    for (;;) {
        cond->lock(mmxPlace(), &thread, "begin");
        // Taken before any list is tried: a notification that arrives during the pass changes the
        // counter, and wait_for_notify() then returns at once instead of missing it.
        unsigned seen = notifications;
        int n = lists;
        // cursor is one past the list last tried, so it can equal n; with three lists, 3 wraps to
        // 0.
        unsigned start = cursor < static_cast<unsigned>(n) ? cursor : 0;
        bool allFinished = finishedLists >= n;
        cond->unlock(mmxPlace(), &thread);
        if (n == 0) {
            cond->lock(mmxPlace(), &thread, "begin");
            setFinalCode(42);
            cond->unlock(mmxPlace(), &thread);
            return 42;
        }
        bool skipping = mayskip && !allFinished;
        bool skipped = false, comeBack = false;
        for (int k = 0; k < n; k++) {
            int li = static_cast<int>((start + k) % n);
            PDRReaderBRX* list = sources[li];
            if (skipping) {
                cond->lock(mmxPlace(), &thread, "begin");
                unsigned total = static_cast<unsigned>(outstanding);
                unsigned unfinished = static_cast<unsigned>(lists - finishedLists);
                cond->unlock(mmxPlace(), &thread);
                unsigned mine = static_cast<unsigned>(list->outstandingCount());
                // A list may hold the average share plus one. With 9 bunches outstanding and 3
                // unfinished lists the limit is 4, so a list with 5 is skipped; with none
                // outstanding the limit is 1. The test for zero guards the division.
                if (unfinished > 0 && mine > total / unfinished + 1) {
                    skipCountsPlace().countLock();
                    skipped = true;
                    continue;
                }
                skipCountsPlace().countUnlock();
            }
            if (list->final_rc() != 0) continue;
            cond->lock(mmxPlace(), &thread, "tryNext");
            // Counted before the list is asked, so other threads see the attempt in their share
            // sums. It is taken back below unless the list reports a new bunch.
            outstanding++;
            cursor = static_cast<unsigned>(li + 1);
            cond->unlock(mmxPlace(), &thread);
            bool isNew = false;
            int listSlot = -1;
            int rc = list->beginBRX(thread, listSlot, &isNew);
            // This covers failures and also a success that is not new, which must not raise
            // outstanding a second time.
            if (!isNew) {
                cond->lock(mmxPlace(), &thread, "tryNext");
                outstanding--;
                // Code 11 means that the list has nothing now but may have more later, so it is
                // not finished.
                if (rc != 0 && rc != 11) markFinished(*list);
                cond->unlock(mmxPlace(), &thread);
            }
            if (rc == 0) {
                // List 2 with its own slot 5 becomes 2 shifted up by slotBits, with 5 in the low
                // bits. The list's slot must fit in slotMask.
                slot = (li << slotBits) | (listSlot & slotMask);
                if (isNewOut) *isNewOut = isNew;
                return 0;
            }
            if (rc == 11) comeBack = true;
        }
        // A skipped list may still have work, so neither the end nor a wait can be decided until a
        // pass has skipped none.
        if (skipped) {
            mayskip = false;
            continue;
        }
        // No list gave a bunch and none answered 11. The caller gets 42 whatever codes the lists
        // gave.
        if (!comeBack) {
            cond->lock(mmxPlace(), &thread, "begin");
            setFinalCode(42);
            cond->broadcast(mmxPlace(), &thread);
            cond->unlock(mmxPlace(), &thread);
            return 42;
        }
        if (int code = wait_for_notify(thread, seen)) return code;
    }
}

// Sleeps until the counter differs from seen. The result is 0 or the thread's interrupt code,
// which is reset so that it is reported once; a nonzero code ends beginBRX(), while 0 starts
// another pass.
int PDRReaderMMX::wait_for_notify(ThreadThing& thread, unsigned seen) {
    cond->lock(waitPlace(), &thread, "MMX_wait_for_notify");
    while (notifications == seen && thread.interrupt == 0) cond->wait(waitPlace(), &thread, "COND_WAIT");
    int code = thread.interrupt;
    thread.interrupt = 0;
    cond->unlock(waitPlace(), &thread);
    return code;
}

void PDRReaderMMX::hookfun() {
    cond->lock(notifyPlace(), nullptr, "mmxNotify");
    // Changed under the lock that the waiting side holds while it compares, so a thread about to
    // sleep cannot miss it.
    notifications++;
    cond->broadcast(notifyPlace(), nullptr);
    cond->unlock(notifyPlace(), nullptr);
}

int PDRReaderMMX::readBRX(ThreadThing& thread, int slot, GXR& record) {
    int li = slot >> slotBits;
    if (slot < 0 || li >= static_cast<int>(sources.size())) return 22;
    PDRReaderBRX* list = sources[li];
    int rc = list->readBRX(thread, slot & slotMask, record);
    // Any nonzero code ends the bunch for this reader, so it stops being outstanding here and
    // read() drops the slot without clearing it. Only codes other than 11 finish the list.
    if (rc) {
        cond->lock(mmxPlace(), &thread, "read");
        outstanding--;
        if (rc != 11) markFinished(*list);
        cond->unlock(mmxPlace(), &thread);
    }
    return rc;
}

int PDRReaderMMX::clearBRX(ThreadThing& thread, int slot, ThreadThing* holder) {
    int li = slot >> slotBits;
    if (slot < 0 || li >= static_cast<int>(sources.size())) return 43;
    int rc = sources[li]->clearBRX(thread, slot & slotMask, holder);
    // When the list refuses the clear, the bunch stays counted as outstanding.
    if (rc) return rc;
    cond->lock(mmxPlace(), &thread, "clear");
    outstanding--;
    cond->unlock(mmxPlace(), &thread);
    return 0;
}

int PDRReaderMMX::recoverBRX(ThreadThing& thread, unsigned& records) {
    records = 0;
    int worst = 0;
    // Each list is asked even after a failure; the record counts are added up and the highest code
    // is returned.
    for (PDRReaderBRX* list : sources) {
        unsigned n = 0;
        int rc = list->recoverBRX(thread, n);
        records += n;
        if (rc > worst) worst = rc;
    }
    return worst;
}

int PDRReaderMMX::read(ThreadThing& thread, GXR& record) {
    // Each local thread has its own bunch in progress.
    cond->lock(mmxPlace(), &thread, "read");
    // The lock covers only the map lookup, not the reads that follow. A thread without an entry
    // starts at -1, meaning no bunch in progress.
    auto found = readSlots.find(&thread);
    int slot = found == readSlots.end() ? -1 : found->second;
    cond->unlock(mmxPlace(), &thread);
    int rc;
    for (;;) {
        if (slot == -1) {
            rc = beginBRX(thread, slot, nullptr);
            if (rc) break;
        }
        rc = readBRX(thread, slot, record);
        // This bunch has no record to give, so the loop begins another one; the caller does not
        // see 11 from here.
        if (rc == 11) {
            slot = -1;
            continue;
        }
        if (rc) {
            slot = -1;
            break;
        }
        // The last record is already in the caller's hands, and -1 makes the thread's next call
        // begin a new bunch.
        if (!record.more_in_bunch()) {
            // Local threads clear their bunches at once.
            clearBRX(thread, slot, &thread);
            slot = -1;
        }
        break;
    }
    if (rc) slot = -1;
    cond->lock(mmxPlace(), &thread, "read");
    readSlots[&thread] = slot;
    cond->unlock(mmxPlace(), &thread);
    return rc;
}

UInt64 PDRReaderMMX::get_count_reads() {
    UInt64 n = 0;
    // The lists are asked one after another, so the sum is not a single moment's picture while
    // other threads read.
    for (PDRReaderBRX* list : sources) n += list->get_count_reads();
    return n;
}

unsigned long PDRReaderMMX::stat_value() {
    unsigned long n = 0;
    for (PDRReaderBRX* list : sources) n += list->stat_value();
    return n;
}

UInt64 PDRReaderMMX::get_count_cleared() {
    UInt64 n = 0;
    for (PDRReaderBRX* list : sources) n += list->get_count_cleared();
    return n;
}
