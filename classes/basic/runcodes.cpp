// Run return codes, impact counters and the process exit wrapper. The codes
// are single words updated by compare-and-swap; the counters by atomic adds.
// xsig_exit lets exactly one thread run exit(); a re-entrant call from that
// same thread (an exit handler failing) ends the process at once with the
// status already chosen instead of ending the exiting thread.
#include "classes/basic/runcodes.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"
#include "pc/fc/fcstring.h"

namespace {

// A run's outcome gathers in shared words and counters that threads update without a lock.
// set_fatal and the warning setters record codes, and get_final_rc reduces them to one number,
// with the fatal code first. chk_fatal ties the parts together: for selected errno values it
// records the code and, unless told not to exit, counts a serious impact and calls xsig_exit.
// There exitCalls picks the thread that runs exit(). The impact counters feed impact_summary and
// do not change the return code.
Int32 fatalCode;
Int32 warnCode;
Int32 warn2Code;
Int32 exitCalls;
// Indexed directly by class, hence the extra slot; counts for class 0 land in slot 0, which
// impact_summary does not print.
UInt64 impactCounters[IMPACT_MAX + 1];

// Set by the one caller that runs exit(), before it does.
pthread_t exitingThread;
Int32 exitingStatus;
Int32 exitingKnown;

// The position is the class number, so the order must follow e_impact_code. The null at 0 makes
// impactClassText fall back to its unknown text.
const char* const classTexts[IMPACT_MAX + 1] = {
    nullptr,
    "_files not compressed (unsupported file type, open mode, etc)",
    "_cleanup functions failed",
    "_recoverable errors w.r.t. helper processes",
    "_non-recoverable error w.r.t. helper processes",
    "_job steps failed and recovered",
    "_PDRs lost",
    "_files not found during execution phase",
    "_fsver/snapshot files skipped (unsupported)",
    "_fsver/file system version errors for compression",
    "_files skipped",
    "_bunches of PDRs with errors",
    "_quota evaluation errors",
    "_sort command failures",
    "_many PDRs lost",
    "_iscan/policy failures",
    "_dirscan failures",
    "_serious unclassified errors",
};

// |code| without the overflow of -INT_MIN.
Int32 absCode(int code) {
    if (code == INT_MIN) return INT_MAX;
    return code < 0 ? -code : code;
}

// A failed exchange reloads cur, so the comparison is made again with the value another thread
// stored. If the word is 4 and calls with -8 and 6 race, 8 remains: should 8 go in first, the
// other call sees cur become 8 and returns 8.
int raiseTo(Int32* word, int code) {
    Int32 want = absCode(code);
    Int32 cur = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (want > cur) {
        if (__atomic_compare_exchange_n(word, &cur, want, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED))
            return want;
    }
    return cur;
}

}  // namespace

