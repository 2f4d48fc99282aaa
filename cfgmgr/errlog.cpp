// Error-log records: the table of error kinds, the record formatter, the two
// record writers and the entry points that replace the runtime's stubs. The
// programs are single-threaded; the tag counter is atomic all the same.
#include "cfgmgr/errlog.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "classes/basic/catmsg.h"
#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"

namespace {

// The number is both the row in message set 47 and the result of GetDefFormatStr, where 0 stands
// for an id outside the table; no kind may therefore use 0.
struct ErrorKind {
    UInt32 id;
    const char* label;
    int number;
};

// The formats are the set-47 rows of the message table.
const ErrorKind kErrorKinds[] = {
    {0x94B1F045, "ZELT_FSSTRUCT", 2},       {0x1AE6D59C, "ZELT_LONGDISKIO", 3},
    {0xC954F85D, "ZELT_SYSTEM_UNMOUNT", 4}, {0x9C6C05FA, "ZELT_DISKFAIL", 5},
    {0xAB429E38, "ZELT_QUENDIX", 6},        {0xB628743B, "ZELT_QUOTA", 7},
    {0xE699CB8A, "ZELT_ENVIRON", 8},        {0x4DC797C6, "ZELT_SYSTEM_WARNING", 9},
    {0x157E5F74, "ZELT_PDISK_FAILED", 11},  {0x5DCF6F0A, "ZELT_PDISK_RECOVERED", 12},
    {0x7046FC32, "ZELT_REPLACE_PDISK", 13}, {0x87955743, "ZELT_REBUILD_FAILED", 14},
    {0x3EF71BF3, "ZELT_PDISK_PATH_FAILED", 15},
};

// A kind added to the table needs a case here too, or its default becomes the text used for
// unknown ids.
const char* defaultFormatOf(int number) {
    switch (number) {
    case 2: return CATDEF(47, 2);
    case 3: return CATDEF(47, 3);
    case 4: return CATDEF(47, 4);
    case 5: return CATDEF(47, 5);
    case 6: return CATDEF(47, 6);
    case 7: return CATDEF(47, 7);
    case 8: return CATDEF(47, 8);
    case 9: return CATDEF(47, 9);
    case 11: return CATDEF(47, 11);
    case 12: return CATDEF(47, 12);
    case 13: return CATDEF(47, 13);
    case 14: return CATDEF(47, 14);
    case 15: return CATDEF(47, 15);
    default: return CATDEF(9, 32);
    }
}

// Set by the first accepted record and not reset, so openlog runs once per process.
std::atomic<bool> logOpened{false};

// Every record written is also a text record of the common library's trace
// class, so that a trace shows where in a run the error log was written.
constexpr int kErrlogTraceClass = 2;
constexpr UInt32 kHookLogError = 0x4C4F4745u;

// Leaves e->args untouched: LogErrorSpecific runs afterwards and must find the argument list at
// its start. The format is fetched only because the label comes with it.
void traceRecord(const cxiErrorLogEntry_t* e) {
    if (e->kind == kLogEntryGeneric) {
        _XTrace(kHookLogError,
                "LogError: Error=ZELT_GENERIC, ID=0x%X, Tag=%d, file %s line %d retCode %d reasonCode %d",
                kGenericErrorId, int(e->tag), e->file ? e->file : "", int(e->line), e->retCode,
                e->reasonCode);
        return;
    }
    char format[256] = "";
    char label[32] = "";
    GetDefFormatStr(format, int(e->errorId), label);
    _XTrace(kHookLogError, "LogError: Error=%s, ID=0x%X, Tag=%d", label, e->errorId, int(e->tag));
}

// Cuts the text to size - 1 characters and ends it; a size below 1 writes nothing.
void copyText(char* out, int size, const char* text) {
    if (size < 1) return;
    snprintf(out, size_t(size), "%s", text);
}

// Appends to a bounded buffer; false once it is full.
struct Out {
    // The last byte is kept for the NUL, which put does not write: a size of 8 takes 7 characters.
    char* buf;
    int size;
    int len = 0;
    bool put(char c) {
        if (len >= size - 1) return false;
        buf[len++] = c;
        return true;
    }
    int left() const { return size - 1 - len; }
};

// The width is rounded up to a multiple of 4, so 5 prints 8 bytes and data must be readable that
// far. Lines hold 8 bytes; null data gives only the newline.
void hexDump(Out* out, int width, const unsigned char* data) {
    int bytes = (width + 3) / 4 * 4;
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < bytes && data; i++) {
        // Two characters start a line and three belong to each byte; checking them together avoids
        // half a byte at the end.
        int need = (i % 8 == 0 ? 2 : 0) + 3;
        if (out->left() < need) return;
        if (i % 8 == 0) out->put('\n'), out->put(' ');
        out->put(kHex[data[i] >> 4]);
        out->put(kHex[data[i] & 15]);
        out->put(' ');
    }
    out->put('\n');
}

}  // namespace

