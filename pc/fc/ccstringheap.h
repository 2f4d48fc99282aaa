// ccStringHeap: NUL-terminated copies of strings kept in one memory pool,
// all released together by reset or destruction (the SQL lexer keeps the
// token texts of a statement in one). Not thread-safe.
#pragma once

#include "pc/fc/fcmemorypool.h"

class ccStringHeap {
public:
    explicit ccStringHeap(int initial = 0, int extension = 0);
    ~ccStringHeap();

    // A copy of len bytes plus NUL; "" (a 1-byte piece) for null or len <= 0.
    char* store(const char* text, int len);
    char* store(const char* text);

    void reset(int n) { h_pool.reset(n); }
    void usage(int* total, int* used) const { h_pool.usage(total, used); }
    int autoExtension() const { return h_pool.autoExtension(); }
    void setAutoExtension(int n) { h_pool.setAutoExtension(n); }

private:
    fcMemoryPool h_pool;
};
