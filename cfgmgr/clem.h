// Command-line option checks and the numbered command-line error messages
// (catalog set 1), plus the print helpers through which every catalog message
// of the runtime reaches the user with its severity tag removed.
// Everything here is reentrant and meant for main() before threads start;
// the option helpers return an Errno (0, 22 incorrect, 34 out of range).
#pragma once

#include <cstdarg>

#include "classes/basic/zbasetypes.h"

struct StripeGroup;

// Stream of cePrintf: 2 is standard error, every other value standard output.
enum inMsgType : Int32 {
    MSG_STDOUT = 1,
    MSG_STDERR = 2,
};

// Looks the message up (set 0, number 0 gives the format itself), drops a
// leading "[c] " severity tag and prints the rest. The two ints are ignored.
int cePrintf(inMsgType stream, int, int, int set, int number, const char* format,
             va_list args) __attribute__((format(printf, 6, 0)));
// cePrintf to standard error / standard output. The first int is ignored.
int ePrintf(int, int set, int number, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int cPrintf(int, int set, int number, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Selectors of the numbered command-line messages; 11 and 19 are no messages.
enum CmdLineErrMsg : Int32 {
    CLEM_TOO_MANY_VALUES = 0,
    CLEM_VALUE_MISSING = 1,
    CLEM_OPT_TWICE = 2,
    CLEM_BAD_PARAMETER = 3,
    CLEM_BAD_VALUE = 4,
    CLEM_KWD_MISSING = 5,
    CLEM_INT_RANGE = 6,
    CLEM_OPT_CHOICE_ERR = 7,
    CLEM_TOO_FEW_ARGS = 8,
    CLEM_TOO_MANY_ARGS = 9,
    CLEM_BAD_DEVICE = 10,
    CLEM_EXCEEDS = 12,
    CLEM_OPT_REQUIRED = 13,
    CLEM_DEVICE_MISSING = 14,
    CLEM_BAD_DISK = 15,
    CLEM_DISK_TWICE = 16,
    CLEM_KWD_CHOICE_ERR = 17,
    CLEM_OPT_DEPRECATED = 18,
    CLEM_SGDESC_READ = 20,
    CLEM_SGDESC_UPDATE = 21,
    CLEM_NO_IO_BUFFER = 22,
    CLEM_SEND_FAILED = 23,
    CLEM_NO_FS_MANAGER = 24,
    CLEM_NO_FSTAB_ENTRY = 25,
    CLEM_OPEN_FAILED = 26,
    CLEM_ATTENTION = 27,
    CLEM_CONFIG_NOT_CURRENT = 28,
    CLEM_INT64_RANGE = 29,
    CLEM_DAEMON_NOT_READY = 30,
    CLEM_DAEMON_NO_QUORUM = 31,
    CLEM_FS_NOT_MOUNTED = 32,
    CLEM_FLOAT_RANGE = 33,
    CLEM_TEXT_RANGE = 34,
    CLEM_DISK_NOT_IN_FS = 35,
    CLEM_OPT_CONFLICT = 36,
    CLEM_NO_QOS_FORMAT = 37,
};

// Prints the message of a selector on standard error; the arguments follow
// the selector as its message needs them (6: two ints, 29: two Int64,
// 33: two doubles, 7 and 17: choices ended by a null pointer,
// 20/21/24: Errno and StripeGroup*, 23: node, Errno, StripeGroup*).
// An unknown selector fails an assertion. Returns 0.
// The selector reaches the printer as an int: a variable argument list must
// follow a parameter that argument promotion leaves as it is.
int printCLEMSelector(int, int selector, ...);
template <typename... Args>
inline int printCLEM(int n, CmdLineErrMsg selector, Args... args) {
    return printCLEMSelector(n, int(selector), args...);
}

// How a 64-bit value may end in a unit letter K M G T P E (either case).
enum SuffixHandling_t : Int32 {
    SUFFIX_NONE = 0,
    SUFFIX_BINARY = 1,    // powers of 1024
    SUFFIX_DECIMAL = 2,   // powers of 1000
};

// The value text may carry a sign and, with allowUnits 1, a last k/m/g.
// On 22 or 34 *outP stays unchanged; messages only with printErrors.
Errno validate_and_cvt_int(int, const char* option, const char* value, int* outP,
                           unsigned allowUnits, unsigned checkRange, int low, int high,
                           unsigned printErrors);
Errno validate_and_cvt_int64(int, const char* option, const char* value, Int64* outP,
                             SuffixHandling_t suffixes, unsigned checkRange, Int64 low,
                             Int64 high, unsigned printErrors);
// 0 no, 1 yes; 2 when nothing matched (then 22 with printErrors, else 0).
Errno validate_and_cvt_no_yes(int, const char* option, const char* value, int* outP,
                              unsigned printErrors);
// Index of the choice equal to the value (case ignored); at most 10 choices,
// ended by a null pointer. No match: message, *outP = -1, 22.
Errno validate_and_cvt_str_choice(int, const char* option, const char* value, int* outP,
                                  const char* firstChoice, ...);
// Catches an option given twice or without its value (argument count -1 or
// >= 2 is fine). On a fault prints, calls usage(caller's int, usageArg), 22.
Errno dup_opt_chk(int, int* seenP, const char* option, void (*usage)(int, char*),
                  char* usageArg, int argCount);

// A device name "[/dev/]name" or "cluster:device"; relaxed (the caller is
// root) allows a few more characters, '/' among them.
bool isValidStripeGroupName(const char* name, unsigned relaxed);

// One element of a singly linked list of texts in a single block: link,
// length, then the text with its NUL. Owned by the receiver.
struct StringList {
    StringList* next;
    UInt32 length;
    char text[];   // length bytes and a NUL, in the same block

    // A new element holding a copy of the first length bytes; null on
    // allocation failure.
    static StringList* newElement(const char* text, unsigned length);
    static void freeList(StringList* first);

    // Elements exist only as blocks made by newElement.
    StringList() = delete;
};

// Splits text at sep; a doubled separator is a literal one inside a field.
// 0 with the list in *listP; 22 for an empty field, 86 for a field over
// 1022 characters, 12 without memory (the partial list is freed and *listP
// is null).
Errno ParseStringToList(const char* text, char sep, StringList** listP);

// Short human-readable size ("117 MiB", "5000  B") in a new[] buffer the
// caller delete[]s. Base 10 or 2. 12 when the buffer cannot be had.
Errno cvtInt64ToStr(Int64 value, int base, char** textP);
