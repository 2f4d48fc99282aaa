// ctest-label: standin
// Stand-in files that are not regular files (a FIFO, a directory) in place of vorq.conf,
// a state table, a manifest or a state copy: every call still returns, the configuration
// is named as damaged, an unreadable table has no records and a write to it fails EIO.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/libvorq/scan_listing.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// A call that blocks on a FIFO ends the test with SIGALRM instead of hanging it.
class DamagedFileTest : public StandinTest {
protected:
    // The alarm starts after the common set-up and covers the whole test with one limit of 20
    // seconds, not each call.
    void SetUp() override {
        StandinTest::SetUp();
        alarm(20);
    }
    void TearDown() override {
        // Cancelled first, so that the alarm can hit neither the clean-up nor a later test in the
        // same process.
        alarm(0);
        StandinTest::TearDown();
    }

    // The folder that holds the snapshot copies of fs1, with files such as s1.map and s1.attrs.
    std::string store() const { return sd + "/fs1/snapshots"; }

    // Puts a non-regular file of the kind named at p (replacing what is there).
    static void replaceBy(const std::string& kind, const std::string& p) {
        // mkfifo, mkdir and bind all fail if the path exists. A missing file is fine, so the
        // result is not checked. unlink does not remove a directory; tests that put one here clear
        // it themselves.
        unlink(p.c_str());
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p;
        } else if (kind == "directory") {
            ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p;
        } else {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(s, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // sun_path is a short fixed array. Strictly less leaves room for the closing NUL,
            // which the copy of size() + 1 bytes includes.
            ASSERT_LT(p.size(), sizeof addr.sun_path);
            memcpy(addr.sun_path, p.c_str(), p.size() + 1);
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
            // Closing the descriptor does not remove the socket file that bind created, so the
            // path stays occupied by it.
            close(s);
        }
    }

    // Sets one key=value pair. The call takes an array of strings, and the address of the
    // parameter serves as an array of length 1.
    int set(const std::string& p, const char* kv) { return vorq_standin_set(p.c_str(), 1, &kv); }
};

// The errors reported for a damaged configuration, as line and message; collect below fills it
// through its ctx pointer.
struct Report {
    std::vector<std::pair<int, std::string>> errors;
};
void collect(void* ctx, const char*, int line, const char* msg) {
    static_cast<Report*>(ctx)->errors.emplace_back(line, msg);
}

TEST_F(DamagedFileTest, ConfigurationThatIsNoRegularFileIsNamedOnceAndFailsEveryCall) {
    for (const char* kind : {"fifo", "directory", "socket"}) {
        SCOPED_TRACE(kind);
        std::string file = sd + "/vorq.conf";
        replaceBy(kind, file);
        vorq_standin_reload();
        Report r;
        EXPECT_EQ(vorq_standin_check(nullptr, collect, &r), 1);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].first, 0);
        EXPECT_EQ(r.errors[0].second, "not a regular file");
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(vorq_lib_init(0), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(vorq_get_fssnaphandle_by_name("fs1", nullptr), nullptr);
        // Two calls have failed by now, yet the line may appear only once for each reload.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "libvorq: " + file + ":0: not a regular file\n");
        // unlink cannot remove a directory, and one left behind would make the bind of the
        // following socket pass fail.
        if (std::string(kind) == "directory") rmdir(file.c_str());
        else unlink(file.c_str());
    }
}

