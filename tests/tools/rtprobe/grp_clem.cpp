// rtprobe groups of the option checks: clem (numbered messages), int, int64,
// noyes, choice, dupopt, sgname, splitlist, humansize. Messages go to
// stderr as the library prints them; stdout gets the result: the value on
// success, or "rc=N" with exit 1 when the check refused the value.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgmgr/clem.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Turns probe arguments into a call of one option check, or of the numbered message printer, and
// reports the outcome. The handlers test argument count and number syntax before they call the
// library and go to rtprobe::usage on a mismatch; dupopt alone mixes the two, parsing each count
// just before its call. The int and int64 handlers share IntOpts and parseIntOpts, and refused()
// supplies the common failure line and exit code.
bool isFlag(const char* arg, const char* name) { return strcmp(arg, name) == 0; }

int refused(Errno rc) {
    printf("rc=%d\n", rc);
    return 1;
}

// clem SEL ARGS...: arguments are read as the selector's message needs them.
int runClem(int argc, char** argv) {
    int64_t sel = 0;
    if (argc < 2 || !rtprobe::parseInt64(argv[1], &sel)) return rtprobe::usage("clem");
    char** a = argv + 2;
    int n = argc - 2;
    // The count must match exactly, so surplus words are refused as well as missing ones.
    auto need = [&](int count) { return n == count; };
    // Reads a[i] without a bounds check, so it must stand after need() in the same || chain, where
    // a wrong count stops the evaluation first.
    auto num = [&](int i, int64_t* v) { return rtprobe::parseInt64(a[i], v); };
    int64_t v1 = 0, v2 = 0;
    CmdLineErrMsg s = CmdLineErrMsg(sel);
    // The switch tests the full 64-bit sel and not the converted s, so a number too large for the
    // enum cannot land on a case by truncation.
    switch (sel) {
    case 5: case 8: case 9: case 14: case 22: case 27: case 28: case 30: case 31:
        if (!need(0)) return rtprobe::usage("clem");
        printCLEM(0, s);
        break;
    case 0: case 1: case 2: case 3: case 10: case 13: case 15: case 16: case 18: case 25:
    case 26: case 32: case 37:
        if (!need(1)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0]);
        break;
    case 4: case 35: case 36:
        if (!need(2)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], a[1]);
        break;
    // Cases 6 and 29 take the same four words but differ in the type passed on: int here, Int64
    // there. Keep the casts when moving a selector between groups.
    case 6:
        if (!need(4) || !num(2, &v1) || !num(3, &v2)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], a[1], int(v1), int(v2));
        break;
    case 29:
        if (!need(4) || !num(2, &v1) || !num(3, &v2)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], a[1], Int64(v1), Int64(v2));
        break;
    // atof gives 0 for text that is not a number, so unlike the integer cases this one checks only
    // the count.
    case 33:
        if (!need(4)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], a[1], atof(a[2]), atof(a[3]));
        break;
    case 34:
        if (!need(4)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], a[1], a[2], a[3]);
        break;
    // Here the numbers are the second and fourth words, with text in between.
    case 12:
        if (!need(4) || !num(1, &v1) || !num(3, &v2)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], int(v1), a[2], int(v2));
        break;
    case 7: case 17: {
        // The header's text, then up to 10 choices; argv ends with a null.
        if (n < 1 || n > 11) return rtprobe::usage("clem");
        // At most 11 of the 12 slots are filled, so c[11] stays null and the list always ends.
        // With n = 3, c[0] to c[2] are set and c[3] is the first null.
        const char* c[12] = {};
        for (int i = 0; i < n; i++) c[i] = a[i];
        printCLEM(0, s, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10],
                  c[11]);
        break;
    }
    // The cast gives the null argument the type StripeGroup pointer, which a bare nullptr does not
    // have.
    case 20: case 21: case 24:
        if (!need(1) || !num(0, &v1)) return rtprobe::usage("clem");
        printCLEM(0, s, Errno(v1), (StripeGroup*)nullptr);
        break;
    case 23:
        if (!need(2) || !num(1, &v1)) return rtprobe::usage("clem");
        printCLEM(0, s, a[0], Errno(v1), (StripeGroup*)nullptr);
        break;
    default:
        // Not a message: the library stops through its assertion.
        printCLEM(0, s);
        break;
    }
    printf("rc=0\n");
    return 0;
}

