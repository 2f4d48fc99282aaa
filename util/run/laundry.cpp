// The clean-up list and the periodic-hook slots.
#include "util/run/laundry.h"

namespace {
CodePlace& laundryPlace() {
    static CodePlace cp("Laundry");
    return cp;
}
}  // namespace

Laundry laundry;

Laundry::Laundry() : lk("Laundry", true), entered(0) {}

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
    bool cleanNow = entered != 0;
    lk.unlock(laundryPlace(), nullptr);
    if (cleanNow) {
        c->cleanup();
        return *this;
    }
    c->remove();
    lk.lock(laundryPlace(), nullptr, "Laundry+=");
    c->linkBefore(this);
    c->registryLock = &lk;
    lk.unlock(laundryPlace(), nullptr);
    return *this;
}

int Laundry::cleanAll() {
    int n = 0;
    lk.lock(laundryPlace(), nullptr, "Laundry.cleanAll");
    entered++;
    while (next != this) {
        Cleanable2* c = static_cast<Cleanable2*>(static_cast<Cleanable*>(next));
        c->next->prev = this;
        next = c->next;
        c->next = c->prev = c;
        c->registryLock = nullptr;
        c->cleanup();
        n++;
    }
    lk.unlock(laundryPlace(), nullptr);
    return n;
}

PeriHook::~PeriHook() = default;
void PeriHook::hook() {}

static PeriHook idleHook;
static PeriHook idleHook2;
PeriHook* periHook = &idleHook;
PeriHook* peri2Hook = &idleHook2;
