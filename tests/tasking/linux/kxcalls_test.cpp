// ctest-label: rt.kx
// Kernel-module calls against the ss0 stand-in: every call code and argument
// order of the call table checked through the stand-in's request log, the
// closed-device contract, the descriptor-or-device group and the trace level.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"
#include "tests/tasking/standin_fixture.h"

namespace {

// Argument forms as the module documents them: '-' no argument, 'v' one value,
// 'r' a record, 's' descriptor and a 64-bit length split high/low, 'c' the
// address of a copy of argument 1 then argument 2, 'C' argument 1 then the
// address of a copy of argument 2. Groups: 'd' device, 'f' descriptor or
// device, 'D' device or device opened for the call.
struct Expected {
    // Key for kxFindCall and label for SCOPED_TRACE, so a failure inside a loop over the rows says
    // which call it belongs to.
    const char* name;
    int code;
    // -1 means no sub-code. A value from 0 up takes the first word of the record and moves the
    // arguments one word on: kxGetPathToFile with 7 sends 7, 11 and then zeros.
    int sub;
    char form;
    // Counts what the caller passes, not the words sent: a sub-code and zero words are left out,
    // and the two arguments of form 's' fill three words.
    int nArgs;
    // Compared with the table row only. The expected record is filled with zeros beforehand, so
    // these words need no step of their own there.
    int zeros;
    // Also decides how the tests prepare a call: 'd' rows need the kept device open, while the
    // other two groups reach the module without it.
    char group;
    // Empty for the rows given nullptr. These are still compared with the table, but the loops
    // that make calls must skip them, since calling an empty std::function throws.
    std::function<int()> invoke;  // the named function with arguments 11, 12, ...
};

// Consecutive, distinct arguments make a swapped, dropped or repeated argument visible in the
// logged words.
#define A0(f) [] { return f(); }
#define A1(f) [] { return f(11); }
#define A2(f) [] { return f(11, 12); }
#define A3(f) [] { return f(11, 12, 13); }
#define A4(f) [] { return f(11, 12, 13, 14); }
#define A5(f) [] { return f(11, 12, 13, 14, 15); }

// A call added to the module's table needs a row here as well, or the count check fails. Codes are
// not unique: 109 and 168 each serve several names, told apart by zero words or a sub-code, which
// is why rows are looked up by name.
const Expected kExpected[] = {
    {"kxFtruncate", 133, -1, 's', 2, 0, 'f', A2(kxFtruncate)},
    {"kxGetRealFileName", 130, -1, 'r', 4, 0, 'f', A4(kxGetRealFileName)},
    {"kxSetTimes", 139, -1, 'r', 4, 0, 'f', A4(kxSetTimes)},
    {"kxWinOps", 114, -1, 'r', 5, 0, 'f', A5(kxWinOps)},
    {"kxGetDelegation", 113, -1, 'r', 4, 0, 'f', A4(kxGetDelegation)},
    {"kxGetShare", 112, -1, 'r', 3, 0, 'f', A3(kxGetShare)},
    {"kxSetPseudoDisk", 160, -1, 'r', 3, 0, 'D', A3(kxSetPseudoDisk)},
    {"kxLWEvent", 169, -1, 'r', 2, 0, 'D', A2(kxLWEvent)},
    {"kxGanesha", 140, -1, 'r', 2, 0, 'D', A2(kxGanesha)},
    {"kxCheckBuildTime", 122, -1, 'r', 2, 0, 'D', A2(kxCheckBuildTime)},
    {"kxGetFilesetId", 125, -1, 'r', 3, 0, 'D', A3(kxGetFilesetId)},
    {"kxQuotactl", 76, -1, 'r', 4, 0, 'D', A4(kxQuotactl)},
    {"kxFsattr", 54, -1, 'r', 2, 0, 'D', A2(kxFsattr)},
    {"kxStat", 59, -1, 'r', 4, 0, 'D', A4(kxStat)},
    {"kxFstat", 58, -1, 'r', 2, 0, 'D', A2(kxFstat)},
    {"kxAttr", 55, -1, 'r', 4, 0, 'D', A4(kxAttr)},
    {"kxFattr", 53, -1, 'r', 4, 0, 'D', A4(kxFattr)},
    {"kxPutACL", 57, -1, 'r', 3, 0, 'D', A3(kxPutACL)},
    {"kxGetACL", 56, -1, 'r', 3, 0, 'D', A3(kxGetACL)},
    {"kxVFSStatCtl", 61, -1, 'r', 3, 0, 'D', A3(kxVFSStatCtl)},
    // daemon registration and start-up
    {"kxRegisterZELTDaemon", 1, -1, 'v', 1, 0, 'd', A1(kxRegisterZELTDaemon)},
    {"kxRegisterZELTSeg", 32, -1, 'v', 1, 0, 'd', A1(kxRegisterZELTSeg)},
    {"kxRegisterZELTSessionId", 13, -1, 'v', 1, 0, 'd', A1(kxRegisterZELTSessionId)},
    {"kxInitializeConfig", 137, -1, 'v', 1, 0, 'd', A1(kxInitializeConfig)},
    {"kxEnableIO", 8, -1, 'v', 1, 0, 'd', A1(kxEnableIO)},
    {"kxSetCommState", 15, -1, 'v', 1, 0, 'd', A1(kxSetCommState)},
    {"kxRegisterNodeAddr", 18, -1, 'v', 1, 0, 'd', A1(kxRegisterNodeAddr)},
    {"kxInitializeNodeHashTab", 87, -1, 'v', 1, 0, 'd', A1(kxInitializeNodeHashTab)},
    {"kxInitializeRevokeTab", 19, -1, 'r', 2, 0, 'd', A2(kxInitializeRevokeTab)},
    {"kxRegisterObjType", 20, -1, 'r', 4, 0, 'd', A4(kxRegisterObjType)},
    {"kxGetStructSize", 34, -1, 'v', 1, 0, 'd', A1(kxGetStructSize)},
    {"kxHasMountHelper", 70, -1, '-', 0, 0, 'd', A0(kxHasMountHelper)},
    {"kxPanic", 170, -1, 'r', 1, 0, 'd', A1(kxPanic)},
    {"cxiGetPrivLevel", 99, -1, 'r', 0, 0, 'd', A0(cxiGetPrivLevel)},
    // threads, mailboxes and synchronisation
    {"kxInitKernelMailboxes", 7, -1, '-', 0, 0, 'd', A0(kxInitKernelMailboxes)},
    {"kxTerminateMailboxes", 9, -1, '-', 0, 0, 'd', A0(kxTerminateMailboxes)},
    {"kxFreeMailboxStorage", 31, -1, '-', 0, 0, 'd', A0(kxFreeMailboxStorage)},
    {"kxThreadInitOrTerm", 3, -1, 'v', 1, 0, 'd', A1(kxThreadInitOrTerm)},
    {"kxSignalOrBroadcastCondvar", 4, -1, 'r', 3, 0, 'd', A3(kxSignalOrBroadcastCondvar)},
    {"kxGetCondWaiters", 5, -1, 'r', 2, 0, 'd', A2(kxGetCondWaiters)},
    {"kxWaitCondvar", 6, -1, 'r', 2, 0, 'd', A2(kxWaitCondvar)},
    {"kxStackAddrToThreadID", 10, -1, 'r', 2, 0, 'd', A2(kxStackAddrToThreadID)},
    {"kxAcquireMutex", 16, -1, 'r', 3, 0, 'd', A3(kxAcquireMutex)},
    {"kxReleaseMutex", 17, -1, 'v', 1, 0, 'd', A1(kxReleaseMutex)},
    {"kxInitFastCondvar", 171, -1, 'r', 0, 0, 'd', A0(kxInitFastCondvar)},
    {"kxWaitFastCondvarForSignal", 163, -1, 'v', 1, 0, 'd', A1(kxWaitFastCondvarForSignal)},
    {"kxSignalFastCondvarForSignal", 164, -1, 'v', 1, 0, 'd', A1(kxSignalFastCondvarForSignal)},
    {"kxSignalFastCondvarForSignalList", 165, -1, 'r', 2, 0, 'd',
     A2(kxSignalFastCondvarForSignalList)},
    {"kxGetThreadID", 119, -1, '-', 0, 0, 'd', A0(kxGetThreadID)},
    {"kxThreadPtrToThreadID", 101, -1, 'r', 2, 0, 'd', A2(kxThreadPtrToThreadID)},
    {"kxSaveThreadInfo", 67, -1, 'r', 2, 0, 'd', A2(kxSaveThreadInfo)},
    {"kxCheckThreadState", 77, -1, 'v', 1, 0, 'd', A1(kxCheckThreadState)},
    {"kxGetSimpleLock", 28, -1, 'r', 2, 0, 'd', A2(kxGetSimpleLock)},
    {"kxTestThSXLock", 135, -1, 'r', 2, 0, 'd', A2(kxTestThSXLock)},
    {"kxBlockingMutexStatsCtl", 96, -1, 'r', 3, 0, 'd', A3(kxBlockingMutexStatsCtl)},
    {"kxAtomvarInit", 60, -1, 'v', 1, 0, 'd', A1(kxAtomvarInit)},
    {"kxNoOpOne", 91, -1, 'v', 1, 0, 'd', A1(kxNoOpOne)},
    {"kxNoOpTwo", 92, -1, 'r', 2, 0, 'd', A2(kxNoOpTwo)},
    {"kxGetTscKhz", 159, -1, '-', 0, 0, 'd', A0(kxGetTscKhz)},
    {"kxGetTimeOfDay", 120, -1, 'v', 1, 0, 'd', A1(kxGetTimeOfDay)},
    // trace and diagnostics
    {"kxTrace", 11, -1, 'r', 1, 4, 'd', A1(kxTrace)},
    {"kxSetTraceLevel", 21, -1, 'r', 2, 0, 'd', A2(kxSetTraceLevel)},
    {"kxGetTraceLevel", 156, -1, 'r', 3, 0, 'd', nullptr},  // stores through its pointers
    {"kxSetAssertLevel", 78, -1, 'r', 2, 0, 'd', A2(kxSetAssertLevel)},
    {"kxDoTraceDump", 41, -1, 'r', 1, 0, 'd', A1(kxDoTraceDump)},
    {"kxGetCounters", 162, -1, 'r', 3, 0, 'd', A3(kxGetCounters)},
    // shared memory and pages; attach, detach, alloc and swizzling are driven
    // through the table here (their mapping work is the segment's)
    {"kxDefineShSeg", 36, -1, 'r', 2, 0, 'd', A2(kxDefineShSeg)},
    {"kxGetMapCount", 35, -1, '-', 0, 0, 'd', A0(kxGetMapCount)},
    {"kxMapPrivate", 29, -1, 'r', 4, 0, 'd', A4(kxMapPrivate)},
    {"kxCalcMaxSharedSegment", 82, -1, 'c', 2, 0, 'd', A2(kxCalcMaxSharedSegment)},
    {"kxAllocSharedMemory", 83, -1, 'r', 3, 0, 'd', nullptr},
    {"kxAttachSharedMemory", 106, -1, 'r', 2, 0, 'd', nullptr},
    {"kxDetachSharedMemory", 107, -1, 'r', 2, 0, 'd', nullptr},
    {"kxFreeSharedMemory", 84, -1, 'r', 2, 0, 'd', A2(kxFreeSharedMemory)},
    {"kxFreeAllSharedMemory", 85, -1, '-', 0, 0, 'd', A0(kxFreeAllSharedMemory)},
    {"kxInitPtrSwizzling", 81, -1, 'r', 5, 0, 'd', nullptr},
    {"kxGetFixedAddrs", 138, -1, 'r', 4, 0, 'd', A4(kxGetFixedAddrs)},
    {"kxGetKernelPageSize", 124, -1, 'v', 1, 0, 'd', A1(kxGetKernelPageSize)},
    {"kxGetKernelBoundary", 94, -1, 'v', 1, 0, 'd', A1(kxGetKernelBoundary)},
    {"kxMapAndRecordPages", 79, -1, 'r', 4, 0, 'd', A4(kxMapAndRecordPages)},
    {"kxReleaseAndForgetPages", 80, -1, 'r', 3, 0, 'd', A3(kxReleaseAndForgetPages)},
    {"kxSetNPagesAvailable", 42, -1, 'v', 1, 0, 'd', A1(kxSetNPagesAvailable)},
    {"kxMadvise", 74, -1, 'r', 3, 0, 'd', A3(kxMadvise)},
    {"kxXmemXfer", 108, -1, 'r', 5, 0, 'd', A5(kxXmemXfer)},
    // mounts, file-system objects and I/O
    {"kxGetMountInfoByID", 65, -1, 'r', 2, 0, 'd', A2(kxGetMountInfoByID)},
    {"kxSetMountInfoByID", 30, -1, 'r', 5, 0, 'd', A5(kxSetMountInfoByID)},
    {"kxClearMountInfo", 46, -1, 'r', 2, 0, 'd', A2(kxClearMountInfo)},
    {"kxCatalogGetMounts", 64, -1, 'v', 1, 0, 'd', A1(kxCatalogGetMounts)},
    {"kxUnmount", 66, -1, 'r', 3, 0, 'd', A3(kxUnmount)},
    {"kxUpdateOSNode", 75, -1, 'r', 2, 0, 'd', A2(kxUpdateOSNode)},
    {"kxInvalidateOSNode", 69, -1, 'r', 3, 0, 'd', A3(kxInvalidateOSNode)},
    {"kxInvalidateVolatileOSNodes", 100, -1, 'r', 2, 0, 'd', A2(kxInvalidateVolatileOSNodes)},
    {"kxInvalidateAllDentries", 136, -1, 'r', 2, 0, 'd', A2(kxInvalidateAllDentries)},
    {"kxAllocVinfo", 72, -1, 'v', 1, 0, 'd', A1(kxAllocVinfo)},
    {"kxCleanupVinfo", 73, -1, 'r', 3, 0, 'd', A3(kxCleanupVinfo)},
    {"kxMmapControl", 62, -1, 'r', 2, 0, 'd', A2(kxMmapControl)},
    {"kxMmapInfo", 63, -1, 'r', 4, 0, 'd', A4(kxMmapInfo)},
    {"kxMmapFlush", 68, -1, 'r', 2, 0, 'd', A2(kxMmapFlush)},
    {"kxLocalIO", 27, -1, 'r', 3, 0, 'd', A3(kxLocalIO)},
    {"kxPoll", 23, -1, 'r', 3, 0, 'd', A3(kxPoll)},
    {"kxGetLocalSGIdCounter", 24, -1, 'C', 2, 0, 'd', A2(kxGetLocalSGIdCounter)},
    {"kxGetDiskInfo", 12, -1, 'r', 2, 0, 'd', A2(kxGetDiskInfo)},
    {"kxQuiesceOperations", 110, -1, 'r', 2, 0, 'd', A2(kxQuiesceOperations)},
    {"kxResumeOperations", 111, -1, 'r', 1, 0, 'd', A1(kxResumeOperations)},
    {"kxTerminateAsyncIO", 48, -1, '-', 0, 0, 'd', A0(kxTerminateAsyncIO)},
    {"kxAwaitAsyncIOCompletion", 26, -1, 'v', 1, 0, 'd', A1(kxAwaitAsyncIOCompletion)},
    {"kxAioComplete", 157, -1, 'r', 3, 0, 'd', A3(kxAioComplete)},
    {"kxCleanupIncompleteAio", 158, -1, '-', 0, 0, 'd', A0(kxCleanupIncompleteAio)},
    {"kxRetryRecover", 47, -1, 'r', 1, 0, 'd', A1(kxRetryRecover)},
    {"kxEnableSyncRetry", 45, -1, 'r', 0, 0, 'd', A0(kxEnableSyncRetry)},
    {"kxDisableSyncRetry", 44, -1, 'r', 0, 0, 'd', A0(kxDisableSyncRetry)},
    {"kxSetPageoutThread", 51, -1, '-', 0, 0, 'd', A0(kxSetPageoutThread)},
    {"kxClearPageoutThread", 52, -1, '-', 0, 0, 'd', A0(kxClearPageoutThread)},
    {"kxTestFoldName", 161, -1, 'r', 2, 0, 'd', A2(kxTestFoldName)},
    {"kxGetPathToFile", 168, 7, 'r', 1, 0, 'd', A1(kxGetPathToFile)},
    {"kxGetPathToFile2", 168, 9, 'r', 2, 0, 'd', A2(kxGetPathToFile2)},
    // locks, leases and callbacks
    {"kxLockCallback", 121, -1, 'r', 5, 0, 'd', A5(kxLockCallback)},
    {"kxCommonReclock", 40, -1, 'r', 5, 0, 'd', A5(kxCommonReclock)},
    {"kxWaitForFlock", 39, -1, 'r', 5, 0, 'd', A5(kxWaitForFlock)},
    {"kxSendFlock", 38, -1, 'r', 5, 0, 'd', A5(kxSendFlock)},
    {"kxCallback", 131, -1, 'r', 1, 0, 'd', A1(kxCallback)},
    {"kxRLlockRevoke", 49, -1, 'r', 1, 0, 'd', A1(kxRLlockRevoke)},
    {"kxRLunLockRevoke", 50, -1, 'r', 1, 0, 'd', A1(kxRLunLockRevoke)},
    {"kxRecLockReset", 14, -1, '-', 0, 0, 'd', A0(kxRecLockReset)},
    {"kxOplockInit", 115, -1, 'r', 0, 0, 'd', A0(kxOplockInit)},
    {"kxOplockTerm", 116, -1, 'r', 0, 0, 'd', A0(kxOplockTerm)},
    {"kxOplockNotify", 117, -1, 'r', 1, 0, 'd', A1(kxOplockNotify)},
    {"kxBreakOplockM", 33, -1, 'r', 4, 0, 'd', A4(kxBreakOplockM)},
    // protocol services and events
    {"kxDumpCIFSTable", 148, -1, 'r', 1, 0, 'd', A1(kxDumpCIFSTable)},
    {"kxInitCIFSTable", 147, -1, 'r', 0, 0, 'd', A0(kxInitCIFSTable)},
    {"kxPnfsCtl", 71, -1, 'r', 1, 0, 'd', A1(kxPnfsCtl)},
    {"kxPcacheCtl", 25, -1, 'r', 2, 0, 'd', A2(kxPcacheCtl)},
    {"kxCleanupStaleNFS", 93, -1, 'r', 3, 0, 'd', A3(kxCleanupStaleNFS)},
    {"kxFindCloseNFS", 97, -1, 'r', 1, 0, 'd', A1(kxFindCloseNFS)},
    {"kxLWEQueue", 168, 8, 'r', 2, 2, 'd', A2(kxLWEQueue)},
    {"kxStartDMS", 109, -1, 'r', 2, 0, 'd', A2(kxStartDMS)},
    {"kxStopDMS", 109, -1, 'r', 1, 1, 'd', A1(kxStopDMS)},
    {"kxDmGetSessions", 104, -1, 'r', 3, 0, 'd', A3(kxDmGetSessions)},
    {"kxDmUpdateSessions", 105, -1, 'r', 3, 0, 'd', A3(kxDmUpdateSessions)},
    {"kxDmRemoveSession", 103, -1, 'r', 1, 0, 'd', A1(kxDmRemoveSession)},
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a form is added. The '?' after it equals no letter used in kExpected, so an unexpected
// value fails the comparison.
char formLetter(KxArgForm f) {
    switch (f) {
    case kxArgNone: return '-';
    case kxArgValue: return 'v';
    case kxArgRecord: return 'r';
    case kxArgSplit64: return 's';
    case kxArgCopyFirst: return 'c';
    case kxArgCopySecond: return 'C';
    }
    return '?';
}

// Built like formLetter: a group outside the three cases comes out as '?', which no row expects.
char groupLetter(KxGroup g) {
    switch (g) {
    case kxGroupDevice: return 'd';
    case kxGroupFdOrDev: return 'f';
    case kxGroupDevOrDev: return 'D';
    }
    return '?';
}

// One parsed line of ss0.requests.log.
struct Request {
    // No row uses code 0, so the default Request that stands for an empty log cannot pass for a
    // real call.
    unsigned long code = 0;
    bool isValue = false;
    std::vector<unsigned long long> words;  // seven, or the one value
};

// A line is a decimal code, a space, a tag ending in '=' and a comma-separated list of decimals.
// "1 value=11" gives code 1, isValue true and words {11}. A code or word that is no number makes
// std::stoul or std::stoull throw, which fails the test.
Request parseRequest(const std::string& line) {
    Request r;
    size_t sp = line.find(' ');
    r.code = std::stoul(line.substr(0, sp));
    std::string rest = line.substr(sp + 1);
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
    r.isValue = rest.rfind("value=", 0) == 0;
    // Cutting after the first '=' works for both kinds of line, whatever the tag before it says.
    std::string list = rest.substr(rest.find('=') + 1);
    std::stringstream s(list);
    // The unsigned 64-bit parse is needed for sign-extended words: -1 is logged as
    // 18446744073709551615, which std::stoll would reject as out of range.
    for (std::string item; std::getline(s, item, ',');) r.words.push_back(std::stoull(item));
    return r;
}

// The record the module must see for a call made with arguments 11, 12, ...
std::vector<unsigned long long> expectedWords(const Expected& e) {
    // A record has seven words. Starting from zeros covers both the declared zero words and the
    // unused tail.
    std::vector<unsigned long long> w(7, 0);
    size_t i = 0;
    // The sub-code goes in before the arguments, so kxLWEQueue is expected as 8, 11, 12, 0, 0, 0,
    // 0.
    if (e.sub >= 0) w[i++] = unsigned(e.sub);
    if (e.form == 's') {
        w[i++] = 11;  // the descriptor
        w[i++] = 0;   // high half of the length 12
        w[i++] = 12;
    } else {
        // For five arguments this gives 11 to 15 in words 0 to 4 and leaves words 5 and 6 at zero.
        for (int a = 0; a < e.nArgs; a++) w[i++] = 11 + a;
    }
    return w;  // trailing zero words stay 0
}

// GoogleTest builds a new fixture for each test, so each has its own directory and log, but the
// kept device descriptor outlives the fixture. Tests therefore begin with the device closed and
// open it themselves when they need it.
class KxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A small image: enough for the trace levels, nothing else is read.
        std::string image(0x20954 + 72, '\0');
        // The levels are one byte per class from 0x20954 on, and the image ends right after class
        // 71. Class 61 is the only one with a level other than 0.
        image[0x20954 + 61] = 5;
        dir.write("ss0", image);
    }
    // Runs after a failed ASSERT too, so a test that returns early does not leave its device open
    // for the next one.
    void TearDown() override { kxCloseVORQ(); }

