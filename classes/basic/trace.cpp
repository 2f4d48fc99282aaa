// Trace state, the record builders behind the hooks, and the trace device
// controls. Every record is built in one stack buffer of at most 512 bytes
// and handed to the device with a single request; nothing allocates. In
// mode 4 the program writes the whole header (request 23), in mode 5 the
// device fills bytes 0-7 (request 20). The device's result is returned as is.
#include "classes/basic/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "classes/basic/cxiStd.h"
#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"

// Trace points are turned into fixed-layout records for the trace device, and the same device's
// mode and shared buffer are managed here. A hook first tests the handle and mode, lays its
// numbers or text after the 24-byte header space, and leaves the header and the request to emit.
// The control functions go through traceDevRequest, which opens the device on first need. Both
// sides share DTrace and TraceDevHandle: with mode 0 or handle -1, their initial values, the hooks
// write nothing and return 0. ktrace stands apart and uses the kernel-module device or standard
// output.
DTraceState DTrace = {0, 0, nullptr};
int TraceDevHandle = -1;
thread_local Int32 CurThreadThreadID = 0;

namespace {

constexpr unsigned long kReqQueryMode = 10;
constexpr unsigned long kReqFreeBuffer = 15;
constexpr unsigned long kReqBufferSize = 16;
constexpr unsigned long kReqWriteShort = 20;
constexpr unsigned long kReqSetMode = 21;
// Shares the value 22 with kReqModuleText; the descriptor a request is sent to decides which of
// the two is meant.
constexpr unsigned long kReqAckOverwrite = 22;
constexpr unsigned long kReqWriteFull = 23;
constexpr unsigned long kReqModuleText = 22;  // on the kernel-module device

constexpr int kMaxWords = (kTraceMaxRecord - kTraceHeaderLen) / 8;  // 61
constexpr int kXTraceTextArea = kTraceMaxRecord - kTraceHeaderLen;  // 488

// Stores byte by byte, so the record is little-endian on any host and p needs no alignment:
// kTraceMagic 0x764F becomes 4F 76.
inline void put16(unsigned char* p, UInt16 v) {
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
}
inline void put32(unsigned char* p, UInt32 v) {
    for (int i = 0; i < 4; i++) p[i] = UInt8(v >> (8 * i));
}
inline void put64(unsigned char* p, UInt64 v) {
    for (int i = 0; i < 8; i++) p[i] = UInt8(v >> (8 * i));
}

// An early way out that spares the hooks the work of building a record. It does not settle the
// matter, because the mode can change before the record is ready, so emit tests again.
inline bool writing() {
    Int32 mode = DTrace.mode;
    return TraceDevHandle >= 0 && (mode == 4 || mode == 5);
}

// Fills the header of a record whose body is in place and hands it over.
int emit(unsigned char* rec, int len, UInt32 hook, int count, int kind, int textLen,
         Int32 threadWord) {
    int fd = TraceDevHandle;
    // One copy of the mode serves both the test and the choice of request, so a change by another
    // thread cannot pair one mode's header with the other mode's request.
    Int32 mode = DTrace.mode;
    if (fd < 0 || (mode != 4 && mode != 5)) return 0;
    put32(rec + 16, hook);
    rec[20] = UInt8(count);
    rec[21] = UInt8(kind);
    put16(rec + 22, UInt16(textLen));
    unsigned long request = kReqWriteShort;
    if (mode == 4) {
        put16(rec, kTraceMagic);
        put16(rec + 2, UInt16(len));
        put32(rec + 4, UInt32(threadWord));
        request = kReqWriteFull;
    }
    // Bytes 8 to 15 belong to the device and go out as zero in both modes.
    memset(rec + 8, 0, 8);
    // The request takes the record's length and address as two 64-bit words.
    UInt64 words[2] = {UInt64(len), UInt64(uintptr_t(rec))};
    return kmodIoctl(fd, request, words);
}

// Does not bound count itself: callers must pass 0 to 14.
int binaryRecord(UInt32 hook, int count, const UInt64* args) {
    if (!writing()) return 0;
    // Room for exactly 14 words, 24 + 112 = 136 bytes; a hook with more arguments needs a larger
    // buffer here.
    unsigned char rec[kTraceHeaderLen + 8 * 14];
    for (int i = 0; i < count; i++) put64(rec + kTraceHeaderLen + 8 * i, args[i]);
    return emit(rec, kTraceHeaderLen + 8 * count, hook, count, kTraceKindNumbers, 0, 0);
}

// The bounds of a record of numbers (and a string or a double). The count
// is cut so that even an empty string's 8-byte text area, or the double,
// still fits in 512 bytes: a count beyond 60 would make the text limit
// negative and overrun the buffer.
int boundCount(int count, int position) {
    int max = (position >= 0 && position < 20) || position == kTraceKindDouble ? kMaxWords - 1
                                                                               : kMaxWords;
    // A negative count becomes 0. For example, 70 numbers with a string are cut to 60, giving 24 +
    // 480 + 8 = 512 bytes, while 70 plain numbers are cut to 61.
    return count < 0 ? 0 : count > max ? max : count;
}

// Lays out the numbers before the string, the zero-padded text area, the remaining numbers and
// then the double, if there is one. The count must already have passed boundCount, otherwise the
// text limit below can go negative. The position doubles as the kind byte of the header.
int stringRecord(UInt32 hook, int count, int position, const UInt64* numbers,
                 const char* text, const double* dbl) {
    unsigned char rec[kTraceMaxRecord];
    unsigned char* p = rec + kTraceHeaderLen;
    bool withString = position >= 0 && position < 20;
    // A position at or beyond the count puts the string after all the numbers.
    int before = withString && position < count ? position : count;
    for (int i = 0; i < before; i++, p += 8) put64(p, numbers[i]);
    int textLen = 0;
    if (withString) {
        if (!text) text = "(NULL)";
        // The longest text that still leaves room for a terminating zero and padding: with 2
        // numbers it is 464, and 24 + 16 + 464 + 8 = 512.
        size_t limit = size_t(480 - 8 * count);
        // Looking one byte past the limit tells a text that just fits from one that must be cut,
        // without scanning the rest of a long string.
        size_t t = strnlen(text, limit + 1);
        if (t > limit) {
            t = limit;
            textLen = kTraceMaxRecord - kTraceHeaderLen - 8 * count;
        } else {
            // Rounds up to a multiple of 8 with at least one zero byte at the end: 5 characters
            // take 8 bytes, 8 characters take 16.
            textLen = int((t + 8) & ~size_t(7));
        }
        memcpy(p, text, t);
        memset(p + t, 0, size_t(textLen) - t);
        p += textLen;
    }
    for (int i = before; i < count; i++, p += 8) put64(p, numbers[i]);
    if (dbl) {
        UInt64 bits;
        // Copies the bit pattern, so the value is neither converted nor rounded.
        memcpy(&bits, dbl, 8);
        put64(p, bits);
        p += 8;
    }
    return emit(rec, int(p - rec), hook, count, position, textLen, CurThreadThreadID);
}

}  // namespace

