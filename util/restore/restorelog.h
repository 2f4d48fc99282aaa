// The restore's log, trace bridge and small shared helpers: log lines of
// the restore log (tagged, time-stamped, gated by level and environment),
// string trace records of trace class 61, the time text, the fatal-error
// file of the workspace, the operation counter, the checked close of written
// files, the column extractor of colon-separated listings and the name tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int kRestoreTraceClass = 61;
constexpr int kLogError = 1, kLogWarning = 2, kLogNotice = 3, kLogInfo = 4, kLogDebug = 5;
constexpr int kLogTraceOnly = 255;
// Trace hook of each log level (1..5); index 0 unused.
extern const uint32_t kRestoreTraceHooks[6];

// One log line on stream (when given and due) and one trace record; the
// length of the message without a final newline, or 0 without a buffer.
int logPrintf(FILE* stream, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// One string trace record of class 61 for levels 1 to 5 when tracing lets it.
void trace(int level, const char* text);
// "YYYY-MM-DD hh:mm:ss" of the local time into buf (20 bytes at least).
char* getCurTime(char* buf);

// Appends the code to the workspace's fatal-error file: 0, or 2 when it
// cannot be written. When the file system is full, the room set aside by
// reserveFatalErrorRoom is given up and the append tried once more.
int logFatalError(int code);
// Sets room aside for the fatal-error file ("fatal.reserve" in the
// workspace, kFatalReserveBytes), so that a work unit that ran out of space
// or inodes can still record it: 0 or the error number (nothing left then).
int reserveFatalErrorRoom();
constexpr size_t kFatalReserveBytes = 64 * 1024;
// 0 without a fatal-error file, else its first number (-1: missing or 0).
int checkFatalError();

// Flushes and closes a written file; the first error number lands in rc.
void closeWrittenFile(FILE* stream, const char* name, int& rc);

// One more operation; prints the progress message first when due.
void incOpCount(bool force);

// Column n (from 0) of a line separated by sep into out (outSize bytes):
// its length; 0 when the line ends first or the column is empty (out left
// as it was); -1 when the column does not fit into out.
int getColumnFromString(const char* line, char sep, int n, char* out, size_t outSize);

const char* logLevel2Str(int code);
const char* dirType2String(uint8_t code);
const char* diffType2String(uint8_t code);
const char* dType2String(uint8_t code);
const char* opCode2String(int code);
const char* convertOpCode(int code);
