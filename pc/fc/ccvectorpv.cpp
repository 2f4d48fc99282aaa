// Pointer vectors and ring nodes. Slot arrays come from fcAlloc in fatal
// mode at the fixed place pc/fc/ccvectorpv 108, so no container operation
// ever reports an allocation failure. Index errors are ignored, not reported.
#include "pc/fc/ccvectorpv.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/fc/fcalloc.h"

namespace {
// Slot arrays, a dense list built on one, and circular rings of intrusive nodes. Growth goes
// through extend, which picks a size, and setSize, which replaces the array, so slot pointers
// taken earlier go stale. The list adds a count and keeps its entries at the front. Rings allocate
// nothing: linking first unlinks the node, and a null prev marks a destroyed one.
const char kPlace[] = "pc/fc/ccvectorpv";
constexpr int kAllocLine = 108;
}  // namespace

// ---- ccVectorPV ----

ccVectorPV::ccVectorPV(int size, int step) : v_slots(nullptr), v_size(0), v_step(step > 0 ? step : 0) {
    if (size > 0) setSize(size);
}

ccVectorPV::~ccVectorPV() { fcFree(v_slots); }

void ccVectorPV::setSize(int n) {
    if (n < 0) n = 0;
    if (n == v_size) return;
    if (n == 0) {
        fcFree(v_slots);
        v_slots = nullptr;
        v_size = 0;
        return;
    }
    // Computed in 64 bits so that a large n cannot wrap before the check: with 8-byte pointers, n
    // = 536870912 gives 4294967296 bytes, one more than UINT_MAX.
    UInt64 bytes = UInt64(n) * sizeof(void*);
    if (bytes > UINT_MAX) fcAllocExhausted(kPlace, kAllocLine, UINT_MAX);
    void** fresh = static_cast<void**>(fcAlloc(kPlace, kAllocLine, unsigned(bytes), fcAllocFatal));
    int kept = v_size < n ? v_size : n;
    if (kept > 0) memcpy(fresh, v_slots, size_t(kept) * sizeof(void*));
    // New slots must be null, since store takes null as free.
    for (int i = kept; i < n; i++) fresh[i] = nullptr;
    fcFree(v_slots);
    v_slots = fresh;
    v_size = n;
}

void ccVectorPV::extend(int more) {
    // Step 0 doubles, starting at 2, and a larger request wins: size 5, step 10 and more = 20 give
    // target 15 but least 25, so 25.
    Int64 target = v_step > 0 ? Int64(v_size) + v_step : (v_size > 0 ? Int64(v_size) * 2 : 2);
    Int64 least = Int64(v_size) + (more > 0 ? more : 0);
    if (least > target) target = least;
    if (target > INT32_MAX) fcAllocExhausted(kPlace, kAllocLine, UINT_MAX);
    setSize(int(target));
}

int ccVectorPV::store(void* p, int start) {
    // A start outside the vector falls back to slot 0. Size 4 with start 2 searches 2, 3, 0, 1.
    if (start < 0 || start >= v_size) {
        if (v_size < 1) {
            extend(0);
            v_slots[0] = p;
            return 0;
        }
        start = 0;
    }
    for (int i = start; i < v_size; i++)
        if (!v_slots[i]) {
            v_slots[i] = p;
            return i;
        }
    for (int i = 0; i < start; i++)
        if (!v_slots[i]) {
            v_slots[i] = p;
            return i;
        }
    // The vector is full, so the old size is the index of the first slot extend adds.
    int first = v_size;
    extend(0);
    v_slots[first] = p;
    return first;
}

void ccVectorPV::clear() {
    for (int i = 0; i < v_size; i++) v_slots[i] = nullptr;
}

void ccVectorPV::clear(void* p) {
    for (int i = 0; i < v_size; i++)
        if (v_slots[i] == p) v_slots[i] = nullptr;
}

int ccVectorPV::countNZ() const {
    int n = 0;
    for (int i = 0; i < v_size; i++)
        if (v_slots[i]) n++;
    return n;
}

