// A word that its owner sets while other threads read it: every read and
// write at a call site, written as a plain read or assignment, is one whole
// atomic access. With Publish the stores release and the loads acquire (a
// pointer whose target the reader follows); without it both are relaxed (a
// switch orders nothing, it only has to be read whole).
#pragma once

template <class T, bool Publish>
class SharedWord {
public:
    constexpr SharedWord(T v = T()) : value(v) {}  // NOLINT: assigned and read as a plain T
    SharedWord(const SharedWord&) = delete;
    SharedWord& operator=(const SharedWord&) = delete;

    operator T() const { return __atomic_load_n(&value, Publish ? __ATOMIC_ACQUIRE : __ATOMIC_RELAXED); }  // NOLINT
    // The value set, so that words may be set in a chain.
    T operator=(T v) {
        __atomic_store_n(&value, v, Publish ? __ATOMIC_RELEASE : __ATOMIC_RELAXED);
        return v;
    }

private:
    T value;
};
