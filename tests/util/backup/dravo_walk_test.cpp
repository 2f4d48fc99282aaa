// ctest-label: unit backup
// The image restorer's archive walk and restore control through the stand-in's restore
// target: archives built here record by record are fed in pieces of chosen sizes; the
// stand-in's call log and the target's content must not depend on the piece size, and
// damaged records fail with their codes without reading outside the record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"

using namespace dravo;

namespace {

// ---------------------------------------------------------------- archive builder
struct Archive {
    std::vector<uint8_t> b;
    Archive() {
        b.assign(kHdrSize, 0);
        memcpy(b.data(), kHdrMagic, 8);
        store32(b.data(), kHdrVersion, 3);
        store32(b.data(), kHdrFlags, 0x11c);
        store64(b.data(), kHdrTime, 1600000000);
    }
    // A record with the payload; length defaults to 40 + payload (data records keep it).
    size_t rec(uint32_t type, uint64_t ino, const std::vector<uint8_t>& payload, uint32_t dircnt = 0,
               bool checksum = true) {
        size_t at = b.size();
        uint32_t len = static_cast<uint32_t>(kRecHdrSize + payload.size());
        b.resize(at + round8(len), 0);
        uint8_t* r = b.data() + at;
        memcpy(r, kRecMagic, 8);
        store32(r, kRecType, type);
        store32(r, kRecLength, len);
        store32(r, kRecDirCnt, dircnt);
        store64(r, kRecIno, ino);
        if (!payload.empty()) memcpy(r + kRecHdrSize, payload.data(), payload.size());
        if (checksum && type != kRecData) store32(r, kRecChecksum, CalcChecksum(r, static_cast<int>(len), 16));
        return at;
    }
    void reseal(size_t at) {
        uint8_t* r = b.data() + at;
        store32(r, kRecChecksum, CalcChecksum(r, static_cast<int>(load32(r, kRecLength)), 16));
    }
    static std::vector<uint8_t> block(uint64_t ino, uint32_t mode, uint64_t nlink, uint32_t version = 3,
                                      uint32_t checksum = 66, uint32_t xperm = 0) {
        vorq_iattr64_t ia{};
        ia.ia_version = static_cast<int32_t>(version);
        ia.ia_reclen = 264;
        ia.ia_checksum = static_cast<int32_t>(checksum);
        ia.ia_mode = mode;
        ia.ia_inode = ino;
        ia.ia_gen = ino * 11;
        ia.ia_nlink = nlink;
        ia.ia_size = static_cast<int64_t>(ino * 100);
        ia.ia_mtime.tv_sec = 1500000000 + static_cast<int64_t>(ino);
        ia.ia_xperm = xperm;
        std::vector<uint8_t> blk(kBEiattrSize);
        iattr64ToBE(reinterpret_cast<const uint8_t*>(&ia), blk.data());
        return blk;
    }
    size_t iattr(uint64_t ino, uint32_t mode = 0100644, uint64_t nlink = 1, uint32_t version = 3, uint32_t ck = 66,
                 uint32_t xperm = 0) {
        return rec(kRecIattr, ino, block(ino, mode, nlink, version, ck, xperm));
    }
    size_t sym(uint64_t ino, const std::string& target) {
        auto p = block(ino, 0120777, 1);
        p.insert(p.end(), target.begin(), target.end());
        return rec(kRecSym, ino, p);
    }
    struct Ent {
        std::string name;
        uint64_t ino;
        uint16_t type;
        uint32_t version = 2;
    };
    size_t dir(uint64_t ino, const std::vector<Ent>& ents) {
        std::vector<uint8_t> p;
        for (const auto& e : ents) {
            uint16_t elen = static_cast<uint16_t>(kDeName + e.name.size() + 1);
            std::vector<uint8_t> one(entryStep(elen), 0);
            direntx64ToBE(e.version, elen, e.type, e.ino, e.ino * 11, 0, e.name.data(), e.name.size(), one.data());
            p.insert(p.end(), one.begin(), one.end());
        }
        return rec(kRecDir, ino, p, static_cast<uint32_t>(ents.size()));
    }
    static std::vector<uint8_t> xblob(const std::vector<std::pair<std::string, std::string>>& attrs) {
        std::vector<uint8_t> p;
        for (const auto& [n, v] : attrs) {
            size_t at = p.size();
            size_t len = (8 + n.size() + 1 + v.size() + 7) & ~size_t{7};
            p.resize(at + len, 0);
            storeHost(p.data(), at, 4, n.size());
            storeHost(p.data(), at + 4, 4, v.size());
            memcpy(p.data() + at + 8, n.data(), n.size());
            memcpy(p.data() + at + 8 + n.size() + 1, v.data(), v.size());
        }
        return p;
    }
    size_t xattr(uint64_t ino, const std::vector<std::pair<std::string, std::string>>& attrs) {
        return rec(kRecXattr, ino, xblob(attrs));
    }
    size_t data(uint64_t ino, size_t n) { return rec(kRecData, ino, std::vector<uint8_t>(n, 0x5a)); }
};

// ---------------------------------------------------------------- the stand-in
struct Feed {
    const std::vector<uint8_t>* a = nullptr;
    size_t at = 0, piece = 8192;
    int live = 0;   // buffers handed out and not yet released
} feed;

int pullPiece(uint8_t** buf) {
    size_t left = feed.a->size() - feed.at;
    if (left == 0) return 0;
    size_t n = left < feed.piece ? left : feed.piece;
    // An exact-size buffer: a read past the piece is caught by the sanitizers.
    *buf = static_cast<uint8_t*>(malloc(n));
    memcpy(*buf, feed.a->data() + feed.at, n);
    feed.at += n;
    feed.live++;
    return static_cast<int>(n);
}
void releasePiece(uint8_t* buf) {
    free(buf);
    feed.live--;
}

class WalkTest : public ::testing::Test {
protected:
    std::string T;
    void SetUp() override {
        char tmpl[] = "/tmp/dravowalkXXXXXX";
        T = mkdtemp(tmpl);
        mkdir((T + "/sd").c_str(), 0755);
        mkdir((T + "/sd/fs2").c_str(), 0755);
        mkdir((T + "/fs2").c_str(), 0755);
        mkdir((T + "/fs1").c_str(), 0755);
        writeConf("");
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        unsetenv("DRAVO_DEBUG");
        Debug = TestDebug = 0;
        Verbose = 0;
        restored_inode_cnt = 0;
        stubModulePaths[0] = "/nonexistent/stub1.so";
        stubModulePaths[1] = "/nonexistent/stub2.so";
        vorq_standin_reload();
    }
    void TearDown() override {
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void writeConf(const std::string& extra) {
        std::ofstream c(T + "/sd/vorq.conf");
        c << "log " << T << "/calls.log\n"
          << "fs fs1\n  mount " << T << "/fs1\n"
          << "fs fs2\n  mount " << T << "/fs2\n  restore-target\n" << extra;
        c.close();
        vorq_standin_reload();
    }
    void resetTarget() {
        unlink((T + "/sd/fs2/restore.store").c_str());
        truncate((T + "/calls.log").c_str(), 0);
        vorq_standin_reload();
    }
    int restore(const Archive& a, size_t piece) {
        feed.a = &a.b;
        feed.at = kHdrSize;
        feed.piece = piece;
        feed.live = 0;
        int rc = dravoRestoreImage(pullPiece, releasePiece, "fs2", a.b.data());
        EXPECT_EQ(feed.live, 0) << "pieces not released";
        return rc;
    }
    // The call log without process ids.
    std::string calls() {
        std::ifstream in(T + "/calls.log");
        std::stringstream s;
        s << in.rdbuf();
        std::string t = s.str();
        for (size_t p; (p = t.find(" pid=")) != std::string::npos;) {
            size_t e = p + 5;
            while (e < t.size() && isdigit(static_cast<unsigned char>(t[e]))) e++;
            t.erase(p, e - p);
        }
        return t;
    }
    std::string dump() {
        std::string cmd = std::string("VORQ_STANDIN_DIR='") + T + "/sd' '" ZELT_BIN_DIR "/vorq-standin' dump fs2 --state";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    struct Seen {
        std::map<uint64_t, vorq_iattr64_t> attrs;
        std::map<uint64_t, std::string> xattrs;
    };
    static void collect(void* ctx, const vorq_standin_inode_t* in) {
        auto* s = static_cast<Seen*>(ctx);
        s->attrs[in->iattr->ia_inode] = *in->iattr;
        s->xattrs[in->iattr->ia_inode] = in->xattrs ? std::string(in->xattrs, in->xattr_len) : "";
    }
    Seen content() {
        Seen s;
        vorq_standin_reload();
        EXPECT_EQ(vorq_standin_target_read("fs2", collect, &s, nullptr, 0), 0);
        return s;
    }
};

// A small tree: directories, files, a hard link, a link, an xattr record of an inode that
// is not open, a 41-byte data record, a directory record of 10000 bytes, and a last
// record of 48 bytes.
Archive sampleArchive() {
    Archive a;
    a.iattr(3, 040755, 3);
    a.dir(3, {{"f", 10, 8}, {"d", 11, 4}, {"l", 12, 10}, {"h", 10, 8}});
    a.iattr(10, 0100644, 2);
    a.data(10, 1);
    a.iattr(11, 040755, 2);
    std::vector<Archive::Ent> many;
    for (int i = 0; i < 200; i++) many.push_back({"entry_" + std::to_string(i) + std::string(20, 'x'), 100u + i, 8});
    a.dir(11, many);
    a.sym(12, "../f");
    for (int i = 0; i < 200; i++) a.iattr(100 + i);
    a.xattr(10, {{"user.k", "abcdefgh"}});   // opens 10 again with flags 1
    a.dir(10 + 1, {{"late", 300, 0}});          // another inode: reopened
    a.iattr(300, 010644);
    a.xattr(300, {{"u", "v"}});                // the last record: 48 bytes
    return a;
}

TEST_F(WalkTest, CallLogAndContentDoNotDependOnThePieceSize) {
    Archive a = sampleArchive();
    ASSERT_EQ(a.b.size() % 8, 0u);
    ASSERT_EQ(restore(a, 8192), 0);
    std::string goldCalls = calls(), goldDump = dump();
    // The golden files: DRAVO_GOLDEN_UPDATE=1 writes them anew.
    const std::string golden = std::string(ZELT_SOURCE_DIR) + "/tests/util/backup/golden/walk";
    if (getenv("DRAVO_GOLDEN_UPDATE")) {
        std::ofstream(golden + ".calls") << goldCalls;
        std::ofstream(golden + ".dump") << goldDump;
    }
    auto slurp = [](const std::string& f) {
        std::ifstream in(f);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(goldCalls, slurp(golden + ".calls"));
    EXPECT_EQ(goldDump, slurp(golden + ".dump"));
    EXPECT_NE(goldDump.find("/d/late ino=300"), std::string::npos) << goldDump;
    EXPECT_NE(goldDump.find("/d/entry_199"), std::string::npos);
    EXPECT_NE(goldDump.find("xattrs=u=76"), std::string::npos) << "the last 48-byte record is applied";
    EXPECT_NE(goldDump.find("/l ino=12"), std::string::npos);
    EXPECT_EQ(restored_inode_cnt, 204);
    for (size_t piece : {1, 7, 20, 40, 47, 48, 4096}) {
        resetTarget();
        restored_inode_cnt = 0;
        ASSERT_EQ(restore(a, piece), 0) << "piece " << piece;
        EXPECT_EQ(calls(), goldCalls) << "piece " << piece;
        EXPECT_EQ(dump(), goldDump) << "piece " << piece;
    }
}

TEST_F(WalkTest, XattrOfAnInodeNotOpenOpensItOnceForLaterRecords) {
    Archive a;
    a.iattr(3, 040755, 2);
    a.iattr(20, 040755, 2);
    a.iattr(21);
    a.xattr(20, {{"user.x", "1"}});
    a.dir(20, {{"y", 21, 8}});
    ASSERT_EQ(restore(a, 8192), 0);
    std::string log = calls();
    size_t open1 = log.find("vorq_iopen64 ino=20 flags=1");
    ASSERT_NE(open1, std::string::npos) << log;
    EXPECT_EQ(log.find("vorq_iopen64 ino=20 flags=1", open1 + 1), std::string::npos) << log;
    size_t put = log.find("vorq_iputattrsx", open1);
    size_t dir = log.find("vorq_iwritedir64", open1);
    EXPECT_LT(put, dir);
    EXPECT_EQ(log.find("vorq_iopen64", put), std::string::npos) << "the directory record reuses the handle";
}

TEST_F(WalkTest, ChecksumsOfAttributes) {
    Archive a;
    a.iattr(3, 040755, 2);
    a.iattr(30, 0100644, 1, 3, 66);
    a.iattr(31, 0100644, 1, 3, 12345);
    ASSERT_EQ(restore(a, 8192), 0);
    Seen s = content();
    EXPECT_EQ(s.attrs[30].ia_checksum, 66) << "66 is passed on unchanged";
    vorq_iattr64_t want = s.attrs[31];
    want.ia_checksum = 0;
    EXPECT_EQ(static_cast<uint32_t>(s.attrs[31].ia_checksum), CalcChecksum(&want, sizeof want, 8))
        << "a wrong checksum is replaced by the computed one";
}

TEST_F(WalkTest, TestSelectorStopsAfterTwentyOneRecords) {
    Archive a;
    a.iattr(3, 040755, 2);
    for (int i = 0; i < 40; i++) a.iattr(40 + i);
    TestDebug = 0x2000;
    EXPECT_EQ(restore(a, 8192), 22);
    EXPECT_EQ(records_processed, 21);
}

TEST_F(WalkTest, VersionOneRecordsUseTheShortCalls) {
    Archive a;
    a.iattr(3, 040755, 2, 1);
    a.dir(3, {{"f", 50, 8, 1}});
    a.iattr(50, 0100644, 1, 1);
    ASSERT_EQ(restore(a, 8192), 0);
    std::string log = calls();
    EXPECT_NE(log.find("vorq_iopen ino=3 flags=65"), std::string::npos) << log;
    EXPECT_NE(log.find("vorq_iwritedir name=f"), std::string::npos) << log;
    EXPECT_NE(dump().find("/f ino=50"), std::string::npos);
}

// Damaged archives: each fails with its code, the restore it started is ended.
TEST_F(WalkTest, DamagedRecordsFailWithTheirCodes) {
    struct Case {
        const char* why;
        int want;
        void (*damage)(Archive&);
    } cases[] = {
        {"bad record eyecatcher", 5, [](Archive& a) { a.b[kHdrSize + 296 + 3] = 'x'; }},
        {"checksum mismatch", 22, [](Archive& a) { a.b[kHdrSize + 296 + 100] ^= 1; }},
        {"DM attributes", 22, [](Archive& a) { a.rec(kRecDmattr, 3, {1, 2, 3}); }},
        {"type 0", 22, [](Archive& a) { a.rec(0, 3, {}); }},
        {"type 9", 22, [](Archive& a) { a.rec(9, 3, {}); }},
        {"attribute version 2", 22, [](Archive& a) { a.iattr(60, 0100644, 1, 2); }},
        {"second attributes of the open inode with nlink 1", 22, [](Archive& a) { a.iattr(4, 0100644, 1); }},
        {"entry version 3", -1, [](Archive& a) { a.dir(3, {{"z", 61, 8, 3}}); }},
        {"a second entry of another version", 22, [](Archive& a) { a.dir(3, {{"z", 61, 8, 2}, {"w", 62, 8, 1}}); }},
        {"entry type 1", 22, [](Archive& a) { a.dir(3, {{"z", 61, 1}}); }},
        {"length below 40", 22, [](Archive& a) {
             size_t at = a.rec(kRecXattr, 3, {});
             store32(a.b.data() + at, kRecLength, 8);
         }},
        {"attribute record shorter than 296", 22, [](Archive& a) { a.rec(kRecIattr, 63, std::vector<uint8_t>(16)); }},
        {"length above the bound", 22, [](Archive& a) {
             size_t at = a.rec(kRecXattr, 3, {});
             store32(a.b.data() + at, kRecLength, 0xfffffff8u);
         }},
        {"entries past the record", 22, [](Archive& a) {
             size_t at = a.dir(3, {{"z", 61, 8}});
             store32(a.b.data() + at, kRecDirCnt, 5);
             a.reseal(at);
         }},
        {"a name without its end", 22, [](Archive& a) {
             size_t at = a.dir(3, {{"abcdef", 61, 8}});
             uint8_t* e = a.b.data() + at + kRecHdrSize;
             store16(e, kDeLength, 13);  // step 32: no room for the name's NUL
             a.reseal(at);
         }},
        {"ia_inode other than the record's inode", 22, [](Archive& a) {
             a.rec(kRecIattr, 64, Archive::block(65, 0100644, 1));
         }},
        {"an attribute buffer running past its record", 22, [](Archive& a) {
             std::vector<uint8_t> p(16, 0);
             storeHost(p.data(), 0, 4, 200);
             storeHost(p.data(), 4, 4, 1);
             a.rec(kRecXattr, 4, p);
         }},
        {"truncated in a record", 5, [](Archive& a) { a.iattr(66); a.b.resize(a.b.size() - 8); }},
        {"truncated in a header", 5, [](Archive& a) { a.iattr(66); a.b.resize(a.b.size() - 290); }},
    };
    for (const auto& c : cases) {
        resetTarget();
        Archive a;
        a.iattr(3, 040755, 2);
        a.iattr(4);
        c.damage(a);
        for (size_t piece : {8192, 7}) {
            resetTarget();
            EXPECT_EQ(restore(a, piece), c.want) << c.why << " piece " << piece;
            std::string d = dump();
            EXPECT_NE(d.find("started=1 ended=1"), std::string::npos) << c.why << "\n" << d;
            EXPECT_NE(d.find("restore-mode=1"), std::string::npos) << c.why;
        }
    }
}

TEST_F(WalkTest, RestoreControlFullIncrementalAndConclusion) {
    Archive a;
    a.iattr(3, 040755, 2);
    // The archive's id is fs1's live id: without last-restore it does not compare.
    vorq_fssnap_handle* h1 = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h1, nullptr);
    vorq_fssnap_id id1{};
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(h1, &id1), 0);
    vorq_free_fssnaphandle(h1);
    memcpy(a.b.data() + kHdrFsSnapId, &id1, sizeof id1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(restore(a, 8192), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[W] Restore image snapid not valid for this file system, assuming current snapid."),
              std::string::npos);
    EXPECT_NE(dump().find("restore-mode=1 started=1 ended=0"), std::string::npos);
    std::string log = calls();
    for (const char* step : {"vorq_enable_restore on=1", "vorq_start_restore", "vorq_sync_fs"})
        EXPECT_NE(log.find(step), std::string::npos) << step;
    EXPECT_EQ(log.find("vorq_end_restore"), std::string::npos);

    // With last-restore naming fs1 the ids compare: both restores are incremental, and
    // the second is based on the id the first recorded.
    writeConf("  last-restore fs1:\n");
    resetTarget();
    for (int run = 1; run <= 2; run++) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(restore(a, 8192), 0);
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("snapid not valid"), std::string::npos) << err;
    }
    EXPECT_NE(dump().find("restore-mode=1 started=2 ended=0"), std::string::npos);

