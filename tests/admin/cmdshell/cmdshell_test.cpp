// ctest-label: cmdshell
// The command-table shell's pure parts: dispatch, word splitting, running a
// script with words (without a shell), program names, strings, vectors, maps
// and the collector of all-node output.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "admin/cmdshell/cmdshell.h"

namespace {

// Shows which handler ran and the exact rest of the line it was given.
std::string lastCall;

int recordA(const char*, char* rest, int) {
    lastCall = std::string("a:") + rest;
    return 7;
}
int recordB(const char*, char* rest, int) {
    lastCall = std::string("b:") + rest;
    return 8;
}

// Row order matters: a blank line is expected to reach the first row. The null row marks the end,
// as processCmd is given no count.
const CmdTableEntry table[] = {
    {"?", "?", recordA, nullptr},
    {"help", "h", recordB, nullptr},
    {"export", "ex", recordB, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// processCmd gets a writable copy of the text. lastCall is cleared first so that a record from an
// earlier dispatch cannot satisfy a check.
int dispatch(const std::string& text, int interactive = 0) {
    char line[CMDSHELL_LINE_MAX];
    snprintf(line, sizeof line, "%s", text.c_str());
    lastCall.clear();
    return processCmd("p", line, table, interactive);
}

// Command words match in any case and by alias. Blanks around the rest of the line are dropped,
// while those inside it stay, as in "a  b".
TEST(CmdShellDispatch, WordsCaseAndBlanks) {
    EXPECT_EQ(dispatch("  Export   list  "), 8);
    EXPECT_EQ(lastCall, "b:list");
    EXPECT_EQ(dispatch("EXPORT a  b"), 8);
    EXPECT_EQ(lastCall, "b:a  b");
    EXPECT_EQ(dispatch("ex"), 8);
    EXPECT_EQ(lastCall, "b:");
    EXPECT_EQ(dispatch("   "), 7) << "the row with alias ? stands before help";
    EXPECT_EQ(lastCall, "a:");
    testing::internal::CaptureStderr();
    // An unknown command prints the same message in both modes, but yields 38 in a script and 0
    // when interactive.
    EXPECT_EQ(dispatch("nope x"), 38);
    EXPECT_EQ(dispatch("nope", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid command: nope\nInvalid command: nope\n");
}

TEST(CmdShellWords, ReArgv) {
    char* argv[64];
    char* copy = nullptr;
    EXPECT_EQ(reArgv("a  b\tc", 64, &copy, argv), 3);
    EXPECT_STREQ(argv[0], "a");
    EXPECT_STREQ(argv[2], "c");
    EXPECT_EQ(argv[3], nullptr);
    free(copy);
    // Three words do not fit a limit of 2: the result is -2, argv[0] carries the needed count as
    // an integer instead of a pointer, and copy is null, so there is nothing to free.
    EXPECT_EQ(reArgv("a  b\tc", 2, &copy, argv), -2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(argv[0]), 3);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(reArgv(nullptr, 2, &copy, argv), -1);
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cmdshell.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        script = dir + "/args";
        // The script writes each argument in brackets, which makes word boundaries visible in out.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " << dir
                              << "/out\nexit ${RC:-0}\n";
        chmod(script.c_str(), 0755);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    // A missing file reads as an empty string, so an empty result also shows that the script never
    // wrote.
    std::string out() {
        std::ifstream in(dir + "/out");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string dir, script;
};

// Quotes and backslashes are resolved as a shell would, but $( and ; arrive as plain text. The
// absent file confirms that no command substitution took place.
TEST_F(ScriptTest, WordsArriveAsTheShellWouldSplitThemAndNothingRuns) {
    char w1[] = "x", w2[] = "'two words'", w3[] = "\"qzobj swift base\"", w4[] = "$(touch", w5[] = "/tmp/cmdshell-owned)",
         w6[] = ";", w7[] = "a\\ b";
    char* words[] = {w1, w2, w3, w4, w5, w6, w7};
    EXPECT_EQ(common_system(script.c_str(), words, 7), 0);
    EXPECT_EQ(out(), "[x][two words][qzobj swift base][$(touch][/tmp/cmdshell-owned)][;][a b]");
    EXPECT_NE(access("/tmp/cmdshell-owned", F_OK), 0);
}

// The quoted 'exit 3' reaches sh as one word, so its status 3 comes back. Death by signal 9 is
// reported as 128 + 9 = 137, unbalanced quotes as 2, and a script that cannot be found as 127.
TEST_F(ScriptTest, Statuses) {
    char c[] = "-c", exit3[] = "'exit 3'", kill9[] = "'kill -9 $$'", open[] = "'unbalanced";
    char* e3[] = {c, exit3};
    EXPECT_EQ(common_system("sh", e3, 2), 3);
    char* k9[] = {c, kill9};
    EXPECT_EQ(common_system("sh", k9, 2), 128 + 9);
    testing::internal::CaptureStderr();
    char* bad[] = {open};
    EXPECT_EQ(common_system(script.c_str(), bad, 1), 2);
    EXPECT_EQ(common_system("/no/such/script", nullptr, 0), 127);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unbalanced quotes"), std::string::npos);
    EXPECT_NE(err.find("/no/such/script"), std::string::npos);
    std::string big(8190, 'x');
    char* longWord[] = {&big[0]};
    EXPECT_EQ(common_system(script.c_str(), longWord, 1), -1);
    EXPECT_EQ(out(), "") << "nothing ran";
}

// Two blanks after the colon mark a node's line. "a: b" has one, gets no key and is absent from
// the expected display.
TEST_F(ScriptTest, CollectorFilesOutputByNode) {
    // Rewriting the existing file keeps the execute permission given in SetUp.
    std::ofstream(script) << "#!/bin/sh\necho 'south:  x'\necho 'north:  y'\necho 'north:  z'\n"
                             "echo 'n9:  Error: gone'\necho 'a: b'\necho plain\n";
    VectorMap* map = newVectorMapAscending();
    Collector* c = collectorCreate(collectFromQZCOMMON, map, vectorMapShowAny, vectorMapDelAny);
    EXPECT_EQ(common_system2(script.c_str(), nullptr, 0, c), 0);
    ASSERT_EQ(map->keys->count, 4);
    // The blank in " local" sorts before letters and the bar in "|rerror" after them, so
    // unprefixed output is shown first and errors last.
    EXPECT_STREQ(map->keys->items[0], " local");
    EXPECT_STREQ(map->keys->items[1], "north");
    EXPECT_STREQ(map->keys->items[2], "south");
    EXPECT_STREQ(map->keys->items[3], "|rerror");
    // Values run parallel to keys, so index 1 is north's vector. Its lines lose the node prefix
    // but keep their newline, whereas the error line keeps its prefix.
    Vector* north = reinterpret_cast<Vector*>(map->values->items[1]);
    ASSERT_EQ(north->count, 2);
    EXPECT_STREQ(north->items[0], "y\n");
    EXPECT_STREQ(north->items[1], "z\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(collectorDisplay(c), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\ny\nz\nx\nn9:  Error: gone\n");
}

TEST(CmdShellNames, AddProgramName) {
    progname = "qzobj";
    EXPECT_STREQ(addProgramName("s", "a/b"), "s --command qzobj/a/b");
    EXPECT_STREQ(addProgramName("s", ""), "s --command qzobj");
    EXPECT_STREQ(addProgramName("s", nullptr), "s --command qzobj");
    // The script name alone uses up the whole limit, so the result is null. common_system2 turns
    // that null into -1, which lets the two calls be nested.
    std::string big(CMDSHELL_NAME_MAX, 'b');
    EXPECT_EQ(addProgramName(big.c_str(), "x"), nullptr) << "a name that does not fit is refused";
    EXPECT_EQ(common_system2(addProgramName(big.c_str(), "x"), nullptr, 0, nullptr), -1);
    // With no program name set, the script name is returned alone. This also stops the value from
    // leaking into later tests.
    progname = nullptr;
    EXPECT_STREQ(addProgramName("s", "a"), "s");
}

TEST(CmdShellVectors, SetsMapsAndHeaders) {
    Vector* set = newVectorSetVolatile();
    EXPECT_EQ(vectorAddSet(set, strdup("a")), 0);
    // A duplicate returns the index of the item already there, here 0, and the set does not take
    // the new string, so the test frees it.
    char* dup = strdup("a");
    EXPECT_EQ(vectorAddSet(set, dup), 0);
    free(dup);
    EXPECT_EQ(vectorAddSet(set, strdup("b")), 1);
    EXPECT_EQ(set->count, 2);
    char item[] = "c";
    EXPECT_EQ(vectorAdd(nullptr, item), -1);
    vectorDel(set);

    // This map keeps insertion order, so n2 is shown before n1. The header repeated under n1 is
    // printed once only.
    VectorMap* map = newVectorMap();
    map->add(map, strdup("n2"), strdup("p:gL:HEADER:version:reserved:reserved:N:\n"));
    map->add(map, strdup("n2"), strdup("p:gL:0:1:::b:\n"));
    map->add(map, strdup("n1"), strdup("p:gL:HEADER:version:reserved:reserved:N:\n"));
    map->add(map, strdup("n1"), strdup("p:gL:0:1:::a:\n"));
    EXPECT_EQ(map->keys->count, 2) << "a repeated key is freed and its value appended";
    testing::internal::CaptureStdout();
    vectorMapShow(map);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "p:gL:HEADER:version:reserved:reserved:N:\np:gL:0:1:::b:\np:gL:0:1:::a:\n");
    vectorMapDel(map);
}

TEST(CmdShellStrings, FixedSizeBuffers) {
    char buf[8];
    // The result is the room left after text and terminator: 8 - 3 - 1 = 4. Handing it to
    // appendStrg chains the calls, and "de" leaves 2. A null source uses no room and returns 8.
    EXPECT_EQ(copyStrg(buf, "abc", 8), 4);
    EXPECT_EQ(appendStrg(buf, "de", 4), 2);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(appendStrg(buf, "", 2), 2);
    EXPECT_EQ(copyStrg(buf, nullptr, 8), 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(freeMemory(nullptr, "caller"), -1);
    void* none = nullptr;
    EXPECT_EQ(freeMemory(&none, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: free(NULL) prevented : caller\nWarning: free(NULL) prevented\n");
    // A successful free also nulls the caller's pointer, so freeing it again would get the warning
    // checked above.
    void* p = getMemory(4, "t");
    EXPECT_EQ(freeMemory(&p, "t"), 0);
    EXPECT_EQ(p, nullptr);
}

// Each statement runs in a child process, so its exit does not end the test. Seven letters cannot
// fit into 3 bytes of room.
TEST(CmdShellStringsDeathTest, OverflowEndsWithProgramError) {
    char buf[4] = "";
    EXPECT_EXIT(appendStrg(buf, "toolong", 3), ::testing::ExitedWithCode(1),
                "Program error:  appendStrg failed. Not enough memory or overlap");
    EXPECT_EXIT(openFn("/no/such/file", 0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
