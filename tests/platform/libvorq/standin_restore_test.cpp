// ctest-label: standin
// Restore targets of the stand-in: restore mode and restores across processes (reloads),
// the snapshot ids, the inode store's open, attribute, entry and link calls, their errno
// results, and a damaged store.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Drives a restore target through its handle: fs1 is declared as an ordinary file system with a
// snapshot, fs2 as the target. Writing follows a fixed order: restore mode on, a restore started
// with the target's own id, inodes opened by number, filled and closed, then a sync. Results are
// read back through content(), which reloads first, so comparisons see only what outlasted the
// reload. The same call fills the state text, which shows the mode and the started and ended
// values.
class RestoreTest : public StandinTest {
protected:
    // The base set-up has to run first because base and sd are used here, and both directories
    // must exist before the configuration names them.
    void SetUp() override {
        StandinTest::SetUp();
        target = base + "/target";
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((sd + "/fs2").c_str(), 0755), 0);
        // extra is still empty at this point, so a test that wants more lines for fs2 has to write
        // the configuration again itself.
        conf("fs fs1\n  mount @FS@\n  snapshot s1 id 4 created 1000\n"
             "fs fs2\n  mount @BASE@/target\n  restore-target\n" + extra);
        h = vorq_get_fssnaphandle_by_name("fs2", nullptr);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when an assertion stopped SetUp early, and then h is still null.
        if (h) vorq_free_fssnaphandle(h);
        StandinTest::TearDown();
    }
    // mode carries the file type together with the permission bits. The version and length are the
    // ones the scan tests expect in a version 3 record.
    vorq_iattr64_t attrs(uint64_t ino, uint32_t mode) {
        vorq_iattr64_t a{};
        a.ia_version = 3;
        a.ia_reclen = 264;
        a.ia_mode = mode;
        a.ia_inode = ino;
        a.ia_gen = 7;
        a.ia_nlink = 1;
        return a;
    }
    // The target's content by number.
    std::map<uint64_t, std::string> content() {
        std::map<uint64_t, std::string> out;
        vorq_standin_reload();
        // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a
        // function that returns a map.
        EXPECT_EQ(vorq_standin_target_read("fs2", collect, &out, state, sizeof state), 0);
        return out;
    }
    // Static, so that it can be passed as a plain callback. ctx must point to the result map; a
    // null ctx works only where no inode gets reported, as in the damaged store test.
    static void collect(void* ctx, const vorq_standin_inode_t* in) {
        // The mode is printed in decimal: a directory with 0755 is 040755, which reads 16384 + 493
        // = 16877.
        std::string t = "mode=" + std::to_string(in->iattr->ia_mode) + " xattrs=" +
                        std::to_string(in->xattr_len) + " link=" + (in->link ? in->link : "-");
        for (int i = 0; i < in->nentries; i++) {
            t += ' ';
            t += in->entries[i].d_name;
            t += ':';
            t += std::to_string(in->entries[i].d_ino);
        }
        (*static_cast<std::map<uint64_t, std::string>*>(ctx))[in->iattr->ia_inode] = t;
    }
    // The order matters: starting a restore before restore mode is on gives null with EPERM. The
    // caller ends the restore.
    vorq_restore_t* begin() {
        vorq_fssnap_id id{};
        EXPECT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, &id), 0);
        EXPECT_EQ(vorq_enable_restore(h, 1), 0);
        return vorq_start_restore(h, 1, nullptr, &id);
    }
    std::string target, extra;
    // Owned by the fixture. A test that wants another handle must free this one first, and
    // TearDown frees whatever is here at the end.
    vorq_fssnap_handle* h = nullptr;
    char state[256] = "";
};

