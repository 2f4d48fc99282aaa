// The two registries of the lock instrumentation: the ring of thread records
// under "ThreadThing_lockTTs" and the ring of code places under
// "CodePlace_lockCPs", with the three general places. Both rings, both
// mutexes and the general places sit in storage that is never destroyed and
// whose addresses are constant, so code running before main or during exit
// finds them intact; at exit the rings are only marked closing.
#include <cstdlib>
#include <cstring>
#include <new>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tasking/lockthing_util.h"

using lockrec::get;
using lockrec::nz;

namespace {
bool checkhdrHeld(const char* where);

// Storage for an object that is constructed on first use and never
// destroyed. The dummy member makes the holder constant-initialised, so
// references to obj are valid from the first instruction of the process.
template <class T>
union Immortal {
    char dummy;
    T obj;
    constexpr Immortal() : dummy(0) {}
    ~Immortal() {}
};

constinit Immortal<ThreadThingList> ttListHolder;
constinit Immortal<CodePlaceList> cpListHolder;
constinit Immortal<MutexThing> lockTTsHolder;
constinit Immortal<MutexThing> lockCPsHolder;
constinit Immortal<CodePlace> unknownHolder;
constinit Immortal<CodePlace> errexitHolder;
constinit Immortal<CodePlace> monitorHolder;

bool isGeneralPlace(const CodePlace* p) {
    return p == &unknownHolder.obj || p == &errexitHolder.obj || p == &monitorHolder.obj;
}

void closeRegistries() {
    // Threads still running at exit take their records out of the ring
    // under the ring's mutex: so is the ring closed.
    MutexThing* ttLock = ThreadThing::lockTTs;
    if (ttLock) ttLock->lock(CodePlace::monitorCP, nullptr);
    ThreadThing::theThreadThingListPtr->close();
    if (ttLock) ttLock->unlock(CodePlace::monitorCP, nullptr);
    CodePlace::theCodePlaceListPtr->close();
}

// The rings and their mutexes; the general places are added by
// ensureLockRegistry (their own construction needs this part only).
void registryCore() {
    static const bool ready = [] {
        ThreadThing::theThreadThingListPtr = new (&ttListHolder.obj) ThreadThingList(true);
        ThreadThing::listTTs = ThreadThing::theThreadThingListPtr;
        CodePlace::theCodePlaceListPtr = new (&cpListHolder.obj) CodePlaceList(true);
        CodePlace::listCPs = CodePlace::theCodePlaceListPtr;
        ThreadThing::lockTTs = new (&lockTTsHolder.obj) MutexThing("ThreadThing_lockTTs", false, "MU");
        CodePlace::lockCPs = new (&lockCPsHolder.obj) MutexThing("CodePlace_lockCPs", false, "MU");
        atexit(closeRegistries);
        return true;
    }();
    (void)ready;
}

struct RegistryAtStart {
    RegistryAtStart() { ensureLockRegistry(); }
} registryAtStart;

}  // namespace

void ensureLockRegistry() {
    static const bool ready = [] {
        registryCore();
        // The monitor first: the other two count their registration at it.
        new (&monitorHolder.obj) CodePlace("-monitor-");
        new (&unknownHolder.obj) CodePlace("-unknown-");
        new (&errexitHolder.obj) CodePlace("-error_exit-");
        return true;
    }();
    (void)ready;
}

constinit ThreadThingList* ThreadThing::listTTs = nullptr;
constinit MutexThing* ThreadThing::lockTTs = nullptr;
constinit ThreadThingList* ThreadThing::theThreadThingListPtr = nullptr;
constinit CodePlaceList* CodePlace::listCPs = nullptr;
constinit MutexThing* CodePlace::lockCPs = nullptr;
constinit CodePlaceList* CodePlace::theCodePlaceListPtr = nullptr;
constinit CodePlace& CodePlace::unknownCP = unknownHolder.obj;
constinit CodePlace& CodePlace::errexitCP = errexitHolder.obj;
constinit CodePlace& CodePlace::monitorCP = monitorHolder.obj;