// A small formatter of its own: %s, %d and %h for a hex dump, with an optional width. It takes the
// arguments through the caller's va_list and stops when the buffer is full, so later arguments may
// stay unread.
void formatErrlogText(char* buf, int size, const char* format, va_list* args) {
    if (size < 1) return;
    Out out{buf, size};
    for (const char* p = format; p && *p && out.left() > 0; p++) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        p++;
        int width = -1;
        if (*p >= '0' && *p <= '9') {
            width = 0;
            // No digit is added once the width reaches 100000, so it stays below 1000000 and
            // cannot overflow.
            for (; *p >= '0' && *p <= '9'; p++)
                if (width < 100000) width = width * 10 + (*p - '0');
        }
        if (*p == '\0') break;
        if (*p == 'h') {
            hexDump(&out, width < 0 ? 0 : width, va_arg(*args, const unsigned char*));
        } else if (*p == 's') {
            const char* s = va_arg(*args, const char*);
            if (!s) s = "";
            int n = int(strlen(s));
            if (width >= 0) {
                // The width is exact: %5s pads "ab" with three blanks, %1s cuts it to "a".
                for (int i = 0; i < width && out.left() > 0; i++) out.put(i < n ? s[i] : ' ');
            } else {
                for (int i = 0; i < n && out.put(s[i]); i++) {
                }
            }
        } else if (*p == 'd') {
            char num[16];
            int n = snprintf(num, sizeof num, "%d", va_arg(*args, int));
            // A number that does not fit is left out whole and ends the text, since a cut number
            // would mislead. A width given with %d has no effect.
            if (n > out.left()) break;
            for (int i = 0; i < n; i++) out.put(num[i]);
        }
        // Any other character is dropped with its '%' and takes no argument.
    }
    buf[out.len] = '\0';
}

// Fills in format and label and returns the message number, or 0 for the recovery id and for
// unknown ids.
int GetDefFormatStr(char* format, int errorId, char* classLabel, int formatSize, int labelSize) {
    for (const ErrorKind& k : kErrorKinds) {
        if (k.id == UInt32(errorId)) {
            copyText(format, formatSize, defaultFormatOf(k.number));
            copyText(classLabel, labelSize, k.label);
            return k.number;
        }
    }
    // The format is left as it was, so callers must initialise it; the recovery text comes with
    // the entry.
    if (UInt32(errorId) == kRecoveryErrorId) {
        copyText(classLabel, labelSize, "ZELT_RECOVERY");
        return 0;
    }
    copyText(format, formatSize, CATDEF(9, 32));
    copyText(classLabel, labelSize, "ZELT_UNKNOWN");
    return 0;
}

int LogErrorGeneric(cxiErrorLogEntry_t* e) {
    const char* prog = argv0ForLogrecs ? argv0ForLogrecs : "";
    syslog(LOG_ERR, "%s: Error=%s, ID=0x%X, Tag=%d", prog, "ZELT_GENERIC", kGenericErrorId,
           int(e->tag));
    syslog(LOG_ERR, "Generic error in %s line %d  retCode %d, reasonCode %d",
           e->file ? e->file : "", int(e->line), e->retCode, e->reasonCode);
    return 0;
}

