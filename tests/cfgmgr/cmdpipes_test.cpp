// ctest-label: cmd
// Child-process pipes: the single pipe in both directions, the three pipes
// with their exit codes and signals, a child that closed its output but
// still writes errors, and the nesting of the ignored terminal signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cfgmgr/cmdpipes.h"

namespace {

TEST(PipeOpen, ReadsTheCommandsOutput) {
    int pid = 0;
    FILE* f = pipeOpen("echo one line; exit 3", "r", &pid);
    ASSERT_NE(f, nullptr);
    // The empty start value keeps the array a valid string, even if nothing is read.
    char line[64] = "";
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one line\n");
    // pipeClose hands back the raw wait status, not the exit code, so WIFEXITED has to hold before
    // WEXITSTATUS may be used to take out the 3.
    int status = pipeClose(f, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(PipeOpen, WritesTheCommandsInput) {
    char path[] = "/tmp/cmdpipes_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed from here on: the shell's redirection opens the file again for cat.
    close(fd);
    int pid = 0;
    FILE* f = pipeOpen((std::string("cat > ") + path).c_str(), "w", &pid);
    ASSERT_NE(f, nullptr);
    fputs("given\n", f);
    // This has to come before the file is read. Closing the stream flushes the buffered text and
    // gives cat its end of input, and the wait makes sure cat has written everything. A status of
    // 0 means a normal exit with code 0.
    EXPECT_EQ(pipeClose(f, pid), 0);
    FILE* r = fopen(path, "r");
    char line[64] = "";
    ASSERT_NE(fgets(line, sizeof line, r), nullptr);
    fclose(r);
    unlink(path);
    EXPECT_STREQ(line, "given\n");
}

TEST(PipeClose, PidZeroDoesNotWait) {
    FILE* f = fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    // With pid 0 there is no child whose status could be returned, so the result is -1.
    EXPECT_EQ(pipeClose(f, 0), -1);
}

// The result of one child run. stdinFd keeps the number pipe3Open gave, for its sign only: the
// descriptor itself is closed by the time the caller sees it.
struct Run3 {
    std::string out, err;
    int exitCode = 0, signal = 0, stdinFd = 0;
};

// Runs the script through sh -c and gathers both outputs until they end. The whole input is
// written before any output is read, so it must stay small enough for the pipes to hold; otherwise
// parent and child could block on each other.
Run3 run3(const char* script, bool withStdin, const char* input = "") {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                    nullptr};
    void* handle = nullptr;
    int fds[3];
    Run3 r;
    EXPECT_EQ(pipe3Open("/bin/sh", argv, withStdin, &handle, fds), 0);
    r.stdinFd = fds[0];
    if (fds[0] >= 0) {
        EXPECT_EQ(write(fds[0], input, strlen(input)), ssize_t(strlen(input)));
        // A filter such as tr reads until end of file, so without this close it would never finish
        // and the loop below would not end. The -1 keeps the stale number from being used again.
        close(fds[0]);
        fds[0] = -1;
    }
    // A stream is done when its descriptor is -1, set either here or by pipe3Poll. Both must be
    // done, as one can end long before the other.
    while (fds[1] >= 0 || fds[2] >= 0) {
        bool ready[3] = {};
        if (pipe3Poll(handle, fds, ready) != 0) break;
        for (int k = 1; k < 3; k++) {
            if (!ready[k]) continue;
            char buf[256];
            ssize_t n = read(fds[k], buf, sizeof buf);
            // A read of 0 bytes or a failed one ends this stream; the other goes on being polled.
            if (n > 0) (k == 1 ? r.out : r.err).append(buf, size_t(n));
            else close(fds[k]), fds[k] = -1;
        }
    }
    pipe3Close(handle, fds, &r.exitCode, &r.signal);
    return r;
}

TEST(Pipe3, StreamsExitCodesAndSignals) {
    struct Case {
        const char* name;
        const char* script;
        bool withStdin;
        const char* input;
        const char* out;
        const char* err;
        // A child that exits by itself has signal -1, while the one killed by SIGKILL is expected
        // to give exit code 4 together with signal 9.
        int exitCode, signal;
    } cases[] = {
        {"both streams, status 0", "echo o; echo e >&2", false, "", "o\n", "e\n", 0, -1},
        {"status 2 is ENOENT in both numberings", "exit 2", false, "", "", "", 2, -1},
        {"killed by a signal", "kill -KILL $$", false, "", "", "", 4, 9},
        {"no stdin reads /dev/null", "cat; echo done", false, "", "done\n", "", 0, -1},
        {"stdin is passed", "tr a-z A-Z", true, "abc\n", "ABC\n", "", 0, -1},
        {"errors after closing stdout", "exec 1>&-; sleep 0.1; echo late >&2", false, "", "", "late\n", 0, -1},
    };
    for (const Case& c : cases) {
        Run3 r = run3(c.script, c.withStdin, c.input);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.signal, c.signal) << c.name;
        EXPECT_EQ(r.stdinFd >= 0, c.withStdin) << c.name;
    }
}

// The child closes its output at once but holds the error line back for 0.2 seconds, so the two
// events normally reach the poll separately.
TEST(Pipe3Poll, OnlyTheErrorFlagAfterOutputClosed) {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("exec 1>&-; sleep 0.2; echo x >&2"), nullptr};
    void* handle = nullptr;
    int fds[3];
    ASSERT_EQ(pipe3Open("/bin/sh", argv, false, &handle, fds), 0);
    bool ready[3] = {};
    ASSERT_EQ(pipe3Poll(handle, fds, ready), 0);
    // The output's hang-up closes it; the poll goes on until the error line.
    if (fds[1] != -1) {
        ASSERT_EQ(pipe3Poll(handle, fds, ready), 0);
    }
    EXPECT_EQ(fds[1], -1);
    EXPECT_FALSE(ready[1]);
    EXPECT_TRUE(ready[2]);
    int code, sig;
    pipe3Close(handle, fds, &code, &sig);
    EXPECT_EQ(code, 0);
}

TEST(SigActionSerialize, IgnoredOnlyWhileWaitingWithNesting) {
    struct sigaction cur;
    SigActionSerialize_Save();
    SigActionSerialize_Save();
    // With a null new action, sigaction only reports the current one and changes nothing.
    sigaction(SIGINT, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, SIG_IGN);
    SigActionSerialize_Restore();
    sigaction(SIGINT, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, SIG_IGN) << "still nested";
    SigActionSerialize_Restore();
    sigaction(SIGINT, nullptr, &cur);
    // This holds only if SIGINT had its default action when the test began, since the last restore
    // brings back what was saved.
    EXPECT_EQ(cur.sa_handler, SIG_DFL);
}

}  // namespace
