// fcMemoryPool hands out pieces cut from large blocks (newest block first)
// and frees them only all at once. Pieces carry no header and no alignment:
// they suit byte data only (token texts), never typed objects.
// ccStringHeap keeps NUL-terminated copies in such a pool. Not thread-safe.
#pragma once

#include "classes/basic/zbasetypes.h"

class fcMemoryPool {
public:
    explicit fcMemoryPool(int initial = 0, int extension = 0);
    ~fcMemoryPool();
    fcMemoryPool(const fcMemoryPool&) = delete;
    fcMemoryPool& operator=(const fcMemoryPool&) = delete;

    // Free every block; then one block of n bytes when n > 0.
    void reset(int n);
    // A piece of n unaligned bytes; null for n < 1. Exhaustion is fatal.
    void* alloc(int n);
    // Sums of block sizes and of used bytes over all blocks.
    void usage(int* total, int* used) const;
    int autoExtension() const { return p_extension; }
    void setAutoExtension(int n) { p_extension = n > 0 ? n : 0; }
    void discard_pool();

private:
    struct Block {
        Block* next;
        Int32 size;
        Int32 used;
        char* bytes() { return reinterpret_cast<char*>(this) + sizeof(Block); }
    };
    Block* addBlock(int n);

    Block* p_blocks;     // newest first
    Int32 p_extension;   // least size of an automatic block
};
