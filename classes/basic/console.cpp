// The console printer and its wrappers, message severities and the two
// console time-stamp forms. One 2 KB buffer per message; the non-ISO stamp
// clock is shared by all threads behind one mutex so stamps strictly rise.
#include "classes/basic/console.h"

#include <pthread.h>
#include <strings.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <new>

#include "classes/basic/hires.h"
#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"

// The order is fixed, because a letter's index is its severity: E at index 5 is an error, X at 4
// is critical and C at 8 is configuration.
const char MsgSevCodes[] = "---AXEWNCIDB";

// With these defaults the system log takes severities up to notice and the console up to detail,
// so a debug message (11) reaches neither.
int SystemLogLevel = MsgSevNotice;
int ZeltLogLevel = MsgSevDetail;
int zeltLogTimeStampISO8601 = 1;

namespace {

const char* const sevNames[] = {
    "undefined", "none",   "emergency",     "alert",         "critical", "error",
    "warning",   "notice", "configuration", "informational", "detail",   "debug",
};
constexpr int kSevCount = int(sizeof sevNames / sizeof sevNames[0]);

constexpr UInt32 kHookConsoleLevels = 812648625;
constexpr UInt32 kHookConsoleText = 812648624;

constexpr int kMessageBuffer = 2048;
// vsnprintf gets one byte less than the buffer: at most 2046 characters.
constexpr int kFormatLimit = kMessageBuffer - 1;

// Tagged message severity -> syslog priority (alert 1 .. debug 7).
int priorityOf(int severity) {
    // Severity must lie in 0..11, as there is no range check. Notice and configuration share
    // priority 5, informational and detail share 6.
    static const int priority[kSevCount] = {0, 0, 0, 1, 2, 3, 4, 5, 5, 6, 6, 7};
    return priority[severity];
}

// Index of the tag letter in MsgSevCodes, or 0 when the letter tags nothing.
int tagSeverity(char letter) {
    // strchr also finds the terminating zero, which would give index 12, one past the priority
    // table.
    if (letter == '\0') return 0;
    const char* hit = strchr(MsgSevCodes, letter);
    return hit ? int(hit - MsgSevCodes) : 0;
}

}  // namespace

const char* MsgSevToString(int severity) {
    if (severity < 0 || severity >= kSevCount) return "<invalid>";
    return sevNames[severity];
}

MsgSev_t StringToMsgSev(const char* text) {
    if (!text) return MsgSevUndefined;
    size_t len = strlen(text);
    // Starts at -1 to tell "no match yet" from a match on index 0. "em" gives 2, while "e" fits
    // both emergency and error and gives 0. Empty text fits every name, but the first match is 0
    // and stays.
    int found = -1;
    for (int sev = 0; sev < kSevCount; sev++) {
        if (strncasecmp(sevNames[sev], text, len) != 0) continue;
        if (found < 0)
            found = sev;
        else if (found != 0)
            return MsgSevUndefined;  // ambiguous prefix
    }
    return MsgSev_t(found < 0 ? 0 : found);
}

MsgSev_t consoleSeverity(const char* text, FILE* stream, int* priority) {
    const char* open = strchr(text, '[');
    const char* numbered = strstr(text, ": 6027-");
    // Only the first bracket is examined, and it counts only at the very start or after the
    // message number; brackets in ordinary text are not tags. "[W] disk" gives severity 6 and
    // priority 4.
    bool placed = open && (open == text || (numbered && open >= numbered));
    if (placed && open[1] != '\0' && (open[2] == ']' || open[2] == ':')) {
        int sev = tagSeverity(open[1]);
        if (sev > 0) {
            *priority = priorityOf(sev);
            return MsgSev_t(sev);
        }
    }
    // An untagged message is an error on stderr and informational on any other stream, a null one
    // included.
    if (stream == stderr) {
        *priority = 3;
        return MsgSevError;
    }
    *priority = 6;
    return MsgSevInformational;
}

