// ctest-label: standin
// Per-file state: the keys of the set-up tool, their checks, the state table keyed by
// number and generation (a reused number starts clean), appends from several processes
// at once, and compaction.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/libvorq/standin_fixture.h"
#include "tests/sanitizer_build.h"

namespace {

class StateTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        mkdirs("f1/d");
        writeFile(path("file"), "x");
        // The limit of 2 is what makes repl=2,1 acceptable and repl=3,1 an error. f1 is the
        // junction of fileset 5, so f1/d lies in that fileset while file stays outside it.
        basicConf("  max-replicas 2\n  keys k1 k2\n  fileset f1 id 5 junction f1\n");
    }
    // Hands all pairs over in one call, so a refusal of one pair refuses the whole set. The result
    // comes back unchecked because some tests expect -1.
    int set(const std::string& p, std::vector<const char*> kv) {
        return vorq_standin_set(p.c_str(), static_cast<int>(kv.size()), kv.data());
    }
    // A failed read marks the test failed with the library's message but still returns. The memset
    // gives fields that the call leaves alone a defined zero.
    vorq_standin_state_t get(const std::string& p) {
        vorq_standin_state_t s;
        memset(&s, 0, sizeof s);
        EXPECT_EQ(vorq_standin_get_state(p.c_str(), &s), 0) << vorq_standin_error();
        return s;
    }
};

TEST_F(StateTest, DefaultsOfAFileWithoutRecord) {
    vorq_standin_state_t s = get(path("file"));
    EXPECT_EQ(s.ino, realIno(path("file")));
    EXPECT_NE(s.gen, 0u);
    // Without a gen key the reported generation is the natural one; the override test further down
    // makes the two differ.
    EXPECT_EQ(s.gen, s.natural_gen);
    EXPECT_STREQ(s.pool, "system");
    EXPECT_STREQ(s.fileset, "root");
    EXPECT_EQ(s.repl_data, 1u);
    EXPECT_EQ(s.repl_meta, 1u);
    EXPECT_EQ(s.maxrepl_data, 2u);
    EXPECT_EQ(s.maxrepl_meta, 2u);
    EXPECT_EQ(s.compressed, 0);
    EXPECT_EQ(s.moves, 0u);
    // The OR is 0 only if all four flag words are 0.
    EXPECT_EQ(s.aflags | s.xflags | s.flags3 | s.flags4, 0u);
    vorq_standin_state_t d = get(path("f1/d"));
    EXPECT_STREQ(d.fileset, "f1");
    EXPECT_EQ(d.fileset_id, 5u);
    EXPECT_STREQ(get(path("f1")).fileset, "f1");  // the junction belongs to its fileset
    // The root of the mount answers with the fixed number 3, whatever inode number its directory
    // really has.
    EXPECT_EQ(get(fs).ino, 3u);
}

TEST_F(StateTest, EveryKeyComesBack) {
    ASSERT_EQ(set(path("file"), {"pool=data", "repl=2,1", "maxrepl=2,2", "compressed=1", "key=k2", "aflags=0x10000",
                                 "xflags=0x8", "flags3=7", "flags4=0x40", "nfs4acl=0:0:0x80000000:0x1:1"}),
              0)
        << vorq_standin_error();
    vorq_standin_state_t s = get(path("file"));
    EXPECT_STREQ(s.pool, "data");
    EXPECT_EQ(s.pool_id, 1u);
    EXPECT_EQ(s.repl_data, 2u);
    EXPECT_EQ(s.repl_meta, 1u);
    EXPECT_EQ(s.compressed, 1);
    EXPECT_STREQ(s.key, "k2");
    EXPECT_EQ(s.aflags, 0x10000u);
    // Only 0x8 was set, yet the compressed bit is reported too. After compressed=0 below, xflags
    // reads 0x8 again, so the bit follows the compressed key and does not stick to the xflags
    // value.
    EXPECT_EQ(s.xflags, 0x8u | VORQ_WINFLAG_COMPRESSED);
    EXPECT_EQ(s.flags3, 7u);
    EXPECT_EQ(s.flags4, 0x40u);
    // Later records win key by key.
    ASSERT_EQ(set(path("file"), {"compressed=0", "pool=system"}), 0);
    s = get(path("file"));
    EXPECT_EQ(s.compressed, 0);
    EXPECT_EQ(s.xflags, 0x8u);
    EXPECT_STREQ(s.pool, "system");
    // The second set did not mention key, so k2 must survive from the first one.
    EXPECT_STREQ(s.key, "k2");
}