    std::vector<std::string> log() const { return dir.lines("ss0.requests.log"); }
    // Reads the whole log again on each use, so it reflects the latest call. With an empty log it
    // returns code 0 and no words.
    Request lastRequest() const {
        std::vector<std::string> l = log();
        return l.empty() ? Request{} : parseRequest(l.back());
    }

    standin::Dir dir;
};

TEST_F(KxTest, TableHoldsEveryCallWithItsCodeFormAndGroup) {
    // Equal counts, together with a successful lookup of each differently named row below, mean
    // that the table holds no call this list does not know.
    ASSERT_EQ(kxCallCount, int(std::size(kExpected)));
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const KxCall* c = kxFindCall(e.name);
        // Must be an ASSERT, because the checks below read through the pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->code, e.code);
        EXPECT_EQ(c->subCode, e.sub);
        EXPECT_EQ(formLetter(c->form), e.form);
        EXPECT_EQ(c->nArgs, e.nArgs);
        EXPECT_EQ(c->zeroWords, e.zeros);
        EXPECT_EQ(groupLetter(c->group), e.group);
    }
    // A name without a row and a null name both give a null row, which kxCall in turn refuses with
    // EINVAL.
    EXPECT_EQ(kxFindCall("kxNoSuchCall"), nullptr);
    EXPECT_EQ(kxFindCall(nullptr), nullptr);
}

