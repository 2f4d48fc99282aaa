// ctest-label: rt.log
// The generated catalog zelt.cat, opened through NLSPATH, holds every row of
// the message table with its default text, for catgets and for CatGets.
#include "classes/basic/catalog.h"

#include <gtest/gtest.h>

#include "tests/classes/basic/nlsfixture.h"

namespace {

using nlstest::CatalogTest;
using nlstest::Row;
using nlstest::readMessageTable;
using nlstest::shareDir;

TEST_F(CatalogTest, GeneratedCatalogHasEveryTableRow) {
    std::vector<Row> rows = readMessageTable();
    ASSERT_FALSE(rows.empty());
    setenv("NLSPATH", (shareDir() + "/%N").c_str(), 1);
    nl_catd cat = catopen("zelt.cat", 0);
    ASSERT_NE(cat, nl_catd(-1)) << "zelt.cat not found under " << shareDir();
    const char* missing = "<<missing>>";
    for (const Row& r : rows) {
        const char* got = catgets(cat, r.set, r.number, missing);
        EXPECT_EQ(std::string(got), r.text) << "row at line " << r.line << ": " << r.set << "/"
                                            << r.number;
    }
    catclose(cat);
}

TEST_F(CatalogTest, CatGetsFindsTheRowsThroughTheOpenCatalog) {
    setenv("NLSPATH", (shareDir() + "/%N").c_str(), 1);
    InitPelvoNLS();
    ASSERT_NE(CatHandle, nullptr);
    const char* foreign = "<<default>>";
    for (const Row& r : readMessageTable()) {
        // A default without conversions is refused for texts with some, so
        // pass the table's own text as the default's twin.
        std::string twin = r.text;
        const char* got = CatGets(r.set, r.number, twin.c_str());
        EXPECT_EQ(std::string(got), r.text) << r.set << "/" << r.number;
        EXPECT_NE(got, twin.c_str()) << "came from the catalog";
    }
    EXPECT_EQ(CatGets(999, 1, foreign), foreign) << "missing set";
    EXPECT_EQ(CleanupPelvoNLS(), 0);
    EXPECT_EQ(CatHandle, nullptr);
}

}  // namespace
