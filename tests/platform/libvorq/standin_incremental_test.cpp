// ctest-label: standin
// What the restore's comparison reads of the stand-in: incremental scans of the live tree
// against an older snapshot (changed, new, gone and reused objects), the changed names of
// a directory, data ranges and holes, changed block runs against the snapshot and against
// a clone parent, link texts and the clone attributes read by number.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Builds small files below the fixture's directory, copies them as snapshot s1, alters the live
// files and checks that the library reports just the difference. Most tests follow one path:
// snap() makes the copy, the live tree is changed, openBoth() opens a handle on each side and the
// incremental scan between them, and changes() or ranges() collects what the scan yields. The
// order matters, because a change made before snap() is part of the copy and one made after
// openBoth() may not be seen. Handles and scan live in fixture members, which TearDown() releases.
constexpr int64_t kB = 4096;

// Owns the two handles and the incremental scan between them. A non-null pointer means "still to
// be released", so a test that closes one itself has to null it as well.
class IncrementalTest : public StandinTest {
protected:
    // The 4K blocks equal kB, which lets the tests state changed ranges as multiples of kB. Text
    // in extra lands below the file system's own lines, so it must bring its indentation and its
    // final newline, as "  snapshot s1 id 7\n" does.
    void conf4k(const std::string& extra = "") {
        conf("fs fs1\n"
             "  mount @FS@\n"
             "  pool system id 0 block-size 4K size 10G used 1G\n" +
             extra);
    }

    // Copies the live tree as snapshot s1 (id 7).
    void snap() {
        // The copy is made under a configuration without the snapshot line; the line naming s1
        // with id 7 follows once the copy exists.
        conf4k();
        ASSERT_EQ(system(("mkdir -p '" + sd + "/fs1/snapshots'").c_str()), 0);
        char err[512] = "";
        ASSERT_EQ(vorq_standin_snapshot_copy("fs1", "s1", nullptr, err, sizeof err), 0) << err;
        conf4k("  snapshot s1 id 7\n");
    }

