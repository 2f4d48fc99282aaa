// Kernel-module calls: each kx function is one request on the module's device
// "/dev/ss0". Every call is a row of kxCallTable {name, code, sub-code, argument
// form, group}; the named functions only hand their arguments to kxCall, which
// packs them the way the row says. The descriptor and keep-open flag are
// process-wide, set by main (or the segment mapping) before threads start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "classes/basic/zbasetypes.h"

// One argument word: integers widen by their own signedness (signed ones are
// sign-extended, unsigned ones zero-extended), pointers travel as addresses.
struct KxWord {
    UInt64 v;
    template <typename T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    constexpr KxWord(T x) : v(UInt64(x)) {}
    KxWord(const volatile void* p) : v(UInt64(uintptr_t(p))) {}
    constexpr KxWord(std::nullptr_t) : v(0) {}
};

// How a call's arguments reach ioctl's third argument.
enum KxArgForm {
    kxArgNone,        // no argument: 0 is passed
    kxArgValue,       // one value, passed itself rather than in a record
    kxArgRecord,      // a record of up to seven words, passed by address
    kxArgSplit64,     // record (descriptor, high 32 bits, low 32 bits of arg 1)
    kxArgCopyFirst,   // record (address of a copy of arg 0, arg 1)
    kxArgCopySecond,  // record (arg 0, address of a copy of arg 1)
};

// Whose descriptor carries the call.
enum KxGroup {
    kxGroupDevice,    // kept device descriptor; 0 without a call while closed
    kxGroupFdOrDev,   // caller's descriptor when valid and the device is kept,
                      // else the device opened for this call alone
    kxGroupDevOrDev,  // kept device descriptor, else the device opened for the call
};

struct KxCall {
    const char* name;
    int code;        // ioctl request code
    int subCode;     // word 0 of the record when >= 0 (code 168); else -1
    KxArgForm form;
    int nArgs;       // arguments the caller gives
    int zeroWords;   // zero words that follow the arguments in the record
    KxGroup group;
};

extern const KxCall kxCallTable[];
extern const int kxCallCount;

// The row of a call by its function name, or null.
const KxCall* kxFindCall(const char* name);

// Packs args (nArgs of them, as the row expects; missing ones are 0) and
// issues the call by its group's rules. -1 with errno EINVAL for a null row.
int kxCall(const KxCall* call, const KxWord* args, int nArgs);

// Device state.
int kxOpenVORQ();      // descriptor, or -1 with errno set
void kxCloseVORQ();
int kxDeviceFd();      // kept descriptor, -1 while the device is not open
// A request with no row (the module's text-trace request, for instance) on
// the kept descriptor: 0 without a call while the device is not open.
int kxDeviceRequest(unsigned long code, void* arg);

// Reads a trace class's level and whether tracing is on. Returns 0 without
// touching *level or *on while the device is not open: callers initialise
// both and check kxOpenVORQ first.
int kxGetTraceLevel(int traceClass, int* level, int* on);

// No request on this platform: -1 while the device is open, 0 while not.
int kxSetMaxspin(KxWord maxspin);
int kxSetDumpInfo(KxWord a1, KxWord a2);

