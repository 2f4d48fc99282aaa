// ctest-label: standin
// Inode scans: every object once in ascending order with the root as 3, hard links once,
// links reported as links, the view taken at the open (deleted objects skipped, new ones
// only in the next scan), reused numbers with new generations, positions and bounds,
// inode spaces of fileset handles, lookups without a scan, threads, and bad arguments.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/libvorq/scan_listing.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

using scantest::Inode;

// Builds small real directory trees, scans them and compares the records with what the system
// reports for the same objects. A test fills the tree, writes the configuration and opens a
// handle; it then collects a whole listing with scan(), or opens a scan by hand where position,
// bounds or timing matter. The end of a listing is a return of 0 with a null record, while an
// error is -1 with errno, so both the result and the pointer have to be checked. Scans are closed
// before their handle is freed.
class ScanTest : public StandinTest {
protected:
    // A small tree with the objects a scan has to get right.
    void makeTree() {
        mkdirs("a/b");
        mkdirs("odd");
        writeFile(path("a/f"), "hello");
        // Two names for one inode: the scan has to give it once, with a link count of 2.
        ASSERT_EQ(link(path("a/f").c_str(), path("a/b/hard").c_str()), 0);
        ASSERT_EQ(symlink("/etc", path("a/out").c_str()), 0);  // points outside the tree
        ASSERT_EQ(mkfifo(path("a/fifo").c_str(), 0600), 0);
        writeFile(path("odd/with blank"), "1");
        writeFile(path("odd/with\nnewline"), "2");
        // 255 bytes is the longest name Linux file systems commonly allow.
        writeFile(path("odd/" + std::string(255, 'n')), "3");
    }

    // Can return null after noting the failure, so callers still assert on the result before using
    // it.
    vorq_fssnap_handle* handle(const char* fsName = "fs1") {
        vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name(fsName, nullptr);
        EXPECT_NE(h, nullptr) << errno;
        return h;
    }

    // On success highest, when asked for, receives the bound from the open. The caller keeps the
    // handle.
    std::vector<Inode> scan(vorq_fssnap_handle* h, uint64_t* highest = nullptr) {
        int err = 0;
        auto v = scantest::scanAll(h, &err, 0, nullptr, highest);
        EXPECT_EQ(err, 0);
        return v;
    }

    // Returns a pointer into v, which stays valid only while that vector lives and is not changed.
    static const Inode* find(const std::vector<Inode>& v, uint64_t ino) {
        for (const Inode& r : v)
            if (r.ino == ino) return &r;
        return nullptr;
    }
};

TEST_F(ScanTest, EveryObjectOnceAscendingWithRootThree) {
    makeTree();
    basicConf();
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    uint64_t highest = 0;
    std::vector<Inode> v = scan(h, &highest);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front().ino, 3u);
    EXPECT_TRUE(S_ISDIR(v.front().mode));
    // Strictly ascending also proves that no number comes twice, which the set below would hide.
    for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1].ino, v[i].ino) << "not ascending at " << i;
    // The bound lies one past the last number: if the largest inode is 120, highest is 121. It can
    // therefore be passed as a term that leaves nothing out.
    EXPECT_EQ(highest, v.back().ino + 1);

    std::set<uint64_t> numbers;
    for (const Inode& r : v) numbers.insert(r.ino);
    // Equal sets mean nothing is missing and nothing extra is reported.
    EXPECT_EQ(numbers, scantest::findNumbers(fs));

    const Inode* hard = find(v, realIno(path("a/f")));
    ASSERT_NE(hard, nullptr);
    EXPECT_EQ(hard->nlink, 2u);
    EXPECT_EQ(hard->size, 5);
    const Inode* out = find(v, realIno(path("a/out")));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(S_ISLNK(out->mode)) << "a scan reports the link, not its target";
    for (const Inode& r : v) {
        EXPECT_NE(r.gen, 0u);
        EXPECT_EQ(r.pool, 0u) << "default pool";
    }
    vorq_free_fssnaphandle(h);
}

