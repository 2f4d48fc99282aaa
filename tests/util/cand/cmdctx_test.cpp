// ctest-label: cand
// External-script calls: the argument vector and the message text, the
// command words, and real calls of small scripts: arguments that look like
// shell syntax reach the script unchanged, output reaches the error stream,
// the result codes (exit code, raw signal status, errno), the warning code and
// the bunch-error count, and the signal mask inside and outside the script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/cmdctx.h"

namespace {

// Tests CmdCtx at two levels: first the text functions against tables, then invoke with real shell
// scripts. ScriptDir gives a test a temporary directory in which it writes a script, lets invoke
// run it and reads back what the script left; the directory goes with the object. The warning code
// and the bunch count outlast a call, so the fixture resets them before and after each run test.
class ScriptDir {
public:
    ScriptDir() {
        char tmpl[] = "/tmp/cmdctx.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~ScriptDir() {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir_.c_str());
    }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        std::string p = path(name);
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it can run. chmod then sets the mode exactly, whatever the umask.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), mode);
        return p;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string dir_;
};

using Words = std::vector<std::string>;

TEST(CmdCtxText, ArgumentVectorsAndCommandTexts) {
    struct Case {
        const char* exec;
        const char* word;
        const char* opts;
        const char* list;
        Words args;
        // The text keeps the options as given, while the vector splits them at blanks, tabs and
        // newlines. Quotes do not group there: 'a b' becomes two arguments. In the text, a quote
        // inside the list name ends the quoting, is escaped, and quoting starts again. An exec
        // ending in a slash takes the word as its file name, so the word is no longer an argument.
        const char* text;
    } cases[] = {
        {"/bin/x", "MIGRATE", "-a  b", "/tmp/l", {"/bin/x", "MIGRATE", "/tmp/l", "-a", "b"},
         "/bin/x MIGRATE '/tmp/l' -a  b 2>&1"},
        {"/opt/s/", "LIST", "", "/tmp/l", {"/opt/s/LIST", "/tmp/l"}, "/opt/s/LIST '/tmp/l'  2>&1"},
        {"/bin/x", "TEST", "\tone\ntwo \t three\n", "/vorq/fs1", {"/bin/x", "TEST", "/vorq/fs1", "one", "two", "three"},
         "/bin/x TEST '/vorq/fs1' \tone\ntwo \t three\n 2>&1"},
        {"/bin/x", "LIST", "'a b' $(c)", "it's", {"/bin/x", "LIST", "it's", "'a", "b'", "$(c)"},
         "/bin/x LIST 'it'\\''s' 'a b' $(c) 2>&1"},
        {"", "PURGE", nullptr, nullptr, {"", "PURGE", ""}, "PURGE ''  2>&1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CmdCtx::argumentVector(c.exec, c.word, c.opts, c.list), c.args) << c.text;
        EXPECT_EQ(CmdCtx::commandText(c.exec, c.word, c.opts, c.list), c.text);
    }
}

TEST(CmdCtxText, CommandWordsByKind) {
    // The index is the kind. The flag turns MIGRATE, kind 2, into the word of kind 3, and a
    // negative kind falls back to IGNORE.
    const char* words[] = {"IGNORE", "PURGE", "MIGRATE", "PREMIGRATE", "RECALL", "LIST",
                           "INTRAVORQ", "XGROUPPOOL", "XENCRYPTCHANGE", "IGNORE", "IGNORE"};
    for (int kind = 0; kind <= 10; ++kind) EXPECT_STREQ(CmdCtx::commandWord(kind), words[kind]) << kind;
    EXPECT_STREQ(CmdCtx::commandWord(2, true), "PREMIGRATE");
    EXPECT_STREQ(CmdCtx::commandWord(-1), "IGNORE");
}

class CmdCtxRun : public ::testing::Test {
protected:
    void SetUp() override { runcodes_reset_for_test(); }
    void TearDown() override { runcodes_reset_for_test(); }
    ScriptDir d;
};

TEST_F(CmdCtxRun, ShellLookingArgumentsReachTheScriptUnchangedAndRunNothing) {
    std::string log = d.path("args");
    // Each argument is logged in brackets, so a list name with a newline inside still shows as one
    // argument.
    std::string exec = d.script("logargs", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + log + "\n");
    std::string marker = d.path("ran");
    std::string list = d.path("it's a list;$(touch " + marker + ")*\nx");
    // Splitting at blanks cuts $(touch ...) in two, and both halves must arrive as plain text. Had
    // a shell evaluated any of these forms, the marker file would exist.
    std::string opts = "--x=$(touch " + marker + ") ; `touch " + marker + "` * |";
    RunStreamCapture err(siderr);
    EXPECT_EQ(CmdCtx::invoke(exec.c_str(), "MIGRATE", opts.c_str(), list.c_str()), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(d.read("args"), "[MIGRATE]\n[" + list + "]\n[--x=$(touch]\n[" + marker + ")]\n[;]\n[`touch]\n[" +
                                  marker + "`]\n[*]\n[|]\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(get_warn_rc(), 0);
    EXPECT_EQ(impact_count(IMPACT_BUNCH_ERRORS), 0u);
}

TEST_F(CmdCtxRun, DirectoryFormRunsTheScriptNamedAfterTheWord) {
    d.script("LIST", "echo \"listed $1 $2\"\n");
    RunStreamCapture err(siderr);
    // The word went into the file name, so $1 is the list and $2 the first option.
    EXPECT_EQ(CmdCtx::invoke((d.dir() + "/").c_str(), "LIST", "opt1", "/tmp/the-list"), 0);
    EXPECT_EQ(err.text(), "listed /tmp/the-list opt1\n");
}

TEST_F(CmdCtxRun, OutputAndErrorsReachTheErrorStreamWhole) {
    // The 12000 bytes without a line break show that long output is passed on in full, not cut at
    // a line or buffer limit.
    std::string exec = d.script("talk", "echo out; echo err >&2; head -c 12000 /dev/zero | tr '\\0' y; echo\n");
    RunStreamCapture err(siderr);
    EXPECT_EQ(CmdCtx::invoke(exec.c_str(), "TEST", "", "/vorq/fs1"), 0);
    EXPECT_EQ(err.text(), "out\nerr\n" + std::string(12000, 'y') + "\n");
}

TEST_F(CmdCtxRun, FailuresGiveTheirCodesAndTheMessage) {
    struct Case {
        const char* body;
        mode_t mode;
        // The exit code, the signal number, or errno when the script cannot start. A signal gives
        // 9, not the 137 a shell would report. Mode 0644 gives EACCES even for root, since exec
        // needs some execute bit.
        int32_t rc;
    } cases[] = {
        {"exit 3\n", 0755, 3},
        {"kill -9 $$\n", 0755, 9},
        {"kill -TERM $$\n", 0755, SIGTERM},
        {"exit 0\n", 0644, EACCES},
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        // Clears the code left by the previous case, so the check below sees the one from this
        // call.
        runcodes_reset_for_test();
        std::string exec = d.script("fail" + std::to_string(n++), c.body, c.mode);
        RunStreamCapture err(siderr);
        EXPECT_EQ(CmdCtx::invoke(exec.c_str(), "PURGE", "-v", "/tmp/l"), c.rc) << c.body;
        std::string text = err.text();
        EXPECT_NE(text.find("[E:" + std::to_string(c.rc) + "] Error on system(" + exec + " PURGE '/tmp/l' -v 2>&1)"),
                  std::string::npos)
            << text;
        EXPECT_EQ(get_warn_rc(), c.rc);
        // The bunch is counted by the execution thread that ran it, once.
        EXPECT_EQ(impact_count(IMPACT_BUNCH_ERRORS), 0u);
    }
    runcodes_reset_for_test();
    RunStreamCapture err(siderr);
    EXPECT_EQ(CmdCtx::invoke(d.path("absent").c_str(), "LIST", "", "/tmp/l"), ENOENT);
    EXPECT_EQ(get_warn_rc(), ENOENT);
}

TEST_F(CmdCtxRun, TheFiveRunSignalsAreUnblockedInTheScriptOnly) {
    sigset_t block, before, after;
    sigemptyset(&block);
    // SIGUSR1 is the control: blocked here like the others but not one of the five, it must stay
    // blocked in the script.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1}) sigaddset(&block, s);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &before), 0);
    sigset_t inForce;
    pthread_sigmask(SIG_SETMASK, nullptr, &inForce);
    std::string exec = d.script("mask", "grep '^SigBlk:' /proc/self/status | cut -f2 > " + d.path("blk") + "\n");
    // The script's own shell is what reads the mask: sh then runs grep with
    // the mask it started with.
    int32_t rc = CmdCtx::invoke(exec.c_str(), "LIST", "", "/tmp/l");
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Checked only once the old mask is back: a failed ASSERT leaves the test at once and would
    // keep the signals blocked.
    ASSERT_EQ(rc, 0);
    for (int s = 1; s < 32; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&inForce, s)) << s;
    unsigned long long blk = std::stoull(d.read("blk"), nullptr, 16);
    // Signal s is bit s - 1 of the hex mask: SIGINT, 2, is 0x2 and SIGTERM, 15, is 0x4000.
    auto bit = [&](int s) { return (blk >> (s - 1)) & 1; };
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) EXPECT_EQ(bit(s), 0u) << s;
    EXPECT_EQ(bit(SIGUSR1), 1u);
}

}  // namespace
