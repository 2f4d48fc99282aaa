// ctest-label: standin
// Snapshot copies: what a copy keeps (modes, owners, times, hard and symbolic links,
// special files, attributes, ACLs, holes), the manifest giving the live numbers and
// generations, scans, entries and vorq_stat of a copy, fileset snapshots, snapshot-data
// scans with holes, change requests on copied objects, and nothing left by a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/libvorq/include/vorq_standin.h"
#include "tests/platform/libvorq/kernel_acl.h"
#include "tests/platform/libvorq/scan_listing.h"
#include "tests/platform/libvorq/standin_fixture.h"
#include "tests/tools/vorqprobe/fcntlreq.h"

namespace {

using scantest::Inode;

// Copies a live tree as snapshot s1, then compares the copy with the original: contents and
// metadata through system calls, numbers, generations and state through the library. A test fills
// the tree, calls snap(), changes the live tree where old contents matter, and reads the copy.
// snap() makes the copy before it declares the snapshot, and the line it is given sets the id,
// fileset, holes or age. The copied files have inode numbers of their own, so the live numbers are
// expected from handles and vorq_stat, not from lstat.
class SnapCopyTest : public StandinTest {
protected:
    std::string store() const { return sd + "/fs1/snapshots"; }
    // Without an argument this is the top of the copy; with "d/f" it is the file d/f inside it.
    std::string copy(const std::string& rel = "") const { return store() + "/s1" + (rel.empty() ? "" : "/" + rel); }

    // Copies the tree as s1 and declares it with `line` (the rest of its snapshot line).
    void snap(const std::string& extra, const std::string& line = "id 7", const char* fileset = nullptr) {
        // Written first because the copy call looks up the file system and, if given, the fileset
        // in it.
        basicConf(extra);
        ASSERT_EQ(system(("mkdir -p '" + store() + "'").c_str()), 0);
        char err[512] = "";
        ASSERT_EQ(vorq_standin_snapshot_copy("fs1", "s1", fileset, err, sizeof err), 0) << err;
        // Replaces the configuration with the same lines plus the snapshot, now that its copy
        // exists.
        basicConf(extra + "  snapshot s1 " + line + "\n");
    }

    // Uses lstat so that a symbolic link is described itself and not its target.
    static struct stat lst(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st;
    }

    // Returns the value with its full length, so NUL bytes inside it survive. Any failure to read
    // gives "<absent>", a value longer than the buffer included.
    static std::string attr(const std::string& p, const char* name) {
        char buf[512];
        ssize_t n = lgetxattr(p.c_str(), name, buf, sizeof buf);
        return n < 0 ? "<absent>" : std::string(buf, static_cast<size_t>(n));
    }