    // A null snapshot name selects the live tree. The snapshot's id travels through oldId into the
    // scan of the live handle and makes it incremental, while maxIno receives the bound that
    // changes() passes on. The members are overwritten without a release, so a test that calls
    // this twice has to free and null them in between.
    void openBoth() {
        live = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        old = vorq_get_fssnaphandle_by_name("fs1", "s1");
        ASSERT_NE(live, nullptr);
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(old, &oldId), 0);
        inc = vorq_open_inodescan64(live, &oldId, &maxIno);
        ASSERT_NE(inc, nullptr) << strerror(errno);
    }

    // Runs after a failed ASSERT too, hence the null checks for whatever was never opened. The
    // scan goes before the handle it was opened on, and the base class comes last.
    void TearDown() override {
        if (inc) vorq_close_inodescan(inc);
        if (live) vorq_free_fssnaphandle(live);
        if (old) vorq_free_fssnaphandle(old);
        StandinTest::TearDown();
    }

    // Values copied out of a scan record, so that the results don't depend on a pointer that the
    // scan hands out and the test never frees.
    struct Rec {
        uint64_t gen, nlink;
        uint32_t flags;
        int64_t size;
    };
    // Drains inc from where it stands and keys the records by inode number. Nothing here rewinds
    // the scan, so call it once for each scan opened.
    std::map<uint64_t, Rec> changes() {
        std::map<uint64_t, Rec> out;
        const vorq_iattr64_t* ia = nullptr;
        uint64_t last = 0;
        // The end of the scan is a return of 0 with a null record; a nonzero return stops the loop
        // as well.
        while (vorq_next_inode64(inc, maxIno, &ia) == 0 && ia) {
            // The comparison is strict, so a number delivered twice fails here instead of silently
            // replacing its entry in the map. As last starts at 0, a record with number 0 would
            // fail too.
            EXPECT_GT(ia->ia_inode, last) << "ascending";
            last = ia->ia_inode;
            out[ia->ia_inode] = Rec{ia->ia_gen, ia->ia_nlink, ia->ia_flags, ia->ia_size};
        }
        return out;
    }

    // Without O_TRUNC the bytes around the written ones stay, which lets a test change a single
    // byte of one block. An offset beyond the end leaves a gap, which is how the sparse file gets
    // its hole. The helper returns void because ASSERT macros need that.
    static void writeAt(const std::string& p, int64_t off, const std::string& data, int flags = O_WRONLY) {
        int fd = open(p.c_str(), flags | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), off), static_cast<ssize_t>(data.size()));
        close(fd);
    }

    // Looks one object up through a full scan of its own, with the half-open number range from ino
    // to ino + 1. The result is 0 when the scan can't be opened or yields no record.
    static uint64_t genOf(vorq_fssnap_handle* h, uint64_t ino) {
        vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, nullptr);
        const vorq_iattr64_t* ia = nullptr;
        uint64_t g = 0;
        if (s && vorq_stat_inode64(s, ino, ino + 1, &ia) == 0 && ia) g = ia->ia_gen;
        if (s) vorq_close_inodescan(s);
        return g;
    }

    // Ranges from offset 0 to end: (start, length, hole).
    static std::vector<std::tuple<int64_t, int64_t, int>> ranges(vorq_ifile_t* f, vorq_iscan_t* s, int64_t end,
                                                                 bool ext = false) {
        // A null buffer of length 0 asks for ranges without data. The call moves off forward to
        // the start of the next range and returns its length; the loop then steps over it. For
        // blocks 1 and 3 changed, off goes 0 to 4096 (length 4096), 8192 to 12288 (length 4096),
        // then 16384, where 0 ends the loop.
        std::vector<std::tuple<int64_t, int64_t, int>> out;
        int64_t off = 0;
        // Bounds the loop, so that a call which failed to advance the offset can't hang the test.
        for (int guard = 0; guard < 100; ++guard) {
            // Starts as neither 0 nor 1, so a call that leaves the flag unset shows up in the
            // comparison.
            int hole = -1;
            int64_t n = ext ? vorq_ireadx_ext(f, s, nullptr, 0, &off, end, &hole)
                            : vorq_ireadx(f, s, nullptr, 0, &off, end, &hole);
            EXPECT_GE(n, 0) << strerror(errno);
            if (n <= 0) break;
            out.emplace_back(off, n, hole);
            off += n;
        }
        return out;
    }

    // Finds out by trial whether the directory's file system keeps holes. One byte is written at
    // 131072 (32 * kB) in an otherwise empty file of 262144 bytes; where the gap is kept,
    // SEEK_DATA from 0 lands beyond 0. Where it isn't, the answer is 0, and an lseek error counts
    // as "no holes" too.
    static bool sparseFiles(const std::string& dir) {
        std::string p = dir + "/.sparse-probe";
        int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        bool ok = ftruncate(fd, 64 * kB) == 0 && pwrite(fd, "x", 1, 32 * kB) == 1 && lseek(fd, 0, SEEK_DATA) > 0;
        close(fd);
        unlink(p.c_str());
        return ok;
    }

    vorq_fssnap_handle* live = nullptr;
    vorq_fssnap_handle* old = nullptr;
    vorq_fssnap_id oldId{};
    vorq_iscan_t* inc = nullptr;
    // Exclusive upper bound: the scan test expects each number it gets to lie below it.
    vorq_ino64_t maxIno = 0;
};

// Splits each manifest line at white space and counts the fields. The tree holds a single file,
// yet two lines are expected.
TEST_F(IncrementalTest, ManifestRecordsTheFactsOfEachObject) {
    writeFile(path("f"), "abc");
    snap();
    std::ifstream in(sd + "/fs1/snapshots/s1.map");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<std::string> f;
        for (std::string x; w >> x;) f.push_back(x);
        // The creation time ends the line where the file system keeps one.
        struct statx sx {};
        // stx_mask tells which fields were really filled in. Asking about f serves for both lines,
        // since keeping a creation time is a property of the file system: 13 fields with it, 11
        // without.
        ASSERT_EQ(statx(AT_FDCWD, path("f").c_str(), 0, STATX_BTIME, &sx), 0);
        EXPECT_EQ(f.size(), (sx.stx_mask & STATX_BTIME) ? 13u : 11u) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 2);
}