int LogErrorSpecific(cxiErrorLogEntry_t* e) {
    char defaultFormat[256] = "";
    char label[32] = "";
    int number = GetDefFormatStr(defaultFormat, int(e->errorId), label);
    const char* format;
    // Recovery records bring their own text, unknown ids have no catalog row and use the default,
    // and the others ask the catalog with the default as fallback.
    if (e->errorId == kRecoveryErrorId)
        format = e->defaultText ? e->defaultText : "";
    else if (number == 0)
        format = defaultFormat;
    else
        format = CatGets(47, number, defaultFormat);
    char text[1024];
    formatErrlogText(text, sizeof text, format, e->args);
    if (!text[0]) return 0;
    // One syslog record per line: "a\nb\n" gives two, since a newline at the very end starts no
    // further record. Each repeats the label and tag so that the lines can be matched.
    for (char* piece = text; piece;) {
        char* nl = strchr(piece, '\n');
        if (nl) *nl = '\0';
        syslog(LOG_ERR, "Error=%s, ID=0x%X, Tag=%d:   %s", label, e->errorId, int(e->tag),
               piece);
        piece = nl && nl[1] ? nl + 1 : nullptr;
    }
    return 0;
}

// Returns -1 for a null entry or an unknown kind, before the log is opened or a trace written.
int LogError(UInt32, cxiErrorLogEntry_t* entry) {
    if (!entry || (entry->kind != kLogEntrySpecific && entry->kind != kLogEntryGeneric))
        return -1;
    bool expected = false;
    // Only one call can win the exchange, so the first entry's component name serves for the whole
    // process. openlog may keep the pointer, so the name must stay valid; the callers here pass
    // literals.
    if (logOpened.compare_exchange_strong(expected, true))
        openlog(entry->componentName ? entry->componentName : "zelt", 0, LOG_USER);
    if (traceAtLeast(kErrlogTraceClass, 1)) traceRecord(entry);
    return entry->kind == kLogEntrySpecific ? LogErrorSpecific(entry) : LogErrorGeneric(entry);
}

bool errlogOpened() { return logOpened.load(); }

int logGenIF(int, const char* file, int line, int retCode, int reasonCode, int tag,
             const char* data) {
    cxiErrorLogEntry_t e = {};
    e.kind = kLogEntryGeneric;
    e.tag = UInt32(tag);
    e.componentName = "zelt";
    e.componentId = "VORQ";
    e.file = file;
    e.line = UInt32(line);
    e.retCode = retCode;
    e.reasonCode = reasonCode;
    e.data = data;
    int rc = LogError(0, &e);
    if (rc != 0) fprintf(stderr, CATMSG(9, 30), argv0ForLogrecs, rc);
    return rc;
}

// The variable arguments begin with error id, tag and default text, in that order, followed by
// those that the format consumes.
int LOGSPECIFIC(int flags, ...) {
    va_list args;
    va_start(args, flags);
    cxiErrorLogEntry_t e = {};
    e.kind = kLogEntrySpecific;
    e.errorId = va_arg(args, unsigned);
    e.tag = va_arg(args, unsigned);
    e.defaultText = va_arg(args, const char*);
    e.componentName = "zelt";
    e.componentId = "VORQ";
    // Points to the list already advanced past the first three arguments, so va_end has to wait
    // until LogError returns.
    e.args = &args;
    int rc = LogError(0, &e);
    va_end(args);
    if (rc != 0) fprintf(stderr, CATMSG(9, 31), argv0ForLogrecs, rc);
    return rc;
}

// The result is a static buffer that the next call overwrites; longer text is cut to 451
// characters.
char* logAssertData(const char* format, ...) {
    static char buffer[452];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

UInt32 logGetTag() {
    // The counter's low eight bits go on top and the process id's low 24 below: counter 3 and
    // process 0x1234 give 0x03001234. The counter part repeats after 256 tags.
    return (logTagCounterNext() << 24) + (UInt32(getpid()) & 0xFFFFFF);
}
