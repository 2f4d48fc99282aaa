// ctest-label: sql
// The test host's temporary tables, which the grouping, DISTINCT, ORDER BY
// and DISTINCT-aggregate results rest on: stable key order with NULLs
// first, descending keys, unique insertion over the key columns only, the
// loaded flag, and the policy mode that has none.
#include <gtest/gtest.h>

#include <cstring>

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "tests/pc/sql/sqlrows.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/memtemptable.h"

namespace {

class MemTempTest : public ::testing::Test {
protected:
    MemTempTest() {
        a = sqlValueBase::create(&q, SQL::DT_INTEGER, 0, 0);
        b = sqlValueBase::create(&q, SQL::DT_VARCHAR, 5, 0);
        outA = a->cloneType();
        outB = b->cloneType();
    }
    // Inserts (x, text); x < 0 is NULL. The duplicate flag.
    int put(sqlTempTable* t, int x, const char* text) {
        if (x < 0)
            a->nullify();
        else
            a->setInteger(x);
        b->setChar(text, int(std::strlen(text)));
        const sqlValue* row[2] = {a, b};
        int duplicate = -1;
        EXPECT_EQ(t->insert(row, &duplicate), 0);
        return duplicate;
    }
    std::vector<std::string> rows(sqlTempTable* t) {
        std::vector<std::string> out;
        EXPECT_EQ(t->rewind(), 0);
        sqlValue* row[2] = {outA, outB};
        while (t->fetch(row) == 0)
            out.push_back(sqltest::valueText(outA) + "|" + sqltest::valueText(outB));
        return out;
    }
    sqlTempTable* create(int keyCount, const SQL::IndexColumn* keys, int unique) {
        const sqlValue* types[2] = {a, b};
        sqlTempTable* t = nullptr;
        EXPECT_EQ(db.createTempTable(2, types, keyCount, keys, unique, &t), 0);
        return t;
    }

    MemDatabase db{MemDatabase::FullMode};
    sqlStatusArea status;
    sqlQueryRep q{&db, &status};
    sqlValueBase *a, *b, *outA, *outB;
};

TEST_F(MemTempTest, SortsStablyByKeyWithNullsFirst) {
    SQL::IndexColumn key{0, SQL::Ascending};
    sqlTempTable* t = create(1, &key, 0);
    put(t, 2, "a");
    put(t, -1, "n");
    put(t, 1, "b");
    put(t, 2, "c");
    EXPECT_FALSE(t->isLoaded());
    EXPECT_EQ(t->endLoad(), 0);
    EXPECT_TRUE(t->isLoaded());
    EXPECT_EQ(rows(t), sqltest::list({"NULL|n", "1|b", "2|a", "2|c"}));
    t->empty();
    EXPECT_FALSE(t->isLoaded());
    EXPECT_TRUE(rows(t).empty());
    db.destroyTempTable(t);
    EXPECT_EQ(db.getTempTablesDestroyed(), 1);
}

TEST_F(MemTempTest, DescendingSecondKey) {
    SQL::IndexColumn keys[2] = {{0, SQL::Ascending}, {1, SQL::Descending}};
    sqlTempTable* t = create(2, keys, 0);
    put(t, 1, "a");
    put(t, 1, "c");
    put(t, 0, "b");
    t->endLoad();
    EXPECT_EQ(rows(t), sqltest::list({"0|b", "1|c", "1|a"}));
    db.destroyTempTable(t);
}

TEST_F(MemTempTest, UniqueOverTheKeyColumnsOnly) {
    SQL::IndexColumn key{1, SQL::Ascending};
    sqlTempTable* t = create(1, &key, 1);
    EXPECT_EQ(put(t, 1, "x"), 0);
    EXPECT_EQ(put(t, 2, "x"), 1);
    EXPECT_EQ(put(t, -1, "y"), 0);
    // Unsorted reading gives the arrival order.
    EXPECT_EQ(rows(t), sqltest::list({"1|x", "NULL|y"}));
    db.destroyTempTable(t);
}

TEST(MemTempPolicy, PolicyModeHasNone) {
    MemDatabase db;
    sqlTempTable* t = nullptr;
    EXPECT_EQ(db.createTempTable(1, nullptr, 0, nullptr, 0, &t), -412);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(db.getEnumTypeCode("COLOR", 5, nullptr), -1);
    MemDatabase full(MemDatabase::FullMode);
    int count = 0;
    EXPECT_EQ(full.getEnumTypeCode("COLOR", 5, &count), MemDatabase::SampleEnumType);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(full.getEnumOrdinal(MemDatabase::SampleEnumType, "BLUE", 4), 2);
    EXPECT_STREQ(full.getEnumValueName(MemDatabase::SampleEnumType, 0), "RED");
    EXPECT_EQ(full.getEnumValueName(MemDatabase::SampleEnumType, 3), nullptr);
    // Wrong column numbers in the keys are refused.
    SQL::IndexColumn bad{4, SQL::Ascending};
    EXPECT_EQ(full.createTempTable(1, nullptr, 1, &bad, 0, &t), -411);
}

}  // namespace

namespace {

// A row whose value does not fit its column fails with a temporary-table
// code, never with a bare -1 that the engine would report as an SQL code.
TEST_F(MemTempTest, ARowThatDoesNotFitIsAnInsertError) {
    const SQL::IndexColumn key{0, SQL::Ascending};
    sqlTempTable* t = create(1, &key, 0);
    sqlValueBase* wide = sqlValueBase::create(&q, SQL::DT_VARCHAR, 40, 0);
    ASSERT_EQ(wide->setChar("not a number", 12), 0);
    b->setChar("x", 1);
    const sqlValue* row[2] = {wide, b};
    EXPECT_EQ(t->insert(row, nullptr), MemTempTable::InsertFailed);
    EXPECT_EQ(rows(t), std::vector<std::string>{}) << "nothing half-stored";
    db.destroyTempTable(t);
}

}  // namespace
