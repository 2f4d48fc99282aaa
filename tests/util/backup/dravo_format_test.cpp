// ctest-label: unit backup
// The image archive format library: checksums, sizes, names, record lengths and the
// conversions between host records and the big-endian archive forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "util/backup/dravo.h"

using namespace dravo;

TEST(DravoChecksum, TenByteAreaIgnoresItsLastTwoBytes) {
    uint8_t a[10] = {0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB};
    uint32_t base = CalcChecksum(a, 10, -1);
    EXPECT_EQ(base, 3u);
    a[8] = 0x11;
    a[9] = 0x22;
    EXPECT_EQ(CalcChecksum(a, 10, -1), base);
    EXPECT_EQ(CalcChecksum(a, 10, 4), 1u + kChecksumAddend);
}

TEST(DravoChecksum, StoredWordDoesNotChangeTheValue) {
    std::vector<uint8_t> r(296, 0);
    for (size_t i = 0; i < r.size(); i++) r[i] = static_cast<uint8_t>(i * 31);
    uint32_t c1 = CalcChecksum(r.data(), 296, 16);
    store32(r.data(), 16, 0xdeadbeef);
    EXPECT_EQ(CalcChecksum(r.data(), 296, 16), c1);
    store32(r.data(), 16, c1);
    EXPECT_EQ(CalcChecksum(r.data(), 296, 16), c1);
    EXPECT_EQ(CalcChecksumBs(r.data(), 296, 16), c1);
}

TEST(DravoChecksum, HostOrderFormTakesWordsAsTheyLie) {
    uint32_t w[3] = {1, 2, 3};
    EXPECT_EQ(CalcChecksumNf(w, 12, -1), 6u);
    EXPECT_EQ(CalcChecksumNf(w, 12, 4), 4u + kChecksumAddend);
}

TEST(DravoSizes, EntryStepsAndRecordLengths) {
    struct Case {
        const char* why;
        uint64_t got, want;
    } cases[] = {
        {"entry length 33 steps 48", entryStep(33), 48},
        {"entry length 29 steps 48", entryStep(29), 48},
        {"entry length 28 steps 40", entryStep(28), 40},
        {"attribute record", kIattrRecLen, 296},
        {"13-byte blob", blobRecLen(13), 56},
        {"9-byte link target", round8(kIattr64Size + 9 + 32), 312},
        {"one byte of data: length", 1 + kRecHdrSize, 41},
        {"one byte of data: extent", round8(1 + kRecHdrSize), 48},
        {"4016-byte blob fits a buffer", blobRecLen(4016), 4056},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.why;
}

TEST(DravoNames, IndexAndSetNames) {
    std::string idx;
    ASSERT_TRUE(indexName("/gsd/fsA_0001", idx));
    EXPECT_EQ(idx, "/gsd/fsA.idx");
    EXPECT_EQ(setName(idx), "fsA");
    EXPECT_FALSE(indexName("/gsd/fsA", idx));
    ASSERT_TRUE(indexName("/g_s/fs_A_7", idx));
    EXPECT_EQ(idx, "/g_s/fs_A.idx");
    EXPECT_EQ(setName("plain"), "plain");
}

TEST(DravoNames, TextFieldsAreTerminated) {
    uint8_t f[8];
    storeText(f, 0, 8, "0123456789");
    EXPECT_EQ(loadText(f, 0, 8), "0123456");
    memset(f, 'x', sizeof f);
    EXPECT_EQ(loadText(f, 0, 8), "xxxxxxxx");
}

TEST(DravoByteOrder, BigEndianByOffsetAndOtherEnd) {
    uint8_t b[12] = {};
    store32(b, 1, 0x01020304);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[4], 4);
    EXPECT_EQ(load32(b, 1), 0x01020304u);
    store64(b, 3, 0x1122334455667788ull);
    EXPECT_EQ(load64(b, 3), 0x1122334455667788ull);
    OtherEndUInt32 o;
    o = 0x01020304;
    uint8_t raw[4];
    uint32_t s = o.stored();
    memcpy(raw, &s, 4);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[3], 4);
    EXPECT_EQ(o.value(), 0x01020304u);
}