TEST_F(StateTest, RefusedChangesWriteNothing) {
    // kv is the pair that has to be refused. A value is refused when it does not fit, not cut
    // down: 0x1ffffffff takes 33 bits and must not become 0xffffffff.
    struct Case {
        const char* kv;
        // Part of the expected error text; it is searched for with find, so text around it does
        // not matter.
        const char* message;
    } cases[] = {
        {"pool=nope", "unknown pool nope"},
        {"repl=3,1", "bad value for repl"},  // above max-replicas
        {"repl=0,1", "bad value for repl"},
        {"maxrepl=2", "bad value for maxrepl"},
        {"compressed=maybe", "bad value for compressed"},
        {"gen=-1", "bad value for gen"},
        {"gen= 5", "bad value for gen"},  // strtoull would skip the blank
        {"aflags=+5", "bad value for aflags"},
        {"xflags=0x1ffffffff", "bad value for xflags"},
        {"nfs4acl=9:0:0:1:1", "bad NFSv4 ACL"},
        {"colour=blue", "unknown key colour"},
        {"moves=4", "unknown key moves"},
        {"novalue", "not KEY=VALUE"},
    };
    std::string table = sd + "/fs1/attrs";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kv);
        // Cleared because the previous case left EINVAL behind, which would hide a call that fails
        // without setting errno.
        errno = 0;
        // A good key before the bad one must not be written either.
        EXPECT_EQ(set(path("file"), {"pool=data", c.kv}), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_NE(std::string(vorq_standin_error()).find(c.message), std::string::npos) << vorq_standin_error();
        struct stat st {};
        // A missing table and an empty one both count as nothing written, since no step of this
        // test stores anything.
        EXPECT_TRUE(stat(table.c_str(), &st) != 0 || st.st_size == 0);
    }
    // A path outside the mount is an invalid argument, while a missing one inside it is reported
    // as missing.
    EXPECT_EQ(set(base, {"pool=data"}), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(set(path("nope"), {"pool=data"}), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A value of the table that holds more than its number (an encoded NUL or blank inside
// it) is not read as the number before it; the record's other keys still apply.
TEST_F(StateTest, TableValuesWithBytesOutsideTheNumberAreIgnored) {
    vorq_standin_state_t before = get(path("file"));
    // A table line starts with the number and the natural generation, not with an overriding gen;
    // under another generation it would not apply to this file.
    std::string key = std::to_string(before.ino) + " " + std::to_string(before.natural_gen);
    // An ofstream does not create missing directories, so the table's directory has to be there
    // first.
    mkdir((sd + "/fs1").c_str(), 0755);
    // Decoded, gen=7%0099 is 7, a NUL byte and 99, and aflags=5%208 is 5, a blank and 8. A reader
    // that stops at the first byte that is no digit would take 7 and 5.
    std::ofstream(sd + "/fs1/attrs", std::ios::app) << key << " gen=7%0099 pool=data\n"
                                                     << key << " aflags=5%208\n";
    vorq_standin_reload();
    vorq_standin_state_t s = get(path("file"));
    EXPECT_EQ(s.gen, before.natural_gen);
    EXPECT_EQ(s.aflags, 0u);
    EXPECT_STREQ(s.pool, "data");
}

TEST_F(StateTest, GenerationOverrideAndNumberReuse) {
    uint64_t ino = 0, gen = 0;
    ASSERT_EQ(vorq_standin_fileid(AT_FDCWD, path("file").c_str(), 0, &ino, &gen), 0);
    vorq_standin_state_t before = get(path("file"));
    // The lookup by path and the state call must agree on the generation, here and again after the
    // override.
    EXPECT_EQ(gen, before.gen);
    ASSERT_EQ(set(path("file"), {"gen=77", "pool=data"}), 0);
    ASSERT_EQ(vorq_standin_fileid(AT_FDCWD, path("file").c_str(), 0, &ino, &gen), 0);
    EXPECT_EQ(gen, 77u);
    EXPECT_EQ(get(path("file")).gen, 77u);
    // A record of the same number under another generation (a deleted file whose number
    // came back) does not apply to the object now there.
    vorq_standin_state_t now = get(path("file"));
    // The XOR with a nonzero constant is sure to give a generation other than the natural one. The
    // natural one is used because it stays the key of the record although gen now reads 77.
    std::ofstream(sd + "/fs1/attrs", std::ios::app)
        << now.ino << " " << (now.natural_gen ^ 0x5a5a) << " pool=data key=k1 gen=99\n";
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);  // takes the append
    ASSERT_NE(h, nullptr);
    vorq_standin_state_t after = get(path("file"));
    EXPECT_EQ(after.gen, 77u);
    // A key of k1 or a gen of 99 would mean that the planted record was matched by number alone.
    EXPECT_STREQ(after.key, "");
    vorq_free_fssnaphandle(h);
    // A file made anew gets a generation of its own, even under a reused number.
    unlink(path("file").c_str());
    writeFile(path("file"), "y");
    vorq_standin_state_t fresh = get(path("file"));
    EXPECT_NE(fresh.gen, 77u);
    EXPECT_STREQ(fresh.pool, "system");
    // Whether the number comes back is up to the file system below, so a different generation is
    // only asked for when it did.
    if (fresh.ino == before.ino) {
        EXPECT_NE(fresh.natural_gen, before.natural_gen);
    }
}

// Four children each set flags3 50 times on a file of their own while all append to one table.
// That must leave 4 * 50 = 200 lines, so a lost or merged append shows in the count.
TEST_F(StateTest, ConcurrentWritersLoseNothing) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "the library's fork gate is made anew in each child, which ThreadSanitizer "
                    "still takes for the parent's write-locked one";
#endif
    const int kProcs = 4, kEach = 50;
    std::vector<std::string> files;
    for (int p = 0; p < kProcs; ++p) {
        files.push_back(path("w" + std::to_string(p)));
        writeFile(files.back(), "x");
    }
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Counts failed sets. A gtest failure in a child would not reach the parent, so the
            // count travels as the exit status; it is at most 50 and fits the 8 bits of a status.
            int bad = 0;
            for (int i = 0; i < kEach; ++i) {
                std::string f = "flags3=" + std::to_string(i + 1);
                const char* kv[] = {f.c_str()};
                bad += vorq_standin_set(files[static_cast<size_t>(p)].c_str(), 1, kv) != 0;
            }
            // _exit keeps the child from running on into the rest of the test and from running
            // exit handlers inherited from the parent.
            _exit(bad);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(k, &st, 0), k);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::ifstream in(sd + "/fs1/attrs");
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, kProcs * kEach);
    // Each file has a single writer whose last record says flags3=50, so the latest record wins
    // with 50.
    for (const std::string& f : files) EXPECT_EQ(get(f).flags3, static_cast<uint32_t>(kEach));
}