// Works in two rounds: a scan right after the copy has to be empty, then the tree is changed in
// one way per file and scanned again through fresh handles.
TEST_F(IncrementalTest, ScanYieldsChangedNewGoneAndReusedObjects) {
    mkdirs("d");
    mkdirs("quiet");
    writeFile(path("quiet/same"), "same");
    writeFile(path("d/grow"), "12");
    writeFile(path("d/gone"), "bye");
    writeFile(path("d/mode"), "m");
    writeFile(path("d/reused"), "r");
    writeFile(path("d/linked"), "l");
    // Read while the name still exists; after the unlink nothing in the live tree leads to this
    // number.
    uint64_t gone = realIno(path("d/gone"));
    snap();
    openBoth();  // a scan opened before the changes sees none
    EXPECT_TRUE(changes().empty());
    vorq_close_inodescan(inc);
    inc = nullptr;
    // Taken from the snapshot as the reference for the deleted record, which must carry the
    // generation the object had there.
    uint64_t goneGen = genOf(old, gone);

    sleep(1);  // the change times below differ from the copied ones in any clock
    writeFile(path("d/grow"), "12345");
    writeFile(path("fresh"), "new");  // made before the removal, so it cannot take that number
    ASSERT_EQ(unlink(path("d/gone").c_str()), 0);
    ASSERT_EQ(chmod(path("d/mode").c_str(), 0600), 0);
    ASSERT_EQ(link(path("d/linked").c_str(), path("linked2").c_str()), 0);
    // A new generation under an unchanged inode number makes the object count as another one,
    // without relying on the file system to hand out a freed number again.
    const char* kv[] = {"gen=12345"};
    ASSERT_EQ(vorq_standin_set(path("d/reused").c_str(), 1, kv), 0) << vorq_standin_error();
    vorq_free_fssnaphandle(live);
    vorq_free_fssnaphandle(old);
    // Nulled at once, so that a failure inside openBoth() doesn't let TearDown() free the same
    // handles twice.
    live = old = nullptr;
    openBoth();
    auto m = changes();

    EXPECT_EQ(m.count(realIno(path("quiet/same"))), 0u);
    EXPECT_EQ(m.count(realIno(path("quiet"))), 0u);
    // The count is asserted before the entry is read, because operator[] would insert a zeroed
    // record for a missing number. Where a nonzero value is expected, as for the link count 2
    // below, the zeroed record fails by itself.
    ASSERT_EQ(m.count(realIno(path("d/grow"))), 1u);
    EXPECT_EQ(m[realIno(path("d/grow"))].size, 5);
    EXPECT_EQ(m.count(realIno(path("d/mode"))), 1u);
    EXPECT_EQ(m[realIno(path("d/linked"))].nlink, 2u);
    EXPECT_EQ(m.count(realIno(path("fresh"))), 1u);
    EXPECT_EQ(m.count(realIno(path("d"))), 1u) << "its entries changed";
    ASSERT_EQ(m.count(realIno(path("d/reused"))), 1u);
    EXPECT_EQ(m[realIno(path("d/reused"))].gen, 12345u) << "a reused number comes as its new object";
    ASSERT_EQ(m.count(gone), 1u);
    // A vanished object still yields a record, recognisable by link count 0 together with the
    // deleted flag.
    EXPECT_EQ(m[gone].nlink, 0u);
    EXPECT_EQ(m[gone].flags & VORQ_IA_DELETED, static_cast<uint32_t>(VORQ_IA_DELETED));
    EXPECT_EQ(m[gone].gen, goneGen);
    for (const auto& [ino, r] : m) EXPECT_LT(ino, maxIno);

    // stat_inode over the incremental scan finds changes only.
    const vorq_iattr64_t* ia = nullptr;
    // Asking for an unchanged object is no error: the call returns 0 and the record pointer is
    // null. The deleted object, in contrast, is found by its old number.
    uint64_t same = realIno(path("quiet/same"));
    ASSERT_EQ(vorq_stat_inode64(inc, same, same + 1, &ia), 0);
    EXPECT_EQ(ia, nullptr);
    ASSERT_EQ(vorq_stat_inode64(inc, gone, gone + 1, &ia), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_nlink, 0u);
}

