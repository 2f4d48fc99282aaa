// ctest-label: pc
// The file tables through SQL: every FILE_ALL column from the attribute
// record (mode text, MISC_ATTRIBUTES letters, KB rounding, timestamps with
// and without the microsecond switch, NULL names), the shapes of
// FILE_PLACEMENT and FILE_LWEVENTS, EMPTY's one row per open or reset, the
// placement form of the record and the row protocol of the iterators.
#include "pc/pctffile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/pcEmptyTable.h"
#include "pc/pcsqlcat.h"
#include "tests/pc/policydb.h"

namespace {

using pctest::PolicyDb;
using pctest::QueryRun;

// The mode is the octal st_mode form, with type bits and permission bits together; text is the
// ten-character form with the type letter first.
struct ModeCase {
    const char* name;
    unsigned mode;
    const char* text;
};

TEST(FileAllColumns, ModeText) {
    // A special bit replaces the execute letter of its group and keeps the execute bit visible by
    // case. In 0104655 the owner digit 6 has no execute, so the set-user-id bit shows as S and
    // gives -rwSr-xr-x; with 0104755 it is a small s. The sticky bit does the same with t and T.
    const ModeCase cases[] = {
        {"regular file", 0100644, "-rw-r--r--"},
        {"directory", 040755, "drwxr-xr-x"},
        {"symbolic link", 0120777, "lrwxrwxrwx"},
        {"character device", 020620, "crw--w----"},
        {"block device", 060660, "brw-rw----"},
        {"FIFO", 010600, "prw-------"},
        {"socket", 0140755, "srwxr-xr-x"},
        {"unknown type", 0170000, "?---------"},
        {"no type bits", 0000644, "?rw-r--r--"},
        {"set-user-id with execute", 0104755, "-rwsr-xr-x"},
        {"set-user-id without execute", 0104655, "-rwSr-xr-x"},
        {"set-group-id with execute", 0102755, "-rwxr-sr-x"},
        {"set-group-id without execute", 0102745, "-rwxr-Sr-x"},
        {"sticky with execute", 041777, "drwxrwxrwt"},
        {"sticky without execute", 041776, "drwxrwxrwT"},
        {"all three special bits", 0107777, "-rwsrwsrwt"},
        {"all three special bits, no execute", 0107666, "-rwSrwSrwT"},
    };
    for (const ModeCase& c : cases) {
        PolicyDb p;
        p.attr.attr.ia_mode = c.mode;
        EXPECT_EQ(c.text, p.value("MODE")) << c.name;
        // The text is also read straight from the record, so a difference between the column and
        // its source would show as one failure and not two.
        EXPECT_STREQ(c.text, p.attr.modeAttrString()) << c.name;
    }
}

// The words ext, third and fourth go into ia_winflags, ia_xperm and ia_pcacheflags of the record;
// callerFlag is kept beside the attributes and not in them.
struct MiscCase {
    const char* name;
    unsigned mode;
    UInt32 flags, ext, third, fourth;
    bool callerFlag;
    const char* text;
};

TEST(FileAllColumns, MiscAttributesLetters) {
    // The first letter comes from the file type, then the four words add theirs in a fixed order,
    // and the caller flag ends the text with m. For the case with every word, 0x400 gives 2,
    // extended 0x800 gives r, third 0x2 gives E, fourth 0x80 gives k and P, then m: F2rEkPm. P
    // follows known bits of the fourth word other than 0x01. The value 0x37F1580 is the thirteen
    // attribute flags of the ordered case in one number.
    const MiscCase cases[] = {
        {"regular file, no flags", 0100644, 0, 0, 0, 0, false, "F"},
        {"symbolic link", 0120777, 0, 0, 0, 0, false, "L"},
        {"directory with 0x80 and extended 0x10", 040755, 0x80, 0x10, 0, 0, false, "DMR"},
        {"the caller flag last", 040755, 0x80, 0x10, 0, 0, true, "DMRm"},
        {"other type", 010600, 0, 0, 0, 0, false, "O"},
        {"attribute flags in order", 0100644, 0x400 | 0x80 | 0x100 | 0x1000 | 0x1000000 | 0x2000000 |
                                                  0x80000 | 0x100000 | 0x200000 | 0x10000 | 0x20000 |
                                                  0x40000 | 0x400000,
         0, 0, 0, false, "F2MIJKfUVWXYZa"},
        {"extended flags in order", 0100644, 0, 0xFFF, 0, 0, false, "FAHioRpStcesr"},
        {"third flags word", 0100644, 0, 0, 0x3, 0, false, "F+E"},
        {"fourth word 0x01: u without P", 0100644, 0, 0, 0, 0x01, false, "Fu"},
        {"fourth word 0x02: v and P", 0100644, 0, 0, 0, 0x02, false, "FvP"},
        {"fourth flags word in order", 0100644, 0, 0, 0, 0xFF, false, "FuvwxyzjkP"},
        {"every word and the caller flag", 0100644, 0x400, 0x800, 0x2, 0x80, true, "F2rEkPm"},
        {"unknown bits show nothing", 0100644, 0x1 | 0x800, 0xF000, 0xFC, 0xF00, false, "F"},
        {"all letters at once", 0100644, 0x37F1580, 0xFFF, 0x3, 0xFF, true,
         "F2MIJKfUVWXYZaAHioRpStcesr+EuvwxyzjkPm"},
    };
    for (const MiscCase& c : cases) {
        // A new record for each case leaves no flag bits behind from the case before.
        PolicyDb p;
        p.attr.attr.ia_mode = c.mode;
        p.attr.attr.ia_flags = c.flags;
        p.attr.attr.ia_winflags = c.ext;
        p.attr.attr.ia_xperm = c.third;
        p.attr.attr.ia_pcacheflags = c.fourth;
        p.attr.callerFlag = c.callerFlag;
        EXPECT_EQ(c.text, p.value("MISC_ATTRIBUTES")) << c.name;
    }
}

TEST(FileAllColumns, KbAllocatedRounding) {
    const struct {
        // Two blocks make one KB and an odd block counts as a whole one: 3 blocks give 2, and 2049
        // give 1025. The last case, 2 to the power 40, gives a result that does not fit in 32
        // bits.
        Int64 blocks;
        const char* kb;
    } cases[] = {{0, "0"}, {1, "1"}, {2, "1"}, {3, "2"}, {4, "2"}, {2049, "1025"},
                 {Int64(1) << 40, "549755813888"}};
    for (const auto& c : cases) {
        PolicyDb p;
        p.attr.attr.ia_blocks = c.blocks;
        EXPECT_EQ(c.kb, p.value("KB_ALLOCATED")) << c.blocks << " blocks";
    }
}

// The creation time has its own expected text because it is the one timestamp that turns into NULL
// when the record holds zero.
struct TimeCase {
    const char* name;
    Int64 sec;
    UInt32 nsec;
    bool micsHack;
    const char* text;  // every timestamp column
    const char* creation;
};

TEST(FileAllColumns, Timestamps) {
    // Nanoseconds are cut to microseconds and not rounded: 123456789 shows as .123456 and 999 as
    // .000000. A creation time of zero seconds and zero nanoseconds means none, but zero seconds
    // with 5000 nanoseconds is a real time, five microseconds after the epoch.
    const TimeCase cases[] = {
        {"seconds and nanoseconds", 1700000000, 123456789, false, "2023-11-14 22:13:20.123456",
         "2023-11-14 22:13:20.123456"},
        {"the switch drops microseconds", 1700000000, 123456789, true, "2023-11-14 22:13:20.000000",
         "2023-11-14 22:13:20.000000"},
        {"nanoseconds below a microsecond are dropped", 1700000000, 999, false,
         "2023-11-14 22:13:20.000000", "2023-11-14 22:13:20.000000"},
        {"zero is the epoch, but no creation time", 0, 0, false, "1970-01-01 00:00:00.000000",
         "NULL"},
        {"zero seconds with microseconds has a creation time", 0, 5000, false,
         "1970-01-01 00:00:00.000005", "1970-01-01 00:00:00.000005"},
        {"before the epoch", -86400, 0, false, "1969-12-31 00:00:00.000000",
         "1969-12-31 00:00:00.000000"},
    };
    for (const TimeCase& c : cases) {
        PolicyDb p;
        // The switch is a static member, shared by all iterators in the process. It has to be set
        // before the query runs and put back at the end of the pass, or later tests would lose
        // their microseconds.
        pcFileIterator::s_mics_hack = c.micsHack;
        // All four times get the same value, so one expected text serves the three ordinary
        // columns, and only the creation time can differ.
        for (vorq_timestruc64_t* t : {&p.attr.attr.ia_atime, &p.attr.attr.ia_mtime,
                                      &p.attr.attr.ia_ctime, &p.attr.attr.ia_createtime}) {
            t->tv_sec = c.sec;
            t->tv_nsec = c.nsec;
        }
        std::string t(c.text);
        EXPECT_EQ(t + "|" + t + "|" + t, p.value("ACCESS_TIME, MODIFICATION_TIME, CHANGE_TIME"))
            << c.name;
        // Read by a query of its own, since the expected text may be NULL while the other three
        // columns still show the epoch.
        EXPECT_EQ(c.creation, p.value("CREATION_TIME")) << c.name;
        pcFileIterator::s_mics_hack = false;
    }
}

TEST(FileAllColumns, EveryColumnFromTheRecord) {
    PolicyDb p;
    // Fields not assigned below stay zero. That is why the expected row shows the epoch for three
    // times and NULL for the creation time.
    vorq_iattr64 a = {};
    a.ia_mode = 0100640;
    a.ia_uid = 1001;
    a.ia_gid = 4294967296ull;  // beyond 32 bits
    a.ia_inode = 77;
    a.ia_gen = 9;
    a.ia_nlink = 2;
    a.ia_size = 123456789012;
    // An odd number of blocks, so the row also shows the rounding: 11 blocks become 6 KB.
    a.ia_blocks = 11;
    a.ia_modsnapid = 5;
    // The device number comes out in decimal: 0x0801 is 2049.
    a.ia_rdev = 0x0801;
    a.ia_dev = 42;
    a.ia_blocksize = 262144;
    p.attr.set(a, "f.dat", "/vorq/fs1/d/f.dat", "fset1", "system", false);
    // This form of set takes no snapshot name and leaves the member alone, so it is assigned
    // separately.
    p.attr.snapName = "s1";
    QueryRun r = p.query("SELECT * FROM FILE_ALL");
    ASSERT_EQ(0, r.prepared) << r.code;
    ASSERT_EQ(1u, r.rows.size());
    // The values stand in column order. Distinct numbers in the record make a swap of two columns
    // visible, for example 77 for the inode and 9 for the generation.
    EXPECT_EQ("f.dat|1001|4294967296|NULL|fset1|-rw-r-----|s1|1970-01-01 00:00:00.000000|"
              "1970-01-01 00:00:00.000000|1970-01-01 00:00:00.000000|123456789012|system|"
              "/vorq/fs1/d/f.dat|6|5|F|77|2|2049|42|262144|9",
              r.rows[0]);
}

TEST(FileAllColumns, NamesThatAreNoneAreNull) {
    PolicyDb p;
    // Only the mode is set; the name pointers of the new record are still null, and null is what
    // the columns report as NULL.
    p.attr.attr.ia_mode = 0100644;
    EXPECT_EQ("NULL|NULL|NULL|NULL|NULL",
              p.value("NAME, PATH_NAME, FILESET_NAME, POOL_NAME, SNAP_NAME"));
    // A NULL name qualifies for no comparison, but IS NULL finds it.
    EXPECT_EQ(0u, p.search("FILE_ALL", "WHERE NAME LIKE '%'").rows.size());
    EXPECT_EQ(1u, p.search("FILE_ALL", "WHERE NAME IS NULL AND POOL_NAME IS NULL").rows.size());
    // An empty string is a value of length zero, not NULL: the pointer decides, not the text.
    p.attr.name = "";
    EXPECT_EQ("", p.value("NAME"));
}

// A scan sets the snapshot name once and then fills the record for file after file, so this form
// of set must not clear it. The true at the end is the caller flag, which appears as the m in
// "Dm".
TEST(FileAllColumns, ScanFormKeepsTheSnapshotName) {
    pcFileAttr attr;
    attr.snapName = "snap";
    vorq_iattr64 a = {};
    a.ia_mode = 040755;
    attr.set(a, "d", "/p/d", nullptr, "pool", true);
    EXPECT_STREQ("snap", attr.snapName);
    EXPECT_STREQ("Dm", attr.miscAttrString());
}

TEST(FileAllColumns, PlacementForm) {
    PolicyDb p;
    // Left over on purpose, like the inode below: the placement form must start from a cleared
    // record and not keep values of the file before.
    p.attr.callerFlag = true;
    p.attr.attr.ia_inode = 99;  // zeroed by the placement form
    // The four times are seconds in the order creation, modification, access, change: 1000 gives
    // 00:16:40 and 4000 gives 01:06:40. The 3 behind the fileset name is already in KB and comes
    // back as 3; taken as blocks it would give 2.
    p.attr.set("new.c", 7, 8, 0100600, "/vorq/fs1/new.c", 1000, 2000, 3000, 4000, 512, "data",
               "fs", 3, "snapA");
    EXPECT_EQ("new.c|7|8|1970-01-01 00:16:40.000000|fs|-rw-------|snapA|"
              "1970-01-01 00:33:20.000000|1970-01-01 00:50:00.000000|1970-01-01 01:06:40.000000|"
              "512|data|/vorq/fs1/new.c|3|0|F|0",
              p.value("NAME, USER_ID, GROUP_ID, CREATION_TIME, FILESET_NAME, MODE, SNAP_NAME, "
                      "MODIFICATION_TIME, ACCESS_TIME, CHANGE_TIME, FILE_SIZE, POOL_NAME, "
                      "PATH_NAME, KB_ALLOCATED, MODIFICATION_SNAPID, MISC_ATTRIBUTES, INODE"));
    EXPECT_FALSE(p.attr.callerFlag);
}

// ---- table shapes ----

TEST(FileTableShapes, PlacementSeesTheFirstSevenColumns) {
    // FILE_PLACEMENT reads the same record as FILE_ALL but declares only its first seven columns,
    // so SELECT * stops at SNAP_NAME.
    PolicyDb p;
    p.attr.attr.ia_mode = 0100644;
    p.attr.name = "x";
    p.attr.snapName = "s";
    QueryRun r = p.query("SELECT * FROM FILE_PLACEMENT");
    ASSERT_EQ(0, r.prepared) << r.code;
    ASSERT_EQ(1u, r.rows.size());
    EXPECT_EQ("x|0|0|NULL|NULL|-rw-r--r--|s", r.rows[0]);
    // These columns exist in FILE_ALL, yet the placement table refuses them by name when the
    // condition is prepared, before a row is read. Code -344 separates an unknown column from the
    // unknown table of -343.
    for (const char* column : {"MODIFICATION_TIME", "FILE_SIZE", "PATH_NAME", "POOL_NAME",
                               "KB_ALLOCATED", "GENERATION"}) {
        QueryRun bad = p.search("FILE_PLACEMENT", std::string("WHERE ") + column + " IS NULL");
        EXPECT_NE(0, bad.prepared) << column;
        EXPECT_EQ(-344, bad.code) << column;
    }
}

TEST(FileTableShapes, EventsCannotNameTheFile) {
    PolicyDb p;
    p.attr.attr.ia_mode = 0100644;
    p.attr.name = "n";
    p.attr.pathName = "/p/n";
    p.attr.poolName = "system";
    // The record holds both values, so the refusal comes from the blank column names of the table
    // and not from missing data.
    for (const char* column : {"NAME", "PATH_NAME"}) {
        QueryRun bad = p.search("FILE_LWEVENTS", std::string("WHERE ") + column + " IS NULL");
        EXPECT_NE(0, bad.prepared) << column;
        EXPECT_EQ(-344, bad.code) << column;
    }
    EXPECT_EQ("system|-rw-r--r--", p.value("POOL_NAME, MODE", "FILE_LWEVENTS"));
    // The iterator itself still produces the two values.
    pcFileIterator it(&p.attr, &pcFileIterator::tableDeclLWEvents);
    EXPECT_STREQ("", it.getColumnName(pcFileIterator::colName));
    EXPECT_STREQ("", it.getColumnName(pcFileIterator::colPathName));
    EXPECT_STREQ("FILE_SIZE", it.getColumnName(pcFileIterator::colFileSize));
    sqlStatusArea status;
    // The iterator writes into sqlValue objects that it does not create. A query over FILE_ALL
    // lends two with the right types.
    sqlQuery* q = sqlQuery::create(&p.db, &status);
    // The text is 41 characters long and the length is passed by hand, so it must follow a change
    // of the text. The constant 'x' takes position 0 of the select list, which puts NAME at 1 and
    // PATH_NAME at 2.
    ASSERT_EQ(0, q->prepare("VASK", "SELECT 'x', NAME, PATH_NAME FROM FILE_ALL", 41, 1)) << status.getSQLRC();
    q->open(fcDate(2024, 1, 2, 0), fcTime(0, 0, 0, 0), 0, "");
    ASSERT_EQ(0, q->fetch());
    // One slot for each column of the table, indexed by column number. Slots left null are columns
    // the caller does not take.
    sqlValue* row[pcFileIterator::ColumnCount] = {};
    row[pcFileIterator::colName] = q->getColumnValue(1);
    row[pcFileIterator::colPathName] = q->getColumnValue(2);
    ASSERT_EQ(0, it.open());
    ASSERT_EQ(0, it.fetch(row));
    EXPECT_EQ("n", pctest::valueText(q->getColumnValue(1)));
    EXPECT_EQ("/p/n", pctest::valueText(q->getColumnValue(2)));
    // The row points into the values of this query, so it may only go after the last comparison.
    sqlQuery::destroy(q);
}

TEST(FileTableShapes, FixupRewritesTheSameRows) {
    // The fixup changes a static array shared by all users of the table. Running it twice shows
    // that repeating it does no harm: the names are blanked again and the rest stays equal to
    // Columns.
    pcFileIterator::tableLWEvents_fixup();
    pcFileIterator::tableLWEvents_fixup();
    for (int i = 0; i < pcFileIterator::ColumnCount; i++) {
        const pcSQL::ColumnDecl& e = pcFileIterator::ColumnsLWEvents[i];
        const pcSQL::ColumnDecl& c = pcFileIterator::Columns[i];
        // Only the two columns that would identify the file differ, and only by name; type,
        // precision and nullability must match, since the same iterator fills both shapes.
        bool blank = i == pcFileIterator::colName || i == pcFileIterator::colPathName;
        EXPECT_STREQ(blank ? "" : c.name, e.name) << i;
        EXPECT_EQ(c.type, e.type) << i;
        EXPECT_EQ(c.precision, e.precision) << i;
        EXPECT_EQ(c.nullable, e.nullable) << i;
    }
}

TEST(FileTableShapes, EmptyHasOneRowPerOpenOrReset) {
    PolicyDb p;
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&p.db, &status);
    // The condition has no column to test, as EMPTY has none, so it works on the date: 2024-01-02,
    // given to open below, is later than 2000-01-01.
    const char* when = "WHEN CURRENT_DATE > DATE('2000-01-01')";
    ASSERT_EQ(0, q->prepareSearch("VASK", "EMPTY", when, int(strlen(when)), 1)) << status.getSQLRC();
    // The query is opened again without a close in between, and each open brings the single row
    // back.
    for (int pass = 0; pass < 3; pass++) {
        ASSERT_EQ(0, q->open(fcDate(2024, 1, 2, 0), fcTime(0, 0, 0, 0), 0, ""));
        EXPECT_EQ(0, q->fetch()) << pass;
        EXPECT_NE(0, q->fetch()) << pass;
        EXPECT_EQ(100, status.getSQLRC()) << pass;
    }
    // The third pass left the query behind its last row; a reset alone, without another open,
    // makes the row available again.
    ASSERT_EQ(0, q->reset());
    EXPECT_EQ(0, q->fetch());
    EXPECT_NE(0, q->fetch());
    sqlQuery::destroy(q);
    // The single row is what lets constants be selected from a table without columns.
    EXPECT_EQ("1|2", p.value("1, 2", "EMPTY"));
}