// Descriptor-or-device group.
int kxFtruncate(int fd, Int64 length);
int kxGetRealFileName(KxWord fd, KxWord a2, KxWord a3, KxWord a4);
int kxSetTimes(KxWord fd, KxWord a2, KxWord a3, KxWord a4);
int kxWinOps(KxWord fd, KxWord a2, KxWord a3, KxWord a4, KxWord a5);
int kxGetDelegation(KxWord fd, KxWord a2, KxWord a3, KxWord a4);
int kxGetShare(KxWord fd, KxWord a2, KxWord a3);
int kxSetPseudoDisk(KxWord a1, KxWord a2, KxWord a3);
int kxLWEvent(KxWord a1, KxWord a2);
int kxGanesha(KxWord a1, KxWord a2);
int kxCheckBuildTime(KxWord a1, KxWord a2);
int kxGetFilesetId(KxWord a1, KxWord a2, KxWord a3);
int kxQuotactl(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxFsattr(KxWord a1, KxWord a2);
int kxStat(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxFstat(KxWord a1, KxWord a2);
int kxAttr(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxFattr(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxPutACL(KxWord a1, KxWord a2, KxWord a3);
int kxGetACL(KxWord a1, KxWord a2, KxWord a3);
int kxVFSStatCtl(KxWord a1, KxWord a2, KxWord a3);

// Daemon registration and start-up.
int kxRegisterZELTDaemon(KxWord v);
int kxRegisterZELTSeg(KxWord v);
int kxRegisterZELTSessionId(KxWord v);
int kxInitializeConfig(KxWord v);
int kxEnableIO(KxWord v);
int kxSetCommState(KxWord v);
int kxRegisterNodeAddr(KxWord v);
int kxInitializeNodeHashTab(KxWord v);
int kxInitializeRevokeTab(KxWord a1, KxWord a2);
int kxRegisterObjType(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxGetStructSize(KxWord v);
int kxHasMountHelper();
int kxPanic(KxWord a1);
int cxiGetPrivLevel();

// Threads, mailboxes and synchronisation.
int kxInitKernelMailboxes();
int kxTerminateMailboxes();
int kxFreeMailboxStorage();
int kxThreadInitOrTerm(KxWord v);
int kxSignalOrBroadcastCondvar(KxWord a1, KxWord a2, KxWord a3);
int kxGetCondWaiters(KxWord a1, KxWord a2);
int kxWaitCondvar(KxWord a1, KxWord a2);
int kxStackAddrToThreadID(KxWord a1, KxWord a2);
int kxAcquireMutex(KxWord a1, KxWord a2, KxWord a3);
int kxReleaseMutex(KxWord v);
int kxInitFastCondvar();
int kxWaitFastCondvarForSignal(KxWord v);
int kxSignalFastCondvarForSignal(KxWord v);
int kxSignalFastCondvarForSignalList(KxWord a1, KxWord a2);
int kxGetThreadID();
int kxThreadPtrToThreadID(KxWord a1, KxWord a2);
int kxSaveThreadInfo(KxWord a1, KxWord a2);
int kxCheckThreadState(KxWord v);
int kxGetSimpleLock(KxWord a1, KxWord a2);
int kxTestThSXLock(KxWord a1, KxWord a2);
int kxBlockingMutexStatsCtl(KxWord a1, KxWord a2, KxWord a3);
int kxAtomvarInit(KxWord v);
int kxNoOpOne(KxWord v);
int kxNoOpTwo(KxWord a1, KxWord a2);
int kxGetTscKhz();
int kxGetTimeOfDay(KxWord v);

// Trace and diagnostics.
int kxTrace(KxWord a1);
int kxSetTraceLevel(KxWord a1, KxWord a2);
int kxSetAssertLevel(KxWord a1, KxWord a2);
int kxDoTraceDump(KxWord a1);
int kxGetCounters(KxWord a1, KxWord a2, KxWord a3);

// Shared memory and pages. The attach, detach, alloc and pointer-swizzling
// calls, which do more than one request, live with the segment mapping.
int kxDefineShSeg(KxWord a1, KxWord a2);
int kxGetMapCount();
int kxMapPrivate(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxCalcMaxSharedSegment(UInt64 a1, KxWord a2);
int kxFreeSharedMemory(KxWord a1, KxWord a2);
int kxFreeAllSharedMemory();
int kxGetFixedAddrs(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxGetKernelPageSize(KxWord v);
int kxGetKernelBoundary(KxWord v);
int kxMapAndRecordPages(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxReleaseAndForgetPages(KxWord a1, KxWord a2, KxWord a3);
int kxSetNPagesAvailable(KxWord v);
int kxMadvise(KxWord a1, KxWord a2, KxWord a3);
int kxXmemXfer(KxWord a1, KxWord a2, KxWord a3, KxWord a4, KxWord a5);

// Mounts, file-system objects and I/O.
int kxGetMountInfoByID(KxWord a1, KxWord a2);
int kxSetMountInfoByID(KxWord a1, KxWord a2, KxWord a3, KxWord a4, KxWord a5);
int kxClearMountInfo(KxWord a1, KxWord a2);
int kxCatalogGetMounts(KxWord v);
int kxUnmount(KxWord a1, KxWord a2, KxWord a3);
int kxUpdateOSNode(KxWord a1, KxWord a2);
int kxInvalidateOSNode(KxWord a1, KxWord a2, KxWord a3);
int kxInvalidateVolatileOSNodes(KxWord a1, KxWord a2);
int kxInvalidateAllDentries(KxWord a1, KxWord a2);
int kxAllocVinfo(KxWord v);
int kxCleanupVinfo(KxWord a1, KxWord a2, KxWord a3);
int kxMmapControl(KxWord a1, KxWord a2);
int kxMmapInfo(KxWord a1, KxWord a2, KxWord a3, KxWord a4);
int kxMmapFlush(KxWord a1, KxWord a2);
int kxLocalIO(KxWord a1, KxWord a2, KxWord a3);
int kxPoll(KxWord a1, KxWord a2, KxWord a3);
int kxGetLocalSGIdCounter(KxWord a1, UInt64 a2);
int kxGetDiskInfo(KxWord a1, KxWord a2);
int kxQuiesceOperations(KxWord a1, KxWord a2);
int kxResumeOperations(KxWord a1);
int kxTerminateAsyncIO();
int kxAwaitAsyncIOCompletion(KxWord v);
int kxAioComplete(KxWord a1, KxWord a2, KxWord a3);
int kxCleanupIncompleteAio();
int kxRetryRecover(KxWord a1);
int kxEnableSyncRetry();
int kxDisableSyncRetry();
int kxSetPageoutThread();
int kxClearPageoutThread();
int kxTestFoldName(KxWord a1, KxWord a2);
int kxGetPathToFile(KxWord a1);
int kxGetPathToFile2(KxWord a1, KxWord a2);

// Locks, leases and callbacks.
int kxLockCallback(KxWord a1, KxWord a2, KxWord a3, KxWord a4, KxWord a5);
int kxCommonReclock(KxWord a1, KxWord a2, KxWord a3, KxWord a4, KxWord a5);
int kxWaitForFlock(KxWord a1, KxWord a2, KxWord a3, KxWord a4, KxWord a5);
int kxSendFlock(KxWord a1, KxWord a2, KxWord a3, KxWord a4, KxWord a5);
int kxCallback(KxWord a1);
int kxRLlockRevoke(KxWord a1);
int kxRLunLockRevoke(KxWord a1);
int kxRecLockReset();
int kxOplockInit();
int kxOplockTerm();
int kxOplockNotify(KxWord a1);
int kxBreakOplockM(KxWord a1, KxWord a2, KxWord a3, KxWord a4);

// Protocol services and events.
int kxDumpCIFSTable(KxWord a1);
int kxInitCIFSTable();
int kxPnfsCtl(KxWord a1);
int kxPcacheCtl(KxWord a1, KxWord a2);
int kxCleanupStaleNFS(KxWord a1, KxWord a2, KxWord a3);
int kxFindCloseNFS(KxWord a1);
int kxLWEQueue(KxWord a1, KxWord a2);
int kxStartDMS(KxWord a1, KxWord a2);
int kxStopDMS(KxWord a1);
int kxDmGetSessions(KxWord a1, KxWord a2, KxWord a3);
int kxDmUpdateSessions(KxWord a1, KxWord a2, KxWord a3);
int kxDmRemoveSession(KxWord a1);