// Each named function reaches the module with its own code and its arguments
// in record order; device calls run on the kept device, the others open the
// device for themselves.
TEST_F(KxTest, EveryNamedCallPacksItsArgumentsInOrder) {
    for (const Expected& e : kExpected) {
        // Rows without a function have had their codes and forms checked in the table test; there
        // is nothing to call here.
        if (!e.invoke) continue;
        SCOPED_TRACE(e.name);
        // Opening again returns the kept descriptor, so repeating it for each 'd' row costs
        // nothing. For the other groups the device is closed, because with a kept device an 'f'
        // call would send its request to descriptor 11 if that happened to be open.
        if (e.group == 'd') ASSERT_GE(kxOpenVORQ(), 0);
        else kxCloseVORQ();
        // The log grows over the whole loop, so the check is on the difference: one call has to
        // add exactly one request.
        size_t before = log().size();
        // The result is ignored on purpose; this test judges a call by the request it leaves in
        // the log.
        e.invoke();
        ASSERT_EQ(log().size(), before + 1);
        Request r = lastRequest();
        EXPECT_EQ(r.code, unsigned(e.code));
        if (e.form == '-' || e.form == 'v') {
            EXPECT_TRUE(r.isValue);
            // A call without arguments still sends a value, namely 0, so '-' and 'v' differ here
            // only in the number expected.
            EXPECT_EQ(r.words, std::vector<unsigned long long>{e.form == 'v' ? 11ULL : 0ULL});
        } else if (e.form == 'c' || e.form == 'C') {
            // One word is the address of a private copy of the argument.
            int addrWord = e.form == 'c' ? 0 : 1;
            // Guards the indexing below: with fewer words, reading words[1] would run past the
            // vector.
            ASSERT_EQ(r.words.size(), 7u);
            EXPECT_NE(r.words[addrWord], 0u);
            // The raw argument at this position would be 11 for 'c' and 12 for 'C'. Finding it
            // there would mean that the value was sent instead of its address.
            EXPECT_NE(r.words[addrWord], unsigned(11 + addrWord));
            // The other word carries its argument unchanged: word 1 is 12 for 'c', word 0 is 11
            // for 'C'.
            EXPECT_EQ(r.words[1 - addrWord], unsigned(11 + 1 - addrWord));
        } else {
            EXPECT_FALSE(r.isValue);
            // Compares all seven words, so a stray value after the last argument fails as well.
            EXPECT_EQ(r.words, expectedWords(e));
        }
    }
}

