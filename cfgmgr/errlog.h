// Error-log records of the command clients to the system log (identity
// "zelt", LOG_ERR): the generic record of a failed assertion and the specific
// records of a fixed table of error kinds. Linked in place of the runtime's
// stubs of logGenIF, LOGSPECIFIC and logGetTag (see loghooks.h).
#pragma once

#include <cstdarg>

#include "classes/basic/zbasetypes.h"

struct cxiErrorLogEntry_t {
    UInt16 kind;                 // 1 specific, 2 generic
    UInt32 tag;
    const char* componentName;   // the system-log identity
    const char* componentId;     // not printed
    const char* file;            // generic
    UInt32 line;                 // generic
    Int32 retCode;               // generic
    Int32 reasonCode;            // generic
    const char* data;            // generic, not printed
    const char* expression;      // generic, not printed
    UInt32 errorId;              // specific
    const char* defaultText;     // specific: the format of the recovery kind
    va_list* args;               // specific
    const char* moduleVersion;   // not printed
};

constexpr UInt16 kLogEntrySpecific = 1;
constexpr UInt16 kLogEntryGeneric = 2;
constexpr UInt32 kGenericErrorId = 0x30D9195E;
constexpr UInt32 kRecoveryErrorId = 0x9206143D;

// Writes the record by its kind; -1 for another kind. Opens the system log
// on the first call of the process.
int LogError(UInt32 ignored, cxiErrorLogEntry_t* entry);
int LogErrorGeneric(cxiErrorLogEntry_t* entry);
int LogErrorSpecific(cxiErrorLogEntry_t* entry);

// Copies the default format (at most formatSize bytes) and the class label
// (at most labelSize) of an error id; returns its message number in set 47.
int GetDefFormatStr(char* format, int errorId, char* classLabel, int formatSize = 256,
                    int labelSize = 32);

// Formats a specific record's text with the record's own conversions (%Nh
// hex dump, %Ns / %s strings, %d) into out (size bytes, NUL-terminated).
void formatErrlogText(char* out, int size, const char* format, va_list* args);

// The formatted text in a static buffer of 452 bytes, overwritten by the
// next call.
char* logAssertData(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether this process has opened the system log (for tests).
bool errlogOpened();
