// rtprobe group hires: HiResTime values, arithmetic and text forms (local
// time as TZ says), Windows time, kkfloat and the leading-zero counters.
// Times print as "sec=S nsec=N"; texts print as they are.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classes/basic/hires.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

bool parseU32(const char* text, UInt32* out) {
    uint64_t v = 0;
    // Parsing in 64 bits lets a value such as 4294967296 be refused instead of wrapping to 0. On
    // failure the output is left alone.
    if (!rtprobe::parseUInt64(text, &v) || v > 0xFFFFFFFFull) return false;
    *out = UInt32(v);
    return true;
}

bool parseDouble(const char* text, double* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    *out = strtod(text, &end);
    // Both tests are needed: the first refuses trailing text as in "1.5x", the second refuses text
    // in which strtod found no number at all.
    return *end == '\0' && end != text;
}

// Parses argv[i], argv[i+1] as a time.
bool parseTime(char** argv, int i, HiResTime* t) {
    // Both parts are parsed into locals first, so the caller's time changes only when the two are
    // valid.
    UInt32 s = 0, n = 0;
    if (!parseU32(argv[i], &s) || !parseU32(argv[i + 1], &n)) return false;
    *t = HiResTime(s, n);
    return true;
}

void printTime(const HiResTime& t) { printf("sec=%u nsec=%u\n", t.seconds, t.nanoseconds); }

void printKk(const kkfloat& k) {
    // Besides the stored words, the value is converted to long long, so one line shows both the
    // representation and its integer reading.
    printf("mantissa=0x%08X exponent=%d flags=0x%02X ll=%lld\n", k.mantissa, int(k.exponent),
           unsigned(k.flags), (long long)k);
}

// The result must not be negative, because runHires takes a negative value to mean that the
// subcommand was not recognised and goes on to the next handler.
int bad() { return rtprobe::usageError("hires", "bad arguments (numbers expected)"); }

// Returns -1 when no pair of name and argument count matches, which lets runHires try the next
// handler. A known name with the wrong number of arguments therefore also ends in the usage
// message.
int runTimes(const char* sub, int argc, char** argv) {
    HiResTime a, b;
    if (strcmp(sub, "make") == 0 && argc == 4) {
        if (!parseTime(argv, 2, &a)) return bad();
        printTime(a);
    } else if ((strcmp(sub, "add") == 0 || strcmp(sub, "sub") == 0) && argc == 6) {
        if (!parseTime(argv, 2, &a) || !parseTime(argv, 4, &b)) return bad();
        // The branch condition has already limited sub to "add" or "sub", so the first letter is
        // enough to choose the operator.
        printTime(sub[0] == 'a' ? a + b : a - b);
    } else if ((strcmp(sub, "addns") == 0 || strcmp(sub, "subns") == 0) && argc == 5) {
        UInt32 n = 0;
        if (!parseTime(argv, 2, &a) || !parseU32(argv[4], &n)) return bad();
        // The unsigned operand selects the operators that take a count of nanoseconds, not the
        // ones that take a second HiResTime.
        printTime(sub[0] == 'a' ? a + unsigned(n) : a - unsigned(n));
    } else if (strcmp(sub, "wintime-set") == 0 && argc == 3) {
        int64_t t = 0;
        if (!rtprobe::parseInt64(argv[2], &t)) return bad();
        a.setWindowsTime(t);
        printTime(a);
    } else if (strcmp(sub, "wintime-get") == 0 && argc == 4) {
        if (!parseTime(argv, 2, &a)) return bad();
        printf("%lld\n", a.getWindowsTime());
    } else {
        return -1;
    }
    return 0;
}

// Follows the same -1 convention as runTimes. The local buf is shared by the branches that format
// into a plain character array.
int runTexts(const char* sub, int argc, char** argv) {
    HiResTime t;
    char buf[64];
    if (strcmp(sub, "string") == 0 && (argc == 4 || argc == 5)) {
        // Any fifth argument other than "--tenk" leaves this false and is refused on the next
        // line, not ignored.
        bool tenk = argc == 5 && strcmp(argv[4], "--tenk") == 0;
        if (!parseTime(argv, 2, &t) || (argc == 5 && !tenk)) return bad();
        printf("%s\n", t.asString(buf, sizeof buf, tenk));
    } else if (strcmp(sub, "stamp") == 0 && argc == 4) {
        if (!parseTime(argv, 2, &t)) return bad();
        HiResTimeString s;
        printf("%s\n", t.asTimestampMS(&s)->text);
    } else if (strcmp(sub, "now") == 0 && argc == 2) {
        t.nowTOD();
        HiResTimeString s;
        printf("%s\n", t.asTimestampMS(&s)->text);
    } else if (strcmp(sub, "seconds") == 0 && argc == 4) {
        int64_t secs = 0, flags = 0;
        if (!rtprobe::parseInt64(argv[2], &secs) || !rtprobe::parseInt64(argv[3], &flags))
            return bad();
        // The long and int casts pick the overload for plain seconds with flags. The event branch
        // below calls the one that takes a HiResTime and two replacement texts.
        printf("%s\n", sPrintHiResTime(buf, long(secs), int(flags)));
    } else if (strcmp(sub, "event") == 0 && argc == 4) {
        if (!parseTime(argv, 2, &t)) return bad();
        printf("%s\n", sPrintHiResTime(buf, t, "(zero-time)", "(never)"));
    } else if (strcmp(sub, "byhand") == 0 && (argc == 3 || argc == 4)) {
        int64_t secs = 0;
        UInt32 ms = 0;
        if (!rtprobe::parseInt64(argv[2], &secs) || (argc == 4 && !parseU32(argv[3], &ms)))
            return bad();
        tm local;
        // localtime_r may fail for a year it cannot represent, and the cleared structure then
        // still has defined contents.
        memset(&local, 0, sizeof local);
        time_t tt = time_t(secs);
        // The broken-down time is made from the same seconds that are passed on, so the two
        // arguments of the stamp functions agree. The TZ setting decides the zone.
        localtime_r(&tt, &local);
        // The presence of the fourth argument, not its value, selects the millisecond form, so an
        // explicit 0 still uses it.
        if (argc == 4)
            printf("%s\n", byHandTimestampMS(buf, 29, long(secs), ms, &local));
        else
            printf("%s\n", byHandTimestamp(buf, 29, long(secs), &local));
    } else if (strcmp(sub, "good") == 0 && argc == 3) {
        printf("%d\n", timeStampIsGood(argv[2]));
    } else {
        return -1;
    }
    return 0;
}

