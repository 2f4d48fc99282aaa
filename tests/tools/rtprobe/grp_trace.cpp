// rtprobe groups of the trace hooks: trace (write records, control the
// device, run the start-up set-up), trace-dump (decode a record stream) and
// ktrace. The hook commands open the device write-only, as main does, and
// take the kernel mode (the stand-in's trace0.mode) as the writing mode itself,
// so that every mode, 3 included, can be tried.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"
#include "classes/basic/tracesetup.h"
#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Counts up to these go through the variadic hook itself (string records,
// and records of numbers or a double); longer ones through the array form.
constexpr int kVariadicMax = 12;
// Highest count for records without a string; strPlainDispatch builds one call shape for each
// count from 0 to this.
constexpr int kVariadicPlainMax = 70;

// Runs the start-up set-up, then asks the device for its kernel mode and makes that the writing
// mode. Without a device handle, or when the request fails, mode 0 is used, so whatever mode the
// set-up left is replaced in either case.
void openForHooks() {
    setupTraceMode();
    int kernelMode = 0;
    if (TraceDevHandle < 0 || kmodIoctl(TraceDevHandle, 10, &kernelMode) != 0) kernelMode = 0;
    DTrace.mode = kernelMode;
}

// The range is checked before the value is narrowed to 32 bits; on failure the target is left
// untouched.
bool parseHook(const char* text, UInt32* hook) {
    uint64_t v;
    if (!rtprobe::parseUInt64(text, &v) || v > UINT32_MAX) return false;
    *hook = UInt32(v);
    return true;
}

// Text that does not parse as unsigned is tried as signed and converted, so that -1 is stored as
// 18446744073709551615. On failure the earlier words are already written, so callers give up on
// the whole array.
bool parseWords(char** args, int n, UInt64* out) {
    for (int i = 0; i < n; i++) {
        int64_t s;
        uint64_t u;
        if (rtprobe::parseUInt64(args[i], &u))
            out[i] = u;
        else if (rtprobe::parseInt64(args[i], &s))
            out[i] = UInt64(s);
        else
            return false;
    }
    return true;
}

// Calls the fixed-arity hook for the number of indexes given. The type decltype(I, UInt64()) is
// UInt64 for any I, so Fn gets one such parameter per index; with three indexes the call is
// _DTrace3(hook, a[0], a[1], a[2]).
template <size_t... I>
int dtraceN(UInt32 hook, const UInt64* a, std::index_sequence<I...>) {
    using Fn = int (*)(UInt32, decltype(I, UInt64())...);
    // Only the branch for this count is compiled in. Fn(...) is a cast and does not check the
    // shape of the function, so the count and the name in each branch must agree. The last branch
    // takes whatever is left, which is 14 here.
    static const Fn fn = [] {
        if constexpr (sizeof...(I) == 0) return Fn(_DTrace0);
        else if constexpr (sizeof...(I) == 1) return Fn(_DTrace1);
        else if constexpr (sizeof...(I) == 2) return Fn(_DTrace2);
        else if constexpr (sizeof...(I) == 3) return Fn(_DTrace3);
        else if constexpr (sizeof...(I) == 4) return Fn(_DTrace4);
        else if constexpr (sizeof...(I) == 5) return Fn(_DTrace5);
        else if constexpr (sizeof...(I) == 6) return Fn(_DTrace6);
        else if constexpr (sizeof...(I) == 7) return Fn(_DTrace7);
        else if constexpr (sizeof...(I) == 8) return Fn(_DTrace8);
        else if constexpr (sizeof...(I) == 9) return Fn(_DTrace9);
        else if constexpr (sizeof...(I) == 10) return Fn(_DTrace10);
        else if constexpr (sizeof...(I) == 11) return Fn(_DTrace11);
        else if constexpr (sizeof...(I) == 12) return Fn(_DTrace12);
        else if constexpr (sizeof...(I) == 13) return Fn(_DTrace13);
        else return Fn(_DTrace14);
    }();
    return fn(hook, a[I]...);
}

// Turns the run-time n into a compile-time count. The fold compares n with each N in turn, and the
// comma with true ends it at the match: for n = 3, the indexes 0 to 2 give false, 3 makes the
// call, and the rest are not evaluated. Without a match rc stays 0.
template <size_t... N>
int dtraceDispatch(int n, UInt32 hook, const UInt64* a, std::index_sequence<N...>) {
    int rc = 0;
    (void)((n == int(N) ? (rc = dtraceN(hook, a, std::make_index_sequence<N>{}), true) : false) || ...);
    return rc;
}