int _DTrace0(UInt32 hook) { return binaryRecord(hook, 0, nullptr); }
// The parameter itself serves as an array of one word.
int _DTrace1(UInt32 hook, UInt64 a1) { return binaryRecord(hook, 1, &a1); }
int _DTrace2(UInt32 hook, UInt64 a1, UInt64 a2) {
    const UInt64 a[] = {a1, a2};
    return binaryRecord(hook, 2, a);
}
int _DTrace3(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3) {
    const UInt64 a[] = {a1, a2, a3};
    return binaryRecord(hook, 3, a);
}
int _DTrace4(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4) {
    const UInt64 a[] = {a1, a2, a3, a4};
    return binaryRecord(hook, 4, a);
}
int _DTrace5(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5) {
    const UInt64 a[] = {a1, a2, a3, a4, a5};
    return binaryRecord(hook, 5, a);
}
int _DTrace6(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6};
    return binaryRecord(hook, 6, a);
}
int _DTrace7(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
             UInt64 a7) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7};
    return binaryRecord(hook, 7, a);
}
int _DTrace8(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
             UInt64 a7, UInt64 a8) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8};
    return binaryRecord(hook, 8, a);
}
int _DTrace9(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
             UInt64 a7, UInt64 a8, UInt64 a9) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return binaryRecord(hook, 9, a);
}
int _DTrace10(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return binaryRecord(hook, 10, a);
}
int _DTrace11(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
    return binaryRecord(hook, 11, a);
}
int _DTrace12(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11, UInt64 a12) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    return binaryRecord(hook, 12, a);
}
int _DTrace13(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11, UInt64 a12, UInt64 a13) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
    return binaryRecord(hook, 13, a);
}
int _DTrace14(UInt32 hook, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4, UInt64 a5, UInt64 a6,
              UInt64 a7, UInt64 a8, UInt64 a9, UInt64 a10, UInt64 a11, UInt64 a12, UInt64 a13,
              UInt64 a14) {
    const UInt64 a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14};
    return binaryRecord(hook, 14, a);
}

