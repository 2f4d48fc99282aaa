// The clean-up list and the periodic-hook slots.
#include "util/run/laundry.h"

#include <cstdio>

#include "classes/basic/runctx.h"

namespace {
CodePlace& laundryPlace() {
    static CodePlace cp("Laundry");
    return cp;
}
}  // namespace

// The list's code place is made with the list, so that it outlives the exit
// handler: objects first made after the handler's registration are destroyed
// before the handler runs.
Laundry::Laundry() : lk("Laundry", true), entered(0) { laundryPlace(); }

Laundry::~Laundry() {
    // Members outlive the list only in tests; leave them unlinked.
    pthread_mutex_lock(&lk.mutex);
    while (next != this) {
        DoublyLinked* d = next;
        d->next->prev = this;
        next = d->next;
        d->next = d->prev = d;
        static_cast<Cleanable2*>(static_cast<Cleanable*>(d))->registryLock = nullptr;
    }
    pthread_mutex_unlock(&lk.mutex);
}

Laundry& Laundry::operator+=(Cleanable2* c) {
    if (!c) return *this;
    lk.lock(laundryPlace(), nullptr, "Laundry+=");
    bool cleanNow = __atomic_load_n(&entered, __ATOMIC_SEQ_CST) != 0;
    lk.unlock(laundryPlace(), nullptr);
    if (cleanNow) {
        c->cleanup();
        return *this;
    }
    c->remove();
    lk.lock(laundryPlace(), nullptr, "Laundry+=");
    c->linkBefore(this);
    __atomic_store_n(&c->registryLock, &lk, __ATOMIC_RELEASE);
    lk.unlock(laundryPlace(), nullptr);
    return *this;
}

int Laundry::cleanAll() { return cleanAll(false); }

bool Laundry::enter() {
    int expected = 0;
    return __atomic_compare_exchange_n(&entered, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

int Laundry::cleanAll(bool alreadyLocked) { return cleanAll(alreadyLocked, true); }

int Laundry::cleanAll(bool alreadyLocked, bool holding) {
    int n = 0;
    if (!alreadyLocked) lk.lock(laundryPlace(), nullptr, "Laundry.cleanAll");
    __atomic_fetch_add(&entered, 1, __ATOMIC_SEQ_CST);
    while (next != this) {
        Cleanable2* c = static_cast<Cleanable2*>(static_cast<Cleanable*>(next));
        if (c->registryLock != &lk) {
            if (debugv || debugz)
                fprintf(sidbug, "~ !~ cleanAll found an object (%s,%s) in 'removed' state. Bailing...\n",
                        c->className(), c->instanceName());
            break;
        }
        c->next->prev = this;
        next = c->next;
        c->next = c->prev = c;
        if (!holding) {
            // Nobody waits for a lock we do not hold: the member is free to go.
            __atomic_store_n(&c->registryLock, nullptr, __ATOMIC_RELEASE);
            c->cleanup();
        } else {
            // Its removal on another thread waits for the lock, so the member
            // lives until its clean-up has returned.
            c->cleanup();
            __atomic_store_n(&c->registryLock, nullptr, __ATOMIC_RELEASE);
        }
        n++;
    }
    if (!alreadyLocked) lk.unlock(laundryPlace(), nullptr);
    return n;
}

int Laundry::dropAll() {
    int n = 0;
    lk.lock(laundryPlace(), nullptr, "Laundry.dropAll");
    while (next != this) {
        Cleanable2* c = static_cast<Cleanable2*>(static_cast<Cleanable*>(next));
        c->next->prev = this;
        next = c->next;
        c->next = c->prev = c;
        c->registryLock = nullptr;
        c->doNotWash();
        n++;
    }
    lk.unlock(laundryPlace(), nullptr);
    return n;
}

PeriHook::~PeriHook() = default;
void PeriHook::hook() {}

static PeriHook idleHook;
static PeriHook idleHook2;
PeriHookSlot periHook(&idleHook);
PeriHookSlot peri2Hook(&idleHook2);

PeriHookSlot& PeriHookSlot::operator=(PeriHook* h) {
    pthread_mutex_lock(&mutex);
    current = h;
    pthread_mutex_unlock(&mutex);
    return *this;
}

PeriHookSlot::operator PeriHook*() {
    pthread_mutex_lock(&mutex);
    PeriHook* h = current;
    pthread_mutex_unlock(&mutex);
    return h;
}

void PeriHookSlot::call() {
    pthread_mutex_lock(&mutex);
    if (current) current->hook();
    pthread_mutex_unlock(&mutex);
}
