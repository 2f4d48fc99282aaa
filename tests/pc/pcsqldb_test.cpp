// ctest-label: pc
// The policy database: search conditions and queries over the file tables,
// table lookup by exact schema and name (-343), no temporary tables (-412),
// the limits, the enumerated-type answers, the attribute-name registry, the
// hooks, and the catalog schema SYSCAT.
#include "pc/pcsqldb.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/pcsqlcat.h"
#include "tests/pc/policydb.h"

namespace {

using pctest::PolicyDb;
using pctest::QueryRun;

TEST(PolicyDatabase, WhereOverFileAll) {
    PolicyDb p;
    p.attr.attr.ia_mode = 0100644;
    p.attr.attr.ia_size = 5000;
    p.attr.name = "a.txt";
    // Both halves hold for the record: a.txt ends in .txt and 5000 is above 4096, so the one file
    // gives one row.
    QueryRun r = p.search("FILE_ALL", "WHERE NAME LIKE '%.txt' AND FILE_SIZE > 4096");
    ASSERT_EQ(0, r.prepared) << r.code;
    EXPECT_EQ(1u, r.rows.size());
    r = p.search("FILE_ALL", "WHERE NAME LIKE '%.doc'");
    ASSERT_EQ(0, r.prepared) << r.code;
    EXPECT_EQ(0u, r.rows.size());
    // A search that prepares well but matches nothing ends with code 100, the end of the rows, so
    // an empty answer is told apart from a refusal by prepared being 0.
    EXPECT_EQ(100, r.code);
    // The record is read at every fetch: a changed file gives its own answer.
    p.attr.name = "b.doc";
    EXPECT_EQ(1u, p.search("FILE_ALL", "WHERE NAME LIKE '%.doc'").rows.size());
}

// The name only labels a failure message; code is the negative SQL code that the preparation must
// leave in the status area.
struct BadQuery {
    const char* name;
    const char* text;
    int code;
};

TEST(PolicyDatabase, PreparationErrors) {
    const BadQuery cases[] = {
        {"unknown table", "SELECT 1 FROM FILE_NONE", -343},
        {"unknown schema", "SELECT 1 FROM OTHER.FILE_ALL", -343},
        {"delimited lower-case table", "SELECT 1 FROM \"file_all\"", -343},
        {"catalog table in VASK", "SELECT 1 FROM VASK.TABLES", -343},
        {"file table in SYSCAT", "SELECT 1 FROM SYSCAT.FILE_ALL", -343},
        {"DISTINCT", "SELECT DISTINCT FILE_SIZE FROM FILE_ALL", -412},
        {"GROUP BY", "SELECT FILE_SIZE FROM FILE_ALL GROUP BY FILE_SIZE", -412},
        {"ORDER BY", "SELECT FILE_SIZE FROM FILE_ALL ORDER BY FILE_SIZE", -412},
        {"DISTINCT aggregate", "SELECT COUNT(DISTINCT FILE_SIZE) FROM FILE_ALL", -412},
        {"DISTINCT over the catalog", "SELECT DISTINCT TABSCHEMA FROM SYSCAT.TABLES", -412},
    };
    // A new database for each text keeps the outcome of one refused preparation from reaching the
    // next case.
    for (const BadQuery& c : cases) {
        PolicyDb p;
        QueryRun r = p.query(c.text);
        // A refusal shows in two places, the nonzero return of the preparation and the code in the
        // status, and a caller may look at either.
        EXPECT_NE(0, r.prepared) << c.name;
        EXPECT_EQ(c.code, r.code) << c.name;
    }
}

TEST(PolicyDatabase, QualifiedAndUnqualifiedNames) {
    PolicyDb p;
    p.attr.name = "n";
    EXPECT_EQ("n", p.value("NAME", "VASK.FILE_ALL"));
    // The compiler hands the schema over as given: a lower-case one is
    // another schema.
    for (const char* schema : {"vask", "Vask", "VASK ", ""}) {
        sqlStatusArea status;
        sqlQuery* q = sqlQuery::create(&p.db, &status);
        // The text goes in with its length, not up to a terminator: "WHERE 1 = 1" has 11
        // characters. Changing the condition means changing the number too.
        EXPECT_NE(0, q->prepareSearch(schema, "FILE_ALL", "WHERE 1 = 1", 11, 1)) << schema;
        EXPECT_EQ(-343, status.getSQLRC()) << schema;
        // The query is destroyed although its preparation failed: create and destroy pair up
        // whatever the result in between.
        sqlQuery::destroy(q);
    }
    // ... and the name of a table as stored.
    EXPECT_EQ(-343, p.search("file_all", "WHERE 1 = 1").code);
    // A blank condition is accepted and restricts nothing, while EMPTY on the next line takes a
    // condition that starts with WHEN.
    EXPECT_EQ(0, p.search("FILE_ALL", " ").prepared);
    EXPECT_EQ(0, p.search("EMPTY", "WHEN 1 = 1").prepared);
    // An unqualified catalog table is found in the second schema.
    EXPECT_EQ("4", p.value("COUNT(*)", "TABLES"));
}

TEST(PolicyDatabase, LimitsAndRefusals) {
    PolicyDb p;
    EXPECT_STREQ("SYSCAT", p.db.getCatalogSchemaName());
    EXPECT_EQ(250, p.db.getMaxIdentifierLength());
    EXPECT_EQ(16384, p.db.getMaxCharLength(SQL::FormVarChar));
    EXPECT_EQ(255, p.db.getMaxCharLength(SQL::FormChar));
    EXPECT_EQ(64, p.db.getMaxAuthIdLength());
    EXPECT_EQ(250, p.db.getMaxEnumValueLength());
    // The pointer starts as some non-null address that is never followed, so the null check below
    // proves that the refusal itself clears the output.
    sqlTempTable* temp = reinterpret_cast<sqlTempTable*>(&p);
    EXPECT_EQ(-412, p.db.createTempTable(1, nullptr, 0, nullptr, 0, &temp));
    EXPECT_EQ(nullptr, temp);
    p.db.destroyTempTable(nullptr);
    // Both start at 5, a value that none of the answers uses, so -1 and 0 can only have been
    // written by the calls.
    int type = 5, count = 5;
    // An unknown value name is no error: the call returns 0 and says "none" through type -1 and
    // count 0.
    EXPECT_EQ(0, p.db.resolveEnumValueName("RED", 3, &type, &count));
    EXPECT_EQ(-1, type);
    EXPECT_EQ(0, count);
    EXPECT_EQ(-1, p.db.getEnumTypeCode("COLOR", 5, &count));
    EXPECT_EQ(nullptr, p.db.getEnumTypeName(0));
    EXPECT_EQ(-1, p.db.getEnumOrdinal(0, "RED", 3));
    EXPECT_EQ(nullptr, p.db.getEnumValueName(0, 0));
    // With zero enumerated types even number 0 is out of range, which is why the lookups above
    // answer null or -1 for it.
    EXPECT_EQ(0, pcSQLDatabase::EnumTypeCount);
    sqlBaseTable* t = nullptr;
    EXPECT_EQ(-343, p.db.accessBaseTable("VASK", "NOPE", &t));
    EXPECT_EQ(nullptr, t);
    // A table obtained here belongs to the caller until it goes back through releaseBaseTable; the
    // pointer must not be used after that.
    ASSERT_EQ(0, p.db.accessBaseTable("VASK", "EMPTY", &t));
    ASSERT_NE(nullptr, t);
    p.db.releaseBaseTable(t);  // deletes (ASan checks it is deleted once)
    p.db.releaseBaseTable(nullptr);
}

// Registering a name returns its position in the list, counted from 0. A name already present
// gives its old position and adds nothing, so the seven calls with a name below leave six entries,
// 0 to 5.
TEST(PolicyDatabase, AttributeNameRegistry) {
    PolicyDb p;
    EXPECT_EQ(0, p.db.registerXAMname("user.a", 6));
    EXPECT_EQ(1, p.db.registerXAMname("user.ab", 7));
    EXPECT_EQ(0, p.db.registerXAMname("user.a", 6)) << "the same name twice";
    // The length decides where the name ends: 5 bytes of this text are "user.", which is not yet
    // in the list and so gets number 2.
    EXPECT_EQ(2, p.db.registerXAMname("user.a", 5)) << "a prefix is another name";
    EXPECT_EQ(3, p.db.registerXAMname("user.A", 6)) << "names are case-sensitive";
    EXPECT_EQ(4, p.db.registerXAMname("a\0b", 3)) << "bytes after a NUL count";
    EXPECT_EQ(5, p.db.registerXAMname("a\0c", 3));
    // The call with a bool sets the flag that getXAMnameList reports. It returns -1 because no
    // name was added, and the count stays at six.
    EXPECT_EQ(-1, p.db.registerXAMname(true));
    bool all = false;
    const ccListVectorPV& names = p.db.getXAMnameList(all);
    EXPECT_TRUE(all);
    ASSERT_EQ(6, names.count());
    EXPECT_STREQ("user.ab", static_cast<const fcString*>(names[1])->c_str());
    // The stored length proves that the bytes behind the NUL were kept; comparing with c_str()
    // would stop after the "a".
    EXPECT_EQ(3, static_cast<const fcString*>(names[4])->length());
    EXPECT_EQ(-1, p.db.registerXAMname(false));
    p.db.getXAMnameList(all);
    EXPECT_FALSE(all);
    // Cleaning empties the list and restarts the numbering, so numbers handed out before it no
    // longer identify a name.
    p.db.registerXAMclean();
    EXPECT_EQ(0, p.db.getXAMnameList(all).count());
    EXPECT_EQ(0, p.db.registerXAMname("user.b", 6));
}

// Knows exactly one snapshot, s1, with id 7. For another name it returns 2 and leaves id as it
// was.
class OneSnapshot : public sqlSnapidMap {
public:
    int operator()(const char*, int, const char* snapshot, int length, long& id) override {
        // The name is built from pointer and length, so the map does not rely on a terminator
        // behind it.
        if (std::string(snapshot, size_t(length)) != "s1") return 2;
        id = 7;
        return 0;
    }
};

// Overrides nothing, because only the address of the object is stored and compared below.
class NoXattrs : public sqlXattrMap {};

TEST(PolicyDatabase, Hooks) {
    PolicyDb p;
    EXPECT_EQ(nullptr, p.db.getXAMptr());
    NoXattrs xam;
    // The setters return the pointer that is in force after the call, not the one they replaced.
    EXPECT_EQ(&xam, p.db.setXAMptr(&xam));
    EXPECT_EQ(&xam, p.db.getXAMptr());
    // The default snapshot map knows no snapshot.
    sqlSnapidMap* defaultMap = p.db.getSnapidMptr();
    ASSERT_NE(nullptr, defaultMap);
    // Starting from 3 shows that the default map writes the id. It returns 0 even for a name it
    // does not know, so -1 in id is the only sign of that.
    long id = 3;
    EXPECT_EQ(0, (*defaultMap)(nullptr, 0, "s1", 2, id));
    EXPECT_EQ(-1, id);
    // The argument of SNAP_ID is put together from the row, 's' and "1" giving "s1", so the map is
    // asked with a computed name rather than a constant.
    p.attr.name = "1";
    EXPECT_EQ("-1", p.value("SNAP_ID('s' || NAME)"));
    OneSnapshot snaps;
    EXPECT_EQ(&snaps, p.db.setSnapidMptr(&snaps));
    EXPECT_EQ(&snaps, p.db.getSnapidMptr());
    EXPECT_EQ("7", p.value("SNAP_ID('s' || NAME)"));
    // Null does not leave the database without a map: it brings back the default one, the same
    // object as before.
    p.db.setSnapidMptr(nullptr);
    EXPECT_EQ(defaultMap, p.db.getSnapidMptr());
    // The event pointer is stored and compared but never followed here, so the address of an
    // unrelated object is enough.
    pcEvent* event = reinterpret_cast<pcEvent*>(&snaps);
    EXPECT_EQ(nullptr, p.db.getEventPtr());
    EXPECT_EQ(event, p.db.setEventPtr(event));
    EXPECT_EQ(event, p.db.getEventPtr());
    EXPECT_EQ(nullptr, p.db.setEventPtr(nullptr));
    EXPECT_EQ(nullptr, p.db.virtPosixFactory());
    ASSERT_NE(nullptr, p.db.getLkMaP());
    ASSERT_NE(nullptr, p.db.getuidMaP());
    ASSERT_NE(nullptr, p.db.getgidMaP());
    EXPECT_NE(static_cast<void*>(p.db.getuidMaP()), static_cast<void*>(p.db.getgidMaP()));
    (*p.db.getLkMaP())[fcString("RC")] = fcString("0");
    // The entry was made through an earlier getLkMaP call; seeing it here shows that the calls
    // return the same map and not a copy.
    EXPECT_EQ(1u, p.db.getLkMaP()->size());
}

// ---- the catalog ----

TEST(Catalog, Tables) {
    PolicyDb p;
    QueryRun r = p.query(
        "SELECT TABSCHEMA, TABNAME, COLCOUNT, INDEX_COLCOUNT, UNIQUE_INDEX FROM SYSCAT.TABLES");
    ASSERT_EQ(0, r.prepared) << r.code;
    // Rows come in registry order with their values joined by bars. EMPTY has no columns, hence no
    // index column and FALSE for a unique index.
    EXPECT_EQ(std::vector<std::string>({"VASK|FILE_PLACEMENT|7|1|TRUE", "VASK|FILE_ALL|22|1|TRUE",
                            "VASK|FILE_LWEVENTS|22|1|TRUE", "VASK|EMPTY|0|0|FALSE"}),
              r.rows);
}

TEST(Catalog, KeyedLookupsFindRowsOutOfKeyOrder) {
    PolicyDb p;
    // Registry order is not key order: a lookup by name must still find
    // tables that sort before earlier rows.
    EXPECT_EQ("22", p.value("COLCOUNT", "SYSCAT.TABLES WHERE TABSCHEMA = 'VASK' AND TABNAME = 'FILE_ALL'"));
    EXPECT_EQ("0", p.value("COLCOUNT", "SYSCAT.TABLES WHERE TABSCHEMA = 'VASK' AND TABNAME = 'EMPTY'"));
    // COLNO counts from 1, while the column numbers in the code count from 0: MODE is number 5
    // there and 6 here.
    EXPECT_EQ("MODE", p.value("COLNAME", "SYSCAT.COLUMNS WHERE TABSCHEMA = 'VASK' AND "
                                         "TABNAME = 'FILE_ALL' AND COLNO = 6"));
}

TEST(Catalog, Columns) {
    PolicyDb p;
    // PRECISION is a keyword of the SQL dialect: the columns come with *.
    QueryRun r = p.query("SELECT * FROM SYSCAT.COLUMNS");
    ASSERT_EQ(0, r.prepared) << r.code;
    // The sum of the table degrees: 7 for FILE_PLACEMENT, 22 each for FILE_ALL and FILE_LWEVENTS,
    // and 0 for EMPTY.
    ASSERT_EQ(51u, r.rows.size());
    EXPECT_EQ("VASK|FILE_PLACEMENT|NAME|1|1|A|VARCHAR|256|0|FALSE", r.rows[0]);
    EXPECT_EQ("VASK|FILE_PLACEMENT|SNAP_NAME|7|NULL|NULL|VARCHAR|16384|0|TRUE", r.rows[6]);
    // FILE_ALL starts at row 7, after the seven placement columns, so its column with COLNO n is
    // in row n + 6: MODE, 6, is in row 12. FILE_LWEVENTS starts at row 29 and uses n + 28. A
    // column added to an earlier table shifts all these positions.
    EXPECT_EQ("VASK|FILE_ALL|NAME|1|1|A|VARCHAR|256|0|FALSE", r.rows[7]);
    EXPECT_EQ("VASK|FILE_ALL|CREATION_TIME|4|NULL|NULL|TIMESTAMP|0|0|TRUE", r.rows[10]);
    EXPECT_EQ("VASK|FILE_ALL|MODE|6|NULL|NULL|CHAR|10|0|FALSE", r.rows[12]);
    EXPECT_EQ("VASK|FILE_ALL|MODIFICATION_SNAPID|15|NULL|NULL|LARGEINT|0|0|FALSE", r.rows[21])
        << "the longest name shows whole";
    EXPECT_EQ("VASK|FILE_ALL|RDEVICE_ID|19|NULL|NULL|INTEGER|0|0|FALSE", r.rows[25]);
    EXPECT_EQ("VASK|FILE_ALL|GENERATION|22|NULL|NULL|LARGEINT|0|0|FALSE", r.rows[28]);
    EXPECT_EQ("VASK|FILE_LWEVENTS||1|1|A|VARCHAR|256|0|FALSE", r.rows[29]);
    EXPECT_EQ("VASK|FILE_LWEVENTS|USER_ID|2|NULL|NULL|LARGEINT|0|0|FALSE", r.rows[30]);
    EXPECT_EQ("VASK|FILE_LWEVENTS||13|NULL|NULL|VARCHAR|16384|0|TRUE", r.rows[41]);
    EXPECT_EQ("VASK|FILE_LWEVENTS|GENERATION|22|NULL|NULL|LARGEINT|0|0|FALSE", r.rows[50]);
    // The two blank names are columns 1 and 13 of FILE_LWEVENTS; they keep their rows in the
    // catalog although no query can name them.
    EXPECT_EQ("2", p.value("COUNT(*)", "SYSCAT.COLUMNS WHERE COLNAME = ''"));
    // One key column for each of the three file tables; EMPTY has none to add.
    EXPECT_EQ("3", p.value("COUNT(*)", "SYSCAT.COLUMNS WHERE INDEX_KEYSEQ = 1"));
    EXPECT_EQ("VASK", p.value("MIN(TABSCHEMA)", "SYSCAT.COLUMNS"));
}

TEST(Catalog, EnumTypesIsEmpty) {
    PolicyDb p;
    QueryRun r = p.query("SELECT * FROM SYSCAT.ENUMTYPES");
    ASSERT_EQ(0, r.prepared) << r.code;
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(100, r.code);
    // An aggregate over no rows still yields one row, so the count is the value 0 and not an end
    // of rows.
    EXPECT_EQ("0", p.value("COUNT(*)", "SYSCAT.ENUMTYPES"));
}

}  // namespace
