// The checked allocator, the assertion stop, the tagged operator new forms,
// overflow-checked arithmetic and the small FC helpers. The fatal path
// prints catalog message 52/68 and stops at the fixed place pc/fc/fcalloc 77,
// which scripts and tests match on.
#include "pc/fc/fcalloc.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "classes/basic/catmsg.h"

namespace {
fcMallocFn allocMalloc = nullptr;  // null: plain malloc
}

fcMemoryMgr::~fcMemoryMgr() = default;

fcMallocFn fcAllocSetMalloc(fcMallocFn fn) {
    fcMallocFn previous = allocMalloc ? allocMalloc : &malloc;
    allocMalloc = fn == &malloc ? nullptr : fn;
    return previous;
}

void fcAllocExhausted(const char* file, int line, unsigned size) {
    fprintf(stderr, CATMSG(52, 68), size, file ? file : "", line);
    fcAssert::fcAssertFail("pc/fc/fcalloc", 77);
}

void* fcAlloc(const char* file, int line, unsigned size, fcAllocFailMode mode) {
    // malloc(0) may legally give null; a zero-byte request is not exhaustion.
    size_t request = size ? size : 1;
    void* p = allocMalloc ? allocMalloc(request) : malloc(request);
    if (p) return p;
    if (mode == fcAllocRetNull) return nullptr;
    fcAllocExhausted(file, line, size);
}

void fcFree(void* p) {
    if (p) free(p);
}

void fcAssert::fcAssertFail(const char* file, int line) {
    fprintf(stderr, "Assertion failed in file %s line %d\n", file ? file : "", line);
    fflush(nullptr);
    abort();
}

void* operator new(size_t size, const char*, int, unsigned) { return ::operator new(size); }
void* operator new[](size_t size, const char*, int, unsigned) { return ::operator new[](size); }
void* operator new(size_t size, const char*, int, const gmmRetZeroIndicator&, unsigned) {
    return ::operator new(size);
}
void* operator new[](size_t size, const char*, int, const gmmRetZeroIndicator&, unsigned) {
    return ::operator new[](size);
}
void operator delete(void* p, const char*, int, unsigned) noexcept { ::operator delete(p); }
void operator delete[](void* p, const char*, int, unsigned) noexcept { ::operator delete[](p); }
void operator delete(void* p, const char*, int, const gmmRetZeroIndicator&, unsigned) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, const char*, int, const gmmRetZeroIndicator&, unsigned) noexcept {
    ::operator delete[](p);
}

// The compiler's overflow built-ins compute the exact result and say whether
// it fits, so *out is written only on success.
int fcSafeMath::add(int a, int b, int* out) {
    int r;
    if (__builtin_add_overflow(a, b, &r)) return -1;
    *out = r;
    return 0;
}

int fcSafeMath::subtract(int a, int b, int* out) {
    int r;
    if (__builtin_sub_overflow(a, b, &r)) return -1;
    *out = r;
    return 0;
}

int fcSafeMath::multiply(int a, int b, int* out) {
    int r;
    if (__builtin_mul_overflow(a, b, &r)) return -1;
    *out = r;
    return 0;
}

int fcSafeMath::add64(const long& a, const long& b, long* out) {
    long r;
    if (__builtin_add_overflow(a, b, &r)) return -1;
    *out = r;
    return 0;
}

int fcSafeMath::subtract64(const long& a, const long& b, long* out) {
    long r;
    if (__builtin_sub_overflow(a, b, &r)) return -1;
    *out = r;
    return 0;
}

int fcSafeMath::multiply64(const long& a, const long& b, long* out) {
    long r;
    if (__builtin_mul_overflow(a, b, &r)) return -1;
    *out = r;
    return 0;
}

unsigned FC::log2(unsigned v) {
    if (v == 0 || (v & (v - 1)) != 0) return ~0u;
    return unsigned(__builtin_ctz(v));
}

int FC::random(unsigned* seed) { return rand_r(seed); }