int runDtrace(int argc, char** argv) {
    int64_t n;
    UInt32 hook;
    UInt64 args[14];
    // n is limited to the 14 slots of args before it is used to check argc and to parse. The words
    // counted are those from the subcommand on, so "dtrace 2 7 10 20" has argc 5, which is 3 + 2.
    if (argc < 3 || !rtprobe::parseInt64(argv[1], &n) || n < 0 || n > 14 || argc != 3 + n ||
        !parseHook(argv[2], &hook) || !parseWords(argv + 3, int(n), args))
        return rtprobe::usage("trace");
    openForHooks();
    // Fifteen indexes cover the counts 0 to 14.
    printf("rc=%d\n", dtraceDispatch(int(n), hook, args, std::make_index_sequence<15>{}));
    return 0;
}

// The variadic string hook, called with exactly the shape asked for: B
// numbers, the string, A numbers (or the numbers and a double).
template <size_t... B, size_t... A>
int strWithString(UInt32 hook, int pos, const UInt64* w, const char* s, std::index_sequence<B...>,
                  std::index_sequence<A...>) {
    // The count passed on is that of the numbers alone, without the string. With one number before
    // and two after, the count is 3 and the arguments end in w[0], s, w[1], w[2].
    return _STrace(hook, int(sizeof...(B) + sizeof...(A)), pos, w[B]..., s,
                   w[sizeof...(B) + A]...);
}

template <size_t... I>
int strNumbers(UInt32 hook, int pos, const UInt64* w, std::index_sequence<I...>) {
    return _STrace(hook, int(sizeof...(I)), pos, w[I]...);
}

// The position is fixed to the kind that announces a double, and the value is passed as a real
// double, because a variadic call keeps no type that could convert it later.
template <size_t... I>
int strDouble(UInt32 hook, const UInt64* w, double d, std::index_sequence<I...>) {
    return _STrace(hook, int(sizeof...(I)), kTraceKindDouble, w[I]..., d);
}

// Second half of the string dispatch: the count before the string is already a template argument,
// and the fold finds the count after it.
template <size_t Before, size_t... After>
int strAfter(int after, UInt32 hook, int pos, const UInt64* w, const char* s,
             std::index_sequence<After...>) {
    int rc = 0;
    (void)((after == int(After) ? (rc = strWithString(hook, pos, w, s,
                                                      std::make_index_sequence<Before>{},
                                                      std::make_index_sequence<After>{}),
                                   true)
                                : false) ||
     ...);
    return rc;
}

// First half of the string dispatch: the fold fixes the count before the string and leaves the
// rest to strAfter. The range handed on shrinks so that both counts together never pass
// kVariadicMax; with 5 before, 0 to 7 after are possible.
template <size_t... Before>
int strDispatch(int before, int after, UInt32 hook, int pos, const UInt64* w, const char* s,
                std::index_sequence<Before...>) {
    int rc = 0;
    (void)((before == int(Before)
          ? (rc = strAfter<Before>(after, hook, pos, w, s,
                                   std::make_index_sequence<kVariadicMax + 1 - Before>{}),
             true)
          : false) ||
     ...);
    return rc;
}

// A non-null d selects the double shape, which supplies its own position, so pos matters only for
// plain numbers.
template <size_t... N>
int strPlainDispatch(int n, UInt32 hook, int pos, const UInt64* w, const double* d,
                     std::index_sequence<N...>) {
    int rc = 0;
    (void)((n == int(N) ? (rc = d ? strDouble(hook, w, *d, std::make_index_sequence<N>{})
                            : strNumbers(hook, pos, w, std::make_index_sequence<N>{}),
                     true)
                  : false) ||
     ...);
    return rc;
}

