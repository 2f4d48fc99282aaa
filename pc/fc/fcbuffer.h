// fcBuffer: a resizable byte buffer that owns its storage or borrows the
// caller's. Borrowed memory is never freed or resized in place: resizing
// moves the bytes into owned storage. In fail mode 1 a failed allocation is
// reported by a null result or an unchanged/empty buffer. Not thread-safe.
#pragma once

#include "classes/basic/zbasetypes.h"

class fcBuffer {
public:
    enum AllocFailMode { failFatal = 0, failReturnNull = 1 };
    enum Disposition { keep = 0, discard = 1 };

    explicit fcBuffer(int capacity = 0, AllocFailMode mode = failFatal);
    fcBuffer(void* memory, int size, AllocFailMode mode = failFatal);
    ~fcBuffer();
    fcBuffer(const fcBuffer&) = delete;
    fcBuffer& operator=(const fcBuffer&) = delete;

    // Free owned storage; the buffer becomes empty and owning.
    void reset();
    // reset(), then borrow memory when it is not null and size > 0.
    void reset(void* memory, int size);
    void setCapacity(int n, Disposition d);
    void ensureCapacity(int n, Disposition d);
    // Copy len bytes to the start; the data, or null when no storage could be had.
    void* store(const void* src, int len);
    // Take other's storage; other becomes empty. Fail modes stay put.
    void replaceFrom(fcBuffer& other);

    void* data() const { return b_data; }
    char* bytes() const { return static_cast<char*>(b_data); }
    int capacity() const { return b_capacity; }
    bool isBorrowed() const { return b_borrowed != 0; }
    AllocFailMode failMode() const { return b_failMode; }

private:
    void releaseOwned();

    void* b_data;      // null when the capacity is 0
    Int32 b_capacity;
    Int32 b_borrowed;  // 1: the caller's memory, never freed here
    AllocFailMode b_failMode;
};
