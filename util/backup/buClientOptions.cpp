// The client-option check: the backup client on a node must agree with the
// master's on five options and must not pause its output for a reader. The
// node's options come from the query command named by QZBACKUP_QOPT_CMD; the
// node's option file is written beside its name and put in place once the
// query's output was read whole, so that a cut file never passes for one.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "classes/basic/cxiStd.h"
#include "util/backup/buhelper.h"

namespace buhelper {

// Reads option listings of the form "name: value" and decides whether a node's backup client
// agrees with the master's. The master's listing is a stored file and the node's is a command's
// output; one parser turns each into a set of flags, and while it reads the node's it also writes
// a normalized copy for the node file. The flags are compared only after the command has succeeded
// and that copy is in place. Names and values point into the caller's line buffer, so they last
// until its next read. The result is 0 for agreement or a code from 101 to 108.
void parseQBSOptionLine(char* line, char** nameP, char** valueP) {
    *nameP = *valueP = nullptr;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    bool colon = false;
    for (char* p = line; *p; p++) {
        if (!colon) {
            if (!*nameP && *p != ' ' && *p != ':') *nameP = p;
            if (*p == ':') {
                *p = '\0';
                // Only the first colon splits the line, so "  TESTFLAGS: a:b" gives the name
                // "TESTFLAGS" and the value "a:b".
                colon = true;
            }
        } else if (*p != ' ') {
            *valueP = p;
            break;
        }
    }
}

int parseQBSOptions(FILE* in, QBSUserOption& opt, FILE* echo) {
    char line[4096];
    int result = 0;
    while (fgets(line, sizeof line, in)) {
        if (debugLevel > 3) fprintf(stderr, "wqbuhelper:QBS:%s", line);
        char *name = nullptr, *value = nullptr;
        parseQBSOptionLine(line, &name, &value);
        // The prompt has no colon and so arrives as a name without a value; it must be tested
        // before such lines are dropped.
        if (name && strcmp(name, "Press 'Q' to quit") == 0) opt.bScrollprompt = 1;
        if (!name || !value) continue;
        struct Match { const char* name; const char* value; UInt32* flag; };
        const Match table[] = {
            {"QUOTESARELITERAL", "YES", &opt.bQuotesareliteral},
            {"TESTFLAGS", "QUOTESARELITERAL", &opt.bQuotesareliteral},
            {"SKIPACL", "YES", &opt.bSkipacl},
            {"SKIPACLUPDATECHECK", "YES", &opt.bSkipaclupdatecheck},
            {"WILDCARDSARELITERAL", "YES", &opt.bWildcardsareliteral},
            {"TESTFLAGS", "WILDCARDSARELITERAL", &opt.bWildcardsareliteral},
            {"UPDATECTIME", "YES", &opt.bUpdatectime},
        };
        // A flag is set here but not cleared, so a later line with another value leaves it at 1.
        // Values must match in full: "YES " with a trailing space sets nothing.
        for (const Match& m : table)
            if (strcmp(name, m.name) == 0 && strcmp(value, m.value) == 0) {
                *m.flag = 1;
                break;
            }
        // A failed write is remembered, but reading goes on to the end, so the command can still
        // finish its output.
        if (echo && fprintf(echo, "%s: %s\n", name, value) < 0) result = -1;
    }
    return result;
}

namespace {

// The cause is taken from errno, so callers that hold an error code store it there first.
int openFailed(const char* what, const char* path) {
    fprintf(stderr, "wqbuhelper: fopen %s QBS configuration file %s\n", what, strerror(errno));
    fprintf(stderr, "wqbuhelper: validateQBSClient: could not open %s\n", path);
    return 102;
}

// The first difference in table order decides the code: if bSkipacl and bUpdatectime both differ,
// the result is 104.
int compareOptions(const QBSUserOption& m, const QBSUserOption& n) {
    struct Field { const char* name; UInt32 QBSUserOption::*flag; int code; };
    static const Field kFields[] = {
        {"bQuotesareliteral", &QBSUserOption::bQuotesareliteral, 103},
        {"bSkipacl", &QBSUserOption::bSkipacl, 104},
        {"bSkipaclupdatecheck", &QBSUserOption::bSkipaclupdatecheck, 105},
        {"bWildcardsareliteral", &QBSUserOption::bWildcardsareliteral, 106},
        {"bUpdatectime", &QBSUserOption::bUpdatectime, 107},
    };
    for (const Field& f : kFields)
        if (m.*f.flag != n.*f.flag) {
            fprintf(stderr, "wqbuhelper: validateqbsclient masterOption.%s(%d) and nodeOption.%s(%d) are different\n",
                    f.name, static_cast<int>(m.*f.flag), f.name, static_cast<int>(n.*f.flag));
            return f.code;
        }
    if (n.bScrollprompt) {
        fprintf(stderr, "wqbuhelper: validateqbsclient SCROLLPROMPT option detected on node and cannot continue\n");
        return 108;
    }
    return 0;
}

int check(const char* masterFile, const char* nodeFile, FILE** masterF, ReplacedFile& nodeOut) {
    const char* cmd = getenv("QZBACKUP_QOPT_CMD");
    if (!cmd) {
        fprintf(stderr, "wqbuhelper validateqbsclient query - QBS Client option command not provided in exec\n");
        return 101;
    }
    if (debugLevel > 1) fprintf(stderr, "wqbuhelper: query user option command: %s\n", cmd);
    QBSUserOption master, node;
    if (int err = openInputFile(masterFile, false, false, masterF)) {
        errno = err;
        return openFailed("master", masterFile);
    }
    if (parseQBSOptions(*masterF, master, nullptr) != 0) return 102;
    if (int err = nodeOut.create(nodeFile, false)) {
        errno = err;
        return openFailed("node", nodeFile);
    }
    FILE* nodeF = nodeOut.stream();
    // Pending output is written before the fork, so no buffered text is carried into the child.
    fflush(nullptr);
    FILE* q = popen(cmd, "r");
    if (!q) {
        fprintf(stderr, "wqbuhelper: validateQBSClient: %s command could not be run\n", cmd);
        return 102;
    }
    int rc = parseQBSOptions(q, node, nodeF);
    // The raw wait status is tested, so a nonzero exit, a signal or a failed close all stop here,
    // before the node file is replaced.
    int status = pclose(q);
    if (status != 0) {
        fprintf(stderr, "wqbuhelper: validateqbsclient %s command close returned %d\n", cmd, status);
        return 102;
    }
    int err = rc != 0 && ferror(nodeF) ? errno : 0;
    if (rc == 0) err = nodeOut.commit();
    if (rc != 0 || err != 0) {
        if (err) fprintf(stderr, "wqbuhelper: validateQBSClient: could not write %s: %s\n", nodeFile, strerror(err));
        return 102;
    }
    // The node file is already in place by now, so it shows the node's options even when they
    // differ.
    return compareOptions(master, node);
}

}  // namespace

// Owns both files, so that each early return in check() still leads to the master's being closed.
int validateQBSClient(const char* masterFile, const char* nodeFile, const char*) {
    FILE* masterF = nullptr;
    ReplacedFile nodeOut;  // abandoned unless put in place
    int result = check(masterFile, nodeFile, &masterF, nodeOut);
    if (masterF) cxiFclose(masterF);
    return result;
}

}  // namespace buhelper
