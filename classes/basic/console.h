// Message severities and the console printer: vconsprintf formats a message,
// finds its severity tag, hands it to the system-log hook and the console
// stream by two level thresholds, stamps it, and copies it to the trace.
// Any thread may print; each console line is one formatted output call.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "classes/basic/zbasetypes.h"

enum MsgSev_t : Int32 {
    MsgSevUndefined = 0,
    MsgSevNone = 1,
    MsgSevEmergency = 2,
    MsgSevAlert = 3,
    MsgSevCritical = 4,
    MsgSevError = 5,
    MsgSevWarning = 6,
    MsgSevNotice = 7,
    MsgSevConfiguration = 8,
    MsgSevInformational = 9,
    MsgSevDetail = 10,
    MsgSevDebug = 11,
};

// The tag letter of severity n is MsgSevCodes[n]; 0 to 2 name none.
extern const char MsgSevCodes[];

// Lower-case name, or "<invalid>" outside 0..11.
const char* MsgSevToString(int severity);
// The severity whose name begins with text (case ignored); 0 when none or
// when the prefix is ambiguous.
MsgSev_t StringToMsgSev(const char* text);

// Messages of severity at most SystemLogLevel go to the system-log hook,
// those at most ZeltLogLevel to the console stream.
extern int SystemLogLevel;
extern int ZeltLogLevel;
// Non-zero: ISO stamps "2024-03-05_14:07:09.123+0100"; zero: ctime form
// with milliseconds, strictly increasing across the process.
extern int zeltLogTimeStampISO8601;

struct ConsprintOpt {
    UInt8 copyToTrace;
    UInt8 raiseEvent;
    Int32 eventCode;
};

// Severity of a formatted message (tag, or the stream's default) and its
// system-log priority (alert 1 .. debug 7).
MsgSev_t consoleSeverity(const char* text, FILE* stream, int* priority);

// Returns the message's length without its trailing newlines; 0 and nothing
// printed when no buffer can be had. A null stream prints nowhere.
int vconsprintf(const ConsprintOpt* opt, FILE* stream, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int vconsprintf(FILE* stream, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
int consprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int consprintf_notrace(FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int consprintf_ee(int eventCode, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The ctime text of the current second without its newline; buffer of at
// least 26 bytes. Returns buffer.
char* consoleTime(char* buffer);

// The next stamp of the non-ISO form for a clock reading (sec, ms): never
// at or before the last stamp handed out. Shared by all threads.
void nextConsoleStamp(long sec, int ms, long* stampSec, int* stampMs);

// The console-event hook; nothing in this suite raises events.
void genConsoleEvent(int eventCode, const char* stamp, char* text);