// An incremental scan needs a previous id that matches a known snapshot in both parts. The first
// case has an unknown snapshot id, the second the right id 7 with a foreign device number; both
// must give a null scan and ENOSYS.
TEST_F(IncrementalTest, OtherPreviousIdsAreRefused) {
    writeFile(path("f"), "x");
    snap();
    live = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(live, nullptr);
    struct Case {
        uint64_t snapid, devno;
    } cases[] = {{8, 0}, {7, 12345}};
    for (const Case& c : cases) {
        vorq_fssnap_id id{};
        id.fsid_snapid = c.snapid;
        id.fsid_devno = c.devno;
        errno = 0;
        EXPECT_EQ(vorq_open_inodescan64(live, &id, nullptr), nullptr) << c.snapid;
        EXPECT_EQ(errno, ENOSYS);
    }
}

// Applies one kind of change per name in d and leaves "keep" alone, which therefore must not
// appear in the result.
TEST_F(IncrementalTest, ChangedNamesOfADirectory) {
    mkdirs("d");
    mkdirs("d/sub");
    for (const char* n : {"keep", "a", "c", "reused"}) writeFile(path(std::string("d/") + n), n);
    mkdirs("born");
    snap();
    ASSERT_EQ(rename(path("d/a").c_str(), path("d/b").c_str()), 0);
    ASSERT_EQ(unlink(path("d/c").c_str()), 0);
    writeFile(path("d/e"), "e");
    ASSERT_EQ(rmdir(path("d/sub").c_str()), 0);
    writeFile(path("born/x"), "x");
    const char* kv[] = {"gen=4242"};  // the same name and number, another object
    ASSERT_EQ(vorq_standin_set(path("d/reused").c_str(), 1, kv), 0) << vorq_standin_error();
    openBoth();

    // Opens a directory of the live tree by inode number and drains its changed entries.
    // Collecting them in a set makes the order irrelevant. A failed open is reported with EXPECT,
    // since ASSERT can't be used in a lambda that returns a value.
    auto read = [&](const std::string& rel) {
        std::set<std::pair<std::string, int>> got;
        vorq_ifile_t* f = vorq_iopen64(live, realIno(path(rel)), 0, nullptr, nullptr);
        EXPECT_NE(f, nullptr) << rel;
        if (!f) return got;
        const vorq_direntx64_t* de = nullptr;
        while (vorq_ireaddirx64(f, inc, &de) == 0 && de) got.emplace(de->d_name, de->d_type);
        vorq_iclose(f);
        return got;
    };
    // Deleted names carry their old type plus VORQ_DE_DELETED. The rename of a to b counts as one
    // name gone and one new, and "reused" appears in both roles because its name now leads to
    // another object.
    std::set<std::pair<std::string, int>> want = {{"b", DT_REG},
                                                  {"e", DT_REG},
                                                  {"a", DT_REG + VORQ_DE_DELETED},
                                                  {"c", DT_REG + VORQ_DE_DELETED},
                                                  {"sub", DT_DIR + VORQ_DE_DELETED},
                                                  {"reused", DT_REG},
                                                  {"reused", DT_REG + VORQ_DE_DELETED}};
    EXPECT_EQ(read("d"), want);
    EXPECT_EQ(read("born"), (std::set<std::pair<std::string, int>>{{"x", DT_REG}})) << "new since the snapshot";

    // A full scan is no incremental scan.
    vorq_iscan_t* full = vorq_open_inodescan64(live, nullptr, nullptr);
    // The directory is opened properly here, so that the refusal can come from the full scan
    // alone.
    vorq_ifile_t* f = vorq_iopen64(live, realIno(path("d")), 0, nullptr, nullptr);
    const vorq_direntx64_t* de = nullptr;
    errno = 0;
    EXPECT_EQ(vorq_ireaddirx64(f, full, &de), -1);
    EXPECT_EQ(errno, EINVAL);
    vorq_iclose(f);
    vorq_close_inodescan(full);
}

