// ctest-label: sql
// SNAP_ID: the questions put to the snapshot-id map with and without a
// fileset, constant names looked up (and refused) at preparation, per-row
// names giving NULL when unknown, type errors, a missing map and the
// interface's default map.
#include "pc/sql/sqlfsnapid.h"

#include <gtest/gtest.h>

#include "tests/pc/sql/xattrhost.h"

namespace {

class SnapIdTest : public XattrQuery {
protected:
    SnapIdTest() {
        snaps.ids[{"", "s1"}] = 42;
        snaps.ids[{"fs1", "s1"}] = 7;
        snaps.ids[{"", "abc"}] = 9;
    }
};

TEST_F(SnapIdTest, AsksTheMapWithAndWithoutFileset) {
    EXPECT_EQ(eval("SNAP_ID('s1')"), "42");
    ASSERT_EQ(snaps.asked.size(), 1u);  // once, at preparation
    EXPECT_FALSE(snaps.asked[0].hasFileset);
    EXPECT_EQ(snaps.asked[0].snapshot, "s1");
    snaps.asked.clear();
    EXPECT_EQ(eval("SNAP_ID('fs1', 's1')"), "7");
    ASSERT_EQ(snaps.asked.size(), 1u);
    EXPECT_TRUE(snaps.asked[0].hasFileset);
    EXPECT_EQ(snaps.asked[0].fileset, "fs1");
    EXPECT_EQ(level(), 345);
}

TEST_F(SnapIdTest, ResultsByCase) {
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"SNAP_ID(S)", "9"},              // the row's name
        {"SNAP_ID(X)", "NULL"},           // per row, unknown: NULL
        {"SNAP_ID('fs1', X)", "NULL"},
        {"SNAP_ID(NS)", "NULL"},          // a NULL column
        {"SNAP_ID(NS, 's1')", "NULL"},
        {"SNAP_ID('nosuch')", "SQLERR -352"},  // constant and unknown
        {"SNAP_ID('fs2', 's1')", "SQLERR -352"},
        {"SNAP_ID(1)", "SQLERR -324"},
        {"SNAP_ID(N)", "SQLERR -324"},
        {"SNAP_ID(1, 's1')", "SQLERR -324"},
        {"SNAP_ID('fs1', 2)", "SQLERR -324"},
        {"SNAP_ID('a', 'b', 'c')", "SQLERR -350"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST_F(SnapIdTest, ConstantNullNameIsRefused) {
    EXPECT_EQ(eval("SNAP_ID(CAST(NULL AS CHAR(1)))"), "SQLERR -352");
}

TEST_F(SnapIdTest, NoMapGivesNullPerRowAndRefusesConstants) {
    db.setSnapidMap(nullptr);
    EXPECT_EQ(eval("SNAP_ID(S)"), "NULL");
    EXPECT_EQ(eval("SNAP_ID('s1')"), "SQLERR -352");
}

TEST_F(SnapIdTest, DefaultMapAnswersMinusOne) {
    DefaultSnapMap dflt;
    db.setSnapidMap(&dflt);
    EXPECT_EQ(eval("SNAP_ID('anything')"), "-1");
    EXPECT_EQ(eval("SNAP_ID('fs', X)"), "-1");
}

}  // namespace
