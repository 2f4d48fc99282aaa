// dravo: the image archive and index formats shared by the image writer, the index
// lister and the image restorer. Every archive and index field is big-endian and is
// loaded and stored by offset; host records (vorq_iattr64, vorq_iattr, the directory
// entries) are reached by offset too, so no code relies on host layout or alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dravo {

// ---------------------------------------------------------------- byte access
inline uint64_t loadBE(const uint8_t* p, size_t off, int size) {
    uint64_t v = 0;
    for (int i = 0; i < size; i++) v = (v << 8) | p[off + i];
    return v;
}
inline uint16_t load16(const uint8_t* p, size_t off) { return static_cast<uint16_t>(loadBE(p, off, 2)); }
inline uint32_t load32(const uint8_t* p, size_t off) { return static_cast<uint32_t>(loadBE(p, off, 4)); }
inline uint64_t load64(const uint8_t* p, size_t off) { return loadBE(p, off, 8); }
inline void storeBE(uint8_t* p, size_t off, int size, uint64_t v) {
    for (int i = size - 1; i >= 0; i--) {
        p[off + i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}
inline void store16(uint8_t* p, size_t off, uint16_t v) { storeBE(p, off, 2, v); }
inline void store32(uint8_t* p, size_t off, uint32_t v) { storeBE(p, off, 4, v); }
inline void store64(uint8_t* p, size_t off, uint64_t v) { storeBE(p, off, 8, v); }

// Host-order fields of host records, by offset.
uint64_t loadHost(const uint8_t* p, size_t off, int size);
void storeHost(uint8_t* p, size_t off, int size, uint64_t v);

// A 32-bit field kept byte-swapped: on a little-endian host its bytes are big-endian.
class OtherEndUInt32 {
public:
    OtherEndUInt32& operator=(uint32_t host) {
        stored_ = __builtin_bswap32(host);
        return *this;
    }
    uint32_t stored() const { return stored_; }
    uint32_t value() const { return __builtin_bswap32(stored_); }

private:
    uint32_t stored_ = 0;
};

// ---------------------------------------------------------------- archive header
constexpr size_t kHdrSize = 488;
constexpr size_t kHdrEyecatcher = 0;
constexpr size_t kHdrVersion = 8;
constexpr size_t kHdrFlags = 12;
constexpr size_t kHdrStartIno = 16;
constexpr size_t kHdrSnapId = 24;
constexpr size_t kHdrTime = 32;
constexpr size_t kHdrReserved = 40;
constexpr size_t kHdrRecCount = 48;
constexpr size_t kHdrFsSnapId = 52;
constexpr size_t kHdrFileset = 100;
constexpr size_t kHdrNode = 104;
constexpr size_t kHdrNodeSize = 128;
constexpr size_t kHdrObject = 232;
constexpr size_t kHdrObjectSize = 256;
constexpr size_t kFsSnapIdSize = 48;
constexpr char kHdrMagic[] = "DRAvOHdr";
constexpr uint32_t kHdrVersionCur = 3;

constexpr uint32_t kFlag64BitInodes = 0x100;
constexpr uint32_t kFlagsCompleted = 0x11c;   // set in a completed file archive
constexpr uint32_t kFlagsIndexClear = 0x1c;
constexpr uint32_t kFlagsIndexSet = 0x2c;
constexpr uint32_t kFlagsIndexTest = 0x2c;    // any of them: the object is an index

// ---------------------------------------------------------------- records
constexpr size_t kRecHdrSize = 40;
constexpr size_t kRecEyecatcher = 0;
constexpr size_t kRecType = 8;
constexpr size_t kRecLength = 12;
constexpr size_t kRecChecksum = 16;
constexpr size_t kRecDirCnt = 20;
constexpr size_t kRecIno = 24;
constexpr size_t kRecReserved = 32;
constexpr char kRecMagic[] = "DRAvORec";

enum RecType : uint32_t {
    kRecSetStart = 1,
    kRecIattr = 2,
    kRecXattr = 3,
    kRecDmattr = 4,
    kRecDir = 5,
    kRecSym = 6,
    kRecData = 7,
    kRecMisc = 8,
};

constexpr size_t kBEiattrSize = 256;
constexpr size_t kIattrRecLen = kRecHdrSize + kBEiattrSize;   // 296
constexpr size_t kIattr64Size = 264;
constexpr size_t kIattr32Size = 112;

// Upper bound on any record and on an oversize blob, checked before allocating.
constexpr uint64_t kMaxRecord = 64ull << 20;

// ---------------------------------------------------------------- directory entries
constexpr size_t kDeVersion = 0;
constexpr size_t kDeLength = 4;
constexpr size_t kDeType = 6;
constexpr size_t kDeIno = 8;
constexpr size_t kDeGen = 16;
constexpr size_t kDeFlags = 24;
constexpr size_t kDeName = 28;
constexpr size_t kDeFixed = 32;   // written in full before the name

// Host entries handed to the file-system library.
constexpr size_t kHostDe32Name = 16;
constexpr size_t kHostDe32Size = 16 + 256;
constexpr size_t kHostDe64Name = 28;
constexpr size_t kHostDeNameMax = 255;

// ---------------------------------------------------------------- set records
constexpr size_t kSetSize = 600;
constexpr size_t kSetVersion = 0;
constexpr size_t kSetGeneration = 4;
constexpr size_t kSetErrors = 8;
constexpr size_t kSetFileset = 12;
constexpr size_t kSetSnapId = 16;
constexpr size_t kSetTime = 24;
constexpr size_t kSetReserved = 32;
constexpr size_t kSetFsSnapId = 40;
constexpr size_t kSetName = 88;
constexpr size_t kSetFileName = 344;
constexpr size_t kSetTextSize = 256;
constexpr uint32_t kSetVersionCur = 2;
constexpr uint32_t kSetGenerationCur = 1;

// ---------------------------------------------------------------- checksums
// The addend of every checksum the image tools compute.
constexpr uint32_t kChecksumAddend = 0x5652c0de;

uint32_t CalcChecksum(const void* data, int length, int checksumOffset);
uint32_t CalcChecksumBs(const void* data, int length, int checksumOffset);
uint32_t CalcChecksumNf(const void* data, int length, int checksumOffset);
constexpr uint32_t kNoIattrChecksum = 66;

// ---------------------------------------------------------------- sizes
constexpr uint64_t round8(uint64_t x) { return (x + 7) & ~uint64_t{7}; }
// Distance from a directory entry to the next one.
constexpr uint64_t entryStep(uint64_t entryLength) { return (entryLength + 19) & ~uint64_t{7}; }
// Record length of an extended- or DM-attribute record with an n-byte blob.
constexpr uint64_t blobRecLen(uint64_t n) { return (n + 47) & ~uint64_t{7}; }

// ---------------------------------------------------------------- conversions
// 264-byte host vorq_iattr64 -> 256-byte big-endian block; bytes not carried are zero.
void iattr64ToBE(const uint8_t* host, uint8_t* block);
// Block -> host vorq_iattr64 (all 264 bytes written, those not carried zero).
void beToIattr64(const uint8_t* block, uint8_t* host);
// Version-1 block -> 112-byte host vorq_iattr.
void beToIattr32(const uint8_t* block, uint8_t* host);
// Host vorq_direntx64 fields -> big-endian entry at out (32 bytes written in full, then the
// name with its NUL). The caller has checked that the name fits.
void direntx64ToBE(uint32_t version, uint16_t length, uint16_t type, uint64_t ino, uint64_t gen,
                   uint32_t flags, const char* name, size_t nameLen, uint8_t* out);
// Big-endian entry -> host entries: the 32-bit entry (272 bytes) and the 64-bit
// vorq_direntx64 (its first 28 + 256 bytes). nameLen is the name's length, at most 255.
void beToDirent32(const uint8_t* be, size_t nameLen, uint8_t* host);
void beToDirent64(const uint8_t* be, size_t nameLen, uint8_t* host);

// ---------------------------------------------------------------- names
// The index object of an archive path: up to its last '_', then ".idx"; false without '_'.
bool indexName(const std::string& archivePath, std::string& out);
// The set name of an index path: its file name, cut at its last '.'.
std::string setName(const std::string& indexPath);
// A NUL-padded text field of `size` bytes: at most size - 1 characters are kept.
void storeText(uint8_t* p, size_t off, size_t size, const std::string& text);
// A text field read up to its first NUL, at most `size` bytes.
std::string loadText(const uint8_t* p, size_t off, size_t size);

// ---------------------------------------------------------------- header check
struct HeaderCheck {
    bool conditional = false;   // print the two conditional messages
    bool fakeBad = false;       // the restorer's test selector
};
// Reads 488 bytes from fd into header (488 bytes) and checks them; messages to out.
// 0 or an error number.
int dravoValidateHeader(uint8_t* header, int fd, FILE* out, const HeaderCheck& how);
// The restorer's form: conditional messages with Debug, test selector 0x1000.
int dravoValidateHeaderRestore(uint8_t* header, int fd, FILE* out, unsigned debug, unsigned testDebug);
// The lister's form: conditional messages follow the verbose switch.
int dravoValidateHeaderList(uint8_t* header, int fd, FILE* out, bool verbose);

// The DRAVO_DEBUG value: decimal, 0x hexadecimal or 0 octal; 0 when unset or not a number.
unsigned long debugValue(const char* text);
// Writes head, the signal number and tail to standard error with write(2) alone, so that
// signal handlers may call it.
void writeSignalMessage(const char* head, int sig, const char* tail);
// A time stamp as local calendar text, ending in a newline ("?\n" when it has none).
std::string calendarText(uint64_t secs);
// Reads exactly n bytes unless the input ends; the count read, or -1 on error.
long readFull(int fd, void* buf, size_t n);
// Writes exactly n bytes; 0 or -1 with errno.
int writeFull(int fd, const void* buf, size_t n);

}  // namespace dravo