// The last handler in the chain. For kkfloat, three arguments convert one number, and five place
// the operator in argv[3] between the two numbers.
int runNumbers(const char* sub, int argc, char** argv) {
    if (strcmp(sub, "kkfloat") == 0 && (argc == 3 || argc == 5)) {
        double x = 0, y = 0;
        if (!parseDouble(argv[2], &x) || (argc == 5 && !parseDouble(argv[4], &y))) return bad();
        kkfloat a;
        a = x;
        if (argc == 3) {
            printKk(a);
            return 0;
        }
        kkfloat b;
        b = y;
        if (strcmp(argv[3], "add") == 0) {
            // add and div leave their result in a, which the shared printKk below prints. le
            // yields a truth value, so it prints 1 or 0 and returns early.
            a += b;
        } else if (strcmp(argv[3], "div") == 0) {
            a /= b;
        } else if (strcmp(argv[3], "le") == 0) {
            printf("%d\n", (a <= b) ? 1 : 0);
            return 0;
        } else {
            return rtprobe::usageError("hires", "kkfloat operation is add, div or le");
        }
        printKk(a);
    } else if (strcmp(sub, "cntlz32") == 0 && argc == 3) {
        uint64_t v = 0;
        if (!rtprobe::parseUInt64(argv[2], &v) || v > 0xFFFFFFFFull) return bad();
        // The value goes through UInt32 to int so that its 32 bits are kept: 4294967295 arrives as
        // -1, with all bits set and no leading zeros.
        printf("%d %d\n", CNTLZ32(int(UInt32(v))), CNTLZ32C(int(UInt32(v))));
    } else if (strcmp(sub, "cntlz64") == 0 && argc == 3) {
        uint64_t v = 0;
        if (!rtprobe::parseUInt64(argv[2], &v)) return bad();
        printf("%d %d\n", CNTLZ64((unsigned long)v), CNTLZ64C((unsigned long)v));
    } else {
        return -1;
    }
    return 0;
}

// Unlike groups that shift argv, this one keeps the group name at argv[0] and the subcommand at
// argv[1], so operands start at argv[2]. The first handler that returns 0 or more ends the search.
int runHires(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("hires");
    const char* sub = argv[1];
    int rc = runTimes(sub, argc, argv);
    if (rc < 0) rc = runTexts(sub, argc, argv);
    if (rc < 0) rc = runNumbers(sub, argc, argv);
    if (rc < 0) return rtprobe::usage("hires");
    return rc;
}

}  // namespace

RTPROBE_GROUP(hires, "hires",
              "hires make SEC NSEC            a time built with the nanosecond carry\n"
              "hires add|sub S1 N1 S2 N2      sum or difference of two times\n"
              "hires addns|subns SEC NSEC N   add or subtract N nanoseconds (asserts)\n"
              "hires string SEC NSEC [--tenk] asString\n"
              "hires stamp SEC NSEC           local ISO stamp with milliseconds\n"
              "hires now                      stamp of the current time\n"
              "hires seconds SEC FLAGS        sPrintHiResTime form (1 zone, 2 dots, 4 time)\n"
              "hires event SEC NSEC           (zero-time), (never) or the zone form\n"
              "hires byhand SEC [MS]          hand-made stamp\n"
              "hires good TEXT                1 when TEXT is a sound zone stamp\n"
              "hires wintime-set T            time of a Windows time\n"
              "hires wintime-get SEC NSEC     Windows time of a time\n"
              "hires kkfloat X [add|div|le Y] kkfloat words of X (or of X op Y)\n"
              "hires cntlz32|cntlz64 X        leading zeros (direct and by table)",
              runHires);
