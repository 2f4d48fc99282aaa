// ctest-label: cand
// Run services: file names, the move command, comma lists, directory
// expansion, pattern deletes with their failure codes, the effective date,
// and the -l module loader over the test modules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/driver/dravoarch.h"
#include "util/run/runmodule.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/stringvctrseq.h"

namespace {

// A scratch directory that lives as long as the test body. Removal sits in the destructor, so it
// also happens when a failed ASSERT returns from the test early.
class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/ru2.XXXXXX";
        // mkdtemp fills in the template in place and returns a pointer to it, so the name is
        // copied into path before the local array ends.
        path = mkdtemp(t);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
    }
    // Creates or empties the named file and returns its full path. A name such as "d/b" needs the
    // directory d to exist already, as only the file itself is created.
    std::string file(const std::string& name, const char* text = "") const {
        std::string p = path + "/" + name;
        FILE* f = fopen(p.c_str(), "w");
        fputs(text, f);
        fclose(f);
        return p;
    }
    std::string path;
};

std::string slurp(const std::string& p) {
    FILE* f = fopen(p.c_str(), "r");
    if (!f) return "<none>";
    std::string s;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

TEST(RunUtil, FabricateFilename) {
    struct Case {
        const char *start, *prefix;
        int number;
        const char *suffix, *out;
    } cases[] = {
        {"/tmp", "qzPolicy.qspill.", 4711, "3F9A0C1E", "/tmp/qzPolicy.qspill.4711.3F9A0C1E"},
        {"", "p.", 7, "x", "p.7.x"},          // no leading "/" on an empty start
        {"/d", "p.", 7, "", "/d/p.7"},        // no trailing "." without a suffix
        {"/d", "p.", -1, nullptr, "/d/p.4294967295"},  // printed unsigned
    };
    for (const Case& c : cases) {
        fcString s(c.start);
        EXPECT_STREQ(fabricate_filename(s, c.prefix, c.number, c.suffix).c_str(), c.out);
    }
}

// One piece more than there are commas: "a,b," gives three, the last one empty, and the empty text
// gives one empty piece. split, by contrast, drops an empty last field.
TEST(RunUtil, VectorizeCommasKeepsEmptyPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}}, {"", {""}}, {"a,b,", {"a", "b", ""}}, {",", {"", ""}}, {"/m.so", {"/m.so"}},
    };
    for (const Case& c : cases) {
        char** v = vectorize_commas(c.text);
        std::vector<std::string> got;
        // A null pointer ends the array. An empty piece is a pointer to "", so it doesn't stop the
        // loop.
        for (int i = 0; v[i]; i++) got.push_back(v[i]);
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(RunUtil, DirectoryExpansionInByteOrder) {
    TempDir t;
    mkdir((t.path + "/d").c_str(), 0700);
    mkdir((t.path + "/empty").c_str(), 0700);
    // Names chosen to tell byte order from other orders: "B" (0x42) precedes "a" (0x61), and
    // "a.10" precedes "a.2" because '1' is below '2'. A locale-aware or numeric sort would differ.
    for (const char* n : {"b", "B", "a.2", "a.10"}) t.file(std::string("d/") + n);
    std::string plain = t.file("plain");
    {
        StringVctrSeq seq;
        EXPECT_EQ(condDirExp((t.path + "/d").c_str(), seq), 1);
        // Four entries also means that "." and ".." were left out. ASSERT stops here on another
        // count, before the loop indexes the sequence.
        ASSERT_EQ(seq.count(), 4);
        std::vector<std::string> got;
        for (int i = 0; i < 4; i++) got.push_back(seq[i]);
        std::string d = t.path + "/d/";
        EXPECT_EQ(got, (std::vector<std::string>{d + "B", d + "a.10", d + "a.2", d + "b"}));
    }
    {
        StringVctrSeq seq;
        // 1 says the path was expanded as a directory, even when that added nothing; 0 is kept for
        // paths that were not expanded.
        EXPECT_EQ(condDirExp((t.path + "/empty").c_str(), seq), 1);
        EXPECT_EQ(seq.count(), 0);
    }
    struct Case {
        std::string path;
        int expRc;
    } cases[] = {{plain, ENOTDIR}, {t.path + "/missing", ENOENT}};
    for (const Case& c : cases) {
        StringVctrSeq seq;
        // Both calls share one sequence. appExpDir returns the errno value and adds nothing, so
        // the single entry counted after condDirExp is the path itself, which condDirExp adds
        // unchanged when it can't expand it.
        EXPECT_EQ(appExpDir(c.path.c_str(), seq), c.expRc) << c.path;
        EXPECT_EQ(seq.count(), 0);
        EXPECT_EQ(condDirExp(c.path.c_str(), seq), 0);
        ASSERT_EQ(seq.count(), 1);
        EXPECT_EQ(std::string(seq[0]), c.path);
    }
    const char* a = "b";
    const char* b = "a";
    // The comparison takes pointers to the string pointers, the form qsort hands to its callback
    // for an array of char*.
    EXPECT_GT(qCmpStr(&a, &b), 0);
}

TEST(RunUtil, MoveFileQuotesAndReportsItsFailure) {
    runcodes_reset_for_test();
    TempDir t;
    // The blank and the quote would split or unbalance the shell line if the path were passed
    // unquoted.
    std::string from = t.file("it's here", "x");
    std::string to = t.path + "/there now";
    // A null command selects the default move command.
    EXPECT_EQ(mv_file(from.c_str(), to.c_str(), nullptr), 0);
    EXPECT_EQ(slurp(to), "x");
    EXPECT_EQ(access(from.c_str(), F_OK), -1);
    {
        RunStreamCapture err(siderr);
        // The exit code of the command shows up three times: as the return value, in the "[E:1]"
        // of the message and as the warning code below.
        EXPECT_EQ(mv_file(from.c_str(), to.c_str(), "/bin/mv"), 1);  // from is gone now
        // Inside single quotes a quote can't be escaped, so each one closes the string, adds \'
        // and reopens it: it's here becomes 'it'\''s here'.
        std::string line = "/bin/mv '" + t.path + "/it'\\''s here' '" + to + "'";
        EXPECT_NE(err.text().find("[E:1] Error on system(" + line + ")"), std::string::npos) << err.text();
    }
    EXPECT_EQ(get_warn_rc(), 1);
    EXPECT_EQ(impact_count(14), 1u);
    EXPECT_EQ(impact_count(13), 0u);
    {
        // A command killed by a signal reports the raw wait status.
        RunStreamCapture err(siderr);
        // The command text goes in front of the quoted paths, so the shell runs "kill -9 $$;"
        // first and kills itself, as $$ is its own process id. The wait status is then 9, where an
        // ordinary exit with code 1 would have the status 256 and be returned as 1.
        EXPECT_EQ(mv_file("a", "b", "kill -9 $$;"), 9);
    }
    // Impacts add up across calls: one from the failed move, one from the killed shell.
    EXPECT_EQ(impact_count(14), 2u);
    // Codes and counts are process-wide, so they are cleared for the tests that follow.
    runcodes_reset_for_test();
}

TEST(RunUtil, DeleteFilesByPattern) {
    runcodes_reset_for_test();
    TempDir t;
    t.file("PIL.1.1");
    t.file("PIL.2.1");
    t.file("keep");
    {
        RunStreamCapture err(siderr);
        EXPECT_EQ(delete_files((t.path + "/PIL.*.*").c_str()), 0);
        EXPECT_EQ(delete_files((t.path + "/nothing.*").c_str()), 0);  // no match is success
        EXPECT_EQ(err.text(), "");
    }
    EXPECT_EQ(access((t.path + "/PIL.1.1").c_str(), F_OK), -1);
    EXPECT_EQ(access((t.path + "/keep").c_str(), F_OK), 0);
    EXPECT_EQ(impact_count(2), 0u);
    // Root may unlink in a directory without write permission, so the failure can't be provoked
    // when running as root.
    if (geteuid() != 0) {
        // An unlink failure other than ENOENT: reported with the pattern.
        mkdir((t.path + "/ro").c_str(), 0700);
        t.file("ro/f");
        // Read and search permission let the pattern find the file, while the missing write
        // permission makes unlink fail with EACCES.
        chmod((t.path + "/ro").c_str(), 0500);
        RunStreamCapture err(siderr);
        std::string pat = t.path + "/ro/*";
        EXPECT_EQ(delete_files(pat.c_str()), EACCES);
        EXPECT_EQ(err.text(), "[E] Error deleting " + pat + ": " + strerror(EACCES) + "\n");
        EXPECT_EQ(impact_count(2), 1u);
        // Write permission has to come back before TempDir's destructor runs, or its rm could not
        // remove ro/f.
        chmod((t.path + "/ro").c_str(), 0700);
    }
    runcodes_reset_for_test();
}

// Blanks, tabs, line ends and "@" all separate the date from the time, alone or in a run, and
// words after the time are ignored. Times are UTC: 7:05 adds 25200 + 300 seconds to midnight,
// giving 1798355100.
TEST(RunUtil, ParseDateTime) {
    struct Case {
        const char* text;
        int rc;
        long when;
    } cases[] = {
        {"2026-12-27", 0, 1798329600},             // midnight UTC
        {"2026-12-27@7:05", 0, 1798329600 + 7 * 3600 + 5 * 60},
        {"2026-12-27 07:05:09", 0, 1798329600 + 7 * 3600 + 5 * 60 + 9},
        {"  2026-12-27\t@\r\n23:59", 0, 1798329600 + 23 * 3600 + 59 * 60},
        {"2026-12-27@7", -1, 0},                  // a time without minutes
        {"", -1, 0},                              // no date piece
        {" @ ", -1, 0},
        {"2026-13-27", -1, 0},
        {"yesterday", -1, 0},
        {"2026-12-27@7:05 trailing words", 0, 1798329600 + 7 * 3600 + 5 * 60},
    };
    for (const Case& c : cases) {
        long when = 0;
        EXPECT_EQ(parse_date_time_text(c.text, when), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(when, c.when) << c.text;
        }
    }
    // Texts that do not fit the 52-byte buffer are refused, never overrun.
    std::string longDate = "2026-12-27" + std::string(60, '0');
    long when = 0;
    EXPECT_EQ(parse_date_time_text(longDate.c_str(), when), -1);
    std::string longTime = "2026-12-27@" + std::string(38, '1');  // 10 + 1 + 38 + 3 = 52: one too many
    EXPECT_EQ(parse_date_time_text(longTime.c_str(), when), -1);
    // The strtok form continues the caller's scan.
    char text[] = "-D 2026-12-27@01:00";
    // strtok keeps its position in hidden state, and parse_date_time takes no text because it goes
    // on from there. No other strtok scan may start between these two calls. The text is an array
    // because strtok writes into it.
    ASSERT_STREQ(strtok(text, " "), "-D");
    EXPECT_EQ(parse_date_time(when), 0);
    EXPECT_EQ(when, 1798329600 + 3600);
}

// The environment variable wins over the directory compiled in; either way the modules are looked
// for in the lib directory beside it.
std::string libDir() {
    const char* bin = getenv("ZELT_BIN_DIR");
    return std::string(bin ? bin : ZELT_BIN_DIR) + "/../lib/";
}

TEST(RunModule, LoadsAndCallsBothFactories) {
    std::string mod = libDir() + "libwqrun_testmod.so";
    if (access(mod.c_str(), R_OK) != 0) GTEST_SKIP() << "no test module at " << mod;
    struct Case {
        const char* extra;
        bool gxr, arch;
        int warn;
        unsigned impacts;
        const char* errText;
    } cases[] = {
        {"", true, true, 0, 0, ""},
        {",null-gxr", false, true, 12, 1, "[E] Dynamically loaded factory method gxrFactories in module "},
        {",null-arch", true, false, 12, 1, "[E] Dynamically loaded factory method dravoArchFactory in module "},
    };
    for (const Case& c : cases) {
        runcodes_reset_for_test();
        // Drops the module and the cached factories of the previous row, which would otherwise
        // answer for this one.
        dyna_unload_module_for_test();
        // The first item is the path and the rest are passed to the module, which sees the path as
        // an item too. The extra item makes one of its factories return null.
        std::string spec = mod + ",item1" + c.extra;
        RunStreamCapture err(siderr);
        ASSERT_EQ(dyna_load_module(spec.c_str(), 1798329600, "/vorq/fs1/.policytmp"), 0);
        EXPECT_STREQ(dynaModule, mod.c_str());
        GXRFactories* g = dynaGXRFactories();
        EXPECT_EQ(g != nullptr, c.gxr) << spec;
        if (g) {
            // Asked again only when the first answer was non-null, so the null-gxr row asks once
            // and its impact count stays 1.
            EXPECT_EQ(dynaGXRFactories(), g);  // cached
        }
        DravoArchive* a = dynaDravoArchFactory();  // a fresh object per call, the caller's
        EXPECT_EQ(a != nullptr, c.arch) << spec;
        delete a;
        // Taken after both factory calls, since either of them may have written the expected
        // error.
        std::string text = err.text();
        if (*c.errText) {
            EXPECT_NE(text.find(c.errText), std::string::npos) << text;
        }
        // Expected in all three rows: the factory runs with the evaluation time and shared
        // directory given at load, even when it then returns null.
        EXPECT_NE(text.find("testmod gxrFactories eval=1798329600 shared=/vorq/fs1/.policytmp items [" + mod +
                            "] [item1]"),
                  std::string::npos)
            << text;
        EXPECT_EQ(get_warn_rc(), c.warn);
        EXPECT_EQ(impact_count(17), c.impacts);
    }
    dyna_unload_module_for_test();
    runcodes_reset_for_test();
}

TEST(RunModule, MissingModuleAndMissingEntries) {
    runcodes_reset_for_test();
    dyna_unload_module_for_test();
    {
        RunStreamCapture err(siderr);
        EXPECT_EQ(dyna_load_module("/nonexistent/mod.so,a", 0, nullptr), 2);
        // rfind from position 0 tests for a prefix; the reason after the colon is left open.
        EXPECT_EQ(err.text().rfind("[E] Error loading module /nonexistent/mod.so: ", 0), 0u) << err.text();
    }
    EXPECT_EQ(get_warn_rc(), 2);
    EXPECT_EQ(impact_count(17), 0u);
    std::string mod = libDir() + "libwqrun_testmod_noentry.so";
    if (access(mod.c_str(), R_OK) != 0) GTEST_SKIP() << "no test module at " << mod;
    // The failed load above left warning code 2, the same value expected at the end, so it must be
    // cleared for that check to prove anything.
    runcodes_reset_for_test();
    dyna_unload_module_for_test();
    RunStreamCapture err(siderr);
    // A module that lacks the entry points still loads. Each missing one makes its factory call
    // return null and counts one impact, hence 2 below.
    ASSERT_EQ(dyna_load_module(mod.c_str(), 0, nullptr), 0);
    EXPECT_EQ(dynaGXRFactories(), nullptr);
    EXPECT_EQ(dynaDravoArchFactory(), nullptr);
    std::string text = err.text();
    EXPECT_NE(text.find("[E] Error locating gxrFactories in module " + mod + ": "), std::string::npos) << text;
    EXPECT_NE(text.find("[E] Error locating dravoArchFactory in module " + mod + ": "), std::string::npos);
    EXPECT_EQ(get_warn_rc(), 2);
    EXPECT_EQ(impact_count(17), 2u);
    dyna_unload_module_for_test();
    runcodes_reset_for_test();
}

}  // namespace