TEST_F(RestoreTest, ModeAndRestoresLastAcrossReloads) {
    EXPECT_EQ(vorq_enable_restore(h, 0), EALREADY);
    EXPECT_EQ(errno, EALREADY);
    vorq_fssnap_id id{};
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, &id), 0);
    // Cleared because the EALREADY from above would otherwise still be there.
    errno = 0;
    EXPECT_EQ(vorq_start_restore(h, 1, nullptr, &id), nullptr) << "restore mode is needed";
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(vorq_enable_restore(h, 1), 0);
    EXPECT_EQ(vorq_enable_restore(h, 1), EALREADY);
    vorq_restore_t* r = vorq_start_restore(h, 1, nullptr, &id);
    ASSERT_NE(r, nullptr);
    // Called only for the state text it leaves in state; the returned map is not needed.
    content();
    EXPECT_NE(std::string(state).find("restore-mode=1 started=1 ended=0"), std::string::npos) << state;
    EXPECT_EQ(vorq_end_restore(r), 0);
    EXPECT_EQ(vorq_end_restore(r), EINVAL) << "a handle that is ended";
    // The address of a local variable was never returned by a start call, so it has to be turned
    // down like an ended handle.
    int foreign = 0;
    EXPECT_EQ(vorq_end_restore(reinterpret_cast<vorq_restore_t*>(&foreign)), EINVAL);
    EXPECT_EQ(vorq_enable_restore(h, 0), 0);
    content();
    // Leaving restore mode keeps the record of the restore: started and ended both stay 1.
    EXPECT_NE(std::string(state).find("restore-mode=0 started=1 ended=1"), std::string::npos) << state;
}

TEST_F(RestoreTest, SnapshotIdsCompareWithinOneFileSystem) {
    vorq_fssnap_id last{}, own{};
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, &own), 0);
    ASSERT_EQ(vorq_get_restore_fssnapid_from_fssnaphandle(h, &last), 0);
    EXPECT_EQ(memcmp(&last, &own, sizeof own), 0) << "without last-restore: the target's own id";
    vorq_fssnap_handle* live = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_TRUE(live);
    vorq_fssnap_id a{}, b{};
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(live, &a), 0);
    b = a;  // a snapshot of fs1: a later id of the same file system
    b.fsid_snapid = 4;
    b.fsid_created_sec = 1000;
    // Starts at 9 so that a comparison that leaves the result unset cannot pass for 0.
    int r = 9;
    EXPECT_EQ(vorq_cmp_fssnapid(&a, &b, &r), 0);
    EXPECT_LT(r, 0);
    EXPECT_EQ(vorq_cmp_fssnapid(&b, &b, &r), 0);
    EXPECT_EQ(r, 0);
    // own belongs to fs2 and a to fs1, and ids of different file systems have no order.
    EXPECT_EQ(vorq_cmp_fssnapid(&a, &own, &r), 190);
    EXPECT_EQ(errno, 190);
    // An id of zeros is refused even against itself, so equal bytes alone do not make two ids
    // comparable.
    vorq_fssnap_id junk{};
    EXPECT_EQ(vorq_cmp_fssnapid(&junk, &junk, &r), 190);
    errno = 0;
    EXPECT_EQ(vorq_get_restore_fssnapid_from_fssnaphandle(live, &a), 197) << "a file system that is not clean";
    EXPECT_EQ(vorq_enable_restore(live, 1), 197);
    vorq_free_fssnaphandle(live);
}

TEST_F(RestoreTest, LastRestoreKeywordNamesAnotherFileSystemsSnapshot) {
    // The handle from SetUp was opened under the configuration without last-restore, so it is
    // replaced after the new one is written.
    vorq_free_fssnaphandle(h);
    extra = "  last-restore fs1:s1\n";
    conf("fs fs1\n  mount @FS@\n  snapshot s1 id 4 created 1000\n"
         "fs fs2\n  mount @BASE@/target\n  restore-target\n" + extra);
    h = vorq_get_fssnaphandle_by_name("fs2", nullptr);
    ASSERT_NE(h, nullptr);
    vorq_fssnap_id last{};
    ASSERT_EQ(vorq_get_restore_fssnapid_from_fssnaphandle(h, &last), 0);
    // Both values come from the snapshot line of fs1, not from fs2 itself.
    EXPECT_EQ(last.fsid_snapid, 4u);
    EXPECT_EQ(last.fsid_created_sec, 1000);
}

