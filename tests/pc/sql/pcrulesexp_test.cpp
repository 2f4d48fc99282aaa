// ctest-label: sql
// The command helpers: popen_app2str's line, output, status folding and
// failure line (to a stream or appended to a file), a runner in place of
// popen, the shell quoting of configuration names (a name with quotes, ;,
// blanks and $(...) reaches the command as one argument) and both output
// forms of the configuration commands.
#include "pc/pcrulesexp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that can't be opened reads as an empty string, so comparing the result with "" holds for
// an absent file as well as for an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own directory under /tmp for scripts, input and logs. GoogleTest builds a
// new fixture per test, so file names may repeat between tests without clashing.
class CommandTest : public ::testing::Test {
protected:
    CommandTest() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/pcrulesexpXXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~CommandTest() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // An executable script in the test directory.
    std::string script(const char* name, const std::string& body) {
        const std::string path = dir + "/" + name;
        // The unnamed stream is closed at the end of this statement. That matters because the
        // script must be complete on disk, and no longer open for writing, before it is run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0700);
        return path;
    }
    std::string dir;
};

// Inside single quotes the shell treats everything literally except the quote itself. An embedded
// quote therefore closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
// Empty text still has to give '' or the argument would vanish.
TEST(ShellQuoting, OneWordWhateverTheText) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"foo", "'foo'"},
        {"", "''"},
        {"a b;c", "'a b;c'"},
        {"it's", "'it'\\''s'"},
        {"$(id) `id` \"x\"", "'$(id) `id` \"x\"'"},
    };
    for (const auto& c : cases) {
        // The prefix shows that the quoted word is appended and that earlier text is kept.
        fcString out("pre ");
        pcRulesExp::appendShellQuoted(out, c.text);
        EXPECT_EQ(std::string(out.c_str()), std::string("pre ") + c.quoted) << c.text;
    }
}

// An exit code and a fatal signal are folded into one number: exit 3 gives 3, and a shell that
// kills itself with signal 9 gives 9. Output written before a failure is still returned, as "part"
// with rc 7 shows.
TEST_F(CommandTest, StatusOutputAndFailureLine) {
    const struct {
        const char* command;
        unsigned rc;
        const char* output;
    } cases[] = {
        {"echo hi", 0, "hi\n"},
        {"exit 3", 3, ""},
        {"echo part; exit 7", 7, "part\n"},
        {"kill -9 $$", 9, ""},
    };
    for (const auto& c : cases) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* err = open_memstream(&buf, &len);
        fcString out;
        EXPECT_EQ(pcRulesExp::popen_app2str(c.command, nullptr, out, nullptr, err, nullptr,
                                            nullptr),
                  c.rc)
            << c.command;
        // buf and len are only valid once the memory stream is flushed or closed, so this comes
        // before the comparison; the buffer then belongs to the test and is freed below.
        fclose(err);
        EXPECT_EQ(std::string(out.c_str()), c.output) << c.command;
        const std::string expected =
            c.rc ? "Error on popen/pclose(" + std::string(c.command) + "): rc=" +
                       std::to_string(c.rc) + ".\n"
                 : "";
        EXPECT_EQ(std::string(buf, len), expected) << c.command;
        free(buf);
    }
}

TEST_F(CommandTest, ArgumentInputAndErrorFile) {
    const std::string input = dir + "/in";
    std::ofstream(input) << "from the file\n";
    const std::string errFile = dir + "/err";
    fcString out;
    EXPECT_EQ(pcRulesExp::popen_app2str("cat", nullptr, out, input.c_str(), nullptr,
                                        errFile.c_str(), nullptr),
              0u);
    EXPECT_STREQ(out.c_str(), "from the file\n");
    EXPECT_EQ(slurp(errFile), "");
    // The command's own errors and the failure line both land in the file.
    fcString none;
    // The argument is joined to the command after a blank and is not quoted again, so it brings
    // its own quotes to reach sh -c as one word. The failure line quotes the whole command,
    // including the 2> redirection added for the error file.
    EXPECT_EQ(pcRulesExp::popen_app2str("sh -c", "'echo oops >&2; exit 5'", none, nullptr,
                                        nullptr, errFile.c_str(), nullptr),
              5u);
    EXPECT_EQ(slurp(errFile), "oops\nError on popen/pclose(sh -c 'echo oops >&2; exit 5' 2>" +
                                  errFile + "): rc=5.\n");
}

// A runner that answers from a fixed text and status.
class CannedRunner : public VirtPosix {
public:
    FILE* open(const char* command, const char* mode, void** handle) override {
        line = command;
        this->mode = mode;
        *handle = this;
        if (failOpen) return nullptr;
        return fmemopen(const_cast<char*>(text), strlen(text), "r");
    }
    int lastError() override { return 42; }
    int close(FILE* stream, void* handle) override {
        // Records whether close gets back the same handle that open handed out.
        closedOwnHandle = handle == this;
        fclose(stream);
        return status;
    }
    // Nothing to free: the runner is a local variable of the test.
    void release() override {}

    const char* text = "canned\n";
    int status = 0;
    bool failOpen = false;
    bool closedOwnHandle = false;
    std::string line, mode;
};