// strace HOOK COUNT POS ARGS: the string (position below 20) stands among the
// numbers at its position; "--null" passes a null string. Position 251 takes
// a double after the numbers.
int runStrace(int argc, char** argv) {
    UInt32 hook;
    int64_t count, pos;
    if (argc < 4 || !parseHook(argv[1], &hook) || !rtprobe::parseInt64(argv[2], &count) ||
        !rtprobe::parseInt64(argv[3], &pos) || count < 0 || count > 200 || pos < INT32_MIN ||
        pos > INT32_MAX)
        return rtprobe::usage("trace");
    bool withString = pos >= 0 && pos < 20;
    bool withDouble = pos == kTraceKindDouble;
    // A position at or past the count puts the string behind all the numbers: count 2 with
    // position 5 gives before = 2.
    int before = withString && pos < count ? int(pos) : int(count);
    int extra = withString || withDouble ? 1 : 0;
    // Four leading words, the numbers, and one more for a string or double: "strace 7 2 1 10 abc
    // 20" has argc 7, which is 4 + 2 + 1.
    if (argc != 4 + count + extra) return rtprobe::usage("trace");
    char** args = argv + 4;
    // Holds the largest count accepted above.
    static UInt64 words[200];
    const char* text = nullptr;
    double dbl = 0;
    if (withString) {
        text = strcmp(args[before], "--null") == 0 ? nullptr : args[before];
        // The numbers on both sides of the string are packed without a gap, so words[before] is
        // the first one after it. In the example above, words becomes 10, 20 and the string is
        // args[1].
        if (!parseWords(args, before, words) ||
            !parseWords(args + before + 1, int(count) - before, words + before))
            return rtprobe::usage("trace");
    } else {
        if (!parseWords(args, int(count), words)) return rtprobe::usage("trace");
        if (withDouble) {
            // The array form has no parameter for a double, so the count must stay within the
            // variadic shapes.
            if (count > kVariadicPlainMax) return rtprobe::usage("trace");
            char* end = nullptr;
            dbl = strtod(args[count], &end);
            // strtod must have used at least one character and reached the end of the word, so
            // 1.5x is refused.
            if (end == args[count] || *end) return rtprobe::usage("trace");
        }
    }
    // Comes after all the parsing, so a wrong command line is turned away before the device is
    // touched.
    openForHooks();
    int rc;
    // Records without a string use the variadic hook up to 70 numbers, those with one up to 12.
    // Longer ones go through the array form, where text is null if there is no string.
    if (!withString && count <= kVariadicPlainMax)
        rc = strPlainDispatch(int(count), hook, int(pos), words, withDouble ? &dbl : nullptr,
                              std::make_index_sequence<kVariadicPlainMax + 1>{});
    else if (count > kVariadicMax)
        rc = _STraceArgs(hook, int(count), int(pos), words, text);  // array form beyond the shapes
    else if (withString)
        rc = strDispatch(before, int(count) - before, hook, int(pos), words, text,
                         std::make_index_sequence<kVariadicMax + 1>{});
    else
        rc = _STraceArgs(hook, int(count), int(pos), words, nullptr);
    printf("rc=%d\n", rc);
    return 0;
}

int runXtrace(int argc, char** argv) {
    UInt32 hook;
    if (argc != 3 || !parseHook(argv[1], &hook)) return rtprobe::usage("trace");
    openForHooks();
    // The text is an argument of a fixed format, so percent signs in it stay plain characters.
    printf("rc=%d\n", _XTrace(hook, "%s", argv[2]));
    return 0;
}

// Shows the mapping address only as 0 or 1, since an address may differ from run to run.
void printTraceState(int rc) {
    printf("rc=%d mode=%d len=%" PRId64 " mapped=%d\n", rc, DTrace.mode, DTrace.sharedLen,
           DTrace.sharedAddr ? 1 : 0);
}

