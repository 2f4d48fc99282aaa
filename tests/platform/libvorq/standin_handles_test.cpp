// ctest-label: standin
// Handles of file systems, filesets and snapshots: by name (name or device, with or
// without "/dev/"), by path (live, copy, snapshot store), their texts and ids, and the
// refusal of bad, freed and foreign handles.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Opens handles by name and by path for the live tree, its filesets and two snapshots, and
// compares the texts and ids they report. SetUp lays out the snapshot store by hand: s1 is a copy
// of the whole file system and s2 a copy of fileset ind alone, a difference that decides many
// expected paths and refusals. texts gathers what a handle says about itself, so table-driven
// tests can compare plain values and then free the handle.
class HandleTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        mkdirs("proj/ind/sub");
        mkdirs("proj/dep");
        // Each snapshot needs its directory and a .map file beside it. The copies hold only the
        // directories that the tests look up.
        std::string store = sd + "/fs1/snapshots";
        ASSERT_EQ(system(("mkdir -p '" + store + "/s1/proj/ind' '" + store + "/s2'").c_str()), 0);
        writeFile(store + "/s1.map", "");
        writeFile(store + "/s2.map", "");
        // The mask, the inodes per block and the creation time 1000.5 are read back by later
        // tests.
        basicConf("  inode-mask 0xff\n  inodes-per-block 64\n"
                  "  fileset ind id 1 junction proj/ind independent\n"
                  "  fileset dep id 2 junction proj/dep\n"
                  "  snapshot s1 id 7 created 1000.5\n"
                  "  snapshot s2 id 8 fileset ind\n");
    }

    struct Texts {
        std::string path, fsname, snapname;
        long long snapid = -1;
        int snapErr = 0;
    };
    // A null result becomes the text "(null)", because a std::string cannot be built from a null
    // pointer and a failed comparison should print something readable.
    Texts texts(vorq_fssnap_handle* h) {
        Texts t;
        const char* p = vorq_get_pathname_from_fssnaphandle(h);
        const char* f = vorq_get_fsname_from_fssnaphandle(h);
        t.path = p ? p : "(null)";
        t.fsname = f ? f : "(null)";
        errno = 0;
        const char* s = vorq_get_snapname_from_fssnaphandle(h);
        t.snapname = s ? s : "(null)";
        // Saved before the next library call can change errno, and kept at 0 when there is a name,
        // even an empty one.
        t.snapErr = s ? 0 : errno;
        t.snapid = vorq_get_snapid_from_fssnaphandle64(h);
        return t;
    }
};

TEST_F(HandleTest, ByNameAcceptsNameAndDevice) {
    for (const char* name : {"fs1", "/dev/fs1"}) {
        SCOPED_TRACE(name);
        // A null and an empty snapshot name both mean the live file system, which reports an empty
        // name and id 0.
        for (const char* snap : {static_cast<const char*>(nullptr), ""}) {
            vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name(name, snap);
            ASSERT_NE(h, nullptr);
            Texts t = texts(h);
            EXPECT_EQ(t.path, fs);
            EXPECT_EQ(t.fsname, "fs1");
            EXPECT_EQ(t.snapname, "");
            EXPECT_EQ(t.snapid, 0);
            EXPECT_EQ(vorq_free_fssnaphandle(h), 0);
        }
    }
}

TEST_F(HandleTest, ConfiguredDeviceIsFoundWithAndWithoutDev) {
    // This replaces the whole configuration from SetUp, so the filesets and snapshots are gone and
    // only fs1 with its device remains.
    basicConf("  device /dev/vq7\n");
    for (const char* name : {"vq7", "/dev/vq7", "fs1"}) {
        vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name(name, nullptr);
        ASSERT_NE(h, nullptr) << name;
        vorq_free_fssnaphandle(h);
    }
}

TEST_F(HandleTest, ByNameRefusals) {
    struct Case {
        const char* fs;
        const char* snap;
        int err;
    } cases[] = {
        {"nope", nullptr, ENOENT},
        {"/dev/nope", nullptr, ENOENT},
        {"fs1", "nope", ENOENT},
        {"fs1", "s2", ENOENT},  // a fileset snapshot is not a file-system snapshot
        {nullptr, nullptr, EINVAL},
    };
    for (const Case& c : cases) {
        errno = 0;
        // A null char pointer must not be written to the message stream, so the null case gets a
        // text of its own.
        EXPECT_EQ(vorq_get_fssnaphandle_by_name(c.fs, c.snap), nullptr) << (c.fs ? c.fs : "null");
        EXPECT_EQ(errno, c.err);
    }
}