TEST_F(IncrementalTest, RangesOfDataHolesAndChangedBlocks) {
    if (!sparseFiles(fs)) GTEST_SKIP() << "the test directory keeps no holes";
    // sparse: data [0,4K), hole [4K,12K), data [12K,16K)
    writeAt(path("sparse"), 0, std::string(kB, 's'));
    // Starts at 12288 while the file ends at 4096, so blocks 1 and 2 are never written and form
    // the hole.
    writeAt(path("sparse"), 3 * kB, std::string(kB, 't'));
    std::string four(4 * kB, 'o');
    writeAt(path("mod"), 0, four);
    writeAt(path("shrink"), 0, four);
    snap();
    // One byte at 4106 lies in block 1 and one at 12288 in block 3. Changes are reported in whole
    // blocks, so each byte turns into a range of 4096.
    writeAt(path("mod"), kB + 10, "X");
    writeAt(path("mod"), 3 * kB, "Y");
    ASSERT_EQ(truncate(path("shrink").c_str(), 2 * kB), 0);
    openBoth();
    vorq_iscan_t* full = vorq_open_inodescan64(live, nullptr, nullptr);
    ASSERT_NE(full, nullptr);

    using R = std::vector<std::tuple<int64_t, int64_t, int>>;
    vorq_ifile_t* sp = vorq_iopen64(live, realIno(path("sparse")), 0, nullptr, nullptr);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(ranges(sp, full, 4 * kB), (R{{0, kB, 0}, {kB, 2 * kB, 1}, {3 * kB, kB, 0}}));
    // A null scan gives the plain layout as well. The hole from 4096 to 12288 is reported with
    // length 4096, because the end offset 8192 cuts it.
    EXPECT_EQ(ranges(sp, nullptr, 2 * kB), (R{{0, kB, 0}, {kB, kB, 1}})) << "cut at the end offset";
    EXPECT_TRUE(ranges(sp, inc, 4 * kB).empty()) << "unchanged since the snapshot";
    // Offset 20480 lies beyond the file size of 16384; the answer is 0, not an error, though the
    // end offset is larger still.
    int64_t off = 5 * kB;
    int hole = 0;
    EXPECT_EQ(vorq_ireadx(sp, full, nullptr, 0, &off, 8 * kB, &hole), 0) << "past the end";
    vorq_iclose(sp);

    vorq_ifile_t* md = vorq_iopen64(live, realIno(path("mod")), 0, nullptr, nullptr);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(ranges(md, inc, 4 * kB), (R{{kB, kB, 0}, {3 * kB, kB, 0}}));
    char buf[8] = "";
    // With a buffer the call returns bytes and moves off past them, unlike the range calls, which
    // leave it at the start. Reading 4 bytes from 4104 covers the X at 4106 as the third one and
    // leaves off at 4108.
    off = kB + 8;
    EXPECT_EQ(vorq_ireadx(md, full, buf, 4, &off, 0, &hole), 4);
    EXPECT_EQ(std::string(buf, 4), "ooXo");
    EXPECT_EQ(off, kB + 12);
    vorq_iclose(md);

    vorq_ifile_t* sh = vorq_iopen64(live, realIno(path("shrink")), 0, nullptr, nullptr);
    ASSERT_NE(sh, nullptr);
    EXPECT_TRUE(ranges(sh, inc, 2 * kB).empty()) << "the part kept is unchanged";
    vorq_iclose(sh);
    vorq_close_inodescan(full);
}

