// ctest-label: standin
// What every call shares: injected failures (errno, reason, path pattern, count,
// nonroot; errno 0 only there), the call log, thread safety and use after fork.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Each test writes its configuration through basicConf, whose argument carries the extra lines it
// needs: indented settings of the file system, such as quotas no, or top-level lines, such as
// inject and log. The vorq_ calls are then made directly and judged by return value and errno
// together.
class CallsTest : public StandinTest {};

TEST_F(CallsTest, InjectionRules) {
    mkdirs("bad1");
    mkdirs("good");
    basicConf("inject vorq_stat path=*/bad* errno=5 count=2\n"
              "inject vorq_get_fssnaphandle_by_name errno=0\n"
              "inject vorq_statfs64 errno=13 nonroot\n");
    struct stat st {};
    std::string bad = path("bad1"), good = path("good");
    EXPECT_EQ(vorq_stat(good.c_str(), &st), 0);
    for (int i = 0; i < 2; ++i) {
        // Cleared on each pass, so that the 5 left by the first failure cannot satisfy the check
        // of the second.
        errno = 0;
        EXPECT_EQ(vorq_stat(bad.c_str(), &st), -1);
        EXPECT_EQ(errno, 5);
    }
    EXPECT_EQ(vorq_stat(bad.c_str(), &st), 0);  // count used up
    // The one failure that leaves errno at 0, for callers' tests.
    errno = 99;
    // errno holds 99 before the call, so reading 0 afterwards shows that the injected failure
    // wrote errno itself.
    EXPECT_EQ(vorq_get_fssnaphandle_by_name("fs1", nullptr), nullptr);
    EXPECT_EQ(errno, 0);
    struct statfs64 sf {};
    // The result is kept because the nonroot rule makes it depend on the effective user: root gets
    // 0, anybody else gets -1 with errno 13.
    int rc = vorq_statfs64(fs.c_str(), &sf);
    if (geteuid() == 0) {
        EXPECT_EQ(rc, 0);
    } else {
        EXPECT_TRUE(rc == -1 && errno == 13);
    }
}

TEST_F(CallsTest, CallLogHasOneLinePerCall) {
    std::string log = base + "/calls.log";
    basicConf("log " + log + "\n");
    struct stat st {};
    EXPECT_EQ(vorq_stat(fs.c_str(), &st), 0);
    EXPECT_EQ(vorq_stat(base.c_str(), &st), -1);
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    vorq_free_fssnaphandle(h);
    // The log is read while the process that writes it is still running, so each line must have
    // reached the file by the time its call returned.
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    std::string pid = " pid=" + std::to_string(getpid()) + " ";
    EXPECT_EQ(lines[0], "vorq_stat" + pid + "path=" + fs + " rc=0 errno=0");
    EXPECT_EQ(lines[1], "vorq_stat" + pid + "path=" + base + " rc=-1 errno=22");
    // rfind with position 0 matches only at the start of the line, so this checks a prefix and
    // leaves open what follows rc=0.
    EXPECT_EQ(lines[2].rfind("vorq_get_fssnaphandle_by_name" + pid + "fs=fs1 snap=(null) rc=0", 0), 0u);
    EXPECT_EQ(lines[3], "vorq_free_fssnaphandle" + pid + "rc=0 errno=0");
}

