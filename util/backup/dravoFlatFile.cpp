// wqdrvff: turns the framed message stream of one image backup run on standard input into
// an archive object (a file, or frames to a stream program on a pipe) and appends the
// run's set record to the index object under an exclusive whole-file lock. One thread;
// records are assembled in two 4096-byte buffers used in turn, and every message goes to
// the run's log file.
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/rewritefile.h"
#include "util/backup/dravo.h"
#include "util/backup/dravostream.h"

using namespace dravo;

namespace {

// Size of each of the two assembly buffers, and so of the largest piece written at once apart from
// oversize records. The size limits below and the reckoning of the restorer both rest on this
// number.
constexpr int kBufSize = 4096;
// Longest directory-entry message taken; getDir reads it into a local array of this size plus one
// byte for a closing NUL. With the 80 bytes of need and the 32 of margin it asks for 1176 bytes at
// most, so an empty buffer has room.
constexpr size_t kMaxDirent = 1064;
// The record for n bytes is n + 40 rounded up to 8, so 4056 gives exactly 4096, a whole buffer.
// One byte more would run past its end.
constexpr size_t kMaxDmattr = 4056;
// A link record is 32 bytes longer than its message, so 4064 is the longest message that still
// fills no more than one buffer.
constexpr size_t kMaxSym = 4064;
constexpr size_t kMaxIndexPath = 1023;

// ---------------------------------------------------------------- run state
unsigned Debug = 0;
// Bits 0xff00 of the debug value. Bit 0x100 ends the run with status 32 at the next check in
// messageLoop, and bit 0x200 turns the status of a run that got through completion into 30.
unsigned TestDebug = 0;
bool streamOut = false;
// Errors so far. The first one stops messageLoop, but completion still runs and stores the number
// in the set record; any value above 0 makes the exit status 255.
int errorCnt = 0;
// The archive file or the write end of the pipe, -1 when closed. The signal handlers read it, so
// every close in normal code is followed by setting it to -1, or a later close could hit a reused
// descriptor number.
volatile int bobFD = -1;
volatile int idxFD = -1;
int buDesc_seen = 0;
// The header as it arrived in the START message. Stream mode builds the index entry from it, and
// so does a failed file run whose archive is too short to hold a header.
uint8_t saved_md_hdr[kHdrSize];
std::string logPath;
// The archive file written in file mode: completion updates its header in that file only.
dev_t archiveDev = 0;
ino_t archiveIno = 0;

// Assembly state shared by the whole message loop. While records are built, fill + left is 4096;
// the loop moves both by what handle returns, and closeBuffer resets them. At most one closed
// buffer waits at a time, because writeOut runs in the same pass that closed it.
struct Output {
    uint8_t* buf[2] = {nullptr, nullptr};
    int cur = 0;            // the buffer being filled
    int fill = 0;           // fill position (a multiple of 8)
    int left = kBufSize;
    int ready = -1;         // the buffer closed last
    int readyCount = 0;
    // -1 when the current buffer has no record that could be extended: after a buffer change, in
    // the further buffers of a data record, and after an oversize attribute. getDir uses it to
    // find the directory record it appends to.
    int prevRec = -1;       // offset of the record started last in the current buffer
    uint32_t prevType = 0;
    // Payload bytes of the current data message still on the pipe. Meaningful only while
    // continuing is set; the loop then reads no message header, since the next input bytes are
    // file data.
    uint64_t dataResid = 0; // a data message being continued
    bool continuing = false;
    // Set by handle when an extended attribute is too long for a buffer. Its payload stays unread
    // on the pipe until writeOut has written the buffer before it, which keeps the archive in
    // message order.
    bool oversizePending = false;
    uint64_t oversizeLen = 0, oversizeIno = 0;
    bool endFlag = false;
    // Counts the header as one, a directory record once whatever its number of entries, and a data
    // record once for each buffer it touches. The restorer replays exactly this counting, so a
    // change here must be made there too.
    uint32_t recordCount = 0;
} out;

// Start frame of stream mode.
uint8_t startPayload[kStartPayload];
pid_t streamPid = -1;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// The run ends with a status that every level returns up to main.
constexpr int kGoOn = -1;

// ---------------------------------------------------------------- signals
// Handlers use only async-signal-safe calls: write, close, _exit.
void closeOutputs() {
    // Leaves both descriptors at -1, so a second call closes nothing.
    if (bobFD >= 0) close(bobFD);
    if (idxFD >= 0) close(idxFD);
    bobFD = -1;
    idxFD = -1;
}

// Ends the process on the spot: completion does not run, and the kernel drops the index lock when
// the process exits.
void other_sig_handler(int sig) {
    errorCnt++;
    writeSignalMessage("[E] ArchiveWriter: Signal ", sig, " caught! Cleaning up\n");
    closeOutputs();
    _exit(255);
}

void broken_pipe_handler(int sig) {
    errorCnt++;
    writeSignalMessage("[E] ArchiveWriter: pipe got broken. Signal ", sig, " caught!\n");
    closeOutputs();
    _exit(255);
}

// Must run before any output is opened, so that an interrupt finds the handlers in place. No
// handler returns, so interrupted system calls are not resumed after one.
[[maybe_unused]] bool installSignals() {
    struct sigaction sa {};
    sa.sa_handler = other_sig_handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr) || sigaction(SIGTERM, &sa, nullptr) ||
        sigaction(SIGQUIT, &sa, nullptr))
        return false;
    struct sigaction old {};
    if (sigaction(SIGHUP, nullptr, &old)) return false;
    // SIGHUP stays ignored if the parent had it ignored, as under nohup; otherwise a hangup would
    // end a run that was meant to outlive its terminal.
    if (old.sa_handler != SIG_IGN && sigaction(SIGHUP, &sa, nullptr)) return false;
    struct sigaction pipeSa {};
    pipeSa.sa_handler = broken_pipe_handler;
    sigemptyset(&pipeSa.sa_mask);
    pipeSa.sa_flags = 0;
    return sigaction(SIGPIPE, &pipeSa, nullptr) == 0;
}

