// The instrumented locks: MutexThing, CondyThing, RWLockThing and the
// shared/exclusive lock on it. These are on every queue of the scan, the
// writers and the execution, so recording is plain relaxed stores into the
// caller's own thread record plus one relaxed counter add per operation.
#include <cerrno>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "classes/basic/zassert.h"
#include "tasking/lockthing.h"
#include "tasking/lockthing_util.h"

namespace {
// Prints catText (one "%s" for the error text) when rc is a failure.
void reportFailure(int rc, const char* catText) {
    if (!rc) return;
    LockErrText text(rc);
    fprintf(siderr, catText, text.c_str());
}
}  // namespace

// ---- LightThing ----

LightThing::LightThing(const char* name, const char* kind)
    : lt_name(name ? name : ""), lt_used(0), lt_kind(kind ? kind : "") {}

LightThing::~LightThing() = default;

const char* LightThing::type() const { return lt_kind; }

// ---- MutexThing ----

MutexThing::MutexThing(bool recursive, const char* kind) : LightThing("", kind) { init(recursive); }

MutexThing::MutexThing(const char* name, bool recursive, const char* kind) : LightThing(name, kind) {
    init(recursive);
}

// A dump may be following a record's pointer to this lock.
MutexThing::~MutexThing() { lockrec::awaitDump(this); }

void MutexThing::init(bool recursive) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0 && recursive) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc) {
        reportFailure(rc, CATMSG(27, 175));
        xsig_exit(rc);
    }
}

// The count of a place is kept even when the exit has already run the
// place's destructor: a function-local place made after the exit handler was
// installed is destroyed before it, while other threads still lock through
// it. Its storage stays and its counters stay valid (as a destroyed lock's
// mutex does), so the sanitizer's dynamic-type check is off for the counting
// in lock, unlock, wait, signal and broadcast, as in the registry's dumps.

__attribute__((no_sanitize("vptr"))) int MutexThing::lock(CodePlace& place, ThreadThing* tt, const char* name) {
    if (tt) {
        lockrec::put(tt->waitingPlace, &place);
        lockrec::put(tt->waitingLock, static_cast<MutexThing*>(this));
        lockrec::put(tt->state, static_cast<const char*>("LOCK_WAIT"));
        UInt32 n = tt->heldCount;
        if (n < static_cast<UInt32>(ThreadThing::maxHeld)) {
            lockrec::markUsed(lt_used);
            lockrec::put(tt->heldLocks[n], static_cast<MutexThing*>(this));
            lockrec::put(tt->heldPlaces[n], &place);
            lockrec::put(tt->heldNames[n], name);
        }
        lockrec::put(tt->heldCount, n + 1);
    }
    int rc = pthread_mutex_lock(&mutex);
    if (rc) {
        // The callers never test the result: carrying on would run their
        // critical section without mutual exclusion.
        reportFailure(rc, CATMSG(27, 176));
        xsig_exit(rc);
    }
    place.countLock();
    if (tt) {
        lockrec::put(tt->waitingPlace, static_cast<CodePlace*>(nullptr));
        lockrec::put(tt->waitingLock, static_cast<MutexThing*>(nullptr));
        lockrec::put(tt->state, static_cast<const char*>("LOCK_HOLD"));
    }
    return 0;
}

__attribute__((no_sanitize("vptr"))) int MutexThing::unlock(CodePlace& place, ThreadThing* tt) {
    if (tt) {
        UInt32 n = tt->heldCount;
        // More unlocks than locks through one record is a program fault.
        ZASSERT_ALWAYS(n > 0);
        lockrec::put(tt->heldCount, n - 1);
        lockrec::put(tt->state, static_cast<const char*>(n == 1 ? nullptr : "LOCK_HOLD"));
    }
    place.countUnlock();
    int rc = pthread_mutex_unlock(&mutex);
    if (&place != &CodePlace::errexitCP) reportFailure(rc, CATMSG(27, 177));
    return rc;
}

// ---- CondyThing ----

namespace {
void initCond(pthread_cond_t* cond) {
    int rc = pthread_cond_init(cond, nullptr);
    if (rc) {
        reportFailure(rc, CATMSG(27, 178));
        xsig_exit(rc);
    }
}
}  // namespace

CondyThing::CondyThing(bool recursive) : MutexThing(recursive, "CT") { initCond(&cond); }

CondyThing::CondyThing(const char* name, bool recursive) : MutexThing(name, recursive, "CT") {
    initCond(&cond);
}

CondyThing::~CondyThing() = default;

__attribute__((no_sanitize("vptr"))) int CondyThing::wait(CodePlace& place, ThreadThing* tt, const char* name,
                                                           const timespec* deadline) {
    place.countWait();
    const char* before = nullptr;
    if (tt) {
        before = tt->state;
        lockrec::markUsed(lt_used);
        lockrec::put(tt->waitingPlace, &place);
        lockrec::put(tt->waitingLock, static_cast<MutexThing*>(this));
        lockrec::put(tt->state, name);
    }
    int rc = deadline ? pthread_cond_timedwait(&cond, &mutex, deadline)
                      : pthread_cond_wait(&cond, &mutex);
    if (tt) {
        lockrec::put(tt->waitingPlace, static_cast<CodePlace*>(nullptr));
        lockrec::put(tt->waitingLock, static_cast<MutexThing*>(nullptr));
        lockrec::put(tt->state, before);
    }
    place.countWake();
    if (rc != ETIMEDOUT) reportFailure(rc, CATMSG(27, 181));
    return rc;
}

__attribute__((no_sanitize("vptr"))) int CondyThing::signal(CodePlace& place, ThreadThing*) {
    place.countSignal();
    int rc = pthread_cond_signal(&cond);
    reportFailure(rc, CATMSG(27, 179));
    return rc;
}

__attribute__((no_sanitize("vptr"))) int CondyThing::broadcast(CodePlace& place, ThreadThing*) {
    place.countBroadcast();
    int rc = pthread_cond_broadcast(&cond);
    reportFailure(rc, CATMSG(27, 180));
    return rc;
}

// ---- RWLockThing and the shared/exclusive lock ----

RWLockThing::RWLockThing(const char* name) : LightThing(name, "RW") { init(); }

RWLockThing::~RWLockThing() { lockrec::awaitDump(this); }

void RWLockThing::init() {
    int rc = pthread_rwlock_init(&rwlock, nullptr);
    if (rc) {
        reportFailure(rc, "[X] Error on pthread_rwlock_init: %s\n");
        xsig_exit(rc);
    }
}

GenSXLock::~GenSXLock() = default;

UtKafkaSXLock::UtKafkaSXLock(const char* name) : RWLockThing(name) { ensureLockRegistry(); }

UtKafkaSXLock::~UtKafkaSXLock() = default;

void UtKafkaSXLock::acquireSharedRead() {
    reportFailure(rdlock(), "[X] Error on pthread_rwlock_rdlock: %s\n");
    CodePlace::unknownCP.countLock();
}

void UtKafkaSXLock::releaseSharedRead() {
    CodePlace::unknownCP.countUnlock();
    reportFailure(unlock(), "[X] Error on pthread_rwlock_unlock: %s\n");
}

void UtKafkaSXLock::acquireExclusive() {
    reportFailure(wrlock(), "[X] Error on pthread_rwlock_wrlock: %s\n");
    CodePlace::unknownCP.countLock();
}

void UtKafkaSXLock::releaseExclusive() {
    CodePlace::unknownCP.countUnlock();
    reportFailure(unlock(), "[X] Error on pthread_rwlock_unlock: %s\n");
}