TEST_F(ScanTest, RecordHoldsTheFixedAndDerivedFields) {
    writeFile(path("f"), std::string(10000, 'x'));
    basicConf("  devno 250:9\n");
    // Set explicitly so that the mode does not depend on the umask of the test run.
    ASSERT_EQ(chmod(path("f").c_str(), 0640), 0);
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    vorq_ino64_t highest = 0;
    vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &highest);
    ASSERT_NE(s, nullptr);
    const vorq_iattr64_t* ia = nullptr;
    // The record belongs to the library and is only borrowed here, so it is compared before the
    // scan is closed.
    ASSERT_EQ(vorq_stat_inode64(s, realIno(path("f")), highest, &ia), 0);
    ASSERT_NE(ia, nullptr);
    struct stat st {};
    ASSERT_EQ(lstat(path("f").c_str(), &st), 0);
    EXPECT_EQ(ia->ia_version, 3);
    EXPECT_EQ(ia->ia_reclen, 264);
    EXPECT_EQ(ia->ia_checksum, 66);
    EXPECT_EQ(ia->ia_mode, st.st_mode);
    EXPECT_EQ(ia->ia_size, 10000);
    EXPECT_EQ(ia->ia_blocks, st.st_blocks);
    EXPECT_EQ(ia->ia_mtime.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(ia->ia_mtime.tv_nsec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    // The major number goes in the upper 16 bits and the minor in the lower: 250 * 65536 + 9 =
    // 16384009.
    EXPECT_EQ(ia->ia_dev, (250u << 16) | 9u);
    EXPECT_EQ(ia->ia_blocksize, 256u * 1024);
    EXPECT_EQ(ia->ia_repl_meta, 1);
    EXPECT_EQ(ia->ia_maxrepl_meta, 2);
    EXPECT_EQ(ia->ia_repl_data, 1);
    EXPECT_EQ(ia->ia_maxrepl_data, 2);
    vorq_close_inodescan(s);
    vorq_free_fssnaphandle(h);
}

TEST_F(ScanTest, DeletedObjectIsSkippedAndNewOneWaitsForTheNextScan) {
    writeFile(path("gone"), "x");
    writeFile(path("stays"), "y");
    basicConf();
    // Read before the file is removed, because the number can only be looked up through an
    // existing path.
    uint64_t gone = realIno(path("gone"));
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    vorq_ino64_t highest = 0;
    vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &highest);
    ASSERT_NE(s, nullptr);
    // Both changes fall between the open and the first record, so the result shows which moment
    // the scan reflects.
    ASSERT_EQ(unlink(path("gone").c_str()), 0);
    writeFile(path("new"), "z");
    uint64_t added = realIno(path("new"));
    std::set<uint64_t> seen;
    for (;;) {
        // Reset on every round; a null after a successful call is what ends the loop.
        const vorq_iattr64_t* ia = nullptr;
        ASSERT_EQ(vorq_next_inode64(s, UINT64_MAX, &ia), 0);
        if (!ia) break;
        seen.insert(ia->ia_inode);
    }
    vorq_close_inodescan(s);
    EXPECT_EQ(seen.count(gone), 0u);
    EXPECT_EQ(seen.count(realIno(path("stays"))), 1u);
    // The file system may give the freed number to the new file at once. Then this check would
    // repeat the one on gone, which already expects the number to be absent.
    if (added != gone) {
        EXPECT_EQ(seen.count(added), 0u) << "created after the open";
    }
    // A new scan on the same handle sees the new file, so the view belongs to the scan and not to
    // the handle.
    std::vector<Inode> next = scan(h);
    EXPECT_NE(find(next, added), nullptr);
    vorq_free_fssnaphandle(h);
}

