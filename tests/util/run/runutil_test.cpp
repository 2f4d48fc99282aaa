// ctest-label: cand
// Run services: generated names, path checks, field splitting, the sort
// command lines (a real in-place sort of a file with quotes in its name), the
// escape specs from their settings, progress counters and the clean-up list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/statcounter.h"
#include "util/workfile.h"

namespace {

// For the numbers, 0xffffffff leaves the part out and 0xfffffffe writes "*", which makes a pattern
// for delete_files. A first number of 0 is left out, while a second of 0 is printed. A dot is
// added only where the text doesn't already end in one: "base" and 7 give "base.7", "base." and
// "x" give "base.x".
TEST(RunUtil, FabPilname) {
    struct Case {
        const char* base;
        unsigned a, b, c;
        const char* name;
        const char* out;
    } cases[] = {
        {"/s/qz_tmp/PIL.", 0, 5, 3, nullptr, "/s/qz_tmp/PIL.5.3"},
        {"/s/qz_tmp/PIL.", 0, 0xfffffffe, 0xfffffffe, nullptr, "/s/qz_tmp/PIL.*.*"},
        {"/s/qz_tmp/pwl-merr.", 0, 0xffffffff, 0xffffffff, nullptr, "/s/qz_tmp/pwl-merr."},
        {"base", 7, 0, 0xffffffff, "stat", "base.7.0.stat"},
        {"base.", 0, 0xffffffff, 0xffffffff, "x", "base.x"},
        {"", 0, 0xffffffff, 0xffffffff, "", ""},
    };
    for (const Case& c : cases) {
        fcString s;
        fab_pilname(s, c.base, c.a, c.b, c.c, c.name);
        EXPECT_STREQ(s.c_str(), c.out);
    }
}

TEST(RunUtil, PathsSizesAndSplit) {
    fcString d("/tmp");
    // An existing directory gets "/", so that names go inside it; a path that doesn't exist is
    // taken as a name prefix and gets ".".
    EXPECT_STREQ(append_slash_or_dot(d).c_str(), "/tmp/");
    fcString f("/nonexistent/prefix");
    EXPECT_STREQ(append_slash_or_dot(f).c_str(), "/nonexistent/prefix.");
    EXPECT_EQ(stat_file_size("/nonexistent/x"), -1);
    char tmpl[] = "/tmp/ru.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    close(fd);
    EXPECT_EQ(stat_file_size(tmpl), 5);
    unlink(tmpl);
    struct Case {
        const char* text;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b,", {"a", "b"}}, {",a", {"", "a"}}, {"", {}}, {"a,,b", {"a", "", "b"}}, {"one", {"one"}},
    };
    for (const Case& c : cases) {
        std::vector<fcString> v;
        // The return value is the number of fields. An empty last field is dropped, so "a,b,"
        // gives 2 and the empty text 0, but leading and inner empty fields count.
        EXPECT_EQ(split(v, ',', fcString(c.text)), static_cast<int>(c.fields.size()));
        std::vector<std::string> got;
        for (auto& x : v) got.push_back(x.c_str());
        EXPECT_EQ(got, c.fields) << c.text;
    }
}

TEST(RunUtil, SortFileSortsInPlaceAndQuotesPaths) {
    runcodes_reset_for_test();
    // Blanks and quotes in both directory and file name put the quoting to the test; the process
    // id keeps parallel runs apart.
    std::string dir = "/tmp/ru sort 'q'." + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string file = dir + "/it's a list";
    FILE* f = fopen(file.c_str(), "w");
    fputs("b\nc\na\n", f);
    fclose(f);
    // The command starts with a variable assignment, so it needs a shell to run it. Input and
    // output are the same file.
    EXPECT_EQ(sort_file(file.c_str(), "LC_ALL=C /usr/bin/sort", "", dir.c_str()), 0);
    f = fopen(file.c_str(), "r");
    char buf[32] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "a\nb\nc\n");
    // A failing command: its exit code, message 318, warning and impact 13.
    {
        RunStreamCapture err(siderr);
        // The ";" ends the command before the generated arguments, so the shell leaves with 5 and
        // never reaches them. The result is the exit code itself, not the wait status 1280 (5 *
        // 256).
        EXPECT_EQ(sort_file(file.c_str(), "exit 5;", "", nullptr), 5);
        EXPECT_NE(err.text().find("[E:5] Error on system(exit 5; "), std::string::npos);
    }
    EXPECT_EQ(get_warn_rc(), 5);
    EXPECT_EQ(impact_count(13), 1u);
    unlink(file.c_str());
    rmdir(dir.c_str());
    runcodes_reset_for_test();
}

TEST(RunUtil, MergeFilesLine) {
    fcString out;
    // The input list goes in as it stands, so the caller must quote it. The temporary directory,
    // error file and output are quoted here, as "/e'rr" shows.
    merge_files_str(out, "LC_ALL=C /usr/bin/sort", "'a' 'b'", "/tmp/x y", "-S8%", "/e'rr", "/o", true, true);
    EXPECT_STREQ(out.c_str(),
                 "LC_ALL=C /usr/bin/sort -S8% -T '/tmp/x y' -m -u 2>'/e'\\''rr' -o '/o' 'a' 'b'");
    // The same string is reused: its old text is replaced, not extended. Null or empty parts
    // vanish together with their option and blank.
    merge_files_str(out, "sort", "f", "", nullptr, nullptr, nullptr, false, false);
    EXPECT_STREQ(out.c_str(), "sort f");
}

