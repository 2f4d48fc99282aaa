// ctest-label: sql
// GetXattrs and GetAcl: defaults and given pattern, format and
// ACL form, every attribute asked for at preparation, empty text on
// success without output, refusals, NULL arguments and type errors.
#include "pc/sql/sqlxfxattr.h"

#include <gtest/gtest.h>

#include "tests/pc/sql/xfhost.h"

namespace {

class XfXattrTest : public XfQuery {};

TEST_F(XfXattrTest, GetXattrs) {
    EXPECT_EQ(eval("GetXattrs()"), "");
    EXPECT_TRUE(db.allXattrsWanted());
    EXPECT_EQ(xam.getallPattern, "*");
    EXPECT_EQ(xam.getallFormat, "key^n=hexvalue,");
    xam.attrs = {{"user.a", "ab"}, {"user.b", "\x01"}};
    EXPECT_EQ(eval("GetXattrs()"), "user.a=6162,user.b=01,");
    EXPECT_EQ(eval("GetXattrs('user.*', 'key')"), "user.a=6162,user.b=01,");
    EXPECT_EQ(xam.getallPattern, "user.*");
    EXPECT_EQ(xam.getallFormat, "key");
    EXPECT_EQ(eval("GetXattrs(S)"), "user.a=6162,user.b=01,");
    EXPECT_EQ(xam.getallPattern, "abc");
    xam.getallAnswer = 22;
    EXPECT_EQ(eval("GetXattrs('*', 'nonsense')"), "NULL");
    xam.getallAnswer = 0;
    EXPECT_EQ(eval("GetXattrs(NS)"), "NULL");
    EXPECT_EQ(eval("GetXattrs('*', NS)"), "NULL");
    EXPECT_EQ(eval("GetXattrs(1)"), "SQLERR -324");
    EXPECT_EQ(eval("GetXattrs('*', N)"), "SQLERR -324");
    EXPECT_EQ(eval("GetXattrs('a', 'b', 'c')"), "SQLERR -350");
    ASSERT_EQ(prepareExpr("GetXattrs()"), 0);
    EXPECT_EQ(level(), 411);
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("GetXattrs()"), "NULL");
}

TEST_F(XfXattrTest, GetAcl) {
    EXPECT_EQ(eval("GetAcl()"), "acl:");
    EXPECT_EQ(xam.aclForm, "");
    EXPECT_EQ(eval("GetAcl('posix')"), "acl:posix");
    EXPECT_EQ(eval("getacl(S)"), "acl:abc");
    xam.aclAnswer = -1;
    EXPECT_EQ(eval("GetAcl('bogus')"), "NULL");
    xam.aclAnswer = 0;
    EXPECT_EQ(eval("GetAcl(NS)"), "NULL");
    EXPECT_EQ(eval("GetAcl(1)"), "SQLERR -324");
    EXPECT_EQ(eval("GetAcl('a', 'b')"), "SQLERR -350");
    EXPECT_FALSE(db.allXattrsWanted()) << "GetAcl announces nothing";
    ASSERT_EQ(prepareExpr("GetAcl()"), 0);
    EXPECT_EQ(level(), 411);
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("GetAcl()"), "NULL");
}

}  // namespace