// ---------------------------------------------------------------- log file
// The log is created, never reused: a name that exists (a planted link included) gets a
// numbered suffix instead, so root never writes through someone else's file.
[[maybe_unused]] void openLog() {
    const char* dir = getenv("DRAVO_DEBUG_DIR");
    std::string base = (dir && strlen(dir) < 993) ? std::string(dir) : std::string("/tmp");
    std::string stem = base + "/dravoFF." + std::to_string(getpid()) + ".log";
    int fd = -1;
    // Tries the plain name, then the suffixes .1 to .999. Only a name already taken leads to
    // another try; an error such as a missing directory would repeat for each name and ends the
    // search.
    for (int i = 0; i < 1000 && fd < 0; i++) {
        std::string name = i == 0 ? stem : stem + "." + std::to_string(i);
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) logPath = name;
        else if (errno != EEXIST) break;
    }
    // On failure the messages go on to whatever standard error was before, and the run continues.
    // If the file was never created, logPath stays empty and nothing is unlinked later.
    if (fd < 0 || dup2(fd, 2) < 0) {
        logf("[E] Failure to reopen stderr!\n");
    }
    if (fd >= 0 && fd != 2) close(fd);
    // Unbuffered, so that text is in the file even when a signal handler leaves through _exit,
    // which flushes no stdio buffers.
    setvbuf(stderr, nullptr, _IONBF, 0);
    dup2(2, 1);
    if (Debug)
        logf("dravoFF: Coupled error stream to log file. Debug:0x%x TestDebug:0x%x\n", Debug, TestDebug);
}

// ---------------------------------------------------------------- stream frames
int sendHdrToArchiver(int fd, int type, uint32_t size) {
    uint8_t h[kFrameHdr];
    frameHeader(h, type, size);
    if (writeFull(fd, h, sizeof h) != 0) {
        logf("[E] Could not send message [%d] header to archiver. err %d\n", type, errno);
        return -1;
    }
    return 0;
}

int sendDataToArchiver(int fd, const void* bytes, size_t length) {
    if (writeFull(fd, bytes, length) != 0) {
        logf("[E] Could not send data [%d bytes] to archiver. err %d\n", static_cast<int>(length), errno);
        return -1;
    }
    return 0;
}

// Turns a failed send into the exit status 255. Callers pass -1 when waitStreamProgram has already
// closed the pipe; then only the message is written.
int streamArchiverFail(int fd, const char* what) {
    logf("[E] stream send failed:%s\n", what);
    if (fd >= 0) close(fd);
    if (fd == bobFD) bobFD = -1;
    return 255;
}