// ---- the row protocol, direct ----

using TableMaker = std::unique_ptr<sqlBaseTable> (*)(PolicyDb&);

// The flag strict splits the tables in two groups: the iterators that answer -411 when called in
// the wrong state, and EMPTY, which tolerates it.
struct ProtocolCase {
    const char* name;
    TableMaker make;
    int rows;        // rows of one pass
    bool strict;     // -411 for open twice and for reset before open
};

TEST(TableProtocol, MisuseAndPasses) {
    // The makers take the database as an argument because the tables are built anew for each case.
    // The lambdas capture nothing, which is what allows them to be stored as plain function
    // pointers.
    const ProtocolCase cases[] = {
        {"FILE_ALL", [](PolicyDb& p) { return std::unique_ptr<sqlBaseTable>(p.all.create()); }, 1,
         true},
        {"FILE_PLACEMENT",
         [](PolicyDb& p) { return std::unique_ptr<sqlBaseTable>(p.placement.create()); }, 1, true},
        {"SYSCAT.TABLES",
         [](PolicyDb& p) { return std::unique_ptr<sqlBaseTable>(pcCatTablesTable::create(p.db)); },
         4, true},
        {"SYSCAT.COLUMNS",
         [](PolicyDb& p) { return std::unique_ptr<sqlBaseTable>(pcCatColumnsTable::create(p.db)); },
         51, true},
        {"SYSCAT.ENUMTYPES",
         [](PolicyDb&) { return std::unique_ptr<sqlBaseTable>(pcCatEnumTypesTable::create()); }, 0,
         true},
        {"EMPTY",
         [](PolicyDb&) { return std::unique_ptr<sqlBaseTable>(pcEmptyTableFactory::instance.create()); },
         1, false},
    };
    for (const ProtocolCase& c : cases) {
        PolicyDb p;
        // Declared after the database and therefore destroyed before it, so the table does not
        // outlive the record and the database it was made from.
        std::unique_ptr<sqlBaseTable> t = c.make(p);
        // A null row is allowed: fetch moves on and stores nothing, which is enough to count rows.
        // EMPTY answers 100 before open, the same as at its end.
        EXPECT_EQ(c.strict ? -411 : 100, t->fetch(nullptr)) << c.name << ": fetch before open";
        EXPECT_EQ(c.strict ? -411 : 0, t->reset(nullptr, 0, 1)) << c.name << ": reset before open";
        // For EMPTY the reset before open returned 0, but it must not have opened the table.
        EXPECT_FALSE(t->isOpen()) << c.name;
        ASSERT_EQ(0, t->open()) << c.name;
        EXPECT_TRUE(t->isOpen()) << c.name;
        EXPECT_EQ(c.strict ? -411 : 0, t->open()) << c.name << ": open twice";
        for (int pass = 0; pass < 2; pass++) {
            // The bound on n ends the loop even if a table never reports its end; n would then be
            // one more than the expected rows and the comparison would fail.
            int n = 0;
            while (t->fetch(nullptr) == 0 && n <= c.rows) n++;
            EXPECT_EQ(c.rows, n) << c.name << " pass " << pass;
            // The loop has already met the end once, except when the bound stopped it. Asking
            // again must give 100 again and not start over.
            EXPECT_EQ(100, t->fetch(nullptr)) << c.name << ": after the last row";
            ASSERT_EQ(0, t->reset(nullptr, 0, 1)) << c.name;
        }
        // The last pass ended with a reset, so the table is closed with its rows still to come.
        // The fetch after it must not deliver them.
        t->close();
        EXPECT_FALSE(t->isOpen()) << c.name;
        EXPECT_EQ(c.strict ? -411 : 100, t->fetch(nullptr)) << c.name << ": fetch after close";
        ASSERT_EQ(0, t->open()) << c.name << ": open after close";
        int n = 0;
        while (t->fetch(nullptr) == 0 && n <= c.rows) n++;
        // A full count after reopening shows that open starts from the first row and does not
        // carry on from the position before the close.
        EXPECT_EQ(c.rows, n) << c.name << ": reopened";
    }
}