TEST_F(ScanTest, ReusedNumberGetsNewGenerationAndLosesTheOldState) {
    writeFile(path("old"), "x");
    basicConf();
    uint64_t number = realIno(path("old"));
    const char* kv[] = {"pool=data"};
    // The state is stored for the inode behind this path. It has to be in place before the first
    // scan, which must show pool 1 instead of the default 0.
    ASSERT_EQ(vorq_standin_set(path("old").c_str(), 1, kv), 0) << vorq_standin_error();
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    std::vector<Inode> before = scan(h);
    const Inode* o = find(before, number);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->pool, 1u);
    uint64_t oldGen = o->gen;
    ASSERT_EQ(unlink(path("old").c_str()), 0);
    // The file system hands a freed number out again soon; try a few names.
    std::string reused;
    // The files stay in place, so each try gets a different number until the old one comes up or
    // 50 names are used.
    for (int i = 0; i < 50 && reused.empty(); ++i) {
        std::string p = path("new" + std::to_string(i));
        writeFile(p, "y");
        if (realIno(p) == number) reused = p;
    }
    // Whether a number is reused is up to the file system under the test directory, so no reuse is
    // not a failure.
    if (reused.empty()) GTEST_SKIP() << "the file system did not reuse the number";
    vorq_free_fssnaphandle(h);
    h = handle();
    std::vector<Inode> after = scan(h);
    const Inode* n = find(after, number);
    ASSERT_NE(n, nullptr);
    // The generation is what tells two files with the same number apart; without the change the
    // old pool would be taken for the new file's.
    EXPECT_NE(n->gen, oldGen);
    EXPECT_EQ(n->pool, 0u) << "the record of the deleted file does not apply";
    vorq_free_fssnaphandle(h);
}

TEST_F(ScanTest, SeekTermAndLookupBounds) {
    for (int i = 0; i < 6; ++i) writeFile(path("f" + std::to_string(i)), "x");
    basicConf();
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    std::vector<Inode> all = scan(h);
    // Six files and the root make seven objects, which guarantees the indexes up to 3 used below.
    ASSERT_GE(all.size(), 7u);
    // The real numbers differ from run to run, so the cases are built from positions in the
    // listing.
    uint64_t second = all[1].ino, fourth = all[3].ino, last = all.back().ino;

    struct NextCase {
        const char* name;
        uint64_t seek, term;
        uint64_t first;  // 0: none
    } nexts[] = {
        {"from the start", 0, UINT64_MAX, 3},
        {"seek to a number", fourth, UINT64_MAX, fourth},
        {"seek between numbers", second + 1, UINT64_MAX, all[2].ino},
        {"term ends before", second, second, 0},
        {"term below the position", fourth, second, 0},
        {"term just above", second, second + 1, second},
        {"seek past the highest", last + 1, UINT64_MAX, 0},
    };
    // The seek bound is inclusive and the term exclusive: from second to second + 1 gives second,
    // from second to second gives none. Seeking to second + 1 gives the third object whether or
    // not the two numbers are adjacent.
    for (const NextCase& c : nexts) {
        SCOPED_TRACE(c.name);
        vorq_ino64_t highest = 0;
        // Each case gets its own scan, so the position left by one does not affect the next.
        vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &highest);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(vorq_seek_inode64(s, c.seek), 0);
        const vorq_iattr64_t* ia = nullptr;
        ASSERT_EQ(vorq_next_inode64(s, c.term, &ia), 0);
        // Nothing in the range is not an error: the call returns 0 and sets the record to null.
        EXPECT_EQ(ia ? ia->ia_inode : 0, c.first);
        vorq_close_inodescan(s);
    }

    struct StatCase {
        const char* name;
        uint64_t ino, term;
        uint64_t found;  // 0: none
    } stats[] = {
        {"an exact number", fourth, UINT64_MAX, fourth},
        {"between numbers: the next", second + 1, UINT64_MAX, all[2].ino},
        {"inode 0 gives none", 0, UINT64_MAX, 0},
        {"above the highest", last + 1, UINT64_MAX, 0},
        {"the next lies at the term", second + 1, all[2].ino, 0},
    };
    vorq_ino64_t highest = 0;
    // One scan serves all lookups. The second case asks for a lower number than the first found,
    // so a lookup is not tied to the current position.
    vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &highest);
    ASSERT_NE(s, nullptr);
    for (const StatCase& c : stats) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null value so that the call has to write null itself when it finds none.
        const vorq_iattr64_t* ia = reinterpret_cast<const vorq_iattr64_t*>(1);
        ASSERT_EQ(vorq_stat_inode64(s, c.ino, c.term, &ia), 0);
        EXPECT_EQ(ia ? ia->ia_inode : 0, c.found);
    }
    // A lookup moves the scan on: next_inode continues after what it found.
    const vorq_iattr64_t* ia = nullptr;
    ASSERT_EQ(vorq_stat_inode64(s, second, UINT64_MAX, &ia), 0);
    ASSERT_EQ(vorq_next_inode64(s, UINT64_MAX, &ia), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_inode, all[2].ino);
    vorq_close_inodescan(s);
    vorq_free_fssnaphandle(h);
}

