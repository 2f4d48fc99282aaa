// ctest-label: vq.unit
// Whole-file access, the stop watch and time stamp, and the command runner,
// on files of a temporary directory (nothing under /var/zelt is touched).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqexecute.h"
#include "admin/vqutils/vqfileio.h"
#include "classes/basic/hires.h"

namespace {

// Runs file access, timing, commands and secret masking against real files, processes and the
// clock. For the file tests this fixture makes a new directory before each test and removes it
// afterwards, and path() builds names inside it. A VqFileIO keeps its content in memory: setData
// fills it, writeFile and readFile move it to and from disk, and getData copies it out. That is
// why the round trip reads through a second object, which can only have the bytes from the file.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/vqfileio.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(TempDir, ReadMissingFileKeepsContent) {
    VqFileIO f(path("missing"));
    f.setData("kept");
    // A failed read returns the errno value and leaves the content set before it untouched.
    EXPECT_EQ(f.readFile(), ENOENT);
    std::string text;
    f.getData(&text);
    EXPECT_EQ(text, "kept");
}

TEST_F(TempDir, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking
    // open would show as a test that hangs.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    for (const char* name : {"fifo", "dir"}) {
        VqFileIO f(path(name));
        f.setData("kept");
        EXPECT_NE(f.readFile(), 0) << name;
        std::string text;
        f.getData(&text);
        EXPECT_EQ(text, "kept") << name;
    }
}

TEST_F(TempDir, WriteReadRoundTrip) {
    VqFileIO f(path("f"));
    // The length is given because the text holds a null byte; without it the string would end
    // after "a".
    const std::string bytes("a\0b\r\n", 5);
    f.setData(bytes);
    errno = EINVAL;  // left over from something unrelated
    // errno still holds EINVAL here, so a result taken from it without a real failure would not be
    // 0.
    EXPECT_EQ(f.writeFile(), 0);
    VqFileIO g(path("f"));
    EXPECT_EQ(g.readFile(), 0);
    std::string text;
    g.getData(&text);
    EXPECT_EQ(text, bytes);
    EXPECT_EQ(g.getSize(), 5u);
    EXPECT_EQ(g.statFile(), 0);
    EXPECT_EQ(g.removeFile(), 0);
    EXPECT_NE(g.statFile(), 0);
    EXPECT_NE(g.removeFile(), 0);
}

TEST_F(TempDir, EmptyFileAndNullArguments) {
    std::ofstream(path("empty")).close();
    VqFileIO f(path("empty"));
    EXPECT_EQ(f.readFile(), 0);
    std::vector<std::string> lines;
    // Having no content is reported as 2, apart from the 1 given for a null pointer.
    EXPECT_EQ(f.getData(&lines), 2);
    EXPECT_EQ(f.getData(static_cast<std::vector<std::string>*>(nullptr)), 1);
    char* p = nullptr;
    int n = 0;
    EXPECT_EQ(f.getData(&p, &n), 1);
    EXPECT_EQ(f.setData(nullptr, 3), 1);
    EXPECT_EQ(f.append(nullptr, 3), 1);
    EXPECT_EQ(f.prepend(nullptr, 3), 1);
    // The cast picks one overload, since a bare nullptr would fit several.
    EXPECT_EQ(f.setData(static_cast<const std::set<std::string>*>(nullptr)), 1);
    EXPECT_EQ(f.getData(static_cast<std::string*>(nullptr)), 1);
    // An object without a path cannot be written or looked up, and reports that by its return
    // value.
    VqFileIO unnamed;
    EXPECT_EQ(unnamed.writeFile(), 1);
    EXPECT_NE(unnamed.statFile(), 0);
}

TEST(VqFileIO, Lines) {
    // A final newline ends the last line and does not start another, while an empty line in the
    // middle is kept. Only the newline separates, so a carriage return stays part of its line.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"x\ny", {"x", "y"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"r\r\n", {"r\r"}},
    };
    for (const auto& c : cases) {
        VqFileIO f;
        f.setData(c.first);
        // The entry put in beforehand shows that getData adds to the vector and does not clear it.
        std::vector<std::string> lines{"pre"};
        EXPECT_EQ(f.getData(&lines), 0);
        std::vector<std::string> want{"pre"};
        want.insert(want.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(lines, want) << c.first;
    }
    VqFileIO f;
    f.setData("b\na\nb\n");
    // Read into a set, the two b lines become one. Written from a set, each entry gets its own
    // newline, in sorted order.
    std::set<std::string> set;
    f.getData(&set);
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));
    std::set<std::string> in{"b", "a"};
    f.setData(&in);
    std::string text;
    f.getData(&text);
    EXPECT_EQ(text, "a\nb\n");
    f.setData("mid");
    // prepend and append join the text directly, without a newline between the parts.
    f.prepend(std::string("<"));
    std::string tail = ">";
    f.append(tail);
    f.getData(&text);
    EXPECT_EQ(text, "<mid>");
}