// Common tail of int/int64: [--units|--suffix K] [--range LO HI] [--quiet].
struct IntOpts {
    // Set only by the 32-bit form; the 64-bit form uses suffix instead.
    bool units = false;
    int suffix = SUFFIX_NONE;
    // The bounds below carry a meaning only when this is true; otherwise they are passed on as 0.
    bool range = false;
    int64_t low = 0, high = 0;
    bool quiet = false;
};

// Starts at index 3, after the group name, the option and the value. The wide flag picks which of
// --units and --suffix is known; the other one makes the parse fail, so "int X 5 --suffix bin"
// ends in usage. A repeated flag overwrites the earlier setting.
bool parseIntOpts(int argc, char** argv, bool wide, IntOpts* o) {
    for (int i = 3; i < argc; i++) {
        if (!wide && isFlag(argv[i], "--units")) {
            o->units = true;
        } else if (wide && isFlag(argv[i], "--suffix") && i + 1 < argc) {
            // Besides the three names, a plain number is accepted and passed through unchecked,
            // which lets a caller try handling values that have no name here.
            const char* k = argv[++i];
            int64_t v = 0;
            if (isFlag(k, "none"))
                o->suffix = SUFFIX_NONE;
            else if (isFlag(k, "bin"))
                o->suffix = SUFFIX_BINARY;
            else if (isFlag(k, "dec"))
                o->suffix = SUFFIX_DECIMAL;
            else if (rtprobe::parseInt64(k, &v))
                o->suffix = int(v);
            else
                return false;
        } else if (isFlag(argv[i], "--range") && i + 2 < argc) {
            if (!rtprobe::parseInt64(argv[i + 1], &o->low) ||
                !rtprobe::parseInt64(argv[i + 2], &o->high))
                return false;
            o->range = true;
            // Skips both bounds: with --range at index 3, i becomes 5 and the loop's own step
            // moves it to 6.
            i += 2;
        } else if (isFlag(argv[i], "--quiet")) {
            o->quiet = true;
        } else {
            return false;
        }
    }
    return true;
}

int runInt(int argc, char** argv) {
    IntOpts o;
    if (argc < 3 || !parseIntOpts(argc, argv, false, &o)) return rtprobe::usage("int");
    int out = 0;
    Errno rc = validate_and_cvt_int(0, argv[1], argv[2], &out, o.units, o.range, int(o.low),
                                    int(o.high), !o.quiet);
    if (rc) return refused(rc);
    printf("%d\n", out);
    return 0;
}

int runInt64(int argc, char** argv) {
    IntOpts o;
    if (argc < 3 || !parseIntOpts(argc, argv, true, &o)) return rtprobe::usage("int64");
    Int64 out = 0;
    Errno rc = validate_and_cvt_int64(0, argv[1], argv[2], &out, SuffixHandling_t(o.suffix),
                                      o.range, o.low, o.high, !o.quiet);
    if (rc) return refused(rc);
    printf("%lld\n", (long long)out);
    return 0;
}

int runNoyes(int argc, char** argv) {
    bool quiet = argc == 4 && isFlag(argv[3], "--quiet");
    if (argc != 3 && !quiet) return rtprobe::usage("noyes");
    // The usage text lists 0, 1 and 2 as results, so a printed -7 means the check reported success
    // without setting out.
    int out = -7;
    Errno rc = validate_and_cvt_no_yes(0, argv[1], argv[2], &out, !quiet);
    if (rc) return refused(rc);
    printf("%d\n", out);
    return 0;
}