TEST_F(RestoreTest, InodesEntriesLinksAndAttributes) {
    vorq_iattr64_t a = attrs(10, S_IFREG | 0644);
    errno = 0;
    EXPECT_EQ(vorq_iopen64(h, 10, 65, &a, nullptr), nullptr) << "outside a restore";
    EXPECT_EQ(errno, EPERM);
    vorq_restore_t* r = begin();
    ASSERT_NE(r, nullptr);
    vorq_ifile_t* f = vorq_iopen64(h, 10, 65, &a, nullptr);
    ASSERT_NE(f, nullptr);
    // Attribute buffer: one record "user.k" = "vv", then its zero padding.
    uint8_t blob[32] = {};
    // A record is the name length, the value length, the name with a NUL, then the value: 8 + 7 +
    // 2 = 17 bytes, padded to 24. That is the xattrs=24 read back below.
    uint32_t nlen = 6, vlen = 2;
    memcpy(blob, &nlen, 4);
    memcpy(blob + 4, &vlen, 4);
    memcpy(blob + 8, "user.k\0vv", 9);
    EXPECT_EQ(vorq_iputattrsx(f, 8, blob, nullptr), 0);
    uint8_t bad[16] = {};
    // The buffer has only 16 bytes, so the length has to be refused before the name is read.
    nlen = 300;
    memcpy(bad, &nlen, 4);
    EXPECT_EQ(vorq_iputattrsx(f, 8, bad, nullptr), EINVAL) << "a name longer than the buffer format allows";
    vorq_direntx64_t d{};
    strcpy(d.d_name, "x");
    EXPECT_EQ(vorq_iwritedir64(f, &d), ENOTDIR);
    EXPECT_EQ(vorq_iclose(f), 0);

    // Passed in zeroed, to show that the open fills the record with the inode's current
    // attributes.
    vorq_iattr64_t fill{};
    vorq_ifile_t* root = vorq_iopen64(h, 3, 1, &fill, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(fill.ia_version, 3);
    EXPECT_EQ(fill.ia_mode & S_IFMT, static_cast<uint32_t>(S_IFDIR));
    d.d_ino = 10;
    d.d_type = 8;
    EXPECT_EQ(vorq_iwritedir64(root, &d), 0);
    d.d_ino = 11;
    EXPECT_EQ(vorq_iwritedir64(root, &d), 0) << "an entry of the same name is replaced";
    strcpy(d.d_name, "..");
    EXPECT_EQ(vorq_iwritedir64(root, &d), 0) << "dots are accepted and ignored";
    vorq_dirent_t d32{};
    d32.d_ino = 12;
    // Written after x but listed before it below: the entries come back in name order, and both
    // entry formats end up in one directory.
    strcpy(d32.d_name, "short");
    EXPECT_EQ(vorq_iwritedir(root, &d32), 0);
    vorq_iclose(root);

    vorq_iattr_t a32{};
    a32.ia_version = 1;
    a32.ia_mode = S_IFLNK | 0777;
    a32.ia_inode = 12;
    a32.ia_nlink = 1;
    vorq_ifile_t* l = vorq_iopen(h, 12, 65, &a32, "../target");
    ASSERT_NE(l, nullptr);
    vorq_iclose(l);
    errno = 0;
    // Inode 99 was never written, and opening it with 1 does not create it, whereas the opens with
    // 65 above did.
    EXPECT_EQ(vorq_iopen64(h, 99, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vorq_iopen64(h, 99, 7, &a, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Needed before content(), which reloads and then sees only what has reached the store.
    ASSERT_EQ(vorq_sync_fs(h), 0);

    auto c = content();
    EXPECT_EQ(c[3], "mode=16877 xattrs=0 link=- short:12 x:11");
    EXPECT_EQ(c[10], "mode=33188 xattrs=24 link=-");
    EXPECT_EQ(c[12], "mode=41471 xattrs=0 link=../target");
    // The reload in content() happened while this restore was open, and its handle must still be
    // accepted.
    EXPECT_EQ(vorq_end_restore(r), 0);
}

TEST_F(RestoreTest, DamagedStoreIsRefused) {
    vorq_restore_t* r = begin();
    ASSERT_NE(r, nullptr);
    // The first line is well formed and the second is not, so the damage shows only part-way
    // through. The reload makes the next call read the file again.
    writeFile(sd + "/fs2/restore.store", "state 1 1 0 -\ninode zz\n");
    vorq_standin_reload();
    vorq_fssnap_id id{};
    EXPECT_EQ(vorq_get_restore_fssnapid_from_fssnaphandle(h, &id), EIO);
    errno = 0;
    EXPECT_EQ(vorq_standin_target_read("fs2", collect, nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EIO);
}

}  // namespace
