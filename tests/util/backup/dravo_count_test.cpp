// ctest-label: unit backup
// The restorer's reckoning of the writer's record count against the count the built
// writer stores: message streams of every kind (data records that start anywhere in a
// buffer and span several, oversize attributes, directory records split over buffers,
// entry messages longer than their entries) go through wqdrvff, and the records of the
// archive it writes must reckon to at least its count (an entry message longer than its
// entry leaves two fill positions, so the reckoning may lie above it), and fall short of
// it once the archive is cut after any record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"
#include "util/backup/dravostream.h"

using namespace dravo;

namespace {

// ---------------------------------------------------------------- message streams
struct Stream {
    std::string bytes;
    void msg(uint32_t type, uint64_t ino, const std::string& payload) {
        uint8_t h[kMsgHdr];
        storeHost(h, 0, 4, type);
        storeHost(h, 4, 4, payload.size());
        storeHost(h, 8, 8, ino);
        bytes.append(reinterpret_cast<const char*>(h), sizeof h);
        bytes += payload;
    }
    void start() {
        std::string h(kHdrSize, '\0');
        auto* p = reinterpret_cast<uint8_t*>(h.data());
        memcpy(p, kHdrMagic, 8);
        store32(p, kHdrVersion, 3);
        store32(p, kHdrFlags, kFlag64BitInodes);
        store64(p, kHdrTime, 1600000000);
        msg(kMsgStart, 0, h);
    }
    void iattr(uint64_t ino) {
        std::string ia(kIattr64Size, '\0');
        auto* p = reinterpret_cast<uint8_t*>(ia.data());
        storeHost(p, 0, 4, 3);
        storeHost(p, 4, 4, kIattr64Size);
        storeHost(p, 8, 4, kNoIattrChecksum);
        storeHost(p, 32, 8, ino);
        msg(kMsgIattr, ino, ia);
    }
    // An entry of the given name; the message carries `extra` bytes beyond the name.
    void dirent(uint64_t dir, uint64_t ino, const std::string& name, size_t extra, size_t elen) {
        std::string de(kDeName + name.size() + 1 + extra, '\0');
        auto* p = reinterpret_cast<uint8_t*>(de.data());
        storeHost(p, 0, 4, 2);
        storeHost(p, 4, 2, elen);
        storeHost(p, 6, 2, 8);
        storeHost(p, 8, 8, ino);
        memcpy(p + kDeName, name.data(), name.size());
        msg(kMsgDirent, dir, de);
    }
    void sym(uint64_t ino, size_t targetLen) {
        std::string s(kIattr64Size, '\0');
        auto* p = reinterpret_cast<uint8_t*>(s.data());
        storeHost(p, 0, 4, 3);
        storeHost(p, 8, 4, kNoIattrChecksum);
        s += std::string(targetLen, 't');
        msg(kMsgSym, ino, s);
    }
    void end() { msg(kMsgEnd, 0, ""); }
};

// One random stream: inodes with attributes, extended attributes (some oversize), links,
// data of any length, directories of many entries.
Stream randomStream(std::mt19937& rng) {
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    Stream s;
    s.start();
    uint64_t ino = 3;
    int items = static_cast<int>(pick(5, 60));
    for (int i = 0; i < items; i++, ino++) {
        s.iattr(ino);
        switch (pick(0, 5)) {
        case 0: s.msg(kMsgIxattr, ino, std::string(pick(0, 3) == 0 ? pick(4010, 9000) : pick(1, 600), 'x')); break;
        case 1: s.sym(ino, pick(1, 1500)); break;
        case 2:
        case 3: {
            uint32_t n = pick(0, 2) == 0 ? pick(1, 200) : pick(3900, 30000);
            s.msg(kMsgData, ino, std::string(n, 'd'));
            break;
        }
        default: {
            int entries = static_cast<int>(pick(1, 120));
            for (int e = 0; e < entries; e++) {
                std::string name(pick(1, 60), 'n');
                size_t extra = pick(0, 3) == 0 ? pick(0, 1064 - kDeName - name.size() - 1) : 0;
                size_t elen = kDeName + name.size() + 1 + (pick(0, 3) == 0 ? pick(0, 40) : 0);
                s.dirent(ino, 1000 + static_cast<uint64_t>(e), name, extra, elen);
            }
            break;
        }
        }
    }
    s.end();
    return s;
}

// ---------------------------------------------------------------- the writer
class CountTest : public ::testing::Test {
protected:
    std::string T;
    void SetUp() override {
        char tmpl[] = "/tmp/dravocountXXXXXX";
        T = mkdtemp(tmpl);
        setenv("DRAVO_DEBUG_DIR", T.c_str(), 1);
        unsetenv("DRAVO_DEBUG");
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The archive the built writer makes of the stream.
    std::vector<uint8_t> write(const Stream& s) {
        std::ofstream(T + "/stream", std::ios::binary) << s.bytes;
        unlink((T + "/obj_1").c_str());
        unlink((T + "/obj.idx").c_str());
        std::string cmd = "'" ZELT_BIN_DIR "/wqdrvff' file none '" + T + "/obj_1' fs1 root 0 < '" + T + "/stream'";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream in(T + "/obj_1", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// The offsets of the records of an archive.
std::vector<size_t> recordOffsets(const std::vector<uint8_t>& a) {
    std::vector<size_t> at;
    for (size_t o = kHdrSize; o + kRecHdrSize <= a.size(); o += round8(load32(a.data() + o, kRecLength))) at.push_back(o);
    return at;
}

long long reckon(const std::vector<uint8_t>& a, size_t records) {
    std::vector<size_t> at = recordOffsets(a);
    countReset();
    for (size_t i = 0; i < records; i++) countRecord(a.data() + at[i]);
    return countReckoned();
}

TEST_F(CountTest, WholeArchivesReachTheStoredCountAndCutOnesFallShort) {
    std::mt19937 rng(20261228);
    for (int run = 0; run < 60; run++) {
        std::vector<uint8_t> a = write(randomStream(rng));
        ASSERT_GE(a.size(), kHdrSize);
        ASSERT_EQ(load32(a.data(), kHdrFlags) & kFlagsCompleted, kFlagsCompleted);
        long long stored = load32(a.data(), kHdrRecCount);
        size_t n = recordOffsets(a).size();
        ASSERT_GE(reckon(a, n), stored) << "run " << run << ": a whole archive would be refused";
        EXPECT_EQ(checkRecordCount(a.data()), 0);
        for (size_t keep = 0; keep < n; keep++)
            ASSERT_LT(reckon(a, keep), stored) << "run " << run << ": cut after " << keep << " of " << n;
    }
}

// The writer's buffer filling where it matters: data records from every fill position.
TEST_F(CountTest, DataRecordsFromEveryFillPosition) {
    for (uint32_t pad = 1; pad <= 600; pad += 7) {
        for (uint32_t n : {1u, 4000u, 4056u, 4057u, 8153u, 12000u}) {
            Stream s;
            s.start();
            s.msg(kMsgIxattr, 3, std::string(pad, 'x'));
            for (int i = 0; i < 10; i++) s.iattr(4 + static_cast<uint64_t>(i));
            s.msg(kMsgData, 20, std::string(n, 'd'));
            s.iattr(21);
            s.msg(kMsgData, 22, std::string(n * 2 + 3, 'd'));
            s.end();
            std::vector<uint8_t> a = write(s);
            size_t records = recordOffsets(a).size();
            ASSERT_EQ(reckon(a, records), static_cast<long long>(load32(a.data(), kHdrRecCount)))
                << "blob " << pad << " data " << n;
        }
    }
}

}  // namespace