// ---- InitThing ----

bool InitThing::wasInitialized(bool set) {
    if (it_magic == initializedMagic) return true;
    if (set) it_magic = initializedMagic;
    return false;
}

void InitThing::initialization_error() {
    fprintf(siderr, "InitThing::intialization_error [%p]!!\n", static_cast<void*>(this));
    xsig_exit(98765432);
}

void lockrec::awaitDump(const LightThing* thing) {
    MutexThing* dumpLock = ThreadThing::lockTTs;
    // The records' mutex itself is never destroyed.
    if (!get(thing->lt_used) || !dumpLock || thing == dumpLock) return;
    dumpLock->lock(CodePlace::monitorCP, nullptr);
    dumpLock->unlock(CodePlace::monitorCP, nullptr);
}

// ---- DLightThing ----

DLightThing::DLightThing(const char* name, const char* kind) : LightThing(name, kind) {}

const char* DLightThing::type() const { return lt_kind; }

// An extra destruction finds prev already null; the sanitizer's dynamic-type
// check would stop on exactly the case this is meant to report.
__attribute__((no_sanitize("vptr"))) DLightThing::~DLightThing() {
    bool extra = prev == nullptr;
    if (extra && (debugv || debugz)) fputs("~!~ Extra destructor invocation!", sidbug);
    if ((extra && (debugv || debugz)) || (!extra && debugz))
        fprintf(sidbug, "~ DLightThing destructor: %s [%s:%p]\n", nz(lt_name), nz(lt_kind),
                static_cast<void*>(this));
    // Let a dump in progress finish before the thing disappears.
    if (!extra) lockrec::awaitDump(this);
    unlink();
    prev = nullptr;
}

// ---- ThreadThing ----

ThreadThing::ThreadThing(const char* name, int idx)
    : DLightThing(name, "TT"),
      index(static_cast<UInt32>(idx)),
      thread(pthread_self()),
      heldLocks(),
      heldPlaces(),
      heldNames(),
      heldCount(0),
      waitingLock(nullptr),
      waitingPlace(nullptr),
      state(nullptr),
      activity(nullptr),
      node(nullptr),
      interrupt(0) {
    ensureLockRegistry();
    lockTTs->lock(CodePlace::monitorCP, nullptr);
    checkhdrHeld("constructor");
    checks("constructor");
    linkBefore(listTTs->head());
    lockTTs->unlock(CodePlace::monitorCP, nullptr);
}

// The links are read under the records' mutex too: a neighbour coming or
// going rewrites them.
ThreadThing::~ThreadThing() {
    lockTTs->lock(CodePlace::monitorCP, nullptr);
    if (isLinked()) {
        if ((debugg || debugz) && (heldCount != 0 || waitingPlace)) {
            fputs("~!~ThreadThing destructor called with lock held or while waiting\n", sidbug);
            printTT(sidbug, "~!~");
        }
        checkhdrHeld("destructor");
        checks("destructor");
        unlink();
    }
    lockTTs->unlock(CodePlace::monitorCP, nullptr);
}

ThreadThingList* ThreadThing::getThreadThingList() {
    registryCore();
    return theThreadThingListPtr;
}