// Every carried byte survives the round trip; the others come back zero.
TEST(DravoConvert, AttributeRecordRoundTrip) {
    uint8_t host[kIattr64Size], block[kBEiattrSize], back[kIattr64Size];
    for (size_t i = 0; i < sizeof host; i++) host[i] = static_cast<uint8_t>(i + 1);
    iattr64ToBE(host, block);
    beToIattr64(block, back);
    const std::pair<int, int> notCarried[] = {{84, 88},   {92, 96},   {108, 112}, {132, 136},
                                              {140, 144}, {156, 160}, {164, 168}, {224, 232}};
    for (size_t i = 0; i < sizeof host; i++) {
        bool gone = false;
        for (auto [a, e] : notCarried) gone |= static_cast<int>(i) >= a && static_cast<int>(i) < e;
        EXPECT_EQ(back[i], gone ? 0 : host[i]) << "byte " << i;
    }
    for (size_t i = 248; i < 256; i++) EXPECT_EQ(block[i], 0) << "block byte " << i;
    vorq_iattr64_t ia{};
    memcpy(&ia, host, sizeof ia);
    EXPECT_EQ(load32(block, 12), ia.ia_mode);
    EXPECT_EQ(load64(block, 88), static_cast<uint64_t>(ia.ia_mtime.tv_sec));
    EXPECT_EQ(load32(block, 136), ia.ia_winflags);
    EXPECT_EQ(load32(block, 152), ia.ia_xperm);
    EXPECT_EQ(block[188], ia.ia_repl_meta);
    EXPECT_EQ(block[191], ia.ia_maxrepl_data);
}

TEST(DravoConvert, VersionOneBlockMapsOntoTheShortRecord) {
    uint8_t block[kBEiattrSize] = {};
    store32(block, 0, 1);
    store32(block, 4, 112);
    store32(block, 12, 0100644);
    store64(block, 16, 0x100000007ull);  // only the low 32 bits are taken
    store64(block, 24, 8);
    store64(block, 32, 0x200000009ull);
    store64(block, 40, 10);
    store64(block, 48, 0x10002);
    store32(block, 140, 0x12345);
    store32(block, 144, 4096);
    store32(block, 148, 0x7ff);
    store64(block, 56, 12345);
    store64(block, 64, 24);
    store64(block, 72, 1000);
    store32(block, 80, 11);
    store64(block, 88, 2000);
    store32(block, 96, 22);
    store64(block, 104, 3000);
    store32(block, 112, 33);
    store32(block, 160, 0x801);
    store32(block, 152, 4);
    store64(block, 168, 0x500000006ull);
    store32(block, 176, 7);
    store32(block, 180, 8);
    uint8_t h[kIattr32Size];
    beToIattr32(block, h);
    vorq_iattr_t ia;
    memcpy(&ia, h, sizeof ia);
    EXPECT_EQ(ia.ia_version, 1);
    EXPECT_EQ(ia.ia_reclen, 112);
    EXPECT_EQ(ia.ia_mode, 0100644u);
    EXPECT_EQ(ia.ia_uid, 7u);
    EXPECT_EQ(ia.ia_gid, 8u);
    EXPECT_EQ(ia.ia_inode, 9u);
    EXPECT_EQ(ia.ia_gen, 10u);
    EXPECT_EQ(ia.ia_nlink, 2);
    EXPECT_EQ(ia.ia_flags, 0x2345);
    EXPECT_EQ(ia.ia_blocksize, 4096u);
    EXPECT_EQ(ia.ia_mask, 0x7ffu);
    EXPECT_EQ(ia.ia_size, 12345);
    EXPECT_EQ(ia.ia_blocks, 24);
    EXPECT_EQ(ia.ia_atime.tv_sec, 1000u);
    EXPECT_EQ(ia.ia_atime.tv_nsec, 11u);
    EXPECT_EQ(ia.ia_mtime.tv_sec, 2000u);
    EXPECT_EQ(ia.ia_mtime.tv_nsec, 22u);
    EXPECT_EQ(ia.ia_ctime.tv_sec, 3000u);
    EXPECT_EQ(ia.ia_ctime.tv_nsec, 33u);
    EXPECT_EQ(ia.ia_rdev, 0x801u);
    EXPECT_EQ(ia.ia_xperm, 4u);
    EXPECT_EQ(ia.ia_modsnapid, 6u);
    EXPECT_EQ(ia.ia_filesetid, 7u);
    EXPECT_EQ(ia.ia_datapoolid, 8u);
    EXPECT_EQ(ia.ia_pad1, 0u);
    EXPECT_EQ(ia.ia_pad2, 0u);
}