TEST(RunUtil, ServiceCheck) {
    runcodes_reset_for_test();
    RunStreamCapture err(siderr);
    service_check("pool count");
    EXPECT_EQ(err.text(), "[X] pool count! Should not happen. Report to NQX Service.\n");
    EXPECT_EQ(get_warn_rc(), 14);
    EXPECT_EQ(impact_count(17), 1u);
    runcodes_reset_for_test();
}

TEST(RunUtil, TimeStampLines) {
    RunStreamCapture dbg(sidbug);
    time_stamp_t stamp;
    time_stamp_msg(nullptr, &stamp, "~ T");  // starts the stamp, prints nothing
    EXPECT_TRUE(stamp.set);
    time_stamp_msg("phase one", &stamp, "~ T");
    // Without a stamp there is no earlier time to measure from, so the elapsed part stays empty
    // and the line has " (," where the first has " (+0.".
    time_stamp_msg("total", nullptr, "~ T");
    std::string t = dbg.text();
    size_t nl = t.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string first = t.substr(0, nl), second = t.substr(nl + 1);
    EXPECT_EQ(first.rfind("~ T 20", 0), 0u) << first;
    // Holds as long as less than a second passes between the two calls on the stamp.
    EXPECT_NE(first.find(" (+0."), std::string::npos) << first;
    EXPECT_NE(first.find("): phase one"), std::string::npos) << first;
    EXPECT_NE(second.find(" (,"), std::string::npos) << second;
    EXPECT_NE(second.find("): total\n"), std::string::npos) << second;
}

// The first escape character lands in slot 0 and the second in slot 2, with the line end between
// them: "^x" and a tab give '^', tab, 'x'. Null picks the default, an empty text gives NUL, and
// "0" as the list's line end means NUL as well.
TEST(RunSettings, EscapeSpecsFromTheirSettings) {
    struct Case {
        const char *esc, *sortEor, *listEor;
        char sort[3], list[3];
    } cases[] = {
        {nullptr, nullptr, nullptr, {'\\', '\n', 'n'}, {'\\', '\n', 'n'}},
        {"^x", "\t", "0", {'^', '\t', 'x'}, {'^', '\0', 'x'}},
        {"", "", "", {'\0', '\0', '\0'}, {'\0', '\0', '\0'}},
        {nullptr, nullptr, "|", {'\\', '\n', 'n'}, {'\\', '|', 'n'}},
    };
    for (const Case& c : cases) {
        build_escape_specs(c.esc, c.sortEor, c.listEor);
        // Compared with an explicit length of 3, because a spec may hold NUL bytes that would end
        // a C string early.
        EXPECT_EQ(std::string(escbadsubSort, 3), std::string(c.sort, 3));
        EXPECT_EQ(std::string(escbadsubList, 3), std::string(c.list, 3));
        EXPECT_EQ(std::string(escbadsubPipe, 3), std::string(3, '\0'));
        EXPECT_EQ(std::string(escbadsubNone, 3), std::string(3, '\0'));
    }
    // The specs are globals, so the defaults are put back after the last row.
    build_escape_specs(nullptr, nullptr, nullptr);
    EXPECT_EQ(max_merge_files, 12);
    EXPECT_STREQ(sort_cmd.c_str(), "LC_ALL=C /usr/bin/sort");
    EXPECT_EQ(split_SAMPL, 213);
}

TEST(RunCounters, StatCounterLinesAndCurrentCounter) {
    // The format uses numbered arguments, so the text may name them in another order than they are
    // passed. The second one is empty here, which leaves two blanks before "n=".
    StatCounter c("[I] %2$s n=%1$llu.%3$s");
    c.stat_bump(41);
    c.stat_bump();
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    c.stat_printf(out, false, false);
    // The progress form ends in a carriage return, so the next line overwrites it on a terminal;
    // the final form ends in a newline.
    c.stat_printf(out, false, true);
    // The stream must be closed before buf and len are read, as they are brought up to date only
    // on a flush or close. The buffer is then the caller's to free.
    fclose(out);
    EXPECT_EQ(std::string(buf, len), "[I]  n=42.          \n[I]  n=42. \\.......\r");
    free(buf);
    progressMsgs = false;
    setul_stat(&c, false);
    EXPECT_EQ(periStatCounter, &c);
    finul_stat(false);
    // The current counter goes back to a stand-by object, not to null, and no longer points to the
    // local c.
    EXPECT_EQ(periStatCounter, &nullStatCounter);
}

// Writes its id to a log shared by all members, so the test can read the order of the clean-ups.
// The log must outlive the member, which keeps a reference.
class Member : public Cleanable2 {
public:
    explicit Member(std::vector<int>& log, int id) : log(log), id(id) {}
    int cleanup() override {
        log.push_back(id);
        return 0;
    }
    std::vector<int>& log;
    int id;
};

TEST(RunLaundry, CleansOldestFirstOnceAndAtOnceAfterTheExitBegan) {
    Laundry l;
    std::vector<int> log;
    Member a(log, 1), b(log, 2), c(log, 3);
    l += &a;
    l += &b;
    // Adding a member again doesn't enter it twice, so cleanAll returns 2 and the order is b, then
    // a.
    l += &a;  // moves to the end
    EXPECT_EQ(l.cleanAll(), 2);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    l += &c;  // the exit began: cleaned at once
    EXPECT_EQ(log, (std::vector<int>{2, 1, 3}));
    // Nothing is left: a and b were taken off by the first run, and c was cleaned without being
    // kept.
    EXPECT_EQ(l.cleanAll(), 0);
    periHook.call();
    peri2Hook.call();
}

}  // namespace