// Dumps read other threads' records while they change them: every field is
// loaded once, word by word, and a record may be a destroyed one.
__attribute__((no_sanitize("vptr"))) void ThreadThing::printTT(FILE* f, const char* prefix) const {
    const char* pfx = nz(prefix);
    flockfile(f);
    fprintf(f, "%sThread: %s", pfx, nz(lt_name));
    if (index != noIndex) fprintf(f, "[%u]", index);
    fprintf(f, "[%s=%p]", nz(lt_kind), reinterpret_cast<void*>(thread));
    if (const char* n = get(node)) fprintf(f, "(%s)", n);
    if (const char* a = get(activity)) fprintf(f, " @%s", a);
    if (Int32 i = get(interrupt)) fprintf(f, " !%d", i);
    CodePlace* wp = get(waitingPlace);
    MutexThing* wl = get(waitingLock);
    if (wp) {
        fprintf(f, " at %s", nz(wp->lt_name));
        if (wl)
            fprintf(f, " waiting for %s[%s:%p]", nz(wl->lt_name), nz(wl->lt_kind),
                    static_cast<void*>(wl));
    }
    if (const char* s = get(state)) fprintf(f, " [%s]", s);
    UInt32 count = get(heldCount);
    if (count) {
        fprintf(f, " with %u stacked:", count);
        int top = count < static_cast<UInt32>(maxHeld) ? static_cast<int>(count) : maxHeld;
        for (int i = top - 1; i >= 0; i--) {
            MutexThing* l = get(heldLocks[i]);
            CodePlace* p = get(heldPlaces[i]);
            if (l && p)
                fprintf(f, "\n%s\t%s[%s:%p] at %s", pfx, nz(l->lt_name), nz(l->lt_kind),
                        static_cast<void*>(l), nz(p->lt_name));
            if (const char* n = get(heldNames[i])) fprintf(f, " [%s]", n);
        }
    }
    fputc('\n', f);
    funlockfile(f);
}

__attribute__((no_sanitize("vptr"))) void ThreadThing::printTTs(FILE* f, const char* prefix) {
    ensureLockRegistry();
    lockTTs->lock(CodePlace::monitorCP, nullptr);
    checkhdrHeld("printTTs");
    DoublyLinked* head = listTTs->head();
    int number = 0;
    for (DoublyLinked* p = head->next; p && p != head; p = p->next) {
        ThreadThing* t = static_cast<ThreadThing*>(p);
        char label[24];
        snprintf(label, sizeof label, "TT.%d", ++number);
        if (t->checks(label) && f) t->printTT(f, prefix);
    }
    lockTTs->unlock(CodePlace::monitorCP, nullptr);
}

__attribute__((no_sanitize("vptr"))) bool ThreadThing::check(const char* where, const char* which) {
    if (prev == nullptr) {
        fprintf(siderr, "[X] Consistency check failed: ThreadThing was destroyed(%p), %s %s\n",
                static_cast<void*>(this), nz(where), nz(which));
    } else if (!lt_kind || strncmp(lt_kind, "TT", 2) != 0) {
        fprintf(siderr, "[X] Consistency check failed: ThreadThing has wrong typecode(%p,%s), %s %s\n",
                static_cast<void*>(this), nz(lt_kind), nz(where), nz(which));
    } else {
        return true;
    }
    printTT(siderr, "[X]  ");
    return false;
}

__attribute__((no_sanitize("vptr"))) bool ThreadThing::checks(const char* where) {
    if (!check(where, "")) return false;
    bool ok = true;
    DoublyLinked* head = listTTs ? listTTs->head() : nullptr;
    DoublyLinked* n = next;
    if (n && n != head) {
        ThreadThing* t = static_cast<ThreadThing*>(n);
        if (!t->check(where, "next")) ok = false;
        if (t->prev != this) {
            fprintf(siderr, "[X] Consistency check failed: ThreadThing bad links(%p<>%p), %s %s\n",
                    static_cast<void*>(this), static_cast<void*>(t), nz(where), "next");
            ok = false;
        }
    }
    DoublyLinked* p = prev;
    if (p && p != head) {
        ThreadThing* t = static_cast<ThreadThing*>(p);
        if (!t->check(where, "previous")) ok = false;
        if (t->next != this) {
            fprintf(siderr, "[X] Consistency check failed: ThreadThing bad links(%p<>%p), %s %s\n",
                    static_cast<void*>(this), static_cast<void*>(t), nz(where), "previous");
            ok = false;
        }
    }
    return ok;
}

