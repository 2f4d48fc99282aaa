// ctest-label: sql
// SQL messages through the message catalog: a small catalog compiled with
// gencat from sqlcatalog_variant.msg (set 52 texts that differ from the
// built-in ones, some with conversions that differ and must be refused) is
// found through NLSPATH; without a catalog the built-in texts are used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "classes/basic/catalog.h"
#include "pc/sql/sqlstatus.h"

namespace {

// Formats a table of SQL error codes and parameters into message texts and compares each result
// with two expectations, one for an open message catalog and one for none. The fixture gives each
// test a fresh temporary directory, points NLSPATH at it and calls InitPelvoNLS, after which
// CatHandle tells whether a catalog was found. The first test must compile the catalog before
// opening it, and later closes it to run the same table again; the second opens from an empty
// directory and expects the built-in texts throughout.
struct Case {
    const char* why;
    int code;
    const char* p1;
    const char* p2;
    const char* p3;
    std::string fromCatalog;  // expected with the catalog open
    std::string builtIn;      // expected without it
};

// Rows with two equal texts are those whose catalog entry is missing or refused, so an open
// catalog must change nothing for them. Code -301 has two texts, chosen by the first parameter:
// FROM gives CAT5, Rule gives CAT90. The -403 text uses five parameters but only three are set, so
// the last two print as empty.
const Case cases[] = {
    {"catalog text", -315, "INTEGER", "VARCHAR", "=", "CAT19 INTEGER with VARCHAR under '='.",
     "The SQL data types INTEGER and VARCHAR are incompatible for operator '='."},
    {"catalog text, parameters never formats", -315, "%n", "%s", "%d", "CAT19 %n with %s under '%d'.",
     "The SQL data types %n and %s are incompatible for operator '%d'."},
    {"catalog text without parameters", -307, "", "", "", "CAT11 incomplete.",
     "The SQL statement is incomplete; additional tokens are required."},
    {"catalog text, two parameters", -401, "abc", "DATE", "", "CAT53 'abc' -> DATE.",
     "The value 'abc' can not be assigned or converted to SQL data type DATE."},
    {"key word", -301, "FROM", "", "", "CAT5 key word 'FROM'.",
     "Unexpected SQL key word token - 'FROM'."},
    {"RULE", -301, "Rule", "", "", "CAT90 stray RULE.",
     "The RULE key word appears unexpectedly. Some rule, clause or expression in a preceeding line "
     "is likely incomplete."},
    {"unknown code", -318, "x", "", "", "CAT73 code -318.", "Unexpected SQL result code - -318."},
    {"not in the catalog", -302, "E1", "", "", "Unexpected SQL enumerated type name token - 'E1'.",
     "Unexpected SQL enumerated type name token - 'E1'."},
    {"refused: %d where a text is passed", -400, "/", "", "",
     "Division by zero was detected for operator '/'.",
     "Division by zero was detected for operator '/'."},
    {"refused: %n", -402, "+", "", "", "Arithmetic overflow occurred for SQL operator '+'.",
     "Arithmetic overflow occurred for SQL operator '+'."},
    {"refused: sixth parameter", -403, "*", "1", "INTEGER",
     "Arithmetic or date-time overflow occurred for SQL operator '*' for values '1' (data type "
     "INTEGER) and '' (data type ).",
     "Arithmetic or date-time overflow occurred for SQL operator '*' for values '1' (data type "
     "INTEGER) and '' (data type )."},
    {"refused: unnumbered %s", -308, "@", "", "", "Invalid SQL token - '@'.",
     "Invalid SQL token - '@'."},
    {"refused: a parameter too many", -404, "x", "INTEGER", "SQRT",
     "The value 'x' (data type INTEGER) is not a valid argument for operator 'SQRT'.",
     "The value 'x' (data type INTEGER) is not a valid argument for operator 'SQRT'."},
};

std::string format(const Case& c) {
    sqlStatusArea area;
    area.installError(c.code, 0, 0, fcString(c.p1), c.p2);
    // installError is given just the first two parameters, so the third is set by number before
    // formatMessage reads the area.
    area.setParm(3, c.p3);
    fcString text;
    pcSQLError::formatMessage(area, text);
    return text.c_str();
}

class SqlCatalog : public testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/sqlcatalog.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        CleanupPelvoNLS();
        unsetenv("NLSPATH");
        // rmdir removes only an empty directory, so the catalog file goes first. In the test that
        // compiles none, remove finds no file and its result is ignored.
        std::remove((dir + "/zelt.cat").c_str());
        rmdir(dir.c_str());
    }
    // The catalog is compiled here, at test time, from the fixture.
    void compileCatalog() {
        const std::string cmd = "gencat '" + dir + "/zelt.cat' '" ZELT_SOURCE_DIR
                                "/tests/pc/sql/sqlcatalog_variant.msg'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    void openCatalogIn(const std::string& where) {
        // In an NLSPATH template %N stands for the catalog's name. The variable has to be set
        // before InitPelvoNLS looks for the file.
        setenv("NLSPATH", (where + "/%N").c_str(), 1);
        InitPelvoNLS();
    }
};

}  // namespace

TEST_F(SqlCatalog, CatalogTextsWhenTheCatalogIsFound) {
    compileCatalog();
    openCatalogIn(dir);
    ASSERT_NE(CatHandle, nullptr) << "catalog not found through NLSPATH";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(format(c), c.fromCatalog);
    }

    // Closing the catalog brings the built-in texts back.
    CleanupPelvoNLS();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(format(c), c.builtIn);
    }
}

TEST_F(SqlCatalog, BuiltInTextsWithoutACatalog) {
    openCatalogIn(dir);  // an empty directory
    EXPECT_EQ(CatHandle, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(format(c), c.builtIn);
    }
}
