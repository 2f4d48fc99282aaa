// The memory pool: blocks from fcAlloc (fatal mode, place pc/fc/fcmemorypool)
// with a {next, size, used} header; pieces are cut from a block's tail byte
// by byte, newest block first, and only the whole pool is ever freed.
#include "pc/fc/fcmemorypool.h"

#include <climits>

#include "pc/fc/fcalloc.h"

fcMemoryPool::fcMemoryPool(int initial, int extension)
    : p_blocks(nullptr), p_extension(extension > 0 ? extension : 0) {
    reset(initial);
}

fcMemoryPool::~fcMemoryPool() { discard_pool(); }

fcMemoryPool::Block* fcMemoryPool::addBlock(int n) {
    UInt64 bytes = UInt64(n) + sizeof(Block);
    if (bytes > UINT_MAX) fcAllocExhausted("pc/fc/fcmemorypool", __LINE__, UINT_MAX);
    Block* b = static_cast<Block*>(fcAlloc("pc/fc/fcmemorypool", __LINE__, unsigned(bytes), fcAllocFatal));
    b->next = p_blocks;
    b->size = n;
    b->used = 0;
    p_blocks = b;
    return b;
}

void fcMemoryPool::reset(int n) {
    discard_pool();
    if (n > 0) addBlock(n);
}

void* fcMemoryPool::alloc(int n) {
    if (n < 1) return nullptr;
    Block* b = p_blocks;
    while (b && b->size - b->used < n) b = b->next;
    if (!b) b = addBlock(n > p_extension ? n : p_extension);
    char* piece = b->bytes() + b->used;
    b->used += n;
    return piece;
}

void fcMemoryPool::usage(int* total, int* used) const {
    Int64 t = 0, u = 0;
    for (const Block* b = p_blocks; b; b = b->next) {
        t += b->size;
        u += b->used;
    }
    if (total) *total = t > INT32_MAX ? INT32_MAX : int(t);
    if (used) *used = u > INT32_MAX ? INT32_MAX : int(u);
}

void fcMemoryPool::discard_pool() {
    while (p_blocks) {
        Block* next = p_blocks->next;
        fcFree(p_blocks);
        p_blocks = next;
    }
}
