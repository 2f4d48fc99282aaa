// restoreprobe op: the work unit's set-up, then one operation handler with
// the arguments a file-list line would carry.
#include "tests/tools/restoreprobe/opverbs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tools/probeargs.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restoresetup.h"
#include "util/restore/restorework.h"

namespace {

// Parses one operation into a WorkOp, sets up rctx as a work unit, and hands the operation to
// runWorkOp. The probe's leading options must already be in rctx, because restoreSetUp takes no
// arguments. The handler's result is printed rather than returned, so a failed operation still
// exits 0.
int opUsage() {
    fprintf(stderr,
            "usage: restoreprobe [--dev D] [--fset F] [--snap S] [--ws WS] [--phase P] op NAME PATH [TARGET]\n"
            "         --ino N [--offset O] [--len L] [--hole H] [--clone C] [--keep-numbers|-i] [--no-xattr]\n");
    return 2;
}

// Compares against the names opCode2String gives for codes 1 to 17, then falls back to reading the
// text as a number, which may lie outside that range. The code is written only when true is
// returned.
bool opCodeOf(const char* name, int* code) {
    for (int c = 1; c <= 17; ++c)
        if (!strcmp(opCode2String(c), name)) return (*code = c), true;
    return probeargs::parseInt32(name, code);
}

}  // namespace

int opVerb(const std::vector<char*>& a) {
    WorkOp op;
    std::vector<const char*> words;
    bool haveIno = false;
    for (size_t i = 0; i < a.size(); ++i) {
        std::string o = a[i];
        bool more = i + 1 < a.size();
        int64_t v = 0;
        if (o == "--keep-numbers" || o == "-i") rctx.restoreInoNum = true;  // -i as the program has it
        else if (o == "--no-xattr") rctx.noXAttr = true;
        else if (o.compare(0, 2, "--") == 0) {
            // The remaining "--" options all take a number, so it is parsed before the option's
            // name is checked.
            if (!more || !probeargs::parseInt64(a[i + 1], &v)) return opUsage();
            ++i;
            if (o == "--ino") op.ino = static_cast<uint64_t>(v), haveIno = true;
            else if (o == "--offset") op.offset = v;
            else if (o == "--len") op.length = static_cast<uint64_t>(v);
            else if (o == "--hole") op.hole = static_cast<int>(v);
            else if (o == "--clone") op.clone = static_cast<int>(v);
            else return opUsage();
        } else {
            words.push_back(a[i]);
        }
    }
    // A separate flag records --ino, so that an explicit 0 counts as given.
    if (!haveIno || words.size() < 2 || words.size() > 3 || !opCodeOf(words[0], &op.opCode)) return opUsage();
    op.path = words[1];
    if (words.size() > 2) op.target = words[2];
    rctx.form = FormList;
    // A higher --phase is kept; anything below 3 is raised to 3.
    if (rctx.phase < 3) rctx.phase = 3;
    if (int rc = restoreSetUp()) {
        printf("setup=%d code=%d\n", rc, rctx.diagCode);
        return 1;
    }
    // Cleared so that set-up leaves no stale errno behind to be printed for a failed operation.
    errno = 0;
    int rc = runWorkOp(op);
    printf("rc=%d errno=%d\n", rc, rc == 0 ? 0 : errno);
    restoreRelease();
    return 0;
}
