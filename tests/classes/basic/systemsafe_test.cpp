// ctest-label: rt.clean
// system_safe: the wait status, the start without waiting, the standard
// error file (appended, created 0600, never left closed), an exec failure's
// status and bad argument vectors.
#include "classes/basic/systemsafe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs short shell scripts through system_safe and checks the status it returns and the files the
// scripts leave. SetUp makes a new directory for each test and TearDown deletes it, so files from
// one test never reach the next. run wraps a script line in a /bin/sh vector and hands on the
// error file and the wait flag, and read fetches a whole file for comparison. Tests of bad vectors
// call system_safe directly.
class SystemSafe : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/systemsafe.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int run(const std::string& line, const char* errFile, bool wait = true) {
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                        const_cast<char*>(line.c_str()), nullptr};
        // The script starts with an empty environment, so nothing set in the test process can
        // change its result.
        char* envp[] = {nullptr};
        return system_safe(argv, envp, errFile, wait);
    }
    std::string dir;
};

TEST_F(SystemSafe, ReturnsTheWaitStatus) {
    struct Case {
        const char* line;
        int exitCode;
    };
    for (Case c : {Case{"exit 0", 0}, Case{"exit 4", 4}, Case{"exit 255", 255}}) {
        int st = run(c.line, nullptr);
        ASSERT_TRUE(WIFEXITED(st)) << c.line;
        EXPECT_EQ(WEXITSTATUS(st), c.exitCode) << c.line;
    }
    // $$ is the shell's own process id, so the process being waited for dies by the signal and no
    // exit code exists.
    int st = run("kill -TERM $$", nullptr);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST_F(SystemSafe, ExecFailureEndsWithItsErrno) {
    char* argv[] = {const_cast<char*>("/no/such/program"), nullptr};
    int st = system_safe(argv, nullptr, nullptr, true);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), ENOENT);
}

TEST_F(SystemSafe, EmptyVectorIsRefusedWithoutForking) {
    char* none[] = {nullptr};
    // Cleared so that the EINVAL below can only come from this call.
    errno = 0;
    EXPECT_EQ(system_safe(none, nullptr, nullptr, true), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(system_safe(nullptr, nullptr, nullptr, true), -1);
}

TEST_F(SystemSafe, StandardErrorIsAppendedToTheFileCreatedPrivate) {
    std::string err = dir + "/err";
    run("echo one >&2", err.c_str());
    run("echo two >&2", err.c_str());
    EXPECT_EQ(read(err), "one\ntwo\n");
    struct stat st;
    ASSERT_EQ(stat(err.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SystemSafe, UnopenableErrorFileLeavesStandardErrorOnDevNull) {
    // Were descriptor 2 left closed, the command's next open would take it
    // and its error texts would land in that file.
    std::string side = dir + "/side";
    std::string line = "readlink /proc/self/fd/2 >" + dir + "/fd2; exec 5>" + side + "; echo oops >&2";
    // The parent directories do not exist, so the open fails even with creation allowed.
    std::string bad = dir + "/missing/dir/err";
    int st = run(line, bad.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(read(dir + "/fd2"), "/dev/null\n");
    EXPECT_EQ(read(side), "");
}

TEST_F(SystemSafe, WithoutWaitingReturnsAtOnceWhileTheChildSleeps) {
    std::string mark = dir + "/mark";
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(run("touch " + mark, nullptr, false), 0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // Only whole seconds are compared; a difference of 1 still means that less than 2 seconds
    // passed.
    EXPECT_LT(t1.tv_sec - t0.tv_sec, 2);
    EXPECT_NE(access(mark.c_str(), F_OK), 0);  // still within its 3 seconds
    int waited = 0;
    // Polls every 100 ms for at most 100 rounds, about 10 seconds, so a child that never runs
    // fails the test instead of hanging it.
    while (access(mark.c_str(), F_OK) != 0 && waited < 100) {
        usleep(100 * 1000);
        waited++;
    }
    EXPECT_GE(waited, 20);  // about 3 seconds, not at once
    EXPECT_LT(waited, 100);
    // Collects children that have already ended, without blocking on one still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