int runChoice(int argc, char** argv) {
    // 14 words leave 11 choices after the first three, which keeps c[11] null as the end of the
    // list.
    if (argc < 3 || argc > 14) return rtprobe::usage("choice");
    const char* c[12] = {};
    for (int i = 3; i < argc; i++) c[i - 3] = argv[i];
    int out = -7;
    // A null pointer cannot be typed on a command line, so an empty first word stands for it.
    const char* option = argv[1][0] ? argv[1] : nullptr;
    Errno rc = validate_and_cvt_str_choice(0, option, argv[2], &out, c[0], c[1], c[2], c[3],
                                           c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    if (rc) {
        // Does not go through refused(), because out is printed on failure too and shows whether
        // the check changed it from -7.
        printf("rc=%d out=%d\n", rc, out);
        return 1;
    }
    printf("%d\n", out);
    return 0;
}

// Callback handed to dup_opt_chk. It prints what it was given and returns instead of exiting, so
// the loop in runDupopt can go on after it.
void probeUsage(int caller, char* arg) { printf("usage caller=%d arg=%s\n", caller, arg); }

// dupopt OPTION COUNT...: one dup_opt_chk per count, sharing one seen flag.
int runDupopt(int argc, char** argv) {
    if (argc < 3) return rtprobe::usage("dupopt");
    int seen = 0;
    // A writable array, since the parameter is a plain char pointer and a string literal is const.
    char usageArg[] = "probe";
    for (int i = 2; i < argc; i++) {
        int64_t count = 0;
        // Counts are parsed one at a time, so a bad one after good ones reaches usage with the
        // earlier result lines already printed.
        if (!rtprobe::parseInt64(argv[i], &count)) return rtprobe::usage("dupopt");
        Errno rc = dup_opt_chk(7, &seen, argv[1], probeUsage, usageArg, int(count));
        printf("rc=%d seen=%d\n", rc, seen);
    }
    return 0;
}

int runSgname(int argc, char** argv) {
    bool relaxed = argc == 3 && isFlag(argv[2], "--relaxed");
    if (argc != 2 && !relaxed) return rtprobe::usage("sgname");
    printf("%s\n", isValidStripeGroupName(argv[1], relaxed) ? "valid" : "invalid");
    return 0;
}

int runSplitlist(int argc, char** argv) {
    // The length test makes argv[2][0] the whole separator; an empty or longer one is refused.
    if (argc != 3 || strlen(argv[2]) != 1) return rtprobe::usage("splitlist");
    StringList* list = nullptr;
    Errno rc = ParseStringToList(argv[1], argv[2][0], &list);
    if (rc) return refused(rc);
    int count = 0;
    for (StringList* e = list; e; e = e->next, count++) printf("field=%s\n", e->text);
    printf("count=%d\n", count);
    // The printed text belongs to the list elements, so the list is freed only after the loop. An
    // empty list skips the loop and prints count=0.
    StringList::freeList(list);
    return 0;
}

int runHumansize(int argc, char** argv) {
    int64_t value = 0, base = 0;
    if (argc != 3 || !rtprobe::parseInt64(argv[1], &value) ||
        !rtprobe::parseInt64(argv[2], &base))
        return rtprobe::usage("humansize");
    char* text = nullptr;
    Errno rc = cvtInt64ToStr(value, int(base), &text);
    if (rc) return refused(rc);
    printf("%s\n", text);
    // On success the caller owns the text and must release it with delete[]. The failure path
    // returns earlier and frees nothing.
    delete[] text;
    return 0;
}

}  // namespace

RTPROBE_GROUP(clem, "clem",
              "clem SEL ARGS...      print numbered message SEL (args as its text needs)",
              runClem);
// The identifier differs from the typed name because int is a C++ keyword; users type the quoted
// one.
RTPROBE_GROUP(cvtint, "int",
              "int OPTION VALUE [--units] [--range LO HI] [--quiet]\n"
              "                      check a 32-bit value: the value, or rc=N and exit 1",
              runInt);
RTPROBE_GROUP(cvtint64, "int64",
              "int64 OPTION VALUE [--suffix none|bin|dec|N] [--range LO HI] [--quiet]\n"
              "                      check a 64-bit value: the value, or rc=N and exit 1",
              runInt64);
RTPROBE_GROUP(noyes, "noyes", "noyes OPTION VALUE [--quiet]   0 no, 1 yes, 2 unmatched; or rc=N",
              runNoyes);
RTPROBE_GROUP(choice, "choice",
              "choice OPTION VALUE CHOICE...   index of the choice, or rc=N out=-1\n"
              "                      (an empty OPTION checks a keyword)",
              runChoice);
RTPROBE_GROUP(dupopt, "dupopt", "dupopt OPTION COUNT...   dup_opt_chk per count: rc=N seen=F",
              runDupopt);
RTPROBE_GROUP(sgname, "sgname", "sgname NAME [--relaxed]   valid or invalid", runSgname);
RTPROBE_GROUP(splitlist, "splitlist",
              "splitlist TEXT SEP    field=F per field and count=N, or rc=N", runSplitlist);
RTPROBE_GROUP(humansize, "humansize", "humansize VALUE BASE  short size text", runHumansize);
