// ctest-label: standin
// Directories by number: entries carry the number and generation the scan reports, the
// DT_ type of the object itself (a link stays a link), junction flags on a fileset's
// junction, "." and ".." first with the root as its own parent, generation 0 with
// "dirent-generation none", and the refusals of the open, read and close calls.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "tests/platform/libvorq/scan_listing.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

using scantest::Entry;

// Builds small trees on disk, declares them as fs1 and reads directories by inode number, then
// compares the entries with an lstat of the real objects and with the generations found by an
// inode scan. Listings stay in a vector where order matters, as for "." and "..", and go through
// byName where a test looks up one name. Trees that are listed are made before the configuration
// is written and a handle is opened. The last test calls the open, read and close functions
// directly and checks return value and errno together.
class DirTest : public StandinTest {
protected:
    // Entries with the same name collapse into one, the later replacing the earlier, so a
    // duplicate cannot be seen in the map. Tests that care also compare the size of the vector.
    std::map<std::string, Entry> byName(const std::vector<Entry>& v) {
        std::map<std::string, Entry> m;
        for (const Entry& e : v) m[e.name] = e;
        return m;
    }
};

TEST_F(DirTest, EntriesCarryTheScansNumbersGenerationsAndTypes) {
    mkdirs("d/sub");
    writeFile(path("d/file"), "x");
    // The target does not exist, so following the link would fail. DT_LNK and the link's own
    // number can only come from the link itself.
    ASSERT_EQ(symlink("/nowhere", path("d/link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("d/fifo").c_str(), 0600), 0);
    // Names are bytes, not words or lines: a blank, a newline and the usual Linux maximum of 255
    // bytes must all come back unchanged.
    const std::string odd[] = {"with blank", "with\nnewline", std::string(255, 'x')};
    for (const std::string& n : odd) writeFile(path("d/" + n), "o");
    basicConf();
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    int err = 0;
    std::map<uint64_t, uint64_t> scanGen;
    // The generations are gathered from a full scan first, as the reference for the directory
    // entries below.
    for (const auto& r : scantest::scanAll(h, &err)) scanGen[r.ino] = r.gen;
    ASSERT_EQ(err, 0);

    // The root is asked for by the library's own number 3, not by the inode number of the tree's
    // top directory on disk.
    std::vector<Entry> root = scantest::readDir(h, 3, &err);
    ASSERT_EQ(err, 0);
    // The checks below index the first two entries, so the test stops here if the listing is
    // shorter than ".", ".." and "d".
    ASSERT_GE(root.size(), 3u);
    EXPECT_EQ(root[0].name, ".");
    EXPECT_EQ(root[1].name, "..");
    EXPECT_EQ(root[0].ino, 3u);
    EXPECT_EQ(root[1].ino, 3u) << "the root's parent is the root";
    uint64_t d = byName(root)["d"].ino;
    // Below the root the numbers are those of the real objects, so lstat gives the expected value.
    ASSERT_EQ(d, realIno(path("d")));

    std::vector<Entry> v = scantest::readDir(h, d, &err);
    ASSERT_EQ(err, 0);
    auto m = byName(v);
    EXPECT_EQ(v[0].name, ".");
    EXPECT_EQ(v[0].ino, d);
    EXPECT_EQ(v[1].name, "..");
    EXPECT_EQ(v[1].ino, 3u);
    struct Want {
        std::string name;
        unsigned type;
    } want[] = {{"sub", DT_DIR}, {"file", DT_REG}, {"link", DT_LNK}, {"fifo", DT_FIFO},
                {odd[0], DT_REG}, {odd[1], DT_REG}, {odd[2], DT_REG}};
    for (const Want& w : want) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(m.count(w.name), 1u);
        const Entry& e = m[w.name];
        EXPECT_EQ(e.type, w.type);
        EXPECT_EQ(e.ino, realIno(path("d/" + w.name)));
        // A number the scan did not report yields 0 from the map, and an entry with generation 0
        // would then match it. The nonzero check after the loop rules that out.
        EXPECT_EQ(e.gen, scanGen[e.ino]) << "the scan's generation";
        EXPECT_EQ(e.flags, 0u);
    }
    // Two dot entries plus the seven wanted names make 9, so an extra or repeated entry fails
    // here.
    EXPECT_EQ(v.size(), 2 + std::size(want));
    for (const Entry& e : v) EXPECT_NE(e.gen, 0u) << e.name;
    vorq_free_fssnaphandle(h);
}

TEST_F(DirTest, JunctionEntriesCarryTheFlags) {
    mkdirs("proj/ind");
    mkdirs("proj/dep");
    mkdirs("proj/plain");
    basicConf("  fileset ind id 1 junction proj/ind independent\n"
              "  fileset dep id 2 junction proj/dep\n");
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    int err = 0;
    auto m = byName(scantest::readDir(h, realIno(path("proj")), &err));
    ASSERT_EQ(err, 0);
    // An independent fileset has its own inode space, so its junction carries both bits, while the
    // dependent one below carries the fileset bit alone.
    EXPECT_EQ(m["ind"].flags, unsigned(VORQ_DE_FSET_JUNCTION | VORQ_DE_ISPACE_JUNCTION));
    EXPECT_EQ(m["dep"].flags, unsigned(VORQ_DE_FSET_JUNCTION));
    EXPECT_EQ(m["plain"].flags, 0u);
    // The junction's own "." is not the junction's entry in its parent.
    auto inside = scantest::readDir(h, realIno(path("proj/ind")), &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(inside[0].flags, 0u);
    vorq_free_fssnaphandle(h);
}

TEST_F(DirTest, GenerationNoneGivesZero) {
    // A benchmark setting: entries skip the per-entry stat and carry generation 0.
    mkdirs("d");
    writeFile(path("d/f"), "x");
    basicConf("  dirent-generation none\n");
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    int err = 0;
    auto v = scantest::readDir(h, realIno(path("d")), &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(v.size(), 3u);
    for (const Entry& e : v) EXPECT_EQ(e.gen, 0u) << e.name;
    // Number and type must still be right although the generation is given up.
    EXPECT_EQ(byName(v)["f"].ino, realIno(path("d/f")));
    EXPECT_EQ(byName(v)["f"].type, unsigned(DT_REG));
    vorq_free_fssnaphandle(h);
}

TEST_F(DirTest, Refusals) {
    mkdirs("d");
    writeFile(path("f"), "x");
    basicConf();
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    struct OpenCase {
        const char* name;
        // The refused numbers are made by adding 1000000 to a real one, far from the few inodes
        // this tree has just been given.
        uint64_t ino;
        int flags;
        int err;
    } opens[] = {
        {"no such number", realIno(path("d")) + 1000000, 0, ENOENT},
        // A live tree that is no restore target opens regular files for writing only.
        {"writing by number takes regular files only", 3, 1, EINVAL},
        {"writing a missing number", realIno(path("d")) + 1000000, 1, ENOENT},
    };
    for (const OpenCase& c : opens) {
        // Cleared before the call, so an errno left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(vorq_iopen64(h, c.ino, c.flags, nullptr, nullptr), nullptr) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
    errno = 0;
    EXPECT_EQ(vorq_iopen64(nullptr, 3, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);

    const vorq_direntx64_t* d = nullptr;
    vorq_ifile_t* file = vorq_iopen64(h, realIno(path("f")), 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    errno = 0;
    EXPECT_EQ(vorq_ireaddir64(file, &d), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // The same regular file now gives EINVAL instead of ENOTDIR: a null result pointer is refused
    // before the object's type matters.
    EXPECT_EQ(vorq_ireaddir64(file, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_iclose(file), 0);
    errno = 0;
    // The stale pointer is handed in again on purpose. Closing and reading must both recognise it
    // and answer EINVAL, whereas closing null below succeeds.
    EXPECT_EQ(vorq_iclose(file), -1) << "closed twice";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_ireaddir64(file, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_iclose(nullptr), 0);

    // A directory removed while open reads as gone.
    vorq_ifile_t* dir = vorq_iopen64(h, realIno(path("d")), 0, nullptr, nullptr);
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(rmdir(path("d").c_str()), 0);
    int rc = 0;
    // Reads until an error or the end, which is a null entry with rc 0. Reaching the end normally
    // would leave rc at 0 and fail the check below.
    do rc = vorq_ireaddir64(dir, &d);
    while (rc == 0 && d);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOENT);
    vorq_iclose(dir);
    vorq_free_fssnaphandle(h);
}

}  // namespace
