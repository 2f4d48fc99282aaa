// ctest-label: callhome
// The pure parts of qzcallhome: the configuration file's reader and writer,
// merging and look-up, the commands of a section, release versions, the
// in-place option mapping, -Y reading, progress lines and job identifiers.
#include <gtest/gtest.h>

#include <cstring>

#include "admin/vqcallhome/vqcallhome.h"

namespace {

// Feeds literal text and small maps to the qzcallhome functions and compares the results, so
// nothing here reads a file from disk. The configuration tests cut text with lines(), hand the
// pieces to chParseConfig, and pass the resulting map of sections to the writer, merge, look-up or
// command builder. lines() leaves the newline on each piece, and a last piece without one is still
// delivered. Each test builds its own data, so none depends on another having run. The remaining
// tests are mostly tables of input and expected result, walked by a loop that prints the input on
// failure.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start + 1));
        start = nl + 1;
    }
    return out;
}

// The keys of the group stand in alphabetical order, each level is indented by four spaces, and
// the global line follows the topology block. The round-trip test compares the writer's output
// with this text byte for byte, so a key added here has to go where the writer would put it.
const char* const SAMPLE =
    "<callhomeTopology>\n"
    "    <callhomeGroup>\n"
    "        callhomeChildNodes = alpha,beta\n"
    "        callhomeNode = alpha\n"
    "        masterReleaseVersion = 4.2.3.7\n"
    "        name = g1\n"
    "    </callhomeGroup>\n"
    "</callhomeTopology>\n"
    "enabled = true\n";

TEST(CallhomeConfig, SampleReadsAndWritesBackUnchanged) {
    ChConfig config;
    ASSERT_EQ(chParseConfig(lines(SAMPLE), &config), 0);
    // Checked before the look-ups below, because operator[] on a map adds a missing section and
    // would change the count.
    ASSERT_EQ(config.size(), 2u);
    EXPECT_EQ(config["g1"]["callhomeNode"], "alpha");
    EXPECT_EQ(config["global"]["enabled"], "true");
    EXPECT_EQ(chFormatConfig(config), SAMPLE);
}

TEST(CallhomeConfig, ReaderCases) {
    // For rc 1 the section, key and value are not looked at, so those rows leave them empty.
    struct Case {
        const char* text;
        int rc;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        // A value keeps every "=" after the first one, trimmed.
        {"<callhomeTopology>\n</callhomeTopology>\nproxy-password =  a=b==\t\n", 0, "global", "proxy-password", "a=b=="},
        {"url = http://x/?a=1&b=2\n", 0, "global", "url", "http://x/?a=1&b=2"},
        // Indentation and tabs do not matter; a later line wins.
        {"<callhomeTopology>\n\t<callhomeGroup>\nname=g2\n k = 1\nk = 2\n</callhomeGroup>\n</callhomeTopology>\n", 0, "g2",
         "k", "2"},
        // A line without "=" is skipped.
        {"no equals here\nemail = e@x\n", 0, "global", "email", "e@x"},
        // Blank lines count for nothing; a value of blanks is empty.
        {"<callhomeTopology>\n   \n</callhomeTopology>\n \t\nproxy-password =   \n", 0, "global", "proxy-password", ""},
        {"<callhomeTopology>\n  <callhomeGroup>\n</callhomeTopology>\n  </callhomeGroup>\n", 1, "", "", ""},
        {"<callhomeTopology>\nplain line\n</callhomeTopology>\n", 1, "", "", ""},
        {"<callhomeTopology>\n", 1, "", "", ""},
        {"</callhomeGroup>\n", 1, "", "", ""},
        {"</callhomeTopology>\n", 1, "", "", ""},
        // A group without a name, or named "global", is left out.
        {"<callhomeGroup>\nk = v\n</callhomeGroup>\n<callhomeGroup>\nname = global\nenabled = x\n</callhomeGroup>\n"
         "enabled = true\n", 0, "global", "enabled", "true"},
    };
    for (const Case& c : cases) {
        ChConfig config;
        EXPECT_EQ(chParseConfig(lines(c.text), &config), c.rc) << c.text;
        // The content is compared only after a successful parse; what config holds after a refused
        // text is not part of the contract tested here.
        if (c.rc == 0) {
            EXPECT_EQ(config[c.section][c.key], c.value) << c.text;
        }
    }
}