int _XTrace(UInt32 hook, const char* format, ...) {
    if (!writing()) return 0;
    unsigned char rec[kTraceMaxRecord];
    char* text = reinterpret_cast<char*>(rec + kTraceHeaderLen);
    va_list ap;
    va_start(ap, format);
    // Writes at most 487 characters and a zero but returns the full length the text would have
    // had, so a result of 488 or more means it was cut.
    int t = vsnprintf(text, kXTraceTextArea, format, ap);
    va_end(ap);
    int textLen = kXTraceTextArea;
    if (t < 0) {
        t = 0;
        text[0] = '\0';
    }
    // A text that fits is padded to the next multiple of 8, so 487 characters fill all 488 bytes.
    // A cut text keeps the whole area and already ends in vsnprintf's zero.
    if (t < kXTraceTextArea) {
        textLen = (t + 8) & ~7;
        memset(text + t, 0, size_t(textLen - t));
    }
    return emit(rec, kTraceHeaderLen + textLen, hook, 0, kTraceKindText, textLen,
                CurThreadThreadID);
}

int _STrace(UInt32 hook, int count, int position, ...) {
    if (!writing()) return 0;
    int given = count;
    // The original count is kept in given because the argument list still holds the numbers that
    // are cut off.
    count = boundCount(count, position);
    bool withString = position >= 0 && position < 20;
    int before = withString && position < count ? position : count;
    UInt64 numbers[kMaxWords];
    const char* text = nullptr;
    double dbl = 0;
    va_list ap;
    va_start(ap, position);
    for (int i = 0; i < before; i++) numbers[i] = va_arg(ap, UInt64);
    // The arguments must be fetched in the order they were passed. A cut count is still 60, above
    // every string position, so the string is found in its place, and numbers cut off behind it
    // are simply not fetched.
    if (withString) text = va_arg(ap, const char*);
    for (int i = before; i < count; i++) numbers[i] = va_arg(ap, UInt64);
    if (position == kTraceKindDouble) {
        // The double follows every number given, also those cut off.
        for (int i = count; i < given; i++) (void)va_arg(ap, UInt64);
        dbl = va_arg(ap, double);
    }
    va_end(ap);
    return stringRecord(hook, count, position, numbers, text,
                        position == kTraceKindDouble ? &dbl : nullptr);
}

int _STraceArgs(UInt32 hook, int count, int position, const UInt64* numbers, const char* text) {
    if (!writing()) return 0;
    // A double has no place in the array form; such a record is numbers only.
    if (position == kTraceKindDouble) position = kTraceKindNumbers;
    // The kind was changed before the count is bounded, so a former double record may hold 61
    // numbers instead of 60.
    return stringRecord(hook, boundCount(count, position), position, numbers, text, nullptr);
}