// A missing record is not an error: open succeeds, and the first fetch reports the end of the
// rows.
TEST(TableProtocol, NoRecordNoRow) {
    pcFileIterator it(nullptr, &pcFileIterator::tableDeclAll);
    ASSERT_EQ(0, it.open());
    EXPECT_EQ(100, it.fetch(nullptr));
}

// The engine names the columns it reads: the table fills those alone, with
// the values a plain fetch gives, under the same row protocol.
TEST(TableProtocol, FetchSelectedFillsTheListedColumns) {
    PolicyDb p;
    p.attr.set("new.c", 7, 8, 0100600, "/vorq/fs1/new.c", 1000, 2000, 3000, 4000, 512, "data",
               "fset1", 1, "snap1");
    const char text[] = "SELECT NAME, FILE_SIZE, ACCESS_TIME, MODE, FILESET_NAME FROM FILE_ALL";
    // The list handed to fetchSelected is in ascending column order, which differs from the order
    // of the select list in the text above.
    const Int32 ascending[] = {pcFileIterator::colName, pcFileIterator::colFilesetName,
                               pcFileIterator::colMode, pcFileIterator::colAccessTime,
                               pcFileIterator::colFileSize};
    sqlStatusArea status;
    sqlQuery* plain = sqlQuery::create(&p.db, &status);
    // Two queries with the same text give each iterator values of its own; with shared ones the
    // second fetch would overwrite the first, and the comparison would prove nothing.
    sqlQuery* listed = sqlQuery::create(&p.db, &status);
    ASSERT_EQ(0, plain->prepare("VASK", text, int(sizeof text - 1), 1)) << status.getSQLRC();
    ASSERT_EQ(0, listed->prepare("VASK", text, int(sizeof text - 1), 1)) << status.getSQLRC();
    sqlValue* plainRow[pcFileIterator::ColumnCount] = {};
    sqlValue* listedRow[pcFileIterator::ColumnCount] = {};
    // Maps the position in the select list to the column number: position 1 is FILE_SIZE, so that
    // value goes into slot colFileSize of both rows.
    const Int32 order[] = {pcFileIterator::colName, pcFileIterator::colFileSize,
                           pcFileIterator::colAccessTime, pcFileIterator::colMode,
                           pcFileIterator::colFilesetName};
    for (int i = 0; i < 5; i++) {
        plainRow[order[i]] = plain->getColumnValue(i);
        listedRow[order[i]] = listed->getColumnValue(i);
    }
    pcFileIterator a(&p.attr, &pcFileIterator::tableDeclAll), b(&p.attr, &pcFileIterator::tableDeclAll);
    // Checked before b is opened: the selective fetch keeps the same state rule as fetch and is
    // refused here.
    EXPECT_EQ(pcFileIterator::WrongState, b.fetchSelected(listedRow, ascending, 5));
    ASSERT_EQ(0, a.open());
    ASSERT_EQ(0, b.open());
    ASSERT_EQ(0, a.fetch(plainRow));
    ASSERT_EQ(0, b.fetchSelected(listedRow, ascending, 5));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(pctest::valueText(plain->getColumnValue(i)),
                  pctest::valueText(listed->getColumnValue(i)))
            << i;
    // Equal texts alone could also mean that neither fetch wrote a value; the known name rules
    // that out.
    EXPECT_EQ("new.c", pctest::valueText(listed->getColumnValue(0)));
    // The selective fetch used up the one row, so a second call reports the end just as fetch
    // does.
    EXPECT_EQ(100, b.fetchSelected(listedRow, ascending, 5));
    sqlQuery::destroy(plain);
    sqlQuery::destroy(listed);
}

