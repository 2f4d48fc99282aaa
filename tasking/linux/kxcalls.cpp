// Kernel-module calls: the one table of requests on /dev/ss0 and the code that
// packs a row's arguments and issues it. The named kx functions are one line
// each over the table; the compiler checks their argument count against it.
// Calls on a closed device succeed with 0 and do nothing: callers that need
// the module open it with kxOpenVORQ first and test the result.
#include "tasking/linux/kxcalls.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "classes/basic/vorqerrno.h"
#include "platform/kmod/kmodseam.h"

namespace {

// Opened in two ways: read-write by kxOpenVORQ for the descriptor that is kept, and read-only by
// openForCall for a single call.
const char kDevicePath[] = "/dev/ss0";

// Set by main (or the segment mapping) before other threads start.
int kxDevFd = -1;
// Goes to 1 with a successful kxOpenVORQ and back to 0 in kxCloseVORQ. Only the two groups that
// can open the device for themselves look at it; the device group goes by kxDevFd alone. With the
// device closed, a device-group call is therefore a silent 0, while a call of the other two groups
// still reaches the module through a descriptor of its own.
int kxKeepOpen = 0;

// Sizes both arrays in kxCall, which fills them without a bounds check of its own; the
// static_assert below the table is what keeps the rows within it. The widest rows now need five
// words, such as kxWinOps with five arguments or kxTrace with one argument and four zeros.
constexpr int kMaxWords = 7;

}  // namespace

