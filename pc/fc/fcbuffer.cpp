// fcBuffer: owned or borrowed byte storage. Storage comes from fcAlloc at the
// place pc/fc/fcbuffer with the buffer's own fail mode; borrowed memory is
// only ever read (to move it into owned storage), never freed.
#include "pc/fc/fcbuffer.h"

#include <cstring>

#include "pc/fc/fcalloc.h"

// Three fields move together: pointer, capacity and borrowed flag, with a null pointer whenever
// the capacity is 0. Growth runs from store through ensureCapacity to setCapacity, which obtains
// the new block before letting go of the old one. Every path that drops storage goes through
// releaseOwned, which skips borrowed memory.
fcBuffer::fcBuffer(int capacity, AllocFailMode mode)
    : b_data(nullptr), b_capacity(0), b_borrowed(0), b_failMode(mode) {
    setCapacity(capacity, discard);
}

fcBuffer::fcBuffer(void* memory, int size, AllocFailMode mode)
    : b_data(nullptr), b_capacity(0), b_borrowed(0), b_failMode(mode) {
    if (memory && size > 0) {
        b_data = memory;
        b_capacity = size;
        b_borrowed = 1;
    }
}

fcBuffer::~fcBuffer() { releaseOwned(); }

void fcBuffer::releaseOwned() {
    if (!b_borrowed && b_capacity > 0) fcFree(b_data);
}

void fcBuffer::reset() {
    releaseOwned();
    b_data = nullptr;
    b_capacity = 0;
    b_borrowed = 0;
}

void fcBuffer::reset(void* memory, int size) {
    reset();
    if (memory && size > 0) {
        b_data = memory;
        b_capacity = size;
        b_borrowed = 1;
    }
}

void fcBuffer::setCapacity(int n, Disposition d) {
    if (n < 0) n = 0;
    // An equal size still proceeds for borrowed memory, since this call must end with owned
    // storage.
    if (n == b_capacity && !b_borrowed) return;
    void* fresh = nullptr;
    if (n > 0) {
        fcAllocFailMode mode = b_failMode == failReturnNull ? fcAllocRetNull : fcAllocFatal;
        fresh = fcAlloc("pc/fc/fcbuffer", __LINE__, unsigned(n), mode);
        if (!fresh) {
            // The old block, its capacity and its borrowed state survive, so callers detect
            // failure through capacity().
            if (d == keep) return;
            reset();
            return;
        }
        // Growing 8 to 20 or shrinking 20 to 8 copies 8 bytes; added bytes stay uninitialised.
        if (d == keep && b_capacity > 0)
            memcpy(fresh, b_data, size_t(b_capacity < n ? b_capacity : n));
    }
    releaseOwned();
    b_data = fresh;
    b_capacity = n;
    b_borrowed = 0;
}

void fcBuffer::ensureCapacity(int n, Disposition d) {
    // A borrowed block that is large enough stays borrowed.
    if (b_capacity < n) setCapacity(n, d);
}

void* fcBuffer::store(const void* src, int len) {
    if (len <= 0) return b_data;
    if (!src) return nullptr;
    ensureCapacity(len, discard);
    if (!b_data || b_capacity < len) return nullptr;
    memmove(b_data, src, size_t(len));
    return b_data;
}

void fcBuffer::replaceFrom(fcBuffer& other) {
    // Without this test, self-transfer would free the storage and then empty the buffer.
    if (&other == this) return;
    releaseOwned();
    b_data = other.b_data;
    b_capacity = other.b_capacity;
    b_borrowed = other.b_borrowed;
    other.b_data = nullptr;
    other.b_capacity = 0;
    other.b_borrowed = 0;
}
