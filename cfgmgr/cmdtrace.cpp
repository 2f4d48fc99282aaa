// The command trace file: one time-stamped line per step of a command,
// written only after cmdPrintfInit opened DIR/zelt_cmd.NAME.PID. The name is
// known in advance and the directory is often /tmp: whatever entry stands at
// it is replaced by a file of our own (0600), never written through.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "cfgmgr/cmdobj.h"
#include "classes/basic/ownfile.h"
#include "classes/basic/vorqerrno.h"

namespace {
FILE* traceFile = nullptr;
bool tracingOn = false;
}  // namespace

Errno cmdPrintfInit(const char* programName, const char* dir) {
    if (traceFile) {
        fclose(traceFile);
        traceFile = nullptr;
        tracingOn = false;
    }
    const char* name = "NoName";
    if (programName) {
        const char* slash = strrchr(programName, '/');
        name = slash ? slash + 1 : programName;
    }
    char shortName[256];
    snprintf(shortName, sizeof shortName, "%s", name);
    char path[256];
    int n = snprintf(path, sizeof path, "%s/zelt_cmd.%s.%d", dir ? dir : "/tmp", shortName,
                     int(getpid()));
    if (n < 0 || n >= int(sizeof path)) return VORQErrnoFull(ENAMETOOLONG);
    traceFile = fopenOwnFile(path, OwnFile::Replace, 0600);
    if (!traceFile) return VORQErrnoFull(errno);
    tracingOn = true;
    return 0;
}

bool cmdTracing() { return tracingOn && traceFile; }

int cmdPrintf(const char* format, ...) {
    if (!cmdTracing()) return 0;
    time_t now = time(nullptr);
    char stamp[32];
    ctime_r(&now, stamp);
    stamp[strcspn(stamp, "\n")] = '\0';
    fprintf(traceFile, "%s ", stamp);
    va_list args;
    va_start(args, format);
    int n = vfprintf(traceFile, format, args);
    va_end(args);
    fflush(traceFile);
    return n < 0 ? 0 : n;
}
