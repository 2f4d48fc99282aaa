// dravo: checksums, conversions between host records and the big-endian archive forms,
// index and set names, and the header check of the two readers.
#include "util/backup/dravo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dravo {

// Copying with memcpy lets p + off have any alignment, and the result is zero-extended to 64 bits.
// A size other than 1, 2 or 4 takes the 8-byte path, so eight bytes must then be readable.
uint64_t loadHost(const uint8_t* p, size_t off, int size) {
    switch (size) {
    case 1: return p[off];
    case 2: { uint16_t v; memcpy(&v, p + off, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, p + off, 4); return v; }
    default: { uint64_t v; memcpy(&v, p + off, 8); return v; }
    }
}

// Keeps only the low size bytes of v: 0x100000002 stored with size 4 leaves 2. The 32-bit
// conversions below rely on this narrowing.
void storeHost(uint8_t* p, size_t off, int size, uint64_t v) {
    switch (size) {
    case 1: p[off] = static_cast<uint8_t>(v); break;
    case 2: { uint16_t w = static_cast<uint16_t>(v); memcpy(p + off, &w, 2); break; }
    case 4: { uint32_t w = static_cast<uint32_t>(v); memcpy(p + off, &w, 4); break; }
    default: memcpy(p + off, &v, 8); break;
    }
}

// ---------------------------------------------------------------- checksums
namespace {
// Adds up whole 32-bit words modulo 2^32; leftover bytes do not count, so length 10 sums the words
// at 0 and 4 only. A negative offset returns the bare sum without the addend.
template <bool BigEndian>
uint32_t checksum(const void* data, int length, int checksumOffset) {
    const auto* p = static_cast<const uint8_t*>(data);
    int words = length > 0 ? length / 4 : 0;
    uint32_t sum = 0;
    auto word = [&](size_t off) {
        return BigEndian ? load32(p, off) : static_cast<uint32_t>(loadHost(p, off, 4));
    };
    for (int i = 0; i < words; i++) sum += word(static_cast<size_t>(i) * 4);
    if (checksumOffset < 0) return sum;
    // The checksum word is part of the sum: taking it out again makes the result
    // independent of what the word held.
    if (static_cast<long>(checksumOffset) + 4 <= static_cast<long>(words) * 4)
        sum -= word(static_cast<size_t>(checksumOffset));
    // With the addend, an all-zero block gives 0x5652c0de instead of 0.
    return sum + kChecksumAddend;
}
}  // namespace

uint32_t CalcChecksum(const void* data, int length, int checksumOffset) {
    return checksum<true>(data, length, checksumOffset);
}
// A negative offset is turned into 0 here, so unlike in CalcChecksum the first word is then left
// out and the addend is still applied.
uint32_t CalcChecksumBs(const void* data, int length, int checksumOffset) {
    return checksum<true>(data, length, checksumOffset < 0 ? 0 : checksumOffset);
}
// Sums the words in host order, so on a little-endian host its result generally differs from
// CalcChecksum over the same bytes.
uint32_t CalcChecksumNf(const void* data, int length, int checksumOffset) {
    return checksum<false>(data, length, checksumOffset);
}

// ---------------------------------------------------------------- attribute blocks
namespace {
// One row serves both directions of the 64-bit conversion, so a changed offset stays consistent
// between writing and reading.
struct FieldMap {
    uint16_t block, size, host;
};
// Block offset, size, vorq_iattr64 offset.
constexpr FieldMap kIattr64Map[] = {
    {0, 4, 0},      {4, 4, 4},      {8, 4, 8},      {12, 4, 12},    {16, 8, 16},
    {24, 8, 24},    {32, 8, 32},    {40, 8, 40},    {48, 8, 48},    {56, 8, 56},
    {64, 8, 64},    {72, 8, 72},    {80, 4, 80},    {88, 8, 96},    {96, 4, 104},
    {104, 8, 120},  {112, 4, 128},  {120, 8, 144},  {128, 4, 152},  {136, 4, 88},
    {140, 4, 112},  {144, 4, 136},  {148, 4, 160},  {152, 4, 184},  {156, 4, 188},
    {160, 4, 192},  {168, 8, 200},  {176, 4, 208},  {180, 4, 212},  {184, 4, 196},
    {188, 1, 116},  {189, 1, 117},  {190, 1, 118},  {191, 1, 119},  {192, 8, 216},
    {200, 4, 168},  {204, 4, 172},  {208, 4, 176},  {212, 4, 180},  {216, 4, 232},
    {220, 4, 236},  {224, 4, 240},  {228, 4, 244},  {232, 4, 248},  {236, 4, 252},
    {240, 4, 256},  {244, 4, 260},
};

// vorq_iattr offset, size, block offset, block field size (the low bits are taken).
struct Field32 {
    // Two sizes are needed because the block field may be wider than its host field.
    uint16_t host, size, block, blockSize;
};
// The row {32, 2, 48, 8} loads eight bytes at block offset 48 and stores the low 16 bits at host
// offset 32, so 70000 there becomes 4464.
constexpr Field32 kIattr32Map[] = {
    {0, 4, 0, 4},     {4, 4, 4, 4},     {8, 4, 8, 4},     {12, 4, 12, 4},   {16, 4, 16, 8},
    {20, 4, 24, 8},   {24, 4, 32, 8},   {28, 4, 40, 8},   {32, 2, 48, 8},   {34, 2, 140, 4},
    {36, 4, 144, 4},  {40, 4, 148, 4},  {48, 8, 56, 8},   {56, 8, 64, 8},   {64, 4, 72, 8},
    {68, 4, 80, 4},   {72, 4, 88, 8},   {76, 4, 96, 4},   {80, 4, 104, 8},  {84, 4, 112, 4},
    {88, 4, 160, 4},  {92, 4, 152, 4},  {96, 4, 168, 8},  {100, 4, 176, 4}, {104, 4, 180, 4},
};
}  // namespace

