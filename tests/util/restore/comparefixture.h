// Test fixture of the restore's comparison over the stand-in: a file system
// of 4K blocks over a temporary tree, its snapshot s1, the handles and scans
// of a run (old tree s1, new tree the live one), the changed-inode table,
// the fifteen lists in a workspace, and readers of the lists' records.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/libvorq/standin_fixture.h"
#include <map>
#include <set>

#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorerules.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorescans.h"

constexpr int64_t kFrame = 8192;   // the run's frame: two blocks of 4K

class CompareTrees : public StandinTest {
public:
    // Changes of the live tree, by paths below its root.
    void put(const std::string& rel, const std::string& text) { writeFile(path(rel), text); }
    void dir(const std::string& rel) { mkdirs(rel); }
    void mv(const std::string& from, const std::string& to) {
        ASSERT_EQ(rename(path(from).c_str(), path(to).c_str()), 0) << from;
    }
    void rm(const std::string& rel) { ASSERT_EQ(unlink(path(rel).c_str()), 0) << rel; }
    void rmTree(const std::string& rel) {
        ASSERT_EQ(system(("rm -rf '" + path(rel) + "'").c_str()), 0);
    }
    void symlink(const std::string& target, const std::string& rel) {
        ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << rel;
    }
    void hardlink(const std::string& from, const std::string& to) {
        ASSERT_EQ(link(path(from).c_str(), path(to).c_str()), 0) << to;
    }

    // Clone attributes as the file system keeps them (16 big-endian bytes):
    // the parent's number, parent or child, the depth.
    void clone(const std::string& rel, uint64_t parent, bool isParent, int depth) {
        unsigned char v[16] = {};
        for (int i = 0; i < 8; i++) v[i] = static_cast<unsigned char>(parent >> (56 - 8 * i));
        v[12] = isParent ? 0x80 : 0;
        v[14] = static_cast<unsigned char>(depth >> 8);
        v[15] = static_cast<unsigned char>(depth);
        ASSERT_EQ(lsetxattr(path(rel).c_str(), "user.vorq.CLONE", v, sizeof v, 0), 0) << rel;
    }
    // The object keeps its number under another generation (a reused number).
    void regenerate(const std::string& rel, uint64_t gen) {
        std::string kv = "gen=" + std::to_string(gen);
        const char* kvs[] = {kv.c_str()};
        ASSERT_EQ(vorq_standin_set(path(rel).c_str(), 1, kvs), 0) << vorq_standin_error();
    }
    uint64_t inoOf(const std::string& rel) { return realIno(path(rel)); }
    bool userXattrs() {
        std::string p = path(".xattr-probe");
        writeFile(p, "");
        bool ok = lsetxattr(p.c_str(), "user.probe", "1", 1, 0) == 0;
        unlink(p.c_str());
        return ok;
    }

protected:
    std::string ws;