TEST(CallhomeConfig, WriterFormsAndEmptyConfig) {
    // A config without sections gives no text at all, not even the topology tags.
    EXPECT_EQ(chFormatConfig({}), "");
    // A global section is enough to bring out the topology tags, even when it holds no keys and
    // there are no groups.
    EXPECT_EQ(chFormatConfig({{"global", {}}}), "<callhomeTopology>\n</callhomeTopology>\n");
    EXPECT_EQ(chFormatConfig({{"g", {{"name", "g"}}}}),
              "<callhomeTopology>\n    <callhomeGroup>\n        name = g\n    </callhomeGroup>\n</callhomeTopology>\n");
}

TEST(CallhomeConfig, MergeSection) {
    ChConfig config;
    ASSERT_EQ(chParseConfig(lines(std::string(SAMPLE) + "proxy-port = 80\n"), &config), 0);
    // An empty value in the update removes the key: proxy-port, read as 80, is gone afterwards.
    // email is added, and enabled stays because the update does not mention it.
    chMergeSection(config, "global", {{"proxy-port", ""}, {"email", "e@x"}});
    // count() is used since operator[] would create the key it is meant to find missing.
    EXPECT_EQ(config["global"].count("proxy-port"), 0u);
    EXPECT_EQ(config["global"]["email"], "e@x");
    EXPECT_EQ(config["global"]["enabled"], "true");
    // An empty update removes the whole section, not just its keys.
    chMergeSection(config, "g1", {});
    EXPECT_EQ(config.count("g1"), 0u);
    // A section that does not exist yet is created from the update.
    chMergeSection(config, "g3", {{"name", "g3"}});
    EXPECT_EQ(config["g3"]["name"], "g3");
}

TEST(CallhomeConfig, LookupFallsBackToGlobal) {
    ChConfig config;
    ASSERT_EQ(chParseConfig(lines(std::string(SAMPLE) + "email = e@x\n"), &config), 0);
    // g1 has no email of its own and gets e@x from global, while its callhomeNode is found
    // directly. The fallback needs an existing section: "" and "nosuch" give "unknown" although
    // global has an email.
    struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {{"g1", "email", "e@x"}, {"g1", "callhomeNode", "alpha"}, {"", "email", "unknown"},
                 {"nosuch", "email", "unknown"}, {"g1", "weekly", "unknown"}, {"global", "enabled", "true"}};
    for (const auto& c : cases) EXPECT_EQ(chLookup(config, c.section, c.key), c.value) << c.section << " " << c.key;
    // Even when a section with an empty name exists and holds the key, an empty section name is
    // answered with "unknown".
    config[""] = {{"email", "x"}};
    EXPECT_EQ(chLookup(config, "", "email"), "unknown");
}

TEST(CallhomeConfig, SectionToCommandsInOrder) {
    VqCallhomeExecute table;
    ChConfig config{{"global",
                     {{"enabled", "true"},
                      {"proxy-enabled", "false"},
                      {"proxy-location", "p"},
                      {"daily", "enabled"},
                      {"email", "e@x"},
                      {"weekly", "disabled"},
                      {"customer-id", "unknown"},
                      {"nonsense", "x"}}}};
    ChCommands cmds;
    ASSERT_TRUE(chSectionToCmds(config, "global", table, &cmds));
    // Both sides become plain vectors, so the comparison covers the order of the commands as well
    // as their words.
    std::vector<std::vector<std::string>> got(cmds.begin(), cmds.end());
    // Eight keys give six commands, sorted by their words: customer-id with the value "unknown"
    // and the key nonsense give none. The same kind of key can lead to different verbs, as daily =
    // enabled becomes "schedule add" and weekly = disabled becomes "schedule delete".
    std::vector<std::vector<std::string>> want{{"capability", "enable"},
                                               {"info", "change", "--email", "e@x"},
                                               {"proxy", "change", "--proxy-location", "p"},
                                               {"proxy", "disable"},
                                               {"schedule", "add", "--task", "DAILY"},
                                               {"schedule", "delete", "--task", "WEEKLY"}};
    EXPECT_EQ(got, want);

    // Two keys fold into one command here, the authentication key becoming a flag of "proxy
    // enable". cmds still holds the six commands from above, so the exact comparison also shows
    // that the call replaces the old content.
    config["global"] = {{"proxy-enabled", "true"}, {"proxy-auth-enabled", "true"}};
    ASSERT_TRUE(chSectionToCmds(config, "global", table, &cmds));
    EXPECT_EQ(cmds, (ChCommands{{"proxy", "enable", "--with-proxy-auth"}}));
    // A section that is not in the config is reported by false, and so is a config with no
    // sections.
    EXPECT_FALSE(chSectionToCmds(config, "g1", table, &cmds));
    EXPECT_FALSE(chSectionToCmds({}, "global", table, &cmds));
    // validateOption returns 0 for a name it accepts and 1 for one it does not, the reverse of a
    // bool.
    EXPECT_EQ(table.validateOption("proxy-password"), 0);
    EXPECT_EQ(table.validateOption("proxy-auth-enable"), 0);
    EXPECT_EQ(table.validateOption("nonsense"), 1);
}