void iattr64ToBE(const uint8_t* host, uint8_t* block) {
    // Block bytes that no row covers, such as 84 to 87, would otherwise keep whatever the caller's
    // buffer held.
    memset(block, 0, kBEiattrSize);
    for (const auto& f : kIattr64Map) storeBE(block, f.block, f.size, loadHost(host, f.host, f.size));
}

void beToIattr64(const uint8_t* block, uint8_t* host) {
    memset(host, 0, kIattr64Size);
    for (const auto& f : kIattr64Map) storeHost(host, f.host, f.size, loadBE(block, f.block, f.size));
}

void beToIattr32(const uint8_t* block, uint8_t* host) {
    memset(host, 0, kIattr32Size);
    for (const auto& f : kIattr32Map) storeHost(host, f.host, f.size, loadBE(block, f.block, f.blockSize));
}

// ---------------------------------------------------------------- directory entries
void direntx64ToBE(uint32_t version, uint16_t length, uint16_t type, uint64_t ino, uint64_t gen,
                   uint32_t flags, const char* name, size_t nameLen, uint8_t* out) {
    // The name starts at 28, inside these 32 cleared bytes. A one-character name fills 28 and 29
    // and leaves 30 and 31 zero.
    memset(out, 0, kDeFixed);
    store32(out, kDeVersion, version);
    store16(out, kDeLength, length);
    store16(out, kDeType, type);
    store64(out, kDeIno, ino);
    store64(out, kDeGen, gen);
    store32(out, kDeFlags, flags);
    memcpy(out + kDeName, name, nameLen);
    // From four characters on, this NUL lands past the cleared part, so out needs at least 29 +
    // nameLen bytes, and never fewer than 32.
    out[kDeName + nameLen] = 0;
}

// The inode and generation numbers are cut to their low 32 bits, and the entry's flags are not
// carried over.
void beToDirent32(const uint8_t* be, size_t nameLen, uint8_t* host) {
    memset(host, 0, kHostDe32Size);
    storeHost(host, 0, 4, load32(be, kDeVersion));
    storeHost(host, 4, 2, load16(be, kDeLength));
    storeHost(host, 6, 2, load16(be, kDeType));
    storeHost(host, 8, 4, load64(be, kDeIno));
    storeHost(host, 12, 4, load64(be, kDeGen));
    // With the cap, a name ends at byte 270 at the latest, so byte 271 keeps the zero from memset
    // as its terminator.
    if (nameLen > kHostDeNameMax) nameLen = kHostDeNameMax;
    memcpy(host + kHostDe32Name, be + kDeName, nameLen);
}

void beToDirent64(const uint8_t* be, size_t nameLen, uint8_t* host) {
    memset(host, 0, kHostDe64Name + 256);
    storeHost(host, 0, 4, load32(be, kDeVersion));
    storeHost(host, 4, 2, load16(be, kDeLength));
    storeHost(host, 6, 2, load16(be, kDeType));
    storeHost(host, 8, 8, load64(be, kDeIno));
    storeHost(host, 16, 8, load64(be, kDeGen));
    storeHost(host, 24, 4, load32(be, kDeFlags));
    // The longest name ends at byte 282, leaving byte 283 zero as the terminator.
    if (nameLen > kHostDeNameMax) nameLen = kHostDeNameMax;
    memcpy(host + kHostDe64Name, be + kDeName, nameLen);
}

// ---------------------------------------------------------------- names
bool indexName(const std::string& archivePath, std::string& out) {
    // "/x/set_003" gives "/x/set.idx". Without a '_' out is left untouched.
    size_t us = archivePath.rfind('_');
    if (us == std::string::npos) return false;
    out = archivePath.substr(0, us) + ".idx";
    return true;
}

