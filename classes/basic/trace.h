// Trace hooks: compact binary, text and string records written to the trace
// device. Whether a point fires is decided at the call site with
// ZTRACE_ON(class, level); the hooks themselves only test the mode and handle.
#pragma once

#include "classes/basic/loghooks.h"
#include "classes/basic/zbasetypes.h"

struct DTraceState {
    Int32 mode;         // 4 and 5 write; anything else writes nothing
    Int64 sharedLen;    // length of the shared trace buffer
    void* sharedAddr;   // its mapped address, or null
};
extern DTraceState DTrace;
extern int TraceDevHandle;
extern thread_local Int32 CurThreadThreadID;

inline bool isTraceOn() { return DTrace.mode > 3; }

#define ZTRACE_ON(cls, lvl) (isTraceOn() && TraceFlagsP[(cls)] >= (lvl))

int _DTrace0(UInt32 hook);
int _DTrace1(UInt32 hook, UInt64 a1);
int _DTrace2(UInt32 hook, UInt64 a1, UInt64 a2);
int _DTrace3(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3);
int _DTrace4(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4);
int _DTrace5(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5);
int _DTrace6(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6);
int _DTrace7(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
             UInt64 a7);
int _DTrace8(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
             UInt64 a7, UInt64 a8);
int _DTrace9(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
             UInt64 a7, UInt64 a8, UInt64 a9);
int _DTrace10(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10);
int _DTrace11(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11);
int _DTrace12(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11, UInt64 a12);
int _DTrace13(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11, UInt64 a12, UInt64 a13);
int _DTrace14(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11, UInt64 a12, UInt64 a13,
              UInt64 a14);
int _XTrace(UInt32 hook, const char* format, ...) __attribute__((format(printf, 2, 3)));
int _STrace(UInt32 hook, int count, int position, ...);
