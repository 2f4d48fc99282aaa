// Run return codes and impact accounting: the process-wide fatal code (first
// one wins), the warning codes (largest absolute value wins), 17 impact
// classes summarised at the end of a run, and xsig_exit, the only way the
// process ends: exactly one caller runs exit(), later callers end their own
// thread. Every entry point may be called from any thread.
#pragma once

#include "classes/basic/zbasetypes.h"

class fcString;

// Impact classes; the summary shows each with its text (impactClassText).
enum e_impact_code : unsigned {
    IMPACT_NOT_COMPRESSED = 1,       // reported on a line of its own
    IMPACT_CLEANUP_FAILED = 2,
    IMPACT_HELPER_RECOVERABLE = 3,
    IMPACT_HELPER_NONRECOVERABLE = 4,
    IMPACT_JOBSTEP_RECOVERED = 5,
    IMPACT_PDRS_LOST = 6,
    IMPACT_FILE_NOT_FOUND = 7,
    IMPACT_FSVER_SNAPSHOT_SKIPPED = 8,
    IMPACT_FSVER_COMPRESSION = 9,
    IMPACT_FILES_SKIPPED = 10,
    IMPACT_BUNCH_ERRORS = 11,
    IMPACT_QUOTA_ERRORS = 12,
    IMPACT_SORT_FAILED = 13,
    IMPACT_MANY_PDRS_LOST = 14,
    IMPACT_ISCAN_POLICY = 15,
    IMPACT_DIRSCAN = 16,
    IMPACT_SERIOUS = 17,
    IMPACT_MAX = 17
};

// Stores code as the fatal code unless one is already recorded; returns the
// fatal code in force. set_fatal(0) only reads it.
int set_fatal(int code);
// Raise the (second) warning code to |code|; returns |code| when it raised
// the code, else the code in force.
int set_warn(int code);
int set_warn2(int code);
// The fatal code when nonzero, else the warning code.
int get_final_rc(bool quiet);

// The process exit status for a run's code: codes outside 0..255 (system
// values above 1000, say) become 255, so that a failure never reads as
// success or as the end by a signal.
int exit_status(int code);

// Ends the process with status (statuses outside 0..255 become 255, so that
// a failure never reads as success). Only the first caller calls exit();
// every later caller ends its own thread. Never returns.
[[noreturn]] void xsig_exit(int status);

// Classifies a system errno value: ENOMEM, EINVAL, EMFILE, ENOSPC, EPIPE,
// ENOSYS and ESTALE (and any negative value, taken as EINVAL) are fatal and
// end the process with the run's first fatal code unless noExit is set.
// Returns e (22 for a negative e) when it does not end the process.
int chk_fatal(int e, bool noExit);

// Adds n to the counter of class min(code, 17).
void impact(e_impact_code code, unsigned n);
inline void impact(int code, unsigned n) { impact(static_cast<e_impact_code>(code), n); }

// Writes the compression line (class 1) to sidout and the summary of the
// nonzero classes 2..17 to siderr; returns the highest nonzero class of
// 2..17, or 0.
int impact_summary();

// The summary text of an impact class ("_unknown errors" for a code
// without one); codes above 17 name class 17.
const char* impactClassText(unsigned code);

// Appends the message for the reason code of a failed file-attribute
// request; returns the bytes appended (0 when formatting failed).
int snprint_fcntl_err(fcString& out, const char* poolName, int reason, int a, int b);

// Read-only views for diagnostics and tests.
int get_fatal_rc();
int get_warn_rc();
int get_warn2_rc();
UInt64 impact_count(unsigned code);
int xsig_exit_calls();

// Test seam: puts the codes and counters back to their start values. Never
// used by a program: a run's codes are never reset.
void runcodes_reset_for_test();
