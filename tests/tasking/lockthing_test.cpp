// ctest-label: rt.locks
// Lock instrumentation: what lock, unlock and wait record in the thread
// record, the dump lines of records and code places, the idempotent
// registration of code places, the consistency checks, the failure messages
// and exits (in death-test children), and recording under concurrency.
#include "tasking/lockthing.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "classes/basic/runctx.h"
#include "tests/classes/basic/fdcapture.h"
#include "tests/sanitizer_build.h"
#include "tests/tasking/streamcapture.h"

namespace {

// Declared separately because GCC does not accept the attribute after the parameter list of a
// definition. It makes the compiler check the arguments from the second on against the format.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    // Longer text would be cut at 4095 characters.
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Returns what printTT writes for one record, so that tests can compare whole lines.
std::string dumpTT(const ThreadThing& tt, const char* prefix = "") {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    tt.printTT(f, prefix);
    // open_memstream sets buf and len reliably only on a flush or close, so the stream must be
    // closed before they are read. The buffer then belongs to the caller and is freed below.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Takes the place as non-const because a print with onlyChanged set affects what the next such
// print shows.
std::string dumpCP(CodePlace& cp, bool onlyChanged, const char* prefix = "") {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    cp.printCP(f, onlyChanged, prefix);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Gives the thread handle in the form that the dump prints after "TT=", ready for %p.
void* tid(const ThreadThing& tt) { return reinterpret_cast<void*>(tt.thread); }

class LockThing : public ::testing::Test {
protected:
    // The threadsafe style runs the test program anew for a death test instead of continuing in a
    // bare fork, which matters in a program that also starts threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // The debug switches are global. Left on, they would add lines to the output that later tests
    // compare exactly.
    void TearDown() override { debugg = debugz = debugv = false; }
};

// Both places are shared by many tests and their counters keep growing, so tests must compare
// differences and not absolute values.
CodePlace lockCP("test.lock");
CodePlace unlockCP("test.unlock");

TEST_F(LockThing, LockAndUnlockRecordHeldLocksAndClearTheWait) {
    ThreadThing tt("worker", 3);
    MutexThing a("a"), b("b");
    // Starting counts, as other tests may have used these places before.
    UInt64 locks0 = lockCP.locks, unlocks0 = unlockCP.unlocks;
    EXPECT_EQ(a.lock(lockCP, &tt, "first"), 0);
    EXPECT_STREQ(tt.state, "LOCK_HOLD");
    EXPECT_EQ(tt.waitingLock, nullptr);
    EXPECT_EQ(tt.waitingPlace, nullptr);
    EXPECT_EQ(tt.heldCount, 1u);
    EXPECT_EQ(tt.heldLocks[0], &a);
    EXPECT_EQ(tt.heldPlaces[0], &lockCP);
    EXPECT_STREQ(tt.heldNames[0], "first");
    // The mark is set on a lock once it has been entered in a thread's record; b has not been
    // locked yet.
    EXPECT_EQ(a.lt_used, 1);
    EXPECT_EQ(b.lt_used, 0);
    b.lock(lockCP, &tt);
    // The name is optional, and its slot is set to null when none is given.
    EXPECT_EQ(tt.heldNames[1], nullptr);
    b.unlock(unlockCP, &tt);
    // One lock is still held, so the state stays LOCK_HOLD. Only the last unlock sets it to null.
    EXPECT_STREQ(tt.state, "LOCK_HOLD");
    EXPECT_EQ(a.unlock(unlockCP, &tt), 0);
    EXPECT_EQ(tt.state, nullptr);
    EXPECT_EQ(tt.waitingLock, nullptr);
    EXPECT_EQ(tt.waitingPlace, nullptr);
    EXPECT_EQ(tt.heldCount, 0u);
    EXPECT_EQ(lockCP.locks - locks0, 2u);
    EXPECT_EQ(unlockCP.unlocks - unlocks0, 2u);
}

// The record has room for ten held locks but counts beyond that, so heldCount can exceed the
// number of entries that can be listed.
TEST_F(LockThing, LocksBeyondTheTenthAreCountedNotRecorded) {
    ThreadThing tt("deep", -1);
    MutexThing* m[12];
    char names[12][8];
    for (int i = 0; i < 12; i++) {
        snprintf(names[i], sizeof names[i], "m%d", i + 1);
        m[i] = new MutexThing(names[i]);
        // Odd indices get a label, so m2, m4 and so on print "[odd]" and the others print nothing
        // after the place.
        m[i]->lock(lockCP, &tt, i % 2 ? "odd" : nullptr);
    }
    EXPECT_EQ(tt.heldCount, 12u);
    EXPECT_EQ(m[10]->lt_used, 0);  // never recorded, so never marked
    std::string want = fmt(">Thread: deep[TT=%p] [LOCK_HOLD] with 12 stacked:", tid(tt));
    // The dump lists the newest entry first. It starts at m10, since m11 and m12 have no entry
    // although the headline says 12.
    for (int i = 9; i >= 0; i--) {
        want += fmt("\n>\tm%d[MU:%p] at test.lock", i + 1, static_cast<void*>(m[i]));
        if (i % 2) want += " [odd]";
    }
    want += "\n";
    // The prefix starts the line and each held entry.
    EXPECT_EQ(dumpTT(tt, ">"), want);
    // Released newest first: the first two unlocks only lower the count, and the other ten also
    // have entries.
    for (int i = 11; i >= 0; i--) m[i]->unlock(unlockCP, &tt);
    EXPECT_EQ(tt.heldCount, 0u);
    EXPECT_EQ(dumpTT(tt), fmt("Thread: deep[TT=%p]\n", tid(tt)));
    for (MutexThing* p : m) delete p;
}

TEST_F(LockThing, RecordLinePiecesInOrder) {
    static CodePlace waitHere("wait.here");
    // The third argument is the type code shown before the address, so this plain mutex prints as
    // CT.
    MutexThing lock("qlock", false, "CT");
    struct Case {
        const char* name;
        UInt32 index;
        const char* node;
        const char* activity;
        Int32 interrupt;
        bool place, lock;
        const char* state;
        // '@' marks the place of the thread address, which is known only once the record exists.
        std::string tail;  // the line after "Thread: NAME"
    };
    const Case cases[] = {
        {"no index", ThreadThing::noIndex, nullptr, nullptr, 0, false, false, nullptr, "[TT=@]"},
        {"index", 7, nullptr, nullptr, 0, false, false, nullptr, "[7][TT=@]"},
        {"node and activity", 0, "n1", "scan", 0, false, false, nullptr, "[0][TT=@](n1) @scan"},
        {"interrupt", 2, nullptr, nullptr, -4, false, false, nullptr, "[2][TT=@] !-4"},
        {"place without lock", 1, nullptr, nullptr, 0, true, false, "S", "[1][TT=@] at wait.here [S]"},
        {"place and lock", 1, "n", "a", 5, true, true, "S",
         fmt("[1][TT=@](n) @a !5 at wait.here waiting for qlock[CT:%p] [S]", static_cast<void*>(&lock))},
        {"state alone", 1, nullptr, nullptr, 0, false, false, "S", "[1][TT=@] [S]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadThing tt("t", 0);
        tt.index = c.index;
        tt.node = c.node;
        tt.activity = c.activity;
        tt.interrupt = c.interrupt;
        tt.waitingPlace = c.place ? &waitHere : nullptr;
        tt.waitingLock = c.lock ? &lock : nullptr;
        tt.state = c.state;
        std::string tail = c.tail;
        // Replaces the first '@' only. The address comes before the activity, so in "[0][TT=@](n1)
        // @scan" the '@' of "@scan" survives.
        tail.replace(tail.find('@'), 1, fmt("%p", tid(tt)));
        EXPECT_EQ(dumpTT(tt), "Thread: t" + tail + "\n");
        // Takes back the pretended wait, because the destructor treats a record that is still
        // waiting as a mistake and can report it.
        tt.waitingPlace = nullptr;
        tt.waitingLock = nullptr;
    }
}

TEST_F(LockThing, CodePlaceLineForms) {
    static CodePlace form("form");
    struct Case {
        UInt64 L, U, W, K, S, B;
        const char* line;
    };
    // The second number of a pair appears only if it differs from the first: 3 and 3 print "3", 3
    // and 2 print "3/2". The wait pair, the signals with '.' and the broadcasts with '!' are left
    // out when zero, but the lock count is printed even as 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, "CP: form 0\n"},
        {3, 3, 0, 0, 0, 0, "CP: form 3\n"},
        {3, 2, 0, 0, 0, 0, "CP: form 3/2\n"},
        {1, 1, 4, 4, 0, 0, "CP: form 1, 4\n"},
        {1, 1, 4, 3, 0, 0, "CP: form 1, 4/3\n"},
        {0, 0, 0, 0, 5, 0, "CP: form 0 5.\n"},
        {0, 0, 0, 0, 0, 6, "CP: form 0 6!\n"},
        {2, 1, 1, 0, 5, 6, "CP: form 2/1, 1/0 5. 6!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        form.locks = c.L, form.unlocks = c.U, form.waits = c.W, form.wakes = c.K;
        form.signals = c.S, form.broadcasts = c.B;
        EXPECT_EQ(dumpCP(form, false), c.line);
    }
    // Adds the address to the line. The counters are still those of the last case, so changing
    // that row changes the text expected here.
    debugz = true;
    EXPECT_EQ(dumpCP(form, false, "- "),
              fmt("- CP: form 2/1, 1/0 5. 6! [:%p]\n", static_cast<void*>(&form)));
}

TEST_F(LockThing, OnlyChangedPrintsOncePerChange) {
    static CodePlace changed("changed");
    MutexThing m;
    m.lock(changed, nullptr);
    m.unlock(changed, nullptr);
    EXPECT_EQ(dumpCP(changed, true), "CP: changed 1\n");
    // The print before has taken note of the counters, and nothing was locked since.
    EXPECT_EQ(dumpCP(changed, true), "");
    EXPECT_EQ(dumpCP(changed, false), "CP: changed 1\n");  // a full print does not count
    m.lock(changed, nullptr);
    // Two locks and one unlock so far, as m is held at this moment.
    EXPECT_EQ(dumpCP(changed, true), "CP: changed 2/1\n");
    m.unlock(changed, nullptr);
    // An unlock alone counts as a change, even with the number of locks unchanged.
    EXPECT_EQ(dumpCP(changed, true), "CP: changed 2\n");
}

TEST_F(LockThing, CodePlaceDumpHasHeaderAndEveryPlace) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    CodePlace::printCPs(f, false, "# ");
    fclose(f);
    std::string s(buf, len);
    free(buf);
    // rfind with start position 0 checks that the header is the very first text of the dump.
    EXPECT_EQ(s.rfind("# CodePlaces: locks/unlocks, waits/unwaits signals. broadcasts!\n", 0), 0u);
    // Three built-in places and one from this program. The space after the name in the pattern
    // keeps a longer name from matching.
    for (const char* name : {"-unknown-", "-error_exit-", "-monitor-", "test.lock"})
        EXPECT_NE(s.find(fmt("# CP: %s ", name)), std::string::npos) << name;
    EXPECT_STREQ(CodePlace::unknownCP.lt_name, "-unknown-");
    EXPECT_STREQ(CodePlace::lockCPs->lt_name, "CodePlace_lockCPs");
    EXPECT_STREQ(ThreadThing::lockTTs->lt_name, "ThreadThing_lockTTs");
    EXPECT_STREQ(ThreadThing::lockTTs->type(), "MU");
}

TEST_F(LockThing, TimedWaitTimesOutSilentlyAndRestoresTheState) {
    static CodePlace timed("timed");
    CondyThing c("cond");
    ThreadThing tt("waiter", 0);
    // Capturing starts before the wait, so an error line for the timeout would be seen.
    RunStreamCapture err(siderr);
    c.lock(timed, &tt);
    // The deadline is an absolute time. Zero lies in the past, so the wait ends at once without a
    // signal.
    timespec past = {0, 0};
    EXPECT_EQ(c.wait(timed, &tt, "waiting", &past), ETIMEDOUT);
    // The mutex is held again after the wait, so the state must go back from "waiting" to what it
    // was before.
    EXPECT_STREQ(tt.state, "LOCK_HOLD");
    EXPECT_EQ(tt.waitingLock, nullptr);
    EXPECT_EQ(tt.heldCount, 1u);
    c.unlock(timed, &tt);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(timed.waits, 1u);
    // A wait that ends by timeout counts as a wake too, which keeps the pair balanced.
    EXPECT_EQ(timed.wakes, 1u);
    EXPECT_EQ(c.lt_used, 1);
    EXPECT_STREQ(c.type(), "CT");
}

struct Handoff {
    CondyThing cond{"handoff"};
    // Read and written under the condition's own mutex, unlike waiterTT, which is handed over
    // atomically before the other thread takes the lock.
    bool ready = false;
    ThreadThing* waiterTT = nullptr;
};

TEST_F(LockThing, WaitShowsTheConditionAndStateWhileBlocked) {
    static CodePlace waitCP("handoff.wait");
    static CodePlace signalCP("handoff.signal");
    Handoff h;
    pthread_t t;
    pthread_create(&t, nullptr,
                   [](void* p) -> void* {
                       Handoff* h = static_cast<Handoff*>(p);
                       ThreadThing tt("waiter", 1);
                       h->cond.lock(waitCP, &tt);
                       // Published while the mutex is held. Whoever reads the pointer and then
                       // gets the mutex knows that the waiter has released it inside its wait.
                       __atomic_store_n(&h->waiterTT, &tt, __ATOMIC_RELEASE);
                       while (!h->ready) h->cond.wait(waitCP, &tt, "HANDOFF");
                       h->cond.unlock(waitCP, &tt);
                       return nullptr;
                   },
                   &h);
    ThreadThing* w;
    while (!(w = __atomic_load_n(&h.waiterTT, __ATOMIC_ACQUIRE))) sched_yield();
    // The waiter holds the mutex until its wait releases it.
    h.cond.lock(signalCP, nullptr);
    // The waiter's record is on its own stack, but it can be read here: the waiter cannot return
    // from the wait while this thread holds the mutex.
    EXPECT_EQ(w->waitingLock, &h.cond);
    EXPECT_EQ(w->waitingPlace, &waitCP);
    EXPECT_STREQ(w->state, "HANDOFF");
    std::string line = dumpTT(*w);
    // The lock still counts as stacked during the wait, although the mutex itself is released.
    EXPECT_NE(line.find(fmt(" at handoff.wait waiting for handoff[CT:%p] [HANDOFF] with 1 stacked:",
                            static_cast<void*>(&h.cond))),
              std::string::npos)
        << line;
    // Set under the mutex and before the signal, so the waiter finds it true when it wakes. Its
    // loop also copes with a wake that has no signal behind it.
    h.ready = true;
    h.cond.signal(signalCP, nullptr);
    h.cond.unlock(signalCP, nullptr);
    pthread_join(t, nullptr);
    EXPECT_EQ(signalCP.signals, 1u);
    // Not compared with exactly 1, because a spurious wake makes the waiter wait again.
    EXPECT_GE(waitCP.waits, 1u);
    EXPECT_EQ(waitCP.waits, waitCP.wakes);
}

// Storage of a place whose construction the tests repeat.
alignas(CodePlace) unsigned char twiceStorage[sizeof(CodePlace)];

// Walks the whole ring, counts how often the place occurs and checks on the way that each
// neighbour points back. 0 means not linked; more than 1 would mean linked twice.
int ringOccurrences(const CodePlace* cp) {
    int n = 0;
    CodePlaceList* l = CodePlace::getCodePlaceList();
    for (CodePlace* p = l->first(); p; p = l->after(p)) {
        n += p == cp;
        EXPECT_EQ(p->next->prev, p);
    }
    return n;
}

TEST_F(LockThing, PlaceConstructedTwiceKeepsCountersAndItsRingPlace) {
    CodePlace* cp = new (twiceStorage) CodePlace("twice");
    static CodePlace after("after.twice");  // a neighbour behind it in the ring
    MutexThing m;
    // Two rounds give both counters the value 2, which a second construction must not reset.
    for (int i = 0; i < 2; i++) {
        m.lock(*cp, nullptr);
        m.unlock(*cp, nullptr);
    }
    EXPECT_EQ(ringOccurrences(cp), 1);
    debugz = true;
    RunStreamCapture bug(sidbug);
    // Runs the constructor over the live object. It must notice this, report it and leave the
    // object as it is.
    cp = new (twiceStorage) CodePlace("twice");
    EXPECT_EQ(bug.text(), fmt("~!~ Extra constructor invocation! twice [CP:%p]\n", static_cast<void*>(cp)));
    debugz = false;
    EXPECT_EQ(cp->locks, 2u);
    EXPECT_EQ(ringOccurrences(cp), 1);
    EXPECT_EQ(cp->unlocks, 2u);
    // Had the second construction reset the links, the ring would have been cut here and this
    // neighbour could be lost.
    EXPECT_EQ(ringOccurrences(&after), 1);
}

TEST_F(LockThing, LatePlaceIsNotLinkedWhileTheListCloses) {
    alignas(CodePlace) static unsigned char lateStorage[sizeof(CodePlace)];
    CodePlaceList* l = CodePlace::getCodePlaceList();
    debugz = true;
    RunStreamCapture bug(sidbug);
    // Puts the list into its closing state by hand. It is set back right after the construction,
    // or later places would not be registered either.
    l->closing = 1;
    CodePlace* late = new (lateStorage) CodePlace("late");
    l->closing = 0;
    EXPECT_EQ(bug.text(), fmt("~!~ Late constructor invocation! late [CP:%p]\n", static_cast<void*>(late)));
    EXPECT_EQ(ringOccurrences(late), 0);
    // A place that was not linked points to itself, so its links do not lead into a ring that is
    // going away.
    EXPECT_EQ(late->next, late);
}

TEST_F(LockThing, ConsistencyChecksReportAndNeverRepair) {
    ThreadThing a("a", 1), b("b", 2);
    // The messages below depend on b directly following a in the ring, so the test cannot go on
    // without it.
    ASSERT_EQ(a.next, &b);
    {
        RunStreamCapture err(siderr);
        EXPECT_TRUE(a.checks("here"));
        EXPECT_TRUE(ThreadThing::checkhdr("here"));
        EXPECT_EQ(err.text(), "");
    }
    const char* kind = b.lt_kind;
    // Damages b but checks a: the check looks at the neighbours too and names the side, here
    // "next".
    b.lt_kind = "XX";
    {
        RunStreamCapture err(siderr);
        EXPECT_FALSE(a.checks("here"));
        std::string text = err.text();
        // Only the beginning is compared. The report goes on with a dump of the bad record, which
        // shows the wrong code XX itself.
        EXPECT_EQ(text.rfind(fmt("[X] Consistency check failed: ThreadThing has wrong typecode(%p,XX), here next\n"
                                 "[X]  Thread: b[2][XX=%p]\n",
                                 static_cast<void*>(&b), tid(b)),
                             0),
                  0u)
            << text;
    }
    b.lt_kind = kind;
    DoublyLinked* saved = b.prev;
    // a still points to b, but b no longer points back to a, which is reported as bad links
    // between the two.
    b.prev = &b;
    {
        RunStreamCapture err(siderr);
        EXPECT_FALSE(a.checks("there"));
        EXPECT_EQ(err.text(), fmt("[X] Consistency check failed: ThreadThing bad links(%p<>%p), there next\n",
                                  static_cast<void*>(&a), static_cast<void*>(&b)));
    }
    // A null link is how the check recognizes a destroyed record. Here it is called on b itself,
    // with the two texts joined by a space in the message.
    b.prev = nullptr;
    {
        RunStreamCapture err(siderr);
        EXPECT_FALSE(b.check("w", "x"));
        EXPECT_EQ(err.text().rfind(fmt("[X] Consistency check failed: ThreadThing was destroyed(%p), w x\n",
                                       static_cast<void*>(&b)),
                                   0),
                  0u);
    }
    // Must be restored before b goes out of scope, as its destructor works on these links.
    b.prev = saved;
    EXPECT_EQ(b.prev, &a);  // nothing was repaired behind our back
}

TEST_F(LockThing, RecordDumpChecksAndPrintsEveryRecord) {
    ThreadThing x("dump.x", 0), y("dump.y", ThreadThing::noIndex);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ThreadThing::printTTs(f, "% ");
    fclose(f);
    std::string s(buf, len);
    free(buf);
    // The doubled percent sign is one '%' after formatting and matches the prefix given above.
    EXPECT_NE(s.find(fmt("%% Thread: dump.x[0][TT=%p]\n", tid(x))), std::string::npos) << s;
    EXPECT_NE(s.find(fmt("%% Thread: dump.y[TT=%p]\n", tid(y))), std::string::npos) << s;
    EXPECT_LT(s.find("dump.x"), s.find("dump.y"));  // ring order
    const char* kind = y.lt_kind;
    y.lt_kind = "ZZ";
    RunStreamCapture err(siderr);
    // The checks run even without a stream for the dump, and their reports go to siderr.
    ThreadThing::printTTs(nullptr, "");
    // Restored before any check can fail, so that the record is intact again when it is destroyed.
    y.lt_kind = kind;
    std::string text = err.text();
    EXPECT_NE(text.find("), TT."), std::string::npos) << text;  // labelled by ring position
}

TEST_F(LockThing, HolderOwnsItsRecord) {
    ThreadThingList* l = ThreadThing::getThreadThingList();
    int before = l->count();
    {
        // The holder creates the record, which is appended at the end of the ring, and destroys it
        // with the block. The count then has to be back at its old value.
        ThreadThingSP sp("held", 4);
        EXPECT_EQ(l->count(), before + 1);
        EXPECT_EQ(sp->index, 4u);
        EXPECT_STREQ((*sp).lt_name, "held");
        EXPECT_EQ(l->last(), sp.get());
    }
    EXPECT_EQ(l->count(), before);
}

TEST_F(LockThing, DestroyingARecordThatHoldsALockSaysSo) {
    MutexThing m("kept");
    // Raw storage lets the test call the destructor itself, without a second one at the end of the
    // scope.
    alignas(ThreadThing) unsigned char mem[sizeof(ThreadThing)];
    ThreadThing* tt = new (mem) ThreadThing("leaver", 1);
    m.lock(lockCP, tt);
    // Taken while the record is still alive; the destructor is expected to print the same line.
    std::string line = dumpTT(*tt, "~!~");
    debugg = true;
    RunStreamCapture bug(sidbug);
    tt->~ThreadThing();
    EXPECT_EQ(bug.text(), "~!~ThreadThing destructor called with lock held or while waiting\n" + line);
    // The mutex is still locked although the record is gone. It is released with a null record,
    // before m is destroyed.
    m.unlock(lockCP, nullptr);
}

// Repeats a destruction on purpose, which the dynamic-type check forbids.
__attribute__((no_sanitize("vptr"))) void destroyAgain(ThreadThing* tt) { tt->DLightThing::~DLightThing(); }

TEST_F(LockThing, DestructorLinesAndAnExtraDestruction) {
    alignas(ThreadThing) unsigned char mem[sizeof(ThreadThing)];
    ThreadThing* tt = new (mem) ThreadThing("gone", 1);
    debugz = true;
    {
        RunStreamCapture bug(sidbug);
        tt->~ThreadThing();
        // An ordinary destruction prints one line with name and type under debugz, and no remark
        // about held locks.
        EXPECT_EQ(bug.text(), fmt("~ DLightThing destructor: gone [TT:%p]\n", static_cast<void*>(tt)));
    }
    debugz = false;
    debugv = true;
    {
        RunStreamCapture bug(sidbug);
        // With debugz off and debugv on, the repeated destruction is still reported, followed by
        // the usual line.
        destroyAgain(tt);
        EXPECT_EQ(bug.text(), fmt("~!~ Extra destructor invocation!~ DLightThing destructor: gone [TT:%p]\n",
                                  static_cast<void*>(tt)));
    }
}

TEST_F(LockThing, ListsAnnounceThemselvesAndCloseOnDestruction) {
    debugz = true;
    // The constructor line is caught at descriptor 2, while the destructor line is caught from
    // sidbug, hence two different captures.
    FdCapture err(2);
    alignas(ThreadThingList) unsigned char mem[sizeof(ThreadThingList)];
    ThreadThingList* l = new (mem) ThreadThingList(true);
    EXPECT_EQ(l->closing, 0);
    EXPECT_TRUE(l->isEmpty());
    ThreadThing member("m", 0);
    l->addLast(&member);
    RunStreamCapture bug(sidbug);
    // Closing does the work expected of the destructor: it sets the flag, empties the ring and
    // prints the line.
    l->close();
    EXPECT_EQ(l->closing, 1);
    EXPECT_TRUE(l->isEmpty());
    EXPECT_EQ(bug.text(), fmt("~ ThreadThingList destructor [%p]\n", static_cast<void*>(l)));
    l->~ThreadThingList();
    debugz = false;
    EXPECT_EQ(err.finish(), "~@~ThreadThingList constructor\n");
    // A member that outlives the list can still be destroyed without touching the list's memory.
    EXPECT_EQ(member.next, &member);  // left self-linked, not in a dead ring
}

TEST_F(LockThing, RecursiveMutexAndReadWriteLock) {
    // The second argument makes the mutex recursive. Without it the second lock by the same thread
    // would not return.
    MutexThing r("rec", true);
    EXPECT_EQ(r.lock(lockCP, nullptr), 0);
    EXPECT_EQ(r.lock(lockCP, nullptr), 0);
    r.unlock(unlockCP, nullptr);
    r.unlock(unlockCP, nullptr);
    RWLockThing rw("RW");
    EXPECT_STREQ(rw.lt_name, "RW");
    EXPECT_STREQ(rw.type(), "RW");
    // Two read locks need two unlocks. The write lock below succeeds only if both were given back.
    EXPECT_EQ(rw.rdlock(), 0);
    EXPECT_EQ(rw.rdlock(), 0);
    EXPECT_EQ(rw.unlock(), 0);
    EXPECT_EQ(rw.unlock(), 0);
    EXPECT_EQ(rw.wrlock(), 0);
    EXPECT_EQ(rw.unlock(), 0);
}

TEST_F(LockThing, SharedExclusiveLockCountsAtTheUnknownPlace) {
    UtKafkaSXLock sx;
    // Called through the base class, which has no parameter for a place; that is why the counts go
    // to unknownCP.
    GenSXLock& g = sx;
    UInt64 l0 = CodePlace::unknownCP.locks, u0 = CodePlace::unknownCP.unlocks;
    g.acquireSharedRead();
    g.acquireSharedRead();
    g.releaseSharedRead();
    g.releaseSharedRead();
    g.acquireExclusive();
    g.releaseExclusive();
    // Two shared and one exclusive acquisition make 3.
    EXPECT_EQ(CodePlace::unknownCP.locks - l0, 3u);
    EXPECT_EQ(CodePlace::unknownCP.unlocks - u0, 3u);
}

// An error-checking mutex lets the tests provoke the POSIX failures.
void makeErrorChecking(MutexThing& m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // With this type a second lock by the owner returns EDEADLK and an unlock by another than the
    // owner returns EPERM, instead of blocking or being undefined.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m.mutex, &a);
    pthread_mutexattr_destroy(&a);
}

// An atexit handler takes no argument, so the record reaches it through this global.
ThreadThing* failingTT;
void printStateAtExit() {
    const char* state = failingTT->state;
    fprintf(stderr, "state=%s\n", state ? state : "null");
}

TEST_F(LockThing, FailedLockEndsTheProcessWithoutClaimingTheLock) {
    // The child exits with the error number as its status. The exit handler then prints the state:
    // LOCK_WAIT proves that the failed second lock was not recorded as held. The record is on the
    // heap, so it still exists at that point.
    EXPECT_EXIT(
        {
            MutexThing m("relock");
            makeErrorChecking(m);
            failingTT = new ThreadThing("locker", 0);
            atexit(printStateAtExit);
            m.lock(lockCP, failingTT);
            m.lock(lockCP, failingTT);  // EDEADLK
        },
        ::testing::ExitedWithCode(EDEADLK),
        "\\[X\\] Error on pthread_mutex_lock: Resource deadlock avoided\nstate=LOCK_WAIT\n");
}

TEST_F(LockThing, UnlockFailureIsReportedExceptOnTheErrorExitPath) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops on the lock error this test makes on purpose";
#endif
    MutexThing m("notheld");
    makeErrorChecking(m);
    {
        // Limited to this block, so that the capture for the second unlock starts empty.
        RunStreamCapture err(siderr);
        EXPECT_EQ(m.unlock(unlockCP, nullptr), EPERM);
        EXPECT_EQ(err.text(), "[X] Error on pthread_mutex_unlock: Operation not permitted\n");
    }
    RunStreamCapture err(siderr);
    // The same failure at the error-exit place still returns EPERM but prints nothing.
    EXPECT_EQ(m.unlock(CodePlace::errexitCP, nullptr), EPERM);
    EXPECT_EQ(err.text(), "");
}

TEST_F(LockThing, WaitFailureIsReported) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops on the lock error this test makes on purpose";
#endif
    static CodePlace badWait("bad.wait");
    CondyThing c("unowned");
    // Nobody locks this condition's mutex, so the wait fails with EPERM because the caller does
    // not own it.
    makeErrorChecking(c);
    RunStreamCapture err(siderr);
    // Keeps the test from hanging: were the wait to start after all, it would end at once.
    timespec past = {0, 0};
    EXPECT_EQ(c.wait(badWait, nullptr, "x", &past), EPERM);
    EXPECT_EQ(err.text(), "[X] Error on pthread_cond_wait: Operation not permitted\n");
}

TEST_F(LockThing, UnlockBelowZeroStopsTheProcess) {
    // The record is new and holds nothing, so its count is 0 when the unlock wants to lower it.
    // The child must stop at the check "n > 0" instead of wrapping the unsigned count.
    EXPECT_DEATH(
        {
            ThreadThing tt("under", 0);
            MutexThing m;
            m.unlock(unlockCP, &tt);
        },
        "n > 0");
}

TEST_F(LockThing, InitializationErrorEndsWithStatus255) {
    InitThing it;
    GTEST_FLAG_SET(death_test_style, "fast");  // a forked child keeps the address
    it.it_magic = 0;
    // Asking with false changes nothing, asking with true returns the old answer and sets the
    // mark. Hence false, false, true.
    EXPECT_FALSE(it.wasInitialized(false));
    EXPECT_FALSE(it.wasInitialized(true));
    EXPECT_TRUE(it.wasInitialized(false));
    EXPECT_EXIT(it.initialization_error(), ::testing::ExitedWithCode(255),
                fmt("InitThing::intialization_error \\[%p\\]!!", static_cast<void*>(&it)));
}

struct Contention {
    MutexThing lock{"shared"};
    // A plain number guarded only by the lock, so updates would be lost if two threads ever held
    // it together.
    UInt64 total = 0;
    bool stop = false;
};

CodePlace sharedCP("shared.place");

TEST_F(LockThing, ConcurrentLockingCountsExactlyWhileDumpsRun) {
    constexpr int kThreads = 8, kRounds = 20000;
    Contention c;
    UInt64 locks0 = sharedCP.locks, unlocks0 = sharedCP.unlocks;
    RunStreamCapture err(siderr);
    pthread_t dumper;
    pthread_create(&dumper, nullptr,
                   [](void* p) -> void* {
                       Contention* c = static_cast<Contention*>(p);
                       while (!__atomic_load_n(&c->stop, __ATOMIC_ACQUIRE)) {
                           // Without a stream for the dump, what remains to be seen is the
                           // consistency checks, whose reports would land in err.
                           ThreadThing::printTTs(nullptr, "");
                           ThreadThing passing("passing", 0);  // registry churn
                       }
                       return nullptr;
                   },
                   &c);
    pthread_t t[kThreads];
    for (pthread_t& th : t)
        pthread_create(&th, nullptr,
                       [](void* p) -> void* {
                           Contention* c = static_cast<Contention*>(p);
                           ThreadThing tt("hammer", 0);
                           for (int i = 0; i < kRounds; i++) {
                               c->lock.lock(sharedCP, &tt);
                               c->total++;
                               c->lock.unlock(sharedCP, &tt);
                           }
                           return nullptr;
                       },
                       &c);
    // The dumper is stopped only after all lockers have finished, so that dumps go on during the
    // whole contention.
    for (pthread_t& th : t) pthread_join(th, nullptr);
    __atomic_store_n(&c.stop, true, __ATOMIC_RELEASE);
    pthread_join(dumper, nullptr);
    // 8 threads with 20000 rounds each make 160000, for the guarded total as well as for both
    // counters.
    EXPECT_EQ(c.total, UInt64(kThreads) * kRounds);
    EXPECT_EQ(sharedCP.locks - locks0, UInt64(kThreads) * kRounds);
    EXPECT_EQ(sharedCP.unlocks - unlocks0, UInt64(kThreads) * kRounds);
    EXPECT_EQ(err.text(), "");
}

// Four threads lock and destroy short-lived heap locks while another thread
// dumps the records: a dump follows each record's pointer to the lock it
// holds, so a destructor must wait for it (ThreadSanitizer sees the read of
// a freed lock otherwise, and the name read through a pointer published
// without ordering).
struct Churn {
    bool stop = false;
    int dumps = 0;
    // The threads may stop after different numbers of rounds, so each adds its own number at the
    // end for the comparison with the place's counter.
    UInt64 rounds = 0;
};

CodePlace churnCP("churn.place");

// Each churner goes on until the dumper has dumped often while it churned
// (with a floor and a ceiling of rounds): on a loaded machine a destructor
// waits for a dump whose thread is off the processor, and a fixed number of
// rounds takes minutes there.
TEST_F(LockThing, DumpsRunSafelyWhileHeapLocksComeAndGo) {
    // Each thread does at least 500 rounds, then goes on until it has seen 200 dumps, and stops at
    // 3000 in any case.
    constexpr int kThreads = 4, kMinRounds = 500, kMaxRounds = 3000, kDumps = 200;
    Churn c;
    RunStreamCapture err(siderr);
    pthread_t dumper;
    pthread_create(&dumper, nullptr,
                   [](void* p) -> void* {
                       Churn* c = static_cast<Churn*>(p);
                       FILE* sink = fopen("/dev/null", "w");
                       while (!__atomic_load_n(&c->stop, __ATOMIC_ACQUIRE)) {
                           // A real stream makes the dump format each record, including the name
                           // and address of the lock it holds.
                           ThreadThing::printTTs(sink, "");
                           __atomic_fetch_add(&c->dumps, 1, __ATOMIC_RELAXED);
                       }
                       fclose(sink);
                       return nullptr;
                   },
                   &c);
    pthread_t t[kThreads];
    for (pthread_t& th : t)
        pthread_create(&th, nullptr,
                       [](void* p) -> void* {
                           Churn* c = static_cast<Churn*>(p);
                           ThreadThing tt("churner", 0);
                           // Dumps made before this thread began do not count towards its 200.
                           int startDumps = __atomic_load_n(&c->dumps, __ATOMIC_RELAXED);
                           int i = 0;
                           for (; i < kMaxRounds; i++) {
                               if (i >= kMinRounds &&
                                   __atomic_load_n(&c->dumps, __ATOMIC_RELAXED) - startDumps >= kDumps)
                                   break;
                               MutexThing* m = i % 2 ? new MutexThing("brief")
                                                     : new CondyThing("brief.cond");
                               m->lock(churnCP, &tt, "held");
                               // Gives up the processor with the lock held and recorded, which
                               // makes it likelier that a dump meets the pointer to it.
                               sched_yield();
                               m->unlock(churnCP, &tt);
                               // The lock is out of the record by now, but a dump that found it
                               // earlier may still be reading it.
                               delete m;
                           }
                           __atomic_fetch_add(&c->rounds, static_cast<UInt64>(i), __ATOMIC_RELAXED);
                           return nullptr;
                       },
                       &c);
    for (pthread_t& th : t) pthread_join(th, nullptr);
    __atomic_store_n(&c.stop, true, __ATOMIC_RELEASE);
    pthread_join(dumper, nullptr);
    EXPECT_GT(c.dumps, 0);
    EXPECT_GE(c.rounds, UInt64(kThreads) * kMinRounds);
    // Only this test uses churnCP, so its counter starts at zero and must equal the sum of all
    // rounds.
    EXPECT_EQ(churnCP.locks, c.rounds);
    EXPECT_EQ(err.text(), "");
}

// Places made and destroyed on several threads at once, as statics go at
// exit while other threads still make theirs: a place linked beside another
// rewrites that one's links, so a destructor looks at its own links under
// the registry's lock too (ThreadSanitizer sees the race otherwise).
TEST_F(LockThing, PlacesComeAndGoOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4, kRounds = 3000;
    RunStreamCapture err(siderr);
    pthread_t t[kThreads];
    for (pthread_t& th : t)
        pthread_create(&th, nullptr,
                       [](void*) -> void* {
                           // Each round links a place into the shared ring and takes it out again,
                           // next to places that other threads are handling at the same moment.
                           for (int i = 0; i < kRounds; i++) delete new CodePlace("brief.place");
                           return nullptr;
                       },
                       nullptr);
    for (pthread_t& th : t) pthread_join(th, nullptr);
    int left = 0;
    CodePlaceList* list = CodePlace::getCodePlaceList();
    // All threads are joined, so the ring stands still during this walk. It ends at the list's
    // head, or at a null link if the ring were broken.
    for (DoublyLinked* p = list->head()->next; p && p != list->head(); p = p->next)
        if (strcmp(static_cast<CodePlace*>(p)->lt_name, "brief.place") == 0) left++;
    EXPECT_EQ(left, 0);
    EXPECT_EQ(err.text(), "");
}

}  // namespace
