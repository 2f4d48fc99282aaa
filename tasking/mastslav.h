// The daemon's shared segment: the swizzle window that turns the module's
// kernel addresses into user addresses, the attach/detach calls on the module
// device and the program-level MapSharedSeg/UnMapSharedSeg pair. Called from
// the main thread of single-threaded clients; every mapping lands at its
// expected address or is undone, never over a mapping the process already has.
#pragma once

#include <cstddef>

#include "classes/basic/zbasetypes.h"
#include "zelt_segbase.h"

// One record of the module's memory-mapping table (32 bytes).
struct MemMapRec {
    UInt64 vaddr;      // user address of the mapping
    UInt64 kvaddr;     // kernel address of the mapping
    Int32 kBytes;      // size in KiB; 0 marks a free record
    Int32 reserved1;
    UInt64 reserved2;
};
static_assert(sizeof(MemMapRec) == 32, "the module's record is 32 bytes");

// Where the fields this suite reads lie in the segment (offsets from its start).
namespace ShSeg {
constexpr UInt32 kMagic = 0x62F30B4C;
constexpr UInt32 kMagicAnyVersion = 0xFFFFFFFF;  // accepted by attach, refused by map
constexpr UInt32 kVersion = 8;
constexpr size_t kMagicOff = 0;
constexpr size_t kVersionOff = 4;
constexpr size_t kSelfOff = 8;
constexpr size_t kIncarnationOff = 0x20950;
constexpr size_t kTraceLevelsOff = 0x20954;
constexpr int kTraceLevels = 72;
constexpr size_t kPidOff = 0x209CC;
constexpr size_t kMsgQueueOff = 0x209D8;
constexpr size_t kMapTableOff = 0x282F0;
constexpr int kMapTableMax = 3071;  // records in use: 0 to 3071
constexpr size_t kMapCountOff = 0x402F0;
constexpr size_t kIpv6Off = 0x40370;
constexpr size_t kAssertSwitchesOff = 0x40520;
constexpr int kAssertSwitches = 64;
constexpr size_t kLayoutEnd = kAssertSwitchesOff + kAssertSwitches;  // 0x40560

// The default window offered for the segment (256 GiB from the build's
// ZELT_SEG_USER_BASE: 0x18000000000, elsewhere in the sanitizer builds), and
// the kernel start the module must report at least.
constexpr UInt64 kUserMinDefault = ZELT_SEG_USER_BASE;
constexpr UInt64 kUserMaxDefault = kUserMinDefault + 0x4000000000ULL - 1;
constexpr UInt64 kKernelStartMin = 0xFFFF880000000000ULL;
}  // namespace ShSeg

// Swizzle window, set by initPtrSwizzling.
extern UInt64 SSegUserMin;
extern UInt64 SSegUserMax;
extern UInt64 SharedSegmentKernelBase;
extern UInt64 SharedSegmentKernelMax;
extern UInt64 SharedSegmentSwizzledBase;
extern UInt64 SharedSegmentSwizzledMax;
extern UInt64 SharedSegmentSwizzledSize;
extern UInt64 SharedSegmentOffset;   // user address minus kernel address
extern char* SharedSegmentBase;      // the mapped segment, null when none
extern int SharedSegmentValid;       // mapped and its header accepted

// Sets up the swizzle window from the module's answer. 0, the failing call's
// result, or -1 with errno ENODEV when the module device is not open (its
// answer would otherwise read as an empty window).
int initPtrSwizzling(int flags);

// Module call 81 with these five words.
int kxInitPtrSwizzling(int flags, UInt64* kernelStartP, UInt64* kernelEndP, UInt64* userMinP,
                       UInt64* userMaxP);

// Module call 106. With mapAll the segment and the pieces of its mapping table
// are mapped: 0; the call's result when it fails; -1 when a mapping cannot be
// placed at its expected address or a piece's address is inconsistent; 2 when
// the header, the size or the table count is not acceptable. Nothing stays
// mapped on failure. 0 without doing anything while the device is not open.
int kxAttachSharedMemory(MemMapRec* rec, int mapAll);

// Module call 107; with unmapAll, what the attach mapped is unmapped again.
int kxDetachSharedMemory(MemMapRec* rec, int unmapAll);

// Module call 83; with mapIt the new piece is mapped at kvaddr plus the
// offset. 12 without a call once more than 9 maps have failed.
int kxAllocSharedMemory(MemMapRec* rec, int mapIt, int kind);

// Attaches and checks the daemon's segment: 0 or -1.
int cxiMapShSeg();
// Unmaps the segment if one is mapped; 0. The module is not told.
int cxiUnmapShSeg();

// Program-level pair: 0, or 2 with the device closed and the trace and
// assertion flag pointers unchanged. While mapped, the flag pointers follow
// the daemon's arrays; unmapping copies them back into the private arrays.
int MapSharedSeg();
void UnMapSharedSeg();
void UnMapSharedSeg(int ignored);