TEST(VqTime, StopWatchAndStamps) {
    VqTime t;
    t.start();
    // 20000 microseconds keep the time well under a second, so the text starts with "0.".
    usleep(20000);
    EXPECT_EQ(t.stop(), 0);
    const std::string elapsed = t.getTimeStr();
    EXPECT_EQ(elapsed.compare(0, 2, "0."), 0) << elapsed;
    EXPECT_EQ(elapsed.substr(elapsed.size() - 4), " sec") << elapsed;
    // The microseconds are written as a plain count, so 20000 of them appear as 0.20000 and not as
    // 0.020000.
    EXPECT_NE(elapsed[2], '0') << "microseconds are not padded: " << elapsed;
    std::string stamp = VqTime::TimestampISO8601();
    // Stops the test on a wrong length, since the loop below indexes all 28 positions.
    ASSERT_EQ(stamp.size(), 28u);
    // "%Y-%m-%d_%H:%M:%S" ".mmm" "%z": digits everywhere but the separators.
    const std::string shape = "dddd-dd-dd_dd:dd:dd.ddd+dddd";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd') {
            // isdigit is defined only for values of unsigned char and EOF, so a char that may be
            // negative is cast first.
            EXPECT_TRUE(isdigit((unsigned char)stamp[i])) << stamp;
        } else if (shape[i] == '+') {
            EXPECT_TRUE(stamp[i] == '+' || stamp[i] == '-') << stamp;
        } else {
            EXPECT_EQ(stamp[i], shape[i]) << stamp;
        }
    }
    // The same form as the runtime's console stamp.
    HiResTime now;
    now.nowTOD();
    HiResTimeString console;
    now.asTimestampMS(&console);
    // The two stamps are taken one after the other, so seconds and milliseconds are left out: the
    // first 16 characters reach to the minute, and position 23 starts the zone offset.
    EXPECT_EQ(std::string(console.text).substr(0, 16), stamp.substr(0, 16));
    EXPECT_EQ(std::string(console.text).substr(23), stamp.substr(23));
}

TEST(VqExecute, LinesAndStatuses) {
    // The old entry is gone from the result below, so the vector is replaced and not extended.
    std::vector<std::string> lines{"old"};
    EXPECT_EQ(_executeCMD("printf 'a\\nbb\\n'", &lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "bb\n"}));
    // 10000 characters and a newline do not fit into one piece: the line comes back as 8195 and
    // 1806 characters. An entry is therefore a whole line only if it ends in a newline and the
    // entry before it did too.
    EXPECT_EQ(_executeCMD("head -c 10000 /dev/zero | tr '\\0' x; echo", &lines), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 8195u);
    EXPECT_EQ(lines[1].size(), 10001u - 8195u);
    EXPECT_EQ(_executeCMD("exit 3", &lines), 3);
    // $$ is the shell running the command, so the shell itself dies from the signal. The result
    // 143 follows the shell's convention of 128 plus the signal number.
    EXPECT_EQ(_executeCMD("kill -TERM $$", &lines), 128 + 15) << "a killed command is not a success";
    EXPECT_EQ(_executeCMD("printf 'no newline'", &lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"no newline"}));
}

TEST(VqExecute, OutputWithoutVectorGoesToStdout) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(_executeCMD("echo shown", nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");
}

TEST(VqExecute, PopenFailureGivesOne) {
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered, so that the old value can be set again. A limit of 3 allows
    // descriptors 0 to 2, which the standard streams occupy.
    low.rlim_cur = 3;  // no descriptor left for the pipe
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<std::string> lines;
    int rc = _executeCMD("echo never", &lines);
    // Restored before the checks, so that the rest of the program can open files whatever they
    // find.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(lines.empty());
}

TEST(VqErrorService, MaskingSecrets) {
    // maskSecrets hides values only for names declared beforehand. The calls are made on the
    // class, not on an object.
    VqErrorService::declareSecretOption("--proxy-password");
    VqErrorService::declareSecretKey("proxy-password");
    // The word after the name is replaced by eight asterisks whatever its length, and quotes
    // around it stay. Blank, newline and "=" all separate name and value. A name whose dashes are
    // written as %2D is recognised too.
    const std::pair<std::string, std::string> cases[] = {
        {"cmd --proxy-password pw1 --x", "cmd --proxy-password ******** --x"},
        {"cmd '--proxy-password' 'pw1'", "cmd '--proxy-password' '********'"},
        {"'\"%2D%2Dproxy%2Dpassword pw1\"'", "'\"%2D%2Dproxy%2Dpassword ********\"'"},
        {"proxy-password = pw1", "proxy-password = ********"},
        {"proxy-password=pw1 next", "proxy-password=******** next"},
        {"'proxy-password' 'pw1'", "'proxy-password' '********'"},
        {"User command: p\n--proxy-password\npw1", "User command: p\n--proxy-password\n********"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(VqErrorService::maskSecrets(c.first), c.second) << c.first;
}

}  // namespace