    std::map<uint64_t, Inode> byIno(const std::vector<Inode>& v) {
        std::map<uint64_t, Inode> m;
        for (const Inode& r : v) m[r.ino] = r;
        return m;
    }
};

TEST_F(SnapCopyTest, CopyKeepsWhatASnapshotKeeps) {
    // Creating a device node and giving a file to another owner need root; other runs leave these
    // parts out.
    bool root = geteuid() == 0;
    mkdirs("d/sub");
    writeFile(path("d/f"), "content");
    ASSERT_EQ(link(path("d/f").c_str(), path("d/sub/hard").c_str()), 0);
    ASSERT_EQ(symlink("../f", path("d/sub/lnk").c_str()), 0);
    ASSERT_EQ(mkfifo(path("d/fifo").c_str(), 0640), 0);
    if (root) {
        ASSERT_EQ(mknod(path("d/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    ASSERT_EQ(chmod(path("d/f").c_str(), 04751), 0);
    ASSERT_EQ(chmod(path("d").c_str(), 0750), 0);
    if (root) {
        ASSERT_EQ(lchown(path("d/f").c_str(), 1234, 5678), 0);
    }
    // The NUL in the middle shows up a copy that treats values as C strings: it would keep 1 byte
    // of the 3.
    ASSERT_EQ(setxattr(path("d/f").c_str(), "user.vorq.a", "x\0y", 3, 0), 0);
    // An ACL that names a user needs a mask entry to be valid.
    std::string acl = kacl::encode({{ACL_USER_OBJ, 7, 0}, {ACL_USER, 4, 1000}, {ACL_GROUP_OBJ, 5, 0}, {ACL_MASK, 5, 0},
                                    {ACL_OTHER, 1, 0}});
    ASSERT_EQ(setxattr(path("d/sub").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    // A file with a hole between two pieces of data.
    {
        // One byte at 0 and one at 8 MiB give a size of 8388609 with almost nothing allocated
        // between them.
        int fd = open(path("d/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "a", 1, 0), 1);
        ASSERT_EQ(pwrite(fd, "b", 1, 8 << 20), 1);
        close(fd);
    }
    // The first pair is the access time, the second the modification time. They are set last
    // because the steps above would change them again.
    struct timespec old[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("d/f").c_str(), old, 0), 0);
    // Without the flag the call would set the times of the file the link points to.
    ASSERT_EQ(utimensat(AT_FDCWD, path("d/sub/lnk").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    // Set after everything inside d is done, since adding an entry would give the directory a new
    // time.
    ASSERT_EQ(utimensat(AT_FDCWD, path("d").c_str(), old, 0), 0);
    snap("");

    struct stat f = lst(copy("d/f")), src = lst(path("d/f"));
    // Compared with the source and not with 04751, because changing the owner can clear the
    // set-user-id bit.
    EXPECT_EQ(f.st_mode, src.st_mode);
    EXPECT_EQ(f.st_uid, src.st_uid);
    EXPECT_EQ(f.st_gid, src.st_gid);
    EXPECT_EQ(f.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(f.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(f.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(f.st_nlink, 2u);
    EXPECT_EQ(f.st_ino, lst(copy("d/sub/hard")).st_ino) << "hard links stay one inode";
    EXPECT_EQ(lst(copy("d")).st_mode & 07777, 0750u);
    EXPECT_EQ(lst(copy("d")).st_mtim.tv_sec, 1100000000) << "directory times are set after its contents";
    struct stat l = lst(copy("d/sub/lnk"));
    EXPECT_TRUE(S_ISLNK(l.st_mode));
    EXPECT_EQ(l.st_mtim.tv_sec, 1100000000);
    char target[64] = {};
    // readlink adds no terminator. The zeroed buffer and the byte held back provide one for the
    // string comparison.
    EXPECT_EQ(readlink(copy("d/sub/lnk").c_str(), target, sizeof target - 1), 4);
    EXPECT_STREQ(target, "../f");
    EXPECT_TRUE(S_ISFIFO(lst(copy("d/fifo")).st_mode));
    EXPECT_EQ(lst(copy("d/fifo")).st_mode & 0777, 0640u);
    if (root) {
        struct stat c = lst(copy("d/chr"));
        EXPECT_TRUE(S_ISCHR(c.st_mode));
        EXPECT_EQ(c.st_rdev, makedev(1, 3));
    }
    EXPECT_EQ(attr(copy("d/f"), "user.vorq.a"), std::string("x\0y", 3));
    EXPECT_EQ(attr(copy("d/sub"), "system.posix_acl_access"), acl);
    struct stat sp = lst(copy("d/sparse"));
    EXPECT_EQ(sp.st_size, (8 << 20) + 1);
    // st_blocks counts units of 512 bytes: a copy written out in full would need about 16384, so
    // staying under 1024 proves the hole.
    EXPECT_LT(sp.st_blocks, 1024) << "the hole stays a hole";
    std::ifstream in(copy("d/sparse"), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(data[0], 'a');
    EXPECT_EQ(data[8 << 20], 'b');
    // An offset in the middle of the hole, which has to read as zero.
    EXPECT_EQ(data[4 << 20], '\0');
}

TEST_F(SnapCopyTest, CopyServesTheLiveNumbersAndTheOldContents) {
    mkdirs("a/b");
    writeFile(path("a/grows"), "12345");
    writeFile(path("a/b/g"), "g");
    ASSERT_EQ(link(path("a/b/g").c_str(), path("a/g2").c_str()), 0);
    const char* kv[] = {"pool=data"};
    basicConf();
    // Set before the copy is made, so the pool belongs to the state the snapshot has to keep.
    ASSERT_EQ(vorq_standin_set(path("a/grows").c_str(), 1, kv), 0) << vorq_standin_error();
    vorq_fssnap_handle* live = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(live, nullptr);
    int err = 0;
    // Listed before the copy, as the reference for the numbers and generations expected from it.
    std::vector<Inode> before = scantest::scanAll(live, &err);
    ASSERT_EQ(err, 0);
    vorq_free_fssnaphandle(live);
    snap("");
    // The live file now has 10 bytes and the snapshot must still say 5.
    writeFile(path("a/grows"), "1234567890");
    writeFile(path("a/new"), "n");

    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", "s1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vorq_get_snapid_from_fssnaphandle64(h), 7);
    EXPECT_EQ(std::string(vorq_get_pathname_from_fssnaphandle(h)), copy());
    std::vector<Inode> inCopy = scantest::scanAll(h, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(inCopy.size(), before.size());
    // Both listings are in ascending order, so entries at the same index describe the same object.
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(inCopy[i].ino, before[i].ino);
        EXPECT_EQ(inCopy[i].gen, before[i].gen);
    }
    auto m = byIno(inCopy);
    // A number missing from the copy would give an empty record here, and the size check would
    // then fail.
    EXPECT_EQ(m[realIno(path("a/grows"))].size, 5) << "the size at snapshot time";
    EXPECT_EQ(m[realIno(path("a/grows"))].pool, 1u) << "the state at snapshot time";
    EXPECT_EQ(m.count(realIno(path("a/new"))), 0u);
    EXPECT_EQ(m[realIno(path("a/b/g"))].nlink, 2u);

    // Entries and vorq_stat in the copy give the live numbers.
    std::vector<scantest::Entry> root = scantest::readDir(h, 3, &err);
    ASSERT_EQ(err, 0);
    bool sawA = false;
    for (const auto& e : root)
        if (e.name == "a") {
            sawA = true;
            EXPECT_EQ(e.ino, realIno(path("a")));
            EXPECT_EQ(e.gen, m[e.ino].gen);
        }
    EXPECT_TRUE(sawA);
    struct stat st {};
    // The path leads into the copy, yet the number must be the live one.
    ASSERT_EQ(vorq_stat(copy("a/b/g").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, realIno(path("a/b/g")));
    // The top directory of the copy is reported as 3, like the root of the live file system.
    ASSERT_EQ(vorq_stat(copy().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, 3u);
    vorq_free_fssnaphandle(h);
}

TEST_F(SnapCopyTest, CopyReportsTheOriginalsCreationTimes) {
    mkdirs("d");
    writeFile(path("d/f"), "f");
    ASSERT_EQ(symlink("f", path("d/l").c_str()), 0);
    basicConf();
    // Read before the copy, for a directory, a file and a symbolic link.
    vorq_standin_state_t live[3]{};
    const char* rels[] = {"d", "d/f", "d/l"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vorq_standin_get_state(path(rels[i]).c_str(), &live[i]), 0) << rels[i];
    // A creation time of 0 means the file system under the test directory offers none, which
    // leaves nothing to compare.
    if (live[1].crtime_sec == 0) GTEST_SKIP() << "no creation times on the test directory";
    // The pause makes the nanoseconds differ, so a copy that reports its own creation time is
    // caught.
    usleep(20000);  // the copies are born later than their originals
    snap("");
    for (int i = 0; i < 3; ++i) {
        vorq_standin_state_t c{};
        ASSERT_EQ(vorq_standin_get_state(copy(rels[i]).c_str(), &c), 0) << rels[i];
        EXPECT_EQ(c.crtime_sec, live[i].crtime_sec) << rels[i];
        EXPECT_EQ(c.crtime_nsec, live[i].crtime_nsec) << rels[i];
    }
}

TEST_F(SnapCopyTest, FilesetSnapshotCopiesItsSubtree) {
    mkdirs("proj/ind/sub");
    writeFile(path("proj/ind/sub/f"), "x");
    writeFile(path("outside"), "y");
    snap("  fileset ind id 3 junction proj/ind independent\n", "id 9 fileset ind", "ind");
    struct stat st {};
    // The junction becomes the top of the copy, so the path starts at sub and has no proj/ind in
    // front.
    EXPECT_EQ(lstat(copy("sub/f").c_str(), &st), 0);
    EXPECT_NE(lstat(copy("outside").c_str(), &st), 0);
    vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", "ind", "s1");
    ASSERT_NE(h, nullptr) << errno;
    int err = 0;
    std::vector<Inode> v = scantest::scanAll(h, &err);
    ASSERT_EQ(err, 0);
    std::set<uint64_t> got;
    for (const Inode& r : v) {
        got.insert(r.ino);
        EXPECT_EQ(r.fileset, 3u);
    }
    std::set<uint64_t> want = {realIno(path("proj/ind")), realIno(path("proj/ind/sub")), realIno(path("proj/ind/sub/f"))};
    // Exactly the junction, sub and f: neither the root nor the file outside the fileset may
    // appear.
    EXPECT_EQ(got, want);
    vorq_free_fssnaphandle(h);
}

TEST_F(SnapCopyTest, SnapshotDataScanAnswersHoles) {
    for (int i = 0; i < 8; ++i) writeFile(path("f" + std::to_string(i)), "x");
    basicConf();
    vorq_fssnap_handle* live = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    int err = 0;
    std::vector<Inode> all = scantest::scanAll(live, &err);
    vorq_free_fssnaphandle(live);
    // Eight files and the root give nine entries, enough for the hole and for index 6 after it.
    ASSERT_GE(all.size(), 9u);
    uint64_t a = all[3].ino, b = all[5].ino;  // the hole covers entries 3 to 5
    // The range includes both ends, which is why three entries go missing below.
    snap("", "id 7 holes " + std::to_string(a) + "-" + std::to_string(b));
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", "s1");
    ASSERT_NE(h, nullptr);
    vorq_fssnap_id own{};
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, &own), 0);
    vorq_ino64_t highest = 0;
    // The holes apply only to a scan opened with a previous id; here the snapshot's own id serves
    // as that.
    vorq_iscan_t* s = vorq_open_inodescan64(h, &own, &highest);
    ASSERT_NE(s, nullptr) << errno;
    const vorq_iattr64_t* ia = nullptr;
    errno = 0;
    // A lookup inside the hole fails with an errno of its own, which keeps it apart from an inode
    // that does not exist: that gives 0 and a null record.
    EXPECT_EQ(vorq_stat_inode64(s, all[4].ino, highest, &ia), -1);
    EXPECT_EQ(errno, VORQ_E_INODE_HOLE);
    // After the hole the scan goes on with the first inode beyond it.
    ASSERT_EQ(vorq_next_inode64(s, highest, &ia), 0);
    ASSERT_NE(ia, nullptr);
    // The lookup was for entry 4, and the scan resumes at entry 6 and not at 5, which still lies
    // in the hole.
    EXPECT_EQ(ia->ia_inode, all[6].ino);
    // Back to the start, to count a full pass.
    ASSERT_EQ(vorq_seek_inode64(s, 0), 0);
    std::vector<uint64_t> seen;
    while (vorq_next_inode64(s, highest, &ia) == 0 && ia) seen.push_back(ia->ia_inode);
    // The loop also ends on an error, but the count would then come out too small.
    EXPECT_EQ(seen.size(), all.size() - 3) << "next_inode passes over the hole";
    vorq_close_inodescan(s);
    // Without the previous id the same snapshot has no holes.
    std::vector<Inode> plain = scantest::scanAll(h, &err);
    EXPECT_EQ(plain.size(), all.size());
    vorq_free_fssnaphandle(h);
}

TEST_F(SnapCopyTest, ObjectsOfACopyAreReadOnlyToChangeRequests) {
    writeFile(path("f"), "x");
    snap("", "id 7 old");
    // Opens the copied file afresh for every request, read-only.
    auto sendOn = [&](fcntlreq::Builder& b, int* err) {
        int fd = open(copy("f").c_str(), O_RDONLY);
        errno = 0;
        int rc = vorq_fcntl(fd, b.data());
        *err = errno;
        // The errno is saved before this close, which could change it.
        close(fd);
        return rc;
    };
    int err = 0;
    fcntlreq::Builder c;
    size_t p = fcntlreq::addCompress(c, true);
    c.finish();
    EXPECT_EQ(sendOn(c, &err), -1);
    EXPECT_EQ(err, ENOSYS);
    // addCompress returned where its part lies in the request, so adding the field's offset reads
    // the answer written back into it.
    EXPECT_EQ(c.get(p + offsetof(vorq_fcntl_compress_t, errReason)), 34);
    fcntlreq::Builder probe;
    size_t q = fcntlreq::addProbe(probe, VORQ_PT_PROBE_SNAPMIG);
    probe.finish();
    // A probe only asks and changes nothing, so it succeeds on a copy where the other two requests
    // are refused.
    EXPECT_EQ(sendOn(probe, &err), 0);
    EXPECT_EQ(probe.get(q + offsetof(vorq_fcntl_probe_t, result2)), 2) << "the snapshot is marked old";
    fcntlreq::Builder x;
    std::string v = "1";
    fcntlreq::addSetXattr(x, "vorq.a", &v, true);
    x.finish();
    EXPECT_EQ(sendOn(x, &err), -1);
    EXPECT_EQ(err, EROFS);
    // Checked on the file itself, to show that the refusal came before anything was written.
    EXPECT_EQ(attr(copy("f"), "user.vorq.a"), "<absent>");
}

TEST_F(SnapCopyTest, RefusalsAndFailuresLeaveNothingBehind) {
    writeFile(path("f"), "x");
    basicConf();
    // The directory has to exist and be empty, because its listing is the final check of this
    // test.
    ASSERT_EQ(system(("mkdir -p '" + store() + "'").c_str()), 0);
    char err[512];
    struct Case {
        const char* why;
        const char *fs, *name, *fileset;
        int errnum;
    } cases[] = {
        {"unknown file system", "nope", "s1", nullptr, ENOENT},
        {"unknown fileset", "fs1", "s1", "nope", ENOENT},
        {"a name with a slash", "fs1", "a/b", nullptr, EINVAL},
        {"a hidden name", "fs1", ".s", nullptr, EINVAL},
    };
    // Names that the configuration does not know give ENOENT; snapshot names that may not be used
    // give EINVAL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        errno = 0;
        EXPECT_EQ(vorq_standin_snapshot_copy(c.fs, c.name, c.fileset, err, sizeof err), -1);
        EXPECT_EQ(errno, c.errnum);
    }
    // The manifest alone, without a copy beside it, is enough to make the name count as taken.
    writeFile(store() + "/s1.map", "");
    errno = 0;
    EXPECT_EQ(vorq_standin_snapshot_copy("fs1", "s1", nullptr, err, sizeof err), -1);
    EXPECT_EQ(errno, EEXIST);
    // Removed so that the next attempt gets past the name check and the listing at the end can be
    // empty.
    unlink((store() + "/s1.map").c_str());

    // A path longer than the system allows makes the copy fail part-way.
    int dfd = open(fs.c_str(), O_RDONLY | O_DIRECTORY);
    std::string comp(250, 'd');
    // Twenty levels of 250 characters and a slash make 5020 bytes, beyond the 4096 of PATH_MAX on
    // Linux. Such a path cannot be passed whole, so each level is made relative to the one above.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(mkdirat(dfd, comp.c_str(), 0755), 0);
        int next = openat(dfd, comp.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed once the child is open, which keeps one descriptor in use however
        // deep the tree gets.
        close(dfd);
        dfd = next;
    }
    int ffd = openat(dfd, "deep", O_WRONLY | O_CREAT, 0644);
    close(ffd);
    close(dfd);
    int rc = vorq_standin_snapshot_copy("fs1", "s1", nullptr, err, sizeof err);
    // A copy that succeeds here gives no part-way failure to examine.
    if (rc == 0) GTEST_SKIP() << "the copy handles paths beyond PATH_MAX";
    EXPECT_STRNE(err, "");
    std::string listing;
    // -A also lists names that begin with a dot, so hidden temporaries would be seen.
    if (FILE* p = popen(("ls -A '" + store() + "'").c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) listing += line;
        pclose(p);
    }
    EXPECT_EQ(listing, "") << "no copy, manifest, state copy or temporary left";
}

}  // namespace