TEST_F(KxTest, ArgumentsWidenBySignednessAndPointersTravelAsAddresses) {
    ASSERT_GE(kxOpenVORQ(), 0);
    int x = 0;
    // The same 32 bits with different signedness: the int -1 must be sign-extended to 64 one bits,
    // while the unsigned value keeps its upper half zero.
    kxNoOpTwo(-1, 0xFFFFFFFFu);
    EXPECT_EQ(lastRequest().words[0], 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(lastRequest().words[1], 0xFFFFFFFFULL);
    // A pointer must arrive as its full address and nullptr as 0, through the same parameters that
    // took integers above.
    kxNoOpTwo(&x, nullptr);
    EXPECT_EQ(lastRequest().words[0], (unsigned long long)uintptr_t(&x));
    EXPECT_EQ(lastRequest().words[1], 0u);
}

TEST_F(KxTest, FtruncateSplitsTheLengthIntoHighAndLowWords) {
    // The length 12 used in the table test has a high half of 0 and would not show swapped halves.
    // 2^32 + 5 splits into 1 and 5, which does. The device is not kept here, so it is opened for
    // the call and 3 is only a number in the record.
    kxFtruncate(3, (Int64(1) << 32) + 5);
    Request r = lastRequest();
    EXPECT_EQ(r.code, 133u);
    EXPECT_EQ(r.words, (std::vector<unsigned long long>{3, 1, 5, 0, 0, 0, 0}));
}

TEST_F(KxTest, CallOnAClosedDeviceReturnsZeroAndSendsNothing) {
    for (const Expected& e : kExpected) {
        // The other groups open the device for themselves and would write to the log, which would
        // spoil the final check.
        if (e.group != 'd' || !e.invoke) continue;
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.invoke(), 0);
    }
    // The directory is new for this test, so a missing log proves that none of the calls above
    // sent a request.
    EXPECT_FALSE(dir.exists("ss0.requests.log"));
}

