// ctest-label: rt.getopt
// The suite's getopt_long: short options and clusters, long options by
// case-insensitive prefix with the table-order ambiguity rule, has_arg
// forms, diagnostics, opterr, restarts, and proof that this program calls
// our parser (and our globals), not the C library's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "cfgmgr/getopt_long.h"

namespace {

// Read before any test runs: the globals' initial values.
const int initialOptind = optind;
const int initialOpterr = opterr;

// A record with a non-null flag makes the parser return 0 instead of the record's val, so the
// "--quietly" case expects "0#6" and not "q#6".
int verboseFlag = 0;

// The "#INDEX" part of the expected tokens is a position in this table, so a row inserted in the
// middle renumbers the expectations below. "verbose" and "version" share the prefix "ver" to
// provoke ambiguity, "odd" carries a has_arg outside 0 to 2, and the zeroed last row ends the
// table.
const struct option kTable[] = {
    {"verbose", 0, nullptr, 'v'},
    {"version", 1, nullptr, 'V'},
    {"all", 0, nullptr, 'A'},
    {"file", 1, nullptr, 'f'},
    {"level", 2, nullptr, 'l'},
    {"odd", 7, nullptr, 'o'},
    {"quietly", 0, &verboseFlag, 'q'},
    {nullptr, 0, nullptr, 0},
};

// One token per call, "RET/OPTARG/OPTIND" with RET a letter or a number and
// "-" for a null optarg; long options add "#INDEX" when one was stored.
std::string run(std::vector<const char*> args, const char* shortopts,
                const struct option* table = nullptr, std::string* err = nullptr,
                int errSetting = 1) {
    // The vector was passed by value, so the caller's case is unchanged. This element becomes
    // argv[0], the name that starts the diagnostics, and it makes the first real argument index 1.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    // The vector ends in a null pointer as a real argv does; args.size() below leaves it out of
    // the count.
    argv.push_back(nullptr);
    // Zero asks the parser to start over, so nothing left from an earlier run, such as a half-read
    // cluster, reaches this one.
    optind = 0;
    opterr = errSetting;
    std::string out;
    testing::internal::CaptureStderr();
    // The bound ends the loop even if the parser does not come to return -1; the token string then
    // differs from the expected one and the test fails instead of hanging.
    for (int calls = 0; calls < 50; calls++) {
        // Reset for each call, so a short option or an unknown name, which stores no index, yields
        // a token without "#".
        int index = -1;
        int ret = getopt_long(int(args.size()), argv.data(), shortopts, table, &index);
        if (!out.empty()) out += ' ';
        // Printable values become letters and the rest decimal numbers: 'v' gives "v", while 0, -1
        // and small vals such as 9 appear as digits.
        if (ret > 32 && ret < 127)
            out += char(ret);
        else
            out += std::to_string(ret);
        if (index >= 0) {
            out += '#';
            out += std::to_string(index);
        }
        out += '/';
        // An empty argument stays distinct from none: "--file=" gives "f#3//2", a missing argument
        // "?#3/-/2".
        out += optarg ? optarg : "-";
        out += '/' + std::to_string(optind);
        // The test comes after the token is built, so the closing "-1" and its optind are part of
        // what the cases compare.
        if (ret == -1) break;
    }
    std::string captured = testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    return out;
}

// The constants were filled during static initialization, before run() assigns either global. The
// C library starts optind at 1, so the 0 expected here also tells the two sets of globals apart.
TEST(GetoptLong, GlobalsStartAsTheProgramsOwn) {
    EXPECT_EQ(initialOptind, 0);
    EXPECT_EQ(initialOpterr, 1);
}

// One command line without its program name, the expected token string in the form run() builds,
// and the exact stderr text expected while opterr is 1.
struct Case {
    const char* why;
    std::vector<const char*> args;
    const char* shortopts;
    const struct option* table;
    const char* calls;
    const char* err;
};

TEST(GetoptLong, ShortAndLongOptions) {
    // In the tokens optind moves on only when a word is used up: "-abc" gives 1, 1, 2, and "-b
    // file" at index 2 gives 4. A leading colon in the option string turns the result for a
    // missing argument from '?' into ':' but does not silence the diagnostic. A rejected long
    // option still stores an index if a record matched; for an ambiguous one it is the first
    // match.
    const Case cases[] = {
        {"separate argument", {"-a", "-b", "file"}, "ab:", nullptr,
         "a/-/2 b/file/4 -1/-/4", ""},
        {"attached argument", {"-bfile", "x"}, "ab:", nullptr, "b/file/2 -1/-/2", ""},
        {"argument after a cluster", {"-abfile"}, "ab:", nullptr, "a/-/1 b/file/2 -1/-/2", ""},
        {"cluster", {"-abc", "x"}, "abc", nullptr, "a/-/1 b/-/1 c/-/2 -1/-/2", ""},
        {"unknown letter drops the rest of its cluster", {"-axb", "-c"}, "abc", nullptr,
         "a/-/1 ?/-/2 c/-/3 -1/-/3", "prog: `x' is not a valid option.\n"},
        {"no permutation", {"-a", "file", "-b"}, "ab", nullptr, "a/-/2 -1/-/2", ""},
        {"-- ends and is skipped", {"-a", "--", "-b"}, "ab", nullptr, "a/-/2 -1/-/3", ""},
        {"- ends and is skipped", {"-a", "-", "-b"}, "ab", nullptr, "a/-/2 -1/-/3", ""},
        {"no arguments", {}, "ab", nullptr, "-1/-/1", ""},
        {"missing argument", {"-b"}, "ab:", nullptr, "?/-/2 -1/-/2",
         "prog: the `b' option requires an argument.\n"},
        {"missing argument with leading colon", {"-b"}, ":ab:", nullptr, ":/-/2 -1/-/2",
         "prog: the `b' option requires an argument.\n"},
        {"colon is never an option letter", {"-:"}, "a:", nullptr, "?/-/2 -1/-/2",
         "prog: `:' is not a valid option.\n"},
        {"empty option string", {"-a"}, "", nullptr, "?/-/2 -1/-/2",
         "prog: `a' is not a valid option.\n"},
        {"prefix of a long name", {"--verb"}, "", kTable, "v#0/-/2 -1/-/2", ""},
        {"case ignored", {"--VERSION", "3"}, "", kTable, "V#1/3/3 -1/-/3", ""},
        {"exact name wins", {"--all", "x"}, "", kTable, "A#2/-/2 -1/-/2", ""},
        {"ambiguous prefix", {"--ver", "-a"}, "a", kTable, "?#0/-/2 a/-/3 -1/-/3",
         "prog: `ver' is ambiguous; matches the prefix of more than one option.\n"},
        {"ambiguity names the whole text", {"--v=3"}, "", kTable, "?#0/-/2 -1/-/2",
         "prog: `v=3' is ambiguous; matches the prefix of more than one option.\n"},
        {"argument after =", {"--file=a=b"}, "", kTable, "f#3/a=b/2 -1/-/2", ""},
        {"empty argument after =", {"--file="}, "", kTable, "f#3//2 -1/-/2", ""},
        {"argument for a no-argument option", {"--all=yes"}, "", kTable, "?#2/-/2 -1/-/2",
         "prog: the `all' option does not take an argument.\n"},
        {"missing long argument", {"--file"}, "", kTable, "?#3/-/2 -1/-/2",
         "prog: the `file' option requires an argument.\n"},
        {"missing long argument with leading colon", {"--file"}, ":", kTable, ":#3/-/2 -1/-/2",
         "prog: the `file' option requires an argument.\n"},
        {"optional argument only with =", {"--level", "5"}, "", kTable, "l#4/-/2 -1/-/2", ""},
        {"optional argument given", {"--level=5"}, "", kTable, "l#4/5/2 -1/-/2", ""},
        {"other has_arg ignores a value", {"--odd=5", "x"}, "", kTable, "o#5/-/2 -1/-/2", ""},
        {"flag record returns 0", {"--quietly"}, "", kTable, "0#6/-/2 -1/-/2", ""},
        {"unknown long option", {"--nope=1"}, "", kTable, "?/-/2 -1/-/2",
         "prog: `nope=1' is not a valid option.\n"},
        {"no table", {"--all"}, "a", nullptr, "?/-/2 -1/-/2", "prog: `all' is not a valid option.\n"},
        {"empty name matches nothing", {"--=x"}, "", kTable, "?/-/2 -1/-/2",
         "prog: `=x' is not a valid option.\n"},
        {"long and short mixed", {"-a", "--file", "f1", "-b", "op"}, "ab", kTable,
         "a/-/2 f#3/f1/4 b/-/5 -1/-/5", ""},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run(c.args, c.shortopts, c.table, &err), c.calls) << c.why;
        EXPECT_EQ(err, c.err) << c.why;
        // opterr 0: the same calls, not a line on stderr.
        EXPECT_EQ(run(c.args, c.shortopts, c.table, &err, 0), c.calls) << c.why;
        // The second run overwrote err with its own capture, so this looks at the quiet run alone.
        EXPECT_EQ(err, "") << c.why;
    }
}

