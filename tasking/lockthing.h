// Lock instrumentation: named mutexes, conditions and read-write locks whose
// every operation names a static CodePlace and the caller's ThreadThing, so a
// dump shows which thread waits where and what it holds. Recording is a few
// relaxed stores per operation, no allocation and no registry lock; the two
// registries, kept in storage that is never destroyed, are locked only at
// construction, destruction and dumps.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <ctime>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"
#include "tasking/rectext.h"

class CodePlace;
class ThreadThing;
class ThreadThingList;
class CodePlaceList;

// The named-thing header: name (empty for unnamed locks), used flag and a
// two-letter kind ("MU", "CT", "RW", "TT", "CP").
class LightThing {
public:
    explicit LightThing(const char* name = "", const char* kind = "");
    virtual ~LightThing();
    LightThing(const LightThing&) = delete;
    LightThing& operator=(const LightThing&) = delete;

    virtual const char* type() const;

    const char* lt_name;
    UInt8 lt_used;  // set once a thread record held or waited on it
    const char* lt_kind;
};

// A POSIX mutex (recursive when asked). Destroying it releases only the
// object; the POSIX mutex is never destroyed, so a late user finds it intact.
class MutexThing : public LightThing {
public:
    explicit MutexThing(bool recursive = false, const char* kind = "MU");
    explicit MutexThing(const char* name, bool recursive = false, const char* kind = "MU");
    ~MutexThing() override;

    // A failure prints its message and ends the process with the POSIX code.
    void init(bool recursive);

    // Returns the POSIX result. A lock that fails ends the process: going on
    // without mutual exclusion would corrupt whatever the lock protects.
    int lock(CodePlace& place, ThreadThing* tt, const char* name = nullptr);
    int unlock(CodePlace& place, ThreadThing* tt);

    pthread_mutex_t mutex;
};

// A condition variable used with its own mutex (the MutexThing part).
class CondyThing : public MutexThing {
public:
    explicit CondyThing(bool recursive = false);
    explicit CondyThing(const char* name, bool recursive = false);
    ~CondyThing() override;

    // The caller holds this condition's mutex. deadline is absolute
    // (CLOCK_REALTIME); a timeout returns ETIMEDOUT without a message.
    int wait(CodePlace& place, ThreadThing* tt, const char* name,
             const timespec* deadline = nullptr);
    int signal(CodePlace& place, ThreadThing* tt);
    int broadcast(CodePlace& place, ThreadThing* tt);

    pthread_cond_t cond;
};

// A POSIX read-write lock, kind "RW". The raw operations return the POSIX
// result and print nothing; callers that report failures do it themselves.
class RWLockThing : public LightThing {
public:
    explicit RWLockThing(const char* name = "");
    ~RWLockThing() override;

    void init();
    int rdlock() { return pthread_rwlock_rdlock(&rwlock); }
    int wrlock() { return pthread_rwlock_wrlock(&rwlock); }
    int unlock() { return pthread_rwlock_unlock(&rwlock); }

    pthread_rwlock_t rwlock;
};

// Abstract shared/exclusive lock.
class GenSXLock {
public:
    virtual void acquireSharedRead() = 0;
    virtual void releaseSharedRead() = 0;
    virtual void acquireExclusive() = 0;
    virtual void releaseExclusive() = 0;
    virtual ~GenSXLock();
};

// GenSXLock on a read-write lock; counted at CodePlace::unknownCP. Failures
// are printed and processing goes on.
class UtKafkaSXLock : public GenSXLock, public RWLockThing {
public:
    explicit UtKafkaSXLock(const char* name = "");
    ~UtKafkaSXLock() override;

    void acquireSharedRead() override;
    void releaseSharedRead() override;
    void acquireExclusive() override;
    void releaseExclusive() override;
};

// A named thing that lives in a ring.
class DLightThing : public DoublyLinked, public LightThing {
public:
    DLightThing(const char* name, const char* kind);
    ~DLightThing() override;

    const char* type() const override;
};

// One int32 magic word, deliberately without a constructor or initialiser:
// an object constructed a second time (a static used before its
// construction) keeps the word and so knows it is set up.
class InitThing {
public:
    static constexpr Int32 initializedMagic = 0x5e30a78;

    // True when the magic is set; otherwise sets it when set is true.
    bool wasInitialized(bool set);
    void clearInitialized() { it_magic = 0; }
    // Prints the object's address and ends the process (status 255).
    [[noreturn]] void initialization_error();

    Int32 it_magic;
};

// The per-thread record. Only its own thread writes the wait, state and held
// fields; dumps read them from other threads word by word.
class ThreadThing : public DLightThing {
public:
    static constexpr UInt32 noIndex = 0xFFFFFFFFu;
    static constexpr int maxHeld = 10;

