// Daemon shared segment: swizzle window, attach/detach on the module device
// and the program-level map/unmap pair. Every mapping is placed with
// MAP_FIXED_NOREPLACE (or a hint and a comparison) so that an address taken
// from the module or from the daemon-written table can never replace what the
// process has mapped; what the attach mapped is remembered here and exactly
// that is unmapped, whatever the daemon writes into its table meanwhile.
#include "tasking/mastslav.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <initializer_list>

#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"
#include "classes/basic/zassert.h"
#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef uintptr_t UIntPtr;

UInt64 SSegUserMin = ShSeg::kUserMinDefault;
UInt64 SSegUserMax = ShSeg::kUserMaxDefault;
UInt64 SharedSegmentKernelBase = 0;
UInt64 SharedSegmentKernelMax = 0;
UInt64 SharedSegmentSwizzledBase = 0;
UInt64 SharedSegmentSwizzledMax = 0;
UInt64 SharedSegmentSwizzledSize = 0;
UInt64 SharedSegmentOffset = 0;
char* SharedSegmentBase = nullptr;
int SharedSegmentValid = 0;

namespace {

struct Mapping {
    void* addr;
    size_t len;
};

// What the attach mapped: the segment and the pieces of its table.
Mapping segmentMapping = {nullptr, 0};
Mapping pieceMappings[ShSeg::kMapTableMax];
int pieceCount = 0;

int allocMapFailures = 0;

int moduleCall(const char* name, std::initializer_list<KxWord> args) {
    return kxCall(kxFindCall(name), args.begin(), int(args.size()));
}

// [start, start + len - 1] inside [lo, hi], without overflow.
bool rangeInside(UInt64 start, UInt64 len, UInt64 lo, UInt64 hi) {
    return len > 0 && start >= lo && start <= hi && len - 1 <= hi - start;
}

UInt64 bytesOf(Int32 kBytes) { return kBytes > 0 ? UInt64(kBytes) * 1024 : 0; }

bool kernelRangeInWindow(UInt64 kvaddr, Int32 kBytes) {
    return rangeInside(kvaddr, bytesOf(kBytes), SharedSegmentKernelBase, SharedSegmentKernelMax);
}

// Maps len bytes of the device at exactly addr, or nothing (errno set).
// MAP_FIXED_NOREPLACE refuses an occupied range; a kernel that predates it
// takes the address as a hint, so the result is compared as well.
void* mapExactly(UInt64 addr, size_t len, int fd) {
    void* want = reinterpret_cast<void*>(UIntPtr(addr));
    void* got = kmodMmap(want, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                         fd, 0);
    if (got == MAP_FAILED) return nullptr;
    if (got != want) {
        munmap(got, len);
        errno = EEXIST;
        return nullptr;
    }
    return got;
}

void unmapAttached() {
    for (int i = pieceCount - 1; i >= 0; i--) munmap(pieceMappings[i].addr, pieceMappings[i].len);
    pieceCount = 0;
    if (segmentMapping.addr) munmap(segmentMapping.addr, segmentMapping.len);
    segmentMapping = {nullptr, 0};
}

template <typename T>
T readField(const char* base, size_t off) {
    T v;
    memcpy(&v, base + off, sizeof v);
    return v;
}

bool headerAcceptable(const char* base, UInt64 addr) {
    UInt32 magic = readField<UInt32>(base, ShSeg::kMagicOff);
    return (magic == ShSeg::kMagic || magic == ShSeg::kMagicAnyVersion) &&
           readField<UInt32>(base, ShSeg::kVersionOff) == ShSeg::kVersion &&
           readField<UInt64>(base, ShSeg::kSelfOff) == addr;
}

// Maps the pieces the segment's table lists. Each record is copied once, as
// the daemon may rewrite the table while we read it. 0, or -1.
int mapPieces(const char* base, int count, int fd) {
    for (int i = 0; i < count; i++) {
        MemMapRec piece;
        memcpy(&piece, base + ShSeg::kMapTableOff + size_t(i) * sizeof piece, sizeof piece);
        ZASSERT(1, piece.kBytes != 0);
        if (piece.kBytes <= 0) return -1;
        ZASSERT_ALWAYS(kernelRangeInWindow(piece.kvaddr, piece.kBytes));
        UInt64 len = bytesOf(piece.kBytes);
        if (piece.vaddr != piece.kvaddr + SharedSegmentOffset ||
            !rangeInside(piece.vaddr, len, SharedSegmentSwizzledBase, SharedSegmentSwizzledMax))
            return -1;
        void* p = mapExactly(piece.vaddr, size_t(len), fd);
        if (!p) return -1;
        pieceMappings[pieceCount++] = {p, size_t(len)};
    }
    return 0;
}

int mapSegment(MemMapRec* rec) {
    ZASSERT_ALWAYS(kernelRangeInWindow(rec->kvaddr, rec->kBytes));
    UInt64 len = bytesOf(rec->kBytes);
    if (len < ShSeg::kLayoutEnd) return 2;  // the fields we read would lie beyond it

    int fd = kxDeviceFd();
    UInt64 addr = rec->kvaddr + SharedSegmentOffset;
    void* p = mapExactly(addr, size_t(len), fd);
    if (!p) return -1;
    segmentMapping = {p, size_t(len)};
    rec->vaddr = addr;
    const char* base = static_cast<const char*>(p);

    int rc = 0;
    Int32 count = readField<Int32>(base, ShSeg::kMapCountOff);
    if (!headerAcceptable(base, addr) || count < 0 || count > ShSeg::kMapTableMax)
        rc = 2;
    else
        rc = mapPieces(base, count, fd);
    if (rc != 0) {
        unmapAttached();
        rec->vaddr = 0;
    }
    return rc;
}

bool pointsIntoSegment(const UInt8* p) {
    const char* c = reinterpret_cast<const char*>(p);
    return segmentMapping.addr && c >= static_cast<const char*>(segmentMapping.addr) &&
           c < static_cast<const char*>(segmentMapping.addr) + segmentMapping.len;
}

// Takes the daemon's current levels and switches into the private arrays and
// points the flag pointers back at them, before the segment goes away.
void restorePrivateFlags() {
    if (pointsIntoSegment(TraceFlagsP)) {
        memcpy(PrivateTraceFlagsArray, TraceFlagsP, ShSeg::kTraceLevels);
        TraceFlagsP = PrivateTraceFlagsArray;
    }
    if (pointsIntoSegment(AssertFlagsP)) {
        memcpy(PrivateAssertFlagsArray, AssertFlagsP, ShSeg::kAssertSwitches);
        AssertFlagsP = PrivateAssertFlagsArray;
    }
}

}  // namespace