// Four records go in: one of gone, two of kept and one of the root. The record of gone is dropped
// and the two of kept become one that holds both pool and key, which leaves two lines.
TEST_F(StateTest, CompactKeepsOnlyLiveRecords) {
    writeFile(path("gone"), "x");
    writeFile(path("kept"), "x");
    ASSERT_EQ(set(path("gone"), {"pool=data"}), 0);
    ASSERT_EQ(set(path("kept"), {"pool=data"}), 0);
    ASSERT_EQ(set(path("kept"), {"key=k1"}), 0);
    // The root reports the fixed number 3, so its record checks that compaction takes the root for
    // live as well.
    ASSERT_EQ(set(fs, {"flags4=1"}), 0);
    unlink(path("gone").c_str());
    EXPECT_EQ(vorq_standin_compact("fs1"), 2);
    std::ifstream in(sd + "/fs1/attrs");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(lines.size(), 2u);
    vorq_standin_state_t s = get(path("kept"));
    EXPECT_STREQ(s.pool, "data");
    EXPECT_STREQ(s.key, "k1");
    EXPECT_EQ(get(fs).flags4, 1u);
    EXPECT_EQ(vorq_standin_compact("nope"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(StateTest, OtherProcessesChangesArriveWithTheNextHandle) {
    // Read before the append, so the library has already answered without the record. The new
    // handle must then be enough to bring it in, with no reload.
    vorq_standin_state_t s = get(path("file"));
    EXPECT_STREQ(s.pool, "system");
    // Another process appends a record directly.
    ASSERT_EQ(mkdir((sd + "/fs1").c_str(), 0755), 0);
    std::ofstream(sd + "/fs1/attrs", std::ios::app) << s.ino << " " << s.natural_gen << " pool=data\n";
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(get(path("file")).pool, "data");
    vorq_free_fssnaphandle(h);
}

// Names starting with vorq. are stored with user. in front, and the user., trusted. and security.
// names stay as they are. Each valid name must also survive the way back.
TEST_F(StateTest, XattrNameForms) {
    struct Case {
        const char* product;
        const char* stored;  // null: not valid
    } cases[] = {
        {"vorq.a", "user.vorq.a"},      {"user.x", "user.x"}, {"trusted.t", "trusted.t"},
        {"security.s", "security.s"},   {"other.x", nullptr}, {"", nullptr},
        {"vorq.", nullptr},
    };
    for (const Case& c : cases) {
        const char* s = vorq_standin_xattr_stored_name(c.product);
        if (!c.stored) {
            EXPECT_EQ(s, nullptr) << c.product;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.product;
        EXPECT_STREQ(s, c.stored);
        EXPECT_STREQ(vorq_standin_xattr_product_name(c.stored), c.product);
    }
    // The prefix has 5 bytes and the rest 251, which makes 256, one more than the 255 Linux allows
    // for an attribute name.
    std::string longName = "user." + std::string(251, 'n');
    EXPECT_EQ(vorq_standin_xattr_stored_name(longName.c_str()), nullptr);  // 256 bytes
    // system. is not among the accepted namespaces, so such a stored name has no product form.
    EXPECT_EQ(vorq_standin_xattr_product_name("system.posix_acl_access"), nullptr);
}

}  // namespace