TEST(DravoConvert, EntriesBothWays) {
    uint8_t be[64];
    direntx64ToBE(2, 33, 8, 0x1122334455ull, 9, 1, "abcd", 4, be);
    EXPECT_EQ(load32(be, kDeVersion), 2u);
    EXPECT_EQ(load16(be, kDeLength), 33);
    EXPECT_EQ(load64(be, kDeIno), 0x1122334455ull);
    EXPECT_STREQ(reinterpret_cast<const char*>(be + kDeName), "abcd");
    uint8_t h64[kHostDe64Name + 256];
    beToDirent64(be, 4, h64);
    vorq_direntx64_t d{};
    memcpy(&d, h64, sizeof h64);
    EXPECT_EQ(d.d_ino, 0x1122334455ull);
    EXPECT_EQ(d.d_gen, 9u);
    EXPECT_EQ(d.d_flags, 1u);
    EXPECT_STREQ(d.d_name, "abcd");
    uint8_t h32[kHostDe32Size];
    beToDirent32(be, 4, h32);
    EXPECT_EQ(loadHost(h32, 8, 4), 0x22334455u);
    EXPECT_STREQ(reinterpret_cast<const char*>(h32 + kHostDe32Name), "abcd");
}

namespace {
// A header file with the given version and time stamp offset; the check's result.
int checkHeader(uint32_t version, long ahead, const char* magic, HeaderCheck how, uint8_t* hdr) {
    char path[] = "/tmp/dravohdrXXXXXX";
    int fd = mkstemp(path);
    uint8_t h[kHdrSize];
    memset(h, 'z', sizeof h);
    memcpy(h, magic, 8);
    store32(h, kHdrVersion, version);
    store64(h, kHdrTime, static_cast<uint64_t>(time(nullptr) + ahead));
    EXPECT_EQ(writeFull(fd, h, sizeof h), 0);
    lseek(fd, 0, SEEK_SET);
    FILE* devnull = fopen("/dev/null", "w");
    int rc = dravoValidateHeader(hdr, fd, devnull, how);
    fclose(devnull);
    close(fd);
    unlink(path);
    return rc;
}
}  // namespace

TEST(DravoHeader, VersionsTimeAndTerminators) {
    uint8_t h[kHdrSize];
    struct Case {
        const char* why;
        uint32_t version;
        long ahead;
        const char* magic;
        bool fake;
        int want;
    } cases[] = {
        {"version 3", 3, -10, kHdrMagic, false, 0},
        {"version 2 passes", 2, -10, kHdrMagic, false, 0},
        {"version 4 fails", 4, -10, kHdrMagic, false, 22},
        // The check may come a second or more after the stamp was taken.
        {"the current second passes", 3, 0, kHdrMagic, false, 0},
        {"an hour in the future", 3, 3600, kHdrMagic, false, 22},
        {"wrong eyecatcher", 3, -10, "DRAvORec", false, 22},
        {"the restorer's test selector", 3, -10, kHdrMagic, true, 22},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkHeader(c.version, c.ahead, c.magic, HeaderCheck{true, c.fake}, h), c.want) << c.why;
    ASSERT_EQ(checkHeader(3, -10, kHdrMagic, HeaderCheck{}, h), 0);
    EXPECT_EQ(h[231], 0);
    EXPECT_EQ(h[487], 0);
    EXPECT_EQ(loadText(h, kHdrNode, kHdrNodeSize).size(), 127u);
}

TEST(DravoDebug, NumberForms) {
    EXPECT_EQ(debugValue(nullptr), 0u);
    EXPECT_EQ(debugValue("17"), 17u);
    EXPECT_EQ(debugValue("0x1000"), 0x1000u);
    EXPECT_EQ(debugValue("010"), 8u);
    EXPECT_EQ(debugValue("zz"), 0u);
}