TEST(GetoptLong, TableOrderDecidesAmbiguity) {
    // A second prefix met before the exact record makes it ambiguous.
    const struct option prefixesFirst[] = {
        {"verbose", 0, nullptr, 1}, {"verbs", 0, nullptr, 2}, {"verb", 0, nullptr, 3}, {}};
    // Scanning in table order, "verbose" and "verbs" have both matched by the time "verb" is
    // reached. The index reported is that of the first match, 0.
    EXPECT_EQ(run({"--verb"}, "", prefixesFirst), "?#0/-/2 -1/-/2");
    // With the exact record first, or met after a single prefix, it wins.
    const struct option exactFirst[] = {
        {"verb", 0, nullptr, 3}, {"verbose", 0, nullptr, 1}, {"verbs", 0, nullptr, 2}, {}};
    // The 3 is the record's val, shown as a number because it is not printable; "#0" is its place
    // in the table.
    EXPECT_EQ(run({"--verb"}, "", exactFirst), "3#0/-/2 -1/-/2");
    const struct option exactSecond[] = {
        {"verbose", 0, nullptr, 1}, {"verb", 0, nullptr, 3}, {"verbs", 0, nullptr, 2}, {}};
    EXPECT_EQ(run({"--verb"}, "", exactSecond), "3#1/-/2 -1/-/2");
    // A table holding just the terminating record behaves like an unknown name: '?' and no index.
    const struct option empty[] = {{}};
    EXPECT_EQ(run({"--verb"}, "", empty), "?/-/2 -1/-/2");
}

