// Error-log and assertion hooks. In most programs these are stubs (assertions
// go to the C library's report and abort; log events are dropped); the daemon
// command clients link their own definitions, which replace the stubs.
#pragma once

#include "classes/basic/zbasetypes.h"


char** logInit(char* progName);
int logGenIF(int flags, const char* file, int line, int v1, int v2, int v3, const char* text);
int LOGSPECIFIC(int flags, ...);
void logSystemMessage(int priority, const char* text);
[[noreturn]] void logAssertFailed(UInt32 flags, const char* file, UInt32 line, Int32 v1, Int32 v2,
                                  UInt32 v3, const char* message, const char* expression);
UInt32 logGetTag();
// The per-process tag counter behind logGetTag: started on first use at the
// current time in seconds modulo 2^24, taken and incremented atomically.
UInt32 logTagCounterNext();


extern char* argv0ForLogrecs;

// Per-class trace levels (72 classes) and assertion switches (64 classes) in
// force: the private arrays, or the daemon's copies while its segment is mapped.
extern UInt8 PrivateTraceFlagsArray[72];
extern UInt8 PrivateAssertFlagsArray[64];
extern UInt8* TraceFlagsP;
extern UInt8* AssertFlagsP;