TEST(CallhomeVersion, Comparisons) {
    struct {
        const char* a;
        const char* b;
        bool less, greater, equal;
    } cases[] = {
        {"4.2.3.6", "4.2.3.7", true, false, false},   {"4.2.3.7", "4.2.3.7", false, false, true},
        {"4.2.10.0", "4.2.3.7", false, true, false},  {"0.0.0.0", "4.2.3.7", true, false, false},
        {"4.2.3-7.000", "4.2.3.7", true, false, false}, {"4.2.3", "4.2.3.7", false, false, true},
        {"4.2.3.7", "4.2.3", false, false, true},     {"5", "4.9.9.9", false, true, false},
        {"", "4.2.3.7", true, false, false},          {" +4.x.3", "4.0.3", false, false, true},
    };
    for (const auto& c : cases) {
        VORQVersion a(c.a);
        EXPECT_EQ(a < c.b, c.less) << c.a << " < " << c.b;
        EXPECT_EQ(a > c.b, c.greater) << c.a << " > " << c.b;
        EXPECT_EQ(a == c.b, c.equal) << c.a << " == " << c.b;
        // The expected values of >=, <= and != are derived from the other three, which keeps the
        // six operators consistent with each other.
        EXPECT_EQ(a >= c.b, !c.less) << c.a << " >= " << c.b;
        EXPECT_EQ(a <= c.b, !c.greater) << c.a << " <= " << c.b;
        EXPECT_EQ(a != c.b, !c.equal) << c.a << " != " << c.b;
    }
    EXPECT_EQ(VORQVersion("4.2.3-7.000").getParts(), (std::vector<int32_t>{4, 2, 3, 0}));
    // Empty text still has one part, 0, which is why it sorts below 4.2.3.7.
    EXPECT_EQ(VORQVersion("").getParts(), (std::vector<int32_t>{0}));
}

TEST(CallhomeHelpers, MapOption) {
    // The text never changes its length: the replacement is padded with blanks to the length of
    // the word. "--task" has six characters and "-F" two, so four blanks are added to the one
    // already before DAILY. After a quoted word the padding goes behind the closing quote. Only
    // the first occurrence is replaced, and the word may be the start of a longer one, as
    // "--tasks" shows.
    struct {
        const char* text;
        const char* word;
        const char* replacement;
        int rc;
        const char* result;
    } cases[] = {
        {"--task DAILY", "--task", "-F", 1, "-F     DAILY"},
        {"x \"--task\" y", "--task", "-F", 1, "x \"-F\"     y"},
        {"--file a --file b", "--file", "-F", 1, "-F     a --file b"},
        {"--tasks", "--task", "-F", 1, "-F    s"},
        {"nothing here", "--task", "-F", 0, "nothing here"},
        {"", "--task", "-F", 0, ""},
    };
    for (const auto& c : cases) {
        // mapOption writes into its argument, so each text is copied from its read-only literal;
        // the extra character is the terminating null that EXPECT_STREQ needs.
        std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(mapOption(buffer.data(), c.word, c.replacement), c.rc) << c.text;
        EXPECT_STREQ(buffer.data(), c.result) << c.text;
    }
}

TEST(CallhomeHelpersDeath, MapOptionReplacementTooLong) {
    char text[] = "--t x";
    // "--longer" has eight characters and cannot fit in the three of "--t", so the function ends
    // the process. EXPECT_EXIT runs it in a child and matches the message on its standard error.
    EXPECT_EXIT(mapOption(text, "--t", "--longer"), ::testing::ExitedWithCode(1),
                "replacement string has length 8. Maximum allowed 3");
}

