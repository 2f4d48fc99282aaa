// Trace hooks: compact binary, text and string records written to the trace
// device, and the functions that control that device. Whether a point fires
// is decided at the call site (traceAtLeast / traceAbove: two inline
// comparisons, no call); the hooks only test the mode and the handle and may
// be called from any thread. Records are built on the caller's stack.
#pragma once

#include "classes/basic/loghooks.h"
#include "classes/basic/zbasetypes.h"

struct DTraceState {
    Int32 mode;         // 4 and 5 write; anything else writes nothing
    Int64 sharedLen;    // length of the shared trace buffer
    void* sharedAddr;   // its mapped address, or null
};
extern DTraceState DTrace;
// Descriptor of the opened trace device, -1 while not open.
extern int TraceDevHandle;
// Copied into text and string records; nothing assigns it, so it is 0.
extern thread_local Int32 CurThreadThreadID;

inline bool isTraceOn() { return DTrace.mode > 3; }

// "Class c at level l or more": the point fires when tracing is on and the
// class's level is at least l.
inline bool traceAtLeast(int cls, int lvl) { return isTraceOn() && TraceFlagsP[cls] >= lvl; }
// "Class c above level l": the class's level must exceed l.
inline bool traceAbove(int cls, int lvl) { return isTraceOn() && TraceFlagsP[cls] > lvl; }

#define ZTRACE_ON(cls, lvl) traceAtLeast((cls), (lvl))

// Record layout, little-endian: magic, length, thread word, 8 bytes the
// device fills, hook id, argument count, kind, text-area length, then the
// 8-byte argument words and the text area.
constexpr UInt16 kTraceMagic = 0x764F;
constexpr int kTraceHeaderLen = 24;
constexpr int kTraceMaxRecord = 512;
// Kinds: 0..19 a string after that many numbers, or one of these.
constexpr int kTraceKindNumbers = 250;
constexpr int kTraceKindDouble = 251;
constexpr int kTraceKindText = 252;

// Binary records of kind 250 with 0 to 14 argument words. Each returns the
// write request's result, or 0 when nothing is written.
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
// Formatted text record (kind 252), cut to 487 characters.
int _XTrace(UInt32 hook, const char* format, ...) __attribute__((format(printf, 2, 3)));
// count numbers, each passed as a 64-bit word. Position below 20: one string
// (const char*, null allowed) follows the first `position` numbers; 251: one
// double follows the numbers; any other position: numbers only. Counts that
// would not fit in 512 bytes are cut to what fits.
int _STrace(UInt32 hook, int count, int position, ...);
// _STrace over an array of count numbers; text (null: "(NULL)") is used
// when position is below 20. For writers that gather their values first.
int _STraceArgs(UInt32 hook, int count, int position, const UInt64* numbers, const char* text);

extern "C" {
// Device control. Each opens /dev/trace0 read-write and close-on-exec into
// TraceDevHandle when it is not open yet, and prints its own failures.
// 0, 12 when the buffer cannot be sized or mapped.
int MapSharedTraceMemory();
// Stops writing, waits one second for writers in flight, unmaps; 0.
int UnmapSharedTraceMemory();
int trcxFreeSharedTraceMemory();
int trcxAckDaemonOverwriteTracing();
int trcxSetKernelTraceMode(int mode);
// *mode is 0 after a failure.
int trcxQueryKernelTraceMode(int* mode);
}

// Debug text through the kernel-module device when it is open, else printed
// as "dp <pid>:" and the text on standard output.
int ktrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