void ccVectorPV::replaceFrom(ccVectorPV& other) {
    if (&other == this) return;
    fcFree(v_slots);
    v_slots = other.v_slots;
    v_size = other.v_size;
    v_step = other.v_step;
    other.v_slots = nullptr;
    other.v_size = 0;
    other.v_step = 0;
}

// ---- ccListVectorPV ----

ccListVectorPV::ccListVectorPV(int size, int step) : l_store(size, step), l_count(0) {}

ccListVectorPV::~ccListVectorPV() = default;

void ccListVectorPV::insert(int pos, void* p) {
    if (pos < 0) return;
    if (pos < l_count) {
        // Growth comes before slots() is read, because it replaces the array.
        if (l_count == l_store.size()) l_store.extend(0);
        void** s = l_store.slots();
        memmove(s + pos + 1, s + pos, size_t(l_count - pos) * sizeof(void*));
        s[pos] = p;
        l_count++;
        return;
    }
    // An append arrives here with pos equal to the count. With 2 entries, pos 5 makes the count 6,
    // and slots 2 to 4 become entries too, null unless written directly.
    if (pos >= l_store.size()) l_store.extend(pos - l_store.size() + 1);
    l_store[pos] = p;
    l_count = pos + 1;
}

void ccListVectorPV::set(int i, void* p) {
    if (i < 0) return;
    if (i >= l_count)
        insert(i, p);
    else
        l_store[i] = p;
}

void* ccListVectorPV::remove(int i) {
    if (i < 0 || i >= l_count) return nullptr;
    void** s = l_store.slots();
    void* taken = s[i];
    memmove(s + i, s + i + 1, size_t(l_count - i - 1) * sizeof(void*));
    l_count--;
    // Keeps the slot past the end null, so that a later stretch does not bring the old pointer
    // back.
    s[l_count] = nullptr;
    return taken;
}

void ccListVectorPV::clear() {
    l_store.clear();
    l_count = 0;
}

void ccListVectorPV::setSize(int n) {
    l_store.setSize(n);
    if (l_count > l_store.size()) l_count = l_store.size();
}

// ---- DoublyLinked and the queue ----

DoublyLinked::~DoublyLinked() {
    // unlink leaves the node self-linked, so the null mark has to be written after it.
    if (prev) {
        unlink();
        // Volatile: the mark must survive the end of the object's lifetime,
        // which is exactly when a late addLast looks at it.
        *static_cast<DoublyLinked* volatile*>(&prev) = nullptr;
    }
}

const char* DoublyLinked::type() const { return "DoublyLinked"; }

void DoublyLinked::unlink() {
    if (!prev) return;  // destroyed: its neighbours no longer know it
    next->prev = prev;
    prev->next = next;
    next = this;
    prev = this;
}

void DoublyLinked::remove() { unlink(); }

void DoublyLinked::linkBefore(DoublyLinked* at) {
    if (!at || at == this) return;
    // Unlinking first means at->prev is read from the closed ring, even if this stood right before
    // at. at->prev->next must be set before at->prev is overwritten. With a list head as at, this
    // appends: in ring H, A, node B gets next H and prev A.
    unlink();
    next = at;
    prev = at->prev;
    at->prev->next = this;
    at->prev = this;
}

void DoublyLinked::linkAfter(DoublyLinked* at) {
    if (!at || at == this) return;
    unlink();
    prev = at;
    next = at->next;
    at->next->prev = this;
    at->next = this;
}

// A late call on a destroyed queue reads the mark the destructor left, so
// the sanitizer's dynamic-type check is off for these two.
__attribute__((no_sanitize("vptr"))) void QueueElementQueue::addLast(QueueElement* e) {
    // Tested before e, so even a null e panics on a destroyed queue.
    if (isDestroyed()) panic("addLast");
    if (e) DoublyLinkedList<QueueElement>::addLast(e);
}

__attribute__((no_sanitize("vptr"))) void QueueElementQueue::panic(const char* method) {
    if (debugg)
        fprintf(sidbug, "~ panic!: method %s called on destroyed queue %s\n", method,
                q_name ? q_name : "");
    xsig_exit(22);
}