TEST(TableProtocol, ColumnAndIndexInfo) {
    pcFileAttr attr;
    pcFileIterator all(&attr, &pcFileIterator::tableDeclAll);
    pcFileIterator placement(&attr, &pcFileIterator::tableDeclForPlacement);
    pcEmptyTable empty;
    EXPECT_STREQ("FILE_ALL", all.getTableName());
    EXPECT_EQ(22, all.getDegree());
    EXPECT_EQ(7, placement.getDegree());
    // Column 7 exists in FILE_ALL but lies behind the last placement column. Numbers out of range
    // give an empty string and not null, so the result can be compared or printed without a check.
    EXPECT_STREQ("", placement.getColumnName(7));
    EXPECT_STREQ("", all.getColumnName(-1));
    EXPECT_STREQ("", all.getColumnName(22));
    EXPECT_STREQ("GENERATION", all.getColumnName(21));
    SQL::DataType type;
    // Starting at -1 makes the values written by getColumnInfo visible, including a nullable of 0.
    int precision = -1, scale = -1, nullable = -1;
    // Number 6 is SNAP_NAME, which may be NULL; number 5 below is MODE, whose CHAR of 10 fits the
    // fixed length of the mode text.
    EXPECT_EQ(0, all.getColumnInfo(6, &type, &precision, &scale, &nullable));
    EXPECT_EQ(SQL::DT_VARCHAR, type);
    EXPECT_EQ(16384, precision);
    EXPECT_EQ(1, nullable);
    EXPECT_EQ(0, all.getColumnInfo(5, &type, &precision, &scale, &nullable));
    EXPECT_EQ(SQL::DT_CHAR, type);
    EXPECT_EQ(10, precision);
    EXPECT_EQ(0, nullable);
    // The limit is the degree of the declaration, not of the full column array: 7 is refused here
    // although FILE_ALL has it.
    EXPECT_EQ(-1, placement.getColumnInfo(7, &type, &precision, &scale, &nullable));
    EXPECT_EQ(1, all.getIndexDegree());
    // Both members start at -1, so the column 0 checked below must come from the call. The index
    // has one column, NAME, which is why position 1 is refused.
    SQL::IndexColumn key{-1, -1};
    EXPECT_EQ(0, all.getIndexColumnInfo(0, &key));
    EXPECT_EQ(0, key.column);
    EXPECT_EQ(SQL::Ascending, key.order);
    EXPECT_EQ(-1, all.getIndexColumnInfo(1, &key));
    EXPECT_EQ(1, all.isUniqueIndex());
    EXPECT_EQ(0, all.getEstimatedSize());
    EXPECT_STREQ("EMPTY", empty.getTableName());
    EXPECT_EQ(0, empty.getDegree());
    EXPECT_EQ(0, empty.getIndexDegree());
    // Without key columns there is nothing to be unique, so EMPTY answers 0 although it never has
    // more than one row in a pass.
    EXPECT_EQ(0, empty.isUniqueIndex());
    EXPECT_STREQ("", empty.getColumnName(0));
    EXPECT_EQ(-1, empty.getColumnInfo(0, &type, &precision, &scale, &nullable));
    EXPECT_EQ(-1, empty.getIndexColumnInfo(0, &key));
}

}  // namespace
