// The process-wide clean-up list: every object with something to undo at exit
// (temporary lists, work files) registers here; cleanAll runs them oldest
// first. The exit handler, the signals and the periodic monitor that drive it
// belong to the run control.
#pragma once

#include <pthread.h>

#include "pc/fc/ccvectorpv.h"
#include "tasking/cleanable.h"
#include "tasking/lockthing.h"

class Laundry : public DoublyLinked {
public:
    Laundry();
    ~Laundry() override;

    // Registers c (taken out of any list it is in) at the end; once an exit
    // path has begun, c is cleaned at once instead.
    Laundry& operator+=(Cleanable2* c);
    // Runs every member's clean-up once, oldest first, and unlinks it;
    // answers the number cleaned.
    int cleanAll();
    // The same; with alreadyLocked the caller holds the lock (or gave up
    // waiting for it on the interrupt path). Stops at a member that is not
    // registered here (removed state).
    int cleanAll(bool alreadyLocked);
    // The same; holding says whether the caller really holds the lock. When
    // it does, a member's removal on another thread waits for its clean-up.
    int cleanAll(bool alreadyLocked, bool holding);
    // Takes every member out without running it, each told to keep what it
    // would clean up (a forked child drops its parent's objects this way);
    // answers the number taken out.
    int dropAll();
    // Marks the beginning of an exit path; true for the first caller only.
    bool enter();

    MutexThing lk;
    int entered;
};

extern Laundry laundry;

// Periodic hooks the monitor calls on every tick; they do nothing by default.
class PeriHook {
public:
    virtual ~PeriHook();
    virtual void hook();
};
// A hook slot: the walk sets and restores its hook while the monitor thread
// calls the one in place, so both go under the slot's lock (a hook is never
// called after it was taken out, and may be freed then).
class PeriHookSlot {
public:
    explicit PeriHookSlot(PeriHook* h) : current(h) {}
    PeriHookSlot(const PeriHookSlot&) = delete;
    PeriHookSlot& operator=(const PeriHookSlot&) = delete;
    PeriHookSlot& operator=(PeriHook* h);
    operator PeriHook*();  // NOLINT: read as the pointer it holds
    // Calls the hook in place under the slot's lock.
    void call();

private:
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    PeriHook* current;
};
extern PeriHookSlot periHook;
extern PeriHookSlot peri2Hook;
