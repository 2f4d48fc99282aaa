// fuzz-libs: zrt
// The daemon's shared-segment image as a client maps it: MapSharedSeg (the
// swizzle window, the attach, the size and header checks, the pieces of the
// mapping table), the flag pointers read while mapped, a second MapSharedSeg
// that keeps the mapping in place, then UnMapSharedSeg and kxCloseVORQ.
//
// Made once per process: a private temporary stand-in directory that
// VORQ_STANDIN_DIR names (removed at exit), its fixed window file (the
// build's user window, the module's default kernel window), and one page of the harness's own inside that window, which no
// mapping of the segment may ever replace.
//
// Per input, the ss0 image is written from it (little-endian; bytes the
// input lacks are zero, as is every byte of the image not named here):
//   [0, 4)     the image's length in bytes, at most 1 MiB
//   [4, 20)    the header: magic, version, self address
//   [20, 24)   the mapping table's count
//   [24, 96)   the daemon's trace levels
//   [96, 160)  the daemon's assertion switches
//   [160, ...) records of the mapping table from the first on
// Fields the length cuts off are left out of the image.
//
// Refused before the call, never repaired, because they end the program by
// design (the module and the daemon are trusted to stay inside the window
// they announce, and the mapping asserts it): an image shorter than 1 KiB,
// whose segment is an empty range, and an image whose header and count
// would be taken and whose table holds, before the first free record or
// record with an inconsistent user address, a record whose kernel range
// lies outside the window (also when a record before it would fail to map
// and end the table there: the check errs towards refusing). The
// library's assertion class (1) is off in the private switches, so that a
// free record in use is a refusal as it is then, not an assertion. Inputs
// over 4 KB or naming a longer image are refused as well (they would only
// measure size).
//
// After each input nothing of the segment may stay mapped and the page of
// the harness must hold what it held: anything else is a fault.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"
#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"
#include "tasking/mastslav.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

// The user window of the tests' images: the build's default one.
constexpr UInt64 kBase = ShSeg::kUserMinDefault;
constexpr UInt64 kKernelStart = ShSeg::kKernelStartMin;
constexpr UInt64 kSpan = 0x4000000000ULL;  // kernel window and user range alike
constexpr UInt64 kOffset = kBase - kKernelStart;
constexpr UInt64 kSentinel = kBase + 0x180000;  // the harness's own page
constexpr size_t kPage = 4096;
constexpr size_t kInputMax = 4096;
constexpr UInt64 kImageMax = 1024 * 1024;

constexpr size_t kLengthAt = 0;
constexpr size_t kHeaderAt = 4;
constexpr size_t kHeaderLen = 16;
constexpr size_t kCountAt = 20;
constexpr size_t kTraceAt = 24;
constexpr size_t kAssertAt = kTraceAt + ShSeg::kTraceLevels;
constexpr size_t kTableAt = kAssertAt + ShSeg::kAssertSwitches;

std::string hex(UInt64 v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

bool mapped(UInt64 addr) {
    return msync(reinterpret_cast<void*>(uintptr_t(addr)), kPage, MS_ASYNC) == 0;
}

const char kOurs[] = "the harness's own page";

char* sentinelPage() { return reinterpret_cast<char*>(uintptr_t(kSentinel)); }

// The stand-in directory with its window file, and the harness's page.
const std::string& workDir() {
    static std::string dir = [] {
        const std::string& d = fuzzinput::privateDir("zelt-fuzz-shseg");
        setenv("VORQ_STANDIN_DIR", d.c_str(), 1);
        fuzzinput::writeFile(d + "/ss0.window",
                             "userMin " + hex(kBase) + "\nuserMax " + hex(kBase + kSpan - 1) + "\n");
        void* p = mmap(sentinelPage(), kPage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != sentinelPage()) __builtin_trap();
        memcpy(p, kOurs, sizeof kOurs);
        return d;
    }();
    return dir;
}

// A field of the input at off; what the input lacks of it is zero.
template <typename T>
T inputField(const uint8_t* data, size_t size, size_t off) {
    T v;
    memset(&v, 0, sizeof v);
    if (off < size) memcpy(&v, data + off, size - off < sizeof v ? size - off : sizeof v);
    return v;
}

// Bytes of the input from off on (at most len), written at the image's
// offset at, as far as the image reaches.
bool put(int fd, UInt64 imageLen, size_t at, const uint8_t* data, size_t size, size_t off,
         size_t len) {
    if (off >= size || at >= imageLen) return true;
    size_t n = size - off < len ? size - off : len;
    if (n > imageLen - at) n = size_t(imageLen - at);
    return pwrite(fd, data + off, n, off_t(at)) == ssize_t(n);
}

bool writeImage(const std::string& path, UInt64 len, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(len)) == 0 &&
              put(fd, len, ShSeg::kMagicOff, data, size, kHeaderAt, kHeaderLen) &&
              put(fd, len, ShSeg::kMapCountOff, data, size, kCountAt, 4) &&
              put(fd, len, ShSeg::kTraceLevelsOff, data, size, kTraceAt, ShSeg::kTraceLevels) &&
              put(fd, len, ShSeg::kAssertSwitchesOff, data, size, kAssertAt,
                  ShSeg::kAssertSwitches) &&
              put(fd, len, ShSeg::kMapTableOff, data, size, kTableAt,
                  size_t(ShSeg::kMapTableMax + 1) * sizeof(MemMapRec));
    return close(fd) == 0 && ok;
}