    void SetUp() override {
        StandinTest::SetUp();
        resetRestoreCtx();
        ASSERT_EQ(initRestoreLocks(), 0);
        ASSERT_EQ(allocDiffTable(), 0);
        ws = base + "/ws";
        ASSERT_EQ(mkdir(ws.c_str(), 0755), 0);
        ASSERT_EQ(openOpLists(ws.c_str()), 0);
        frameSize = kFrame;
        conf4k();
    }
    void TearDown() override {
        int rc = 0;
        closeOpList(pendingList, rc);
        closeOtherOpLists(rc);
        for (vorq_iscan_t* s : {iscanFromP, iscanToP, iscanP})
            if (s) vorq_close_inodescan(s);
        iscanFromP = iscanToP = iscanP = nullptr;
        if (rctx.oldFsP) vorq_free_fssnaphandle(rctx.oldFsP);
        if (rctx.newFsP) vorq_free_fssnaphandle(rctx.newFsP);
        rctx.oldFsP = rctx.newFsP = nullptr;
        freeDiffTable();
        StandinTest::TearDown();
    }
    // Empty lists again for the next case.
    void TearDownLists() {
        int rc = 0;
        closeOpList(pendingList, rc);
        closeOtherOpLists(rc);
        ASSERT_EQ(openOpLists(ws.c_str()), 0);
    }
    void conf4k(const std::string& extra = "") {
        conf("fs fs1\n  mount @FS@\n  pool system id 0 block-size 4K size 10G used 1G\n" + extra);
    }
    // The live tree so far becomes snapshot s1; later changes get other
    // change times.
    void snap() {
        ASSERT_EQ(system(("mkdir -p '" + sd + "/fs1/snapshots'").c_str()), 0);
        char err[512] = "";
        ASSERT_EQ(vorq_standin_snapshot_copy("fs1", "s1", nullptr, err, sizeof err), 0) << err;
        conf4k("  snapshot s1 id 7\n");
        sleep(1);
    }
    // The handles and scans of a run over the trees as they are now.
    void openRun() {
        rctx.newFsP = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        rctx.oldFsP = vorq_get_fssnaphandle_by_name("fs1", "s1");
        ASSERT_NE(rctx.newFsP, nullptr);
        ASSERT_NE(rctx.oldFsP, nullptr);
        vorq_fssnap_id oldId{};
        ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(rctx.oldFsP, &oldId), 0);
        iscanFromP = vorq_open_inodescan64(rctx.oldFsP, nullptr, nullptr);
        iscanToP = vorq_open_inodescan64(rctx.newFsP, nullptr, nullptr);
        iscanP = vorq_open_inodescan64(rctx.newFsP, &oldId, nullptr);
        ASSERT_NE(iscanFromP, nullptr);
        ASSERT_NE(iscanToP, nullptr);
        ASSERT_NE(iscanP, nullptr);
    }
    static void writeAt(const std::string& p, int64_t off, const std::string& data) {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), off), static_cast<ssize_t>(data.size()));
        close(fd);
    }
    static void sizeTo(const std::string& p, int64_t size) {
        ASSERT_EQ(truncate(p.c_str(), size), 0) << p;
    }
    bool sparse() {
        std::string p = fs + "/.sparse-probe";
        writeAt(p, 64 * 1024, "x");
        int fd = open(p.c_str(), O_RDONLY);
        bool ok = fd >= 0 && lseek(fd, 0, SEEK_DATA) > 0;
        if (fd >= 0) close(fd);
        unlink(p.c_str());
        return ok;
    }
    // The records of one list, each as its SHOW text's numbers and target.
    std::vector<std::string> shows(int list) {
        fflush(opListStream(list));
        std::ifstream in(ws + "/" + opListName(list));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            OpRecord r;
            EXPECT_EQ(analyzeRecord(line.c_str(), &r), 0) << line;
            std::ostringstream s;
            s << r.opCode << "," << r.ioOffset << "," << r.ioLen << "," << r.hole << ","
              << r.cloneFile << "," << r.oldDepth << "," << r.newDepth;
            if (r.target.size() > 5) s << "," << r.target.substr(5);
            out.push_back(s.str());
        }
        return out;
    }
    std::vector<std::string> paths(int list) {
        fflush(opListStream(list));
        std::ifstream in(ws + "/" + opListName(list));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            OpRecord r;
            EXPECT_EQ(analyzeRecord(line.c_str(), &r), 0);
            out.push_back(std::to_string(r.opCode) + " " + r.path);
        }
        return out;
    }
    uint64_t item(const std::string& rel, uint8_t type, uint8_t oldKind = 0, uint8_t newKind = 0) {
        uint64_t ino = realIno(path(rel));
        EXPECT_EQ(addItem(ino, 0, true, type, 1, 1), 0);
        diffItem* it = getItem(ino);
        it->oldCloneKind = oldKind;
        it->newCloneKind = newKind;
        return ino;
    }
    static std::string data(int64_t n, char c) { return std::string(static_cast<size_t>(n), c); }

    // The changed-inode table as the two inode scans leave it: the new
    // tree's changes against the snapshot (alive: new, else deleted), then
    // the old tree's inodes of those items (another generation: reused,
    // else changed), each with its old link count.
    void fillTable() {
        vorq_fssnap_id oldId{};
        ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(rctx.oldFsP, &oldId), 0);
        vorq_ino64_t maxIno = 0;
        vorq_iscan_t* inc = vorq_open_inodescan64(rctx.newFsP, &oldId, &maxIno);
        ASSERT_NE(inc, nullptr);
        uint64_t root = rootIno();
        const vorq_iattr64_t* ia = nullptr;
        while (vorq_next_inode64(inc, maxIno, &ia) == 0 && ia) {
            if (ia->ia_inode == root) continue;
            bool alive = ia->ia_nlink != 0 && !(ia->ia_flags & VORQ_IA_DELETED);
            ASSERT_EQ(addItem(ia->ia_inode, ia->ia_gen, false, alive ? NEW_ITEM : DEL_ITEM, 0,
                              static_cast<int64_t>(ia->ia_nlink)),
                      0);
        }
        vorq_close_inodescan(inc);
        vorq_ino64_t maxOld = 0;
        vorq_iscan_t* full = vorq_open_inodescan64(rctx.oldFsP, nullptr, &maxOld);
        ASSERT_NE(full, nullptr);
        while (vorq_next_inode64(full, maxOld, &ia) == 0 && ia) {
            diffItem* it = getItem(ia->ia_inode);
            if (!it) continue;
            uint8_t type = it->type == DEL_ITEM ? DEL_ITEM
                           : it->gen != ia->ia_gen ? NEW_DEL_ITEM
                                                   : DIFF_ITEM;
            ASSERT_EQ(updateItem(ia->ia_inode, type, static_cast<int64_t>(ia->ia_nlink), 0), 0);
        }
        vorq_close_inodescan(full);
    }
    uint64_t rootIno() {
        uint64_t ino = 0, gen = 0;
        EXPECT_EQ(vorqpath_fileidat(AT_FDCWD, fs.c_str(), 0, &ino, &gen), 0);
        return ino;
    }
    // Phase 2 over the tree from the fileset root with threads workers.
    int compare(int threads) {
        snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", fs.c_str());
        installComparisonRules();
        EXPECT_EQ(enqueueDirItem(fs.c_str(), "", 0, rootIno(), COM_DIR, 0, 0), 0);
        return runDirWalk(threads);
    }
    // Every list that holds records, each record as "OP path[ > target]"
    // (paths below the tree shown from its root) with the numbers that
    // matter for data and attribute records.
    std::map<std::string, std::multiset<std::string>> records() {
        std::map<std::string, std::multiset<std::string>> out;
        for (int i = 0; i < kOpListCount; i++) {
            fflush(opListStream(i));
            std::ifstream in(ws + "/" + opListName(i));
            for (std::string line; std::getline(in, line);) {
                OpRecord r;
                EXPECT_EQ(analyzeRecord(line.c_str(), &r), 0) << line;
                std::string s = r.opCode == 9 ? "PENDING" : opCode2String(r.opCode);
                s += ' ';
                s += shown(r.path);
                if (r.target.size() > 5) {
                    s += " > ";
                    s += shown(r.target.substr(5));
                }
                if (r.opCode == 2 || r.opCode == 11 || r.opCode == 13) {
                    s += ' ';
                    s += std::to_string(r.ioOffset);
                    s += ',';
                    s += std::to_string(r.ioLen);
                    if (r.hole) s += 'h';
                }
                out[opListName(i)].insert(s);
            }
        }
        return out;
    }
    std::string shown(const std::string& p) const {
        return p.compare(0, fs.size(), fs) == 0 ? p.substr(fs.size()) : p;
    }
};