// ctl [--wronly] query|set M|map|unmap|free|ack. --wronly first runs the
// start-up set-up, which opens the device write-only as main does.
int runCtl(int argc, char** argv) {
    int i = 1;
    if (i < argc && strcmp(argv[i], "--wronly") == 0) {
        setupTraceMode();
        i++;
    }
    if (i >= argc) return rtprobe::usage("trace");
    const char* cmd = argv[i++];
    // Each branch below also tests how many words are left, so a known command with a missing or
    // extra word ends in the usage message.
    int rest = argc - i;
    if (strcmp(cmd, "query") == 0 && rest == 0) {
        // Preset to -1, so that a query that stores nothing can be told from mode 0 in the output.
        int mode = -1;
        int rc = trcxQueryKernelTraceMode(&mode);
        printf("rc=%d kmode=%d\n", rc, mode);
    } else if (strcmp(cmd, "set") == 0 && rest == 1) {
        int64_t m;
        if (!rtprobe::parseInt64(argv[i], &m) || m < INT32_MIN || m > INT32_MAX)
            return rtprobe::usage("trace");
        printf("rc=%d\n", trcxSetKernelTraceMode(int(m)));
    } else if (strcmp(cmd, "map") == 0 && rest == 0) {
        printTraceState(MapSharedTraceMemory());
    } else if (strcmp(cmd, "unmap") == 0 && rest == 0) {
        // Each probe is a new process, so it has to map before it can unmap. If mapping fails, its
        // code is the one printed.
        int rc = MapSharedTraceMemory();
        if (rc == 0) rc = UnmapSharedTraceMemory();
        printTraceState(rc);
    } else if (strcmp(cmd, "free") == 0 && rest == 0) {
        printf("rc=%d\n", trcxFreeSharedTraceMemory());
    } else if (strcmp(cmd, "ack") == 0 && rest == 0) {
        printf("rc=%d\n", trcxAckDaemonOverwriteTracing());
    } else {
        return rtprobe::usage("trace");
    }
    return 0;
}

int runSetup(int argc, char** argv) {
    int64_t cls;
    // The class indexes TraceFlagsP below, so it has to be in range before the set-up is called.
    if (argc != 2 || !rtprobe::parseInt64(argv[1], &cls) || cls < 0 || cls > 71)
        return rtprobe::usage("trace");
    // Only a note on stderr; the call is still made and its result printed.
    if (geteuid() != 0) fprintf(stderr, "rtprobe: not the super-user; the set-up does nothing\n");
    int rc = setupKernelTrace(int(cls));
    printf("rc=%d mode=%d level=%d\n", rc, DTrace.mode, TraceFlagsP[cls]);
    return 0;
}

// Passes argv on from the subcommand word, so each handler finds that word in argv[0] and counts
// its arguments from there.
int runTrace(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("trace");
    const char* sub = argv[1];
    if (strcmp(sub, "dtrace") == 0) return runDtrace(argc - 1, argv + 1);
    if (strcmp(sub, "xtrace") == 0) return runXtrace(argc - 1, argv + 1);
    if (strcmp(sub, "strace") == 0) return runStrace(argc - 1, argv + 1);
    if (strcmp(sub, "ctl") == 0) return runCtl(argc - 1, argv + 1);
    if (strcmp(sub, "setup") == 0) return runSetup(argc - 1, argv + 1);
    return rtprobe::usage("trace");
}