TEST_F(HandleTest, SnapshotHandleByName) {
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", "s1");
    ASSERT_NE(h, nullptr);
    Texts t = texts(h);
    // The path of a snapshot handle is the copy's directory in the store, not the mount.
    EXPECT_EQ(t.path, sd + "/fs1/snapshots/s1");
    EXPECT_EQ(t.snapname, "s1");
    EXPECT_EQ(t.snapid, 7);
    vorq_fssnap_id id;
    ASSERT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, &id), 0);
    EXPECT_EQ(id.fsid_snapid, 7u);
    EXPECT_EQ(id.fsid_created_sec, 1000);
    // The configured time 1000.5 is split into 1000 seconds and 500000000 nanoseconds.
    EXPECT_EQ(id.fsid_created_nsec, 500000000u);
    vorq_free_fssnaphandle(h);
}

TEST_F(HandleTest, FilesetHandlesByName) {
    struct Case {
        const char* fset;
        const char* snap;
        std::string path;
        long long snapid;
    };
    // The path shows which copy is used: ind in s1 lies at proj/ind inside the full copy, while in
    // s2 the copy's top is the fileset itself.
    const Case cases[] = {
        {"root", nullptr, fs, 0},
        {"ind", nullptr, fs + "/proj/ind", 0},
        {"dep", "", fs + "/proj/dep", 0},
        {"ind", "s1", sd + "/fs1/snapshots/s1/proj/ind", 7},  // a file-system snapshot serves every fileset
        {"ind", "s2", sd + "/fs1/snapshots/s2", 8},            // a fileset snapshot its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fset) + "/" + (c.snap ? c.snap : "null"));
        vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", c.fset, c.snap);
        ASSERT_NE(h, nullptr) << errno;
        Texts t = texts(h);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.snapid, c.snapid);
        vorq_free_fssnaphandle(h);
    }
    errno = 0;
    // s2 belongs to ind, so any other fileset gets ENOENT, even root, whose live tree contains
    // ind.
    EXPECT_EQ(vorq_get_fset_snaphandle_by_name("fs1", "dep", "s2"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vorq_get_fset_snaphandle_by_name("fs1", "root", "s2"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vorq_get_fset_snaphandle_by_name("fs1", "nope", nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vorq_get_fset_snaphandle_by_name("fs1", nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(HandleTest, ByPathLiveCopyAndStore) {
    struct Case {
        const char* name;
        std::string path;
        // Chooses the call: true asks for the fileset that holds the path, false for the whole
        // file system or snapshot.
        bool fset;
        std::string handlePath;  // "" when the call fails
        int err;
        std::string snapname;
        // A handle can be opened and still refuse its snapshot name. A path inside an independent
        // fileset gives a handle for the mount, but asking that handle for the name fails with
        // VORQ_E_INODE_SPACE.
        int snapErr;
    };
    const std::string store = sd + "/fs1/snapshots";
    // A missing path is judged by where it would lie: ENOENT under the mount, EINVAL elsewhere.
    // The store itself gives EPERM, since it belongs to no single snapshot.
    const Case cases[] = {
        {"the mount", fs, false, fs, 0, "", 0},
        {"a path with // . and ..", fs + "//proj/./dep/..", false, fs, 0, "", 0},
        {"a dependent fileset", fs + "/proj/dep", false, fs, 0, "", 0},
        {"inside an independent fileset", fs + "/proj/ind/sub", false, fs, 0, "", VORQ_E_INODE_SPACE},
        {"fileset handle of it", fs + "/proj/ind/sub", true, fs + "/proj/ind", 0, "", 0},
        {"fileset handle of the root", fs + "/proj", true, fs, 0, "", 0},
        {"in a copy", store + "/s1/proj", false, store + "/s1", 0, "s1", 0},
        {"fileset handle in a copy", store + "/s1/proj/ind", true, store + "/s1/proj/ind", 0, "s1", 0},
        {"in a fileset copy", store + "/s2", false, store + "/s2", 0, "s2", 0},
        {"the snapshot store", store, false, "", EPERM, "", 0},
        {"outside", base, false, "", EINVAL, "", 0},
        {"missing inside", fs + "/nope", false, "", ENOENT, "", 0},
        {"missing outside", base + "/nope/deeper", false, "", EINVAL, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        vorq_fssnap_handle* h = c.fset ? vorq_get_fset_snaphandle_by_path(c.path.c_str())
                                       : vorq_get_fssnaphandle_by_path(c.path.c_str());
        // An empty expected path marks a refusal. There is no handle to examine or free, so the
        // loop moves on.
        if (c.handlePath.empty()) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(errno, c.err);
            continue;
        }
        ASSERT_NE(h, nullptr) << errno;
        Texts t = texts(h);
        EXPECT_EQ(t.path, c.handlePath);
        EXPECT_EQ(t.snapErr, c.snapErr);
        // If the name call is expected to fail, the text is "(null)" and there is nothing to
        // compare.
        if (!c.snapErr) {
            EXPECT_EQ(t.snapname, c.snapname);
        }
        vorq_free_fssnaphandle(h);
    }
}

TEST_F(HandleTest, FreedNullAndForeignHandlesAreRefused) {
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vorq_free_fssnaphandle(h), 0);
    // Zeroed memory that the library never handed out, passed off as a handle.
    char foreign[256] = {};
    auto* f = reinterpret_cast<vorq_fssnap_handle*>(foreign);
    // h still holds the address freed above, so the loop covers a stale, a null and a foreign
    // pointer with the same expectations.
    for (vorq_fssnap_handle* bad : {h, static_cast<vorq_fssnap_handle*>(nullptr), f}) {
        errno = 0;
        EXPECT_EQ(vorq_free_fssnaphandle(bad), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(vorq_get_pathname_from_fssnaphandle(bad), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(vorq_get_fsname_from_fssnaphandle(bad), nullptr);
        EXPECT_EQ(vorq_get_snapname_from_fssnaphandle(bad), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(vorq_get_snapid_from_fssnaphandle64(bad), -1);
        EXPECT_EQ(errno, EINVAL);
        vorq_fssnap_id id;
        EXPECT_EQ(vorq_get_fssnapid_from_fssnaphandle(bad, &id), -1);
        uint64_t mask;
        int ipb;
        EXPECT_EQ(vorq_get_fset_masks(bad, nullptr, &mask, &ipb), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(HandleTest, MasksAndLiveId) {
    vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", "root", nullptr);
    ASSERT_NE(h, nullptr);
    uint64_t mask = 0, fsetMask = 99;
    int ipb = 0;
    // The first output may be null, but a null in place of the inode mask is refused further down.
    EXPECT_EQ(vorq_get_fset_masks(h, nullptr, &mask, &ipb), 0);
    EXPECT_EQ(mask, 0xffu);
    EXPECT_EQ(ipb, 64);
    EXPECT_EQ(vorq_get_fset_masks(h, &fsetMask, &mask, &ipb), 0);
    EXPECT_EQ(vorq_get_fset_masks(h, nullptr, nullptr, &ipb), -1);
    EXPECT_EQ(errno, EINVAL);
    vorq_fssnap_id id;
    // Filled with ones, so the zeros expected for the live file system must have been written by
    // the call.
    memset(&id, 0xff, sizeof id);
    EXPECT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, &id), 0);
    EXPECT_EQ(id.fsid_snapid, 0u);
    EXPECT_EQ(id.fsid_created_sec, 0);
    EXPECT_EQ(vorq_get_fssnapid_from_fssnaphandle(h, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    vorq_free_fssnaphandle(h);
}

// Two handles are open at once, so a text kept in one shared buffer would show the second path
// through both pointers.
TEST_F(HandleTest, TextsBelongToTheHandle) {
    vorq_fssnap_handle* a = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    vorq_fssnap_handle* b = vorq_get_fssnaphandle_by_name("fs1", "s1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const char* pa = vorq_get_pathname_from_fssnaphandle(a);
    const char* pb = vorq_get_pathname_from_fssnaphandle(b);
    EXPECT_EQ(std::string(pa), fs);
    EXPECT_EQ(std::string(pb), sd + "/fs1/snapshots/s1");
    vorq_free_fssnaphandle(b);
    // Freeing b must not disturb the text of a, which is read here while a is still open.
    EXPECT_EQ(std::string(pa), fs);
    vorq_free_fssnaphandle(a);
}

}  // namespace
