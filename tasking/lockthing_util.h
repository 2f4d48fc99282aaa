// Internal helpers of the lock instrumentation: word-wise relaxed access to
// thread-record fields (dumps read them from other threads while the owner
// writes them) and the error text of a POSIX result for the messages.
#pragma once

#include <cstring>

#include "classes/basic/zbasetypes.h"

namespace lockrec {

template <class T>
inline void put(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

template <class T>
inline T get(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// The used flag is set once; testing first keeps a hot lock's line clean.
inline void markUsed(UInt8& used) {
    if (!get(used)) put(used, static_cast<UInt8>(1));
}

inline const char* nz(const char* s) { return s ? s : ""; }

}  // namespace lockrec

// The C library's text for a POSIX result code, thread-safe.
class LockErrText {
public:
    explicit LockErrText(int rc) : text(strerror_r(rc, buf, sizeof buf)) {}
    const char* c_str() const { return text ? text : "Unknown error"; }

private:
    char buf[128];
    const char* text;
};
