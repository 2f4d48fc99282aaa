// Test fixture: every fcAlloc fails while a FailAllocations object lives
// (through the allocator's malloc seam), so both fail modes can be driven.
#pragma once

#include <cstddef>

#include "pc/fc/fcalloc.h"

inline void* failingMalloc(size_t) { return nullptr; }

struct FailAllocations {
    FailAllocations() : previous(fcAllocSetMalloc(failingMalloc)) {}
    ~FailAllocations() { fcAllocSetMalloc(previous); }
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
    fcMallocFn previous;
};
