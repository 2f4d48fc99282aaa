// Command line of wqrestorefileset. Options are compared as whole arguments
// and their value is the next argument; a later option overrides an earlier
// one. Text values are copied into the settings' fixed buffers and refused
// when they do not fit. The work-unit form receives the names and the
// workspace path percent-encoded by the main run and decodes them here.
#include "util/restore/restoreopts.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgmgr/clem.h"
#include "classes/basic/catmsg.h"
#include "pc/fc/encoders.h"
#include "util/restore/restorectx.h"

void printRestoreUsage(const char* argv0) {
    const char* base = argv0 ? strrchr(argv0, '/') : nullptr;
    base = base ? base + 1 : (argv0 ? argv0 : "wqrestorefileset");
    fprintf(stderr, CATMSG(27, 580), base);
}

namespace {

// Copies value into a buffer of size bytes; false when it does not fit.
bool takeText(char* dst, size_t size, const char* value) {
    size_t len = strlen(value);
    if (len >= size) return false;
    memcpy(dst, value, len + 1);
    return true;
}

// Decimal text of a signed 32-bit value in the manner of atoi, but bounded.
int32_t decimalValue(const char* value) {
    long long v = strtoll(value, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}

// A thread count: decimal digits only, 1 or more; above the limit the limit.
bool threadCount(const char* value, int32_t& out) {
    if (!*value) return false;
    long long v = 0;
    for (const char* p = value; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        if (v <= kRestoreThreadsMax) v = v * 10 + (*p - '0');
    }
    if (v < 1) return false;
    out = static_cast<int32_t>(v > kRestoreThreadsMax ? kRestoreThreadsMax : v);
    return true;
}

bool sizeWithUnit(const char* value) {
    size_t len = strlen(value);
    if (len == 0 || len >= kSizeTextMax) return false;
    char last = value[len - 1];
    return last == 'm' || last == 'M' || last == 'g' || last == 'G';
}

struct ArgReader {
    int argc;
    char** argv;
    int i;
    bool gotFset = false, gotOld = false, gotF = false;
    bool decode = false;   // the work-unit form: names arrive percent-encoded

    const char* next() { return i + 1 < argc ? argv[++i] : nullptr; }
    bool text(char* dst, size_t size, bool encoded) {
        const char* v = next();
        if (!v || !takeText(dst, size, v)) return false;
        if (encoded && decode) percentDecode(dst);
        return true;
    }
};

// One option at r.i; false for an unknown option or a bad value.
bool readOption(ArgReader& r) {
    const char* a = r.argv[r.i];
    const char* v;
    if (a[0] != '-' || a[1] == '\0' || a[2] != '\0') return false;
    switch (a[1]) {
    case 'j': return r.gotFset = r.text(rctx.filesetP, sizeof rctx.filesetP, true);
    case 'o': return r.gotOld = r.text(rctx.snapOldP, sizeof rctx.snapOldP, true);
    case 'd': return r.text(rctx.deviceP, sizeof rctx.deviceP, true);
    case 't': return r.text(rctx.shareDir, sizeof rctx.shareDir, true);
    case 'r': return r.text(rctx.fdeviceP, sizeof rctx.fdeviceP, false);
    case 'N': return r.text(rctx.nodeSpec, sizeof rctx.nodeSpec, false);
    case 'F': return r.gotF = r.text(rctx.snapDiffFileName, sizeof rctx.snapDiffFileName, false);
    case 'n':
        rctx.pCacheDiff = true;
        if (r.i + 1 < r.argc && r.argv[r.i + 1][0] != '-')
            return r.text(rctx.snapNewP, sizeof rctx.snapNewP, false);
        return true;
    case 'i': rctx.restoreInoNum = true; return true;
    case 'q': rctx.Verb = 0; return true;
    case 'x': rctx.noXAttr = true; return true;
    case 'E': rctx.encryptEA = true; return true;
    case 'k': rctx.keepTemp = true; return true;
    case 'P': rctx.pcacheMode = true; return true;
    case 'e': rctx.snapdiffEncode = true; return true;
    case 'M': return (v = r.next()) && sizeWithUnit(v);
    case 'm': return (v = r.next()) && threadCount(v, rctx.threads);
    case 'b':
        if (!(v = r.next())) return false;
        rctx.unitSize = rctx.maxFiles = decimalValue(v);
        return true;
    case 'B': return (v = r.next()) && ((rctx.maxFiles = decimalValue(v)), true);
    case 'v': return (v = r.next()) && ((rctx.Verb = decimalValue(v)), true);
    case 'p': return (v = r.next()) && ((rctx.phase = decimalValue(v)), true);
    case 'c': return (v = r.next()) && ((rctx.parentPid = decimalValue(v)), true);
    default: return false;
    }
}

// The checks after all options are read, in their order.
bool settingsConsistent(const ArgReader& r) {
    if (!rctx.deviceP[0]) return false;
    if (!r.gotOld) return false;
    bool newSnap = rctx.snapNewP[0] != '\0';
    if (!newSnap && r.gotF) return false;
    if (newSnap && (!r.gotFset || rctx.restoreInoNum)) return false;
    if (!r.gotFset && rctx.restoreInoNum) return false;
    if (r.gotFset && strcmp(rctx.filesetP, "root") == 0 && rctx.restoreInoNum) return false;
    return true;
}

}  // namespace

int parseRestoreArgs(int argc, char** argv) {
    rctx.progName = argc > 0 ? argv[0] : "wqrestorefileset";
    if (argc >= 2 && strcmp(argv[1], "TEST") == 0) {
        rctx.form = FormTest;
        return 0;
    }
    // Fewer than two words after the program's name: no device with a snapshot, no
    // work unit with its file list.
    if (argc < 3) {
        printCLEM(0, CLEM_TOO_FEW_ARGS);
        printRestoreUsage(rctx.progName);
        return 255;
    }
    ArgReader r{argc, argv, 0};
    if (strcmp(argv[1], "LIST") == 0) {
        rctx.form = FormList;
        r.decode = true;
        if (argc < 3 || !takeText(rctx.workFileList, sizeof rctx.workFileList, argv[2])) {
            printRestoreUsage(rctx.progName);
            return 255;
        }
        r.i = 3;
    } else {
        rctx.form = FormMain;
        if (!takeText(rctx.deviceP, sizeof rctx.deviceP, argv[1])) {
            printRestoreUsage(rctx.progName);
            return 255;
        }
        r.i = 2;
    }
    for (; r.i < argc; r.i++) {
        if (!readOption(r)) {
            printRestoreUsage(rctx.progName);
            return 255;
        }
    }
    if (!settingsConsistent(r)) {
        printRestoreUsage(rctx.progName);
        return 255;
    }
    deriveRestoreSettings();
    return 0;
}

void deriveRestoreSettings() {
    if (rctx.pcacheMode) {
        rctx.exeRestore = "/usr/qrv/zelt/bin/qzrxmlocal wqrestorefileset";
        rctx.exePolicy = "/usr/qrv/zelt/bin/qzrxmlocal wqapolicy";
        rctx.pcacheOpt = "-t";
    } else {
        rctx.exeRestore = "/usr/qrv/zelt/bin/wqrestorefileset";
        rctx.exePolicy = "/usr/qrv/zelt/bin/wqapolicy";
        rctx.pcacheOpt = "";
    }
    if (rctx.Verb >= 2) rctx.keepTemp = true;
    if (!rctx.fdeviceP[0]) memcpy(rctx.fdeviceP, rctx.deviceP, sizeof rctx.fdeviceP);
    const char* plain = rctx.deviceP;
    if (strncmp(plain, "/dev/", 5) == 0) plain += 5;
    memmove(rctx.plainDevice, plain, strlen(plain) + 1);
}

static void endAtOnce(int) { _exit(4); }

void installRestoreSignals() {
    struct sigaction sa = {};
    sa.sa_handler = endAtOnce;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