TEST_F(KxTest, TraceLevelComesFromTheImageOnlyWithTheDeviceOpen) {
    // -1 is neither a level nor a flag the call stores in these tests, so it shows whether the
    // call wrote through its pointers.
    int level = -1, on = -1;
    EXPECT_EQ(kxGetTraceLevel(61, &level, &on), 0);
    EXPECT_EQ(level, -1) << "a closed device leaves the level untouched";
    EXPECT_EQ(on, -1);

    ASSERT_GE(kxOpenVORQ(), 0);
    EXPECT_EQ(kxGetTraceLevel(61, &level, &on), 0);
    // The request carries the class and the two addresses as given, while the level stored through
    // them is checked against the image below.
    EXPECT_EQ(lastRequest().words,
              (std::vector<unsigned long long>{61, (unsigned long long)uintptr_t(&level),
                                               (unsigned long long)uintptr_t(&on), 0, 0, 0, 0}));
    // 0 and 71 are the lowest and highest classes, 72 and -1 the first ones outside. Those two
    // return -1 and leave both outputs at -1. The flag follows the level: 1 for level 5, 0 for
    // level 0.
    struct Case {
        int cls, rc, level, on;
    } cases[] = {{61, 0, 5, 1}, {0, 0, 0, 0}, {71, 0, 0, 0}, {72, -1, -1, -1}, {-1, -1, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        // Reset before each call, or a refused class would show the values of the case before it.
        level = on = -1;
        EXPECT_EQ(kxGetTraceLevel(c.cls, &level, &on), c.rc);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(on, c.on);
    }

    // An image too short for the levels reads as level 0.
    kxCloseVORQ();
    // Class 61 would lie at 0x20954 + 61, far beyond these 16 bytes. The call must still succeed
    // and store zeros rather than fail.
    dir.write("ss0", std::string(16, '\0'));
    ASSERT_GE(kxOpenVORQ(), 0);
    level = on = -1;
    EXPECT_EQ(kxGetTraceLevel(61, &level, &on), 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(on, 0);
}

TEST_F(KxTest, OpenKeepsOneCloseOnExecDescriptorUntilClosed) {
    int fd = kxOpenVORQ();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kxDeviceFd(), fd);
    // Close-on-exec keeps the device from being inherited by programs the process starts.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(kmodIsDevice(fd));
    EXPECT_EQ(kxOpenVORQ(), fd) << "a second open hands back the kept descriptor";
    kxCloseVORQ();
    EXPECT_EQ(kxDeviceFd(), -1);
    // Asks the system about the old number: it must really be closed, not merely forgotten by
    // kxDeviceFd.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    kxCloseVORQ();  // closing twice is harmless
}

TEST_F(KxTest, WithoutTheDeviceFileOpenFailsAndOnlyTheDescriptorGroupsFail) {
    // Nothing has opened the device in this test yet, so each open from here on has to find the
    // file missing.
    unlink(dir.file("ss0").c_str());
    errno = 0;
    EXPECT_EQ(kxOpenVORQ(), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kxDeviceFd(), -1);
    for (const Expected& e : kExpected) {
        if (!e.invoke) continue;
        SCOPED_TRACE(e.name);
        errno = 0;
        // A device call does not try to open anything and keeps to the closed-device answer of 0.
        // The other groups try to open the device and fail.
        if (e.group == 'd') {
            EXPECT_EQ(e.invoke(), 0);
        } else {
            EXPECT_EQ(e.invoke(), -1);
            // A call reports ENOSYS for a missing device file, although kxOpenVORQ itself reports
            // ENOENT for the same cause.
            EXPECT_EQ(errno, ENOSYS);
        }
    }
}

TEST_F(KxTest, RunningOutOfDescriptorsKeepsItsErrno) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so all numbers below it are in use once it is closed
    // again.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit tight = saved;
    // The limit is one above the highest number allowed, so setting it to the lowest free number
    // makes the next open fail. Only the soft limit is lowered; the hard limit stays, which lets
    // the process raise it again.
    tight.rlim_cur = rlim_t(lowest);  // no descriptor is left to open
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    errno = 0;
    int rc = kxFstat(1, 2);
    // Saved at once, because setrlimit may change errno. The limit is then restored before the
    // checks, so that failure reports and later tests can open files again.
    int err = errno;
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(rc, -1);
    // Running out of descriptors must stay distinguishable from a missing device, which the same
    // call reports as ENOSYS.
    EXPECT_EQ(err, EMFILE);
}