// Reads n bytes, at most 8, with the lowest byte first, whatever the byte order of the host: the
// bytes 01 02 give 0x0201, or 513.
UInt64 get(const unsigned char* p, int n) {
    UInt64 v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// One line per record. A record that does not decode ends the dump with a
// message and exit status 1.
int runTraceDump(int argc, char** argv) {
    if (argc != 2) return rtprobe::usage("trace-dump");
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "rtprobe: cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    unsigned char rec[kTraceMaxRecord];
    long offset = 0;
    int status = 0;
    for (;;) {
        // The first four bytes hold the magic and the total length, which tells how much more to
        // read. Reading nothing here ends the dump normally, while one to three bytes count as a
        // bad record.
        size_t got = fread(rec, 1, 4, f);
        if (got == 0) break;
        unsigned magic = unsigned(get(rec, 2));
        unsigned len = unsigned(get(rec + 2, 2));
        // The order of the tests matters: len is held between the header size and the size of rec
        // before len - 4 becomes a read size. A length below 4 would otherwise wrap round to a
        // huge unsigned number.
        if (got < 4 || magic != kTraceMagic || len < kTraceHeaderLen || len > kTraceMaxRecord ||
            fread(rec + 4, 1, len - 4, f) != len - 4) {
            fflush(stdout);  // the decoded records come first
            fprintf(stderr, "rtprobe: bad record at offset %ld\n", offset);
            status = 1;
            break;
        }
        unsigned count = rec[20], kind = rec[21], textLen = unsigned(get(rec + 22, 2));
        bool withString = kind < 20;
        // Same rule as in runStrace: the string stands in front of the number with index kind, or
        // behind the last number when there are not that many.
        unsigned before = withString && kind < count ? kind : count;
        // The length that the header fields imply: the header, 8 bytes for each number, then the
        // text or 8 bytes for a double. Two numbers with a text of 5 bytes need kTraceHeaderLen +
        // 21. Demanding an exact match keeps the reads below inside the record.
        unsigned need = kTraceHeaderLen + 8 * count + (withString || kind == kTraceKindText
                                                           ? textLen
                                                           : kind == kTraceKindDouble ? 8 : 0);
        if (need != len) {
            fflush(stdout);  // the decoded records come first
            fprintf(stderr, "rtprobe: bad record at offset %ld\n", offset);
            status = 1;
            break;
        }
        printf("hook=%u kind=%u count=%u len=%u thread=%u", unsigned(get(rec + 16, 4)), kind, count,
               len, unsigned(get(rec + 4, 4)));
        const unsigned char* p = rec + kTraceHeaderLen;
        const unsigned char* text = nullptr;
        if (count) printf(" args=");
        for (unsigned i = 0; i < count; i++) {
            // The string lies between the numbers, so p has to step over its bytes before the
            // number with this index is read.
            if (i == before && withString) {
                text = p;
                p += textLen;
            }
            printf("%s%" PRIu64, i ? "," : "", get(p, 8));
            p += 8;
        }
        // The loop did not meet the string, so it follows the last number, which is where p now
        // points.
        if (withString && !text) text = p;
        if (kind == kTraceKindText) text = p;
        if (kind == kTraceKindDouble) {
            double d;
            UInt64 bits = get(p, 8);
            // Copies the assembled bits into the double; converting the integer would change the
            // value instead.
            memcpy(&d, &bits, 8);
            printf(" double=%g", d);
        }
        // The text need not end in a null: textLen bounds the read, and strnlen stops at an
        // earlier null. textlen= still shows the stored length.
        if (text) printf(" textlen=%u text=%.*s", textLen, int(strnlen((const char*)text, textLen)), text);
        printf("\n");
        // Start of the next record, kept for the error message.
        offset += len;
    }
    fclose(f);
    return status;
}

// ktrace [--open] TEXT: --open opens the kernel-module device first.
int runKtrace(int argc, char** argv) {
    int i = 1;
    bool open = i < argc && strcmp(argv[i], "--open") == 0;
    if (open) i++;
    if (argc != i + 1) return rtprobe::usage("ktrace");
    // A failed open is only reported; the probe goes on and shows what ktrace does without the
    // device.
    if (open && kxOpenVORQ() < 0) fprintf(stderr, "rtprobe: kxOpenVORQ: %s\n", strerror(errno));
    // Tracks whether the debug text itself went to stdout, in which case rc= is put on a new line.
    // That is taken to be so when no device is open before the call, or when ktrace returns
    // nonzero.
    bool printed = kxDeviceFd() < 0;
    int rc = ktrace("%s", argv[i]);
    if (rc != 0) printed = true;
    fflush(stdout);
    printf("%src=%d\n", printed ? "\n" : "", rc);
    return 0;
}

}  // namespace

RTPROBE_GROUP(trace, "trace",
              "trace dtrace N HOOK ARGS...        binary record of N (0-14) words; rc=. The hook\n"
              "                                    commands write in the kernel mode of the device\n"
              "trace xtrace HOOK TEXT             text record; rc=\n"
              "trace strace HOOK COUNT POS ARGS...  string record: the string (or --null) at POS\n"
              "                                    among the numbers; POS 251: a double last; rc=\n"
              "trace ctl [--wronly] query|set M|map|unmap|free|ack  device controls; --wronly opens\n"
              "                                    the device write-only first, as main does\n"
              "trace setup CLASS                  main's trace set-up; rc= mode= level=",
              runTrace);
RTPROBE_GROUP(tracedump, "trace-dump",
              "trace-dump FILE                    decode a trace record stream, one line per record:\n"
              "                                    hook= kind= count= len= thread= [args=] [double=]\n"
              "                                    [textlen= text=]",
              runTraceDump);
RTPROBE_GROUP(ktraceg, "ktrace",
              "ktrace [--open] TEXT               debug text to the kernel-module device, else\n"
              "                                    printed as dp PID:TEXT; then rc=",
              runKtrace);