int set_fatal(int code) {
    Int32 expected = 0;
    if (code == 0) return __atomic_load_n(&fatalCode, __ATOMIC_SEQ_CST);
    // Succeeds only while the word is 0. On failure expected receives the recorded code, so
    // set_fatal(5) after set_fatal(22) returns 22. Unlike the warning codes, the sign is kept.
    if (__atomic_compare_exchange_n(&fatalCode, &expected, code, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
        return code;
    return expected;
}

int set_warn(int code) { return raiseTo(&warnCode, code); }
int set_warn2(int code) { return raiseTo(&warn2Code, code); }

// The second warning code appears only in the debug line and does not affect the result: fatal 0,
// warn 8 and warn2 12 give 8.
int get_final_rc(bool quiet) {
    int f = get_fatal_rc(), w = get_warn_rc();
    if (!quiet && debugg)
        fprintf(sidbug, "~ Final_rc fatal:%d, warn:%d, warn2:%d\n", f, w, get_warn2_rc());
    return f ? f : w;
}

// The system passes on only the low eight bits of a status, so 256 would otherwise arrive as 0.
int exit_status(int code) { return (code < 0 || code > 255) ? 255 : code; }

void xsig_exit(int status) {
    int mapped = exit_status(status);
    if (__atomic_fetch_add(&exitCalls, 1, __ATOMIC_SEQ_CST) == 0) {
        exitingThread = pthread_self();
        exitingStatus = mapped;
        // Stored last, with release order, so that a thread reading 1 also sees the thread id and
        // status above. It must precede exit(), because exit handlers may call back into this
        // function.
        __atomic_store_n(&exitingKnown, 1, __ATOMIC_RELEASE);
        exit(mapped);
    }
    // A call from inside the exit processing itself must not end the one
    // thread that is finishing the process: with no other thread left the
    // process would end with status 0.
    if (__atomic_load_n(&exitingKnown, __ATOMIC_ACQUIRE) &&
        pthread_equal(exitingThread, pthread_self()))
        _exit(exitingStatus);
    // A caller that finds exitingKnown still 0 cannot be the exiting thread, which sets it before
    // entering exit(), so ending just this thread leaves the exit running.
    pthread_exit(nullptr);
}

int chk_fatal(int e, bool noExit) {
    if (e < 0) {
        set_fatal(22);
        e = 22;
    }
    bool fatal = false;
    switch (e) {
        case 12: case 22: case 24: case 28: case 32: case 38: case 116:
            fatal = true;
            // Recorded even with noExit set, so a caller that carries on still gets this failure
            // from get_final_rc.
            set_fatal(e);
            break;
        default:
            break;
    }
    if (e == 24 && (nThreads > 200 || xThreads > 200 || iscanThreads > 200 || iscanMBuckets > 400))
        fputs(CATMSG(27, 404), siderr);
    if (noExit || !fatal) return e;
    // Reads the code in force, which may be older than e: if 28 was recorded first and e is now
    // 12, the process ends with 28.
    int code = set_fatal(0);
    if (debugg) fprintf(sidbug, "~ Exiting via chk_fatal(%d)\n", code);
    impact(IMPACT_SERIOUS, 1);
    xsig_exit(code);
}

void impact(e_impact_code code, unsigned n) {
    unsigned c = static_cast<unsigned>(code);
    if (debugg) fprintf(sidbug, "~ !impact(%u)\n", c);
    // Keeps the index inside the array. A negative int from the inline overload becomes a large
    // unsigned value and is counted in class 17.
    if (c > IMPACT_MAX) c = IMPACT_MAX;
    __atomic_fetch_add(&impactCounters[c], static_cast<UInt64>(n), __ATOMIC_RELAXED);
}

const char* impactClassText(unsigned code) {
    if (code > IMPACT_MAX) code = IMPACT_MAX;
    return classTexts[code] ? classTexts[code] : "_unknown errors";
}

int impact_summary() {
    UInt64 compressed = impact_count(IMPACT_NOT_COMPRESSED);
    if (compressed) fprintf(sidout, CATMSG(27, 676), static_cast<long long>(compressed));

    fcString line(CATMSG(27, 525));
    int highest = 0;
    // Classes are visited in rising order, so the last nonzero one is the highest; a nonzero
    // highest also means a comma is due. Counts of 3 in class 7 and 1 in class 10 give two entries
    // and the result 10.
    for (unsigned c = 2; c <= IMPACT_MAX; c++) {
        UInt64 n = impact_count(c);
        if (!n) continue;
        if (highest) line += ",";
        line.appendf(" %s:%llu", impactClassText(c), static_cast<unsigned long long>(n));
        highest = static_cast<int>(c);
    }
    if (highest) {
        line += ".\n";
        fputs(line.c_str(), siderr);
    }
    return highest;
}

// Reasons 1 to 4 share one text that takes a and b, and 7 to 11 take the pool name, so those
// catalogue texts must keep matching conversions. The other catalogue texts go through "%s", which
// leaves a percent sign in them literal.
int snprint_fcntl_err(fcString& out, const char* poolName, int reason, int a, int b) {
    const char* pool = poolName ? poolName : "";
    int r;
    switch (reason) {
        case 1: case 2: case 3: case 4: r = out.appendf(CATMSG(27, 201), a, b); break;
        case 5: r = out.appendf("%s", CATMSG(27, 200)); break;
        case 6: r = out.appendf("%s", CATMSG(27, 151)); break;
        case 7: r = out.appendf(CATMSG(27, 141), pool); break;
        case 8: r = out.appendf(CATMSG(27, 142), pool); break;
        case 9: r = out.appendf(CATMSG(27, 143), pool); break;
        case 10: r = out.appendf(CATMSG(27, 144), pool); break;
        case 11: r = out.appendf(CATMSG(27, 145), pool); break;
        case 12: r = out.appendf("%s", CATMSG(27, 148)); break;
        case 13: r = out.appendf("%s", CATMSG(27, 149)); break;
        case 14: r = out.appendf("%s", CATMSG(27, 195)); break;
        case 15: r = out.appendf("%s", CATMSG(27, 196)); break;
        case 16: r = out.appendf("%s", CATMSG(27, 197)); break;
        case 17: r = out.appendf("%s", CATMSG(27, 198)); break;
        case 18: r = out.appendf("%s", CATMSG(27, 199)); break;
        case 25: r = out.appendf("%s", CATMSG(27, 409)); break;
        case 32: r = out.appendf("%s", CATMSG(27, 661)); break;
        case 33: r = out.appendf("%s", CATMSG(27, 650)); break;
        case 34: r = out.appendf("%s", CATMSG(27, 651)); break;
        case 35: r = out.appendf("%s", CATMSG(27, 652)); break;
        case 36: r = out.appendf("%s", CATMSG(27, 665)); break;
        case 37: r = out.appendf("%s", CATMSG(27, 655)); break;
        case 38: r = out.appendf("%s", CATMSG(27, 656)); break;
        default: r = out.appendf("(errReason=%d)\n", reason); break;
    }
    // A negative result from appendf becomes 0, so callers can add up the return values.
    return r > 0 ? r : 0;
}

int get_fatal_rc() { return __atomic_load_n(&fatalCode, __ATOMIC_SEQ_CST); }
int get_warn_rc() { return __atomic_load_n(&warnCode, __ATOMIC_SEQ_CST); }
int get_warn2_rc() { return __atomic_load_n(&warn2Code, __ATOMIC_SEQ_CST); }

UInt64 impact_count(unsigned code) {
    if (code > IMPACT_MAX) code = IMPACT_MAX;
    return __atomic_load_n(&impactCounters[code], __ATOMIC_RELAXED);
}

int xsig_exit_calls() { return __atomic_load_n(&exitCalls, __ATOMIC_SEQ_CST); }

// Leaves exitCalls and the exiting thread's data alone, so a thread already chosen by xsig_exit
// stays chosen.
void runcodes_reset_for_test() {
    __atomic_store_n(&fatalCode, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&warnCode, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&warn2Code, 0, __ATOMIC_SEQ_CST);
    for (UInt64& c : impactCounters) __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
}