namespace {
// The check of the ring's head, by a caller that holds the ring's lock.
__attribute__((no_sanitize("vptr"))) bool checkhdrHeld(const char* where) {
    ThreadThingList* listTTs = ThreadThing::listTTs;
    if (!listTTs) return true;
    DoublyLinked* head = listTTs->head();
    if (head->next == head) return true;
    bool ok = true;
    ThreadThing* first = static_cast<ThreadThing*>(head->next);
    if (!first->check(where, "first")) ok = false;
    if (first->prev != head && first->prev != nullptr) {
        fprintf(siderr, "[X] Consistency check failed: ThreadThing header link(%p), %s %s\n",
                static_cast<void*>(first), nz(where), "first");
        ok = false;
    }
    ThreadThing* last = static_cast<ThreadThing*>(head->prev);
    if (!last->check(where, "last")) ok = false;
    if (last->next != head && last->next != nullptr) {
        fprintf(siderr, "[X] Consistency check failed: ThreadThing header link(%p), %s %s\n",
                static_cast<void*>(last), nz(where), "last");
        ok = false;
    }
    return ok;
}
}  // namespace

bool ThreadThing::checkhdr(const char* where) {
    // Threads come and go while the check runs: it holds the ring's lock.
    ensureLockRegistry();
    lockTTs->lock(CodePlace::monitorCP, nullptr);
    bool ok = checkhdrHeld(where);
    lockTTs->unlock(CodePlace::monitorCP, nullptr);
    return ok;
}

// ---- ThreadThingSP ----

ThreadThingSP::ThreadThingSP(const char* name, int index) : ttP(new ThreadThing(name, index)) {}

ThreadThingSP::~ThreadThingSP() { delete ttP; }

// ---- CodePlace ----

namespace {
// A second construction ran DoublyLinked's constructor again and made the
// place self-linked while its neighbours still point at it; find them from
// both sides of the ring and link it back.
void relinkReconstructed(CodePlace* cp, DoublyLinked* head) {
    DoublyLinked* before = nullptr;
    for (DoublyLinked* p = head;; p = p->next) {
        if (p->next == cp) { before = p; break; }
        if (p->next == head || p->next == nullptr) break;
    }
    DoublyLinked* after = nullptr;
    for (DoublyLinked* p = head;; p = p->prev) {
        if (p->prev == cp) { after = p; break; }
        if (p->prev == head || p->prev == nullptr) break;
    }
    if (before && after) {
        cp->prev = before;
        cp->next = after;
    }
}
}  // namespace

CodePlace::CodePlace(const char* name) : DLightThing(name, "CP") {
    if (isGeneralPlace(this))
        registryCore();
    else
        ensureLockRegistry();
    lockCPs->lock(monitorCP, nullptr);
    if (wasInitialized(false)) {
        relinkReconstructed(this, listCPs->head());
        if (debugz)
            fprintf(sidbug, "~!~ Extra constructor invocation! %s [CP:%p]\n", nz(lt_name),
                    static_cast<void*>(this));
    } else {
        wasInitialized(true);
        locks = unlocks = waits = wakes = signals = broadcasts = lastTotal = 0;
        // The monitor counts its own registration lock, taken just above.
        if (this == &monitorHolder.obj) locks = 1;
        lt_name = nz(name);
        next = prev = this;
        if (!listCPs->wasInitialized(false)) listCPs->init();
        if (listCPs->closing) {
            if (debugz)
                fprintf(sidbug, "~!~ Late constructor invocation! %s [CP:%p]\n", nz(lt_name),
                        static_cast<void*>(this));
        } else {
            linkBefore(listCPs->head());
        }
    }
    lockCPs->unlock(monitorCP, nullptr);
}

