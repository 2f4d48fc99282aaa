// ccListVector<T>: the typed face of ccListVectorPV for pointer element
// types, so that callers read their elements without casts. Like its base
// it does not own what it points to and does not lock.
#pragma once

#include "pc/fc/ccvectorpv.h"

template <class T>
class ccListVector : public ccListVectorPV {
public:
    explicit ccListVector(int size = 0, int step = 0) : ccListVectorPV(size, step) {}

    void append(T p) { ccListVectorPV::append(const_cast<void*>(static_cast<const void*>(p))); }
    T at(int i) const { return static_cast<T>(ccListVectorPV::operator[](i)); }
    T operator[](int i) const { return at(i); }
};
