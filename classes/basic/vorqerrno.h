// Internal errno values (Errno) and their translation to and from the
// system's errno numbering, the fold of daemon-specific codes to standard
// codes, errno helpers in internal terms, and the message of an error code.
// Ranges: 0 success, 1-34 system values, 35-127 own numbering, 139 end of
// stream, 200-849 daemon codes, 1000+ = 1000 + unmapped system value,
// negative values pass every translation unchanged. All functions reentrant.
#pragma once

#include "classes/basic/zbasetypes.h"

// Indexed by a system errno value 0..129, gives the internal value.
extern const Int32 linux2vorq[130];
// Indexed by an internal value 0..127, gives the system value.
extern const Int32 vorq2linux[128];

// The internal value that stands for "end of file on a stream".
constexpr Errno VORQ_EOF = 139;

// System errno value -> internal value.
Errno VORQErrnoFull(int sysErrno);
// Daemon-specific code (202..840) -> standard internal code; others unchanged.
Errno FoldVORQErrno(Errno code);
// Internal value -> system errno value (folds first).
int VORQToSystemErrnoFull(Errno code);
// Exit-code form of administration commands: folded, capped at 255.
int VORQToQZErrno(Errno code);

// errno of the calling thread in internal terms.
Errno cxiErrno();
// Sets errno of the calling thread to the system value of an internal value.
void cxiSetErrno(Errno code);
// For use right after a call that reported failure: -1 (and a trace point)
// when the call left errno at 0.
Errno cxiErrnoChecked();

// Text of a system errno value in a new[] buffer that the caller delete[]s.
// 12 (and a null text) when no buffer can be had; otherwise 0.
Errno get_strerror(int unused, int sysErrno, char** textP);

// The four fields of the daemon's file-system descriptor that the error
// message printer reads. No program of this suite builds one; the message
// paths that use it are kept complete.
struct StripeGroup {
    Errno logRecoveryErrno;   // error of a failed log recovery, or 0
    Errno dataLostErrno;      // error that made file-system data inaccessible
    int dataLostReported;     // the cause above was already reported
    int needRemount;          // unmount and mount again to restore access
};

// Prints the message of an internal error code to standard error (severity
// tag removed). A quiet selector of -1 prints nothing. Always returns 0.
int printErrnoMsg(int quiet, Errno code, StripeGroup* sgP);