// "/x/set.1.idx" gives "set.1", since only the last suffix is cut; a file name without a dot is
// returned whole.
std::string setName(const std::string& indexPath) {
    size_t slash = indexPath.rfind('/');
    std::string file = slash == std::string::npos ? indexPath : indexPath.substr(slash + 1);
    size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

void storeText(uint8_t* p, size_t off, size_t size, const std::string& text) {
    memset(p + off, 0, size);
    // Text that exactly fills the field loses its last character: five characters in a 5-byte
    // field store four and a NUL. The size must be at least 1, or size - 1 wraps around.
    memcpy(p + off, text.data(), text.size() < size ? text.size() : size - 1);
}

std::string loadText(const uint8_t* p, size_t off, size_t size) {
    const auto* s = reinterpret_cast<const char*>(p + off);
    // strnlen bounds the scan, so a field filled to its last byte without a NUL is still read
    // correctly.
    return std::string(s, strnlen(s, size));
}

// ---------------------------------------------------------------- i/o
long readFull(int fd, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char*>(buf) + got, n - got);
        // A signal that interrupts the call before data arrives is not an error; the loop resumes
        // at the same position.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<long>(got);
}

int writeFull(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, static_cast<const char*>(buf) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A zero return sets no errno, so one is supplied for callers that report it. Part of
            // the buffer may already have been written when -1 is returned.
            if (w == 0) errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

// Converts the number by hand because the printf family is not async-signal-safe. Signal 15 is
// collected as "51" in rev and turned round into num; the do-while makes 0 print one digit.
void writeSignalMessage(const char* head, int sig, const char* tail) {
    char rev[16], num[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(sig);
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    for (int i = 0; i < n; i++) num[i] = rev[n - 1 - i];
    ssize_t r = write(2, head, strlen(head));
    r = write(2, num, static_cast<size_t>(n));
    r = write(2, tail, strlen(tail));
    (void)r;
}

std::string calendarText(uint64_t secs) {
    time_t t = static_cast<time_t>(secs);
    char buf[64];
    struct tm tmv {};
    // Both calls can fail for a stamp whose year does not fit, which yields the "?" text.
    if (!localtime_r(&t, &tmv) || !asctime_r(&tmv, buf)) return "?\n";
    return buf;
}

unsigned long debugValue(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an old value
    // would make a good number read as 0. Text after the digits is ignored: "12abc" gives 12.
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (end == text || errno) return 0;
    return v;
}

// ---------------------------------------------------------------- header check
int dravoValidateHeader(uint8_t* header, int fd, FILE* out, const HeaderCheck& how) {
    // Reads from the descriptor's current position and leaves it just past the header on success.
    long got = readFull(fd, header, kHdrSize);
    if (got < 0) {
        // Saved before fprintf, which may change errno.
        int e = errno ? errno : EIO;
        fprintf(out, "[E] ValidateHeader:Failed to read header from index object\n");
        return e;
    }
    // A short header is as unusable as one that failed to read.
    if (got < static_cast<long>(kHdrSize)) {
        fprintf(out, "[E] ValidateHeader:Failed to read header from index object\n");
        return EIO;
    }
    // Compares eight bytes, leaving out the literal's NUL, before any other field is interpreted.
    if (memcmp(header + kHdrEyecatcher, kHdrMagic, 8) != 0) {
        fprintf(out, "[E] ValidateHeader: Eyecatcher is wrong!\n");
        return EINVAL;
    }
    uint32_t version = load32(header, kHdrVersion);
    // Only newer versions are refused; versions 0 to 3 pass.
    if (version > kHdrVersionCur) {
        fprintf(out, "[E] ValidateHeader: incompatible archive version %d != %d\n",
                static_cast<int>(version), static_cast<int>(kHdrVersionCur));
        return EINVAL;
    }
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return errno ? errno : EIO;
    uint64_t stamp = load64(header, kHdrTime);
    // A stamp equal to the current second passes. A later one fails even when the message is
    // suppressed, so a clock running behind the writer's can reject a good header.
    if (stamp > static_cast<uint64_t>(now.tv_sec)) {
        if (how.conditional)
            fprintf(out, "[E] ValidateHeader: time stamp %llu lies after the current time %llu\n",
                    static_cast<unsigned long long>(stamp), static_cast<unsigned long long>(now.tv_sec));
        return EINVAL;
    }
    // Bytes 231 and 487 are the last of the node and object fields; zeroing them lets both be read
    // as C strings. The caller's buffer therefore may differ from the bytes on disk.
    header[kHdrObject - 1] = 0;
    header[kHdrSize - 1] = 0;
    if (how.conditional) fprintf(out, "[I]\tIndex header intact, len = %d bytes\n", static_cast<int>(got));
    // Tested last, so a header that is really bad returns its own error first.
    if (how.fakeBad) {
        fprintf(out, "[E] dravoValidateHeader: Faking bad img header for test\n");
        return EINVAL;
    }
    return 0;
}

int dravoValidateHeaderRestore(uint8_t* header, int fd, FILE* out, unsigned debug, unsigned testDebug) {
    // Only bit 0x1000 matters: 0x1001 selects the forced failure, 0x0fff does not.
    return dravoValidateHeader(header, fd, out, HeaderCheck{debug != 0, (testDebug & 0x1000) != 0});
}

int dravoValidateHeaderList(uint8_t* header, int fd, FILE* out, bool verbose) {
    return dravoValidateHeader(header, fd, out, HeaderCheck{verbose, false});
}

}  // namespace dravo
