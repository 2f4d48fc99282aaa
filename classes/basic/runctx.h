// The run context: switches, streams and thread counts that the run control of
// the policy engine sets at start-up and every layer of the runtime reads.
// The streams are usable from static initialisers: while unset they fall back
// to stdout (sidout) and stderr (siderr, sidbug).
#pragma once

#include <cstdio>

#include "classes/basic/sharedword.h"
#include "classes/basic/zbasetypes.h"

class RunStream {
public:
    enum Fallback { toStdout, toStderr };
    constexpr explicit RunStream(Fallback fb) : stream(nullptr), fallback(fb) {}
    // A helper points its streams at its master's connection while the
    // periodic monitor writes to them: the pointer is read and set whole.
    operator FILE*() const {
        FILE* s = __atomic_load_n(&stream, __ATOMIC_ACQUIRE);
        return s ? s : (fallback == toStdout ? stdout : stderr);
    }
    RunStream& operator=(FILE* f) {
        __atomic_store_n(&stream, f, __ATOMIC_RELEASE);
        return *this;
    }

private:
    FILE* stream;
    Fallback fallback;
};

extern RunStream sidout;  // the run's output stream
extern RunStream siderr;  // the run's error stream
extern RunStream sidbug;  // the run's debug stream ("~" lines)

// A debug switch: set by the run control's option handling and, in a
// helper, by its master's "d" command on another thread while every layer
// reads it. Reads and writes are relaxed atomic accesses: a switch orders
// nothing, it only has to be read whole. `if (debugg)` reads it; passing it
// to a variadic function needs an explicit bool.
using DebugSwitch = SharedWord<bool, false>;

extern DebugSwitch debugg;
extern DebugSwitch debugz;
extern DebugSwitch debugv;
extern DebugSwitch debugx;
// Keep temporary files and directories at the end of the run (a debug bit).
extern DebugSwitch keepWorkFiles;
// Set while the run ends through its signal-safe exit path: clean-up commands
// are then started without waiting for them.
extern bool launder_safe_exit;

extern Int32 nThreads;
extern Int32 xThreads;
extern Int32 iscanThreads;
extern Int32 iscanMBuckets;
