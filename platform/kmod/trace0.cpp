// Stand-in of the trace device: trace0 is the shared buffer, trace0.mode the
// kernel's trace mode as text, trace0.log the stream of records the kernel
// would have taken. Every record lands in the log as one append, with bytes
// 0-7 in the same form for both write requests and bytes 8-15 zero, so the
// log is one uniform record stream whatever mode wrote it.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kmod/kmodseam.h"

namespace {

constexpr uint16_t kRecordMagic = 0x764F;
constexpr uint64_t kMaxRecord = 512;
constexpr uint64_t kRecordHeader = 24;

int fail(int err) {
    errno = err;
    return -1;
}

int readMode() {
    char text[64];
    if (kmodReadStandinFile("trace0.mode", text, sizeof text) <= 0) return 0;
    char* end = nullptr;
    errno = 0;
    long mode = strtol(text, &end, 10);
    if (errno || end == text) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') end++;
    if (*end || mode < INT32_MIN || mode > INT32_MAX) return 0;
    return int(mode);
}

int writeMode(const int* modeP) {
    if (!modeP) return fail(EFAULT);
    char file[4096];
    int rc = kmodStandinPath("trace0.mode", file, sizeof file);
    if (rc != 0) return fail(rc);
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", *modeP);
    int fd = kmodOpenStandinFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    ssize_t n = write(fd, text, size_t(len));
    int saved = errno;
    close(fd);
    if (n != len) return fail(n < 0 ? saved : EIO);
    return 0;
}

int bufferLength(int fd, int64_t* lenP) {
    if (!lenP) return fail(EFAULT);
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *lenP = int64_t(st.st_size);
    return 0;
}

// The argument is {record length, record address}. The record is copied so
// that the caller's buffer is never written.
int appendRecord(const uint64_t* words, bool kernelFillsHeader) {
    if (!words) return fail(EFAULT);
    uint64_t len = words[0];
    const void* src = reinterpret_cast<const void*>(uintptr_t(words[1]));
    if (!src) return fail(EFAULT);
    if (len < kRecordHeader || len > kMaxRecord) return fail(EINVAL);
    unsigned char rec[kMaxRecord];
    memcpy(rec, src, len);
    if (kernelFillsHeader) {
        // Little-endian header words, as every reader of the stream expects.
        rec[0] = kRecordMagic & 0xFF;
        rec[1] = kRecordMagic >> 8;
        rec[2] = uint8_t(len & 0xFF);
        rec[3] = uint8_t(len >> 8);
        memset(rec + 4, 0, 4);
    }
    memset(rec + 8, 0, 8);
    int rc = kmodAppendLog("trace0.log", rec, len);
    return rc ? fail(rc) : 0;
}

}  // namespace

int kmodTrace0Request(int fd, unsigned long code, void* arg) {
    switch (code) {
    case 10:
        if (!arg) return fail(EFAULT);
        *static_cast<int*>(arg) = readMode();
        return 0;
    case 21:
        return writeMode(static_cast<const int*>(arg));
    case 16:
        return bufferLength(fd, static_cast<int64_t*>(arg));
    case 20:
        return appendRecord(static_cast<const uint64_t*>(arg), true);
    case 23:
        return appendRecord(static_cast<const uint64_t*>(arg), false);
    case 15:
    case 22:
        return 0;
    default:
        return fail(ENOTTY);
    }
}
