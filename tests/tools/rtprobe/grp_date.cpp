// rtprobe groups of the calendar values: date, time and ts. Operands are
// texts that must name a valid value ("YYYY-MM-DD", "HH:MM:SS[.ffffff]", a
// timestamp as both, blank or 'T' between); only the set subcommands take
// raw numbers, so that clamping shows. A flagged result ends in " error=1"
// (timestamps: " date-error=1" / " time-error=1").
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/fctime.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Plain decimal (leading zeros are not octal here), whole text, int range.
bool parseDecimal(const char* text, int* out) {
    // Null and empty text are refused here, so the sign and digit checks below can read at least
    // one character.
    if (!text || !*text) return false;
    const char* p = text;
    // The sign is stepped over for the checks only. strtol starts again at text and applies the
    // sign itself.
    if (*p == '-' || *p == '+') p++;
    // At least one digit must follow the sign, so "-", "+" and "--5" all fail.
    if (*p < '0' || *p > '9') return false;
    // strtol alone would accept leading blanks and stop quietly at trailing letters. This loop
    // refuses " 5" and "5x" because the text must be digits to its end.
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number fail.
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // Two overflows are caught: errno tells of a value beyond long, and the comparisons of one
    // that fits long but not int, such as 3000000000 where long has 64 bits. *out is written only
    // after both tests.
    if (errno || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Reads 1..maxDigits digits at *p.
bool digits(const char** p, int maxDigits, int* out) {
    // The callers ask for at most 4 digits, so v stays at or below 9999 and cannot overflow.
    int n = 0, v = 0;
    while (**p >= '0' && **p <= '9' && n < maxDigits) v = v * 10 + (*(*p)++ - '0'), n++;
    *out = v;
    // A digit left over at the limit is a failure, not the start of the next field: "12345" read
    // with maxDigits 4 stops at the 5 and returns false. *out has been written even then, so
    // callers must look at the result first.
    return n > 0 && !(**p >= '0' && **p <= '9');
}

// Reads a date at *p and leaves *p behind the day, so that the caller decides what may follow.
// Padding is not required: "2024-1-5" reads the same as "2024-01-05".
bool parseDatePart(const char** p, fcDate* out) {
    int y, m, d;
    // The order of the || chain matters. If a separator test meets the terminating zero, *p moves
    // past it, but the chain ends there with false and nothing more is read. After false, *p must
    // not be used.
    if (!digits(p, 4, &y) || *(*p)++ != '-' || !digits(p, 2, &m) || *(*p)++ != '-' || !digits(p, 2, &d)) return false;
    // Only the shape has been checked so far. The numbers go to fcDate as they are, and the error
    // flag that set leaves behind decides whether they name a real date.
    out->set(y, m, d, 0);
    return !out->hasError();
}

// The time counterpart of parseDatePart: it moves *p behind what it read and leaves the range
// check to fcTime. usec stays 0 when there is no fraction.
bool parseTimePart(const char** p, fcTime* out) {
    int h, m, s, usec = 0;
    if (!digits(p, 2, &h) || *(*p)++ != ':' || !digits(p, 2, &m) || *(*p)++ != ':' || !digits(p, 2, &s)) return false;
    if (**p == '.') {
        (*p)++;
        // The fraction is scaled to microseconds by its digit count: ".5" gives usec 5 with n 1,
        // and five multiplications by 10 make it 500000. A seventh digit is not consumed, so it
        // stays at *p and fails the caller's end-of-text test.
        int n = 0;
        while (**p >= '0' && **p <= '9' && n < 6) usec = usec * 10 + (*(*p)++ - '0'), n++;
        // A point with no digit behind it, as in "12:00:00.", is refused.
        if (n == 0) return false;
        while (n++ < 6) usec *= 10;
    }
    out->set(h, m, s, usec);
    return !out->hasError();
}

// The end test runs only if the date was read, which keeps it off a pointer that a failed parse
// may have moved past the end. Text behind the date, even a blank, makes the result false.
bool parseDate(const char* text, fcDate* out) { return parseDatePart(&text, out) && !*text; }

bool parseTime(const char* text, fcTime* out) { return parseTimePart(&text, out) && !*text; }

// The time is optional: with a date alone, t keeps the value of a default-constructed fcTime. *out
// is set only once the whole text has been accepted, unlike parseDate and parseTime, which may
// change theirs before failing.
bool parseTimestamp(const char* text, fcTimestamp* out) {
    fcDate d;
    fcTime t;
    if (!parseDatePart(&text, &d)) return false;
    // Once a separator is seen a complete time must follow, so a date with one trailing blank
    // fails.
    if (*text == ' ' || *text == 'T') {
        text++;
        if (!parseTimePart(&text, &t)) return false;
    }
    if (*text) return false;
    out->set(d, t);
    return true;
}

// No line end is printed, here or in the two printers below, because several subcommands add
// fields such as wday=, clipped= or days= to the same line.
void printDate(const fcDate& d) {
    printf("%04d-%02d-%02d%s", d.getYear(), d.getMonth(), d.getDay(), d.hasError() ? " error=1" : "");
}

void printTime(const fcTime& t) {
    printf("%02d:%02d:%02d.%06d%s", t.getHour(), t.getMinute(), t.getSecond(), t.getMicrosecond(),
           t.hasError() ? " error=1" : "");
}

void printTimestamp(const fcTimestamp& ts) {
    // Date and time each carry their own error flag, so they are tested and reported separately.
    const fcDate& d = ts.getDate();
    const fcTime& t = ts.getTime();
    printf("%04d-%02d-%02d %02d:%02d:%02d.%06d%s%s", d.getYear(), d.getMonth(), d.getDay(), t.getHour(), t.getMinute(),
           t.getSecond(), t.getMicrosecond(), d.hasError() ? " date-error=1" : "",
           t.hasError() ? " time-error=1" : "");
}

// The debugging text of operator<<.
template <class T>
void printDebug(const T& value) {
    char buf[128];
    fcBufOutStream os(buf, sizeof buf);
    os << value;
    // position is where the stream stopped writing. The terminator goes there because printf needs
    // one.
    buf[os.position] = '\0';
    printf("%s\n", buf);
}

// Selector: any number; the classes map unknown values to the minimum.
bool parseSelector(const char* text, fcDate::Selector* out) {
    int v;
    if (!parseDecimal(text, &v)) return false;
    *out = static_cast<fcDate::Selector>(v);
    return true;
}

// argv[1] is the subcommand and operands start at argv[2], so argc is the operand count plus 2:
// "add-days DATE N" has argc 4. Operands are checked before anything is printed, so a refused
// command leaves no partial result.
int runDate(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("date");
    const char* op = argv[1];
    const char* badDate = "DATE must be a valid date YYYY-MM-DD in 0001-01-01..9999-12-31";
    fcDate a, b;
    int n;
    if (!strcmp(op, "set")) {
        // w stays 0 when W is left out, and wday= is then not printed, so a hint the user never
        // gave does not show up.
        int y, m, d, w = 0;
        if (argc != 5 && argc != 6) return rtprobe::usage("date");
        if (!parseDecimal(argv[2], &y) || !parseDecimal(argv[3], &m) || !parseDecimal(argv[4], &d) ||
            (argc == 6 && !parseDecimal(argv[5], &w)))
            return rtprobe::usageError("date", "Y M D [W] must be numbers");
        fcDate date(y, m, d, w);
        printDate(date);
        if (argc == 6) printf(" wday=%d", date.getWeekdayHint());
        printf("\n");
    } else if (!strcmp(op, "select")) {
        fcDate::Selector s;
        if (argc != 3 || !parseSelector(argv[2], &s)) return rtprobe::usage("date");
        printDate(fcDate(s));
        printf("\n");
    } else if (!strcmp(op, "add-days") || !strcmp(op, "add-months")) {
        if (argc != 4) return rtprobe::usage("date");
        if (!parseDate(argv[2], &a)) return rtprobe::usageError("date", badDate);
        if (!parseDecimal(argv[3], &n)) return rtprobe::usageError("date", "N must be a number");
        // Both names begin with "add-", so the character at index 4, 'd' or 'm', tells them apart.
        if (op[4] == 'd') {
            printDate(a.addDays(n));
        } else {
            int clipped = -1;  // stays -1 when addMonths does not write it
            // clipped is printed in a statement of its own, after addMonths has returned, so the
            // line shows what the call wrote.
            printDate(a.addMonths(n, &clipped));
            printf(" clipped=%d", clipped);
        }
        printf("\n");
    } else if (!strcmp(op, "epoch")) {
        // The first pass only checks and counts. It lets --cache stand anywhere among the dates
        // and finds a bad date before the first day number is printed.
        bool cached = false;
        int dates = 0;
        for (int i = 2; i < argc; i++) {
            if (!strcmp(argv[i], "--cache")) cached = true;
            else if (!parseDate(argv[i], &a)) return rtprobe::usageError("date", badDate);
            else dates++;
        }
        // Tests the dates, not argc, because "epoch --cache" has an argument but nothing to
        // compute.
        if (!dates) return rtprobe::usage("date");
        fcDayOfEpochCache2 cache;
        // The cache pointer is a static member shared by all of fcDate, while the cache is local
        // to this block. The old pointer must be back in place before the block ends, or later
        // date calls would use a dead object. The error returns all come before the switch, so
        // none can skip the restore.
        fcDayOfEpochCache* previous = fcDate::dayOfEpochCacheP;
        if (cached) fcDate::dayOfEpochCacheP = &cache;
        // "--cache" does not parse as a date, so this test skips it. Every other argument passed
        // the first pass.
        for (int i = 2; i < argc; i++)
            if (parseDate(argv[i], &a)) printf("%d\n", ucDate::dayOfEpoch(a));
        fcDate::dayOfEpochCacheP = previous;
    } else if (!strcmp(op, "week")) {
        if (argc < 3) return rtprobe::usage("date");
        // All dates are checked before the first line is printed, so a bad last one does not leave
        // half a listing.
        for (int i = 2; i < argc; i++)
            if (!parseDate(argv[i], &a)) return rtprobe::usageError("date", badDate);
        for (int i = 2; i < argc; i++) {
            // The result can be ignored because the loop above accepted the same text. The call is
            // repeated only to fill a.
            parseDate(argv[i], &a);
            printf("week=%d dayofyear=%d dayofweek=%d quarter=%d daysinyear=%d daysinmonth=%d leap=%d\n",
                   ucDate::weekOfYear(a), ucDate::dayOfYear(a), ucDate::dayOfWeek(a), ucDate::quarterOfYear(a),
                   ucDate::daysInYear(a), a.daysInMonth(), a.isLeapYear());
        }
    } else if (!strcmp(op, "interval")) {
        // With two leading arguments, an even argc means whole pairs: 4 is one pair, 6 is two, 5
        // is refused. The second loop relies on this when it reads argv[i + 1].
        if (argc < 4 || argc % 2) return rtprobe::usage("date");
        for (int i = 2; i < argc; i++)
            if (!parseDate(argv[i], &a)) return rtprobe::usageError("date", badDate);
        for (int i = 2; i < argc; i += 2) {
            parseDate(argv[i], &a);
            parseDate(argv[i + 1], &b);
            // days and hard are the same difference obtained by two methods, printed side by side
            // so that a disagreement is visible.
            printf("days=%d hard=%d months=%d compare=%d\n", a.intervalDays(b), a.intervalDays_the_hard_way(b),
                   a.intervalMonths(b), a.compare(b));
        }
    } else if (!strcmp(op, "debug")) {
        if (argc != 3) return rtprobe::usage("date");
        if (!parseDate(argv[2], &a)) return rtprobe::usageError("date", badDate);
        printDebug(a);
    } else {
        return rtprobe::usage("date");
    }
    return 0;
}

// Laid out like runDate: subcommand in argv[1], exact argument counts, operands checked first. 0
// is returned once a result is printed; otherwise the value of usage or usageError is passed on.
int runTime(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("time");
    const char* op = argv[1];
    const char* badTime = "TIME must be a valid time HH:MM:SS[.ffffff]";
    fcTime a, b;
    if (!strcmp(op, "set")) {
        int h, m, s, u;
        if (argc != 6) return rtprobe::usage("time");
        if (!parseDecimal(argv[2], &h) || !parseDecimal(argv[3], &m) || !parseDecimal(argv[4], &s) ||
            !parseDecimal(argv[5], &u))
            return rtprobe::usageError("time", "H M S USEC must be numbers");
        printTime(fcTime(h, m, s, u));
        printf("\n");
    } else if (!strcmp(op, "select")) {
        // There is no separate selector type for times: fcTime and fcTimestamp are also built from
        // fcDate::Selector.
        fcDate::Selector s;
        if (argc != 3 || !parseSelector(argv[2], &s)) return rtprobe::usage("time");
        printTime(fcTime(s));
        printf("\n");
    } else if (!strcmp(op, "add")) {
        int seconds, usec;
        if (argc != 5) return rtprobe::usage("time");
        if (!parseTime(argv[2], &a)) return rtprobe::usageError("time", badTime);
        if (!parseDecimal(argv[3], &seconds) || !parseDecimal(argv[4], &usec))
            return rtprobe::usageError("time", "SECONDS USEC must be numbers");
        // addSeconds changes a itself and returns only the carried days, so it must run before
        // printTime.
        int days = a.addSeconds(seconds, usec);
        printTime(a);
        printf(" days=%d\n", days);
    } else if (!strcmp(op, "interval")) {
        if (argc != 4) return rtprobe::usage("time");
        if (!parseTime(argv[2], &a) || !parseTime(argv[3], &b)) return rtprobe::usageError("time", badTime);
        int usec;
        // Called ahead of the printf, not inside it: the order in which arguments are evaluated is
        // unspecified, so usec could be read before it was written.
        int seconds = a.intervalSeconds(b, &usec);
        printf("seconds=%d usec=%d whole=%d compare=%d\n", seconds, usec, a.intervalSeconds(b, nullptr),
               a.compare(b));
    } else if (!strcmp(op, "debug")) {
        if (argc != 3) return rtprobe::usage("time");
        if (!parseTime(argv[2], &a)) return rtprobe::usageError("time", badTime);
        printDebug(a);
    } else {
        return rtprobe::usage("time");
    }
    return 0;
}

int runTs(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("ts");
    const char* op = argv[1];
    const char* badTs = "TS must be a valid timestamp YYYY-MM-DD[ HH:MM:SS[.ffffff]]";
    fcTimestamp a, b;
    int n;
    if (!strcmp(op, "set")) {
        // The slots follow the operand order, and the last one, W, stays 0 when only seven numbers
        // are given.
        int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // 9 or 10 arguments mean seven or eight numbers, so the index i - 2 runs to 7 at most and
        // stays inside v.
        if (argc != 9 && argc != 10) return rtprobe::usage("ts");
        for (int i = 2; i < argc; i++)
            if (!parseDecimal(argv[i], &v[i - 2])) return rtprobe::usageError("ts", "Y M D H MI S USEC [W] must be numbers");
        printTimestamp(fcTimestamp(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
        printf("\n");
    } else if (!strcmp(op, "select")) {
        fcDate::Selector s;
        if (argc != 3 || !parseSelector(argv[2], &s)) return rtprobe::usage("ts");
        printTimestamp(fcTimestamp(s));
        printf("\n");
    } else if (!strcmp(op, "seconds")) {
        // Seconds since 1970 outgrow a 32-bit int early in 2038, so SECONDS is parsed as 64 bits
        // while USEC stays an int.
        int64_t seconds;
        int usec = 0;
        if (argc != 3 && argc != 4) return rtprobe::usage("ts");
        if (!rtprobe::parseInt64(argv[2], &seconds) || (argc == 4 && !parseDecimal(argv[3], &usec)))
            return rtprobe::usageError("ts", "SECONDS [USEC] must be numbers");
        fcTimestamp ts(static_cast<long>(seconds), usec);
        printTimestamp(ts);
        printf(" wday=%d\n", ts.getDate().getWeekdayHint());
    } else if (!strcmp(op, "add-seconds")) {
        int seconds, usec;
        if (argc != 5) return rtprobe::usage("ts");
        if (!parseTimestamp(argv[2], &a)) return rtprobe::usageError("ts", badTs);
        if (!parseDecimal(argv[3], &seconds) || !parseDecimal(argv[4], &usec))
            return rtprobe::usageError("ts", "SECONDS USEC must be numbers");
        // The returned timestamp is printed here, whereas runTime prints the operand that
        // fcTime::addSeconds changed.
        printTimestamp(a.addSeconds(seconds, usec));
        printf("\n");
    } else if (!strcmp(op, "add-days") || !strcmp(op, "add-months")) {
        if (argc != 4) return rtprobe::usage("ts");
        if (!parseTimestamp(argv[2], &a)) return rtprobe::usageError("ts", badTs);
        if (!parseDecimal(argv[3], &n)) return rtprobe::usageError("ts", "N must be a number");
        // Same test as in runDate: index 4 is 'd' for add-days and 'm' for add-months.
        if (op[4] == 'd') {
            printTimestamp(a.addDays(n));
        } else {
            int clipped = -1;
            printTimestamp(a.addMonths(n, &clipped));
            printf(" clipped=%d", clipped);
        }
        printf("\n");
    } else if (!strcmp(op, "interval")) {
        if (argc != 4) return rtprobe::usage("ts");
        if (!parseTimestamp(argv[2], &a) || !parseTimestamp(argv[3], &b)) return rtprobe::usageError("ts", badTs);
        int usec;
        // Kept as a separate statement so that usec is written before printf reads it. The result
        // is a long, hence %ld.
        long seconds = a.intervalSeconds(b, &usec);
        printf("seconds=%ld usec=%d days=%d months=%d compare=%d\n", seconds, usec, a.intervalDays(b),
               a.intervalMonths(b), a.compare(b));
    } else if (!strcmp(op, "debug")) {
        if (argc != 3) return rtprobe::usage("ts");
        if (!parseTimestamp(argv[2], &a)) return rtprobe::usageError("ts", badTs);
        printDebug(a);
    } else {
        return rtprobe::usage("ts");
    }
    return 0;
}

}  // namespace

// The quoted name is also the one runDate passes to usage and usageError, so a rename has to
// change all of them. The same holds for the other groups.
RTPROBE_GROUP(date, "date",
              "date set Y M D [W]            clamping constructor: YYYY-MM-DD [error=1] [wday=W]\n"
              "date select SEL               0 minimum, 1 maximum, 2 local today, 3 UTC today\n"
              "date add-days DATE N          the date N days later (N may be negative)\n"
              "date add-months DATE N        the date N months later, clipped=1/0 (-1: not written)\n"
              "date epoch [--cache] DATE...  day number of each date (0001-01-01 is 1), with or without the cache\n"
              "date week DATE...             week= dayofyear= dayofweek= (0 Monday) quarter= daysinyear= daysinmonth= leap=\n"
              "date interval A B [A B]...    days= (A - B) hard= (without cache) months= compare=\n"
              "date debug DATE               the debugging text (unpadded Y-M-D)",
              runDate);

RTPROBE_GROUP(time, "time",
              "time set H M S USEC           clamping constructor: HH:MM:SS.ffffff [error=1]\n"
              "time select SEL               0 minimum, 1 maximum, 2 local now, 3 UTC now\n"
              "time add TIME SECONDS USEC    addSeconds: the new time and days= carried\n"
              "time interval A B             seconds= usec= (A - B with borrow) whole= (without usec) compare=\n"
              "time debug TIME               the debugging text (unpadded H:M:S.U)",
              runTime);

RTPROBE_GROUP(ts, "ts",
              "ts set Y M D H MI S USEC [W]  clamping constructor: DATE TIME [date-error=1] [time-error=1]\n"
              "ts select SEL                 0 minimum, 1 maximum, 2 local now, 3 UTC now\n"
              "ts seconds SECONDS [USEC]     from seconds since 1970 UTC, with wday= (1 Sunday .. 7 Saturday)\n"
              "ts add-seconds TS SECONDS USEC  addSeconds, days carried into the date\n"
              "ts add-days TS N              the date moved by N days\n"
              "ts add-months TS N            the date moved by N months, clipped=1/0 (-1: not written)\n"
              "ts interval A B               seconds= usec= days= months= compare=\n"
              "ts debug TS                   the debugging text",
              runTs);
