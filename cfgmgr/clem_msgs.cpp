// printCLEM: the numbered command-line messages of catalog set 1, each read
// from the variable arguments in the order its text needs them. The range
// selectors are widened here (6: two ints printed through "%lld") so that
// the catalog text never sees an argument of the wrong size.
#include <cstdarg>

#include "cfgmgr/clem.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/vorqerrno.h"
#include "classes/basic/zassert.h"

namespace {

// Selectors 7 and 17: the header, then the choices in plain pieces (set 0,
// no catalog look-up), ", " between them and ".\n" after the last.
void va_printCLEM(CmdLineErrMsg selector, const char* first, va_list args) {
    if (selector == CLEM_OPT_CHOICE_ERR)
        ePrintf(0, 1, 263, CATDEF(1, 263), first);
    else
        ePrintf(0, 1, 301, CATDEF(1, 301), first);
    const char* choice = va_arg(args, const char*);
    while (choice) {
        const char* next = va_arg(args, const char*);
        if (next)
            ePrintf(0, 0, 0, "%s, ", choice);
        else
            ePrintf(0, 0, 0, "%s.\n", choice);
        choice = next;
    }
}

// The message of an error code that follows a header: the code and the
// stripe group, read in that order.
void printErrnoArg(va_list args) {
    Errno code = va_arg(args, Errno);
    StripeGroup* sgP = va_arg(args, StripeGroup*);
    printErrnoMsg(0, code, sgP);
}

// The range messages: value, option, then the two bounds as the caller
// passed them (Read) and as the text prints them (Shown).
template <typename Read, typename Shown>
void printRange(int number, const char* defaultText, va_list args) {
    const char* value = va_arg(args, const char*);
    const char* option = va_arg(args, const char*);
    Shown low = Shown(va_arg(args, Read));
    Shown high = Shown(va_arg(args, Read));
    ePrintf(0, 1, number, defaultText, value, option, low, high);
}

}  // namespace

int printCLEMSelector(int, int number, ...) {
    va_list args;
    va_start(args, number);
    const CmdLineErrMsg selector = CmdLineErrMsg(number);
    // Most messages take one or two texts; read them lazily per selector.
#define ARG_S va_arg(args, const char*)
    switch (selector) {
    case CLEM_TOO_MANY_VALUES: ePrintf(0, 1, 267, CATDEF(1, 267), ARG_S); break;
    case CLEM_VALUE_MISSING: ePrintf(0, 1, 268, CATDEF(1, 268), ARG_S); break;
    case CLEM_OPT_TWICE: ePrintf(0, 1, 269, CATDEF(1, 269), ARG_S); break;
    case CLEM_BAD_PARAMETER: {
        // A leading '-' means the user meant an option, not an operand.
        const char* arg = ARG_S;
        if (arg && arg[0] == '-')
            ePrintf(0, 1, 270, CATDEF(1, 270), arg);
        else
            ePrintf(0, 1, 271, CATDEF(1, 271), arg);
        break;
    }
    case CLEM_BAD_VALUE: {
        const char* value = ARG_S;
        const char* option = ARG_S;
        ePrintf(0, 1, 277, CATDEF(1, 277), value, option);
        break;
    }
    case CLEM_KWD_MISSING: ePrintf(0, 1, 264, CATDEF(1, 264)); break;
    case CLEM_INT_RANGE: printRange<int, long long>(278, CATDEF(1, 278), args); break;
    case CLEM_OPT_CHOICE_ERR:
    case CLEM_KWD_CHOICE_ERR: {
        const char* first = ARG_S;
        va_printCLEM(selector, first, args);
        break;
    }
    case CLEM_TOO_FEW_ARGS: ePrintf(0, 1, 265, CATDEF(1, 265)); break;
    case CLEM_TOO_MANY_ARGS: ePrintf(0, 1, 266, CATDEF(1, 266)); break;
    case CLEM_BAD_DEVICE: ePrintf(0, 1, 272, CATDEF(1, 272), ARG_S); break;
    case CLEM_EXCEEDS: {
        const char* name1 = ARG_S;
        int value1 = va_arg(args, int);
        const char* name2 = ARG_S;
        int value2 = va_arg(args, int);
        ePrintf(0, 1, 279, CATDEF(1, 279), name1, value1, name2, value2);
        break;
    }
    case CLEM_OPT_REQUIRED: ePrintf(0, 1, 274, CATDEF(1, 274), ARG_S); break;
    case CLEM_DEVICE_MISSING: ePrintf(0, 1, 275, CATDEF(1, 275)); break;
    case CLEM_BAD_DISK: ePrintf(0, 1, 276, CATDEF(1, 276), ARG_S); break;
    case CLEM_DISK_TWICE: ePrintf(0, 1, 280, CATDEF(1, 280), ARG_S); break;
    case CLEM_OPT_DEPRECATED: ePrintf(0, 1, 407, CATDEF(1, 407), ARG_S); break;
    case CLEM_SGDESC_READ:
        ePrintf(0, 1, 281, CATDEF(1, 281));
        printErrnoArg(args);
        break;
    case CLEM_SGDESC_UPDATE:
        ePrintf(0, 1, 282, CATDEF(1, 282));
        printErrnoArg(args);
        break;
    case CLEM_NO_IO_BUFFER: ePrintf(0, 1, 283, CATDEF(1, 283)); break;
    case CLEM_SEND_FAILED: {
        ePrintf(0, 1, 284, CATDEF(1, 284), ARG_S);
        printErrnoArg(args);
        break;
    }
    case CLEM_NO_FS_MANAGER:
        ePrintf(0, 1, 259, CATDEF(1, 259));
        printErrnoArg(args);
        break;
    case CLEM_NO_FSTAB_ENTRY: ePrintf(0, 1, 299, CATDEF(1, 299), ARG_S, "/etc/fstab"); break;
    case CLEM_OPEN_FAILED: ePrintf(0, 1, 300, CATDEF(1, 300), ARG_S); break;
    case CLEM_ATTENTION: ePrintf(0, 1, 303, CATDEF(1, 303)); break;
    case CLEM_CONFIG_NOT_CURRENT: ePrintf(0, 1, 426, CATDEF(1, 426)); break;
    case CLEM_INT64_RANGE: printRange<Int64, long long>(278, CATDEF(1, 278), args); break;
    case CLEM_DAEMON_NOT_READY: ePrintf(0, 1, 311, CATDEF(1, 311)); break;
    case CLEM_DAEMON_NO_QUORUM: ePrintf(0, 1, 318, CATDEF(1, 318)); break;
    case CLEM_FS_NOT_MOUNTED: ePrintf(0, 1, 203, CATDEF(1, 203), ARG_S); break;
    case CLEM_FLOAT_RANGE: printRange<double, double>(217, CATDEF(1, 217), args); break;
    case CLEM_TEXT_RANGE:
        printRange<const char*, const char*>(462, CATDEF(1, 462), args);
        break;
    case CLEM_DISK_NOT_IN_FS: {
        const char* disk = ARG_S;
        const char* fs = ARG_S;
        ePrintf(0, 1, 632, CATDEF(1, 632), disk, fs);
        break;
    }
    case CLEM_OPT_CONFLICT: {
        const char* option1 = ARG_S;
        const char* option2 = ARG_S;
        ePrintf(0, 1, 679, CATDEF(1, 679), option1, option2);
        break;
    }
    case CLEM_NO_QOS_FORMAT: ePrintf(0, 1, 697, CATDEF(1, 697), ARG_S); break;
    default: ZASSERT1(!"Unknown message number in printCLEM"); break;
    }
#undef ARG_S
    va_end(args);
    return 0;
}
