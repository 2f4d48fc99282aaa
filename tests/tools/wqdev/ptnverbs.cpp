// wqdev verbs over partition statistics:
//   ptn new NAME [--sample N] [--tag T]   the statistics of a new single-file
//                                         partition (NAME.stat via NAME.stat.tc<T>)
//   ptn dump [--sample N] STATFILE...     the dump of the files' combined partition
//   ptn copy [--sample N] STATFILE OUT    reads STATFILE and writes its text to OUT
// The sample size defaults to split_SAMPL; T to the process id.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "util/cand/pdrpartition.h"
#include "util/run/runsettings.h"
#include "util/workfile.h"

namespace {

// Exits with status 2, distinct from the 0 or 1 that ptnFinish gives. Being noreturn, it lets a
// checking function go straight on after a failed test, and wqdevPtnVerb end without a return
// value.
[[noreturn]] void ptnUsage(const char* why) {
    fprintf(stderr, "wqdev: usage: %s\n", why);
    exit(2);
}

// Accepts t only when all of it is a decimal number within lo..hi, both ends included; "12x", an
// empty string or a null pointer ends the run with what as the usage text.
long ptnNum(const char* t, const char* what, long lo, long hi) {
    if (!t || !*t) ptnUsage(what);
    // strtol reports overflow through errno but does not reset it on success, so a stale value
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    long v = strtol(t, &end, 10);
    if (errno || !end || *end || v < lo || v > hi) ptnUsage(what);
    return v;
}

// Prints the exact code on stdout and folds any nonzero value into exit status 1, so the rc= line
// is the only place the real code appears.
int ptnFinish(int rc) {
    printf("rc=%d\n", rc);
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}

struct PtnArgs {
    unsigned sample;
    long tag;
    std::vector<const char*> pos;
};

// Options and positional arguments may come in any order. An option that is last and lacks its
// value, or --tag where tagAllowed is false, falls through to the "--" test and is refused as
// unknown.
PtnArgs ptnArgs(int argc, char** argv, int i, bool tagAllowed) {
    // A negative split_SAMPL is clamped first, because casting -1 to unsigned would give
    // 4294967295.
    PtnArgs a{static_cast<unsigned>(split_SAMPL < 0 ? 0 : split_SAMPL), static_cast<long>(getpid()), {}};
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--sample") == 0 && i + 1 < argc) {
            a.sample = static_cast<unsigned>(ptnNum(argv[++i], "--sample N", 0, 1000000));
        } else if (tagAllowed && strcmp(argv[i], "--tag") == 0 && i + 1 < argc) {
            a.tag = ptnNum(argv[++i], "--tag T", 0, 0xffffffffL);
        } else if (strncmp(argv[i], "--", 2) == 0) {
            ptnUsage("unknown option");
        } else {
            a.pos.push_back(argv[i]);
        }
    }
    return a;
}

}  // namespace

int wqdevPtnVerb(const std::string& verb, int argc, char** argv, int i) {
    if (verb == "new") {
        PtnArgs a = ptnArgs(argc, argv, i, true);
        if (a.pos.size() != 1) ptnUsage("ptn new NAME [--sample N] [--tag T]");
        PdrPartition p(nullptr, "//wqdev", a.sample, false, a.pos[0]);
        return ptnFinish(p.write(nullptr, static_cast<unsigned>(a.tag), false));
    }
    if (verb == "dump") {
        PtnArgs a = ptnArgs(argc, argv, i, false);
        if (a.pos.empty()) ptnUsage("ptn dump [--sample N] STATFILE...");
        // With one file this object reads the statistics itself; with several it starts as the
        // accumulator that the loop combines each file into.
        PdrPartition all(nullptr, "//wqdev", a.sample, false, a.pos.size() == 1 ? nullptr : "//combined");
        int rc = 0;
        // Stops at the first failing file; the dump is then skipped and only the rc line is
        // printed.
        for (size_t k = 0; k < a.pos.size() && rc == 0; k++) {
            if (a.pos.size() == 1) {
                rc = all.read(a.pos[k], false);
            } else {
                // Each file gets its own object built from all, and is combined only after a
                // successful read, so a failed read never reaches the total.
                PdrPartition one(all, false, "//one");
                rc = one.read(a.pos[k], false);
                if (rc == 0) all.combine(one);
            }
        }
        if (rc == 0) all.dump(stdout);
        return ptnFinish(rc);
    }
    if (verb == "copy") {
        PtnArgs a = ptnArgs(argc, argv, i, false);
        if (a.pos.size() != 2) ptnUsage("ptn copy [--sample N] STATFILE OUT");
        PdrPartition p(nullptr, "//wqdev", a.sample, false, "//copy");
        int rc = p.read(a.pos[0], false);
        if (rc == 0) {
            // OUT is opened only once STATFILE has been read successfully, so a failed read leaves
            // OUT alone.
            WorkFile out(a.pos[1], "w", false, false);
            rc = out.errors();
            if (rc == 0) rc = p.write(out);
            // Closing happens even after a failed open or write, but its code counts only when
            // nothing failed earlier, so the first error is the one reported.
            int c = out.close();
            if (rc == 0) rc = c;
        }
        return ptnFinish(rc);
    }
    ptnUsage("unknown ptn verb");
}