TEST(CallhomeHelpers, ParseColonFormat) {
    // The second argument marks the header line, and the names after it become the keys of the
    // rows. The second field of a line is its datatype, and %3A and %25 in a value are decoded to
    // ":" and "%".
    ChRows rows = parseColonFormat(
        {"qzdiag:config:HEADER:version:reserved:reserved:name:value:\n", "   \n",
         "qzdiag:config:0:1:::dataStructureDump:/var/a%3Ab%25:\n", "qzdiag:config:0:1:::short\n",
         "qzdiag:other:0:1:::before-header:\n", "::x:y\n"},
        ":HEADER:version:reserved:reserved:");
    // Six lines give three rows: the header, the blank line and "::x:y" add none.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::map<std::string, std::string>{
                           {"name", "dataStructureDump"}, {"value", "/var/a:b%"}, {"datatype", "config"}}));
    // A line with fewer fields than the header gets an empty string for each missing column.
    EXPECT_EQ(rows[1], (std::map<std::string, std::string>{{"name", "short"}, {"value", ""}, {"datatype", "config"}}));
    // Column names belong to one datatype. "other" has had no header, so its row holds nothing but
    // the datatype.
    EXPECT_EQ(rows[2], (std::map<std::string, std::string>{{"datatype", "other"}}));
}

TEST(CallhomeHelpers, ProgressRows) {
    std::vector<std::string> file{
        "x|daily|T1|x|started|x|x|rc=0|/d/p1|id1|f1|x\n",
        "x|daily|T1|x|running|x|x|rc=0|/d/p1|id1|f1|x\n",
        "short|line\n",
        "x|daily|T2|x|failed|x|x|rc=4|/d/12345678901234gat_x.tgz|id2|f2|x\n",
        "x|daily|T3|x|done|x|x|rc=0|/d/abcgat_y|id3|f3|x\n",
        "x|daily|T1|x|done|x|x|rc=1|/d/p1|id1|f1|x\n",
    };
    using Rows = std::vector<std::vector<std::string>>;
    // Of the three id1 lines only the last, done, appears, and it follows T2 and T3 as in the
    // file. The path is cut to its last component, and a long one is shortened in front of "gat"
    // to seven characters after three dots, while abcgat_y stays whole.
    EXPECT_EQ(chProgressRows(file, "g1", 1, false),
              (Rows{{"g1", "daily", "T2", "failed", "...8901234gat_x.tgz"},
                    {"g1", "daily", "T3", "done", "abcgat_y"},
                    {"g1", "daily", "T1", "done", "p1"}}));
    // With the last argument true the return code is a bare number and the file name is not
    // shortened.
    EXPECT_EQ(chProgressRows(file, "g1", 3, true)[0],
              (std::vector<std::string>{"g1", "daily", "T2", "failed", "4", "id2", "f2", "12345678901234gat_x.tgz"}));
    // Without that flag the code keeps its "rc=" prefix.
    EXPECT_EQ(chProgressRows(file, "", 3, false)[2][4], "rc=1");
    // A line with too few fields is skipped, not reported as an error.
    EXPECT_TRUE(chProgressRows({"a|b\n"}, "g", 1, false).empty());
}

TEST(CallhomeHelpers, JobIdentifiers) {
    // "..." passes because only "." and ".." have a meaning as directory names; otherwise letters,
    // digits, "-", "." and "_" are accepted.
    for (const char* ok : {"J1", "job-1.a_b", "..."}) EXPECT_TRUE(chValidJobId(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "a;b", "j'1", "$(id)"})
        EXPECT_FALSE(chValidJobId(bad)) << bad;
}

TEST(CallhomeHelpers, SplitAndReplace) {
    // Two separators side by side give an empty piece, so the positions of the fields are kept.
    EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    // The separator is matched as a whole string; when it does not occur, the text comes back as a
    // single piece.
    EXPECT_EQ(split("abc", ":  "), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(split("n:  t:  u", ":  "), (std::vector<std::string>{"n", "t", "u"}));
    // This replacement is how a single quote is written inside a single-quoted shell word: close
    // the quote, add an escaped one, open it again.
    EXPECT_EQ(replaceAllSubstrings("O'Brien's", "'", "'\\''"), "O'\\''Brien'\\''s");
    // Inserted text is not searched again, or replacing "a" by "aa" would not end; three
    // characters become six.
    EXPECT_EQ(replaceAllSubstrings("aaa", "a", "aa"), "aaaaaa");
}

}  // namespace