TEST_F(DamagedFileTest, StateTableThatIsNoRegularFileHasNoRecordsAndRefusesWrites) {
    writeFile(path("file"), "x");
    for (const char* kind : {"fifo", "directory"}) {
        SCOPED_TRACE(kind);
        basicConf();
        std::string table = sd + "/fs1/attrs";
        // Removes what the previous pass left, including a FIFO or a directory in place of the
        // table, and makes an empty folder for the new one.
        ASSERT_EQ(system(("rm -rf '" + sd + "/fs1' && mkdir '" + sd + "/fs1'").c_str()), 0);
        replaceBy(kind, table);
        vorq_standin_state_t s;
        ASSERT_EQ(vorq_standin_get_state(path("file").c_str(), &s), 0) << vorq_standin_error();
        // With no readable records the file gets the pool it has by default, and the read does not
        // count as failed.
        EXPECT_STREQ(s.pool, "system");
        errno = 0;
        EXPECT_EQ(set(path("file"), "pool=data"), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(std::string(vorq_standin_error()), "cannot open " + table + ": not a regular file");
        vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        ASSERT_NE(h, nullptr);
        int err = -1;
        // err starts at -1, so the 0 checked next must have been written by scanAll. The scan has
        // to list the file system although its state table cannot be read.
        EXPECT_FALSE(scantest::scanAll(h, &err).empty());
        EXPECT_EQ(err, 0);
        vorq_free_fssnaphandle(h);
        struct stat st {};
        // lstat looks at the entry itself. It must still be the FIFO or directory, so the refused
        // write did not replace it with a new regular file.
        ASSERT_EQ(lstat(table.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
    }
}

TEST_F(DamagedFileTest, LiveStateTableThatIsAFifoRefusesASnapshotCopy) {
    basicConf();
    ASSERT_EQ(system(("mkdir -p '" + store() + "'").c_str()), 0);
    std::string table = sd + "/fs1/attrs";
    replaceBy("fifo", table);
    char err[512] = "";
    errno = 0;
    // This call reports its reason in the caller's buffer, unlike the write in the previous test,
    // whose reason comes from vorq_standin_error.
    EXPECT_EQ(vorq_standin_snapshot_copy("fs1", "s1", nullptr, err, sizeof err), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(std::string(err), table + ": not a regular file");
    // ls -A also lists names that start with a dot, so a hidden temporary file left by the failed
    // copy would be noticed.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + store() + "')\"").c_str()), 0) << "nothing left in the store";
}

TEST_F(DamagedFileTest, SnapshotFilesThatAreFifosStillServeTheCopy) {
    mkdirs("d");
    writeFile(path("d/f"), "x");
    for (const char* name : {"s1.map", "s1.attrs"}) {
        SCOPED_TRACE(name);
        // Each pass begins with an empty store, because the last one left a copy with a FIFO in
        // it.
        ASSERT_EQ(system(("rm -rf '" + sd + "/fs1' && mkdir -p '" + store() + "'").c_str()), 0);
        basicConf();
        char err[512] = "";
        // The copy is made while its files can still be written normally; only then is one of them
        // replaced, which imitates damage to a finished snapshot.
        ASSERT_EQ(vorq_standin_snapshot_copy("fs1", "s1", nullptr, err, sizeof err), 0) << err;
        replaceBy("fifo", store() + "/" + name);
        // The snapshot is added to the configuration once its copy exists, under the same name s1,
        // so that the lookup below can find it.
        basicConf("  snapshot s1 id 7\n");
        vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", "s1");
        ASSERT_NE(h, nullptr);
        int e = -1;
        std::vector<scantest::Inode> all = scantest::scanAll(h, &e);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(all.size(), 3u);  // the root, d and d/f
        vorq_free_fssnaphandle(h);
    }
}

TEST_F(DamagedFileTest, CallLogThatIsAFifoNobodyReadsLogsNothing) {
    std::string log = base + "/calls.log";
    // Opening a FIFO for writing normally blocks until somebody reads it, so a call that opened
    // this log the plain way would hang until the alarm.
    replaceBy("fifo", log);
    basicConf("log " + log + "\n");
    // Both calls must succeed, since a log that cannot be written may not change the result of the
    // call it records.
    EXPECT_EQ(vorq_lib_init(0), 0);
    struct stat st {};
    EXPECT_EQ(vorq_stat(fs.c_str(), &st), 0);
}

}  // namespace