    truncate((T + "/calls.log").c_str(), 0);
    ASSERT_EQ(dravoCleanUpRestore("fs2"), 0);
    log = calls();
    size_t at = 0;
    for (const char* step : {"vorq_enable_restore on=1", "vorq_start_restore", "vorq_sync_fs", "vorq_end_restore",
                             "vorq_enable_restore on=0"}) {
        size_t p = log.find(step, at);
        EXPECT_NE(p, std::string::npos) << step << "\n" << log;
        at = p == std::string::npos ? at : p;
    }
    EXPECT_NE(dump().find("restore-mode=0 started=3 ended=1"), std::string::npos);
}

TEST_F(WalkTest, NotCleanTargetIsRefused) {
    Archive a;
    a.iattr(3, 040755, 2);
    feed.a = &a.b;
    feed.at = kHdrSize;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dravoRestoreImage(pullPiece, releasePiece, "fs1", a.b.data()), 197);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[E] File system fs1 is not clean so cannot restore an image to it"), std::string::npos);
    EXPECT_NE(err.find("[E] Image restore is only permitted to run on file systems that have never been mounted for write"),
              std::string::npos);
    EXPECT_EQ(dravoRestoreImage(pullPiece, releasePiece, "nofs", a.b.data()), ENOENT);
}

}  // namespace