TEST_F(IncrementalTest, CloneRangesLinkTextsAndCloneAttributes) {
    std::string body(4 * kB, 'p');
    writeAt(path("parent"), 0, body);
    writeAt(path("child"), 0, body);
    // Byte 8193 lies in block 2, the one block in which child differs from parent.
    writeAt(path("child"), 2 * kB + 1, "Q");
    writeFile(path("plain"), "x");
    ASSERT_EQ(symlink("some/where", path("ln").c_str()), 0);
    snap();
    std::string kv = "user.vorq.CLONE";
    unsigned char attr[16] = {0};
    uint64_t parent = realIno(path("parent"));
    // Writes the parent's inode number into bytes 0 to 7, highest byte first: the shift runs from
    // 56 down to 0, so 0x0102 would put 1 into attr[6] and 2 into attr[7].
    for (int i = 0; i < 8; ++i) attr[i] = static_cast<unsigned char>(parent >> (56 - 8 * i));
    attr[12] = 0;
    attr[15] = 1;
    ASSERT_EQ(lsetxattr(path("child").c_str(), kv.c_str(), attr, sizeof attr, 0), 0);
    // A shorter value than the 16 bytes above, to show that the length returned is the stored one
    // and not a fixed size.
    unsigned char twelve[12] = {1};
    ASSERT_EQ(lsetxattr(path("plain").c_str(), kv.c_str(), twelve, sizeof twelve, 0), 0);
    openBoth();

    using R = std::vector<std::tuple<int64_t, int64_t, int>>;
    vorq_ifile_t* ch = vorq_iopen64(live, realIno(path("child")), 0, nullptr, nullptr);
    ASSERT_NE(ch, nullptr);
    // The data of child is the same as in the snapshot, as the copy was made after the last write.
    // The one range found therefore comes from the comparison with the parent.
    EXPECT_EQ(ranges(ch, inc, 4 * kB, true), (R{{2 * kB, kB, 0}}));
    char buf[1024];
    // The buffer carries the name in and the value out, so the name has to be written again before
    // each call.
    strcpy(buf, "vorq.CLONE");
    ASSERT_EQ(vorq_igetxattr(ch, buf, sizeof buf), 16);
    EXPECT_EQ(memcmp(buf, attr, 16), 0);
    strcpy(buf, "vorq.CLONE");
    errno = 0;
    // "vorq.CLONE" takes 11 bytes with its terminator, exactly the size given, but the value needs
    // 16.
    EXPECT_EQ(vorq_igetxattr(ch, buf, 11), -1) << "the name fits, the value does not";
    EXPECT_EQ(errno, ERANGE);
    strcpy(buf, "vorq.CLONE");
    errno = 0;
    EXPECT_EQ(vorq_igetxattr(ch, buf, 8), -1) << "the name is not terminated within the buffer";
    EXPECT_EQ(errno, EINVAL);
    strcpy(buf, "vorq.CLONESNAP");
    errno = 0;
    EXPECT_EQ(vorq_igetxattr(ch, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    vorq_iclose(ch);
    vorq_ifile_t* pl = vorq_iopen64(live, realIno(path("plain")), 0, nullptr, nullptr);
    strcpy(buf, "vorq.CLONE");
    EXPECT_EQ(vorq_igetxattr(pl, buf, sizeof buf), 12);
    vorq_iclose(pl);

    char text[64];
    // The length returned leaves out the terminator, while the string comparison shows that one is
    // written.
    EXPECT_EQ(vorq_ireadlink64(live, realIno(path("ln")), text, sizeof text), 10);
    EXPECT_STREQ(text, "some/where");
    // The number comes from the live tree and works on the old handle too, so the copy keeps the
    // inode numbers of the originals.
    EXPECT_EQ(vorq_ireadlink64(old, realIno(path("ln")), text, sizeof text), 10) << "in the snapshot too";
    errno = 0;
    EXPECT_EQ(vorq_ireadlink64(live, realIno(path("plain")), text, sizeof text), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

// A fileset handle's incremental scan, against a snapshot of the fileset and against one of
// the whole file system: the objects gone from the fileset come deleted, the unchanged ones
// not at all, for an independent fileset and for one in the root's inode space.
TEST_F(IncrementalTest, AFilesetHandleSeesItsDeletionsFromEitherKindOfSnapshot) {
    // Crosses two kinds of fileset with two kinds of snapshot; the expectations are the same for
    // all four.
    struct Case {
        const char* name;
        const char* filesetOpts;   // after the junction
        const char* snapFileset;   // null: a file-system snapshot
    } cases[] = {
        {"independent, fileset snapshot", " independent", "f1"},
        {"independent, file-system snapshot", " independent", nullptr},
        {"dependent, fileset snapshot", "", "f1"},
        {"dependent, file-system snapshot", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share their names, so the tree and the snapshot left by the previous round
        // have to go first.
        ASSERT_EQ(system(("rm -rf '" + path("f1") + "' '" + sd + "/fs1'").c_str()), 0);
        mkdirs("f1/keep");
        writeFile(path("f1/keep/same"), "same");
        writeFile(path("f1/gone"), "bye");
        // The target doesn't exist, so this object can be found only as the link itself, not by
        // following it.
        ASSERT_EQ(symlink("no/such", path("f1/keep/dangling").c_str()), 0);
        uint64_t gone = realIno(path("f1/gone"));
        uint64_t dangling = realIno(path("f1/keep/dangling"));
        std::string fset = std::string("  fileset f1 id 5 junction f1") + c.filesetOpts + "\n";
        conf4k(fset);
        ASSERT_EQ(system(("mkdir -p '" + sd + "/fs1/snapshots'").c_str()), 0);
        char err[512] = "";
        ASSERT_EQ(vorq_standin_snapshot_copy("fs1", "s1", c.snapFileset, err, sizeof err), 0) << err;
        // The fileset's line is repeated here, and the snapshot's line names the fileset only when
        // the copy was made of that fileset.
        conf4k(fset + "  snapshot s1 id 7" + (c.snapFileset ? " fileset f1" : "") + "\n");
        ASSERT_EQ(unlink(path("f1/gone").c_str()), 0);
        ASSERT_EQ(unlink(path("f1/keep/dangling").c_str()), 0);

        // The snapshot is opened through the fileset in both cases, including the one where s1
        // covers the whole file system.
        live = vorq_get_fset_snaphandle_by_name("fs1", "f1", nullptr);
        old = vorq_get_fset_snaphandle_by_name("fs1", "f1", "s1");
        ASSERT_NE(live, nullptr) << strerror(errno);
        ASSERT_NE(old, nullptr) << strerror(errno);
        ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(old, &oldId), 0);
        inc = vorq_open_inodescan64(live, &oldId, &maxIno);
        ASSERT_NE(inc, nullptr) << strerror(errno);
        auto m = changes();
        for (uint64_t ino : {gone, dangling}) {
            ASSERT_EQ(m.count(ino), 1u) << ino;
            EXPECT_EQ(m[ino].flags & VORQ_IA_DELETED, static_cast<uint32_t>(VORQ_IA_DELETED));
            EXPECT_EQ(m[ino].nlink, 0u);
        }
        EXPECT_EQ(m.count(realIno(path("f1/keep/same"))), 0u) << "unchanged";
        // Released and nulled in each round, as the next one assigns the members again and
        // TearDown() frees whatever is left non-null.
        vorq_close_inodescan(inc);
        vorq_free_fssnaphandle(live);
        vorq_free_fssnaphandle(old);
        inc = nullptr;
        live = old = nullptr;
    }
}
