// ctest-label: sql
// Name scopes: the eight-level limit, name resolution outward with search
// barriers and ambiguity, the bare-name search of ORDER BY entries and the
// correlation level a subquery reports.
#include <gtest/gtest.h>

#include "pc/sql/sqlscope.h"

namespace {

// Builds a scope entry that carries names only; the other fields stay as the constructor leaves
// them. The arguments are string literals, which last for the whole run, so an entry can hold bare
// pointers to them. A null result name stands for a column without an AS name.
sqlScopeInfo col(const char* schema, const char* table, const char* column,
                 const char* result = nullptr) {
    sqlScopeInfo c;
    c.schemaName = schema;
    c.tableName = table;
    c.columnName = column;
    c.resultName = result;
    return c;
}

// Stand-ins for value objects: only their identity matters here.
void* const kValues[4] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20),
                          reinterpret_cast<void*>(0x30), reinterpret_cast<void*>(0x40)};

// Levels count from 0 and -1 stands for an empty scope, so eight pushes end at level 7.
TEST(SqlScope, EightLevelsAtMost) {
    sqlScope s;
    EXPECT_EQ(s.getCurrentLevel(), -1);
    for (int i = 0; i < sqlScope::MaxLevels; i++) EXPECT_EQ(s.pushLevel(nullptr, nullptr, 0), 0);
    EXPECT_EQ(s.getCurrentLevel(), 7);
    // The ninth push is refused with -1 and must leave the current level as it was.
    EXPECT_EQ(s.pushLevel(nullptr, nullptr, 0), -1);
    EXPECT_EQ(s.getCurrentLevel(), 7);
    s.popLevel();
    EXPECT_EQ(s.getCurrentLevel(), 6);
    // Seven levels remain here, so three of the ten pops hit an empty scope; they must do nothing,
    // and the level must not sink below -1.
    for (int i = 0; i < 10; i++) s.popLevel();
    EXPECT_EQ(s.getCurrentLevel(), -1);
}

// Each level keeps the lowest level number reported to it, starting from its own. With three
// levels the innermost starts at 2; a report of 1 lowers it to 1, and a later report of 2 cannot
// raise it again.
TEST(SqlScope, CorrelationLevelOnlyFalls) {
    sqlScope s;
    EXPECT_EQ(s.getMinReportedCorrLevel(), 0);  // empty
    s.pushLevel(nullptr, nullptr, 0);
    s.pushLevel(nullptr, nullptr, 0);
    s.pushLevel(nullptr, nullptr, 0);
    EXPECT_EQ(s.getMinReportedCorrLevel(), 2);
    s.reportCorrLevel(2);
    EXPECT_EQ(s.getMinReportedCorrLevel(), 2);
    s.reportCorrLevel(1);
    EXPECT_EQ(s.getMinReportedCorrLevel(), 1);
    s.reportCorrLevel(2);
    EXPECT_EQ(s.getMinReportedCorrLevel(), 1);
    // A negative report is clamped to 0, the outermost level.
    s.reportCorrLevel(-5);
    EXPECT_EQ(s.getMinReportedCorrLevel(), 0);
    // A new level starts at its own number.
    s.popLevel();
    // This level has the same number as the popped one, whose value had fallen to 0; reading 2
    // shows that nothing of it is carried over.
    s.pushLevel(nullptr, nullptr, 0);
    EXPECT_EQ(s.getMinReportedCorrLevel(), 2);
}

TEST(SqlScope, AccessColumnByPosition) {
    sqlScopeInfo cols[2] = {col("VASK", "T", "A"), col("VASK", "T", "B")};
    sqlScope s;
    sqlScopeInfo info;
    sqlValueBase* v = nullptr;
    int level = -1;
    // With no level pushed there is no column at all, so even position 0 is refused.
    EXPECT_EQ(s.accessColumn(0, &info, &v, &level), -1);
    s.pushLevel(cols, kValues, 2);
    ASSERT_EQ(s.accessColumn(1, &info, &v, &level), 0);
    EXPECT_STREQ(info.columnName, "B");
    // The value pointers are made-up addresses, so they may be compared but never dereferenced.
    EXPECT_EQ(static_cast<void*>(v), kValues[1]);
    EXPECT_EQ(level, 0);
    // Two columns give positions 0 and 1; 2 is the first one past the end.
    EXPECT_EQ(s.accessColumn(2, &info, &v, &level), -1);
    EXPECT_EQ(s.accessColumn(-1, &info, &v, &level), -1);
}

