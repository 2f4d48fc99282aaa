// runprobe util NAME ARGS...: one run utility, its result and return code.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "classes/basic/runctx.h"
#include "classes/basic/systemsafe.h"
#include "pc/pcrulesexp.h"
#include "tests/tools/runprobe/probe.h"
#include "tests/tools/runprobe/runcodes_print.h"
#include "util/run/runutil.h"
#include "util/stringvctrseq.h"

namespace {
// Picks one utility by the name in argv[1], checks its argument count, calls it and prints the
// result. The branches work on a and n, the arguments after the name and their number. A branch
// that ran falls through to a common end that flushes and prints the run codes; a usage error
// returns early through bad and prints none of them.
const char kUsage[] =
    "util fabricate DIR PREFIX NUMBER SUFFIX   out=TEXT (DIR \"\" for none)\n"
    "util pilname BASE A B CID [NAME]          out=TEXT (B and CID: -1 absent, -2 any)\n"
    "util slashdot PATH                        out=TEXT\n"
    "util sq TEXT                              out=TEXT (single-quoted shell word)\n"
    "util merge SORTCMD FILES TMPDIR OPTS ERRFILE OUTFILE M U   out=LINE (\"-\": absent; M, U 0 or 1)\n"
    "util sortfile FILE SORTCMD OPTS TMPDIR    rc=N (sorts FILE in place)\n"
    "util mvfile FROM TO [CMD]                 rc=N\n"
    "util system [--nowait] [--err FILE] PROG [ARG...]   status=N exited=E (empty environment)\n"
    "util commas TEXT                          n=K, then one line [PIECE] per piece\n"
    "util split SEP TEXT                       n=K, then one line [PIECE] per piece\n"
    "util expdir PATH                          expanded=0|1 n=K, then the names\n"
    "util delete PATTERN                       rc=N\n"
    "util date TEXT                            rc=N when=SECONDS\n"
    "util stamp MSG                            time-stamp lines on stderr: no stamp, started, since\n"
    "  every command then prints: fatal=F warn=W warn2=W2 [impactC=N...]";

// A shell cannot pass a null pointer, so "-" stands for it. An empty argument stays an empty
// string, which is a different case for the utility called.
const char* arg(const char* a) { return strcmp(a, "-") == 0 ? nullptr : a; }

// Parses in 64 bits so that the whole unsigned range fits, then wraps the two negative values: -1
// becomes 4294967295 and -2 becomes 4294967294, while -3 is refused. On failure *out is left
// alone.
bool parseUnsigned32(const char* text, unsigned* out) {
    int64_t v;
    if (!runprobe::parseInt64(text, &v) || v < -2 || v > 0xffffffffLL) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

int bad(const char* why) { return runprobe::usageError("util", why); }

// The brackets make empty pieces and outer blanks visible. With n of 0 the array is not touched,
// so the pointer may then be null.
void printPieces(int n, const char* const* pieces) {
    printf("n=%d\n", n);
    for (int i = 0; i < n; i++) printf("[%s]\n", pieces[i]);
}

int run(int argc, char** argv) {
    if (argc < 2) return bad("a utility name is needed");
    const char* name = argv[1];
    // For "util sq x" argc is 3, so n is 1 and a[0] is "x".
    int n = argc - 2;
    char** a = argv + 2;
    if (strcmp(name, "fabricate") == 0) {
        int num;
        // The count is tested first, so a[2] is read only when it exists.
        if (n != 4 || !runprobe::parseInt32(a[2], &num)) return bad("fabricate DIR PREFIX NUMBER SUFFIX");
        fcString s(a[0]);
        printf("out=%s\n", fabricate_filename(s, a[1], num, a[3]).c_str());
    } else if (strcmp(name, "pilname") == 0) {
        unsigned x, y, z;
        if ((n != 4 && n != 5) || !parseUnsigned32(a[1], &x) || !parseUnsigned32(a[2], &y) ||
            !parseUnsigned32(a[3], &z))
            return bad("pilname BASE A B CID [NAME]");
        fcString s;
        // The optional NAME is passed as null when only four arguments were given.
        printf("out=%s\n", fab_pilname(s, a[0], x, y, z, n == 5 ? a[4] : nullptr).c_str());
    } else if (strcmp(name, "slashdot") == 0) {
        if (n != 1) return bad("slashdot PATH");
        fcString s(a[0]);
        printf("out=%s\n", append_slash_or_dot(s).c_str());
    } else if (strcmp(name, "sq") == 0) {
        if (n != 1) return bad("sq TEXT");
        fcString s;
        pcRulesExp::appendShellQuoted(s, a[0]);
        printf("out=%s\n", s.c_str());
    } else if (strcmp(name, "merge") == 0) {
        if (n != 8) return bad("merge SORTCMD FILES TMPDIR OPTS ERRFILE OUTFILE M U");
        fcString s;
        // Only the exact text "1" turns M or U on; any other word counts as 0.
        merge_files_str(s, a[0], arg(a[1]), arg(a[2]), arg(a[3]), arg(a[4]), arg(a[5]), strcmp(a[6], "1") == 0,
                        strcmp(a[7], "1") == 0);
        printf("out=%s\n", s.c_str());
    } else if (strcmp(name, "sortfile") == 0) {
        if (n != 4) return bad("sortfile FILE SORTCMD OPTS TMPDIR");
        // FILE and SORTCMD are passed as typed, so "-" means absent only for the last two.
        printf("rc=%d\n", sort_file(a[0], a[1], arg(a[2]), arg(a[3])));
    } else if (strcmp(name, "mvfile") == 0) {
        if (n != 2 && n != 3) return bad("mvfile FROM TO [CMD]");
        printf("rc=%d\n", mv_file(a[0], a[1], n == 3 ? a[2] : nullptr));
    } else if (strcmp(name, "system") == 0) {
        bool wait = true;
        const char* err = nullptr;
        // Options end at the first word that does not start with "--". a and n must move together,
        // so that afterwards a[0] is the program and n counts it and its arguments.
        while (n > 0 && a[0][0] == '-' && a[0][1] == '-') {
            if (strcmp(a[0], "--nowait") == 0) {
                wait = false;
                a++, n--;
            } else if (strcmp(a[0], "--err") == 0 && n >= 2) {
                err = a[1];
                a += 2, n -= 2;
            } else {
                return bad("system [--nowait] [--err FILE] PROG [ARG...]");
            }
        }
        if (n < 1) return bad("system: a program is needed");
        // Only the terminating null, so the program inherits no variables. Its argument list needs
        // no copy, as argv already ends with a null.
        char* const env[] = {nullptr};
        int st = system_safe(a, env, err, wait);
        // exited is filled in only for a positive status of a normal exit. On Linux an exit code
        // of 3 gives status=768 exited=3; a status of 0 prints exited=-1.
        printf("status=%d exited=%d\n", st, st > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    } else if (strcmp(name, "commas") == 0) {
        if (n != 1) return bad("commas TEXT");
        // The pieces end with a null pointer and come without a count, so they are counted first.
        char** v = vectorize_commas(a[0]);
        int k = 0;
        while (v[k]) k++;
        printPieces(k, v);
    } else if (strcmp(name, "split") == 0) {
        // The separator must be exactly one character, because only a[0][0] is passed on.
        if (n != 2 || strlen(a[0]) != 1) return bad("split SEP TEXT");
        std::vector<fcString> v;
        int k = split(v, a[0][0], fcString(a[1]));
        // Holds pointers into the strings of v, so v must stay alive and unchanged until the
        // pieces are printed.
        std::vector<const char*> p;
        for (auto& f : v) p.push_back(f.c_str());
        printPieces(k, p.data());
    } else if (strcmp(name, "expdir") == 0) {
        if (n != 1) return bad("expdir PATH");
        StringVctrSeq seq;
        int expanded = condDirExp(a[0], seq);
        // No newline here: printPieces completes the line with n=K.
        printf("expanded=%d ", expanded);
        std::vector<const char*> p;
        for (int i = 0; i < seq.count(); i++) p.push_back(seq[i]);
        printPieces(seq.count(), p.data());
    } else if (strcmp(name, "delete") == 0) {
        if (n != 1) return bad("delete PATTERN");
        printf("rc=%d\n", delete_files(a[0]));
    } else if (strcmp(name, "date") == 0) {
        if (n != 1) return bad("date TEXT");
        // Preset so that the line below prints a defined value even if the parse fails without
        // storing one.
        long when = 0;
        int rc = parse_date_time_text(a[0], when);
        printf("rc=%d when=%ld\n", rc, when);
    } else if (strcmp(name, "stamp") == 0) {
        if (n != 1) return bad("stamp MSG");
        // Has no value until the second call below receives it with a null message; the third call
        // then uses it. The order of the three calls therefore matters.
        time_stamp_t st;
        time_stamp_msg(a[0], nullptr, "~");
        time_stamp_msg(nullptr, &st, "~");
        time_stamp_msg(a[0], &st, "~");
        fflush(sidbug);
    } else {
        return bad("unknown utility");
    }
    // Both streams are emptied before the run codes are printed, so the codes follow the utility's
    // own output.
    fflush(stdout);
    fflush(stderr);
    runprobe::printRunCodes();
    return 0;
}
}  // namespace

RUNPROBE_CMD(util, "util", kUsage, run);