TEST_F(CommandTest, RunnerReplacesPopen) {
    CannedRunner runner;
    fcString out;
    EXPECT_EQ(pcRulesExp::popen_app2str("cmd", "'arg'", out, nullptr, nullptr, nullptr, &runner),
              0u);
    EXPECT_EQ(runner.line, "cmd 'arg'");
    EXPECT_EQ(runner.mode, "r");
    EXPECT_TRUE(runner.closedOwnHandle);
    EXPECT_STREQ(out.c_str(), "canned\n");
    // The runner returns a raw wait status, which holds the exit code in its second byte: 3 << 8
    // is 768 and must come back as 3.
    runner.status = 3 << 8;
    EXPECT_EQ(pcRulesExp::popen_app2str("cmd", nullptr, out, nullptr, nullptr, nullptr, &runner),
              3u);
    // With no stream to read, the result is the runner's lastError, here 42.
    runner.failOpen = true;
    EXPECT_EQ(pcRulesExp::popen_app2str("cmd", nullptr, out, nullptr, nullptr, nullptr, &runner),
              42u);
    // Configuration values go through the runner too.
    runner.failOpen = false;
    runner.status = 0;
    fcString value;
    EXPECT_EQ(pcRulesExp::getqzconfig("foo", value, &runner), 0u);
    // The command depends on the user running the test, so the expected line is chosen the same
    // way. The value itself is not compared, since the root and user forms read the same output
    // differently.
    EXPECT_EQ(runner.line, std::string(getuid() == 0 ? pcRulesExp::RootConfigCommand
                                                     : pcRulesExp::UserConfigCommand) +
                               " 'foo'");
}

TEST_F(CommandTest, ConfigurationNameIsOneArgument) {
    const std::string log = dir + "/args";
    // The script logs its argument count and then each argument, all followed by a bar, because
    // printf repeats its format. The name plain must log 1|plain|; a name split into words would
    // change the count.
    const std::string cmd = script("cfg", "printf '%s|' \"$#\" \"$@\" > '" + log + "'\necho val\n");
    const char* names[] = {"plain", "it's a ;name", "$(touch /tmp/pcrulesexp-injected)", "a\"b`c`"};
    for (const char* name : names) {
        fcString out;
        EXPECT_EQ(pcRulesExp::readConfigValue(cmd.c_str(), true, name, out, nullptr), 0u);
        EXPECT_EQ(slurp(log), "1|" + std::string(name) + "|") << name;
        EXPECT_STREQ(out.c_str(), "val");
    }
    // The file would exist if the shell had expanded the $(touch ...) name instead of passing it
    // on as text.
    EXPECT_NE(access("/tmp/pcrulesexp-injected", F_OK), 0);
}

// The root form takes the output as the value and drops one final newline. The user form skips the
// leading name and the blanks after it, then trims trailing white space but keeps inner blanks:
// "foo\tbar baz \n" gives "bar baz".
TEST_F(CommandTest, ConfigurationOutputForms) {
    const struct {
        const char* why;
        const char* output;  // printf format of the stand-in
        bool rootForm;
        const char* value;
    } cases[] = {
        {"root: one newline dropped", "bar\\n", true, "bar"},
        {"root: no newline kept", "bar", true, "bar"},
        {"root: second newline kept", "bar\\n\\n", true, "bar\n"},
        {"user: name, blanks, value", "foo   bar  \\n", false, "bar"},
        {"user: value with inner blank", "foo\\tbar baz \\n", false, "bar baz"},
        {"user: no white space", "foo", false, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = std::string("s").append(std::to_string(i++));
        const std::string cmd = script(name.c_str(), std::string("printf '") + c.output + "'\n");
        // Starting with "<" shows that the value is appended, and that trimming does not touch
        // what was there before.
        fcString out("<");
        EXPECT_EQ(pcRulesExp::readConfigValue(cmd.c_str(), c.rootForm, "foo", out, nullptr), 0u);
        EXPECT_EQ(std::string(out.c_str()), std::string("<") + c.value) << c.why;
    }
    // An unknown name: the stand-in prints nothing and fails.
    const std::string unknown = script("unknown", "exit 1\n");
    fcString out;
    // The command's own exit code is passed on, which keeps an unknown name distinct from
    // NotInstalled.
    EXPECT_EQ(pcRulesExp::readConfigValue(unknown.c_str(), false, "nosuch", out, nullptr), 1u);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(CommandTest, MissingCommandAnswersQuietly) {
    const std::string missing = dir + "/not-installed";
    for (bool rootForm : {true, false}) {
        fcString out;
        // The capture redirects the descriptor itself, so a "not found" message from a child shell
        // would be caught too.
        testing::internal::CaptureStderr();
        EXPECT_EQ(pcRulesExp::readConfigValue((missing + " showCfgValue").c_str(), rootForm, "foo",
                                              out, nullptr),
                  pcRulesExp::NotInstalled);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(out.isEmpty());
    }
    // A file that is there but not executable is not run either.
    const std::string plain = dir + "/plain";
    // A file created this way has no execute permission, and chmod is left out on purpose. Had it
    // been run, "ran" would show up in out.
    std::ofstream(plain) << "echo ran\n";
    fcString out;
    EXPECT_EQ(pcRulesExp::readConfigValue(plain.c_str(), true, "foo", out, nullptr),
              pcRulesExp::NotInstalled);
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
