// The start-up trace set-up of main. A device call on a closed kernel-module
// device reports success without storing anything, so the level is read only
// after kxOpenVORQ succeeded and starts out as "not read": every path that
// leaves it unread ends at the default level 4.
#include "classes/basic/tracesetup.h"

#include <fcntl.h>
#include <unistd.h>

#include "classes/basic/cxiStd.h"
#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"
#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"

namespace {

constexpr unsigned long kReqQueryMode = 10;
constexpr int kDefaultLevel = 4;
constexpr int kTraceClasses = 72;

int writingModeOf(int kernelMode) {
    if (kernelMode == 1 || kernelMode == 5) return 5;
    if (kernelMode >= 2 && kernelMode <= 4) return 4;
    return 0;
}

// The kernel's level of a class, or the default when it cannot be had.
int kernelLevel(int traceClass) {
    bool wasOpen = kxDeviceFd() >= 0;
    if (!wasOpen && kxOpenVORQ() < 0) return kDefaultLevel;
    int level = -1;
    int on = 0;
    int rc = kxGetTraceLevel(traceClass, &level, &on);
    if (!wasOpen) kxCloseVORQ();
    // The table holds one byte per class.
    if (rc != 0 || level < 0 || level > 255) return kDefaultLevel;
    return level;
}

}  // namespace

int setupTraceMode() {
    if (TraceDevHandle < 0) {
        int fd = -1;
        if (cxiOpen("/dev/trace0", O_WRONLY, &fd, cxiNoInherit) == 0) TraceDevHandle = fd;
    }
    int kernelMode = 0;
    // Asked directly rather than through trcxQueryKernelTraceMode: a node
    // without the module is normal here and deserves no message.
    if (TraceDevHandle < 0 || kmodIoctl(TraceDevHandle, kReqQueryMode, &kernelMode) != 0)
        kernelMode = 0;
    DTrace.mode = writingModeOf(kernelMode);
    return DTrace.mode;
}

int setupKernelTrace(int traceClass) {
    if (traceClass < 0 || traceClass >= kTraceClasses) return 22;
    if (geteuid() != 0) return 0;
    setupTraceMode();
    TraceFlagsP[traceClass] = UInt8(kernelLevel(traceClass));
    return 0;
}