TEST_F(CallsTest, FailuresNeverLeaveErrnoAtZero) {
    basicConf("  quotas no\n");
    struct stat st {};
    vorq_quotaInfo_t q;
    char buf[4];
    double v = 0;
    // Each entry returns true when its call failed, which hides the difference between calls that
    // return null and calls that return -1. The lambdas capture by reference and share st, q, buf
    // and v, so they must run before this function ends.
    std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"stat outside", [&] { return vorq_stat("/", &st) == -1; }},
        {"stat null", [&] { return vorq_stat(nullptr, &st) == -1; }},
        {"handle unknown", [&] { return vorq_get_fssnaphandle_by_name("x", nullptr) == nullptr; }},
        {"handle by path outside", [&] { return vorq_get_fssnaphandle_by_path("/") == nullptr; }},
        {"free null", [&] { return vorq_free_fssnaphandle(nullptr) == -1; }},
        {"quota off", [&] { return vorq_quotactl(fs.c_str(), VORQ_QCMD_GET_USER, 0, &q) == -1; }},
        {"pool name small", [&] { return vorq_getpoolname(fs.c_str(), 1, buf, 2) == -1; }},
        {"pools null count", [&] { return vorq_statfspool(fs.c_str(), 0, 0, nullptr, nullptr) == -1; }},
        {"qos inactive", [&] { return vorq_qos_set(fs.c_str(), "other", 0, 0, &v) == -1; }},
        {"scan name null", [&] { return vorq_igetfilesetname(nullptr, 0, buf, 4) == -1; }},
    };
    for (auto& [name, call] : calls) {
        // Without this reset, an errno left by the previous entry would hide a call that fails
        // without setting it.
        errno = 0;
        EXPECT_TRUE(call()) << name;
        EXPECT_NE(errno, 0) << name;
    }
}

TEST_F(CallsTest, ThreadsGiveIdenticalAnswers) {
    // The tree is complete before the threads start and none of them changes it, so inode numbers
    // and the free inode count must stay the same in all rounds.
    mkdirs("a/b");
    for (int i = 0; i < 20; ++i) writeFile(path("a/f" + std::to_string(i)), "x");
    basicConf();
    // Joins everything one thread sees into a string, so that a single comparison covers paths,
    // inode numbers and counts. A failed call ends the run with a short word such as "stat", which
    // differs from the string of a thread that succeeded.
    auto answer = [&]() {
        std::string out;
        for (int round = 0; round < 20; ++round) {
            vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_path(path("a/b").c_str());
            if (!h) return std::string("no handle");
            // The path is appended, and so copied, before the handle is freed; the returned
            // pointer is not used after that.
            out += vorq_get_pathname_from_fssnaphandle(h);
            vorq_free_fssnaphandle(h);
            for (int i = 0; i < 20; ++i) {
                struct stat st {};
                if (vorq_stat(path("a/f" + std::to_string(i)).c_str(), &st) != 0) return std::string("stat");
                out += ' ';
                out += std::to_string(st.st_ino);
            }
            struct statfs64 sf {};
            if (vorq_statfs64(fs.c_str(), &sf) != 0) return std::string("statfs");
            out += " " + std::to_string(sf.f_ffree);
        }
        return out;
    };
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    // The vector already has its eight elements and each thread writes only its own, so no lock is
    // needed. The index t is captured by value because the loop goes on changing it.
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { results[static_cast<size_t>(t)] = answer(); });
    for (auto& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, results[0]);
}

TEST_F(CallsTest, ChildOfAForkWhileOtherThreadsCallGoesOn) {
    basicConf();
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    // These threads keep calls in progress while the main thread forks. A child has only the
    // thread that forked, so a lock held by one of these at that moment would stay locked in the
    // child unless the library handles fork.
    for (int t = 0; t < 4; ++t)
        busy.emplace_back([&] {
            while (!stop) {
                struct stat st {};
                vorq_stat(fs.c_str(), &st);
                vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
                vorq_free_fssnaphandle(h);
            }
        });
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);  // a deadlock would hang the child: fail instead
            struct stat st {};
            vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
            // The chain stops at the first failure, so a null handle is not freed, and st is read
            // only after vorq_stat has filled it.
            int ok = h && vorq_free_fssnaphandle(h) == 0 && vorq_stat(fs.c_str(), &st) == 0 && st.st_ino == 3;
            // _exit ends the child without returning into the test framework, running exit
            // handlers or flushing output buffers inherited from the parent.
            _exit(ok ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // A child killed by the alarm did not exit normally, so WIFEXITED is false and the test
        // fails with the raw status.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    }
    // The flag must be set before the joins, since the busy threads leave their loop only when
    // they see it.
    stop = true;
    for (auto& t : busy) t.join();
}

}  // namespace