TEST_F(ScanTest, LookupWithoutScanUsesTheMostRecentHandle) {
    writeFile(path("f"), "abc");
    // Stored with the user. prefix that Linux requires; the buffer below names it without that
    // prefix.
    ASSERT_EQ(setxattr(path("f").c_str(), "user.vorq.k", "v", 1, 0), 0);
    basicConf();
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    uint64_t ino = realIno(path("f"));
    const vorq_iattr64_t* ia = nullptr;
    // With ino + 1 as the term only this very inode can match. A wider term would let the next
    // higher number answer for a missing one.
    ASSERT_EQ(vorq_stat_inode64(nullptr, ino, ino + 1, &ia), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_inode, ino);
    EXPECT_EQ(ia->ia_size, 3);
    const char* buf = nullptr;
    unsigned len = 0;
    ASSERT_EQ(vorq_stat_inode_with_xattrs64(nullptr, ino, ino + 1, &ia, &buf, &len), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(scantest::bufferNames(nullptr, buf, len), std::vector<std::string>{"vorq.k"});
    // A number the index has not seen yet is found after one more walk.
    writeFile(path("later"), "x");
    // The file was created after the handle was opened and used, so the earlier index cannot hold
    // it.
    uint64_t later = realIno(path("later"));
    ASSERT_EQ(vorq_stat_inode64(nullptr, later, later + 1, &ia), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_inode, later);
    vorq_free_fssnaphandle(h);
}

TEST_F(ScanTest, FilesetHandlesKeepToTheirInodeSpace) {
    mkdirs("proj/ind/sub");
    mkdirs("proj/dep");
    writeFile(path("proj/ind/sub/f"), "x");
    writeFile(path("proj/dep/g"), "y");
    writeFile(path("top"), "z");
    basicConf("  fileset ind id 4 junction proj/ind independent\n"
              "  fileset dep id 5 junction proj/dep\n");
    // The junction directory itself counts as part of its fileset, not of the parent, as the
    // expected ids below show.
    uint64_t indJ = realIno(path("proj/ind")), indF = realIno(path("proj/ind/sub/f"));
    uint64_t depJ = realIno(path("proj/dep")), depF = realIno(path("proj/dep/g"));
    uint64_t top = realIno(path("top"));

    // A handle on the whole file system reports the objects of every inode space, each with its
    // own fileset id.
    vorq_fssnap_handle* whole = handle();
    ASSERT_NE(whole, nullptr);
    std::vector<Inode> all = scan(whole);
    struct Fileset {
        uint64_t ino;
        uint32_t id;
    } want[] = {{3, 0}, {top, 0}, {indJ, 4}, {indF, 4}, {depJ, 5}, {depF, 5}};
    for (const Fileset& w : want) {
        const Inode* r = find(all, w.ino);
        ASSERT_NE(r, nullptr) << w.ino;
        EXPECT_EQ(r->fileset, w.id) << w.ino;
    }
    vorq_free_fssnaphandle(whole);

    struct SpaceCase {
        const char* fset;
        std::vector<uint64_t> in, out;
    } cases[] = {
        {"ind", {indJ, indF}, {3, top, depJ, depF}},
        {"dep", {3, top, depJ, depF}, {indJ, indF}},  // a dependent fileset shares the root's space
        {"root", {3, top, depJ, depF}, {indJ, indF}},
    };
    // The handle on ind sees only ind's objects, not even inode 3. The handles on dep and root
    // give the same listing, because only an independent fileset has its own space.
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.fset);
        vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", c.fset, nullptr);
        ASSERT_NE(h, nullptr);
        std::vector<Inode> v = scan(h);
        for (uint64_t n : c.in) EXPECT_NE(find(v, n), nullptr) << n;
        for (uint64_t n : c.out) EXPECT_EQ(find(v, n), nullptr) << n;
        vorq_free_fssnaphandle(h);
    }
}