// name, code, sub-code, argument form, arguments, trailing zero words, group
#define KX_CALLS(X)                                                                 \
    /* descriptor-or-device group */                                                \
    X(kxFtruncate, 133, -1, kxArgSplit64, 2, 0, kxGroupFdOrDev)                     \
    X(kxGetRealFileName, 130, -1, kxArgRecord, 4, 0, kxGroupFdOrDev)                \
    X(kxSetTimes, 139, -1, kxArgRecord, 4, 0, kxGroupFdOrDev)                       \
    X(kxWinOps, 114, -1, kxArgRecord, 5, 0, kxGroupFdOrDev)                         \
    X(kxGetDelegation, 113, -1, kxArgRecord, 4, 0, kxGroupFdOrDev)                  \
    X(kxGetShare, 112, -1, kxArgRecord, 3, 0, kxGroupFdOrDev)                       \
    X(kxSetPseudoDisk, 160, -1, kxArgRecord, 3, 0, kxGroupDevOrDev)                 \
    X(kxLWEvent, 169, -1, kxArgRecord, 2, 0, kxGroupDevOrDev)                       \
    X(kxGanesha, 140, -1, kxArgRecord, 2, 0, kxGroupDevOrDev)                       \
    X(kxCheckBuildTime, 122, -1, kxArgRecord, 2, 0, kxGroupDevOrDev)                \
    X(kxGetFilesetId, 125, -1, kxArgRecord, 3, 0, kxGroupDevOrDev)                  \
    X(kxQuotactl, 76, -1, kxArgRecord, 4, 0, kxGroupDevOrDev)                       \
    X(kxFsattr, 54, -1, kxArgRecord, 2, 0, kxGroupDevOrDev)                         \
    X(kxStat, 59, -1, kxArgRecord, 4, 0, kxGroupDevOrDev)                           \
    X(kxFstat, 58, -1, kxArgRecord, 2, 0, kxGroupDevOrDev)                          \
    X(kxAttr, 55, -1, kxArgRecord, 4, 0, kxGroupDevOrDev)                           \
    X(kxFattr, 53, -1, kxArgRecord, 4, 0, kxGroupDevOrDev)                          \
    X(kxPutACL, 57, -1, kxArgRecord, 3, 0, kxGroupDevOrDev)                         \
    X(kxGetACL, 56, -1, kxArgRecord, 3, 0, kxGroupDevOrDev)                         \
    X(kxVFSStatCtl, 61, -1, kxArgRecord, 3, 0, kxGroupDevOrDev)                     \
    /* daemon registration and start-up */                                          \
    X(kxRegisterZELTDaemon, 1, -1, kxArgValue, 1, 0, kxGroupDevice)                 \
    X(kxRegisterZELTSeg, 32, -1, kxArgValue, 1, 0, kxGroupDevice)                   \
    X(kxRegisterZELTSessionId, 13, -1, kxArgValue, 1, 0, kxGroupDevice)             \
    X(kxInitializeConfig, 137, -1, kxArgValue, 1, 0, kxGroupDevice)                 \
    X(kxEnableIO, 8, -1, kxArgValue, 1, 0, kxGroupDevice)                           \
    X(kxSetCommState, 15, -1, kxArgValue, 1, 0, kxGroupDevice)                      \
    X(kxRegisterNodeAddr, 18, -1, kxArgValue, 1, 0, kxGroupDevice)                  \
    X(kxInitializeNodeHashTab, 87, -1, kxArgValue, 1, 0, kxGroupDevice)             \
    X(kxInitializeRevokeTab, 19, -1, kxArgRecord, 2, 0, kxGroupDevice)              \
    X(kxRegisterObjType, 20, -1, kxArgRecord, 4, 0, kxGroupDevice)                  \
    X(kxGetStructSize, 34, -1, kxArgValue, 1, 0, kxGroupDevice)                     \
    X(kxHasMountHelper, 70, -1, kxArgNone, 0, 0, kxGroupDevice)                     \
    X(kxPanic, 170, -1, kxArgRecord, 1, 0, kxGroupDevice)                           \
    X(cxiGetPrivLevel, 99, -1, kxArgRecord, 0, 0, kxGroupDevice)                    \
    /* threads, mailboxes and synchronisation */                                    \
    X(kxInitKernelMailboxes, 7, -1, kxArgNone, 0, 0, kxGroupDevice)                 \
    X(kxTerminateMailboxes, 9, -1, kxArgNone, 0, 0, kxGroupDevice)                  \
    X(kxFreeMailboxStorage, 31, -1, kxArgNone, 0, 0, kxGroupDevice)                 \
    X(kxThreadInitOrTerm, 3, -1, kxArgValue, 1, 0, kxGroupDevice)                   \
    X(kxSignalOrBroadcastCondvar, 4, -1, kxArgRecord, 3, 0, kxGroupDevice)          \
    X(kxGetCondWaiters, 5, -1, kxArgRecord, 2, 0, kxGroupDevice)                    \
    X(kxWaitCondvar, 6, -1, kxArgRecord, 2, 0, kxGroupDevice)                       \
    X(kxStackAddrToThreadID, 10, -1, kxArgRecord, 2, 0, kxGroupDevice)              \
    X(kxAcquireMutex, 16, -1, kxArgRecord, 3, 0, kxGroupDevice)                     \
    X(kxReleaseMutex, 17, -1, kxArgValue, 1, 0, kxGroupDevice)                      \
    X(kxInitFastCondvar, 171, -1, kxArgRecord, 0, 0, kxGroupDevice)                 \
    X(kxWaitFastCondvarForSignal, 163, -1, kxArgValue, 1, 0, kxGroupDevice)         \
    X(kxSignalFastCondvarForSignal, 164, -1, kxArgValue, 1, 0, kxGroupDevice)       \
    X(kxSignalFastCondvarForSignalList, 165, -1, kxArgRecord, 2, 0, kxGroupDevice)  \
    X(kxGetThreadID, 119, -1, kxArgNone, 0, 0, kxGroupDevice)                       \
    X(kxThreadPtrToThreadID, 101, -1, kxArgRecord, 2, 0, kxGroupDevice)             \
    X(kxSaveThreadInfo, 67, -1, kxArgRecord, 2, 0, kxGroupDevice)                   \
    X(kxCheckThreadState, 77, -1, kxArgValue, 1, 0, kxGroupDevice)                  \
    X(kxGetSimpleLock, 28, -1, kxArgRecord, 2, 0, kxGroupDevice)                    \
    X(kxTestThSXLock, 135, -1, kxArgRecord, 2, 0, kxGroupDevice)                    \
    X(kxBlockingMutexStatsCtl, 96, -1, kxArgRecord, 3, 0, kxGroupDevice)            \
    X(kxAtomvarInit, 60, -1, kxArgValue, 1, 0, kxGroupDevice)                       \
    X(kxNoOpOne, 91, -1, kxArgValue, 1, 0, kxGroupDevice)                           \
    X(kxNoOpTwo, 92, -1, kxArgRecord, 2, 0, kxGroupDevice)                          \
    X(kxGetTscKhz, 159, -1, kxArgNone, 0, 0, kxGroupDevice)                         \
    X(kxGetTimeOfDay, 120, -1, kxArgValue, 1, 0, kxGroupDevice)                     \
    /* trace and diagnostics */                                                     \
    X(kxTrace, 11, -1, kxArgRecord, 1, 4, kxGroupDevice)                            \
    X(kxSetTraceLevel, 21, -1, kxArgRecord, 2, 0, kxGroupDevice)                    \
    X(kxGetTraceLevel, 156, -1, kxArgRecord, 3, 0, kxGroupDevice)                   \
    X(kxSetAssertLevel, 78, -1, kxArgRecord, 2, 0, kxGroupDevice)                   \
    X(kxDoTraceDump, 41, -1, kxArgRecord, 1, 0, kxGroupDevice)                      \
    X(kxGetCounters, 162, -1, kxArgRecord, 3, 0, kxGroupDevice)                     \
    /* shared memory and pages */                                                   \
    X(kxDefineShSeg, 36, -1, kxArgRecord, 2, 0, kxGroupDevice)                      \
    X(kxGetMapCount, 35, -1, kxArgNone, 0, 0, kxGroupDevice)                        \
    X(kxMapPrivate, 29, -1, kxArgRecord, 4, 0, kxGroupDevice)                       \
    X(kxCalcMaxSharedSegment, 82, -1, kxArgCopyFirst, 2, 0, kxGroupDevice)          \
    X(kxAllocSharedMemory, 83, -1, kxArgRecord, 3, 0, kxGroupDevice)                \
    X(kxAttachSharedMemory, 106, -1, kxArgRecord, 2, 0, kxGroupDevice)              \
    X(kxDetachSharedMemory, 107, -1, kxArgRecord, 2, 0, kxGroupDevice)              \
    X(kxFreeSharedMemory, 84, -1, kxArgRecord, 2, 0, kxGroupDevice)                 \
    X(kxFreeAllSharedMemory, 85, -1, kxArgNone, 0, 0, kxGroupDevice)                \
    X(kxInitPtrSwizzling, 81, -1, kxArgRecord, 5, 0, kxGroupDevice)                 \
    X(kxGetFixedAddrs, 138, -1, kxArgRecord, 4, 0, kxGroupDevice)                   \
    X(kxGetKernelPageSize, 124, -1, kxArgValue, 1, 0, kxGroupDevice)                \
    X(kxGetKernelBoundary, 94, -1, kxArgValue, 1, 0, kxGroupDevice)                 \
    X(kxMapAndRecordPages, 79, -1, kxArgRecord, 4, 0, kxGroupDevice)                \
    X(kxReleaseAndForgetPages, 80, -1, kxArgRecord, 3, 0, kxGroupDevice)            \
    X(kxSetNPagesAvailable, 42, -1, kxArgValue, 1, 0, kxGroupDevice)                \
    X(kxMadvise, 74, -1, kxArgRecord, 3, 0, kxGroupDevice)                          \
    X(kxXmemXfer, 108, -1, kxArgRecord, 5, 0, kxGroupDevice)                        \
    /* mounts, file-system objects and I/O */                                       \
    X(kxGetMountInfoByID, 65, -1, kxArgRecord, 2, 0, kxGroupDevice)                 \
    X(kxSetMountInfoByID, 30, -1, kxArgRecord, 5, 0, kxGroupDevice)                 \
    X(kxClearMountInfo, 46, -1, kxArgRecord, 2, 0, kxGroupDevice)                   \
    X(kxCatalogGetMounts, 64, -1, kxArgValue, 1, 0, kxGroupDevice)                  \
    X(kxUnmount, 66, -1, kxArgRecord, 3, 0, kxGroupDevice)                          \
    X(kxUpdateOSNode, 75, -1, kxArgRecord, 2, 0, kxGroupDevice)                     \
    X(kxInvalidateOSNode, 69, -1, kxArgRecord, 3, 0, kxGroupDevice)                 \
    X(kxInvalidateVolatileOSNodes, 100, -1, kxArgRecord, 2, 0, kxGroupDevice)       \
    X(kxInvalidateAllDentries, 136, -1, kxArgRecord, 2, 0, kxGroupDevice)           \
    X(kxAllocVinfo, 72, -1, kxArgValue, 1, 0, kxGroupDevice)                        \
    X(kxCleanupVinfo, 73, -1, kxArgRecord, 3, 0, kxGroupDevice)                     \
    X(kxMmapControl, 62, -1, kxArgRecord, 2, 0, kxGroupDevice)                      \
    X(kxMmapInfo, 63, -1, kxArgRecord, 4, 0, kxGroupDevice)                         \
    X(kxMmapFlush, 68, -1, kxArgRecord, 2, 0, kxGroupDevice)                        \
    X(kxLocalIO, 27, -1, kxArgRecord, 3, 0, kxGroupDevice)                          \
    X(kxPoll, 23, -1, kxArgRecord, 3, 0, kxGroupDevice)                             \
    X(kxGetLocalSGIdCounter, 24, -1, kxArgCopySecond, 2, 0, kxGroupDevice)          \
    X(kxGetDiskInfo, 12, -1, kxArgRecord, 2, 0, kxGroupDevice)                      \
    X(kxQuiesceOperations, 110, -1, kxArgRecord, 2, 0, kxGroupDevice)               \
    X(kxResumeOperations, 111, -1, kxArgRecord, 1, 0, kxGroupDevice)                \
    X(kxTerminateAsyncIO, 48, -1, kxArgNone, 0, 0, kxGroupDevice)                   \
    X(kxAwaitAsyncIOCompletion, 26, -1, kxArgValue, 1, 0, kxGroupDevice)            \
    X(kxAioComplete, 157, -1, kxArgRecord, 3, 0, kxGroupDevice)                     \
    X(kxCleanupIncompleteAio, 158, -1, kxArgNone, 0, 0, kxGroupDevice)              \
    X(kxRetryRecover, 47, -1, kxArgRecord, 1, 0, kxGroupDevice)                     \
    X(kxEnableSyncRetry, 45, -1, kxArgRecord, 0, 0, kxGroupDevice)                  \
    X(kxDisableSyncRetry, 44, -1, kxArgRecord, 0, 0, kxGroupDevice)                 \
    X(kxSetPageoutThread, 51, -1, kxArgNone, 0, 0, kxGroupDevice)                   \
    X(kxClearPageoutThread, 52, -1, kxArgNone, 0, 0, kxGroupDevice)                 \
    X(kxTestFoldName, 161, -1, kxArgRecord, 2, 0, kxGroupDevice)                    \
    X(kxGetPathToFile, 168, 7, kxArgRecord, 1, 0, kxGroupDevice)                    \
    X(kxGetPathToFile2, 168, 9, kxArgRecord, 2, 0, kxGroupDevice)                   \
    /* locks, leases and callbacks */                                               \
    X(kxLockCallback, 121, -1, kxArgRecord, 5, 0, kxGroupDevice)                    \
    X(kxCommonReclock, 40, -1, kxArgRecord, 5, 0, kxGroupDevice)                    \
    X(kxWaitForFlock, 39, -1, kxArgRecord, 5, 0, kxGroupDevice)                     \
    X(kxSendFlock, 38, -1, kxArgRecord, 5, 0, kxGroupDevice)                        \
    X(kxCallback, 131, -1, kxArgRecord, 1, 0, kxGroupDevice)                        \
    X(kxRLlockRevoke, 49, -1, kxArgRecord, 1, 0, kxGroupDevice)                     \
    X(kxRLunLockRevoke, 50, -1, kxArgRecord, 1, 0, kxGroupDevice)                   \
    X(kxRecLockReset, 14, -1, kxArgNone, 0, 0, kxGroupDevice)                       \
    X(kxOplockInit, 115, -1, kxArgRecord, 0, 0, kxGroupDevice)                      \
    X(kxOplockTerm, 116, -1, kxArgRecord, 0, 0, kxGroupDevice)                      \
    X(kxOplockNotify, 117, -1, kxArgRecord, 1, 0, kxGroupDevice)                    \
    X(kxBreakOplockM, 33, -1, kxArgRecord, 4, 0, kxGroupDevice)                     \
    /* protocol services and events */                                              \
    X(kxDumpCIFSTable, 148, -1, kxArgRecord, 1, 0, kxGroupDevice)                   \
    X(kxInitCIFSTable, 147, -1, kxArgRecord, 0, 0, kxGroupDevice)                   \
    X(kxPnfsCtl, 71, -1, kxArgRecord, 1, 0, kxGroupDevice)                          \
    X(kxPcacheCtl, 25, -1, kxArgRecord, 2, 0, kxGroupDevice)                        \
    X(kxCleanupStaleNFS, 93, -1, kxArgRecord, 3, 0, kxGroupDevice)                  \
    X(kxFindCloseNFS, 97, -1, kxArgRecord, 1, 0, kxGroupDevice)                     \
    X(kxLWEQueue, 168, 8, kxArgRecord, 2, 2, kxGroupDevice)                         \
    X(kxStartDMS, 109, -1, kxArgRecord, 2, 0, kxGroupDevice)                        \
    X(kxStopDMS, 109, -1, kxArgRecord, 1, 1, kxGroupDevice)                         \
    X(kxDmGetSessions, 104, -1, kxArgRecord, 3, 0, kxGroupDevice)                   \
    X(kxDmUpdateSessions, 105, -1, kxArgRecord, 3, 0, kxGroupDevice)                \
    X(kxDmRemoveSession, 103, -1, kxArgRecord, 1, 0, kxGroupDevice)

