// ccStringHeap: NUL-terminated string copies in one fcMemoryPool, freed all
// at once. Copies are unaligned pool pieces: they hold bytes only.
#include "pc/fc/ccstringheap.h"

#include <climits>
#include <cstring>

#include "pc/fc/fcalloc.h"

ccStringHeap::ccStringHeap(int initial, int extension) : h_pool(initial, extension) {}

ccStringHeap::~ccStringHeap() = default;

char* ccStringHeap::store(const char* text, int len) {
    if (!text || len <= 0) {
        char* empty = static_cast<char*>(h_pool.alloc(1));
        *empty = '\0';
        return empty;
    }
    if (len == INT32_MAX) fcAllocExhausted("pc/fc/fcmemorypool", __LINE__, UINT_MAX);
    char* copy = static_cast<char*>(h_pool.alloc(len + 1));
    memcpy(copy, text, size_t(len));
    copy[len] = '\0';
    return copy;
}

char* ccStringHeap::store(const char* text) {
    if (!text) return store(nullptr, 0);
    size_t n = strlen(text);
    if (n >= size_t(INT32_MAX)) fcAllocExhausted("pc/fc/fcmemorypool", __LINE__, UINT_MAX);
    return store(text, int(n));
}