    explicit ThreadThing(const char* name, int index = -1);
    ~ThreadThing() override;

    // One dump line (see the .cpp for the pieces and their order).
    void printTT(FILE* f, const char* prefix) const;
    // Checks and prints every record under the registry lock; f null checks only.
    static void printTTs(FILE* f, const char* prefix);

    bool check(const char* where, const char* which);
    bool checks(const char* where);
    static bool checkhdr(const char* where);

    static ThreadThingList* getThreadThingList();

    static ThreadThingList* listTTs;
    static MutexThing* lockTTs;
    static ThreadThingList* theThreadThingListPtr;

    UInt32 index;
    pthread_t thread;
    MutexThing* heldLocks[maxHeld];
    CodePlace* heldPlaces[maxHeld];
    const char* heldNames[maxHeld];
    UInt32 heldCount;  // may exceed maxHeld; only the first maxHeld are recorded
    MutexThing* waitingLock;
    CodePlace* waitingPlace;
    RecText state;
    RecText activity;  // phase text, shown after " @"
    RecText node;      // node served, shown in parentheses
    Int32 interrupt;       // advice posted by another thread, shown after " !"
    fcString builtName;    // storage the name may point into
    fcString builtNode;    // storage the node may point into
};

// Holds one ThreadThing, allocated at construction and deleted with it.
class ThreadThingSP {
public:
    explicit ThreadThingSP(const char* name, int index = -1);
    ~ThreadThingSP();
    ThreadThingSP(const ThreadThingSP&) = delete;
    ThreadThingSP& operator=(const ThreadThingSP&) = delete;

    ThreadThing* get() const { return ttP; }
    ThreadThing* operator->() const { return ttP; }
    ThreadThing& operator*() const { return *ttP; }

    ThreadThing* ttP;
};

// A named point in the code with counters. Places have static storage
// (usually function-local statics named after the place): construction is
// an idempotent registration, so a place constructed twice keeps its counts.
class CodePlace : public DLightThing, public InitThing {
public:
    explicit CodePlace(const char* name);
    ~CodePlace() override;

    void printCP(FILE* f, bool onlyChanged, const char* prefix);
    static void printCPs(FILE* f, bool onlyChanged, const char* prefix);

    static CodePlaceList* getCodePlaceList();

    static CodePlaceList* listCPs;
    static MutexThing* lockCPs;
    static CodePlaceList* theCodePlaceListPtr;

    static CodePlace& unknownCP;  // "-unknown-": where no specific place exists
    static CodePlace& errexitCP;  // "-error_exit-": unlock failures not reported
    static CodePlace& monitorCP;  // "-monitor-": counts the registry locks

    // Relaxed atomic counting: a place may be shared by several locks. A
    // late user may count at a place the exit has destroyed (its storage
    // stays): no dynamic-type check here.
    __attribute__((no_sanitize("vptr"))) void countLock() { __atomic_fetch_add(&locks, 1, __ATOMIC_RELAXED); }
    __attribute__((no_sanitize("vptr"))) void countUnlock() { __atomic_fetch_add(&unlocks, 1, __ATOMIC_RELAXED); }
    __attribute__((no_sanitize("vptr"))) void countWait() { __atomic_fetch_add(&waits, 1, __ATOMIC_RELAXED); }
    __attribute__((no_sanitize("vptr"))) void countWake() { __atomic_fetch_add(&wakes, 1, __ATOMIC_RELAXED); }
    __attribute__((no_sanitize("vptr"))) void countSignal() { __atomic_fetch_add(&signals, 1, __ATOMIC_RELAXED); }
    __attribute__((no_sanitize("vptr"))) void countBroadcast() { __atomic_fetch_add(&broadcasts, 1, __ATOMIC_RELAXED); }

    // No initialisers: a second construction must not reset them.
    UInt64 locks;
    UInt64 unlocks;
    UInt64 waits;
    UInt64 wakes;
    UInt64 signals;
    UInt64 broadcasts;
    UInt64 lastTotal;  // sum of the six at the last onlyChanged print
};

// Ring head of the thread records.
class ThreadThingList : public DoublyLinkedList<ThreadThing>, public InitThing {
public:
    explicit ThreadThingList(bool reset);
    ~ThreadThingList() override;
    void init();
    // What the destructor does to the ring: mark closing, unlink the head.
    void close();

    Int32 closing;
};

// Ring head of the code places.
class CodePlaceList : public DoublyLinkedList<CodePlace>, public InitThing {
public:
    explicit CodePlaceList(bool reset);
    ~CodePlaceList() override;
    void init();
    void close();

    Int32 closing;
};

// Sets up the registries and the general code places when not done yet.
// Constructors of records and places call it; code running before main
// that uses CodePlace::unknownCP directly calls it first.
void ensureLockRegistry();