// Level 0: A and B of T; level 1: A of U and A, C of V.
struct FindCase {
    const char* why;
    // Set on the inner level, the barrier lies between level 1 and level 0.
    bool barrierOnLevel1;
    // Null and the empty string both mean that the name is not qualified by this part.
    const char* schema;
    const char* table;
    const char* column;
    int result;
    int level;     // expected level when found
    // Counted within the level, not across both; -1 in the rows without a match is not compared.
    int position;  // expected position in that level
};

// The search starts at level 1 and moves outward only when that level has no match. A bare A
// therefore stops at U.A and V.A as ambiguous and never reaches T.A, while B is missing from level
// 1 and is found at level 0, position 1.
const FindCase kFindCases[] = {
    {"two tables of one level both have A", false, "", "", "A", sqlScope::Ambiguous, -1, -1},
    {"qualified by table", false, "", "U", "A", sqlScope::Found, 1, 0},
    {"qualified by schema and table", false, "VASK", "V", "A", sqlScope::Found, 1, 1},
    {"outer column", false, nullptr, nullptr, "B", sqlScope::Found, 0, 1},
    {"outer column past a barrier", true, nullptr, nullptr, "B", sqlScope::BeyondBarrier, 0, 1},
    {"inner column with a barrier", true, "", "", "C", sqlScope::Found, 1, 2},
    {"outer qualified column", false, "", "T", "A", sqlScope::Found, 0, 0},
    {"unknown column", false, "", "", "Z", sqlScope::NotFound, -1, -1},
    {"unknown table", false, "", "W", "A", sqlScope::NotFound, -1, -1},
    {"names are case-sensitive", false, "", "", "b", sqlScope::NotFound, -1, -1},
    {"an empty column name matches nothing", false, "", "", "", sqlScope::NotFound, -1, -1},
    {"wrong schema", false, "OTHER", "U", "A", sqlScope::NotFound, -1, -1},
};

TEST(SqlScope, FindNameTable) {
    sqlScopeInfo outer[2] = {col("VASK", "T", "A"), col("VASK", "T", "B")};
    sqlScopeInfo inner[3] = {col("VASK", "U", "A"), col("VASK", "V", "A"), col("VASK", "V", "C")};
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(c.why);
        sqlScope s;
        s.pushLevel(outer, kValues, 2);
        // The inner values start one element later, so equal positions in the two levels yield
        // different pointers: position 1 is kValues[1] outside and kValues[2] inside. A result
        // taken from the wrong level then shows up.
        s.pushLevel(inner, kValues + 1, 3);
        if (c.barrierOnLevel1) s.setSearchBarrier();
        sqlScopeInfo info;
        sqlValueBase* v = nullptr;
        int position = -1, level = -1;
        EXPECT_EQ(s.findName(c.schema, c.table, c.column, &info, &v, &position, &level), c.result);
        // BeyondBarrier still fills the outputs, so a caller can tell which outer column was
        // meant; for the other results they are not checked.
        if (c.result == sqlScope::Found || c.result == sqlScope::BeyondBarrier) {
            EXPECT_EQ(level, c.level);
            EXPECT_EQ(position, c.position);
            EXPECT_STREQ(info.columnName, c.column);
            void* const* values = c.level == 0 ? kValues : kValues + 1;
            EXPECT_EQ(static_cast<void*>(v), values[c.position]);
        }
    }
}

TEST(SqlScope, BarrierCanBeLifted) {
    sqlScopeInfo outer[1] = {col("VASK", "T", "B")};
    sqlScope s;
    s.pushLevel(outer, kValues, 1);
    // The inner level is empty, so B can be found only by crossing outward. The null output
    // pointers below are allowed when just the result matters.
    s.pushLevel(nullptr, nullptr, 0);
    s.setSearchBarrier();
    EXPECT_EQ(s.findName("", "", "B", nullptr, nullptr, nullptr, nullptr), sqlScope::BeyondBarrier);
    s.resetSearchBarrier();
    EXPECT_EQ(s.findName("", "", "B", nullptr, nullptr, nullptr, nullptr), sqlScope::Found);
    // A barrier on the level where the name is found does not matter.
    s.popLevel();
    s.setSearchBarrier();
    EXPECT_EQ(s.findName("", "", "B", nullptr, nullptr, nullptr, nullptr), sqlScope::Found);
}

