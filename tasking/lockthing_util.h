// Internal helpers of the lock instrumentation: word-wise atomic access to
// thread-record fields (dumps read them from other threads while the owner
// writes them), the wait of a destroyed lock for a running dump, and the
// error text of a POSIX result for the messages.
#pragma once

#include <cstring>

#include "classes/basic/zbasetypes.h"
#include "tasking/rectext.h"

class LightThing;

namespace lockrec {

// A record publishes pointers to locks and places that other threads
// follow: the store releases, the load acquires, so a dump that sees a
// pointer also sees the object it points to.
template <class T>
inline void put(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

template <class T>
inline T get(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// The record's texts order their own stores and loads.
inline void put(RecText& field, const char* value) { field = value; }
inline const char* get(const RecText& field) { return field; }

// The used flag is set once; testing first keeps a hot lock's line clean.
inline void markUsed(UInt8& used) {
    if (!get(used)) put(used, static_cast<UInt8>(1));
}

inline const char* nz(const char* s) { return s ? s : ""; }

// Called by the destructor of a thing that a thread record has named (its
// used flag is set): a dump in progress may be reading it, so wait until
// that dump has finished. Dumps hold the records' mutex throughout.
void awaitDump(const LightThing* thing);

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