int vconsprintf(const ConsprintOpt* opt, FILE* stream, const char* format, va_list args) {
    char* text = new (std::nothrow) char[kMessageBuffer];
    if (!text) return 0;
    if (vsnprintf(text, kFormatLimit, format, args) < 0) text[0] = '\0';
    // Measured from the buffer because vsnprintf returns the length the whole message would have
    // had, even when it was cut.
    int len = int(strlen(text));
    while (len > 0 && text[len - 1] == '\n') text[--len] = '\0';

    int priority = 0;
    MsgSev_t sev = consoleSeverity(text, stream, &priority);
    if (traceAbove(2, 8))
        _DTrace4(kHookConsoleLevels, UInt64(ZeltLogLevel), UInt64(SystemLogLevel), UInt64(sev),
                 UInt64(priority));
    // Larger numbers are less urgent, so a message passes when the level is at least its severity.
    // The system log gets the text without our stamp.
    if (SystemLogLevel >= sev) logSystemMessage(priority, text);

    HiResTimeString stamp;
    // Taken once per message, so trace, stream and event show the same time; in the non-ISO form
    // each call also moves the shared clock on.
    stamp.consoleTimeMS();
    if (opt && opt->copyToTrace && traceAtLeast(2, 1))
        _XTrace(kHookConsoleText, "%s: %s", stamp.text, text);
    if (stream && ZeltLogLevel >= sev) fprintf(stream, "%s: %s\n", stamp.text, text);
    if (opt && opt->raiseEvent) genConsoleEvent(opt->eventCode, stamp.text, text);

    delete[] text;
    return len;
}

int vconsprintf(FILE* stream, const char* format, va_list args) {
    ConsprintOpt opt = {1, 0, 0};
    return vconsprintf(&opt, stream, format, args);
}

int consprintf(FILE* stream, const char* format, ...) {
    ConsprintOpt opt = {1, 0, 0};
    va_list args;
    va_start(args, format);
    int len = vconsprintf(&opt, stream, format, args);
    va_end(args);
    return len;
}

int consprintf_notrace(FILE* stream, const char* format, ...) {
    ConsprintOpt opt = {0, 0, 0};
    va_list args;
    va_start(args, format);
    int len = vconsprintf(&opt, stream, format, args);
    va_end(args);
    return len;
}

int consprintf_ee(int eventCode, FILE* stream, const char* format, ...) {
    ConsprintOpt opt = {1, 1, eventCode};
    va_list args;
    va_start(args, format);
    int len = vconsprintf(&opt, stream, format, args);
    va_end(args);
    return len;
}

void genConsoleEvent(int, const char*, char*) {}

namespace {
pthread_mutex_t stampLock = PTHREAD_MUTEX_INITIALIZER;
// The last stamp handed out, second and millisecond together; both are read and written only under
// stampLock.
long lastStampSec = 0;
int lastStampMs = 0;

// ctime text of a second without its newline; empty when out of range.
void ctimeText(long sec, char* buf26) {
    time_t t = time_t(sec);
    if (!ctime_r(&t, buf26)) {
        buf26[0] = '\0';
        return;
    }
    char* nl = strchr(buf26, '\n');
    if (nl) *nl = '\0';
}
}  // namespace

void nextConsoleStamp(long sec, int ms, long* stampSec, int* stampMs) {
    pthread_mutex_lock(&stampLock);
    // A reading that repeats or goes back becomes the last stamp plus one millisecond. After 100 s
    // 999 ms, a reading of 100 s 400 ms gives 101 s 0 ms. Stamps then run ahead until the clock
    // catches up.
    if (sec < lastStampSec || (sec == lastStampSec && ms <= lastStampMs)) {
        sec = lastStampSec;
        ms = lastStampMs + 1;
        if (ms >= 1000) {
            sec++;
            ms = 0;
        }
    }
    lastStampSec = sec;
    lastStampMs = ms;
    pthread_mutex_unlock(&stampLock);
    *stampSec = sec;
    *stampMs = ms;
}

void HiResTimeString::consoleTimeMS() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // The ISO form returns before the shared clock is used, so its stamps may repeat or go back
    // with the system time.
    if (zeltLogTimeStampISO8601) {
        HiResTime(unsigned(tv.tv_sec), unsigned(tv.tv_usec) * 1000u).asTimestampMS(this);
        return;
    }
    long sec = 0;
    int ms = 0;
    nextConsoleStamp(long(tv.tv_sec), int(tv.tv_usec / 1000), &sec, &ms);
    char ct[26];
    ctimeText(sec, ct);
    // "Tue Mar  5 14:07:09 2024": the milliseconds go after the seconds.
    size_t len = strlen(ct);
    // An empty text, or one longer than the usual 24 characters, is copied without milliseconds
    // because the fixed positions below would not fit it.
    if (len < 19 || len > 24) {
        memcpy(text, ct, len + 1);
        return;
    }
    memcpy(text, ct, 19);
    text[19] = '.';
    text[20] = char('0' + ms / 100 % 10);
    text[21] = char('0' + ms / 10 % 10);
    text[22] = char('0' + ms % 10);
    // For 24 characters this moves six bytes, the space, the year and the terminator, giving "Tue
    // Mar  5 14:07:09.123 2024".
    memcpy(text + 23, ct + 19, len - 19 + 1);
}

char* consoleTime(char* buffer) {
    ctimeText(long(time(nullptr)), buffer);
    return buffer;
}