// [start, start + len - 1] inside [lo, hi], without overflow.
bool inside(UInt64 start, UInt64 len, UInt64 lo, UInt64 hi) {
    return len > 0 && start >= lo && start <= hi && len - 1 <= hi - start;
}

MemMapRec record(const uint8_t* data, size_t size, int i) {
    return inputField<MemMapRec>(data, size, kTableAt + size_t(i) * sizeof(MemMapRec));
}

// Whether the mapping would reach an assertion on the module's or the
// daemon's word: the segment's own range, or a piece of the table it reads.
bool endsTheProgram(UInt64 len, const uint8_t* data, size_t size) {
    if (len / 1024 == 0) return true;
    if (len < ShSeg::kLayoutEnd) return false;  // refused before the header
    UInt32 magic = inputField<UInt32>(data, size, kHeaderAt + ShSeg::kMagicOff);
    UInt32 version = inputField<UInt32>(data, size, kHeaderAt + ShSeg::kVersionOff);
    UInt64 self = inputField<UInt64>(data, size, kHeaderAt + ShSeg::kSelfOff);
    Int32 count = inputField<Int32>(data, size, kCountAt);
    if ((magic != ShSeg::kMagic && magic != ShSeg::kMagicAnyVersion) ||
        version != ShSeg::kVersion || self != kBase || count < 0 || count > ShSeg::kMapTableMax)
        return false;
    for (int i = 0; i < count; i++) {
        MemMapRec r = record(data, size, i);
        if (r.kBytes <= 0) return false;
        if (!inside(r.kvaddr, UInt64(r.kBytes) * 1024, kKernelStart, kKernelStart + kSpan - 1))
            return true;
        // Inside the kernel window, the consistent user address is inside
        // the user window; an inconsistent one ends the table there.
        if (r.vaddr != r.kvaddr + kOffset) return false;
    }
    return false;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void resetFlags() {
    TraceFlagsP = PrivateTraceFlagsArray;
    AssertFlagsP = PrivateAssertFlagsArray;
    memset(PrivateTraceFlagsArray, 0, sizeof PrivateTraceFlagsArray);
    memset(PrivateAssertFlagsArray, 1, sizeof PrivateAssertFlagsArray);
    DTrace.mode = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kInputMax) return 0;
    UInt64 len = inputField<UInt32>(data, size, kLengthAt);
    if (len > kImageMax || endsTheProgram(len, data, size)) return 0;
    const std::string& dir = workDir();
    check(writeImage(dir + "/ss0", len, data, size));

    UInt8 levels[ShSeg::kTraceLevels], switches[ShSeg::kAssertSwitches];
    for (int c = 0; c < ShSeg::kTraceLevels; c++) levels[c] = inputField<UInt8>(data, size, kTraceAt + c);
    for (int c = 0; c < ShSeg::kAssertSwitches; c++)
        switches[c] = inputField<UInt8>(data, size, kAssertAt + c);

    resetFlags();
    PrivateAssertFlagsArray[1] = 0;
    int rc = MapSharedSeg();
    if (rc == 0) {
        char* base = reinterpret_cast<char*>(uintptr_t(kBase));
        check(SharedSegmentBase == base && SharedSegmentValid == 1 && kxDeviceFd() >= 0);
        check(TraceFlagsP == reinterpret_cast<UInt8*>(base + ShSeg::kTraceLevelsOff));
        check(AssertFlagsP == reinterpret_cast<UInt8*>(base + ShSeg::kAssertSwitchesOff));
        // A client's level and switch checks read the daemon's bytes.
        for (int c = 0; c < ShSeg::kTraceLevels; c++) check(TraceFlagsP[c] == levels[c]);
        for (int c = 0; c < ShSeg::kAssertSwitches; c++) check(AssertFlagsP[c] == switches[c]);
        check(MapSharedSeg() == 0 && SharedSegmentBase == base);
    } else {
        check(rc == 2 && SharedSegmentBase == nullptr && SharedSegmentValid == 0);
        check(TraceFlagsP == PrivateTraceFlagsArray && AssertFlagsP == PrivateAssertFlagsArray);
    }
    UnMapSharedSeg();
    kxCloseVORQ();

    // Nothing stays: neither the segment nor a piece the table names.
    check(SharedSegmentBase == nullptr && SharedSegmentValid == 0 && kxDeviceFd() < 0);
    check(TraceFlagsP == PrivateTraceFlagsArray && AssertFlagsP == PrivateAssertFlagsArray);
    if (rc == 0) {
        check(memcmp(PrivateTraceFlagsArray, levels, sizeof levels) == 0);
        check(memcmp(PrivateAssertFlagsArray, switches, sizeof switches) == 0);
    }
    check(!mapped(kBase));
    for (size_t off = kTableAt; off < size; off += sizeof(MemMapRec)) {
        UInt64 page = record(data, size, int((off - kTableAt) / sizeof(MemMapRec))).vaddr &
                      ~UInt64(kPage - 1);
        if (page >= kBase && page <= kBase + kSpan - 1 && page != kSentinel) check(!mapped(page));
    }
    check(mapped(kSentinel) && memcmp(sentinelPage(), kOurs, sizeof kOurs) == 0);

    resetFlags();
    if (TraceDevHandle >= 0) {
        kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
    }
    unlink((dir + "/ss0.requests.log").c_str());
    return 0;
}