namespace {
// Keeps only the name of a row and makes an enumerator of it, so kxStat becomes id_kxStat.
#define KX_ID(name, code, sub, form, n, zeros, group) id_##name,
// The enumerators come from the same list, in the same order, as the table's rows, so an id is
// also the index of its row. A row added to or moved in KX_CALLS changes both together. kxIdCount
// follows the last row and so equals the number of rows.
enum KxId { KX_CALLS(KX_ID) kxIdCount };
#undef KX_ID
}  // namespace

// The values go into KxCall by position, so the column order of KX_CALLS must stay that of the
// struct's fields. #name stores the function's name as text, which is what kxFindCall compares.
#define KX_ROW(name, code, sub, form, n, zeros, group) {#name, code, sub, form, n, zeros, group},
// Must stay constexpr: the size check below and the argument count check in callRow read the rows
// while compiling.
constexpr KxCall kxCallTable[] = {KX_CALLS(KX_ROW)};
#undef KX_ROW
// Lets code that sees only the declaration know how many rows there are; it follows the list
// without being edited.
const int kxCallCount = kxIdCount;

namespace {

// Words that precede the arguments (the sub-code) and the arguments' own words.
constexpr int wordsOf(const KxCall& c) {
    // A split row has two arguments but fills three words, since its 64-bit second argument goes
    // in as two halves.
    int args = c.form == kxArgSplit64 ? 3 : c.nArgs;
    // A sub-code of -1 means none and takes no word. kxLWEQueue needs 1 + 2 + 2 = 5 words,
    // kxFtruncate 0 + 3 + 0 = 3. Rows that pass a bare value or nothing are counted by their
    // arguments too, although they fill no record.
    return (c.subCode >= 0 ? 1 : 0) + args + c.zeroWords;
}

// Runs while compiling, over the whole table, so a row that is too wide stops the build and never
// reaches kxCall's arrays.
constexpr bool tableFits() {
    for (const KxCall& c : kxCallTable)
        if (wordsOf(c) > kMaxWords) return false;
    return true;
}
static_assert(tableFits(), "a call's record exceeds seven words");

// Opens the device for one call of the descriptor-or-device group. Running
// out of descriptors keeps its errno; any other failure reads as "no module".
int openForCall() {
    // Close-on-exec keeps the descriptor out of a program that another thread may start while this
    // call is under way.
    int fd = kmodOpen(kDevicePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Errno e = cxiErrno();
        // 23 and 24 are the out-of-descriptor values and pass through, so that a caller can tell a
        // shortage in the process or system from a module that is not there. Whatever else went
        // wrong with the open becomes 109.
        if (e != 23 && e != 24) cxiSetErrno(109);
    }
    return fd;
}

// F_GETFD asks only whether the number is open in this process; it says nothing about what kind of
// file it is. The test for negative numbers comes first and spares the system call. A closed
// number leaves EBADF in errno, which a later successful call need not clear.
bool descriptorValid(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Chooses the descriptor for a packed call. The device group uses the kept device or does nothing;
// the other two use a kept descriptor where they can and otherwise open the device for this one
// call. firstArgFd matters only to the descriptor-or-device group; for the others it is just the
// first argument cut to an int.
int issue(const KxCall& c, int firstArgFd, void* arg) {
    bool kept = kxKeepOpen && kxDevFd >= 0;
    switch (c.group) {
    case kxGroupDevice:
        // Returns before the module is asked, so output the caller expects through a pointer is
        // not written and errno keeps its old value. A 0 from this group is proof of success only
        // when the device is known to be open.
        if (kxDevFd < 0) return 0;
        return kmodIoctl(kxDevFd, c.code, arg);
    case kxGroupFdOrDev:
        // The request goes to the caller's own file, not to the device; the kept device is only a
        // condition for it. With descriptor 5 open, kxFtruncate(5, n) issues request 133 on 5. If
        // 5 is closed, or no device is kept, the same record goes to a newly opened device
        // instead.
        if (kept && descriptorValid(firstArgFd)) return kmodIoctl(firstArgFd, c.code, arg);
        break;
    case kxGroupDevOrDev:
        if (kept) return kmodIoctl(kxDevFd, c.code, arg);
        break;
    }
    // Reached only by the two groups that may open the device, when no kept descriptor served.
    int fd = openForCall();
    // openForCall has already set the error, so -1 here reads to the caller like a failed request.
    if (fd < 0) return -1;
    int rc = kmodIoctl(fd, c.code, arg);
    // Closing may change errno, so the request's own error is put back for the caller to read
    // together with rc.
    int saved = errno;
    kmodClose(fd);
    errno = saved;
    return rc;
}

// The step between the named functions and kxCall. The row is a template argument, so its argument
// count is known while compiling, and the mixed argument types are turned into KxWord here.
template <KxId id, typename... A>
int callRow(A... a) {
    // A wrapper whose parameters no longer match its row fails to compile; without this, kxCall
    // would take a short list and fill the rest with zeros.
    static_assert(sizeof...(A) == kxCallTable[id].nArgs, "arguments differ from the call table");
    // The extra zero keeps the array from being empty for a call without arguments, which the
    // language does not allow. It is not counted in the length passed on.
    const KxWord words[] = {KxWord(a)..., KxWord(0)};
    return kxCall(&kxCallTable[id], words, int(sizeof...(A)));
}

}  // namespace

// Gives access by name, for a caller that then uses kxCall with the row. The match is exact and
// case-sensitive, a linear search from the first row. The result points into the static table, so
// it stays valid for the whole run and must not be freed. A null or unknown name gives null.
const KxCall* kxFindCall(const char* name) {
    if (!name) return nullptr;
    for (const KxCall& c : kxCallTable)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Checks the arguments, widens them to 64 bits, packs them in the row's form and hands the result
// to issue. Fewer arguments than the row names are accepted and the missing ones count as zero;
// more are refused with EINVAL, as are a null row and a null array with a count above 0.
int kxCall(const KxCall* call, const KxWord* args, int nArgs) {
    if (!call || nArgs < 0 || nArgs > call->nArgs || (nArgs > 0 && !args)) {
        errno = EINVAL;
        return -1;
    }
    // Kept apart from the record because the packing below may reorder, split or replace what was
    // given, while the first argument is still needed as a descriptor at the end.
    UInt64 given[kMaxWords] = {};
    for (int i = 0; i < nArgs; i++) given[i] = args[i].v;

    // Unused words are zero, never stack garbage handed to the module.
    UInt64 record[kMaxWords] = {};
    // Holds a value that the module expects by address. It must be declared outside the switch so
    // that it is still alive when issue runs. Nothing reads it afterwards, so a value the module
    // stored there would not reach the caller.
    UInt64 copy = 0;
    int w = 0;
    // The sub-code takes the first word and moves the arguments up by one: kxGetPathToFile2(a1,
    // a2) gives 9, a1, a2.
    if (call->subCode >= 0) record[w++] = UInt64(call->subCode);
    // The record's address is the default third argument of the request; the two forms that need
    // no record replace it.
    void* third = record;
    switch (call->form) {
    case kxArgNone:
        third = nullptr;
        break;
    case kxArgValue:
        // The argument itself is the third argument of the request, with no record between. A
        // pointer given here is therefore followed by the module directly, and a plain number
        // arrives as a number.
        third = reinterpret_cast<void*>(uintptr_t(given[0]));
        break;
    case kxArgRecord:
        // Counts to the row's arguments, not to nArgs, so missing ones keep their place as zeros.
        // The trailing zero words of a row need no code, since the record starts out zeroed:
        // kxTrace sends a1 and then four zeros.
        for (int i = 0; i < call->nArgs; i++) record[w++] = given[i];
        break;
    case kxArgSplit64:
        record[w++] = given[0];
        // The high half goes before the low half. A length of 0x100000005 fills these two words
        // with 1 and 5; a length below 4 GiB has 0 in the first.
        record[w++] = given[1] >> 32;
        record[w++] = given[1] & 0xFFFFFFFFu;
        break;
    case kxArgCopyFirst:
        copy = given[0];
        // The module gets the address of the local copy, so the caller can pass a plain value. The
        // second argument follows unchanged.
        record[w++] = UInt64(uintptr_t(&copy));
        record[w++] = given[1];
        break;
    case kxArgCopySecond:
        copy = given[1];
        record[w++] = given[0];
        // The mirror of the form above: here the first argument goes in unchanged and the second
        // by address.
        record[w++] = UInt64(uintptr_t(&copy));
        break;
    }
    // The first argument also travels outside the record, as the possible descriptor. A row
    // without arguments passes 0 here, which is harmless because such rows are in the device group
    // and that group ignores it.
    return issue(*call, int(Int64(given[0])), third);
}

// Opens the device and keeps it for later calls; after it, calls of the device group take effect.
// It may be called again and then returns the same descriptor, but opens are not counted: one
// kxCloseVORQ ends them all. The two statics are plain variables without a lock, so it belongs
// before other threads start.
int kxOpenVORQ() {
    // A second open would lose the kept descriptor; hand back the one we have.
    if (kxDevFd >= 0) {
        kxKeepOpen = 1;
        return kxDevFd;
    }
    int fd = kmodOpen(kDevicePath, O_RDWR | O_CLOEXEC);
    // On failure neither static changes and errno is left as the open set it; the rewriting to 109
    // in openForCall does not apply here.
    if (fd < 0) return -1;
    kxDevFd = fd;
    kxKeepOpen = 1;
    return fd;
}

// Returns to the state before kxOpenVORQ: device-group calls give 0 again and the other groups
// open the device per call. A second call finds no descriptor and does nothing more. A thread
// still inside a request holds the old descriptor number, so such calls should have ended first.
void kxCloseVORQ() {
    kxKeepOpen = 0;
    if (kxDevFd >= 0) {
        // Keeps the caller's errno across the close, so this can be called on an error path before
        // the error is reported.
        int saved = errno;
        kmodClose(kxDevFd);
        kxDevFd = -1;
        errno = saved;
    }
}

// Gives -1 while the device is closed. The descriptor still belongs to this module: a caller that
// closed it would leave kxDevFd naming a dead or reused number.
int kxDeviceFd() { return kxDevFd; }

// Issues a request by its bare code, without a table row: arg goes through unpacked and no count
// is checked. It follows the device group's rule, so a closed device gives 0 and leaves the memory
// behind arg untouched.
int kxDeviceRequest(unsigned long code, void* arg) {
    if (kxDevFd < 0) return 0;
    return kmodIoctl(kxDevFd, code, arg);
}

// Typed parameters in place of words; the two pointers go into the record as addresses. With the
// device closed the result is 0 and neither *level nor *on is written, so the caller should set
// both beforehand.
int kxGetTraceLevel(int traceClass, int* level, int* on) {
    return callRow<id_kxGetTraceLevel>(traceClass, level, on);
}

// Has no row in the table, so kxFindCall does not know it. It makes no request: the result is -1
// with the device open and 0 with it closed, and errno is not set. kxSetDumpInfo behaves the same
// way.
int kxSetMaxspin(KxWord) { return kxDevFd >= 0 ? -1 : 0; }
int kxSetDumpInfo(KxWord, KxWord) { return kxDevFd >= 0 ? -1 : 0; }

using W = KxWord;

// The only row that splits its second argument. The descriptor is used twice: as the first word of
// the record and, when the device is kept and the number is open, as the target of the request.
int kxFtruncate(int fd, Int64 length) { return callRow<id_kxFtruncate>(fd, length); }
// From here to kxGetShare, a1 must be the file descriptor, since issue tries it as the target of
// the request. It also stays in the record as the first word.
int kxGetRealFileName(W a1, W a2, W a3, W a4) { return callRow<id_kxGetRealFileName>(a1, a2, a3, a4); }
int kxSetTimes(W a1, W a2, W a3, W a4) { return callRow<id_kxSetTimes>(a1, a2, a3, a4); }
int kxWinOps(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxWinOps>(a1, a2, a3, a4, a5); }
int kxGetDelegation(W a1, W a2, W a3, W a4) { return callRow<id_kxGetDelegation>(a1, a2, a3, a4); }
int kxGetShare(W a1, W a2, W a3) { return callRow<id_kxGetShare>(a1, a2, a3); }
// From here to kxVFSStatCtl, the request goes to the device whatever a1 is, on the kept descriptor
// or on one opened for the call. These therefore work before kxOpenVORQ, at the price of an open
// and a close per call, and give -1 when the device cannot be opened.
int kxSetPseudoDisk(W a1, W a2, W a3) { return callRow<id_kxSetPseudoDisk>(a1, a2, a3); }
int kxLWEvent(W a1, W a2) { return callRow<id_kxLWEvent>(a1, a2); }
int kxGanesha(W a1, W a2) { return callRow<id_kxGanesha>(a1, a2); }
int kxCheckBuildTime(W a1, W a2) { return callRow<id_kxCheckBuildTime>(a1, a2); }
int kxGetFilesetId(W a1, W a2, W a3) { return callRow<id_kxGetFilesetId>(a1, a2, a3); }
int kxQuotactl(W a1, W a2, W a3, W a4) { return callRow<id_kxQuotactl>(a1, a2, a3, a4); }
int kxFsattr(W a1, W a2) { return callRow<id_kxFsattr>(a1, a2); }
int kxStat(W a1, W a2, W a3, W a4) { return callRow<id_kxStat>(a1, a2, a3, a4); }
int kxFstat(W a1, W a2) { return callRow<id_kxFstat>(a1, a2); }
int kxAttr(W a1, W a2, W a3, W a4) { return callRow<id_kxAttr>(a1, a2, a3, a4); }
int kxFattr(W a1, W a2, W a3, W a4) { return callRow<id_kxFattr>(a1, a2, a3, a4); }
int kxPutACL(W a1, W a2, W a3) { return callRow<id_kxPutACL>(a1, a2, a3); }
int kxGetACL(W a1, W a2, W a3) { return callRow<id_kxGetACL>(a1, a2, a3); }
int kxVFSStatCtl(W a1, W a2, W a3) { return callRow<id_kxVFSStatCtl>(a1, a2, a3); }

// From here on the wrappers belong to the device group, so a 0 does not show that the registration
// took place unless kxOpenVORQ succeeded before. v goes to the module as it is, not inside a
// record.
int kxRegisterZELTDaemon(W v) { return callRow<id_kxRegisterZELTDaemon>(v); }
int kxRegisterZELTSeg(W v) { return callRow<id_kxRegisterZELTSeg>(v); }
int kxRegisterZELTSessionId(W v) { return callRow<id_kxRegisterZELTSessionId>(v); }
int kxInitializeConfig(W v) { return callRow<id_kxInitializeConfig>(v); }
int kxEnableIO(W v) { return callRow<id_kxEnableIO>(v); }
int kxSetCommState(W v) { return callRow<id_kxSetCommState>(v); }
int kxRegisterNodeAddr(W v) { return callRow<id_kxRegisterNodeAddr>(v); }
int kxInitializeNodeHashTab(W v) { return callRow<id_kxInitializeNodeHashTab>(v); }
int kxInitializeRevokeTab(W a1, W a2) { return callRow<id_kxInitializeRevokeTab>(a1, a2); }
int kxRegisterObjType(W a1, W a2, W a3, W a4) { return callRow<id_kxRegisterObjType>(a1, a2, a3, a4); }
int kxGetStructSize(W v) { return callRow<id_kxGetStructSize>(v); }
// Sends a null argument. A closed device gives 0 as well, so that result alone does not separate
// the module's answer from a module that was never asked.
int kxHasMountHelper() { return callRow<id_kxHasMountHelper>(); }
// One argument, but in a record: the module gets the address of a word holding a1, where a value
// row such as kxGetStructSize would hand over a1 itself. Changing the form in the table would
// change what the module follows as a pointer.
int kxPanic(W a1) { return callRow<id_kxPanic>(a1); }
// A record row without arguments passes the address of an all-zero record, not null as
// kxHasMountHelper does.
int cxiGetPrivLevel() { return callRow<id_cxiGetPrivLevel>(); }

int kxInitKernelMailboxes() { return callRow<id_kxInitKernelMailboxes>(); }
int kxTerminateMailboxes() { return callRow<id_kxTerminateMailboxes>(); }
int kxFreeMailboxStorage() { return callRow<id_kxFreeMailboxStorage>(); }
int kxThreadInitOrTerm(W v) { return callRow<id_kxThreadInitOrTerm>(v); }
int kxSignalOrBroadcastCondvar(W a1, W a2, W a3) { return callRow<id_kxSignalOrBroadcastCondvar>(a1, a2, a3); }
int kxGetCondWaiters(W a1, W a2) { return callRow<id_kxGetCondWaiters>(a1, a2); }
// Comes back at once with 0 when the device is closed, without having waited; a caller looping on
// its condition would then spin.
int kxWaitCondvar(W a1, W a2) { return callRow<id_kxWaitCondvar>(a1, a2); }
int kxStackAddrToThreadID(W a1, W a2) { return callRow<id_kxStackAddrToThreadID>(a1, a2); }
// Returns 0 on a closed device although nothing was acquired, so the device must be open before
// this result is relied on. It packs three words, while kxReleaseMutex passes its single argument
// directly.
int kxAcquireMutex(W a1, W a2, W a3) { return callRow<id_kxAcquireMutex>(a1, a2, a3); }
int kxReleaseMutex(W v) { return callRow<id_kxReleaseMutex>(v); }
int kxInitFastCondvar() { return callRow<id_kxInitFastCondvar>(); }
int kxWaitFastCondvarForSignal(W v) { return callRow<id_kxWaitFastCondvarForSignal>(v); }
int kxSignalFastCondvarForSignal(W v) { return callRow<id_kxSignalFastCondvarForSignal>(v); }
// Two words in a record, unlike the single-signal call above, whose argument goes to the module as
// it is.
int kxSignalFastCondvarForSignalList(W a1, W a2) { return callRow<id_kxSignalFastCondvarForSignalList>(a1, a2); }
int kxGetThreadID() { return callRow<id_kxGetThreadID>(); }
int kxThreadPtrToThreadID(W a1, W a2) { return callRow<id_kxThreadPtrToThreadID>(a1, a2); }
int kxSaveThreadInfo(W a1, W a2) { return callRow<id_kxSaveThreadInfo>(a1, a2); }
int kxCheckThreadState(W v) { return callRow<id_kxCheckThreadState>(v); }
int kxGetSimpleLock(W a1, W a2) { return callRow<id_kxGetSimpleLock>(a1, a2); }
int kxTestThSXLock(W a1, W a2) { return callRow<id_kxTestThSXLock>(a1, a2); }
int kxBlockingMutexStatsCtl(W a1, W a2, W a3) { return callRow<id_kxBlockingMutexStatsCtl>(a1, a2, a3); }
int kxAtomvarInit(W v) { return callRow<id_kxAtomvarInit>(v); }
int kxNoOpOne(W v) { return callRow<id_kxNoOpOne>(v); }
int kxNoOpTwo(W a1, W a2) { return callRow<id_kxNoOpTwo>(a1, a2); }
// The result is 0 with the device closed, so a caller that divides by it has to test it first.
int kxGetTscKhz() { return callRow<id_kxGetTscKhz>(); }
// v goes straight through as the request's argument; with the device closed nothing is stored
// through it and the result is still 0.
int kxGetTimeOfDay(W v) { return callRow<id_kxGetTimeOfDay>(v); }

// Five words go out: a1 and four zeros from the row's trailing words. A caller that has more to
// pass cannot do so here, since kxCall refuses a second argument for this row.
int kxTrace(W a1) { return callRow<id_kxTrace>(a1); }
int kxSetTraceLevel(W a1, W a2) { return callRow<id_kxSetTraceLevel>(a1, a2); }
int kxSetAssertLevel(W a1, W a2) { return callRow<id_kxSetAssertLevel>(a1, a2); }
int kxDoTraceDump(W a1) { return callRow<id_kxDoTraceDump>(a1); }
int kxGetCounters(W a1, W a2, W a3) { return callRow<id_kxGetCounters>(a1, a2, a3); }

int kxDefineShSeg(W a1, W a2) { return callRow<id_kxDefineShSeg>(a1, a2); }
int kxGetMapCount() { return callRow<id_kxGetMapCount>(); }
int kxMapPrivate(W a1, W a2, W a3, W a4) { return callRow<id_kxMapPrivate>(a1, a2, a3, a4); }
// a1 is a plain number in the caller's hands but reaches the module as the address of kxCall's
// copy; hence the UInt64 parameter in place of W. An address passed as a1 would itself be copied
// and pointed to.
int kxCalcMaxSharedSegment(UInt64 a1, W a2) { return callRow<id_kxCalcMaxSharedSegment>(a1, a2); }
int kxFreeSharedMemory(W a1, W a2) { return callRow<id_kxFreeSharedMemory>(a1, a2); }
// Takes no argument and sends null, where kxFreeSharedMemory sends a two-word record.
int kxFreeAllSharedMemory() { return callRow<id_kxFreeAllSharedMemory>(); }
int kxGetFixedAddrs(W a1, W a2, W a3, W a4) { return callRow<id_kxGetFixedAddrs>(a1, a2, a3, a4); }
int kxGetKernelPageSize(W v) { return callRow<id_kxGetKernelPageSize>(v); }
int kxGetKernelBoundary(W v) { return callRow<id_kxGetKernelBoundary>(v); }
int kxMapAndRecordPages(W a1, W a2, W a3, W a4) { return callRow<id_kxMapAndRecordPages>(a1, a2, a3, a4); }
int kxReleaseAndForgetPages(W a1, W a2, W a3) { return callRow<id_kxReleaseAndForgetPages>(a1, a2, a3); }
int kxSetNPagesAvailable(W v) { return callRow<id_kxSetNPagesAvailable>(v); }
int kxMadvise(W a1, W a2, W a3) { return callRow<id_kxMadvise>(a1, a2, a3); }
int kxXmemXfer(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxXmemXfer>(a1, a2, a3, a4, a5); }

int kxGetMountInfoByID(W a1, W a2) { return callRow<id_kxGetMountInfoByID>(a1, a2); }
// Five arguments and no sub-code, which fills five of the seven words.
int kxSetMountInfoByID(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxSetMountInfoByID>(a1, a2, a3, a4, a5); }
int kxClearMountInfo(W a1, W a2) { return callRow<id_kxClearMountInfo>(a1, a2); }
int kxCatalogGetMounts(W v) { return callRow<id_kxCatalogGetMounts>(v); }
int kxUnmount(W a1, W a2, W a3) { return callRow<id_kxUnmount>(a1, a2, a3); }
int kxUpdateOSNode(W a1, W a2) { return callRow<id_kxUpdateOSNode>(a1, a2); }
int kxInvalidateOSNode(W a1, W a2, W a3) { return callRow<id_kxInvalidateOSNode>(a1, a2, a3); }
int kxInvalidateVolatileOSNodes(W a1, W a2) { return callRow<id_kxInvalidateVolatileOSNodes>(a1, a2); }
int kxInvalidateAllDentries(W a1, W a2) { return callRow<id_kxInvalidateAllDentries>(a1, a2); }
int kxAllocVinfo(W v) { return callRow<id_kxAllocVinfo>(v); }
int kxCleanupVinfo(W a1, W a2, W a3) { return callRow<id_kxCleanupVinfo>(a1, a2, a3); }
int kxMmapControl(W a1, W a2) { return callRow<id_kxMmapControl>(a1, a2); }
int kxMmapInfo(W a1, W a2, W a3, W a4) { return callRow<id_kxMmapInfo>(a1, a2, a3, a4); }
int kxMmapFlush(W a1, W a2) { return callRow<id_kxMmapFlush>(a1, a2); }
int kxLocalIO(W a1, W a2, W a3) { return callRow<id_kxLocalIO>(a1, a2, a3); }
int kxPoll(W a1, W a2, W a3) { return callRow<id_kxPoll>(a1, a2, a3); }
// The second argument is the one passed by address, so the record holds a1 and a pointer to a copy
// of a2. The copy lasts only for the duration of the request.
int kxGetLocalSGIdCounter(W a1, UInt64 a2) { return callRow<id_kxGetLocalSGIdCounter>(a1, a2); }
int kxGetDiskInfo(W a1, W a2) { return callRow<id_kxGetDiskInfo>(a1, a2); }
int kxQuiesceOperations(W a1, W a2) { return callRow<id_kxQuiesceOperations>(a1, a2); }
int kxResumeOperations(W a1) { return callRow<id_kxResumeOperations>(a1); }
int kxTerminateAsyncIO() { return callRow<id_kxTerminateAsyncIO>(); }
int kxAwaitAsyncIOCompletion(W v) { return callRow<id_kxAwaitAsyncIOCompletion>(v); }
int kxAioComplete(W a1, W a2, W a3) { return callRow<id_kxAioComplete>(a1, a2, a3); }
int kxCleanupIncompleteAio() { return callRow<id_kxCleanupIncompleteAio>(); }
int kxRetryRecover(W a1) { return callRow<id_kxRetryRecover>(a1); }
// This and kxDisableSyncRetry send an all-zero record; the two pageout calls below send null. The
// request code alone tells the pairs apart.
int kxEnableSyncRetry() { return callRow<id_kxEnableSyncRetry>(); }
int kxDisableSyncRetry() { return callRow<id_kxDisableSyncRetry>(); }
int kxSetPageoutThread() { return callRow<id_kxSetPageoutThread>(); }
int kxClearPageoutThread() { return callRow<id_kxClearPageoutThread>(); }
int kxTestFoldName(W a1, W a2) { return callRow<id_kxTestFoldName>(a1, a2); }
// Shares request 168 with kxGetPathToFile2 and kxLWEQueue; the first word of the record tells them
// apart: 7 here, 9 and 8 there. A new call on 168 needs a sub-code of its own.
int kxGetPathToFile(W a1) { return callRow<id_kxGetPathToFile>(a1); }
int kxGetPathToFile2(W a1, W a2) { return callRow<id_kxGetPathToFile2>(a1, a2); }

// The four calls from here to kxSendFlock have the same shape, five words in order without a
// sub-code, and differ only in the request code.
int kxLockCallback(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxLockCallback>(a1, a2, a3, a4, a5); }
int kxCommonReclock(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxCommonReclock>(a1, a2, a3, a4, a5); }
int kxWaitForFlock(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxWaitForFlock>(a1, a2, a3, a4, a5); }
int kxSendFlock(W a1, W a2, W a3, W a4, W a5) { return callRow<id_kxSendFlock>(a1, a2, a3, a4, a5); }
int kxCallback(W a1) { return callRow<id_kxCallback>(a1); }
int kxRLlockRevoke(W a1) { return callRow<id_kxRLlockRevoke>(a1); }
int kxRLunLockRevoke(W a1) { return callRow<id_kxRLunLockRevoke>(a1); }
// Sends null, while the two oplock calls after it send the address of a zeroed record.
int kxRecLockReset() { return callRow<id_kxRecLockReset>(); }
int kxOplockInit() { return callRow<id_kxOplockInit>(); }
int kxOplockTerm() { return callRow<id_kxOplockTerm>(); }
int kxOplockNotify(W a1) { return callRow<id_kxOplockNotify>(a1); }
int kxBreakOplockM(W a1, W a2, W a3, W a4) { return callRow<id_kxBreakOplockM>(a1, a2, a3, a4); }

int kxDumpCIFSTable(W a1) { return callRow<id_kxDumpCIFSTable>(a1); }
int kxInitCIFSTable() { return callRow<id_kxInitCIFSTable>(); }
int kxPnfsCtl(W a1) { return callRow<id_kxPnfsCtl>(a1); }
int kxPcacheCtl(W a1, W a2) { return callRow<id_kxPcacheCtl>(a1, a2); }
int kxCleanupStaleNFS(W a1, W a2, W a3) { return callRow<id_kxCleanupStaleNFS>(a1, a2, a3); }
int kxFindCloseNFS(W a1) { return callRow<id_kxFindCloseNFS>(a1); }
// The record is 8, a1, a2, 0, 0: the sub-code first and two zero words from the row at the end.
int kxLWEQueue(W a1, W a2) { return callRow<id_kxLWEQueue>(a1, a2); }
// Shares request 109 with kxStopDMS and has no sub-code, so only the second word differs: a2 here,
// 0 there. A start with a2 equal to 0 would send the same record as a stop.
int kxStartDMS(W a1, W a2) { return callRow<id_kxStartDMS>(a1, a2); }
int kxStopDMS(W a1) { return callRow<id_kxStopDMS>(a1); }
int kxDmGetSessions(W a1, W a2, W a3) { return callRow<id_kxDmGetSessions>(a1, a2, a3); }
int kxDmUpdateSessions(W a1, W a2, W a3) { return callRow<id_kxDmUpdateSessions>(a1, a2, a3); }
// The session argument travels inside a one-word record, so the module receives the address of
// that word and not the argument itself.
int kxDmRemoveSession(W a1) { return callRow<id_kxDmRemoveSession>(a1); }
