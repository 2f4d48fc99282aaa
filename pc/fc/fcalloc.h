// The checked allocator of the foundation classes (fcAlloc/fcFree), the
// assertion stop, the tagged operator new forms and overflow-checked integer
// arithmetic. Fatal mode ends the process with catalog message 52/68; every
// foundation container and string allocates that way. Nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classes/basic/zbasetypes.h"

// 0: an allocation failure ends the process; 1: the allocation returns null.
enum fcAllocFailMode { fcAllocFatal = 0, fcAllocRetNull = 1 };

// Abstract memory-manager interface; kept for callers that want to plug one in.
class fcMemoryMgr {
public:
    virtual ~fcMemoryMgr();
    virtual void* allocate(unsigned size) = 0;
    virtual void release(void* p) = 0;
};

// malloc(size); on failure null in mode 1, else message 52/68 naming the size
// and the caller's source place, then fcAssert::fcAssertFail("pc/fc/fcalloc", 77).
void* fcAlloc(const char* file, int line, unsigned size, fcAllocFailMode mode);
void fcFree(void* p);

// The fatal half of fcAlloc, for callers whose request cannot even be
// expressed (a size past the allocator's range): prints 52/68 and stops.
[[noreturn]] void fcAllocExhausted(const char* file, int line, unsigned size);

// Test seam: the function fcAlloc obtains memory from (malloc by default).
// Returns the previous one; null restores malloc.
typedef void* (*fcMallocFn)(size_t size);
fcMallocFn fcAllocSetMalloc(fcMallocFn fn);

class fcAssert {
public:
    // "Assertion failed in file %s line %d\n" to stderr, flush, abort.
    [[noreturn]] static void fcAssertFail(const char* file, int line);
};

// Marker accepted by the tagged operator new forms; it changes nothing.
struct gmmRetZeroIndicator {};
inline constexpr gmmRetZeroIndicator gmmRetZero{};

// Tagged allocation: plain operator new / new[]; file, line, indicator and
// tag are for the caller's bookkeeping only.
void* operator new(size_t size, const char* file, int line, unsigned tag);
void* operator new[](size_t size, const char* file, int line, unsigned tag);
void* operator new(size_t size, const char* file, int line, const gmmRetZeroIndicator& ind,
                   unsigned tag);
void* operator new[](size_t size, const char* file, int line, const gmmRetZeroIndicator& ind,
                     unsigned tag);
// Matching placement deletes (used only if a constructor could fail).
void operator delete(void* p, const char* file, int line, unsigned tag) noexcept;
void operator delete[](void* p, const char* file, int line, unsigned tag) noexcept;
void operator delete(void* p, const char* file, int line, const gmmRetZeroIndicator& ind,
                     unsigned tag) noexcept;
void operator delete[](void* p, const char* file, int line, const gmmRetZeroIndicator& ind,
                       unsigned tag) noexcept;

// Exact arithmetic or a refusal: 0 with *out set, or -1 with *out untouched.
class fcSafeMath {
public:
    static int add(int a, int b, int* out);
    static int subtract(int a, int b, int* out);
    static int multiply(int a, int b, int* out);
    static int add64(const long& a, const long& b, long* out);
    static int subtract64(const long& a, const long& b, long* out);
    static int multiply64(const long& a, const long& b, long* out);
};

namespace FC {
// k when v == 2^k, else all bits set.
unsigned log2(unsigned v);
// rand_r(seed).
int random(unsigned* seed);
inline constexpr Int64 Int64_Min = INT64_MIN;
inline constexpr Int64 Int64_Max = INT64_MAX;
}  // namespace FC