// Writes to the pipe as well as to a file: in stream mode writeOut sends the frame header first
// and then the buffer through here.
int file_writeBuf(int fd, const uint8_t* bytes, size_t length) {
    if (writeFull(fd, bytes, length) != 0) {
        logf("Failure during archive record write: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- pipe readers
// Each reads the full length from standard input: the count, 0 at end, negative on error.
long pipeRead(void* buf, size_t n) { return readFull(0, buf, n); }
long dravo_pipeReadHdr(uint8_t* h) { return pipeRead(h, kMsgHdr); }

// A payload read whole, or a failure (short input counts as one).
bool readPayload(void* buf, size_t n) {
    // A zero length succeeds without touching the pipe, as for a link whose target part is empty.
    if (n == 0) return true;
    long got = pipeRead(buf, n);
    if (got != static_cast<long>(n)) {
        logf("[E] Input ended before the %zu payload bytes of the message arrived\n", n);
        return false;
    }
    return true;
}

// Skips n bytes of input (a payload the writer does not keep).
bool skipPayload(uint64_t n) {
    // Reads in pieces because the length comes from the message and may exceed any buffer: 10000
    // bytes go as 4096, 4096 and 1808.
    uint8_t scratch[4096];
    while (n) {
        size_t part = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        if (!readPayload(scratch, part)) return false;
        n -= part;
    }
    return true;
}

// ---------------------------------------------------------------- record builders
void recordHeader(uint8_t* r, uint32_t type, uint32_t length, uint64_t ino) {
    // Clearing the header first leaves the checksum and the entry count at 0 for the types that do
    // not set them. A data record keeps the zero checksum, since its payload may be spread over
    // several buffers and is never sealed.
    memset(r, 0, kRecHdrSize);
    memcpy(r + kRecEyecatcher, kRecMagic, 8);
    store32(r, kRecType, type);
    store32(r, kRecLength, length);
    store64(r, kRecIno, ino);
}

// Must be the last step on a record: the sum covers length bytes, so any later change to header or
// payload needs another call, as each appended directory entry shows.
void sealRecord(uint8_t* r, uint32_t length) {
    store32(r, kRecChecksum, CalcChecksum(r, static_cast<int>(length), static_cast<int>(kRecChecksum)));
}

uint8_t* at(int pos) { return out.buf[out.cur] + pos; }

int getBuDesc(int pos, uint64_t n) {
    uint8_t* h = at(pos);
    if (!readPayload(h, kHdrSize)) return -1;
    // The length says nothing about the header; the rest of a longer payload is skipped.
    if (n > kHdrSize && !skipPayload(n - kHdrSize)) return -1;
    if (buDesc_seen) {
        logf("[E] START message received a second time\n");
        return -1;
    }
    // Without the right magic, version and 64-bit inode flag the run fails here, before
    // buDesc_seen is set. Later messages are then refused and completion writes no index entry.
    if (memcmp(h, kHdrMagic, 8) != 0 || load32(h, kHdrVersion) != kHdrVersionCur ||
        !(load32(h, kHdrFlags) & kFlag64BitInodes)) {
        logf("[E] START message header is not a version %u header with 64-bit inodes (version %u flags 0x%x)\n",
             kHdrVersionCur, load32(h, kHdrVersion), load32(h, kHdrFlags));
        return -1;
    }
    buDesc_seen = 1;
    memcpy(saved_md_hdr, h, kHdrSize);
    if (Debug)
        logf("node: %s obj: %s version: %d flags: 0x%x bytes: %d\n", loadText(h, kHdrNode, kHdrNodeSize - 1).c_str(),
             loadText(h, kHdrObject, kHdrObjectSize - 1).c_str(), static_cast<int>(load32(h, kHdrVersion)),
             load32(h, kHdrFlags), static_cast<int>(kHdrSize));
    // The start frame can go out only now, because its node name comes from this header;
    // openOutput filled in the other fields. It must precede the first data frame, and it does,
    // since the buffer holding this header is written later.
    if (streamOut) {
        storeText(startPayload, kStartNode, 256, loadText(h, kHdrNode, kHdrNodeSize - 1));
        if (sendHdrToArchiver(bobFD, kFrameStart, kStartPayload) != 0 ||
            sendDataToArchiver(bobFD, startPayload, kStartPayload) != 0)
            return -1;
    }
    out.prevRec = pos;
    out.prevType = 0;
    return static_cast<int>(kHdrSize);
}

// Reads a vorq_iattr64, checks its checksum and writes the block at block.
bool readIattr(uint8_t* block) {
    // The block arrives in host byte order and is converted only after the check, because the
    // checksum was made over the host form. A wrong sum is logged and the record is kept.
    uint8_t ia[kIattr64Size];
    if (!readPayload(ia, sizeof ia)) return false;
    uint32_t stored = static_cast<uint32_t>(loadHost(ia, 8, 4));
    uint32_t calc = CalcChecksum(ia, sizeof ia, 8);
    if (stored != kNoIattrChecksum && stored != calc)
        logf("[W] ia_checksum incorrect: %u != %u continuing\n", stored, calc);
    iattr64ToBE(ia, block);
    if (Debug)
        logf("ia uid %d gid %d mode %o size: %lld ino: %12llu ", static_cast<int>(loadHost(ia, 16, 8)),
             static_cast<int>(loadHost(ia, 24, 8)), static_cast<unsigned>(loadHost(ia, 12, 4)),
             static_cast<long long>(loadHost(ia, 56, 8)), static_cast<unsigned long long>(loadHost(ia, 32, 8)));
    return true;
}

// The record has a fixed length, which is why needed can answer 304 for it without looking at the
// message. The count was already raised by handle.
int getIAttr(int pos, uint64_t ino) {
    uint8_t* r = at(pos);
    recordHeader(r, kRecIattr, kIattrRecLen, ino);
    if (!readIattr(r + kRecHdrSize)) return -1;
    sealRecord(r, kIattrRecLen);
    if (Debug) logf("ia gen: %llu  bytes: %d\n", static_cast<unsigned long long>(load64(r, kRecHdrSize + 40)),
                    static_cast<int>(kIattrRecLen));
    out.prevRec = pos;
    out.prevType = kRecIattr;
    return static_cast<int>(kIattrRecLen);
}

// Makes one record from header, payload and zero padding up to a multiple of 8: 10 bytes of
// payload give 50, rounded to 56. The caller must have made room; the loop closes the buffer
// unless n + 80 bytes are left, and handle limits n for an empty one.
int getBlob(int pos, uint32_t type, uint64_t n, uint64_t ino) {
    uint8_t* r = at(pos);
    uint32_t len = static_cast<uint32_t>(blobRecLen(n));
    recordHeader(r, type, len, ino);
    // Clears payload and padding together, so the checksum covers known zero bytes after the blob
    // instead of old contents.
    memset(r + kRecHdrSize, 0, len - kRecHdrSize);
    if (!readPayload(r + kRecHdrSize, n)) return -1;
    sealRecord(r, len);
    if (Debug) logf("xattr: size: %d bytes: %d\n", static_cast<int>(n), static_cast<int>(len));
    out.prevRec = pos;
    out.prevType = type;
    return static_cast<int>(len);
}

int getIXAttr(int pos, uint64_t n, uint64_t ino) { return getBlob(pos, kRecXattr, n, ino); }
int getDMAttr(int pos, uint64_t n, uint64_t ino) { return getBlob(pos, kRecDmattr, n, ino); }

// The first entry opens a directory record and the entries directly after it are appended to it,
// as long as they stay in the same buffer. Any other record, or a buffer change, ends it, and the
// next entry opens a new record with its own header.
int getDir(int pos, uint64_t n, uint64_t ino) {
    uint8_t de[kMaxDirent + 1];
    if (n > kMaxDirent) {
        logf("[E] DIRENT message of %llu bytes is longer than %zu bytes\n", static_cast<unsigned long long>(n),
             kMaxDirent);
        return -1;
    }
    if (!readPayload(de, n)) return -1;
    // Ends the array with a NUL for the log call below, whatever the message held; the test for a
    // name without its own NUL uses n and is not affected by it.
    de[n] = 0;
    if (n < kDeName + 1) {
        logf("[E] DIRENT message of %llu bytes holds no entry\n", static_cast<unsigned long long>(n));
        return -1;
    }
    const char* name = reinterpret_cast<const char*>(de + kDeName);
    size_t nameLen = strnlen(name, n - kDeName);
    uint16_t elen = static_cast<uint16_t>(loadHost(de, 4, 2));
    uint64_t step = entryStep(elen);
    // Refuses a name with no NUL inside the message, an entry length too small for the fixed part,
    // and a name that with its NUL would run past the entry's own length. The last would overwrite
    // the bytes of the next entry.
    if (nameLen == n - kDeName || step < kDeFixed || kDeName + nameLen + 1 > step) {
        logf("[E] DIRENT message: name of %zu bytes does not fit the entry length %u\n", nameLen, elen);
        return -1;
    }
    // Appending works because fill lies exactly at the end of the last record: r + len below is
    // the same place as pos.
    bool append = out.prevRec >= 0 && out.prevType == kRecDir;
    // All entries of one record belong to the inode in its header, so an entry of another
    // directory needs a different record between the two.
    if (append && load64(at(out.prevRec), kRecIno) != ino) {
        logf("[E] DIRENT message of inode %llu follows the directory record of inode %llu\n",
             static_cast<unsigned long long>(ino), static_cast<unsigned long long>(load64(at(out.prevRec), kRecIno)));
        return -1;
    }
    // The loop reserved room by message length, but the entry takes the space its own length field
    // asks for, which can be larger. This check keeps such an entry inside the buffer.
    if (step > static_cast<uint64_t>(out.left) || (!append && step + kRecHdrSize > static_cast<uint64_t>(out.left))) {
        logf("[E] DIRENT message: entry of %llu bytes does not fit a buffer\n", static_cast<unsigned long long>(step));
        return -1;
    }
    uint8_t* r;
    int used;
    uint32_t len;
    if (append) {
        r = at(out.prevRec);
        len = load32(r, kRecLength);
        if (Debug) logf("cont dir, bytesNeeded: %d ", static_cast<int>(n + 80));
        direntx64ToBE(static_cast<uint32_t>(loadHost(de, 0, 4)), elen, static_cast<uint16_t>(loadHost(de, 6, 2)),
                      loadHost(de, 8, 8), loadHost(de, 16, 8), static_cast<uint32_t>(loadHost(de, 24, 4)), name,
                      nameLen, r + len);
        len += static_cast<uint32_t>(step);
        store32(r, kRecLength, len);
        store32(r, kRecDirCnt, load32(r, kRecDirCnt) + 1);
        // Only the new entry is reported as used, since header and earlier entries were counted
        // before. Entries of 48 and 56 bytes use 88 and then 56, leaving one record of length 144
        // with an entry count of 2.
        used = static_cast<int>(step);
    } else {
        r = at(pos);
        len = static_cast<uint32_t>(kRecHdrSize + step);
        if (Debug) logf("new dir, bytesNeeded: %d  ", static_cast<int>(n + 80));
        recordHeader(r, kRecDir, len, ino);
        store32(r, kRecDirCnt, 1);
        direntx64ToBE(static_cast<uint32_t>(loadHost(de, 0, 4)), elen, static_cast<uint16_t>(loadHost(de, 6, 2)),
                      loadHost(de, 8, 8), loadHost(de, 16, 8), static_cast<uint32_t>(loadHost(de, 24, 4)), name,
                      nameLen, r + kRecHdrSize);
        out.prevRec = pos;
        out.prevType = kRecDir;
        // Counted here and not in handle, because only this branch knows that a new record began;
        // an appended entry must not raise the count.
        out.recordCount++;
        used = static_cast<int>(len);
    }
    // The whole record is summed again for each entry, since length, entry count and contents have
    // all changed.
    sealRecord(r, len);
    if (Debug) {
        logf("type %d len %d namelen %d ino %12llu name %s ", static_cast<int>(loadHost(de, 6, 2)), elen,
             static_cast<int>(nameLen), static_cast<unsigned long long>(loadHost(de, 8, 8)), name);
        logf(" flags: 0x%x  bytes: %d\n", static_cast<unsigned>(loadHost(de, 24, 4)), used);
    }
    return used;
}

// A link message is an attribute block followed by the target. The record holds the converted
// block, then the target right behind it, then zero padding.
int getSym(int pos, uint64_t n, uint64_t ino) {
    if (n < kIattr64Size || n > kMaxSym) {
        logf("[E] SYM message of %llu bytes is outside %zu to %zu bytes\n", static_cast<unsigned long long>(n),
             kIattr64Size, kMaxSym);
        return -1;
    }
    uint8_t* r = at(pos);
    // The header adds 40 bytes and the converted attribute block is 8 shorter than the one in the
    // message, so the record grows by 32. A 10-byte target makes a message of 274, a record of 306
    // and an extent of 312.
    uint32_t len = static_cast<uint32_t>(n + 32);
    uint32_t ext = static_cast<uint32_t>(round8(len));
    memset(r, 0, ext);
    // The length field gets the rounded extent, so the padding counts as part of the record and is
    // covered by its checksum.
    recordHeader(r, kRecSym, ext, ino);
    if (!readIattr(r + kRecHdrSize)) return -1;
    if (Debug) logf("\n");
    if (!readPayload(r + kIattrRecLen, n - kIattr64Size)) return -1;
    sealRecord(r, ext);
    if (Debug)
        logf("sym: reclen: %d len %d name: %.*s\n", static_cast<int>(ext), static_cast<int>(n),
             static_cast<int>(n - kIattr64Size), reinterpret_cast<const char*>(r + kIattrRecLen));
    out.prevRec = pos;
    out.prevType = kRecSym;
    return static_cast<int>(ext);
}

// Handles one buffer's share of a data message; the loop calls it again for each further buffer
// until dataResid is used up. 10000 bytes starting in an empty buffer go as 4056 after the 40-byte
// header, then 4096, then 1848, and raise the record count by 3.
int getData(int pos, uint64_t n, uint64_t ino) {
    uint8_t* p = at(pos);
    uint64_t hdrCost = out.continuing ? 0 : kRecHdrSize;
    uint64_t rest = out.continuing ? out.dataResid : n;
    if (!out.continuing) {
        // The length field has 32 bits and includes the header, so a longer message cannot be
        // described by one record.
        if (n + kRecHdrSize > 0xffffffffull) {
            logf("[E] DATA message of %llu bytes is too long for a record\n", static_cast<unsigned long long>(n));
            return -1;
        }
        recordHeader(p, kRecData, static_cast<uint32_t>(n + kRecHdrSize), ino);
        out.prevRec = pos;
        out.prevType = kRecData;
        out.recordCount++;
    } else {
        out.recordCount++;  // each further buffer of the record counts
        // A further buffer starts with raw file data and has no record header at its front, so
        // nothing after it may treat it as an extendable record.
        out.prevRec = -1;
        out.prevType = 0;
    }
    uint64_t left = static_cast<uint64_t>(out.left);
    uint64_t take;
    int used;
    // The rounded size is compared, since the padding must fit too and the next record has to
    // start at a multiple of 8.
    if (round8(rest + hdrCost) <= left) {
        take = rest;
        used = static_cast<int>(round8(rest + hdrCost));
        out.continuing = false;
        out.dataResid = 0;
    } else {
        take = left - hdrCost;
        // Using up all that is left makes left 0, so the next pass is sure to close this buffer
        // and continue at position 0 of the other one.
        used = out.left;
        out.continuing = true;
        out.dataResid = rest - take;
    }
    if (!readPayload(p + hdrCost, take)) return -1;
    if (Debug)
        logf("read from pipe: %d bytes hdrCost=%d bytesLeft=%d bytesNeeded=%d bytesUsed=%d\n", static_cast<int>(take),
             static_cast<int>(hdrCost), out.left, static_cast<int>(rest + hdrCost), used);
    return used;
}

// Called from writeOut once the buffer before it is out. Reads the waiting payload into a buffer
// of its own, seals the record and writes it directly, in stream mode as one data frame. handle
// has already counted it and checked its length against kMaxRecord.
int getOversizeIXAttr(int fd, uint64_t n, uint64_t ino) {
    uint64_t len = blobRecLen(n);
    if (Debug) logf("OVxAttr - xattrLen=%d bytesNeeded=%d\n", static_cast<int>(n), static_cast<int>(len));
    // The record always holds its header and the blob. The header is built apart
    // and copied in, so the optimiser never reasons about the buffer's size.
    if (len < kRecHdrSize + n) return -1;
    std::vector<uint8_t> r(len, 0);
    uint8_t hdr[kRecHdrSize];
    recordHeader(hdr, kRecXattr, static_cast<uint32_t>(len), ino);
    std::copy(hdr, hdr + kRecHdrSize, r.begin());
    if (Debug) logf("OVxAttr - pulling from pipe expecting %d\n", static_cast<int>(n));
    long got = pipeRead(r.data() + kRecHdrSize, n);
    if (Debug) logf("OVxAttr - pipe read got rc=%ld\n", got);
    if (got != static_cast<long>(n)) {
        logf("[E] Input ended before the %llu bytes of an oversized XAttr arrived\n", static_cast<unsigned long long>(n));
        return -1;
    }
    sealRecord(r.data(), static_cast<uint32_t>(len));
    int rc = 0;
    if (streamOut)
        rc = sendHdrToArchiver(fd, kFrameData, static_cast<uint32_t>(len)) ||
                     sendDataToArchiver(fd, r.data(), len)
                 ? -1
                 : 0;
    else
        rc = writeFull(fd, r.data(), len);
    if (rc != 0) {
        logf("[E] Error writing oversized XAttr record\n");
        return -1;
    }
    if (Debug)
        logf("OVxattr:ino: %12llu size: %d bytes: %d rc %d\n", static_cast<unsigned long long>(ino), static_cast<int>(n),
             static_cast<int>(len), rc);
    return static_cast<int>(len);
}

// ---------------------------------------------------------------- message loop
struct Msg {
    uint32_t type = 0;
    uint32_t len = 0;
    uint64_t ino = 0;
};

// Room reserved for a message; -1 for an unknown type.
int64_t needed(const Msg& m) {
    uint64_t n = m.len;
    switch (m.type) {
    case kMsgStart: return static_cast<int64_t>(n + 48);
    case kMsgIattr: return 304;
    case kMsgIxattr: return static_cast<int64_t>(n + 48);
    case kMsgDmattr: return static_cast<int64_t>(n + 48);
    case kMsgDirent: return static_cast<int64_t>(n + 80);
    case kMsgSym: return static_cast<int64_t>(n + 48);
    case kMsgData: return out.continuing ? static_cast<int64_t>(out.dataResid) : 80;
    case kMsgEnd: return 0;
    default: return -1;
    }
}

// Hands the current buffer over for writing and starts the other one. The closed buffer must be
// written before the next call, which would otherwise replace ready and readyCount and lose it.
void closeBuffer(const char* why, int64_t need) {
    if (Debug)
        logf("this buffer (%d) %s used:[%d] left:[%d] needed:[%d]\n", out.cur, why, out.fill, out.left,
             static_cast<int>(need));
    out.ready = out.cur;
    out.readyCount = out.fill;
    out.cur ^= 1;
    // Must stay: getData does not clear its padding, so without this the bytes that round up the
    // last piece would carry contents of an older record into the archive.
    memset(out.buf[out.cur], 0, kBufSize);
    out.fill = 0;
    out.left = kBufSize;
    out.prevRec = -1;
    out.prevType = 0;
}

// Handles one message at the fill position: bytes used, or -1.
int handle(const Msg& m) {
    int pos = out.fill;
    switch (m.type) {
    case kMsgStart:
        if (Debug) logf("Got a START + buDesc record ");
        out.recordCount++;
        return getBuDesc(pos, m.len);
    case kMsgEnd:
        if (Debug) logf("Got an END msg\n");
        logf("[I] Received end message from pipe\n");
        out.endFlag = true;
        // An inode field of all ones in the END message means the sender failed. It is handled as
        // an error, so the last buffer is not written and the set record carries an error count.
        if (m.ino == ~uint64_t{0}) {
            logf("[E] END message reports that the backup failed\n");
            return -1;
        }
        return 0;
    default: break;
    }
    // Everything but START and END needs the header in front of it, since the archive must begin
    // with it and the index entry is built from it.
    if (!buDesc_seen) {
        logf("[E] Message 0x%x arrived before the START message\n", m.type);
        return -1;
    }
    switch (m.type) {
    case kMsgIattr:
        if (Debug) logf("Got an IATTR ");
        if (m.len < kIattr64Size) {
            logf("[E] IATTR message of %u bytes is shorter than %zu bytes\n", m.len, kIattr64Size);
            return -1;
        }
        out.recordCount++;
        {
            int used = getIAttr(pos, m.ino);
            // Only the known part of a longer attribute message is kept. The rest has to be read
            // away, or the loop would take it for the next message header.
            if (used >= 0 && m.len > kIattr64Size && !skipPayload(m.len - kIattr64Size)) return -1;
            return used;
        }
    case kMsgIxattr:
        if (Debug) logf("Got an IXATTR ");
        out.recordCount++;
        // The bound lies at 4016 bytes: 4016 + 48 + 32 is 4096 and still goes into an empty
        // buffer, while 4017 goes the oversize way. The need is then above any value of left, so
        // the loop has closed the buffer and writeOut follows in the same pass.
        if (static_cast<uint64_t>(needed(m)) + 32 > kBufSize) {
            if (m.len > kMaxRecord) {
                logf("[E] IXATTR message of %u bytes is longer than %llu bytes\n", m.len,
                     static_cast<unsigned long long>(kMaxRecord));
                return -1;
            }
            if (Debug) logf("Got OVERSIZE IXATTR - flushing pipe\n");
            out.oversizePending = true;
            out.oversizeLen = m.len;
            out.oversizeIno = m.ino;
            out.prevRec = -1;
            out.prevType = 0;
            return 0;
        }
        return getIXAttr(pos, m.len, m.ino);
    case kMsgDmattr:
        if (Debug) logf("Got an DMATTR ");
        if (m.len > kMaxDmattr) {
            logf("[E] DMATTR message of %u bytes is longer than %zu bytes\n", m.len, kMaxDmattr);
            return -1;
        }
        out.recordCount++;
        return getDMAttr(pos, m.len, m.ino);
    case kMsgDirent:
        if (Debug) logf("Got a DIRENT prevRecP = 0x%lx ", static_cast<unsigned long>(out.prevRec < 0 ? 0 : out.prevRec));
        return getDir(pos, m.len, m.ino);
    case kMsgSym:
        if (Debug) logf("Got a SYM ");
        out.recordCount++;
        return getSym(pos, m.len, m.ino);
    case kMsgData:
        if (Debug) logf("Got a file DATA %s len:%d ", out.continuing ? "continue" : "begin", static_cast<int>(m.len));
        return getData(pos, m.len, m.ino);
    default:
        logf("[E] Incoming header contained unknown type %d !\n", static_cast<int>(m.type));
        return -1;
    }
}

// Writes the ready buffer out, then a waiting oversize record. False on failure.
bool writeOut() {
    // Writes the closed buffer if it holds anything, and only then a waiting oversize record. An
    // empty buffer, such as the one closed when END follows an oversize record directly, produces
    // neither a frame nor a write.
    int rc = 0;
    if (out.readyCount > 0) {
        if (streamOut && sendHdrToArchiver(bobFD, kFrameData, static_cast<uint32_t>(out.readyCount)) != 0) {
            errorCnt++;
            return false;
        }
        rc = file_writeBuf(bobFD, out.buf[out.ready], static_cast<size_t>(out.readyCount));
        if (rc != 0) {
            logf("[E] Error writing output record\n");
            errorCnt++;
            return false;
        }
    }
    if (Debug) logf("Completed write of archive buffer %d size=%d rc=%d\n", out.ready, out.readyCount, rc);
    out.readyCount = 0;
    if (out.oversizePending) {
        out.oversizePending = false;
        if (Debug) logf("Deferred ");
        if (getOversizeIXAttr(bobFD, out.oversizeLen, out.oversizeIno) < 0) {
            errorCnt++;
            return false;
        }
    }
    return true;
}

int testInjectEpipe() {
    if (TestDebug & 0x100) {
        if (Debug) logf("--TestDebug Error Inject EPIPE\n");
        return 32;
    }
    return kGoOn;
}

// kGoOn when the loop ended (errors counted), else a status to end the run with at once.
int messageLoop() {
    for (;;) {
        if (errorCnt) break;
        bool failed = false;
        Msg m;
        fd_set rd, ex;
        FD_ZERO(&rd);
        FD_ZERO(&ex);
        FD_SET(0, &rd);
        FD_SET(0, &ex);
        // Waits without a time limit for the next input. End of input also counts as readable and
        // shows up as a failed header read below.
        int s = select(1, &rd, nullptr, &ex, nullptr);
        if (s < 0) {
            logf("[E] select failed: %s\n", strerror(errno));
            return 255;
        }
        if (s == 0) {
            logf("[E] select timed out\n");
            failed = true;
        } else if (FD_ISSET(0, &ex)) {
            logf("[E] select found an error on STDIN\n");
            failed = true;
        } else if (!FD_ISSET(0, &rd)) {
            logf("[E] select exited without anything readable on STDIN\n");
            failed = true;
        }
        if (!failed && out.continuing) {
            // No header is on the pipe in the middle of a data message. Length and inode stay 0
            // here, since getData works from dataResid and the record header is already in an
            // earlier buffer.
            m.type = kMsgData;
        } else if (!failed) {
            uint8_t h[kMsgHdr];
            if (dravo_pipeReadHdr(h) != static_cast<long>(kMsgHdr)) {
                logf("[E] Could not read a record header on STDIN\n");
                failed = true;
            } else {
                m.type = static_cast<uint32_t>(loadHost(h, 0, 4));
                m.len = static_cast<uint32_t>(loadHost(h, 4, 4));
                m.ino = loadHost(h, 8, 8);
                // Apart from START, valid types use only the bits 0xf00. Any other bit suggests
                // that the stream is out of step, and then the length could not be relied on
                // either.
                if (m.type != kMsgStart && (m.type & ~0xf00u)) {
                    logf("[E] Incoming pipe message 0x%x not valid!\n", m.type);
                    logf("[E] Incoming header from pipe is corrupt!\n");
                    failed = true;
                } else if (m.len == 0 && m.type != kMsgEnd) {
                    logf("[E] Incoming msg len from pipe is corrupt!\n");
                    failed = true;
                } else if (needed(m) < 0) {
                    logf("[E] Incoming header contained unknown type %d !\n", static_cast<int>(m.type));
                    failed = true;
                }
            }
        }
        bool closed = false;
        if (!failed) {
            int64_t need = needed(m);
            // Closing before handle puts the whole message at the start of the fresh buffer. END
            // closes in every case, or the last partly filled buffer would never be written.
            if (need + 32 > out.left || m.type == kMsgEnd) {
                closeBuffer(m.type == kMsgEnd ? "has END msg" : "is full", need);
                closed = true;
            }
            int used = handle(m);
            if (used < 0) {
                failed = true;
            } else {
                out.fill += used;
                out.left -= used;
            }
        }
        if (failed) {
            errorCnt++;
            if (Debug) logf("Error with preceding record: %d\n", errorCnt);
            logf("[E] Archive Writer: Abandoning partial buffer\n");
            // Neither the current buffer nor one closed in this same pass is written, so after a
            // failed message the archive ends with the last buffer written before it.
            return testInjectEpipe();
        }
        if (closed || m.type == kMsgEnd) {
            // Runs after handle because only handle tells whether an oversize record has to follow
            // the closed buffer.
            if (!writeOut()) break;
            if (int st = testInjectEpipe(); st != kGoOn) return st;
        }
        if (out.endFlag) break;
    }
    return kGoOn;
}

// ---------------------------------------------------------------- output
int startStreamProgram(const char* prog) {
    struct stat st {};
    if (stat(prog, &st) != 0) {
        logf("[E] Problem with backup stream program path: %s\n", prog);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || access(prog, X_OK) != 0) {
        logf("[E] Cannot execute backup stream program %s\n", prog);
        return -1;
    }
    int p[2];
    // Close-on-exec keeps the write end out of the program. If it held a copy itself, it would
    // never see the end of its input. The copy made by dup2 on descriptor 0 does not have the flag
    // and survives the exec.
    if (pipe2(p, O_CLOEXEC) != 0) {
        logf("[E] Could not open pipe to stream archive writer: %s\n", strerror(errno));
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        logf("[E] Could not open pipe to stream archive writer: %s\n", strerror(errno));
        close(p[0]);
        close(p[1]);
        return -1;
    }
    if (pid == 0) {
        // The program's standard input is the pipe; it inherits no other descriptor of ours.
        if (dup2(p[0], 0) < 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        char* const argv[] = {const_cast<char*>(prog), nullptr};
        execv(prog, argv);
        _exit(127);
    }
    // With the read end closed here, a write after the program has ended raises SIGPIPE instead of
    // blocking on a pipe nobody empties.
    close(p[0]);
    streamPid = pid;
    return p[1];
}

bool openOutput(const std::string& mode, const char* prog, const std::string& obj, const char* fsName,
                const char* fsetName, std::string& gswd, std::string& objName) {
    if (streamOut) {
        // The object name must contain a directory, because the index is kept there: "/a/b/obj" is
        // split into "/a/b" for the index path and "obj" for the start frame.
        size_t slash = obj.rfind('/');
        if (slash == std::string::npos) {
            logf("[E] Global shared directory not part of backup object name: %s\n", obj.c_str());
            return false;
        }
        gswd = obj.substr(0, slash);
        objName = obj.substr(slash + 1);
        if (Debug) logf("Object name reduced to: %s\nGswd: %s\n", objName.c_str(), gswd.c_str());
        int fd = startStreamProgram(prog);
        if (fd < 0) return false;
        bobFD = fd;
        // Everything the start frame needs except the node name, which getBuDesc adds when the
        // header has arrived.
        memset(startPayload, 0, sizeof startPayload);
        storeText(startPayload, kStartObject, 256, objName);
        storeText(startPayload, kStartFs, 256, fsName);
        storeText(startPayload, kStartFileset, 256, fsetName);
        storeHost(startPayload, kStartTime, 8, static_cast<uint64_t>(time(nullptr)));
    } else {
        (void)mode;
        struct stat st {};
        if (stat(obj.c_str(), &st) != 0 && errno != ENOENT) {
            logf("[E] Problem with backup object path: %s\n", obj.c_str());
            return false;
        }
        // Never written through a link at the name; a file with other names is replaced.
        int fd = rewritefile::openRewrite(obj.c_str(), 0644, true);
        if (fd < 0) {
            int e = errno;
            logf("[E] Problem creating backup obj: %s rc = %d errno = %d\n", obj.c_str(), fd, e);
            if (e == ELOOP || e == EEXIST)
                logf("[E] Backup object %s is %s; the archive is not written through it\n", obj.c_str(),
                     e == ELOOP ? "a symbolic link" : "not a regular file");
            return false;
        }
        // Device and inode number identify the file itself, so completion can tell whether the
        // name still leads to it.
        struct stat written {};
        fstat(fd, &written);
        archiveDev = written.st_dev;
        archiveIno = written.st_ino;
        bobFD = fd;
    }
    for (int i = 0; i < 2; i++) {
        // Zeroed like every later buffer, for the padding. dravoWriterRun frees both, also when
        // this function fails halfway.
        out.buf[i] = static_cast<uint8_t*>(calloc(1, kBufSize));
        if (!out.buf[i]) {
            logf("[E] Failed to allocate memory for buffer %d: %s\n", i, strerror(errno));
            return false;
        }
    }
    return true;
}

// File mode: the record count and the completion flags go into the archive's header.
bool completeFileArchive(const std::string& obj, uint8_t* hdr) {
    close(bobFD);
    bobFD = -1;
    if (Debug) logf("Closed output file after writing %u records\n", out.recordCount);
    // The name must still be the file written: a link or another file put there since
    // is not written through.
    int fd = open(obj.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != archiveDev || st.st_ino != archiveIno)) {
        close(fd);
        fd = -1;
        errno = ESTALE;
    }
    if (fd < 0) {
        logf("[E] Problem reopening backup object %s: rc = %d errno = %d\n", obj.c_str(), fd, errno);
        return false;
    }
    long got = readFull(fd, hdr, kHdrSize);
    if (got >= 0 && got < static_cast<long>(kHdrSize) && errorCnt) {
        // A failed run may have written nothing at all; its set record still goes into
        // the index, built from the header as it arrived.
        close(fd);
        memcpy(hdr, saved_md_hdr, kHdrSize);
        store32(hdr, kHdrRecCount, out.recordCount);
        store32(hdr, kHdrFlags, load32(hdr, kHdrFlags) | kFlagsCompleted);
        return true;
    }
    if (got != static_cast<long>(kHdrSize)) {
        logf("[E] Problem re-reading object header: rc = %ld errno = %d\n", got, errno);
        close(fd);
        return false;
    }
    if (Debug) logf("Updating archive object header with record count %u\n", out.recordCount);
    store32(hdr, kHdrRecCount, out.recordCount);
    // The restorer compares record counts only when these flags are set, so they go in together
    // with the count, in a single write after all records.
    store32(hdr, kHdrFlags, load32(hdr, kHdrFlags) | kFlagsCompleted);
    // The read has moved the file offset past the header; without going back, the new header would
    // overwrite the first records.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        logf("[E] Problem with seek during header update: errno = %d\n", errno);
        close(fd);
        return false;
    }
    if (writeFull(fd, hdr, kHdrSize) != 0) {
        logf("[E] Problem updating object header: rc = %d errno = %d\n", -1, errno);
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Fields copied with memcpy keep the byte order of the header. The error count is the one at this
// moment; completion stores it again if the stream program fails afterwards.
void buildSetRecord(uint8_t* set, const uint8_t* hdr, const std::string& idxPath, const std::string& fileName) {
    memset(set, 0, kSetSize);
    store32(set, kSetVersion, kSetVersionCur);
    store32(set, kSetGeneration, kSetGenerationCur);
    store32(set, kSetErrors, static_cast<uint32_t>(errorCnt));
    store32(set, kSetFileset, load32(hdr, kHdrFileset));
    memcpy(set + kSetSnapId, hdr + kHdrSnapId, 8);
    memcpy(set + kSetTime, hdr + kHdrTime, 8);
    memcpy(set + kSetReserved, hdr + kHdrReserved, 8);
    memcpy(set + kSetFsSnapId, hdr + kHdrFsSnapId, kFsSnapIdSize);
    storeText(set, kSetName, kSetTextSize, setName(idxPath));
    storeText(set, kSetFileName, kSetTextSize, fileName);
}

// Sends the index frames, closes the pipe and waits for the stream program. The failure
// text of a frame, "" when all went well.
std::string streamIndex(const std::string& idxPath, bool created, const uint8_t* idxHdr, const uint8_t* set) {
    if (Debug) logf("Sending index data to stream archiver\n");
    uint8_t start[kStartIdxPayload] = {};
    size_t slash = idxPath.rfind('/');
    std::string idxFile = slash == std::string::npos ? idxPath : idxPath.substr(slash + 1);
    // Keeps the file name within its 256-byte field with room for a closing NUL.
    if (idxFile.size() > 254) idxFile.resize(254);
    storeText(start, 0, 256, idxFile);
    storeHost(start, 256, 4, kHdrSize);
    if (Debug) logf("Format idx_name as:%s\n", idxFile.c_str());
    if (sendHdrToArchiver(bobFD, kFrameStartIdx, kStartIdxPayload)) return "START_IDX_MESSAGE_TYPE";
    if (sendDataToArchiver(bobFD, start, kStartIdxPayload)) return "START_IDX_MESSAGE_TYPE data";
    if (created) {
        if (sendHdrToArchiver(bobFD, kFrameInfoIdx, kHdrSize)) return "BACKUP_INFO_IDX_MESSAGE_TYPE";
        if (sendDataToArchiver(bobFD, idxHdr, kHdrSize)) return "BACKUP_INFO_IDX_MESSAGE_TYPE data";
    }
    if (sendHdrToArchiver(bobFD, kFrameDataIdx, kSetSize)) return "DATA_IDX_MESSAGE_TYPE";
    if (sendDataToArchiver(bobFD, set, kSetSize)) return "DATA_IDX_MESSAGE_TYPE data";
    if (sendHdrToArchiver(bobFD, kFrameEndIdx, 0)) return "END_IDX_MESSAGE_TYPE";
    return "";
}

// Closes the pipe and waits: true when the stream program ended with status 0.
bool waitStreamProgram() {
    // The close must come before the wait: the program reads until the end of its input, and with
    // the pipe still open both sides would wait for each other.
    close(bobFD);
    bobFD = -1;
    int status = 0;
    pid_t r;
    do r = waitpid(streamPid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status)) logf("[I] The image stream writer terminated with ec:%d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) logf("[I] The image stream writer stopped with signal:%d\n", WTERMSIG(status));
    return false;
}

// Ends the archive first and then adds the set record to the index, also for a run that counted
// errors. Returns kGoOn when the index is written, else 255; descriptors still open on a failure
// return are closed by dravoWriterRun.
int completion(const std::string& obj, const std::string& gswd, const std::string& objName) {
    if (streamOut) {
        if (sendHdrToArchiver(bobFD, kFrameEnd, 0)) return streamArchiverFail(bobFD, "END_MESSAGE_TYPE");
        if (Debug)
            logf("Exit outer loop, endflag=%d error=%d bytesUsed=%d readyBytes=%d\n", out.endFlag, errorCnt, out.fill,
                 out.readyCount);
    }
    uint8_t hdr[kHdrSize];
    if (!buDesc_seen) {
        // Without a valid header there is nothing to build an index entry from.
        logf("[E] No valid START message arrived; no index entry is written\n");
        if (streamOut && !waitStreamProgram()) return streamArchiverFail(-1, "detected during close");
        return 255;
    }
    // In stream mode the header has already been sent and cannot be patched, so the index entry
    // uses it as it arrived. In file mode the archive must be completed before anything is added
    // to the index.
    if (streamOut) memcpy(hdr, saved_md_hdr, kHdrSize);
    else if (!completeFileArchive(obj, hdr)) return 255;

    std::string base = streamOut ? gswd + "/" + objName : obj;
    if (base.size() > kMaxIndexPath) {
        logf("[E] Index path of %zu characters is longer than %zu characters\n", base.size(), kMaxIndexPath);
        if (streamOut) { errorCnt++; waitStreamProgram(); }
        return 255;
    }
    std::string idxPath;
    if (!indexName(base, idxPath)) {
        logf("[E] Problem constructing index name from backup object: %s\n", base.c_str());
        if (streamOut) waitStreamProgram();
        return 255;
    }
    if (Debug) logf("Composed index object name: %s\nOpening and locking index file: %s\n", idxPath.c_str(), idxPath.c_str());
    // A derived name: a link planted there is refused, never written through.
    int fd = open(idxPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        logf("[E] Problem opening index object %s: errno = %d\n", idxPath.c_str(), errno);
        return 255;
    }
    idxFD = fd;
    // Start 0 with length 0 covers the whole file including what is appended later, so runs that
    // share an index take turns. The call waits as long as another run holds the lock.
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    int lr;
    do lr = fcntl(fd, F_SETLKW, &lk);
    while (lr < 0 && errno == EINTR);
    if (lr < 0) {
        logf("[E] Problem locking index object %s: errno = %d\n", idxPath.c_str(), errno);
        return 255;
    }
    // The size may be looked at only under the lock. Otherwise two runs could both find the index
    // empty and each write a header.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        logf("[E] Problem examining index object %s: errno = %d\n", idxPath.c_str(), errno);
        return 255;
    }
    uint8_t idxHdr[kHdrSize];
    bool created = st.st_size == 0;
    if (created) {
        memcpy(idxHdr, hdr, kHdrSize);
        // The index header is the archive header with the start inode cleared, the flags changed
        // to those of an index and the index path as object name. Later runs find the file
        // non-empty and only append.
        store64(idxHdr, kHdrStartIno, 0);
        store32(idxHdr, kHdrFlags, (load32(idxHdr, kHdrFlags) & ~kFlagsIndexClear) | kFlagsIndexSet);
        storeText(idxHdr, kHdrObject, kHdrObjectSize, idxPath);
        if (Debug) logf("Creating index file header and writing to file %s\n", idxPath.c_str());
        if (writeFull(fd, idxHdr, kHdrSize) != 0) {
            logf("[E] Problem writing index header: errno = %d\n", errno);
            return 255;
        }
    } else if (lseek(fd, 0, SEEK_END) < 0) {
        logf("[E] Problem with seek to the end of the index: errno = %d\n", errno);
        return 255;
    }
    uint8_t set[kSetSize];
    std::string fileName = streamOut ? objName : obj;
    buildSetRecord(set, hdr, idxPath, fileName);
    // The set is noted as good only once the stream program has stored the archive.
    std::string streamFailure;
    if (streamOut) {
        streamFailure = streamIndex(idxPath, created, idxHdr, set);
        bool ok = waitStreamProgram();
        if (streamFailure.empty() && !ok) streamFailure = "detected during close";
        if (!streamFailure.empty()) {
            errorCnt++;
            // The set record sent to the stream program still holds the earlier count; the one
            // written to the index below includes this failure.
            store32(set, kSetErrors, static_cast<uint32_t>(errorCnt));
        }
    }
    if (Debug) logf("Writing backup set info to index file\n");
    if (writeFull(fd, set, kSetSize) != 0) {
        logf("[E] Problem writing set record to index: errno = %d\n", errno);
        return 255;
    }
    if (Debug) logf("Unlocking index file after updates\n");
    // Unlocked only after the set record is written in full, so the next run appends behind a
    // complete one.
    lk.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &lk);
    close(fd);
    idxFD = -1;
    if (!streamFailure.empty()) return streamArchiverFail(-1, streamFailure.c_str());
    return kGoOn;
}

// Resets the run's state, so that one process may run the writer more than once.
void resetRun() {
    errorCnt = 0;
    buDesc_seen = 0;
    bobFD = -1;
    idxFD = -1;
    streamPid = -1;
    memset(saved_md_hdr, 0, sizeof saved_md_hdr);
    archiveDev = 0;
    archiveIno = 0;
    out = Output{};
}

}  // namespace

// Everything after the log is open; the exit status.
int dravoWriterRun(int argc, char** argv) {
    resetRun();
    if (argc != 7) {
        logf("Usage: %s {file | stream} <stream pgm> <backup obj name> <file system> <fileset> <start inode #>\n",
             argv[0]);
        return 255;
    }
    std::string mode = argv[1];
    // Any other word than "stream" selects file mode, and the program argument is then unused.
    streamOut = mode == "stream";
    std::string obj = argv[3];
    (void)strtoull(argv[6], nullptr, 10);  // the start inode is not used further
    std::string gswd, objName;
    int st = kGoOn;
    if (!openOutput(mode, argv[2], obj, argv[4], argv[5], gswd, objName)) st = 255;
    if (st == kGoOn) st = messageLoop();
    if (st == kGoOn) st = completion(obj, gswd, objName);
    if (bobFD >= 0) close(bobFD);
    if (idxFD >= 0) close(idxFD);
    bobFD = -1;
    idxFD = -1;
    free(out.buf[0]);
    free(out.buf[1]);
    out.buf[0] = out.buf[1] = nullptr;
    // A status that ended the run early is returned before the log is removed, so the log remains
    // to explain it.
    if (st != kGoOn) return st;
    // The log is removed only after a run without errors and without debug output.
    if (!Debug && !errorCnt && !logPath.empty()) unlink(logPath.c_str());
    if (TestDebug & 0x200) {
        if (Debug) logf("--TestDebug Error Inject EROFS\n");
        return 30;
    }
    return errorCnt == 0 ? 0 : 255;
}

#ifndef DRAVOFF_NO_MAIN
int main(int argc, char** argv) {
    if (!installSignals()) {
        fprintf(stderr, "[E] ArchiveWriter: Signal handler could not be set.\n");
        return 255;
    }
    // One value drives both settings: 0x101 gives Debug 1 and TestDebug 0x100. Both must be set
    // before openLog, which already consults Debug.
    unsigned long dbg = debugValue(getenv("DRAVO_DEBUG"));
    Debug = dbg & 0xff;
    TestDebug = dbg & 0xff00;
    openLog();
    int st = dravoWriterRun(argc, argv);
    fflush(stderr);
    return st;
}
#endif