int kxInitPtrSwizzling(int flags, UInt64* kernelStartP, UInt64* kernelEndP, UInt64* userMinP,
                       UInt64* userMaxP) {
    return moduleCall("kxInitPtrSwizzling", {flags, kernelStartP, kernelEndP, userMinP, userMaxP});
}

int initPtrSwizzling(int flags) {
    // A closed device answers nothing and reports success; the window it
    // leaves would fail the kernel-start assertion below.
    if (kxDeviceFd() < 0) {
        errno = ENODEV;
        return -1;
    }
    SSegUserMin = ShSeg::kUserMinDefault;
    SSegUserMax = ShSeg::kUserMaxDefault;
    UInt64 kernelStart = 0, kernelEnd = 0;
    UInt64 userMin = SSegUserMin, userMax = SSegUserMax;
    int rc = kxInitPtrSwizzling(flags, &kernelStart, &kernelEnd, &userMin, &userMax);
    if (rc != 0) return rc;
    SSegUserMin = userMin;
    SSegUserMax = userMax;

    UIntPtr vmallocStart = kernelStart;
    ZASSERT_ALWAYS((UIntPtr)(vmallocStart) >= 0xFFFF880000000000);

    UInt64 kernelSize = kernelEnd - kernelStart;
    UInt64 userSize = SSegUserMax - SSegUserMin + 1;
    UInt64 size = kernelSize < userSize ? kernelSize : userSize;
    SharedSegmentSwizzledBase = SSegUserMin;
    SharedSegmentKernelBase = kernelStart;
    SharedSegmentSwizzledSize = size;
    SharedSegmentSwizzledMax = SSegUserMin + size - 1;
    SharedSegmentKernelMax = kernelStart + size - 1;
    SharedSegmentOffset = SSegUserMin - kernelStart;

    if (traceAbove(45, 1)) {
        _DTrace2(812698647, SSegUserMin, SSegUserMax);
        _DTrace2(812698648, kernelStart, kernelEnd);
        _DTrace2(812698649, SharedSegmentSwizzledBase, SharedSegmentSwizzledMax);
        _DTrace2(812698650, SharedSegmentKernelBase, SharedSegmentKernelMax);
        _DTrace1(812698651, SharedSegmentSwizzledSize);
        _DTrace1(812698652, SharedSegmentOffset);
    }
    return 0;
}

