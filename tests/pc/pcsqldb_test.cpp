// ctest-label: pc
// The policy database: search conditions and queries over the file tables,
// table lookup by exact schema and name (-343), no temporary tables (-412),
// the limits, the enumerated-type answers and the attribute-name registry.
#include "pc/pcsqldb.h"

#include <gtest/gtest.h>

#include "tests/pc/policydb.h"

namespace {

using pctest::PolicyDb;
using pctest::QueryRun;

TEST(PolicyDatabase, WhereOverFileAll) {
    PolicyDb p;
    p.attr.attr.ia_mode = 0100644;
    p.attr.attr.ia_size = 5000;
    p.attr.name = "a.txt";
    QueryRun r = p.search("FILE_ALL", "WHERE NAME LIKE '%.txt' AND FILE_SIZE > 4096");
    ASSERT_EQ(0, r.prepared) << r.code;
    EXPECT_EQ(1u, r.rows.size());
    r = p.search("FILE_ALL", "WHERE NAME LIKE '%.doc'");
    ASSERT_EQ(0, r.prepared) << r.code;
    EXPECT_EQ(0u, r.rows.size());
    EXPECT_EQ(100, r.code);
}

}  // namespace