namespace {

// The device controls open the device for themselves when main has not.
void openTraceDevice() {
    // A failed open leaves the handle at -1, so the next control call tries again.
    if (TraceDevHandle >= 0) return;
    int fd = -1;
    if (cxiOpen("/dev/trace0", O_RDWR, &fd, cxiNoInherit) == 0) TraceDevHandle = fd;
}

int traceDevRequest(unsigned long request, void* arg) {
    openTraceDevice();
    return kmodIoctl(TraceDevHandle, request, arg);
}

}  // namespace

extern "C" int MapSharedTraceMemory() {
    Int64 len = 0;
    // When this request fails, DTrace keeps its mode, length and address.
    if (traceDevRequest(kReqBufferSize, &len) != 0) {
        consprintf(stderr, "%s", CATMSG(73, 1));
        return 12;
    }
    // Kept beyond this call because UnmapSharedTraceMemory needs the length for munmap.
    DTrace.sharedLen = len;
    void* addr = kmodMmap(nullptr, size_t(len), PROT_READ | PROT_WRITE, MAP_SHARED,
                          TraceDevHandle, 0);
    if (addr == MAP_FAILED) {
        // Saved at once, since printing the message may change errno.
        int err = errno;
        DTrace.mode = 0;
        consprintf(stderr, CATMSG(73, 2), int(len), err);
        DTrace.sharedAddr = nullptr;
        DTrace.sharedLen = 0;
        return 12;
    }
    DTrace.sharedAddr = addr;
    return 0;
}

extern "C" int UnmapSharedTraceMemory() {
    // Must come before the wait and the unmapping, so that no new record starts. The mode stays 0
    // afterwards, and mapping the buffer again does not restore it.
    DTrace.mode = 0;
    sleep(1);  // writers that passed the mode test finish with the buffer
    if (DTrace.sharedAddr) munmap(DTrace.sharedAddr, size_t(DTrace.sharedLen));
    // Makes a second call skip munmap, though it still waits the second.
    DTrace.sharedAddr = nullptr;
    return 0;
}

extern "C" int trcxFreeSharedTraceMemory() {
    // This process gives up its own mapping before the device is asked to free the buffer.
    UnmapSharedTraceMemory();
    return traceDevRequest(kReqFreeBuffer, nullptr);
}

extern "C" int trcxAckDaemonOverwriteTracing() {
    int rc = traceDevRequest(kReqAckOverwrite, nullptr);
    if (rc != 0) consprintf(stderr, CATMSG(73, 3), rc);
    return rc;
}

// Changes the kernel's mode only; DTrace.mode, which the hooks here test, stays as it was.
extern "C" int trcxSetKernelTraceMode(int mode) {
    int rc = traceDevRequest(kReqSetMode, &mode);
    if (rc != 0) consprintf(stderr, CATMSG(73, 4), mode, rc);
    return rc;
}

extern "C" int trcxQueryKernelTraceMode(int* mode) {
    int rc = traceDevRequest(kReqQueryMode, mode);
    if (rc != 0) {
        consprintf(stderr, CATMSG(73, 5), rc);
        if (mode) *mode = 0;
    }
    return rc;
}

int ktrace(const char* format, ...) {
    // Shared by all threads and also advanced by calls that end up on standard output, so the
    // numbers the module receives can have gaps.
    static std::atomic<UInt64> calls{0};
    char text[512];
    va_list ap;
    va_start(ap, format);
    int t = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (t < 0) text[0] = '\0';
    UInt64 callNumber = ++calls;
    int rc = 0;
    if (kxDeviceFd() >= 0) {
        // Three words used, in a record of the module's full seven-word size.
        UInt64 words[7] = {UInt64(strlen(text) + 1), UInt64(uintptr_t(text)), callNumber};
        rc = kxDeviceRequest(kReqModuleText, words);
        // A failed request falls through to printing, and its result is still returned; with the
        // device closed the text is printed and 0 returned.
        if (rc == 0) return 0;
    }
    // The text is already formatted: print it as data, never as a format.
    printf("dp %X:", unsigned(getpid()));
    fputs(text, stdout);
    return rc;
}