TEST_F(ScanTest, EightThreadsWithTheirOwnScansSeeTheSameListing) {
    makeTree();
    for (int i = 0; i < 40; ++i) writeFile(path("a/b/n" + std::to_string(i)), std::to_string(i));
    basicConf();
    // Sized before the threads start, so each writes to its own element and the vectors never
    // move.
    std::vector<std::vector<Inode>> results(8);
    // Starts at -1 so that a thread that returns early without a handle shows up as a failure.
    std::vector<int> errs(8, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
            if (!h) return;
            const char* names[] = {"vorq.x"};
            // Odd threads ask for one attribute name and even ones for none; the listing has to be
            // the same either way.
            results[t] = scantest::scanAll(h, &errs[t], t % 2 ? 1 : 0, t % 2 ? names : nullptr);
            vorq_free_fssnaphandle(h);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(errs[t], 0) << t;
        // Equal sizes are required before the loop, since it indexes both listings by the length
        // of the first.
        ASSERT_EQ(results[t].size(), results[0].size()) << t;
        for (size_t i = 0; i < results[0].size(); ++i) {
            EXPECT_EQ(results[t][i].ino, results[0][i].ino);
            EXPECT_EQ(results[t][i].gen, results[0][i].gen);
            EXPECT_EQ(results[t][i].size, results[0][i].size);
        }
    }
    EXPECT_GT(results[0].size(), 40u);
}

TEST_F(ScanTest, BadArgumentsAreRefusedWithEinval) {
    basicConf();
    vorq_fssnap_handle* h = handle();
    ASSERT_NE(h, nullptr);
    vorq_ino64_t highest = 0;
    const vorq_iattr64_t* ia = nullptr;
    // Readable memory that no open call returned. It stands for a foreign scan here and for a
    // foreign handle further down.
    char foreign[512] = {};
    auto* fake = reinterpret_cast<vorq_iscan_t*>(foreign);
    // After the close the pointer is stale, and the calls below must recognise that without
    // relying on what it points to.
    vorq_iscan_t* closed = vorq_open_inodescan64(h, nullptr, &highest);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(vorq_close_inodescan(closed), 0);
    for (vorq_iscan_t* bad : {static_cast<vorq_iscan_t*>(nullptr), fake, closed}) {
        // Cleared before each call, or the EINVAL of the previous one would satisfy the check.
        errno = 0;
        EXPECT_EQ(vorq_next_inode64(bad, UINT64_MAX, &ia), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(vorq_seek_inode64(bad, 3), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(vorq_close_inodescan(bad), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    // Null is not tried here, because for a lookup a null scan is valid and means the most recent
    // handle.
    EXPECT_EQ(vorq_stat_inode64(fake, 3, UINT64_MAX, &ia), -1);
    EXPECT_EQ(errno, EINVAL);

    vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &highest);
    ASSERT_NE(s, nullptr);
    errno = 0;
    EXPECT_EQ(vorq_next_inode64(s, UINT64_MAX, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    const char* buf = nullptr;
    // The scan is good but the length pointer is missing; the attribute buffer cannot be used
    // without its length.
    EXPECT_EQ(vorq_next_inode_with_xattrs64(s, UINT64_MAX, &ia, &buf, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    vorq_close_inodescan(s);

    auto* fakeHandle = reinterpret_cast<vorq_fssnap_handle*>(foreign);
    for (vorq_fssnap_handle* bad : {static_cast<vorq_fssnap_handle*>(nullptr), fakeHandle}) {
        errno = 0;
        EXPECT_EQ(vorq_open_inodescan64(bad, nullptr, &highest), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // Incremental scans from another snapshot come later.
    vorq_fssnap_id other{};
    // The handle and the other arguments are valid, so the refusal is ENOSYS and not EINVAL.
    other.fsid_snapid = 5;
    errno = 0;
    EXPECT_EQ(vorq_open_inodescan64(h, &other, &highest), nullptr);
    EXPECT_EQ(errno, ENOSYS);
    vorq_free_fssnaphandle(h);
}

}  // namespace
