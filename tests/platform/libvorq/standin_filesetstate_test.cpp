// ctest-label: standin
// Live fileset state: unlink and link through the library's own calls, the
// state laid over vorq.conf, a renamed junction found by its root's inode, and
// a change made by another process seen by this one without a reload.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/platform/libvorq/standin_fixture.h"
#include "tests/sanitizer_build.h"

namespace {

class FilesetState : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        mkdirs("a/f1");
        basicConf("  fileset f1 id 1 junction a/f1 independent\n");
    }
    bool fsetHandle() {
        vorq_fssnap_handle* h = vorq_get_fset_snaphandle_by_name("fs1", "f1", nullptr);
        if (h) vorq_free_fssnaphandle(h);
        return h != nullptr;
    }
};

TEST_F(FilesetState, UnlinkThenLinkElsewhere) {
    ino_t root = realIno(path("a/f1"));
    ASSERT_TRUE(fsetHandle());
    ASSERT_EQ(vorq_standin_fileset_unlink("fs1", "f1"), 0) << vorq_standin_fileset_error();
    // realIno gives 0 for a path that does not exist.
    EXPECT_EQ(realIno(path("a/f1")), 0u);
    EXPECT_EQ(realIno(sd + "/fsetstore/fs1/f1"), root);
    EXPECT_FALSE(fsetHandle());
    EXPECT_EQ(vorq_standin_fileset_unlink("fs1", "f1"), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(vorq_standin_fileset_link("fs1", "f1", path("j").c_str()), 0) << vorq_standin_fileset_error();
    EXPECT_EQ(realIno(path("j")), root);
    EXPECT_TRUE(fsetHandle());
    // Renamed, the junction keeps its fileset.
    ASSERT_EQ(rename(path("j").c_str(), path("k").c_str()), 0);
    vorq_standin_reload();
    std::string table = vorq_standin_fileset_table("fs1");
    EXPECT_NE(table.find("\tLinked\t" + path("k") + "\t"), std::string::npos) << table;
}

TEST_F(FilesetState, RefusalsLeaveTheStateAlone) {
    EXPECT_EQ(vorq_standin_fileset_unlink("fs1", "root"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_standin_fileset_link("fs1", "f1", path("x").c_str()), -1);
    EXPECT_EQ(vorq_standin_fileset_set("fs1", "f1", "mode=sometimes"), -1);
    EXPECT_EQ(vorq_standin_fileset_set("nofs", "f1", "deleted"), -1);
    EXPECT_EQ(errno, ENOENT);
    // The state file must not appear until a change succeeds, so this check stands before the
    // first good unlink.
    EXPECT_EQ(realIno(sd + "/filesets.state"), 0u);
    // f1 has to be unlinked first; while it is linked, every link attempt is refused whatever the
    // path.
    ASSERT_EQ(vorq_standin_fileset_unlink("fs1", "f1"), 0);
    mkdirs("taken");
    EXPECT_EQ(vorq_standin_fileset_link("fs1", "f1", path("taken").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(vorq_standin_fileset_link("fs1", "f1", (base + "/outside").c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FilesetState, AnotherProcessesUnlinkIsSeen) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "the library's fork gate is made anew in the child, which ThreadSanitizer "
                    "still takes for the parent's write-locked one";
#endif
    ASSERT_TRUE(fsetHandle());
    pid_t child = fork();
    // _exit keeps the child from running the parent's teardown and exit handlers, and its status
    // carries the result back.
    if (child == 0) _exit(vorq_standin_fileset_unlink("fs1", "f1") == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Only time passes here, with no reload call: the next lookup must notice the change by
    // itself.
    usleep(150 * 1000);
    EXPECT_FALSE(fsetHandle());
}

}  // namespace
