// The private trace-level and assertion-switch arrays, the pointers to the
// arrays in force, the log program name and logInit.
#include <sys/time.h>

#include <atomic>

#include "classes/basic/loghooks.h"

UInt8 PrivateTraceFlagsArray[72];
UInt8 PrivateAssertFlagsArray[64];
UInt8* TraceFlagsP = PrivateTraceFlagsArray;
UInt8* AssertFlagsP = PrivateAssertFlagsArray;

char* argv0ForLogrecs = const_cast<char*>("<unspecified>");

namespace {
// Turns every assertion class on before main; its value is the class count.
struct DynassertInitializer {
    int value;
    DynassertInitializer() : value(64) {
        for (int i = 0; i < 64; i++) PrivateAssertFlagsArray[i] = 1;
    }
};
DynassertInitializer dynassertInitializer;

std::atomic<UInt32> tagCounter{0};
}  // namespace

char** logInit(char* progName) {
    argv0ForLogrecs = progName;
    return &argv0ForLogrecs;
}

UInt32 logTagCounterNext() {
    if (tagCounter.load() == 0) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        UInt32 expected = 0;
        tagCounter.compare_exchange_strong(expected, UInt32(tv.tv_sec) & 0xFFFFFF);
    }
    UInt32 old = tagCounter.load();
    while (!tagCounter.compare_exchange_weak(old, old + 1)) {
    }
    return old;
}
