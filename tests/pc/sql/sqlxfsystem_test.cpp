// ctest-label: sql
// system and system_lw over the test host: status and output stored in the
// lookup map, word splitting without quoting, redirections (truncate,
// append, mode 0600, no symbolic link followed, empty target refused),
// signals, a child writing more than a pipe buffer, the empty environment,
// and the file lock around the command.
#include "pc/sql/sqlxfsystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pc/pcrulesexp.h"
#include "tests/pc/sql/xfhost.h"

namespace {

// text as an SQL character literal.
std::string lit(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class XfSystemTest : public XfQuery {
protected:
    XfSystemTest() {
        char tmpl[] = "/tmp/xfsystemXXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~XfSystemTest() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string lookup(const char* key) {
        auto it = db.lookup.find(fcString(key));
        return it == db.lookup.end() ? "(absent)" : it->second.c_str();
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST(SystemLwSplit, WordsAndRedirections) {
    const struct {
        const char* line;
        const char* words;  // joined by |
        const char* target;  // null: no redirection
        bool append;
    } cases[] = {
        {"/bin/echo hi", "/bin/echo|hi", nullptr, false},
        {"  /bin/echo   a  ", "/bin/echo|a", nullptr, false},
        {"/bin/echo 'a b'", "/bin/echo|'a|b'", nullptr, false},
        {"/bin/date >/tmp/x", "/bin/date", "/tmp/x", false},
        {"/bin/date >>/tmp/x", "/bin/date", "/tmp/x", true},
        {"/bin/date > /tmp/x", "/bin/date|/tmp/x", "", false},
        {"/bin/date >>a >b", "/bin/date", "b", true},
        {"/bin/echo a>b", "/bin/echo|a>b", nullptr, false},
        {">RESULT", "", "RESULT", false},
        {"   ", "", nullptr, false},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        sqlxfSystem_lw::Split split;
        sqlxfSystem_lw::splitLine(line.data(), split);
        std::string words;
        ASSERT_FALSE(split.argv.empty());
        EXPECT_EQ(split.argv.back(), nullptr) << c.line;
        for (size_t i = 0; i + 1 < split.argv.size(); i++) {
            if (i) words += '|';
            words += split.argv[i];
        }
        EXPECT_EQ(words, c.words) << c.line;
        EXPECT_EQ(split.redirected, c.target != nullptr) << c.line;
        if (c.target && split.redirected) {
            EXPECT_STREQ(split.target, c.target) << c.line;
        }
        EXPECT_EQ(split.append, c.append) << c.line;
    }
}

TEST_F(XfSystemTest, SystemStoresStatusAndOutput) {
    const struct {
        const char* cmd;
        const char* result;
        const char* rc;
        const char* output;
    } cases[] = {
        {"exit 3", "3", "3", ""},
        {"echo hi", "0", "0", "hi"},
        {"printf 'a\\n\\n'", "0", "0", "a\n"},
        {"kill -9 $$", "9", "9", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval("system(" + lit(c.cmd) + ")"), c.result) << c.cmd;
        EXPECT_EQ(lookup("RC"), c.rc) << c.cmd;
        EXPECT_EQ(lookup("RESULT"), c.output) << c.cmd;
    }
    EXPECT_EQ(xam.releases, 4);
    EXPECT_EQ(xam.reacquires, 4);
}

TEST_F(XfSystemTest, NullCommandRunsNothing) {
    EXPECT_EQ(eval("system(NS)"), "NULL");
    EXPECT_EQ(eval("system_lw(NS)"), "NULL");
    EXPECT_TRUE(db.lookup.empty());
    EXPECT_EQ(xam.releases, 0);
    EXPECT_EQ(eval("system(1)"), "SQLERR -324");
    EXPECT_EQ(eval("system_lw(N)"), "SQLERR -324");
    ASSERT_EQ(prepareExpr("system_lw('/bin/true', 1)"), 0);
    EXPECT_EQ(level(), 412);
}

TEST_F(XfSystemTest, SystemLwResultAndStatus) {
    const struct {
        const char* line;
        const char* result;
        const char* stored;  // RESULT afterwards
    } cases[] = {
        {"/bin/echo hi >RESULT", "0", "hi"},
        {"/bin/echo 'a b' >RESULT", "0", "'a b'"},
        {"/bin/sh -c exit 3", "0", "(absent)"},  // "exit" and "3" are separate words
        {"/bin/sh -c 'exit 3'", "2", "(absent)"},  // the shell sees the quote
        {"echo hi", "NULL", "(absent)"},         // no PATH search
        {"/no/such/program", "NULL", "(absent)"},
        {"   ", "NULL", "(absent)"},
        {">RESULT", "NULL", "(absent)"},
        {"/usr/bin/env >RESULT", "0", ""},  // the environment is empty
    };
    for (const auto& c : cases) {
        db.lookup.clear();
        EXPECT_EQ(eval("system_lw(" + lit(c.line) + ")"), c.result) << c.line;
        EXPECT_EQ(lookup("RESULT"), c.stored) << c.line;
        EXPECT_EQ(lookup("RC"), "(absent)") << c.line;
    }
    // The file lock is taken back after a failed start as well.
    EXPECT_EQ(xam.releases, xam.reacquires);
}

TEST_F(XfSystemTest, SystemLwExitCodesAndSignals) {
    const std::string script = dir + "/s";
    std::ofstream(script) << "#!/bin/sh\ncase $1 in\nexit) exit 4 ;;\nkill) kill -9 $$ ;;\nbig) "
                             "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890"
                             "123456789; i=$((i+1)); done ;;\nesac\n";
    chmod(script.c_str(), 0700);
    EXPECT_EQ(eval("system_lw('" + script + " exit')"), "4");
    EXPECT_EQ(eval("system_lw('" + script + " kill')"), "9");
    // Far more than a pipe buffer: read to the end before waiting.
    EXPECT_EQ(eval("system_lw('" + script + " big >RESULT')"), "0");
    EXPECT_EQ(lookup("RESULT").size(), size_t(2000 * 41 - 1));
}

TEST_F(XfSystemTest, SystemLwRedirectionFiles) {
    const std::string out = dir + "/out";
    std::ofstream(out) << "old contents\n";
    EXPECT_EQ(eval("system_lw('/bin/echo one >" + out + "')"), "0");
    EXPECT_EQ(slurp(out), "one\n");
    EXPECT_EQ(eval("system_lw('/bin/echo two >>" + out + "')"), "0");
    EXPECT_EQ(slurp(out), "one\ntwo\n");
    const std::string fresh = dir + "/fresh";
    EXPECT_EQ(eval("system_lw('/bin/echo x >>" + fresh + "')"), "0");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A planted symbolic link is not followed.
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
    EXPECT_EQ(eval("system_lw('/bin/echo three >" + link + "')"), "NULL");
    EXPECT_EQ(slurp(out), "one\ntwo\n");
    // An empty target (a blank after >) names no file: a failed start, and
    // the next word is not written to.
    const std::string arg = dir + "/arg";
    EXPECT_EQ(eval("system_lw('/bin/echo > " + arg + "')"), "NULL");
    EXPECT_NE(access(arg.c_str(), F_OK), 0);
}

// A runner from the host's factory: it runs the shell line itself and logs
// each call with what the lookup map holds and whether the file lock is out.
class HookRunner : public VirtPosix {
public:
    FILE* open(const char* command, const char* mode, void** handle) override {
        log.push_back("open");
        *handle = nullptr;
        return popen(command, mode);
    }
    int lastError() override { return errno; }
    int close(FILE* stream, void*) override {
        log.push_back("close");
        return pclose(stream);
    }
    void beforeCommand() override { log.push_back("before " + state()); }
    void afterCommand() override { log.push_back("after " + state()); }
    void release() override { log.push_back("release"); }

    std::string state() const {
        std::string s;
        for (const char* key : {"RC", "RESULT"})
            if (db->lookup.count(fcString(key))) s += std::string(key) + ",";
        return s + (xam->releases > xam->reacquires ? "out" : "held");
    }

    XfDatabase* db = nullptr;
    XfXattrMap* xam = nullptr;
    std::vector<std::string> log;
};
HookRunner hooks;
VirtPosix* makeHooks() { return &hooks; }

TEST_F(XfSystemTest, RunnerHooksAroundTheCommand) {
    db.factory = makeHooks;
    hooks.db = &db;
    hooks.xam = &xam;
    const struct {
        const char* expr;
        const char* result;
        std::vector<std::string> log;
    } cases[] = {
        // system: the runner replaces popen and is done with before the
        // results are stored; the lock is out all the while.
        {"system('echo hi')", "0", {"before out", "open", "close", "after out", "release"}},
        // system_lw stores RESULT as soon as the pipe is read.
        {"system_lw('/bin/echo hi >RESULT')", "0", {"before out", "after RESULT,out", "release"}},
        {"system_lw('/no/such/program')", "NULL", {"before out", "after out", "release"}},
        {"system(NS)", "NULL", {}},
    };
    for (const auto& c : cases) {
        db.lookup.clear();
        hooks.log.clear();
        EXPECT_EQ(eval(c.expr), c.result) << c.expr;
        EXPECT_EQ(hooks.log, c.log) << c.expr;
        EXPECT_EQ(xam.releases, xam.reacquires) << c.expr;
    }
    db.lookup.clear();
    eval("system('echo hi')");
    EXPECT_EQ(lookup("RC"), "0");
    EXPECT_EQ(lookup("RESULT"), "hi");
    db.factory = nullptr;
}

TEST_F(XfSystemTest, FileLockRefusalsFailTheEvaluation) {
    xam.releaseAnswer = 1;
    EXPECT_EQ(eval("system('echo x')").rfind("SQLERR", 0), 0u);
    EXPECT_EQ(lookup("RC"), "(absent)") << "nothing ran";
    xam.releaseAnswer = 0;
    xam.reacquireAnswer = 1;
    EXPECT_EQ(eval("system_lw('/bin/true')").rfind("SQLERR", 0), 0u);
    // Without a service there is no lock to release.
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("system('exit 0')"), "0");
}

}  // namespace