CodePlace::~CodePlace() {
    // Whether this place is linked is read under the registry's lock too: a
    // place linked beside it on another thread rewrites its links (a static
    // place goes at exit while other threads may still make theirs).
    MutexThing* lock = lockCPs;
    if (lock) lock->lock(monitorCP, nullptr);
    if (isLinked()) {
        if (listCPs->closing) {
            if (debugz)
                fprintf(sidbug, "~!~ Late destructor invocation! %s [CP:%p]\n", nz(lt_name),
                        static_cast<void*>(this));
        } else {
            unlink();
        }
    }
    if (lock) lock->unlock(monitorCP, nullptr);
    clearInitialized();
}

CodePlaceList* CodePlace::getCodePlaceList() {
    registryCore();
    return theCodePlaceListPtr;
}

void CodePlace::printCP(FILE* f, bool onlyChanged, const char* prefix) {
    UInt64 L = get(locks), U = get(unlocks), W = get(waits), K = get(wakes);
    UInt64 S = get(signals), B = get(broadcasts);
    if (onlyChanged) {
        UInt64 total = L + U + W + K + S + B;
        if (total == get(lastTotal)) return;
        lockrec::put(lastTotal, total);
    }
    flockfile(f);
    fprintf(f, "%sCP: %s", nz(prefix), nz(lt_name));
    if (L == U)
        fprintf(f, " %llu", static_cast<unsigned long long>(L));
    else
        fprintf(f, " %llu/%llu", static_cast<unsigned long long>(L), static_cast<unsigned long long>(U));
    if (W != 0) {
        if (W == K)
            fprintf(f, ", %llu", static_cast<unsigned long long>(W));
        else
            fprintf(f, ", %llu/%llu", static_cast<unsigned long long>(W),
                    static_cast<unsigned long long>(K));
    }
    if (S != 0) fprintf(f, " %llu.", static_cast<unsigned long long>(S));
    if (B != 0) fprintf(f, " %llu!", static_cast<unsigned long long>(B));
    if (debugz) fprintf(f, " [:%p]", static_cast<void*>(this));
    fputc('\n', f);
    funlockfile(f);
}

__attribute__((no_sanitize("vptr"))) void CodePlace::printCPs(FILE* f, bool onlyChanged,
                                                               const char* prefix) {
    fprintf(f, "%sCodePlaces: locks/unlocks, waits/unwaits signals. broadcasts!\n", nz(prefix));
    ensureLockRegistry();
    lockCPs->lock(monitorCP, nullptr);
    DoublyLinked* head = listCPs->head();
    for (DoublyLinked* p = head->next; p && p != head; p = p->next)
        static_cast<CodePlace*>(p)->printCP(f, onlyChanged, prefix);
    lockCPs->unlock(monitorCP, nullptr);
}

// ---- the two lists ----

namespace {
// The two ring heads differ only in their member type and their texts.
template <class List>
void initRingHead(List* l) {
    if (l->wasInitialized(true)) return;
    l->closing = 0;
    l->head()->next = l->head()->prev = l->head();
}

template <class List>
void closeRingHead(List* l, const char* destructorLine) {
    if (!l->head()->isLinked()) return;
    l->closing = 1;
    if (debugz) fprintf(sidbug, destructorLine, static_cast<void*>(l));
    l->head()->remove();
}
}  // namespace

ThreadThingList::ThreadThingList(bool reset) {
    if (reset) clearInitialized();
    if (debugz) fputs("~@~ThreadThingList constructor\n", stderr);
    init();
}

ThreadThingList::~ThreadThingList() { close(); }
void ThreadThingList::init() { initRingHead(this); }
void ThreadThingList::close() { closeRingHead(this, "~ ThreadThingList destructor [%p]\n"); }

CodePlaceList::CodePlaceList(bool reset) {
    if (reset) clearInitialized();
    if (debugz) fputs("~@~CodePlaceList constructor\n", stderr);
    init();
}

CodePlaceList::~CodePlaceList() { close(); }
void CodePlaceList::init() { initRingHead(this); }
void CodePlaceList::close() { closeRingHead(this, "~ CodePlaceList destructor [%p]\n"); }
