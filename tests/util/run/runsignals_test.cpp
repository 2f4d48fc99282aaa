// ctest-label: run
// The run's signal disposition as the engine's threads meet it: a child of
// the engine that ends while a thread reads an external script's output
// must not cut that read short (the SIGCHLD handler restarts what it
// interrupts).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/cmdctx.h"
#include "util/run/runsignals.h"

namespace {

TEST(RunSignals, AChildEndingWhileAScriptTalksDoesNotFailTheScript) {
    runInstallSignals();
    // The calling thread takes SIGCHLD, as the engine's main thread does.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &chld, nullptr), 0);

    char tmpl[] = "/tmp/runsignals.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string exec = dir + "/talk";
    std::ofstream(exec) << "#!/bin/sh\necho before\nsleep 0.5\necho after\n";
    chmod(exec.c_str(), 0755);

    runcodes_reset_for_test();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(150000);
        _exit(0);
    }
    int32_t rc;
    std::string text;
    {
        RunStreamCapture err(siderr);
        rc = CmdCtx::invoke(exec.c_str(), "TEST", "", "/vorq/fs1");
        text = err.text();
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_EQ(text, "before\nafter\n");
    EXPECT_EQ(get_warn_rc(), 0);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