// Both records point at the same flag, so its value shows whether a rejected option wrote to it.
// "--set=x" fails for its unwanted argument and "--need" for its missing one; both store their
// index yet leave flag at 0. The accepted "--set" stores its val 9 and returns 0.
TEST(GetoptLong, FlagIsSetOnlyForAnAcceptedOption) {
    int flag = 0;
    const struct option table[] = {{"set", 0, &flag, 9}, {"need", 1, &flag, 8}, {}};
    EXPECT_EQ(run({"--set=x"}, "", table), "?#0/-/2 -1/-/2");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(run({"--need"}, "", table), "?#1/-/2 -1/-/2");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(run({"--set"}, "", table), "0#0/-/2 -1/-/2");
    EXPECT_EQ(flag, 9);
}

// optopt holds the refused letter after an error, the record's val after an accepted long option,
// and 0 once parsing has ended. The calls share one pass over argv, so their order matters. The
// last parameter is null here, which shows that the index is optional.
TEST(GetoptLong, OptoptNamesTheLastOption) {
    char a0[] = "prog", a1[] = "-x", a2[] = "--all";
    char* argv[] = {a0, a1, a2, nullptr};
    optind = 0;
    opterr = 0;
    EXPECT_EQ(getopt_long(3, argv, "a", kTable, nullptr), '?');
    EXPECT_EQ(optopt, 'x');
    EXPECT_EQ(getopt_long(3, argv, "a", kTable, nullptr), 'A');
    EXPECT_EQ(optopt, 'A');
    EXPECT_EQ(getopt_long(3, argv, "a", kTable, nullptr), -1);
    EXPECT_EQ(optopt, 0);
}

TEST(GetoptLong, RestartsWhenOptindIsZeroOrBelow) {
    char a0[] = "prog", a1[] = "-ab", b1[] = "-c";
    char* first[] = {a0, a1, nullptr};
    char* second[] = {a0, b1, nullptr};
    optind = 0;
    EXPECT_EQ(getopt_long(2, first, "abc", nullptr, nullptr), 'a');
    // Restarting in the middle of a cluster forgets it.
    optind = -3;
    // Without the restart the pending 'b' of the first vector would come back here instead of 'c'.
    EXPECT_EQ(getopt_long(2, second, "abc", nullptr, nullptr), 'c');
    EXPECT_EQ(optind, 2);
    EXPECT_EQ(getopt_long(2, second, "abc", nullptr, nullptr), -1);
    // A cluster of one vector is not read for another at the same optind.
    optind = 0;
    EXPECT_EQ(getopt_long(2, first, "abc", nullptr, nullptr), 'a');
    // After the 'a' the parser still stands at word 1 with 'b' unread, and no restart is
    // requested. The 'c' shows that the changed vector itself makes it drop the old cluster.
    EXPECT_EQ(getopt_long(2, second, "abc", nullptr, nullptr), 'c');
}

TEST(GetoptLong, ThisProgramRunsTheSuitesParser) {
    // Rules the C library's parser does not have: case-insensitive long
    // prefixes and a skipped "-". Both hold through the name getopt_long.
    int (*parser)(int, char* const*, const char*, const struct option*, int*) = getopt_long;
    char a0[] = "prog", a1[] = "--VERB", a2[] = "-", a3[] = "operand";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    optind = 0;
    opterr = 0;
    EXPECT_EQ(parser(4, argv, "", kTable, nullptr), 'v');
    // The "-" at index 2 ends the options and is stepped over, so optind is 3, the index of
    // "operand".
    EXPECT_EQ(parser(4, argv, "", kTable, nullptr), -1);
    EXPECT_EQ(optind, 3);
    // And the definition this program binds to is not the shared C library's.
    void* libraryOne = dlsym(RTLD_NEXT, "getopt_long");
    // RTLD_NEXT searches the objects after the one that makes the call, so the lookup passes over
    // a definition in the program itself and compares the next one with the address bound above.
    EXPECT_NE(libraryOne, reinterpret_cast<void*>(parser));
}

}  // namespace
