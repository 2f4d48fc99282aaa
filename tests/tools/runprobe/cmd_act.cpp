// runprobe act: one file action of the execution phase on one file, with a
// given candidate flags word; prints the result and what the run's codes and
// impact classes recorded.
#include <cstdio>
#include <cstring>

#include "classes/basic/runcodes.h"
#include "tests/tools/runprobe/probe.h"
#include "util/run/exec/execactions.h"
#include "util/run/exec/safepath.h"
#include "util/run/retest.h"
#include "util/run/runsettings.h"

namespace {

const char kUsage[] =
    "act [OPTION...] migrate PATH POOL FLAGS [restripe]\n"
    "act [OPTION...] delete PATH FLAGS\n"
    "act [OPTION...] encrypt PATH FROMKEY TOKEY\n"
    "act [OPTION...] retest PATH\n"
    "  OPTION: --verb BITS (verbflags), --skip-fcntl, --ino N, --gen N (the object the scan saw),\n"
    "  --scope fileset|inode-space. FLAGS: the candidate flags word; POOL '' for none.\n"
    "  Prints rc=N, then warn=W fatal=F and impact C=N for every class counted\n"
    "  (retest: snapid=ID first when it succeeds).";

// Reads the counters left by the action, so it has to run after it. Classes with a zero count are
// left out, and a run without impacts ends with the warn line.
void printCodes(int rc) {
    printf("rc=%d\n", rc);
    printf("warn=%d fatal=%d\n", get_warn_rc(), get_fatal_rc());
    for (unsigned c = 1; c <= IMPACT_MAX; c++)
        if (UInt64 n = impact_count(c)) printf("impact %u=%llu\n", c, static_cast<unsigned long long>(n));
}

// The output word is written only when the text parses, so on false the caller's value is
// unchanged.
bool flagsWord(const char* text, unsigned long* out) {
    uint64_t v = 0;
    if (!runprobe::parseUInt64(text, &v)) return false;
    *out = static_cast<unsigned long>(v);
    return true;
}

int run(int argc, char** argv) {
    using runprobe::usageError;
    // Identity handed to migrate, delete and encrypt; --ino and --gen each replace one field, and
    // a field not given keeps its default. Retest does not take it.
    FileIdentity seen;
    int i = 1;
    // Options have to come before the action: the first argument without a leading "--" ends the
    // loop. Most of them set the run's global settings directly, so they are in place before the
    // action is called.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        uint64_t v = 0;
        if (strcmp(argv[i], "--skip-fcntl") == 0) {
            skipFcntl = true;
        } else if (i + 1 < argc && strcmp(argv[i], "--verb") == 0 && runprobe::parseUInt64(argv[i + 1], &v)) {
            verbflags = static_cast<UInt32>(v);
            // Steps over the value; the loop's own increment then steps over the option.
            i++;
        } else if (i + 1 < argc && strcmp(argv[i], "--ino") == 0 && runprobe::parseUInt64(argv[i + 1], &v)) {
            seen.ino = v;
            i++;
        } else if (i + 1 < argc && strcmp(argv[i], "--gen") == 0 && runprobe::parseUInt64(argv[i + 1], &v)) {
            seen.gen = v;
            i++;
        } else if (i + 1 < argc && strcmp(argv[i], "--scope") == 0 &&
                   (strcmp(argv[i + 1], "fileset") == 0 || strcmp(argv[i + 1], "inode-space") == 0)) {
            (argv[i + 1][0] == 'f' ? stayinFileset : stayinInodeSpace) = true;
            i++;
        } else {
            // An option whose value is missing or does not parse fails its branch's condition and
            // ends up here too, like an unknown one.
            return usageError("act", "bad option");
        }
    }
    if (i >= argc) return usageError("act", "an action is needed");
    const char* what = argv[i];
    // For "act --ino 5 delete /f 0", argc is 6 and i stops at 3, so n is 2 and a holds "/f" and
    // "0".
    int n = argc - i - 1;
    char** a = argv + i + 1;
    unsigned long flags = 0;
    int rc;
    // The argument count is part of the match, so a wrong count falls through to the last branch.
    // A fourth argument is accepted only if it is "restripe", which is why n == 4 alone can stand
    // for it in the call.
    if (strcmp(what, "migrate") == 0 && (n == 3 || (n == 4 && strcmp(a[3], "restripe") == 0))) {
        if (!flagsWord(a[2], &flags)) return usageError("act", "bad FLAGS");
        rc = candidate_migrate(a[0], a[1], flags, n == 4, &seen);
    } else if (strcmp(what, "delete") == 0 && n == 2) {
        if (!flagsWord(a[1], &flags)) return usageError("act", "bad FLAGS");
        rc = candidate_delete(a[0], flags, &seen);
    } else if (strcmp(what, "encrypt") == 0 && n == 3) {
        rc = candidate_encrypt_change(a[0], a[1], a[2], &seen);
    } else if (strcmp(what, "retest") == 0 && n == 1) {
        UInt64 snap = 0;
        rc = retest_path(a[0], &snap);
        if (rc == 0) printf("snapid=%llu\n", static_cast<unsigned long long>(snap));
    } else {
        return usageError("act", "unknown action or wrong argument count");
    }
    // Empties the buffers of all output streams, so that what the action wrote is out before the
    // result lines.
    fflush(nullptr);
    printCodes(rc);
    // The exit code is 0 even when the action failed; a caller has to read the rc= line.
    return 0;
}

}  // namespace

RUNPROBE_CMD(act, "act", kUsage, run);
