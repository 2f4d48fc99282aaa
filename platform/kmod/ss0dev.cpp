// Stand-in of the module device /dev/ss0 over the daemon segment image "ss0"
// and its window file "ss0.window" (written by zeltd-standin). Every request
// is logged to ss0.requests.log with one O_APPEND write, so that tests can
// check how arguments were packed; only the requests the suite makes are
// served, everything else fails with ENOSYS. Plain POSIX: no runtime calls.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kmod/kmodseam.h"
#include "tasking/mastslav.h"

namespace {

constexpr uint64_t kKernelStart = 0xFFFF880000000000ULL;
constexpr uint64_t kKernelSpan = 0x4000000000ULL;
constexpr int kWords = 7;

// Requests whose argument is a value (or nothing) rather than a record
// address; the module knows its own argument forms.
const unsigned long kValueCodes[] = {1,  3,  8,  13, 15, 17, 18,  26,  32,  34,  42, 60,
                                     64, 72, 77, 87, 91, 94, 120, 124, 137, 163, 164};
const unsigned long kNoArgCodes[] = {7, 9, 14, 31, 35, 48, 51, 52, 70, 85, 119, 158, 159};

bool listed(unsigned long code, const unsigned long* list, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (list[i] == code) return true;
    return false;
}

bool takesRecord(unsigned long code) {
    return !listed(code, kValueCodes, sizeof kValueCodes / sizeof kValueCodes[0]) &&
           !listed(code, kNoArgCodes, sizeof kNoArgCodes / sizeof kNoArgCodes[0]);
}

int fail(int err) {
    errno = err;
    return -1;
}

// Every record is read as the module's full seven words (the text-trace
// request uses three of them), so callers hand over seven-word records.
void logRequest(unsigned long code, const void* arg) {
    char line[256];
    int n;
    if (!takesRecord(code)) {
        n = snprintf(line, sizeof line, "%lu value=%llu\n", code,
                     (unsigned long long)uintptr_t(arg));
    } else if (!arg) {
        n = snprintf(line, sizeof line, "%lu words=null\n", code);
    } else {
        const uint64_t* w = static_cast<const uint64_t*>(arg);
        n = snprintf(line, sizeof line, "%lu words=", code);
        for (int i = 0; i < kWords; i++)
            n += snprintf(line + n, sizeof line - size_t(n), "%s%llu", i ? "," : "",
                          (unsigned long long)w[i]);
        n += snprintf(line + n, sizeof line - size_t(n), "\n");
    }
    if (n > 0) kmodAppendLog("ss0.requests.log", line, size_t(n));
}

// The window the image was made for, from "ss0.window" (lines "key value").
// Without the file the module offers the default window. kernelStart and
// kernelEnd may be given there to play a module with another layout.
struct Window {
    uint64_t userMin = ShSeg::kUserMinDefault;
    uint64_t userMax = ShSeg::kUserMaxDefault;
    uint64_t kernelStart = kKernelStart;
    uint64_t kernelEnd = kKernelStart + kKernelSpan;
};

Window readWindow() {
    Window win;
    char text[1024];
    if (kmodReadStandinFile("ss0.window", text, sizeof text) <= 0) return win;
    char* save = nullptr;
    for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char key[32];
        unsigned long long value;
        if (sscanf(line, "%31s %llx", key, &value) != 2) continue;
        if (strcmp(key, "userMin") == 0) win.userMin = value;
        else if (strcmp(key, "userMax") == 0) win.userMax = value;
        else if (strcmp(key, "kernelStart") == 0) win.kernelStart = value;
        else if (strcmp(key, "kernelEnd") == 0) win.kernelEnd = value;
    }
    return win;
}

int imageSize(int fd, uint64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *size = uint64_t(st.st_size);
    return 0;
}

template <typename T>
T* wordPtr(const uint64_t* w, int i) {
    return reinterpret_cast<T*>(uintptr_t(w[i]));
}

// (class, level*, on*): the level is the image's byte for the class.
int getTraceLevel(int fd, const uint64_t* w) {
    int64_t cls = int64_t(w[0]);
    int* level = wordPtr<int>(w, 1);
    int* on = wordPtr<int>(w, 2);
    if (!level || !on) return fail(EFAULT);
    if (cls < 0 || cls >= ShSeg::kTraceLevels) return fail(EINVAL);
    unsigned char b = 0;
    if (pread(fd, &b, 1, off_t(ShSeg::kTraceLevelsOff + cls)) != 1) b = 0;
    *level = b;
    *on = b > 0;
    return 0;
}

// (flags, kernel start*, kernel end*, user min*, user max*).
int initPtrSwizzling(const uint64_t* w) {
    for (int i = 1; i <= 4; i++)
        if (!w[i]) return fail(EFAULT);
    Window win = readWindow();
    *wordPtr<uint64_t>(w, 1) = win.kernelStart;
    *wordPtr<uint64_t>(w, 2) = win.kernelEnd;
    *wordPtr<uint64_t>(w, 3) = win.userMin;
    *wordPtr<uint64_t>(w, 4) = win.userMax;
    return 0;
}

// (record*, mapAll): the whole image is the segment, at the kernel start.
int attach(int fd, const uint64_t* w) {
    MemMapRec* rec = wordPtr<MemMapRec>(w, 0);
    if (!rec) return fail(EFAULT);
    uint64_t size;
    if (imageSize(fd, &size) != 0) return -1;
    if (size / 1024 > uint64_t(INT32_MAX)) return fail(EFBIG);
    rec->kvaddr = readWindow().kernelStart;
    rec->kBytes = int32_t(size / 1024);
    return 0;
}

// (text length with its NUL, text address, call number).
int ktraceText(const uint64_t* w) {
    const char* text = wordPtr<const char>(w, 1);
    if (!text) return fail(EFAULT);
    // The length counts the NUL; a text never runs past it.
    size_t len = w[0] > 4096 ? 4096 : size_t(w[0]);
    int rc = kmodAppendLog("ss0.ktrace.log", text, strnlen(text, len ? len - 1 : 0));
    return rc ? fail(rc) : 0;
}

}  // namespace

int kmodSs0Request(int fd, unsigned long code, void* arg) {
    logRequest(code, arg);
    const uint64_t* w = static_cast<const uint64_t*>(arg);
    if (takesRecord(code) && !w) return fail(EFAULT);
    switch (code) {
    case 156:
        return getTraceLevel(fd, w);
    case 81:
        return initPtrSwizzling(w);
    case 106:
        return attach(fd, w);
    case 107:
        return 0;
    case 22:
        return ktraceText(w);
    default:
        return fail(ENOSYS);
    }
}

// The image plays the module's memory from the kernel start on: an address
// inside the window maps the image at that address's distance from the
// window start, whatever offset the caller gave. Pieces of the window beyond
// the image's end map as well (as a file mapping past its end), so that a
// segment's further pieces can be placed; only tests ever name such pieces.
void* kmodSs0Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (addr) {
        Window win = readWindow();
        uint64_t a = uint64_t(uintptr_t(addr));
        if (a >= win.userMin && a <= win.userMax) off = off_t(a - win.userMin);
    }
    return mmap(addr, len, prot, flags, fd, off);
}