int kxAttachSharedMemory(MemMapRec* rec, int mapAll) {
    if (kxDeviceFd() < 0) return 0;
    if (!rec) {
        errno = EFAULT;
        return -1;
    }
    int rc = moduleCall("kxAttachSharedMemory", {rec, mapAll});
    if (rc != 0 || !mapAll) return rc;
    return mapSegment(rec);
}

int kxDetachSharedMemory(MemMapRec* rec, int unmapAll) {
    if (kxDeviceFd() < 0) return 0;
    int rc = moduleCall("kxDetachSharedMemory", {rec, unmapAll});
    if (unmapAll) unmapAttached();
    return rc;
}

int kxAllocSharedMemory(MemMapRec* rec, int mapIt, int kind) {
    if (kxDeviceFd() < 0) return 0;
    if (mapIt && allocMapFailures > 9) return 12;
    if (!rec) {
        errno = EFAULT;
        return -1;
    }
    int rc = moduleCall("kxAllocSharedMemory", {rec, mapIt, kind});
    if (rc != 0 || !mapIt) return rc;
    ZASSERT_ALWAYS(kernelRangeInWindow(rec->kvaddr, rec->kBytes));
    UInt64 addr = rec->kvaddr + SharedSegmentOffset;
    if (!mapExactly(addr, size_t(bytesOf(rec->kBytes)), kxDeviceFd())) {
        allocMapFailures++;
        return errno;
    }
    rec->vaddr = addr;
    return 0;
}

int cxiMapShSeg() {
    int rc = -1;
    MemMapRec rec = {};
    if (initPtrSwizzling(0) == 0 && kxAttachSharedMemory(&rec, 1) == 0) {
        SharedSegmentBase = reinterpret_cast<char*>(UIntPtr(rec.vaddr));
        ZASSERT(1, SharedSegmentBase != nullptr);
        // The attach also takes the "any version" magic; a client needs the current layout.
        const UInt64 currentHeader = (UInt64(ShSeg::kVersion) << 32) | ShSeg::kMagic;
        if (SharedSegmentBase && readField<UInt64>(SharedSegmentBase, 0) == currentHeader &&
            readField<UInt64>(SharedSegmentBase, ShSeg::kSelfOff) == rec.vaddr) {
            SharedSegmentValid = 1;
            rc = 0;
        } else {
            kxDetachSharedMemory(&rec, 1);
            SharedSegmentBase = nullptr;
        }
    }
    if (traceAtLeast(32, 1)) _DTrace2(812698629, UInt64(Int64(rc)), UInt64(UIntPtr(SharedSegmentBase)));
    return rc;
}

int cxiUnmapShSeg() {
    if (SharedSegmentValid) {
        restorePrivateFlags();  // a flag check must never touch an unmapped page
        unmapAttached();
        SharedSegmentBase = nullptr;
        SharedSegmentValid = 0;
    }
    if (traceAtLeast(32, 1)) _DTrace1(812698630, 0);
    return 0;
}

int MapSharedSeg() {
    // Mapping again would fail on our own pages; the mapping in place serves.
    if (!(SharedSegmentValid && SharedSegmentBase)) {
        if (TraceDevHandle < 0) {
            int fd = kmodOpen("/dev/trace0", O_RDWR | O_CLOEXEC);
            if (fd >= 0) TraceDevHandle = fd;
        }
        if (kxOpenVORQ() < 0) return 2;
        if (cxiMapShSeg() != 0) {
            kxCloseVORQ();
            return 2;
        }
    }
    TraceFlagsP = reinterpret_cast<UInt8*>(SharedSegmentBase + ShSeg::kTraceLevelsOff);
    AssertFlagsP = reinterpret_cast<UInt8*>(SharedSegmentBase + ShSeg::kAssertSwitchesOff);
    SharedSegmentValid = 1;
    return 0;
}

void UnMapSharedSeg() {
    if (!SharedSegmentValid) return;
    restorePrivateFlags();
    cxiUnmapShSeg();
    kxCloseVORQ();
}

void UnMapSharedSeg(int) { UnMapSharedSeg(); }