TEST_F(KxTest, DescriptorGroupUsesTheCallersDescriptorOnlyWhileTheDeviceIsKept) {
    int file = open(dir.file("ss0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    // Kept device and a valid descriptor: the request goes to that file, which
    // is no device, so the system refuses it and the module sees nothing.
    ASSERT_GE(kxOpenVORQ(), 0);
    errno = 0;
    EXPECT_EQ(kxFtruncate(file, 10), -1);
    // ENOTTY is the system's answer to an ioctl on a file that does not support it, which shows
    // where the request went.
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_FALSE(dir.exists("ss0.requests.log"));

    // Kept device, descriptor not open: the device opened for the call.
    int closedFd = dup(file);
    // Leaves a number that was valid a moment ago and now names no open file.
    close(closedFd);
    kxFtruncate(closedFd, 10);
    // The record still carries the caller's number, although the request itself went to another
    // descriptor.
    EXPECT_EQ(lastRequest().words[0], unsigned(closedFd));

    // Device calls of the other group use the kept descriptor.
    kxFstat(7, 8);
    EXPECT_EQ(lastRequest().code, 58u);

    // Not kept: the device is opened and closed for the call alone.
    kxCloseVORQ();
    // Remembers the lowest free number. If the call leaves a descriptor open, the dup after it
    // gets a higher one.
    int probe = dup(0);
    close(probe);
    // The same valid descriptor was refused above. With no kept device it is not used as the
    // target, so this request reaches the module.
    kxFtruncate(file, 10);
    EXPECT_EQ(lastRequest().words[0], unsigned(file));
    int after = dup(0);
    EXPECT_EQ(after, probe) << "the call's own descriptor was not closed";
    close(after);
    close(file);
}

TEST_F(KxTest, MaxspinAndDumpInfoAnswerByDeviceState) {
    // While the device is closed both answer 0, like the device calls. Once it is open they answer
    // -1, still without sending anything.
    EXPECT_EQ(kxSetMaxspin(100), 0);
    EXPECT_EQ(kxSetDumpInfo(1, 2), 0);
    ASSERT_GE(kxOpenVORQ(), 0);
    EXPECT_EQ(kxSetMaxspin(100), -1);
    EXPECT_EQ(kxSetDumpInfo(1, 2), -1);
    EXPECT_FALSE(dir.exists("ss0.requests.log")) << "neither makes a request";
    kxCloseVORQ();
    EXPECT_EQ(kxSetMaxspin(100), 0);
}

TEST_F(KxTest, GenericCallRefusesAMissingRowOrTooManyArguments) {
    ASSERT_GE(kxOpenVORQ(), 0);
    KxWord args[6] = {1, 2, 3, 4, 5, 6};
    errno = 0;
    EXPECT_EQ(kxCall(nullptr, args, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // kxNoOpTwo takes two arguments, so a count of three must be refused rather than cut short.
    EXPECT_EQ(kxCall(kxFindCall("kxNoOpTwo"), args, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // Fewer arguments than the row has leave the rest zero.
    EXPECT_EQ(kxCall(kxFindCall("kxLockCallback"), args, 2), -1);  // the stand-in: ENOSYS
    // The row has five arguments and two were given: words 2 to 4 are zero, not the 3, 4 and 5
    // that also stand in args.
    EXPECT_EQ(lastRequest().words, (std::vector<unsigned long long>{1, 2, 0, 0, 0, 0, 0}));
}

TEST_F(KxTest, RequestWithoutARowGoesToTheKeptDeviceOnly) {
    char text[] = "hello";
    // The length is 6 because sizeof counts the terminator. The remaining words are zero by
    // initialization.
    UInt64 words[7] = {sizeof text, UInt64(uintptr_t(text)), 1};
    // Without a kept device this returns 0 and leaves no trace log, the same contract as for the
    // named device calls.
    EXPECT_EQ(kxDeviceRequest(22, words), 0);
    EXPECT_FALSE(dir.exists("ss0.ktrace.log"));
    ASSERT_GE(kxOpenVORQ(), 0);
    EXPECT_EQ(kxDeviceRequest(22, words), 0);
    // Only the five letters arrive in the log, without the terminator that the length included.
    EXPECT_EQ(dir.read("ss0.ktrace.log"), "hello");
}

}  // namespace
