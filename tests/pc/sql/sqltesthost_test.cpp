// ctest-label: sql
// The test host: fixture loading and its refusals, the policy-mode answers
// of MemDatabase, and the table cursor's state rules, wanted-columns-only
// fetch, one-row window, index order and positioning.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "tests/tools/sqltesthost/memdatabase.h"

namespace {

// Fixture text in the loader's format: a header of NAME:TYPE cells, then one row per line, all
// separated by tabs, with \N for a null cell. The rows are stored in the order b, a, c with sizes
// 4096, 2048 and 100, so neither column is ascending and an index order can be told apart from the
// stored order.
const char kFiles[] =
    "NAME:VARCHAR(256)\tFILE_SIZE:BIGINT\tMODIFICATION_TIME:TIMESTAMP\n"
    "b.txt\t4096\t2024-01-03 03:04:05\n"
    "a.tmp\t2048\t\\N\n"
    "c.tmp\t100\t2024-01-04 03:04:05\n";

TEST(MemTableData, LoadsTypedColumnsAndNullCells) {
    MemDatabase db;
    MemTableData* t = db.addTable("VASK", "T");
    ASSERT_NE(t, nullptr);
    std::string error;
    // The header is not counted as a row, so the four lines give three rows, and row 1 is a.tmp.
    ASSERT_EQ(t->loadTSVText(kFiles, &error), 0) << error;
    ASSERT_EQ(t->getColumnCount(), 3);
    EXPECT_EQ(t->getColumn(0).type, SQL::DT_VARCHAR);
    EXPECT_EQ(t->getColumn(0).precision, 256);
    EXPECT_EQ(t->getColumn(1).type, SQL::DT_LARGEINT);
    EXPECT_EQ(t->getColumn(2).type, SQL::DT_TIMESTAMP);
    EXPECT_EQ(t->getRowCount(), 3);
    EXPECT_TRUE(t->getCell(1, 2).isNull);
    EXPECT_EQ(t->getCell(1, 0).text, "a.tmp");
    EXPECT_EQ(t->findColumn("FILE_SIZE"), 1);
    // Column lookup compares case exactly, and -1 means that no column has that name.
    EXPECT_EQ(t->findColumn("file_size"), -1);
}

// One type spelling and what parseType should make of it. When rc is -1 the remaining fields are
// only filler, because the loop stops before comparing them.
struct TypeCase {
    const char* spec;
    int rc;
    SQL::DataType type;
    int precision, scale;
};

TEST(MemTableData, TypeNames) {
    // Names are matched in upper case only, with INT and INTEGER, and BIGINT and LARGEINT, as
    // pairs of synonyms. The parentheses hold one or two non-negative numbers, precision then
    // scale: DECIMAL(10,2) gives 10 and 2, and CHAR(8) gives 8 and 0. An open parenthesis, a
    // missing number or a third number refuses the type.
    const TypeCase cases[] = {
        {"INTEGER", 0, SQL::DT_INTEGER, 0, 0},
        {"INT", 0, SQL::DT_INTEGER, 0, 0},
        {"BIGINT", 0, SQL::DT_LARGEINT, 0, 0},
        {"LARGEINT", 0, SQL::DT_LARGEINT, 0, 0},
        {"DOUBLE_PRECISION", 0, SQL::DT_DOUBLE, 0, 0},
        {"DECIMAL(10,2)", 0, SQL::DT_DECIMAL, 10, 2},
        {"CHAR(8)", 0, SQL::DT_CHAR, 8, 0},
        {"INTERVAL_DAY_TO_SECOND(4,6)", 0, SQL::DT_INTERVAL_DAY_TO_SECOND, 4, 6},
        {"integer", -1, SQL::DT_BOOLEAN, 0, 0},
        {"VARCHAR(", -1, SQL::DT_BOOLEAN, 0, 0},
        {"VARCHAR(x)", -1, SQL::DT_BOOLEAN, 0, 0},
        {"DECIMAL(5,)", -1, SQL::DT_BOOLEAN, 0, 0},
        {"DECIMAL(5,2,1)", -1, SQL::DT_BOOLEAN, 0, 0},
        {"VARCHAR(-3)", -1, SQL::DT_BOOLEAN, 0, 0},
        {"NOSUCHTYPE", -1, SQL::DT_BOOLEAN, 0, 0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.spec);
        SQL::DataType type = SQL::DT_BOOLEAN;
        // Both start at -1 so that the zeros expected for a type without parameters must really
        // have been written by parseType.
        int p = -1, s = -1;
        ASSERT_EQ(MemTableData::parseType(c.spec, &type, &p, &s), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(p, c.precision);
        EXPECT_EQ(s, c.scale);
    }
}

TEST(MemTableData, MalformedFixturesAreRefusedWithTheLine) {
    const struct {
        const char* why;
        const char* text;
        const char* mentions;
    } cases[] = {
        {"empty", "", "line 1"},
        {"no type", "A\n1\n", "line 1"},
        {"unknown type", "A:WORD\n", "line 1"},
        {"empty name", ":INTEGER\n", "line 1"},
        {"too few cells", "A:INTEGER\tB:INTEGER\n1\n", "line 2"},
        {"too many cells", "A:INTEGER\n1\t2\n", "line 2"},
        {"a cell its type refuses", "A:INTEGER\n1\nxyz\n", "line 3"},
        {"a bad date", "D:DATE\n2024-02-30\n", "line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new database for each case, so the name T is free again and nothing from an earlier
        // failed load remains.
        MemDatabase db;
        MemTableData* t = db.addTable("VASK", "T");
        std::string error;
        EXPECT_EQ(t->loadTSVText(c.text, &error), -1);
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
    MemDatabase db;
    std::string error;
    // A file that cannot be opened gives a null table and a message that names the path.
    EXPECT_EQ(db.addTableFromTSV("VASK", "T", "/nonexistent/files.tsv", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/files.tsv"), std::string::npos);
    // A failed load leaves no table behind, so the name can be used again.
    EXPECT_EQ(db.findTable("VASK", "T"), nullptr);
    EXPECT_NE(db.addTable("VASK", "T"), nullptr);
}

TEST(MemDatabase, PolicyAnswers) {
    MemDatabase db;
    EXPECT_EQ(db.getCatalogSchemaName(), nullptr);
    EXPECT_EQ(db.getMaxIdentifierLength(), 250);
    EXPECT_EQ(db.getMaxCharLength(SQL::FormVarChar), 16384);
    EXPECT_EQ(db.getMaxCharLength(SQL::FormChar), 255);
    EXPECT_EQ(db.getMaxAuthIdLength(), 64);
    // A made-up non-null pointer that is never dereferenced. It shows that the refused call sets
    // the output to null instead of leaving it as it was.
    sqlTempTable* temp = reinterpret_cast<sqlTempTable*>(1);
    EXPECT_EQ(db.createTempTable(1, nullptr, 0, nullptr, 0, &temp), -412);
    EXPECT_EQ(temp, nullptr);
    // The value 5 is no valid answer here, so the -1 and 0 checked below must have been stored by
    // the call.
    int type = 5, count = 5;
    // An unknown enum value name is not an error: the call returns 0 and reports no match through
    // type -1 and count 0. Both outputs are optional, as the call with null pointers shows.
    EXPECT_EQ(db.resolveEnumValueName("RED", 3, &type, &count), 0);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(db.resolveEnumValueName("RED", 3, nullptr, nullptr), 0);
    EXPECT_EQ(db.getEnumTypeCode("COLOR", 5, &count), -1);
    EXPECT_EQ(db.getEnumOrdinal(0, "RED", 3), -1);
    EXPECT_EQ(db.getEnumTypeName(0), nullptr);
    EXPECT_EQ(db.getEnumValueName(0, 0), nullptr);
    EXPECT_EQ(db.getMaxEnumValueLength(), 250);
    EXPECT_EQ(db.getXAMptr(), nullptr);
    EXPECT_EQ(db.getSnapidMptr(), nullptr);
}

TEST(MemDatabase, SchemasAndTablesByExactName) {
    MemDatabase db;
    ASSERT_NE(db.addTable("VASK", "FILES"), nullptr);
    EXPECT_EQ(db.addTable("VASK", "FILES"), nullptr);  // taken
    EXPECT_EQ(db.addTable("OTHER", "X"), nullptr);     // not served
    sqlBaseTable* t = nullptr;
    EXPECT_EQ(db.accessBaseTable("VASK", "FILES", &t), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getTableName(), "FILES");
    // Access hands out a table object that the caller must give back, here through
    // releaseBaseTable and further down with delete.
    db.releaseBaseTable(t);
    // Near misses: the wrong case in either part, an unknown table, an empty or null schema, and
    // SYSCAT before it has been set as the catalog schema. All of them answer -343.
    const char* misses[][2] = {{"vask", "FILES"}, {"VASK", "files"}, {"VASK", "NOSUCH"},
                               {"", "FILES"}, {nullptr, "FILES"}, {"SYSCAT", "FILES"}};
    for (auto& m : misses) {
        // Reset to a non-null marker for each case, so the null check proves that a failed access
        // clears the output.
        t = reinterpret_cast<sqlBaseTable*>(1);
        EXPECT_EQ(db.accessBaseTable(m[0], m[1], &t), -343) << (m[0] ? m[0] : "null") << "." << m[1];
        EXPECT_EQ(t, nullptr);
    }
    // Once the catalog schema is set, tables can be added and found under that name, which was
    // refused a moment ago.
    db.setCatalogSchema("SYSCAT");
    EXPECT_STREQ(db.getCatalogSchemaName(), "SYSCAT");
    ASSERT_NE(db.addTable("SYSCAT", "COLUMNS"), nullptr);
    EXPECT_EQ(db.accessBaseTable("SYSCAT", "COLUMNS", &t), 0);
    delete t;
    // Only successful accesses are counted: FILES and COLUMNS make 2, and the six misses add
    // nothing.
    EXPECT_EQ(db.getTablesAccessed(), 2);
}

TEST(MemDatabase, AnnouncedAttributeNames) {
    MemDatabase db;
    // The return value is the name's index in order of first announcement. Announcing user.a again
    // returns its old index 0 rather than a new one, so callers can share a per-index cache.
    EXPECT_EQ(db.registerXAMname("user.a", 6), 0);
    EXPECT_EQ(db.registerXAMname("user.b", 6), 1);
    EXPECT_EQ(db.registerXAMname("user.a", 6), 0);
    EXPECT_EQ(db.registerXAMname("USER.A", 6), 2);  // exact bytes
    EXPECT_FALSE(db.allXattrsWanted());
    // The overload taking a bool asks for all attributes. It has no index to give, hence -1, and
    // adds no name, so the list still holds three entries afterwards.
    EXPECT_EQ(db.registerXAMname(true), -1);
    EXPECT_TRUE(db.allXattrsWanted());
    EXPECT_EQ(db.getXattrNames().size(), 3u);
}

// A cursor over the fixture with values from a query of its own, as the
// engine's scan would pass them.
class MemTableCursor : public ::testing::Test {
protected:
    // The order is fixed: the text is loaded first because the value objects are created from the
    // column types it declares, and the cursor is obtained last.
    void SetUp() override {
        data = db.addTable("VASK", "T");
        std::string error;
        ASSERT_EQ(data->loadTSVText(kFiles, &error), 0) << error;
        for (int i = 0; i < 3; i++) {
            const MemTableData::Column& c = data->getColumn(i);
            values[i] = sqlValueBase::create(&query, c.type, c.precision, c.scale);
        }
        ASSERT_EQ(db.accessBaseTable("VASK", "T", &table), 0);
    }
    // The test owns the cursor it got from accessBaseTable. If SetUp stopped early the pointer is
    // still null, and deleting null does nothing.
    void TearDown() override { delete table; }

    // Fetches every row, returning the names (column 0) in order.
    std::string names() {
        std::string out;
        // Only the name column is wanted, so the other entries stay null. The loop ends at any
        // nonzero code, so an error would look just like the end of the rows; tests that expect an
        // error call fetch themselves.
        sqlValue* row[3] = {values[0], nullptr, nullptr};
        while (table->fetch(row) == 0) out += std::string(values[0]->getCharPtr(), size_t(values[0]->getCharLength())) + " ";
        return out;
    }

    // The database and status area are declared before the query because it is given their
    // addresses: members are constructed in this order and destroyed in reverse, so both outlive
    // it.
    MemDatabase db;
    sqlStatusArea status;
    sqlQueryRep query{&db, &status};
    MemTableData* data = nullptr;
    sqlBaseTable* table = nullptr;
    sqlValueBase* values[3] = {};
};

TEST_F(MemTableCursor, WrongStateAnswers411) {
    sqlValue* row[3] = {values[0], values[1], values[2]};
    // A closed cursor refuses both reset and fetch, and opening one that is already open is
    // refused as well without closing it.
    EXPECT_EQ(table->reset(nullptr, 0, 1), -411);
    EXPECT_EQ(table->fetch(row), -411);
    EXPECT_EQ(table->open(), 0);
    EXPECT_EQ(table->isOpen(), 1);
    EXPECT_EQ(table->open(), -411);
    // Nothing comes before the first reset.
    EXPECT_EQ(table->fetch(row), 100);
    EXPECT_EQ(table->reset(nullptr, 0, 1), 0);
    EXPECT_EQ(table->fetch(row), 0);
    table->close();
    EXPECT_EQ(table->isOpen(), 0);
    EXPECT_EQ(table->fetch(row), -411);
    // The counters record calls, including refused ones. The four fetches are the one before open,
    // the one before reset, the one that delivers a row and the one after close; the two opens and
    // two resets each include one refusal. Only rowsDelivered counts successes.
    EXPECT_EQ(data->counters.opens, 2);
    EXPECT_EQ(data->counters.resets, 2);
    EXPECT_EQ(data->counters.fetches, 4);
    EXPECT_EQ(data->counters.closes, 1);
    EXPECT_EQ(data->counters.rowsDelivered, 1);
}

TEST_F(MemTableCursor, FetchFillsOnlyWantedColumns) {
    ASSERT_EQ(table->open(), 0);
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    // A null entry marks a column the caller does not want. The cursor leaves the matching value
    // object alone, so values[0] and values[2] keep the null state they were created with.
    sqlValue* row[3] = {nullptr, values[1], nullptr};
    ASSERT_EQ(table->fetch(row), 0);
    EXPECT_TRUE(values[0]->isNullValue());
    EXPECT_FALSE(values[1]->isNullValue());
    EXPECT_EQ(values[1]->getLargeInt(), 4096);
    EXPECT_TRUE(values[2]->isNullValue());
    row[2] = values[2];
    ASSERT_EQ(table->fetch(row), 0);  // a.tmp: its time is NULL
    EXPECT_EQ(values[1]->getLargeInt(), 2048);
    EXPECT_TRUE(values[2]->isNullValue());
    ASSERT_EQ(table->fetch(row), 0);
    // The third row has a time, so this shows that the wanted column really is filled; the null
    // seen for a.tmp could also have been the value's initial state.
    EXPECT_FALSE(values[2]->isNullValue());
    EXPECT_EQ(table->fetch(row), 100);
    // At the end of the rows the code stays 100 on repeated calls, and the row array may then be
    // null.
    EXPECT_EQ(table->fetch(nullptr), 100);
}

TEST_F(MemTableCursor, OneRowWindowAndInjectedErrors) {
    ASSERT_EQ(table->open(), 0);
    // Row numbers start at 0, so row 2 is c.tmp. Each change of the window is followed by a reset
    // before the rows are read.
    data->selectRow(2);
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    EXPECT_EQ(names(), "c.tmp ");
    data->selectRow(7);  // past the end: no row at all
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    EXPECT_EQ(names(), "");
    data->selectAllRows();
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    EXPECT_EQ(names(), "b.txt a.tmp c.tmp ");
    data->injectFetchError(-411);
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    // With every entry null the fetch still runs and still returns its code; it just copies no
    // column.
    sqlValue* row[3] = {};
    EXPECT_EQ(table->fetch(row), -411);
    EXPECT_EQ(table->fetch(row), 0);  // once only
    // The cursor has to be closed first: opening an open cursor also answers -411, which could not
    // be told from the injected error.
    table->close();
    data->injectOpenError(-411);
    EXPECT_EQ(table->open(), -411);
    // A failed open leaves the cursor closed, and the injected error is used up, so the next
    // attempt succeeds.
    EXPECT_EQ(table->isOpen(), 0);
    EXPECT_EQ(table->open(), 0);
}

TEST_F(MemTableCursor, IndexOrderAndPositioning) {
    EXPECT_EQ(table->getIndexDegree(), 0);
    // The estimate is not derived from the rows: it reads 1 although three are loaded, until the
    // fixture sets another number.
    EXPECT_EQ(table->getEstimatedSize(), 1);
    data->setEstimatedSize(40);
    EXPECT_EQ(table->getEstimatedSize(), 40);
    // The index is declared on the table data after the cursor was obtained, and the cursor
    // reports it at once. Each entry pairs a column number with a direction, here FILE_SIZE
    // ascending; the last argument marks the index as unique.
    ASSERT_EQ(data->declareIndex({{1, SQL::Ascending}}, true), 0);
    EXPECT_EQ(table->getIndexDegree(), 1);
    EXPECT_EQ(table->isUniqueIndex(), 1);
    SQL::IndexColumn key{-1, -1};
    EXPECT_EQ(table->getIndexColumnInfo(0, &key), 0);
    EXPECT_EQ(key.column, 1);
    // Index columns are numbered from 0, so in an index of one column position 1 is already out of
    // range.
    EXPECT_EQ(table->getIndexColumnInfo(1, &key), -1);
    ASSERT_EQ(table->open(), 0);
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    // By ascending size the rows come as 100, 2048 and 4096, the reverse of the stored order.
    EXPECT_EQ(names(), "c.tmp a.tmp b.txt ");

    sqlValueBase* low = sqlValueBase::create(&query, SQL::DT_INTEGER, 0, 0);
    // The key is an INTEGER while the column is BIGINT, so positioning has to compare across the
    // two numeric types.
    low->setInteger(2048);
    const sqlValue* keys[1] = {low};
    // The keys give a starting point, not an exact match. With the inclusive flag at 1 the scan
    // begins at 2048 and yields a.tmp and b.txt; with 0 it begins after 2048, leaving only b.txt
    // with 4096.
    ASSERT_EQ(table->reset(keys, 1, 1), 0);
    EXPECT_EQ(names(), "a.tmp b.txt ");
    EXPECT_EQ(data->counters.lastResetKeyCount, 1);
    EXPECT_EQ(data->counters.lastResetInclusive, 1);
    ASSERT_EQ(table->reset(keys, 1, 0), 0);
    EXPECT_EQ(names(), "b.txt ");

    // A new declaration replaces the former index, and the open cursor follows it from its next
    // reset: names in descending order give c, b, a.
    ASSERT_EQ(data->declareIndex({{0, SQL::Descending}}, false), 0);
    ASSERT_EQ(table->reset(nullptr, 0, 1), 0);
    EXPECT_EQ(names(), "c.tmp b.txt a.tmp ");
    // The table has columns 0 to 2, so an index on column 3 is refused.
    EXPECT_EQ(data->declareIndex({{3, SQL::Ascending}}, false), -1);
}

TEST_F(MemTableCursor, ColumnDescriptions) {
    EXPECT_EQ(table->getDegree(), 3);
    EXPECT_STREQ(table->getColumnName(1), "FILE_SIZE");
    // Asking one past the last column is answered, not fatal: the name is null and getColumnInfo
    // returns -1.
    EXPECT_EQ(table->getColumnName(3), nullptr);
    SQL::DataType type;
    int p = 0, s = 0, third = 0;
    EXPECT_EQ(table->getColumnInfo(0, &type, &p, &s, &third), 0);
    EXPECT_EQ(type, SQL::DT_VARCHAR);
    EXPECT_EQ(p, 256);
    EXPECT_EQ(table->getColumnInfo(3, &type, &p, &s, &third), -1);
}

}  // namespace
