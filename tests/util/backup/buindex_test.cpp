// ctest-label: unit backup
// The bunch runs' path index, the client-output recogniser, the option-line
// splitter and the exit status of job results.
#include <gtest/gtest.h>

#include <string>

#include "util/backup/buhelper.h"
#include "util/backup/qbsmsgids.h"

using namespace buhelper;

// Checks the backup helpers' results against literal inputs. The path index keeps its state
// between calls outside any object the test holds, so its test resets it before gsi_init and again
// at the end; a second gsi_init without a reset is expected to answer -1. The two line tests walk
// tables of cases and name the current row through SCOPED_TRACE.
TEST(PathIndex, CollisionsAreAllFoundAndAFullTableFails) {
    gsi_reset();
    ASSERT_EQ(gsi_init(100), 0);
    EXPECT_EQ(gsi_init(100), -1);
    // Values start at 0x100, so none equals the 0 that a lookup gives for an absent path.
    for (int i = 0; i < 100; i++) ASSERT_EQ(gsi_insert(("/vorq/fs1/p" + std::to_string(i)).c_str(), 0x100 + i), 0) << i;
    for (int i = 0; i < 100; i++) {
        // Starting from -1 shows that the lookup itself stored a slot.
        int slot = -1;
        EXPECT_EQ(gsi_findIndex(("/vorq/fs1/p" + std::to_string(i)).c_str(), &slot), 0x100u + i);
        EXPECT_GE(slot, 0);
    }
    int slot = 0;
    EXPECT_EQ(gsi_findIndex("/vorq/fs1/absent", &slot), 0u);
    // The 100 inserts above used up the size given to gsi_init.
    EXPECT_EQ(gsi_insert("/vorq/fs1/one-too-many", 0x999), -1);
    EXPECT_EQ(gsi_addIndex("/x", 0), -1);
    gsi_reset();
}

TEST(ClientLines, Table) {
    // A null path marks a row where only the kind is compared. Rows of kind 1 that succeed expect
    // the 0xd passed in as state, while the failed ones expect 0xb.
    struct Case {
        const char* name;
        std::string line;
        int kind;
        const char* path;
        UInt32 state;
    } cases[] = {
        {"sent", "Normal File-->  1,024 /fs/a b [Sent]\n", 1, "/fs/a b", 0xd},
        {"unchanged", "Normal File-->  1,024 /fs/a [Unchanged]\n", 1, "/fs/a", 0xd},
        {"unsuccessful", "Normal File-->  1,024 /fs/a  ** Unsuccessful **\n", 1, "/fs/a", 0xb},
        {"no end text", "Normal File-->  1,024 /fs/a\n", 5, nullptr, 0},
        {"no start text", "Normal File-->  1,024 fs/a [Sent]\n", 0, nullptr, 0},
        {"send failed", std::string(QBS_MSG_SEND_FAILED) + " Sending of object '/fs/a' failed.\n", 2, "/fs/a", 0xb},
        {"no server object", std::string(QBS_MSG_NO_OBJECT) + " No objects on server match '/fs/a'\n", 1, "/fs/a", 0xd},
        {"other client message", std::string(QBS_MSG_PREFIX) + "0001I note\n", 3, nullptr, 0},
        {"totals", "Total number of objects inspected: 3\n", 4, nullptr, 0},
        {"anything else", "hello\n", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        // 99 is no expected state, so a call that leaves it unset fails in the rows with a path.
        UInt32 state = 99;
        EXPECT_EQ(classifyClientLine(c.line.c_str(), 0xd, path, &state), c.kind);
        if (c.path) {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(state, c.state);
        }
    }
}

TEST(OptionLines, Split) {
    // Blanks before the name and after the colon are dropped, but one before the colon stays in
    // the name, as in "NAME ". A value of blanks alone counts as none.
    struct Case { const char* line; const char* name; const char* value; } cases[] = {
        {"SKIPACL: YES\n", "SKIPACL", "YES"},
        {"  TESTFLAGS:   WILDCARDSARELITERAL a b\n", "TESTFLAGS", "WILDCARDSARELITERAL a b"},
        {"NAME :x", "NAME ", "x"},
        {"Press 'Q' to quit\n", "Press 'Q' to quit", nullptr},
        {"EMPTY:   \n", "EMPTY", nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The parser takes a writable char*, so each row is split in its own copy, which outlives
        // the comparisons.
        std::string buf = c.line;
        char *name, *value;
        parseQBSOptionLine(buf.data(), &name, &value);
        if (c.name) EXPECT_STREQ(name, c.name); else EXPECT_EQ(name, nullptr);
        if (c.value) EXPECT_STREQ(value, c.value); else EXPECT_EQ(value, nullptr);
    }
}

TEST(ExitStatus, ResultsTakenAsEightBits) {
    EXPECT_EQ(exitStatusOf(-1), 255);
    // A negative result wraps modulo 256: -110 gives 256 - 110 = 146.
    EXPECT_EQ(exitStatusOf(-110), 146);
    EXPECT_EQ(exitStatusOf(-101), 155);
    EXPECT_EQ(exitStatusOf(101), 101);
    EXPECT_EQ(exitStatusOf(0), 0);
}