TEST(SqlScope, TheSameTableTwiceIsNoAmbiguity) {
    // A join of a table with itself under one name lists its columns twice.
    sqlScopeInfo cols[2] = {col("VASK", "T", "A"), col("VASK", "T", "A")};
    sqlScope s;
    s.pushLevel(cols, kValues, 2);
    int position = -1;
    EXPECT_EQ(s.findName("", "", "A", nullptr, nullptr, &position, nullptr), sqlScope::Found);
    // Of two equal entries the first one is reported.
    EXPECT_EQ(position, 0);
    // Without schema names the two cannot be told to be one table.
    sqlScopeInfo bare[2] = {col(nullptr, "T", "A"), col(nullptr, "T", "A")};
    s.popLevel();
    s.pushLevel(bare, kValues, 2);
    EXPECT_EQ(s.findName("", "", "A", nullptr, nullptr, nullptr, nullptr), sqlScope::Ambiguous);
}

// A bare name is compared with the AS names first and with the column names only if none of those
// match. B is still found at position 2 although that entry has the AS name Y.
TEST(SqlScope, FuzzySearchPrefersResultNames) {
    sqlScopeInfo cols[3] = {col("VASK", "T", "A", "X"), col("VASK", "T", "X"),
                            col("VASK", "U", "B", "Y")};
    sqlScope s;
    int position = -1;
    EXPECT_EQ(s.fuzzySearch("X", &position), sqlScope::NotFound);  // empty scope
    s.pushLevel(cols, kValues, 3);
    EXPECT_EQ(s.fuzzySearch("X", &position), sqlScope::Found);
    EXPECT_EQ(position, 0);  // the AS name, not the column called X
    EXPECT_EQ(s.fuzzySearch("B", &position), sqlScope::Found);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(s.fuzzySearch("Q", &position), sqlScope::NotFound);
}

TEST(SqlScope, FuzzySearchAmbiguity) {
    // Two result names Y for different columns are ambiguous; the same
    // column named twice is not.
    sqlScopeInfo twice[2] = {col("VASK", "T", "A", "Y"), col("VASK", "T", "A", "Y")};
    sqlScopeInfo clash[2] = {col("VASK", "T", "A", "Y"), col("VASK", "T", "B", "Y")};
    // No AS names here, so the search falls back to column names; C of T and C of U are different
    // columns and clash.
    sqlScopeInfo columns[2] = {col("VASK", "T", "C"), col("VASK", "U", "C")};
    sqlScope s;
    s.pushLevel(twice, kValues, 2);
    EXPECT_EQ(s.fuzzySearch("Y", nullptr), sqlScope::Found);
    s.popLevel();
    s.pushLevel(clash, kValues, 2);
    EXPECT_EQ(s.fuzzySearch("Y", nullptr), sqlScope::Ambiguous);
    s.popLevel();
    s.pushLevel(columns, kValues, 2);
    EXPECT_EQ(s.fuzzySearch("C", nullptr), sqlScope::Ambiguous);
}

TEST(SqlScope, ScopeInfoStartsEmpty) {
    sqlScopeInfo c = col("S", "T", "C", "R");
    // A value other than the default, so that the -1 below can only come from clear(). Position
    // fields are emptied to -1, while sortOrder goes to 0.
    c.orderPosition = 3;
    c.clear();
    EXPECT_EQ(c.schemaName, nullptr);
    EXPECT_EQ(c.columnName, nullptr);
    EXPECT_EQ(c.orderPosition, -1);
    EXPECT_EQ(c.sortOrder, 0);
    EXPECT_EQ(c.baseTable, nullptr);
    EXPECT_EQ(c.baseColumn, -1);
    EXPECT_EQ(c.keyPosition, -1);
    EXPECT_EQ(c.groupPosition, -1);
}

}  // namespace
